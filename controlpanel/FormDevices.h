#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <cstdint>
#include <vector>

// The devices page: the connected devices, the streaming mode and the device that streams.
class FormDevices : public FormBaseImpl<FormDevices> {
public:
    enum { IDD = IDD_DEVICES };

    explicit FormDevices(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void OnSize() override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_DEVICE_LIST, kSizeX | kSizeY}, {IDC_SELECT_STREAMING, kMoveY}, {IDC_MODE_GROUP, kMoveY}, {IDC_MODE_SINGLE, kMoveY}, {IDC_MODE_ALL, kMoveY}};
        return kMap;
    }

private:
    void UpdateButton();
    void OnSelectForStreaming();
    void OnModeClicked();

    OxluneCplClient& m_driver;
    Window m_list;
    Window m_select;
    // By the device's position in the driver client's list at the last refresh.
    std::vector<OxluneDeviceKey> m_keys;
    // 0 one single device, 1 all devices.
    uint32_t m_mode = 0;
};
