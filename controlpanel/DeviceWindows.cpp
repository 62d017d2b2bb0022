#include "controlpanel/DeviceWindows.h"

DeviceWindows::DeviceWindows(OxluneCplClient& driver, HWND mainWindow, const OxluneDeviceKey& key, bool hasPlugin)
    : m_key(key), m_inputs(std::make_unique<FormMixer>(driver, key, FormMixer::kHardwareInputs)),
      m_outputs(std::make_unique<FormMixer>(driver, key, FormMixer::kSoftwareOutputs)),
      m_page(std::make_unique<FormDevice>(driver, mainWindow, key, m_inputs.get(), m_outputs.get()))
{
    // Each mixer window is created when its button first opens it; one that cannot be
    // created leaves its button without a window.
    m_inputs->SetOwner(mainWindow);
    m_outputs->SetOwner(mainWindow);
    if (hasPlugin) {
        m_plugin = std::make_unique<FormPlugin>(driver, mainWindow, key);
    }
}

DeviceWindows::~DeviceWindows()
{
    // The pages first, the device page while the mixers it reaches still live; then the
    // mixer windows.
    m_page.reset();
    m_plugin.reset();
    m_inputs.reset();
    m_outputs.reset();
}

void DeviceWindows::OnMixerNotification(uint32_t code)
{
    for (FormMixer* mixer : {m_inputs.get(), m_outputs.get()}) {
        if (code == OXLUNE_MSG_MIXER_LAYOUT_CHANGED) {
            mixer->OnLayoutChanged();
        } else if (code == OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED) {
            mixer->RefreshOutputControls();
        } else if (code == OXLUNE_MSG_CONNECTIONS_CHANGED) {
            mixer->RefreshConnections();
        }
    }
}

bool DeviceWindows::PreTranslateMessage(MSG& message)
{
    return m_inputs->PreTranslateMessage(message) || m_outputs->PreTranslateMessage(message);
}
