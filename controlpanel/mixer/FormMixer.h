#pragma once
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// One mixer window of a device: type 1 the hardware inputs mixer, type 0 the software
// outputs mixer. A top-level window owned by the main window, hidden until opened.
class FormMixer : public DialogImpl<FormMixer> {
public:
    enum { IDD = IDD_MIXER };
    static constexpr uint32_t kSoftwareOutputs = 0;
    static constexpr uint32_t kHardwareInputs = 1;

    FormMixer(OxluneCplClient& driver, uint32_t key0, uint32_t key1, uint32_t type)
        : m_driver(driver), m_key0(key0), m_key1(key1), m_type(type)
    {
    }

    uint32_t Key0() const { return m_key0; }
    uint32_t Key1() const { return m_key1; }
    uint32_t Type() const { return m_type; }

    void OpenMixer() {}
    void OnLayoutChanged() {}
    void RefreshOutputControls() {}
    void RefreshConnections() {}

    bool ProcessWindowMessage(WindowMessage& m)
    {
        if (m.message == WM_INITDIALOG) {
            ShowWindow(SW_HIDE);
            m.result = FALSE;
            return true;
        }
        if (m.message == WM_CLOSE) {
            ShowWindow(SW_HIDE);
            return true;
        }
        return false;
    }

private:
    OxluneCplClient& m_driver;
    uint32_t m_key0;
    uint32_t m_key1;
    uint32_t m_type;
};
