#pragma once
// Small helpers every part of the soak run shares: the bounded wait for a condition (the
// harness's, polling every 50 ms here), and the ASCII form of a window or status text for
// the report.
#include "testsupport/PollUntil.h"

#include <windows.h>

#include <string>

namespace soak {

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
