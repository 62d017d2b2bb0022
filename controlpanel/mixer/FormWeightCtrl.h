#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <cstdint>

// The small modal dialog of one weight: switched on or off with its check box and set with
// its slider (+6.00 dB at the top to -60.00 dB at the bottom). Every change is sent at once.
// Its entry lives in the mixer window's arrays, which a rebuild refills and an unplug
// frees while the dialog runs: the cell that opened it tells it with SubjectGone, and from
// then on it changes nothing and closes.
class FormWeightCtrl : public FormBaseImpl<FormWeightCtrl> {
public:
    enum { IDD = IDD_WEIGHT };

    FormWeightCtrl(OxluneCplClient& driver, uint32_t key0, uint32_t key1, int x, int y, OxluneConnectionEntry* entry)
        : m_driver(driver), m_key0(key0), m_key1(key1), m_x(x), m_y(y), m_entry(entry)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    // The entry is gone (its cell is being destroyed): forget it and end the dialog.
    void SubjectGone();
    bool Orphaned() const { return m_entry == nullptr; }

    // "-12.50" for -1250, "6.00" for 600.
    static void FormatLevel(wchar_t* text, uint32_t capacity, int level);

private:
    void OnConnectedClicked();
    void OnSliderMoved();
    void ShowValue();
    void Send();

    OxluneCplClient& m_driver;
    uint32_t m_key0;
    uint32_t m_key1;
    int m_x;
    int m_y;
    OxluneConnectionEntry* m_entry;
    bool m_connected = false;
};
