#pragma once
#include "controlpanel/FormStaticText.h"
#include "controlpanel/mixer/FormMixerConnection.h"
#include "controlpanel/mixer/FormStereoInputCtrl.h"
#include "controlpanel/mixer/FormStereoOutputCtrl.h"
#include "controlpanel/mixer/LevelWheel.h"
#include "controlpanel/mixer/PressPair.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/WindowTimer.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneDriver.h"
#include "driverlib/OxluneRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

    FormMixer(OxluneCplClient& driver, const OxluneDeviceKey& key, uint32_t type);
    ~FormMixer() override;

    const OxluneDeviceKey& Key() const { return m_key; }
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

    // What a test or the bench reads of a built window; all empty while none is built.
    uint32_t OutputPointCount() const { return Built().outputPoints.count; }
    uint32_t InputPointCount() const { return Built().inputPoints.count; }
    uint32_t OutputMeterCount() const { return Built().outputMeters.count; }
    uint32_t InputMeterCount() const { return Built().inputMeters.count; }
    uint32_t OutputControlCount() const { return Built().outputControls.count; }
    uint32_t ConnectionCount() const { return Built().connections.count; }
    const OxluneConnectionEntry& Connection(uint32_t index) const { return Built().connections.items[index]; }
    const OxluneMeterEntry& OutputMeter(uint32_t index) const { return Built().outputMeters.items[index]; }
    const OxluneMeterEntry& InputMeter(uint32_t index) const { return Built().inputMeters.items[index]; }
    const std::vector<std::unique_ptr<FormStereoOutputCtrl>>& OutputStrips() const { return Built().outputStrips; }
    const std::vector<std::unique_ptr<FormStereoInputCtrl>>& InputStrips() const { return Built().inputStrips; }
    const std::vector<std::unique_ptr<FormMixerConnection>>& Cells() const { return Built().cells; }
    const std::vector<OwnedWindow>& Headers() const { return Built().headers; }
    const std::vector<OwnedWindow>& Separators() const { return Built().separators; }
    const std::vector<std::unique_ptr<FormStaticText>>& TextPages() const { return Built().textPages; }
    UINT_PTR MeterTimer() const { return Built().meterTimer.Id(); }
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
    // A fixed array of entries and how many of them the build uses, from the front.
    template <class Entry, uint32_t Capacity>
    struct EntryList {
        std::array<Entry, Capacity> items{};
        uint32_t count = 0;

        bool HasRoom(uint32_t more) const { return count + more <= Capacity; }
        // The next unused entry; the caller asked HasRoom first.
        Entry& Add() { return items[count++]; }
    };

    // What one build creates: the entries the requests read and write, the windows that
    // show them and the meter timer. It exists only while the window is built, so that
    // clearing is one reset and nothing of a build outlives it. Members go in the reverse
    // order: the timer first, then the windows (which point into the entries, and whose
    // cells tell an open weight dialog that they go), the entries last.
    struct Build {
        EntryList<OxluneMixerPoint, kMaxOutputs> outputPoints;
        EntryList<OxluneMixerPoint, kMaxInputs> inputPoints;
        EntryList<OxluneMeterEntry, kMaxOutputs> outputMeters;
        EntryList<OxluneMeterEntry, kMaxInputs> inputMeters;
        EntryList<OxluneControlEntry, kMaxOutputs> outputControls;
        EntryList<OxluneConnectionEntry, kMaxConnections> connections;

        std::vector<OwnedWindow> headers;
        std::vector<OwnedWindow> separators;
        std::vector<std::unique_ptr<FormStaticText>> textPages;
        std::vector<std::unique_ptr<FormMixerConnection>> cells;
        std::vector<std::unique_ptr<FormStereoInputCtrl>> inputStrips;
        std::vector<std::unique_ptr<FormStereoOutputCtrl>> outputStrips;
        WindowTimer meterTimer;
    };
    // The build, or an empty one while there is none.
    const Build& Built() const;

    void BuildMixer();
    void FocusFirstControl();
    void ClearMixer();
    OxluneDevice* FindDevice() const { return m_driver.FindDevice(m_key); }
    void AddPresetsMenuItem();
    HWND CreateStatic(int x, int y, int cx, int cy, const wchar_t* text);
    void AddSeparator(Build& built, int x, int y, int cx, int cy);
    void AddHeader(Build& built, int x, int y, int cx, int cy, const wchar_t* text);
    void SetClientSize(int cx, int cy);
    void OnWheel(const MSG& message);
    bool IsDoubleClick(const MSG& message);
    bool TypeLevel(HWND control);
    template <class Strip>
    static SIZE StripSize(const Strip& strip);

    OxluneCplClient& m_driver;
    HWND m_owner = nullptr;
    OxluneDeviceKey m_key;
    uint32_t m_type;

    // Children go before the window: ClearMixer and the destructor end the build first.
    std::optional<Build> m_built;
    OxluneDriver m_panelRegistration;
    OxluneDriver m_mixerRegistration;
    BrushOwner m_headerBrush;
    // The wheel's partial notches, kept for the control they were turned over.
    LevelWheel m_wheel;
    HWND m_wheelTarget = nullptr;
    // Presses of the left button, to see a double-click on a fader.
    PressPair m_presses;
};
