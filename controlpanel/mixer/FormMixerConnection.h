#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <array>
#include <cstdint>
#include <string>

class FormWeightCtrl;

// The cell where an input pair meets an output pair: the weights A (left to left), B (left
// to right), C (right to left) and D (right to right), each a number of decibels on green
// or "x" on white. A click, or Space or Enter on a weight that has the focus, opens the
// weight dialog for that weight.
class FormMixerConnection : public FormBaseImpl<FormMixerConnection> {
public:
    enum { IDD = IDD_MIXER_CONNECTION };

    FormMixerConnection(OxluneCplClient& driver, const OxluneDeviceKey& key, OxluneConnectionEntry* a,
                        OxluneConnectionEntry* b, OxluneConnectionEntry* c, OxluneConnectionEntry* d);
    // Tells a weight dialog that still runs that its entry goes with this cell.
    ~FormMixerConnection() override;

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    void ShowWeights();
    void ShowUnavailable();
    // What a screen reader calls the cell ("Analog In 1/2 to Analog Out 1/2, weights") and
    // each weight ("Analog In 1 to Analog Out 2, weight"); the values follow the weights.
    void SetNames(std::wstring cellName, std::array<std::wstring, 4> weightNames);
    std::wstring SpokenWeight(int index) const;
    // Moves the weight shown by control by change hundredths of a dB and sends it; a weight
    // that is off stays off and keeps its level. False when control is none of this cell's.
    bool MoveWeightBy(HWND control, int change);
    bool SetWeightLevel(HWND control, int level);
    // The level of a weight that is on, and its name; false for another control or a
    // weight that is off.
    bool WeightLevelOf(HWND control, int16_t* level, std::wstring* subject) const;

private:
    static constexpr int kIds[4] = {IDC_WEIGHT_A, IDC_WEIGHT_B, IDC_WEIGHT_C, IDC_WEIGHT_D};

    // Index 0..3 of one of the four statics, -1 for another window.
    int WeightIndex(HWND control) const;
    void ShowWeight(int index);
    void OnClicked(int index);
    // The weights take the focus and the keys: Space and Enter open the dialog.
    static LRESULT CALLBACK WeightKeysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR data);

    OxluneCplClient& m_driver;
    OxluneDeviceKey m_key;
    OxluneConnectionEntry* m_entries[4];
    HWND m_statics[4] = {};
    // The weight dialog running for this cell, on the stack of OnClicked.
    FormWeightCtrl* m_weightDialog = nullptr;
    BrushOwner m_white;
    BrushOwner m_green;
    std::array<std::wstring, 4> m_weightNames;
    AccessibleName m_cellName;
    AccessibleName m_weightAccess[4];
};
