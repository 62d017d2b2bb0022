/*
 * Checks preset names against the rules for Windows file names and builds the labels of mixer
 * points. OxluneCheckPresetName runs its tests in a fixed order and returns the sentence for the
 * first rule a name breaks. IsDeviceName and SameText support it with an ordinal comparison that
 * ignores case.
 */
#include "driverlib/OxlunePreset.h"

#include <windows.h>

#include <cwctype>

namespace {

// Ordinal comparison that ignores case: a is measured by its size, b up to its terminating zero
// (length -1), so "nul" equals "NUL".
bool SameText(const std::wstring& a, const wchar_t* b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9: the system opens the device for such a file name,
// whatever the folder, and also with any extension ("nul.txt").
bool IsDeviceName(const std::wstring& name)
{
    // The stem ends at the first dot, so "nul.txt" and "nul.tar.gz" both test "nul". Trailing
    // blanks are dropped next, so "COM1 .txt" tests "COM1".
    const std::wstring stem = name.substr(0, name.find(L'.'));
    std::wstring trimmed = stem;
    while (!trimmed.empty() && trimmed.back() == L' ') {
        trimmed.pop_back();
    }
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (SameText(trimmed, device)) {
            return true;
        }
    }
    // Only a four-character stem whose last character is a digit matches: "LPT3" does, "COM10"
    // does not.
    if (trimmed.size() == 4 && (SameText(trimmed.substr(0, 3), L"COM") || SameText(trimmed.substr(0, 3), L"LPT")) &&
        trimmed[3] >= L'0' && trimmed[3] <= L'9') {
        return true;
    }
    return false;
}

} // namespace

OxlunePresetResult OxluneCheckPresetName(const std::wstring& name)
{
    if (name.empty()) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER, L"A preset needs a name.");
    }
    // The size counts wchar_t units, so a character that takes two UTF-16 units uses two of the
    // 64.
    if (name.size() > kOxlunePresetMaxName) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"A preset name can have at most 64 characters.");
    }
    for (wchar_t c : name) {
        if (c < L' ' || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) {
            return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                               L"A preset name cannot contain control characters or any of "
                                               L"< > : \" / \\ | ? *.");
        }
    }
    // name is known to be non-empty here, so front and back are valid.
    if (name.back() == L' ' || name.back() == L'.' || name.front() == L' ') {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"A preset name cannot begin with a blank or end with a blank or a dot.");
    }
    if (IsDeviceName(name)) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"\"" + name + L"\" is reserved by Windows and cannot name a preset.");
    }
    if (SameText(name, kOxluneFirstConnectionName)) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"\"" + name + L"\" is the first-connection state's name.");
    }
    return OxlunePresetResult::Success();
}

std::wstring OxlunePresetPointName(const OxluneMixerPoint& point, bool output)
{
    // Channels are shown counting from 1: an output of kind 0 on channel 2 reads "Analog Out 3".
    const unsigned number = point.channel + 1u;
    switch (point.kind) {
    case 0:
        return (output ? L"Analog Out " : L"Analog In ") + std::to_wstring(number);
    case 1:
        return (output ? L"SPDIF Out " : L"SPDIF In ") + std::to_wstring(number);
    case 2:
        return L"Out " + std::to_wstring(number);
    case 3:
        return L"SPDIF " + std::to_wstring(number);
    case 5:
        return L"Virtual In " + std::to_wstring(number);
    // Any other kind, 4 among them, shows its raw kind and channel, such as "unknown 4:0".
    default:
        return L"unknown " + std::to_wstring(point.kind) + L":" + std::to_wstring(point.channel);
    }
}
