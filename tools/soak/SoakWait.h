#pragma once
// Small helpers every part of the soak run shares: a bounded wait for a condition, and the
// ASCII form of a window or status text for the report.
#include <windows.h>

#include <string>

namespace soak {

// Waits until condition is true, polling every 50 ms; false when guardMs passed first.
bool PollFor(DWORD guardMs, const auto& condition)
{
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    while (!condition()) {
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(50);
    }
    return true;
}

// The report is plain ASCII: anything beyond it shows as '?'.
inline std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text) {
        result.push_back(static_cast<char>(c < 0x80 ? c : '?'));
    }
    return result;
}

} // namespace soak
