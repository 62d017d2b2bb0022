/*
 * Adds wheel deltas in m_rest until whole notches are reached, then turns the notches into
 * hundredths of a dB by the chosen step.
 */
#include "controlpanel/mixer/LevelWheel.h"

#include <climits> // WHEEL_PAGESCROLL is UINT_MAX

int LevelWheel::Turn(int delta, bool fine, UINT scrollLines)
{
    if (scrollLines == 0) {
        m_rest = 0;
        return 0;
    }
    if ((delta > 0 && m_rest < 0) || (delta < 0 && m_rest > 0) || fine != m_fine) {
        m_rest = 0;
    }
    m_fine = fine;
    m_rest += delta;
    // WHEEL_DELTA is 120, so a delta of 200 with nothing left over gives one notch and leaves 80.
    const int notches = m_rest / WHEEL_DELTA;
    m_rest -= notches * WHEEL_DELTA;
    const int step = fine ? kFineStep : scrollLines == WHEEL_PAGESCROLL ? kPageStep : kStep;
    return notches * step;
}

UINT LevelWheel::SystemScrollLines()
{
    UINT lines = 3; // the system's default, if the setting cannot be read
    if (!::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) {
        lines = 3;
    }
    return lines;
}
