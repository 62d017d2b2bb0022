#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

// The devices page: the connected devices, the streaming mode and the device that streams.
class FormDevices : public FormBaseImpl<FormDevices> {
public:
    enum { IDD = IDD_DEVICES };

    explicit FormDevices(OxluneCplClient& driver) : m_driver(driver) {}

    void Refresh() override {}

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_DEVICE_LIST, kSizeX | kSizeY}, {IDC_SELECT_STREAMING, kMoveY}, {IDC_MODE_GROUP, kMoveY}, {IDC_MODE_SINGLE, kMoveY}, {IDC_MODE_ALL, kMoveY}};
        return kMap;
    }

private:
    OxluneCplClient& m_driver;
};
