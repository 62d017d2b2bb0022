#pragma once
#include <windows.h>

// The mouse wheel on a level (a fader, a weight, the weight slider): a notch (WHEEL_DELTA)
// moves 1 dB, with Ctrl 0.1 dB; wheel away from the person raises the level.
// A high-resolution wheel reports parts of a notch: they add up until a whole notch is
// reached and the rest waits for the next message; a turn the other way, or a change of
// step, starts again from nothing, as Windows asks of wheel handlers.
// The system's wheel setting (SPI_GETWHEELSCROLLLINES) is honoured where it means something
// for a level: 0 turns the wheel off here too, "one screen at a time" moves a page (6 dB,
// as Page Up) per notch. A number of lines is about text; a level still moves one step.
class LevelWheel {
public:
    static constexpr int kStep = 100;    // hundredths of a dB per notch
    static constexpr int kFineStep = 10; // with Ctrl
    static constexpr int kPageStep = 600;

    // The change in hundredths of a dB for one WM_MOUSEWHEEL delta.
    int Turn(int delta, bool fine, UINT scrollLines);
    // Another control under the wheel: what was left belongs to the previous one.
    void Reset() { m_rest = 0; }

    static UINT SystemScrollLines();

private:
    int m_rest = 0;
    bool m_fine = false;
};
