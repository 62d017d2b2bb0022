#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

// The driver information page: the kernel driver's version, build type and interface.
class FormDrvInfo : public FormBaseImpl<FormDrvInfo> {
public:
    enum { IDD = IDD_DRVINFO };

    explicit FormDrvInfo(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;

private:
    OxluneCplClient& m_driver;
    Window m_text;
};
