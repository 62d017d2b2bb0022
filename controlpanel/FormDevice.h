#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// The page of one device: its information, volume bypass, the sample-rate lock and the
// buttons that open its two mixer windows (which it does not own).
class FormDevice : public FormBaseImpl<FormDevice> {
public:
    enum { IDD = IDD_DEVICE };

    FormDevice(OxluneCplClient& driver, HWND mainWindow, uint32_t key0, uint32_t key1, FormMixer* inputsMixer,
               FormMixer* outputsMixer)
        : m_driver(driver), m_mainWindow(mainWindow), m_key0(key0), m_key1(key1), m_inputsMixer(inputsMixer),
          m_outputsMixer(outputsMixer)
    {
    }

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    uint32_t Key0() const { return m_key0; }
    uint32_t Key1() const { return m_key1; }
    HWND MainWindow() const { return m_mainWindow; }

private:
    void OnBypassClicked();
    void OnForbidClicked();
    void ReadCheckBoxes();
    void ShowState();

    OxluneCplClient& m_driver;
    HWND m_mainWindow;
    uint32_t m_key0;
    uint32_t m_key1;
    FormMixer* m_inputsMixer;
    FormMixer* m_outputsMixer;
    wchar_t m_text[128] = {};
    bool m_bypass = false;
    bool m_forbid = false;
};
