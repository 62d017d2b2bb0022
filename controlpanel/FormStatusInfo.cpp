/*
 * Lists the driver's error counters in a two-column grid and shows the selected row's description
 * below it. Initialisation builds a table of counter fields, names and descriptions. Show starts a
 * one-second timer, and Hide or window destruction stops it. Each tick, and each show, rereads the
 * counters through the driver client. The last values read are kept in m_counters so that the
 * list's custom draw can paint nonzero counts in red.
 */
#include "controlpanel/FormStatusInfo.h"

#include "controlpanel/PageListView.h"
#include "winsupport/WnText.h"

LRESULT FormStatusInfo::OnInitDialog(WPARAM, LPARAM)
{
    m_description = Window(GetDlgItem(IDC_COUNTER_DESCRIPTION));
    m_list = Window(GetDlgItem(IDC_COUNTER_LIST));
    PageListView::AddGridStyles(m_list);
    // 150 and 100 pixels at 96 DPI.
    const int counterWidth = PageListView::ScaledWidth(m_list, 150);
    const int valueWidth = PageListView::ScaledWidth(m_list, 100);
    PageListView::InsertColumn(m_list, 0, L"Counter", LVCFMT_LEFT, counterWidth);
    PageListView::InsertColumn(m_list, 1, L"Value", LVCFMT_LEFT, valueWidth);
    PageListView::SetColumnWidth(m_list, 0, counterWidth);
    PageListView::SetColumnWidth(m_list, 1, valueWidth);
    // Row order here is the list's row order, since Refresh, UpdateDescription and OnCustomDraw
    // index this table by row number, and word selects the counter's field in OxluneErrorCounters.
    m_table = {
        {&OxluneErrorCounters::streaming, L"Streaming Error Count",
         L"This counter is incremented if an interruption in the isochronous USB stream is detected by the driver. "
         L"If this counter is incremented then sample data was lost."},
        {&OxluneErrorCounters::fifo, L"FIFO Error Count",
         L"This counter is incremented if an interruption in the isochronous USB stream is detected by the hardware. "
         L"This could be caused by CRC errors on the USB. Try to use another cable, or a shorter cable, or try to use "
         L"a different USB port on your PC."},
        {&OxluneErrorCounters::asio, L"ASIO Error Count",
         L"This counter is incremented if the ASIO thread missed a switch event issued by the driver. This happens if "
         L"thread latency in user mode is too long for the currently selected ASIO buffer size. If this counter is "
         L"incremented then sample data was lost."},
        {&OxluneErrorCounters::wdmAudio, L"WDM Audio Error Count",
         L"This counter is incremented every time a WDM audio buffer is missing in the driver. This happens if WDM "
         L"audio based user mode applications do not provide buffers in time, e.g. due to excessive thread latency. "
         L"If this counter is incremented then sample data was lost."},
        {&OxluneErrorCounters::wdmMidi, L"WDM MIDI Error Count",
         L"This counter is incremented every time a WDM MIDI buffer is missing in the driver. This happens if WDM MIDI "
         L"based user mode applications do not provide buffers in time, e.g. due to excessive thread latency. If this "
         L"counter is incremented then MIDI data was lost."},
    };
    for (const Counter& counter : m_table) {
        // The value column stays empty until the first refresh.
        PageListView::AppendRow(m_list, counter.name);
    }
    UpdateDescription();
    NameControl(IDC_COUNTER_LIST, L"Status Info");
    return 0;
}

void FormStatusInfo::Show()
{
    // A page shown again keeps its running timer's beat. Without a timer the counters are
    // still read each time the page is shown.
    if (!m_timer.Running()) {
        (void)m_timer.Start(m_hWnd, kTimerId, kTimerPeriodMs);
    }
    Refresh();
    ShowWindow(SW_SHOW);
}

void FormStatusInfo::Hide()
{
    // Stopping the timer here means a page that is not current reads nothing from the driver.
    m_timer.Stop();
    ShowWindow(SW_HIDE);
}

void FormStatusInfo::OnTimer(UINT_PTR)
{
    Refresh();
}

bool FormStatusInfo::ProcessPageMessage(WindowMessage& m)
{
    if (m.message == WM_DESTROY) {
        m_timer.Stop();
        return false; // the framework and the dialog see it too
    }
    if (IsNotify(m, IDC_COUNTER_LIST, LVN_ITEMCHANGED)) {
        UpdateDescription();
        return true;
    }
    if (IsNotify(m, IDC_COUNTER_LIST, NM_CUSTOMDRAW)) {
        // The CDRF flags that OnCustomDraw returns become the notification's result, which tells
        // the list how to go on drawing.
        m.result = OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(m.lParam));
        return true;
    }
    return false;
}

void FormStatusInfo::Refresh()
{
    OxluneErrorCounters counters{};
    // A closed driver or a nonzero return from GetErrorCounters leaves both m_counters and the
    // shown texts unchanged, so the colours keep matching the values on screen.
    if (!m_driver.IsOpen() || m_driver.GetErrorCounters(&counters) != 0) {
        return; // the values stay as they were
    }
    m_counters = counters;
    for (size_t i = 0; i < m_table.size(); ++i) {
        // Sixteen characters hold any 32-bit unsigned value in decimal, which has at most 10
        // digits, plus the terminator.
        wchar_t text[16];
        // The .* operator reads the field of m_counters that this row's member pointer selects.
        FormatText(text, L"%u", m_counters.*m_table[i].word);
        PageListView::SetCellText(m_list, static_cast<int>(i), 1, text);
    }
    UpdateDescription();
}

void FormStatusInfo::UpdateDescription()
{
    // SelectedRow gives a negative row when nothing is selected; that, or a row beyond the table,
    // shows the prompt text instead.
    const int row = PageListView::SelectedRow(m_list);
    const wchar_t* text = row >= 0 && static_cast<size_t>(row) < m_table.size()
                              ? m_table[static_cast<size_t>(row)].description
                              : L"Select a counter to see its description.";
    m_description.SetWindowText(text);
}

LRESULT FormStatusInfo::OnCustomDraw(NMLVCUSTOMDRAW& draw) const
{
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
    case CDDS_ITEMPREPAINT:
        // Announce every item and then every cell.
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const DWORD_PTR row = draw.nmcd.dwItemSpec;
        // Only the value column (subitem 1) turns red, and only when the stored count is above 0;
        // for example, a fifo count of 3 paints row 1's value red, while a count of 0 stays black.
        // The row is checked against the table size because dwItemSpec comes from the list.
        const bool raised = draw.iSubItem == 1 && row < m_table.size() && m_counters.*m_table[row].word > 0;
        draw.clrText = raised ? RGB(255, 0, 0) : RGB(0, 0, 0);
        // CDRF_NEWFONT makes the list use the changed clrText for this cell.
        return CDRF_NEWFONT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}
