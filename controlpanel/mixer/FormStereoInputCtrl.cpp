#include "controlpanel/mixer/FormStereoInputCtrl.h"

#include "controlpanel/mixer/MixerLevels.h"

#include <commctrl.h>
#include <oleacc.h>

LRESULT FormStereoInputCtrl::OnInitDialog(WPARAM, LPARAM)
{
    for (int id : {IDC_STRIP_METER_LEFT, IDC_STRIP_METER_RIGHT}) {
        ::SendDlgItemMessageW(m_hWnd, id, PBM_SETRANGE32, 0, MixerLevels::kMeterRange);
        ::SendDlgItemMessageW(m_hWnd, id, PBM_SETSTEP, 1, 0);
    }
    SetDlgItemText(IDC_STRIP_LABEL, m_label.c_str());
    // A meter that cannot be taken over is drawn by its control, as before.
    (void)m_leftMeterBar.Attach(GetDlgItem(IDC_STRIP_METER_LEFT));
    (void)m_rightMeterBar.Attach(GetDlgItem(IDC_STRIP_METER_RIGHT));
    ResetMeters();
    // Unnamed, a meter still shows its level; a screen reader only says less.
    (void)m_access[0].Attach(GetDlgItem(IDC_STRIP_METER_LEFT), m_label + L", left meter",
                             [this] { return MixerLevels::SpokenMeter(m_leftMeterBar.Position()); });
    (void)m_access[1].Attach(GetDlgItem(IDC_STRIP_METER_RIGHT), m_label + L", right meter",
                             [this] { return MixerLevels::SpokenMeter(m_rightMeterBar.Position()); });
    (void)m_access[2].Attach(m_hWnd, m_label, {}, ROLE_SYSTEM_GROUPING);
    return 0;
}

void FormStereoInputCtrl::ShowMeters()
{
    m_leftMeterBar.SetPosition(MixerLevels::MeterPosition(m_left->level));
    m_rightMeterBar.SetPosition(MixerLevels::MeterPosition(m_right->level));
}

void FormStereoInputCtrl::ResetMeters()
{
    m_leftMeterBar.SetPosition(0);
    m_rightMeterBar.SetPosition(0);
}
