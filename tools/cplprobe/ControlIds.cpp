#include "tools/cplprobe/ControlIds.h"

#include "controlpanel/resource.h"

#include <windows.h>

#include <cwchar>
#include <iterator>

namespace {
struct NamedId
{
    const wchar_t* name;
    long id;
};

// Every IDC_ name of the resource header, listed at configure time (CplControlNames.inc), so
// that a new control is known here without an edit; the values are the header's own.
#define KUVO_CONTROL(name) {L## #name, name},
constexpr NamedId kNamedIds[] = {
#include "CplControlNames.inc"
    {L"IDOK", IDOK},
    {L"IDCANCEL", IDCANCEL},
};
#undef KUVO_CONTROL
} // namespace

bool ParseControlId(const wchar_t* text, long* id)
{
    wchar_t* end = nullptr;
    const long number = std::wcstol(text, &end, 0);
    if (end != text && *end == L'\0') {
        *id = number;
        return true;
    }
    for (const NamedId& named : kNamedIds) {
        if (std::wcscmp(named.name, text) == 0) {
            *id = named.id;
            return true;
        }
    }
    return false;
}
