#include "controlpanel/MainFrame.h"

#include "driverlib/OxluneSampleRate.h"
#include "winsupport/WnText.h"

#include <dbt.h>

#include <cstddef>
#include <iterator>

// The main window's driver connection: device arrival, connecting and disconnecting the
// driver client, its notifications and the status bar's streaming state and rate.

void MainFrame::OnDeviceChange(WPARAM event, LPARAM data)
{
    if (event != DBT_DEVICEARRIVAL || data == 0) {
        return;
    }
    // The broadcast comes from another process: its sizes are checked before its name is read.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof(wchar_t)) {
        return;
    }
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    if (device->dbcc_name[0] == L'\0') {
        return;
    }
    const bool wasConnected = m_driver.IsOpen();
    if (wasConnected) {
        // A kernel driver that went away (restarted, unloaded, its device stack reset) leaves
        // this connection looking open while every request through it fails in the
        // transport, and the driver that comes back announces its interface only once. So
        // the arrival tries the connection, as the service does: a live one takes the new
        // device list, a dead one is closed and the panel connects and registers anew.
        bool changed = false;
        const OxluneStatus status = m_driver.RefreshDevices(&changed);
        if (!OxluneIsTransportFailure(status)) {
            if (changed) {
                // The service's device list notification then finds nothing changed.
                RebuildPageTree();
                UpdateStatusBar();
            }
            return;
        }
        DisconnectDriver();
    }
    ConnectDriver();
    if (!wasConnected && !m_driver.IsOpen()) {
        return; // still no driver: the no-device page stays
    }
    if (m_driver.IsOpen() && IsWindowVisible() && !m_windowConnection.IsOpen()) {
        // Without it the driver only misses that the window is visible.
        (void)m_windowConnection.ConnectPanelWindow(m_context.deviceName.c_str());
    }
    // The service's device list notification may have gone out before this connection
    // existed; without the rebuild the panel would wait for the next change to show the
    // devices that are already there (ConnectDriver has read the list).
    RebuildPageTree();
    UpdateStatusBar();
}

void MainFrame::ConnectDriver()
{
    if (m_driver.IsOpen()) {
        return;
    }
    // A driver that is not there shows as the no-device page and the status bar text.
    (void)m_driver.ConnectPanel(m_context.deviceName.c_str());
    if (!m_driver.IsOpen()) {
        return;
    }
    m_context.notificationThread.Set(m_hWnd, m_driver.NotificationEvent(), kCplNotificationMessage);
    if (m_context.notificationThread.Start() != 0) {
        // Without the thread no notification would ever reach the window: better not
        // connected, so that the next arrival tries again.
        m_driver.Disconnect();
        return;
    }
    // The device list is filled at once rather than at the first change, so that a panel
    // started beside running devices shows them.
    bool changed = false;
    (void)m_driver.RefreshDevices(&changed); // a failure leaves the list empty
}

void MainFrame::DisconnectDriver()
{
    m_windowConnection.Disconnect();
    if (m_driver.IsOpen()) {
        // The thread waits on the client's event: it ends before the client closes it.
        (void)m_context.notificationThread.Stop(); // the wait has no time-out; it ends
        m_driver.Disconnect();
    }
}

void MainFrame::DrainNotifications()
{
    for (;;) {
        OxluneMessage message;
        message.Init(0, 0);
        if (m_driver.NextNotification(&message) != 0) {
            return;
        }
        OnDriverNotification(message);
        if (!m_driver.IsOpen()) {
            return;
        }
    }
}

void MainFrame::OnDriverNotification(const OxluneMessage& message)
{
    OxluneDeviceKey key;
    switch (message.code) {
    case OXLUNE_MSG_SETTINGS_CHANGED:
        m_sampleRate.Refresh();
        if (m_bufferSettings.GetPageWindow() != nullptr) { // one not yet shown reads them when shown
            m_bufferSettings.Refresh();
        }
        UpdateStatusBar();
        break;
    case OXLUNE_MSG_SAMPLE_RATE_CHANGED:
        m_sampleRate.Refresh();
        UpdateStatusBar();
        break;
    case OXLUNE_MSG_DEVICE_LIST_CHANGED:
        if (IsWindowVisible() && !m_windowConnection.IsOpen()) {
            (void)m_windowConnection.ConnectPanelWindow(m_context.deviceName.c_str()); // as on WM_SHOWWINDOW
        }
        CheckDeviceList();
        if (m_currentPage != nullptr && m_currentPage->GetPageWindow() != nullptr) {
            m_currentPage->Refresh();
        }
        break;
    case OXLUNE_MSG_DEVICE_STATE_CHANGED:
        if (OxluneDeviceKey::FromPayload(message, &key)) {
            // A page not yet shown has no window; it reads its device when first shown.
            if (FormDevice* page = FindDevicePage(key); page != nullptr && page->GetPageWindow() != nullptr) {
                page->Refresh();
            }
        }
        UpdateStatusBar();
        break;
    case OXLUNE_MSG_MIXER_LAYOUT_CHANGED:
    case OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED:
    case OXLUNE_MSG_CONNECTIONS_CHANGED:
        if (!OxluneDeviceKey::FromPayload(message, &key)) {
            break;
        }
        if (DeviceWindows* device = FindDeviceWindows(key); device != nullptr) {
            device->OnMixerNotification(message.code);
        }
        break;
    default:
        break;
    }
}

void MainFrame::CheckDeviceList()
{
    bool changed = false;
    // A failing refresh empties the list, which counts as a change.
    (void)m_driver.RefreshDevices(&changed);
    if (!changed) {
        return;
    }
    if (m_driver.GetDeviceCount() == 0) {
        DisconnectDriver();
    }
    RebuildPageTree();
    UpdateStatusBar();
}

void MainFrame::UpdateStatusBar()
{
    if (!m_driver.IsOpen()) {
        m_statusBar.SetPaneText(kStatePane, L"Driver not available.");
        m_statusBar.SetPaneText(kRatePane, L"");
        return;
    }
    OxluneStreamingStatus status{};
    if (m_driver.GetStreamingStatus(&status) != 0) {
        m_statusBar.SetPaneText(kStatePane, L"Streaming state unknown");
        m_statusBar.SetPaneText(kRatePane, L"Current sampling rate: unknown");
        return;
    }
    static constexpr const wchar_t* kStates[] = {
        L"Streaming state: Undefined", L"Streaming state: Down",    L"Streaming state: Ready",
        L"Streaming state: Prepared",  L"Streaming state: Running", L"Streaming state: Error",
        kUsb11StateText,
    };
    if (status.state < std::size(kStates)) {
        m_statusBar.SetPaneText(kStatePane, kStates[status.state]);
    }
    wchar_t rate[64];
    FormatText(rate, L"Current sampling rate: %s", OxluneFormatRate(status.sampleRate).text);
    m_statusBar.SetPaneText(kRatePane, rate);
}
