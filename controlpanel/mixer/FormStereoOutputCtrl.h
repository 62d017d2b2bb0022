#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/toolkit/WtlToolTip.h"
#include "controlpanel/mixer/StereoMeters.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <cstdint>
#include <string>

// One stereo output pair of a mixer window: two faders, two meters, the value texts and
// Link, M (mute) and 0dB. The control and meter entries belong to the mixer window; every
// change is written there and sent at once, one request per entry, left first.
class FormStereoOutputCtrl : public FormBaseImpl<FormStereoOutputCtrl> {
public:
    enum { IDD = IDD_STEREO_OUTPUT };

    FormStereoOutputCtrl(OxluneCplClient& driver, const OxluneDeviceKey& key, std::wstring label,
                         OxluneControlEntry* leftControl, OxluneControlEntry* rightControl,
                         const OxluneMeterEntry* leftMeter, const OxluneMeterEntry* rightMeter)
        : m_driver(driver), m_key(key), m_label(std::move(label)), m_leftControl(leftControl),
          m_rightControl(rightControl), m_meters(leftMeter, rightMeter)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    void ShowControls();
    void ShowUnavailable();
    void ShowMeters() { m_meters.Show(); }
    void ResetMeters() { m_meters.Reset(); }

    // Moves a fader of this strip by change hundredths of a dB, as a drag would (a linked
    // pair moves together); false when control is not one of its faders.
    bool MoveFaderBy(HWND control, int change);
    bool SetFaderLevel(HWND control, int level);
    // The level of a fader that can be set, and what it is called; false for a control that
    // is not one of its faders or a muted (disabled) one.
    bool FaderLevelOf(HWND control, int16_t* level, std::wstring* subject) const;
    // A double-click on a fader: back to 0 dB as a drag there would (the linked pair both).
    bool ZeroFader(HWND control);

    const WtlToolTip<FormStereoOutputCtrl>& ToolTip() const { return m_toolTip; }

private:
    void OnLink();
    void OnMute();
    void OnZeroDb();
    void OnFaderMoved(HWND fader);
    void ReadButtons();
    void ShowValueTexts();
    void SetFaders(int16_t left, int16_t right);
    void Send(OxluneControlEntry* entry);
    void NameControls();
    std::wstring SpokenFader(const OxluneControlEntry& entry, int valueId) const;

    OxluneCplClient& m_driver;
    OxluneDeviceKey m_key;
    std::wstring m_label;
    OxluneControlEntry* m_leftControl;
    OxluneControlEntry* m_rightControl;
    bool m_linked = true;
    bool m_muted = false;
    // Names for a screen reader: "Analog Out 1/2, left meter" with the level it shows.
    StereoMeters m_meters;
    WtlToolTip<FormStereoOutputCtrl> m_toolTip;
    // Names for a screen reader: "Analog Out 1/2, left level" with the level in dB, the
    // buttons by their hints.
    AccessibleName m_access[6];
};
