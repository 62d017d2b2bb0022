/*
 * Sets up and updates a strip's two meters. Each MeterBar draws one control, and each
 * AccessibleName speaks that bar's position through MixerLevels::SpokenMeter.
 */
#include "controlpanel/mixer/StereoMeters.h"

#include "controlpanel/mixer/MixerLevels.h"
#include "controlpanel/resource.h"

#include <commctrl.h>

void StereoMeters::SetRanges(HWND strip)
{
    // A range of 0..6000 gives one position per hundredth of a dB between -60 and 0 dB.
    for (int id : {IDC_STRIP_METER_LEFT, IDC_STRIP_METER_RIGHT}) {
        ::SendDlgItemMessageW(strip, id, PBM_SETRANGE32, 0, MixerLevels::kMeterRange);
        ::SendDlgItemMessageW(strip, id, PBM_SETSTEP, 1, 0);
    }
}

void StereoMeters::Attach(HWND strip, const std::wstring& namePrefix)
{
    HWND left = ::GetDlgItem(strip, IDC_STRIP_METER_LEFT);
    HWND right = ::GetDlgItem(strip, IDC_STRIP_METER_RIGHT);
    // A meter that cannot be taken over is drawn by its control, as before.
    (void)m_leftBar.Attach(left);
    (void)m_rightBar.Attach(right);
    // This runs after Attach, so the bars go to 0 through Move or PBM_SETPOS, whatever position
    // the controls held.
    Reset();
    (void)m_access[0].Attach(left, namePrefix + L"left meter",
                             [this] { return MixerLevels::SpokenMeter(m_leftBar.Position()); });
    (void)m_access[1].Attach(right, namePrefix + L"right meter",
                             [this] { return MixerLevels::SpokenMeter(m_rightBar.Position()); });
}

void StereoMeters::Show()
{
    // MeterPosition clamps: -1250 gives 4750, and anything below -6000 gives 0. Both entries are
    // read here, so they must still exist.
    m_leftBar.SetPosition(MixerLevels::MeterPosition(m_left->level));
    m_rightBar.SetPosition(MixerLevels::MeterPosition(m_right->level));
}

void StereoMeters::Reset()
{
    m_leftBar.SetPosition(0);
    m_rightBar.SetPosition(0);
}
