#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/WindowTimer.h"
#include "driverlib/OxluneCplClient.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <vector>

// The status information page: the driver's error counters, read once a second while the
// page is the current one, counters above 0 in red, and what the selected one means.
class FormStatusInfo : public FormBaseImpl<FormStatusInfo> {
public:
    enum { IDD = IDD_STATUSINFO };
    static constexpr UINT_PTR kTimerId = 1113;
    static constexpr UINT kTimerPeriodMs = 1000;

    explicit FormStatusInfo(OxluneCplClient& driver) : m_driver(driver) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Show() override;
    void Hide() override;
    void OnTimer(UINT_PTR timerId) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    // The id of the running timer, 0 when none runs.
    UINT_PTR TimerId() const { return m_timer.Id(); }

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_COUNTER_LIST, kSizeX | kSizeY}, {IDC_COUNTER_GROUP, kSizeX | kMoveY}, {IDC_COUNTER_DESCRIPTION, kSizeX | kMoveY}};
        return kMap;
    }

private:
    struct Counter {
        uint32_t OxluneErrorCounters::*word;
        const wchar_t* name;
        const wchar_t* description;
    };

    void UpdateDescription();
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw) const;

    OxluneCplClient& m_driver;
    Window m_list;
    Window m_description;
    WindowTimer m_timer;
    OxluneErrorCounters m_counters{};
    std::vector<Counter> m_table;
};
