#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"

#include <cstdint>
#include <optional>

// The echo effect page of a device with the effect plug-in: an output channel pair, and
// the echo's delay and amplification for both its channels, the largest value at the top
// of each trackbar. Everything shown is read back from the driver.
class FormPlugin : public FormBaseImpl<FormPlugin> {
public:
    enum { IDD = IDD_PLUGIN };
    static constexpr uint32_t kDefaultDelayMaximum = 100;
    static constexpr uint32_t kAmplificationMaximum = 1000;
    // A reply may claim any number of channels; no more pairs are listed than a parameter
    // block can carry values for.
    static constexpr uint32_t kMaxChannels = kOxluneMaxEffectValues;

    FormPlugin(OxluneCplClient& driver, HWND mainWindow, const OxluneDeviceKey& key)
        : m_driver(driver), m_mainWindow(mainWindow), m_key(key)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    uint32_t DelayMaximum() const { return m_delayMaximum; }

private:
    void FillChannels();
    std::optional<uint32_t> GetSelectedChannel() const;
    void ShowDelay();
    void ShowAmplification();
    void SetDelay(uint32_t value);
    void SetAmplification(uint32_t value);
    void SetParameter(uint32_t parameter, uint32_t value);
    // The value of parameter 2 or 3 for the selected channel, none when it cannot be read.
    std::optional<uint32_t> GetParameter(uint32_t parameter) const;

    OxluneCplClient& m_driver;
    HWND m_mainWindow;
    OxluneDeviceKey m_key;
    uint32_t m_delayMinimum = 0;
    uint32_t m_delayMaximum = kDefaultDelayMaximum;
    uint32_t m_amplificationMinimum = 0;
    uint32_t m_amplificationMaximum = 100;
};
