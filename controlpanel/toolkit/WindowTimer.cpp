#include "controlpanel/toolkit/WindowTimer.h"

bool WindowTimer::Start(HWND window, UINT_PTR id, UINT periodMs)
{
    Stop();
    if (::SetTimer(window, id, periodMs, nullptr) == 0) {
        return false;
    }
    m_window = window;
    m_id = id;
    return true;
}

void WindowTimer::Stop()
{
    if (m_id != 0) {
        // A window that is already gone took its timers with it.
        (void)::KillTimer(m_window, m_id);
        m_id = 0;
        m_window = nullptr;
    }
}
