#pragma once
#include <windows.h>

#include <cstdlib>

// Sees two presses of the left button as a double-click: on the same window, within the
// system's double-click time and rectangle (centred on the first press). A trackbar's
// class asks for no double-click messages (no CS_DBLCLKS), so the mixer counts them itself.
class PressPair {
public:
    // True when this press completes a pair; a third press then starts a new one.
    bool Press(HWND window, POINT point, DWORD time, UINT doubleClickMs, SIZE box);
    void Reset() { m_window = nullptr; }

private:
    HWND m_window = nullptr;
    POINT m_point{};
    DWORD m_time = 0;
};
