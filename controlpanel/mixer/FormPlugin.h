#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// The echo effect page of a device with the effect plug-in.
class FormPlugin : public FormBaseImpl<FormPlugin> {
public:
    enum { IDD = IDD_PLUGIN };

    FormPlugin(OxluneCplClient& driver, HWND mainWindow, uint32_t key0, uint32_t key1)
        : m_driver(driver), m_mainWindow(mainWindow), m_key0(key0), m_key1(key1)
    {
    }

    void Refresh() override {}

private:
    OxluneCplClient& m_driver;
    HWND m_mainWindow;
    uint32_t m_key0;
    uint32_t m_key1;
};
