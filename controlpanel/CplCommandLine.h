#pragma once
#include <windows.h>

// The command line's options are whole white-space separated tokens, compared without
// regard to case; there is no quoting and every other token is ignored.
bool HasOption(const wchar_t* commandLine, const wchar_t* option);

// "-exit": closes every running instance. 0 when none is (any longer) found, 1 when one
// is still there after 50 attempts or when the 10 s budget is spent. Each close is sent
// with a time-out, so a hung instance cannot hold this program beyond the budget.
int CloseRunningInstances();

// A start that found the instance mutex taken. An instance whose window has already gone
// can still hold the mutex while its process ends (the installer closes the panel with
// "-exit" and starts the new one at once), and an instance just starting holds it before
// its window exists. Waits, within a 10 s budget, for either: true when the mutex became
// this process's (released or abandoned by its previous owner), so that this start goes
// on as the instance; false when an instance window showed up or the budget ran out.
bool TakeOverEndingInstance(HANDLE instanceMutex);

// A second start: brings the first instance's window (or its last active popup) to the
// front, visible also when it sat hidden in the notification area, and shows the main
// window too when the popup is one it owns. Always 1, the exit code of a second instance.
int ActivateRunningInstance();
// The same for the instance whose main window is `window`; the instance itself calls it
// when another program asks it to come to the front.
void BringInstanceToFront(HWND window);

// The first run's window rectangle: 550 x 420 (at 96 DPI) in the middle of the desktop.
RECT DefaultWindowRect();
