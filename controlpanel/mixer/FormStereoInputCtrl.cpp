#include "controlpanel/mixer/FormStereoInputCtrl.h"

#include "controlpanel/mixer/MixerLevels.h"

#include <commctrl.h>

LRESULT FormStereoInputCtrl::OnInitDialog(WPARAM, LPARAM)
{
    for (int id : {IDC_STRIP_METER_LEFT, IDC_STRIP_METER_RIGHT}) {
        ::SendDlgItemMessageW(m_hWnd, id, PBM_SETRANGE32, 0, MixerLevels::kMeterRange);
        ::SendDlgItemMessageW(m_hWnd, id, PBM_SETSTEP, 1, 0);
    }
    SetDlgItemText(IDC_STRIP_LABEL, m_label.c_str());
    ResetMeters();
    return 0;
}

void FormStereoInputCtrl::SetMeter(int id, int* shown, int position) const
{
    if (*shown == position) {
        return;
    }
    *shown = position;
    ::SendDlgItemMessageW(m_hWnd, id, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void FormStereoInputCtrl::ShowMeters()
{
    SetMeter(IDC_STRIP_METER_LEFT, &m_shownLeft, MixerLevels::MeterPosition(m_left->level));
    SetMeter(IDC_STRIP_METER_RIGHT, &m_shownRight, MixerLevels::MeterPosition(m_right->level));
}

void FormStereoInputCtrl::ResetMeters()
{
    SetMeter(IDC_STRIP_METER_LEFT, &m_shownLeft, 0);
    SetMeter(IDC_STRIP_METER_RIGHT, &m_shownRight, 0);
}
