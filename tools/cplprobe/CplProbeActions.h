#pragma once
// Acts on the running control panel from another process, as a person would: chooses an
// entry of a list, presses a button, clicks a weight cell, answers a message box, and finds
// the panel's other top-level windows (mixer windows, the weight dialog, message boxes).
//
// Presses and clicks are posted, not sent: what they start (a request to the service, a
// message box, a modal dialog) runs in the panel's own loop while the caller goes on and
// looks at the result.
#include <windows.h>

#include <string>

// The visible top-level window of that process (any when processId is 0) whose caption is
// caption: the panel's own dialogs and mixer windows. nullptr if none.
HWND FindCplTopWindow(const std::wstring& caption, DWORD processId = 0);
// The panel's visible weight dialog (the popup with the weight slider), nullptr if none.
HWND FindCplWeightDialog(DWORD processId = 0);
// The panel's visible message box with this caption: a dialog with a message text (static
// 0xFFFF). nullptr if none.
HWND FindCplMessageBox(const std::wstring& caption, DWORD processId = 0);
// The message text of a box found above; empty when it is gone.
std::wstring ReadMessageBoxText(HWND box);
// Presses a button of a message box (IDOK by default).
bool AnswerMessageBox(HWND box, int button = IDOK);

// Selects the entry whose text is exactly text in the combo box with this id under parent,
// and tells the combo box's owner, as a choice with the mouse does. False if the combo box
// or the entry is not there.
bool ChooseComboText(HWND parent, int id, const std::wstring& text);
// The text of the combo box's selected entry; empty when none is selected.
std::wstring ReadComboSelection(HWND parent, int id);
// Presses the enabled button with this id under parent. False when it is missing, hidden
// or disabled: a person could not press it either.
bool PressControlButton(HWND parent, int id);
// Clicks the first visible static with this id under parent that reports clicks
// (SS_NOTIFY), such as a weight of a mixer's connection cell.
bool ClickControlStatic(HWND parent, int id);

// Moves a top-level window of the panel to x, y on the screen, keeping its size and its
// place in the stacking order.
bool MoveCplWindow(HWND window, int x, int y);

// The window's rectangle on the screen as WIDTHxHEIGHT+X+Y (an X geometry), empty when
// the window is gone.
std::wstring WindowGeometry(HWND window);
// The same for the window's client area.
std::wstring ClientGeometry(HWND window);
// The X window that shows a top-level window under Wine, 0 when there is none.
unsigned long long WineXWindow(HWND window);
