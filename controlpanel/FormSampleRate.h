#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// The sample rate page: the rates the driver offers and Apply. DSD rates are listed but
// only an ASIO host may choose them.
class FormSampleRate : public FormBaseImpl<FormSampleRate> {
public:
    enum { IDD = IDD_SAMPLERATE };

    explicit FormSampleRate(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

private:
    void OnApply();

    OxluneCplClient& m_driver;
    Window m_rates;
    Window m_apply;
    Window m_dsdLine;
};
