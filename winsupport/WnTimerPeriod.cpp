#include "winsupport/WnTimerPeriod.h"

#include <mmsystem.h>

bool WnTimerPeriod::Begin(uint32_t periodMs)
{
    Reset();
    if (periodMs == 0 || ::timeBeginPeriod(periodMs) != TIMERR_NOERROR) {
        return false;
    }
    m_periodMs = periodMs;
    return true;
}

void WnTimerPeriod::Reset()
{
    if (m_periodMs != 0) {
        // Fails only for a period that was not begun; this one was.
        (void)::timeEndPeriod(m_periodMs);
        m_periodMs = 0;
    }
}
