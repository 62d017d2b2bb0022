#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/mixer/MeterBar.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "driverlib/OxluneRecords.h"

#include <string>

// One stereo input pair of a mixer window: its label and two horizontal meters. The
// meter entries belong to the mixer window, which reads them for all strips at once.
class FormStereoInputCtrl : public FormBaseImpl<FormStereoInputCtrl> {
public:
    enum { IDD = IDD_STEREO_INPUT };

    FormStereoInputCtrl(std::wstring label, const OxluneMeterEntry* left, const OxluneMeterEntry* right)
        : m_label(std::move(label)), m_left(left), m_right(right)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}

    void ShowMeters();
    void ResetMeters();

private:

    std::wstring m_label;
    const OxluneMeterEntry* m_left;
    const OxluneMeterEntry* m_right;
    // Drawn by us: a meter whose level did not move is not repainted, one that moved
    // repaints only the pixels between its old and new end.
    MeterBar m_leftMeterBar;
    MeterBar m_rightMeterBar;
    // "Analog In 1/2, left meter" with the level it shows, for a screen reader.
    AccessibleName m_access[3];
};
