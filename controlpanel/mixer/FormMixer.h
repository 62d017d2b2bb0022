#pragma once
#include "controlpanel/FormStaticText.h"
#include "controlpanel/mixer/FormMixerConnection.h"
#include "controlpanel/mixer/FormStereoInputCtrl.h"
#include "controlpanel/mixer/FormStereoOutputCtrl.h"
#include "controlpanel/mixer/OwnedWindow.h"
#include "controlpanel/mixer/WindowTimer.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/GdiOwners.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneDriver.h"
#include "driverlib/OxluneRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One mixer window of a device: type 1 the hardware inputs mixer, type 0 the software
// outputs mixer. A top-level window owned by the main window, hidden and empty until
// opened; built from the device's mixer pins, with one row per input pair, one column per
// shown output pair and live meters, until it is closed.
class FormMixer : public DialogImpl<FormMixer> {
public:
    enum { IDD = IDD_MIXER };
    static constexpr uint32_t kSoftwareOutputs = 0;
    static constexpr uint32_t kHardwareInputs = 1;
    static constexpr UINT_PTR kMeterTimerId = 1112;
    static constexpr UINT kMeterPeriodMs = 20;
    static constexpr uint32_t kMaxOutputs = kOxluneMaxOutputPins;            // 26
    static constexpr uint32_t kMaxInputs = kOxluneMaxInputPins;              // 18
    static constexpr uint32_t kMaxConnections = kMaxOutputs * kMaxInputs;    // 468
    static constexpr int kHeaderHeight = 20;
    static constexpr int kBar = 4;

    FormMixer(OxluneCplClient& driver, uint32_t key0, uint32_t key1, uint32_t type);
    ~FormMixer() override;

    uint32_t Key0() const { return m_key0; }
    uint32_t Key1() const { return m_key1; }
    uint32_t Type() const { return m_type; }

    // The owner of a window created only when it is first opened; the main window does
    // this for every device, since building 16 hidden windows delayed its start.
    void SetOwner(HWND owner) { m_owner = owner; }
    void OpenMixer();
    void OnLayoutChanged();
    void OnDpiChanged(const RECT& suggested);
    void RefreshOutputControls();
    void RefreshConnections();

    bool ProcessWindowMessage(WindowMessage& m);
    // Tab, arrows, Space and Enter for an open window's controls, from the message loop.
    bool PreTranslateMessage(MSG& message);

    // What a test or the bench reads of a built window.
    uint32_t OutputPointCount() const { return m_outputPointCount; }
    uint32_t InputPointCount() const { return m_inputPointCount; }
    uint32_t OutputMeterCount() const { return m_outputMeterCount; }
    uint32_t InputMeterCount() const { return m_inputMeterCount; }
    uint32_t OutputControlCount() const { return m_outputControlCount; }
    uint32_t ConnectionCount() const { return m_connectionCount; }
    const OxluneConnectionEntry& Connection(uint32_t index) const { return m_connections[index]; }
    const OxluneMeterEntry& OutputMeter(uint32_t index) const { return m_outputMeters[index]; }
    const OxluneMeterEntry& InputMeter(uint32_t index) const { return m_inputMeters[index]; }
    const std::vector<std::unique_ptr<FormStereoOutputCtrl>>& OutputStrips() const { return m_outputStrips; }
    const std::vector<std::unique_ptr<FormStereoInputCtrl>>& InputStrips() const { return m_inputStrips; }
    const std::vector<std::unique_ptr<FormMixerConnection>>& Cells() const { return m_cells; }
    const std::vector<OwnedWindow>& Headers() const { return m_headers; }
    const std::vector<OwnedWindow>& Separators() const { return m_separators; }
    const std::vector<std::unique_ptr<FormStaticText>>& TextPages() const { return m_textPages; }
    UINT_PTR MeterTimer() const { return m_meterTimer.Id(); }
    // One meter update, as the timer runs it.
    void UpdateMeters();

    // The label of a pair by the kind of its left point (channel numbers counted from 1).
    static std::wstring InputLabel(const OxluneMixerPoint& left, const OxluneMixerPoint& right);
    static std::wstring OutputLabel(const OxluneMixerPoint& left, const OxluneMixerPoint& right);
    // One channel of a pair, as a screen reader names it: "Analog In 1".
    static std::wstring InputChannelLabel(const OxluneMixerPoint& point);
    static std::wstring OutputChannelLabel(const OxluneMixerPoint& point);
    // The display column of output pair c: pair 1 has none, pair 2 takes its place.
    static int DisplayColumn(uint32_t pair) { return pair == 2 ? 1 : static_cast<int>(pair); }

private:
    void BuildMixer();
    void FocusFirstControl();
    void ClearMixer();
    OxluneDevice* FindDevice() const { return m_driver.FindDevice(m_key0, m_key1); }
    HWND CreateStatic(int x, int y, int cx, int cy, const wchar_t* text);
    void AddSeparator(int x, int y, int cx, int cy);
    void AddHeader(int x, int y, int cx, int cy, const wchar_t* text);
    void SetClientSize(int cx, int cy);
    template <class Strip>
    static SIZE StripSize(const Strip& strip);

    OxluneCplClient& m_driver;
    HWND m_owner = nullptr;
    uint32_t m_key0;
    uint32_t m_key1;
    uint32_t m_type;

    std::array<OxluneMixerPoint, kMaxOutputs> m_outputPoints{};
    uint32_t m_outputPointCount = 0;
    std::array<OxluneMixerPoint, kMaxInputs> m_inputPoints{};
    uint32_t m_inputPointCount = 0;
    std::array<OxluneMeterEntry, kMaxOutputs> m_outputMeters{};
    uint32_t m_outputMeterCount = 0;
    std::array<OxluneMeterEntry, kMaxInputs> m_inputMeters{};
    uint32_t m_inputMeterCount = 0;
    std::array<OxluneControlEntry, kMaxOutputs> m_outputControls{};
    uint32_t m_outputControlCount = 0;
    std::array<OxluneConnectionEntry, kMaxConnections> m_connections{};
    uint32_t m_connectionCount = 0;

    // Children go before the window: ClearMixer and the destructor destroy them first.
    std::vector<std::unique_ptr<FormStereoOutputCtrl>> m_outputStrips;
    std::vector<std::unique_ptr<FormStereoInputCtrl>> m_inputStrips;
    std::vector<std::unique_ptr<FormMixerConnection>> m_cells;
    std::vector<OwnedWindow> m_separators;
    std::vector<OwnedWindow> m_headers;
    std::vector<std::unique_ptr<FormStaticText>> m_textPages;
    WindowTimer m_meterTimer;
    OxluneDriver m_panelRegistration;
    OxluneDriver m_mixerRegistration;
    BrushOwner m_headerBrush;
};
