#pragma once
#include <windows.h>

// A timer of a window, killed when it stops or its owner goes, so that no WM_TIMER reaches
// a window object that no longer wants it. Id 0 means none runs.
class WindowTimer {
public:
    WindowTimer() = default;
    ~WindowTimer() { Stop(); }
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    // Starts the timer anew (a running one is stopped first). False when the system has
    // no timer left.
    bool Start(HWND window, UINT_PTR id, UINT periodMs);
    void Stop();
    bool Running() const { return m_id != 0; }
    UINT_PTR Id() const { return m_id; }

private:
    HWND m_window = nullptr;
    UINT_PTR m_id = 0;
};
