#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

// The ASIO channel pages: device name and channel name per channel, read from the driver
// on every refresh. The two pages differ only in the list they query.
class FormChannels : public FormBaseImpl<FormChannels> {
public:
    enum { IDD = IDD_CHANNELS };

    explicit FormChannels(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void OnSize() override;
    void Refresh() override;
    // The page's list of channels from the driver.
    [[nodiscard]] virtual OxluneStatus QueryChannels(OxluneChannelList* list) = 0;
    // What a screen reader calls the list: the page's entry in the tree.
    virtual const wchar_t* ListName() const = 0;

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_CHANNEL_LIST, kSizeX | kSizeY}};
        return kMap;
    }

protected:
    OxluneCplClient& m_driver;

private:
    Window m_list;
};

class FormInChannels : public FormChannels {
public:
    using FormChannels::FormChannels;
    [[nodiscard]] OxluneStatus QueryChannels(OxluneChannelList* list) override
    {
        return m_driver.GetInputChannels(list);
    }
    const wchar_t* ListName() const override { return L"ASIO IN Channels"; }
};

class FormOutChannels : public FormChannels {
public:
    using FormChannels::FormChannels;
    [[nodiscard]] OxluneStatus QueryChannels(OxluneChannelList* list) override
    {
        return m_driver.GetOutputChannels(list);
    }
    const wchar_t* ListName() const override { return L"ASIO OUT Channels"; }
};
