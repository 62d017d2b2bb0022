#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/WindowTimer.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// The page of one device: its information, volume bypass, the sample-rate lock and the
// buttons that open its two mixer windows (which it does not own).
class FormDevice : public FormBaseImpl<FormDevice> {
public:
    enum { IDD = IDD_DEVICE };

    FormDevice(OxluneCplClient& driver, HWND mainWindow, const OxluneDeviceKey& key, FormMixer* inputsMixer,
               FormMixer* outputsMixer)
        : m_driver(driver), m_mainWindow(mainWindow), m_key(key), m_inputsMixer(inputsMixer),
          m_outputsMixer(outputsMixer)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    void OnTimer(UINT_PTR id) override;
    const OxluneDeviceKey& Key() const { return m_key; }
    HWND MainWindow() const { return m_mainWindow; }

private:
    void OnBypassClicked();
    void OnForbidClicked();
    void ReadCheckBoxes();
    void ShowState();

    OxluneCplClient& m_driver;
    HWND m_mainWindow;
    OxluneDeviceKey m_key;
    FormMixer* m_inputsMixer;
    FormMixer* m_outputsMixer;
    wchar_t m_text[128] = {};
    bool m_bypass = false;
    bool m_forbid = false;
    // Keeps the device's first-connection state once the window has shown (not on the
    // way to the first paint: it reads the whole mixer when the device is new here).
    WindowTimer m_firstConnectionTimer;
    static constexpr UINT_PTR kFirstConnectionTimer = 1;
};
