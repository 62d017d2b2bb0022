#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <vector>

// A window timer that is stopped when its owner goes, so that no WM_TIMER reaches a
// page that no longer shows.
class PageTimer {
public:
    PageTimer() = default;
    ~PageTimer() { Stop(); }
    PageTimer(const PageTimer&) = delete;
    PageTimer& operator=(const PageTimer&) = delete;

    // False when the system has no timer left; the page then refreshes only when shown.
    bool Start(HWND window, UINT_PTR id, UINT periodMs)
    {
        if (m_id != 0) {
            return true;
        }
        m_window = window;
        m_id = ::SetTimer(window, id, periodMs, nullptr);
        return m_id != 0;
    }
    void Stop()
    {
        if (m_id != 0) {
            // A window that is already gone took its timers with it.
            (void)::KillTimer(m_window, m_id);
            m_id = 0;
        }
    }
    UINT_PTR Id() const { return m_id; }

private:
    HWND m_window = nullptr;
    UINT_PTR m_id = 0;
};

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
    PageTimer m_timer;
    OxluneErrorCounters m_counters{};
    std::vector<Counter> m_table;
};
