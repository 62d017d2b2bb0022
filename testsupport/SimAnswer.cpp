/*
 * Splits the answer into line views over the held text and reads numeric fields with
 * std::from_chars, so a value that is not wholly decimal, or that overflows uint64_t, gives none.
 * The server lookups take the first record whose role equals the server role, then that record's
 * pid, which must fit a DWORD.
 */
#include "testsupport/SimAnswer.h"

#include "driverlib/OxluneRecords.h"

#include <charconv>

SimAnswer::SimAnswer(std::string text) : m_text(std::move(text))
{
    const std::string_view all(m_text);
    // The first word must be exactly "ok": "okay rate=1" and "error 2" are not ok, and no field of
    // them is read.
    m_ok = all == "ok" || all.rfind("ok ", 0) == 0 || all.rfind("ok\n", 0) == 0;
    size_t begin = 0;
    // The <= keeps a last empty line: "ok 3\n" gives "ok 3" and "", and "" gives one empty line,
    // so Records() is 0.
    while (begin <= all.size()) {
        const size_t end = all.find('\n', begin);
        m_lines.push_back(all.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) {
            break;
        }
        begin = end + 1;
    }
}

std::optional<uint64_t> SimAnswer::Count() const
{
    if (!m_ok || m_lines.empty() || m_lines[0].size() <= 3) {
        return std::nullopt;
    }
    const std::string_view rest = m_lines[0].substr(3);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The count must end the line or be followed by a space: "ok 3 x" gives 3, while "ok 3x" gives
    // none.
    if (error != std::errc{} || (end != rest.data() + rest.size() && *end != ' ')) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> SimAnswer::FieldOf(size_t line, std::string_view key) const
{
    if (!m_ok || line >= m_lines.size() || key.empty()) {
        return std::nullopt;
    }
    const std::string_view text = m_lines[line];
    // A field starts the line or follows a space, so "id=" is not found inside "pid=".
    size_t at = 0;
    for (;;) {
        at = text.find(key, at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const size_t equals = at + key.size();
        if ((at == 0 || text[at - 1] == ' ') && equals < text.size() && text[equals] == '=') {
            const char* first = text.data() + equals + 1;
            const char* last = text.data() + text.size();
            uint64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            // The first well-placed key decides; a malformed value there gives none even if the
            // key comes again later in the line.
            if (error != std::errc{} || (end != last && *end != ' ')) {
                return std::nullopt;
            }
            return value;
        }
        // A match that is not at a field start, or not followed by '=', is skipped and the search
        // resumes after it, as "ate" inside "state=2" and then inside "rate=48000".
        at = equals;
    }
}

int SimServerRecord(const SimAnswer& connections)
{
    for (size_t i = 0; i < connections.Records(); ++i) {
        if (connections.RecordValue(i, "role") == OXLUNE_ROLE_SERVER) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

DWORD SimServerProcessId(const SimAnswer& connections)
{
    const int server = SimServerRecord(connections);
    const std::optional<uint64_t> pid = server >= 0 ? connections.RecordValue(server, "pid") : std::nullopt;
    return pid.has_value() && *pid <= MAXDWORD ? static_cast<DWORD>(*pid) : 0;
}
