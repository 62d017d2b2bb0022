#pragma once
#include "controlpanel/mixer/MeterBar.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "driverlib/OxluneRecords.h"

#include <windows.h>

#include <string>

// The two meters of a stereo strip (the controls IDC_STRIP_METER_LEFT and _RIGHT of its
// dialog) and the two meter entries they show. The entries belong to the mixer window,
// which reads them for all strips at once.
class StereoMeters {
public:
    StereoMeters(const OxluneMeterEntry* left, const OxluneMeterEntry* right) : m_left(left), m_right(right) {}
    StereoMeters(const StereoMeters&) = delete;
    StereoMeters& operator=(const StereoMeters&) = delete;

    // Sets the controls' range, takes over their drawing, shows them empty and names them
    // "<namePrefix>left meter" and "<namePrefix>right meter" for a screen reader.
    void Attach(HWND strip, const std::wstring& namePrefix);
    // Sets the controls' range only; Attach does the rest once the strip's other controls
    // are set up.
    static void SetRanges(HWND strip);

    void Show();
    void Reset();

private:
    const OxluneMeterEntry* m_left;
    const OxluneMeterEntry* m_right;
    // Drawn by us: a meter whose level did not move is not repainted, one that moved
    // repaints only the pixels between its old and new end.
    MeterBar m_leftBar;
    MeterBar m_rightBar;
    // Unnamed, a meter still shows its level; a screen reader only says less.
    AccessibleName m_access[2];
};
