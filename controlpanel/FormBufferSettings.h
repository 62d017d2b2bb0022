#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

// The buffer settings page: streaming and ASIO buffer size classes and Apply.
class FormBufferSettings : public FormBaseImpl<FormBufferSettings> {
public:
    enum { IDD = IDD_BUFFERSETTINGS };

    explicit FormBufferSettings(OxluneCplClient& driver) : m_driver(driver) {}

    void Refresh() override {}

private:
    OxluneCplClient& m_driver;
};
