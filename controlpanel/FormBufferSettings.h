#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>

// The buffer settings page: streaming and ASIO buffer size classes and Apply.
class FormBufferSettings : public FormBaseImpl<FormBufferSettings> {
public:
    enum { IDD = IDD_BUFFERSETTINGS };

    explicit FormBufferSettings(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    // The names of the classes; "unknown" for a class without an entry.
    static const wchar_t* StreamingClassName(uint32_t sizeClass);
    static const wchar_t* AsioClassName(uint32_t sizeClass);

private:
    void OnApply();
    void EnableControls(bool enable);

    OxluneCplClient& m_driver;
    Window m_streaming;
    Window m_streamingLength;
    Window m_asio;
    Window m_asioLength;
    Window m_apply;
};
