#pragma once
// The run's hands and eyes on the control panel, from outside its process: pages chosen,
// buttons pressed, mixer windows opened and worked, message boxes answered, and whether
// every window still answers.
#include "tools/soak/SoakWait.h"

#include <windows.h>

#include <string>
#include <vector>

namespace soakpanel {
inline constexpr wchar_t kCaption[] = L"Kuvo Control Panel";
inline constexpr wchar_t kInputsMixer[] = L"Hardware Inputs Mixer";
inline constexpr wchar_t kOutputsMixer[] = L"Software Outputs Mixer";

// The page with this tree text (its occurrence-th), shown and painted; null if none.
HWND ShowPage(DWORD panel, const std::wstring& text, int occurrence = 0);
// Chooses the entry in a combo box of a page and presses a button, as a person does.
bool ChooseAndApply(HWND page, int comboId, const std::wstring& entry, int applyId);
// The entries of a combo box of a page.
std::vector<std::wstring> ComboEntries(HWND page, int comboId);
// Ticks or unticks a check box or radio button and tells its dialog, as a click does.
bool SetCheck(HWND parent, int id, bool checked);
bool ToggleCheck(HWND parent, int id);
// Moves a trackbar to a position and tells its dialog with the scroll code given
// (SB_THUMBPOSITION, SB_TOP, SB_BOTTOM, ...), as the mouse or a key does.
bool MoveTrackbar(HWND parent, int id, int position, int code);
// The trackbar's range, false when it cannot be read.
bool TrackbarRange(HWND parent, int id, int* low, int* high);

// A visible top-level window of the panel with this caption; the weight dialog; a box.
HWND FindWindowOf(DWORD panel, const std::wstring& caption);
HWND FindWeightDialog(DWORD panel);
HWND FindBox(DWORD panel);
// Answers every open message box of the panel with OK; how many there were.
int AnswerBoxes(DWORD panel);

// Every top-level window of the panel's process that does not answer WM_NULL within
// timeoutMs (plus allowanceMs, see SoakRun::CheckResponsive), each as "caption (class)" with
// the time it took. Windows that go away meanwhile do not count.
std::vector<std::wstring> UnansweringWindows(DWORD panel, UINT timeoutMs, DWORD allowanceMs = 0);
// Every top-level window of the process, shown or not.
std::vector<HWND> TopWindows(DWORD panel);
} // namespace soakpanel
