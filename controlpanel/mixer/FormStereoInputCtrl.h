#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/mixer/StereoMeters.h"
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
        : m_label(std::move(label)), m_meters(left, right)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}

    void ShowMeters() { m_meters.Show(); }
    void ResetMeters() { m_meters.Reset(); }

private:
    std::wstring m_label;
    // "Analog In 1/2, left meter" with the level it shows, for a screen reader.
    StereoMeters m_meters;
    AccessibleName m_access;
};
