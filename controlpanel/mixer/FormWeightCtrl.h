#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/mixer/LevelWheel.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <cstdint>
#include <string>

// The small modal dialog of one weight: switched on or off with its check box and set with
// its slider (+6.00 dB at the top to -60.00 dB at the bottom). Every change is sent at once.
// Its entry lives in the mixer window's arrays, which a rebuild refills and an unplug
// frees while the dialog runs: the cell that opened it tells it with SubjectGone, and from
// then on it changes nothing and closes.
class FormWeightCtrl : public FormBaseImpl<FormWeightCtrl> {
public:
    enum { IDD = IDD_WEIGHT };

    // name: what a screen reader calls the weight ("Analog In 1 to Analog Out 1, weight").
    FormWeightCtrl(OxluneCplClient& driver, const OxluneDeviceKey& key, int x, int y, OxluneConnectionEntry* entry,
                   std::wstring name = L"weight")
        : m_driver(driver), m_key(key), m_x(x), m_y(y), m_entry(entry), m_name(std::move(name))
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    // The entry is gone (its cell is being destroyed): forget it and end the dialog.
    void SubjectGone();
    bool Orphaned() const { return m_entry == nullptr; }

    // "-12.50" for -1250, "6.00" for 600: a 16-bit level takes at most "-327.68".
    using LevelText = wchar_t[16];
    static void FormatLevel(LevelText& text, int level);

private:
    void OnConnectedClicked();
    void OnSliderMoved();
    void ShowValue();
    void Send();
    // The slider takes the wheel by the mixer's steps, not by its own three lines.
    static LRESULT CALLBACK SliderWheelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                            DWORD_PTR data);

    OxluneCplClient& m_driver;
    OxluneDeviceKey m_key;
    int m_x;
    int m_y;
    OxluneConnectionEntry* m_entry;
    bool m_connected = false;
    std::wstring m_name;
    AccessibleName m_dialogName;
    AccessibleName m_sliderName;
    AccessibleName m_connectedName;
    LevelWheel m_wheel;
};
