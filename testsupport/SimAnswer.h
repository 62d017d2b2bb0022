#pragma once
// An answer of the simulator's control interface, read as the records it is: "ok" or
// "error ...", then on the first line and on each further line fields "key=value". The
// answer crosses a pipe from another process, so nothing in it is trusted: a missing or
// malformed field reads as absent, never as 0.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SimAnswer {
public:
    explicit SimAnswer(std::string text);
    // The lines point into the text it holds.
    SimAnswer(const SimAnswer&) = delete;
    SimAnswer& operator=(const SimAnswer&) = delete;

    bool Ok() const { return m_ok; }
    // The lines after the first: one record each ("connections": one per connection).
    size_t Records() const { return m_lines.size() > 0 ? m_lines.size() - 1 : 0; }
    // Record index as the simulator wrote it, for a report.
    std::string_view Record(size_t index) const { return index + 1 < m_lines.size() ? m_lines[index + 1] : ""; }
    // The number that follows "ok" on the first line ("ok 3" of "connections").
    std::optional<uint64_t> Count() const;
    // A numeric field of the first line ("state": rate=48000) or of record index.
    std::optional<uint64_t> Value(std::string_view key) const { return FieldOf(0, key); }
    std::optional<uint64_t> RecordValue(size_t index, std::string_view key) const { return FieldOf(index + 1, key); }
    const std::string& Text() const { return m_text; }

private:
    std::optional<uint64_t> FieldOf(size_t line, std::string_view key) const;

    std::string m_text;
    bool m_ok = false;
    std::vector<std::string_view> m_lines;
};

// The index of the record that "connections" lists in the server's role; -1 when none.
int SimServerRecord(const SimAnswer& connections);
// The process id of the connection that "connections" lists in the server's role; 0 when
// none is registered or the answer is not a list.
DWORD SimServerProcessId(const SimAnswer& connections);
