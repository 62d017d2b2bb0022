/*
 * Fills a two-column list page with device and channel names: the subclass's QueryChannels
 * supplies the channels, GetChannelInfo each one's name and device key, and FindDevice the device
 * record. Refresh clears the list first, so it is rebuilt in full each time; OnSize splits the
 * list's width evenly between the columns.
 */
#include "controlpanel/FormChannels.h"

#include "controlpanel/PageListView.h"
#include "controlpanel/RecordFieldText.h"

#include <algorithm>
#include <string>

LRESULT FormChannels::OnInitDialog(WPARAM, LPARAM)
{
    m_list = Window(GetDlgItem(IDC_CHANNEL_LIST));
    PageListView::AddGridStyles(m_list);
    PageListView::InsertColumn(m_list, 0, L"Device", LVCFMT_LEFT);
    PageListView::InsertColumn(m_list, 1, L"Channel name", LVCFMT_LEFT);
    NameControl(IDC_CHANNEL_LIST, ListName());
    return 0;
}

void FormChannels::OnSize()
{
    const int width = PageListView::ClientWidth(m_list);
    if (width > 0) {
        // Example: a client width of 401 gives each column a share of 200.
        PageListView::SetColumnShare(m_list, 0, width / 2);
        PageListView::SetColumnShare(m_list, 1, width / 2);
    }
}

void FormChannels::Refresh()
{
    m_list.SendMessage(LVM_DELETEALLITEMS);
    OxluneChannelList channels{};
    if (QueryChannels(&channels) != 0) {
        return; // a list the driver cannot give leaves the page empty
    }
    // Capped at the array's capacity, so a larger count from the driver cannot read past the
    // channels array.
    const uint32_t count = std::min(channels.count, kOxluneMaxChannels);
    for (uint32_t i = 0; i < count; ++i) {
        // A channel whose information or device cannot be read is left out; the others stay.
        OxluneChannelInfo info{};
        if (m_driver.GetChannelInfo(channels.channels[i], &info) != 0) {
            continue;
        }
        const OxluneDevice* device = m_driver.FindDevice({info.deviceKey0, info.deviceKey1});
        if (device == nullptr) {
            continue;
        }
        const std::wstring deviceName = RecordFieldText(device->Record().name);
        const std::wstring channelName = RecordFieldText(info.name);
        const int row = PageListView::AppendRow(m_list, deviceName.c_str());
        if (row >= 0) {
            PageListView::SetCellText(m_list, row, 1, channelName.c_str());
        }
    }
}
