#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/GdiOwners.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <cstdint>

class FormWeightCtrl;

// The cell where an input pair meets an output pair: the weights A (left to left), B (left
// to right), C (right to left) and D (right to right), each a number of decibels on green
// or "x" on white. A click opens the weight dialog for that weight.
class FormMixerConnection : public FormBaseImpl<FormMixerConnection> {
public:
    enum { IDD = IDD_MIXER_CONNECTION };

    FormMixerConnection(OxluneCplClient& driver, uint32_t key0, uint32_t key1, OxluneConnectionEntry* a,
                        OxluneConnectionEntry* b, OxluneConnectionEntry* c, OxluneConnectionEntry* d);
    // Tells a weight dialog that still runs that its entry goes with this cell.
    ~FormMixerConnection() override;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    void ShowWeights();
    void ShowUnavailable();

private:
    static constexpr int kIds[4] = {IDC_WEIGHT_A, IDC_WEIGHT_B, IDC_WEIGHT_C, IDC_WEIGHT_D};

    // Index 0..3 of one of the four statics, -1 for another window.
    int WeightIndex(HWND control) const;
    void ShowWeight(int index);
    void OnClicked(int index);

    OxluneCplClient& m_driver;
    uint32_t m_key0;
    uint32_t m_key1;
    OxluneConnectionEntry* m_entries[4];
    HWND m_statics[4] = {};
    // The weight dialog running for this cell, on the stack of OnClicked.
    FormWeightCtrl* m_weightDialog = nullptr;
    BrushOwner m_white;
    BrushOwner m_green;
};
