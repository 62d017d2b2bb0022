#pragma once
#include "driverlib/OxluneStatus.h"

#include <windows.h>

// The one message every page shows when a request of the user's fails: the sentence,
// the status name and, for a few codes, an explanation; caption "Kuvo Control Panel",
// an error icon and OK, owned by the page's window.
void ShowStatusError(HWND owner, const wchar_t* sentence, OxluneStatus status);
