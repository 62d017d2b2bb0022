#pragma once
#include "controlpanel/FormDevice.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/mixer/FormPlugin.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneDeviceKey.h"

#include <cstdint>
#include <memory>

// Every window of one device: its page, its echo effect page where the device has the
// effect, and its two mixer windows. Each window is created when first shown or opened;
// all of them go together, in one order, when the device leaves the list.
class DeviceWindows {
public:
    DeviceWindows(OxluneCplClient& driver, HWND mainWindow, const OxluneDeviceKey& key, bool hasPlugin);
    ~DeviceWindows();
    DeviceWindows(const DeviceWindows&) = delete;
    DeviceWindows& operator=(const DeviceWindows&) = delete;

    const OxluneDeviceKey& Key() const { return m_key; }
    FormDevice& Page() { return *m_page; }
    // None for a device without the effect.
    FormPlugin* PluginPage() { return m_plugin.get(); }
    FormMixer& InputsMixer() { return *m_inputs; }
    FormMixer& OutputsMixer() { return *m_outputs; }

    // A mixer notification of this device (3050 to 3052) for both mixer windows.
    void OnMixerNotification(uint32_t code);
    // Keys for an open mixer window's controls.
    bool PreTranslateMessage(MSG& message);

private:
    OxluneDeviceKey m_key;
    std::unique_ptr<FormMixer> m_inputs;
    std::unique_ptr<FormMixer> m_outputs;
    // Holds pointers to the two mixers: destroyed before them.
    std::unique_ptr<FormDevice> m_page;
    std::unique_ptr<FormPlugin> m_plugin;
};
