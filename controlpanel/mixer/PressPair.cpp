/*
 * A pair clears the stored window, so a third press cannot pair with the second; DWORD subtraction
 * keeps working across the tick wrap.
 */
#include "controlpanel/mixer/PressPair.h"

bool PressPair::Press(HWND window, POINT point, DWORD time, UINT doubleClickMs, SIZE box)
{
    const bool pair = m_window != nullptr && m_window == window && time - m_time <= doubleClickMs &&
                      std::abs(point.x - m_point.x) <= box.cx / 2 && std::abs(point.y - m_point.y) <= box.cy / 2;
    m_window = pair ? nullptr : window;
    m_point = point;
    m_time = time;
    return pair;
}
