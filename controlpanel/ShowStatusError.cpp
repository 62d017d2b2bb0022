/*
 * Formats the sentence and status into one text and shows it in a modal error box captioned with
 * the IDR_MAINFRAME resource string.
 */
#include "controlpanel/ShowStatusError.h"

#include "controlpanel/CplStrings.h"
#include "controlpanel/resource.h"

void ShowStatusError(HWND owner, const wchar_t* sentence, OxluneStatus status)
{
    wchar_t text[512];
    FormatStatusText(text, 512, sentence, status);
    const std::wstring caption = LoadResourceString(IDR_MAINFRAME);
    // The box's own result is only OK.
    (void)::MessageBoxW(owner, text, caption.c_str(), MB_OK | MB_ICONERROR);
}
