#pragma once
#include <windows.h>

#include <cstdlib>

// Sees two presses of the left button as a double-click: on the same window, within the
// system's double-click time and rectangle (centred on the first press). A trackbar's
// class asks for no double-click messages (no CS_DBLCLKS), so the mixer counts them itself.
class PressPair {
public:
    // True when this press completes a pair; a third press then starts a new one.
    bool Press(HWND window, POINT point, DWORD time, UINT doubleClickMs, SIZE box)
    {
        const bool pair = m_window != nullptr && m_window == window && time - m_time <= doubleClickMs &&
                          std::abs(point.x - m_point.x) <= box.cx / 2 && std::abs(point.y - m_point.y) <= box.cy / 2;
        m_window = pair ? nullptr : window;
        m_point = point;
        m_time = time;
        return pair;
    }
    void Reset() { m_window = nullptr; }

private:
    HWND m_window = nullptr;
    POINT m_point{};
    DWORD m_time = 0;
};
