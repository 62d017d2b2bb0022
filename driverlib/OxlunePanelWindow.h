#pragma once
#include <windows.h>

// The control panel's main window as other programs of the package find it. Its class
// name is also the name of the panel's single-instance mutex.
inline constexpr wchar_t kOxlunePanelWindowClass[] = L"{BD461105-FFF9-4376-ADDC-66AA0F34D5EC}";

// The registered message that asks a running panel to come to the front, as a second start
// of the program would. The panel runs elevated and lets this one message through from
// programs that are not (User Interface Privilege Isolation drops all others); the sender
// allows the panel's process to take the foreground first. The panel answers
// kOxlunePanelShown once its window is in front.
inline constexpr wchar_t kOxlunePanelShowMessageName[] = L"Kuvo.ShowPanel";
inline constexpr LRESULT kOxlunePanelShown = 1;

inline UINT OxlunePanelShowMessage()
{
    static const UINT message = ::RegisterWindowMessageW(kOxlunePanelShowMessageName);
    return message;
}
