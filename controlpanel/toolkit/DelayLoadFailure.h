#pragma once
// The panel loads shell32, oleacc and oleaut32 when it first calls them (see the panel's
// CMakeLists). A library that cannot be loaded, or lacks a function, would make the
// delay-load helper raise an exception inside whatever window procedure made the call, and
// the panel would end. The hook installed here answers such a call instead with a stand-in
// that fails as the function itself fails (FALSE, an error HRESULT, a null string), so that
// each caller goes on without its feature: no notification-area icon, no screen-reader
// text, no manual opened.
#include <windows.h>
#include <delayimp.h>

// Installs the hook for the whole process; call before the first window is created.
void InstallDelayLoadFailureHook();

// The hook itself, for tests: what the delay-load helper is told for a failed load
// (dliFailLoadLib) or a missing function (dliFailGetProc).
FARPROC WINAPI DelayLoadFailureHook(unsigned notification, PDelayLoadInfo info);
