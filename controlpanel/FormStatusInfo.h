#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

// The status information page: the driver's error counters and what each means.
class FormStatusInfo : public FormBaseImpl<FormStatusInfo> {
public:
    enum { IDD = IDD_STATUSINFO };

    explicit FormStatusInfo(OxluneCplClient& driver) : m_driver(driver) {}

    void Refresh() override {}

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_COUNTER_LIST, kSizeX | kSizeY}, {IDC_COUNTER_GROUP, kSizeX | kMoveY}, {IDC_COUNTER_DESCRIPTION, kSizeX | kMoveY}};
        return kMap;
    }

private:
    OxluneCplClient& m_driver;
};
