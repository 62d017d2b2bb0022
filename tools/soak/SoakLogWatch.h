#pragma once
// Reads what a program wrote to its log file since the last look and picks out the lines
// that say it crashed or its heap was found damaged.
#include <string>
#include <vector>

class SoakLogWatch {
public:
    SoakLogWatch() = default;
    // Watches path from its present end on (what earlier runs wrote is not ours).
    void Watch(const std::wstring& label, const std::wstring& path);
    // The crash lines that arrived since the last call, each prefixed with the label.
    std::vector<std::string> NewCrashLines();
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_label;
    std::wstring m_path;
    unsigned long long m_offset = 0;
    std::string m_partial; // a line not yet ended
};

// Whether a line of Wine's output says a program crashed or damaged its heap.
bool SoakIsCrashLine(const std::string& line);
