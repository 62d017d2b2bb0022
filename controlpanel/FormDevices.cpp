/*
 * Shows the connected devices in a three-column list and lets the person pick the streaming device
 * or the streaming mode. Refresh rebuilds the list from the driver client and stores one key per
 * driver position in m_keys. Each row carries that position, so a selected row leads back to its
 * key. Both actions call SelectStreamingDevice, refresh, and only then report a failure.
 */
#include "controlpanel/FormDevices.h"

#include "controlpanel/PageListView.h"
#include "controlpanel/RecordFieldText.h"
#include "controlpanel/ShowStatusError.h"

#include <string>

LRESULT FormDevices::OnInitDialog(WPARAM, LPARAM)
{
    m_list = Window(GetDlgItem(IDC_DEVICE_LIST));
    m_select = Window(GetDlgItem(IDC_SELECT_STREAMING));
    PageListView::AddGridStyles(m_list);
    PageListView::InsertColumn(m_list, 0, L"Device", LVCFMT_LEFT);
    PageListView::InsertColumn(m_list, 1, L"Serial number", LVCFMT_LEFT);
    PageListView::InsertColumn(m_list, 2, L"Streaming", LVCFMT_CENTER);
    // Matches the checked radio button until Refresh reads the mode the driver reports.
    m_mode = 0;
    ::CheckRadioButton(m_hWnd, IDC_MODE_SINGLE, IDC_MODE_ALL, IDC_MODE_SINGLE);
    UpdateButton();
    NameControl(IDC_DEVICE_LIST, L"Devices");
    return 0;
}

void FormDevices::OnSize()
{
    const int width = PageListView::ClientWidth(m_list);
    if (width > 0) {
        // Shares of the client width, truncated by integer division: at 700 pixels the columns get
        // 200, 233 and 140, together 573, so the three never fill the whole width.
        PageListView::SetColumnShare(m_list, 0, width * 2 / 7);
        PageListView::SetColumnShare(m_list, 1, width * 2 / 6);
        PageListView::SetColumnShare(m_list, 2, width / 5);
    }
}

bool FormDevices::ProcessPageMessage(WindowMessage& m)
{
    if (m.message == WM_COMMAND && HIWORD(m.wParam) == BN_CLICKED) {
        switch (LOWORD(m.wParam)) {
        case IDC_SELECT_STREAMING:
            OnSelectForStreaming();
            return true;
        case IDC_MODE_SINGLE:
        case IDC_MODE_ALL:
            OnModeClicked();
            return true;
        default:
            return false;
        }
    }
    // Any item change in the list, including a new selection, re-evaluates whether the select
    // button may be used.
    if (IsNotify(m, IDC_DEVICE_LIST, LVN_ITEMCHANGED)) {
        UpdateButton();
        return true;
    }
    return false;
}

void FormDevices::Refresh()
{
    m_list.SendMessage(LVM_DELETEALLITEMS);
    const uint32_t count = m_driver.GetDeviceCount();
    // Sized to the full count with empty keys, so index i is driver position i; a position whose
    // device is missing keeps an empty key and gets no row.
    m_keys.assign(count, OxluneDeviceKey{});
    OxluneStreamingStatus status{};
    // A failed read falls back to a value-initialised status instead of whatever the call left
    // behind.
    if (m_driver.GetStreamingStatus(&status) != 0) {
        status = OxluneStreamingStatus{};
    }
    for (uint32_t i = 0; i < count; ++i) {
        const OxluneDevice* device = m_driver.GetDevice(i);
        if (device == nullptr) {
            continue;
        }
        const OxluneDeviceRecord& record = device->Record();
        // The row's parameter is the driver position, not the row index, and the two differ once a
        // missing device is skipped: with device 1 missing, device 2 sits in row 1.
        const int row = PageListView::AppendRow(m_list, L"Kuvo", static_cast<LPARAM>(i));
        if (row >= 0) {
            const std::wstring serial = RecordFieldText(record.serialNumber);
            PageListView::SetCellText(m_list, row, 1, serial.c_str());
            PageListView::SetCellText(m_list, row, 2,
                                      (record.flags & OXLUNE_DEVICE_FLAG_STREAMING) != 0 ? L"X" : L"");
        }
        m_keys[i] = OxluneDeviceKey::Of(record);
    }
    // The list was emptied, so the selection is gone and the button becomes disabled.
    UpdateButton();
    // Any other mode (one the page has no button for) leaves the buttons as they are.
    if (status.mode == OXLUNE_STREAMING_MODE_SINGLE || status.mode == OXLUNE_STREAMING_MODE_ALL) {
        m_mode = status.mode;
        ::CheckRadioButton(m_hWnd, IDC_MODE_SINGLE, IDC_MODE_ALL,
                           m_mode == OXLUNE_STREAMING_MODE_ALL ? IDC_MODE_ALL : IDC_MODE_SINGLE);
    }
}

void FormDevices::UpdateButton()
{
    m_select.EnableWindow(PageListView::SelectedRow(m_list) >= 0);
}

void FormDevices::OnSelectForStreaming()
{
    // The button is disabled without a selection; a command that arrives anyway is ignored.
    const int row = PageListView::SelectedRow(m_list);
    LPARAM position = 0;
    if (row < 0 || !PageListView::RowParameter(m_list, row, &position) || position < 0 ||
        static_cast<size_t>(position) >= m_keys.size()) {
        return;
    }
    // Copied before Refresh, which reassigns m_keys.
    const OxluneDeviceKey key = m_keys[static_cast<size_t>(position)];
    const OxluneStatus status = m_driver.SelectStreamingDevice(key, OXLUNE_STREAMING_MODE_SINGLE);
    Refresh();
    // Last, after the refresh: the box's message loop may end the program (Exit) or
    // rebuild the pages, and this page then has no window left to refresh.
    if (status != 0) {
        ShowStatusError(m_hWnd, L"Selecting the streaming device failed.", status);
    }
}

void FormDevices::OnModeClicked()
{
    // Reads which radio button is now checked; with neither checked nothing is sent.
    uint32_t mode = 0;
    if (::IsDlgButtonChecked(m_hWnd, IDC_MODE_SINGLE) == BST_CHECKED) {
        mode = OXLUNE_STREAMING_MODE_SINGLE;
    } else if (::IsDlgButtonChecked(m_hWnd, IDC_MODE_ALL) == BST_CHECKED) {
        mode = OXLUNE_STREAMING_MODE_ALL;
    } else {
        return;
    }
    m_mode = mode;
    // The key 0, 0 leaves the device the service selected; the refresh shows which it is.
    const OxluneStatus status = m_driver.SelectStreamingDevice({}, mode);
    Refresh();
    if (status != 0) {
        ShowStatusError(m_hWnd, L"Selecting the streaming device failed.", status); // last, as above
    }
}
