#pragma once
// The panel's control ids by the names that controlpanel/resource.h gives them, so that a
// script drives the panel with "press IDC_HW_INPUTS_MIXER" instead of a number that goes
// stale when the resource file changes.

// A control id written as a number ("1052", "0x41c") or as a name of the panel's resource
// header ("IDC_HW_INPUTS_MIXER", "IDOK", "IDCANCEL"). False for anything else.
bool ParseControlId(const wchar_t* text, long* id);
