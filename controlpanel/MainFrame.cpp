#include "controlpanel/MainFrame.h"

#include "controlpanel/CplStrings.h"
#include "controlpanel/toolkit/TabOrder.h"
#include "driverlib/OxluneInterfaceGuid.h"
#include "winsupport/WnText.h"

#include <dbt.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr UINT kSplitterId = 0xE900;
// Pixel figures at 96 DPI; the window applies them at its own DPI.
constexpr int kInitialSplitterPos = 150;
constexpr int kStatePaneWidth = 220;
constexpr int kRatePaneWidth = 190;
constexpr int kTreeIconSize = 16;
// The state pane's longest text, a rate text at least as wide as any other (three digits
// before the point), and the page tree's widest fixed entry.
constexpr wchar_t kUsb11StateText[] = L"Streaming not supported on USB 1.1 port.";
constexpr wchar_t kWidestRateText[] = L"Current sampling rate: 888.888 kHz";
constexpr wchar_t kOutChannelsEntry[] = L"ASIO OUT Channels";

} // namespace

MainFrame::MainFrame(CplContext& context)
    : m_context(context), m_driver(context.driver),
      m_noDevice(L"There is no Brakmoor device connected."), m_sampleRate(context.driver),
      m_bufferSettings(context.driver), m_drvInfo(context.driver), m_devices(context.driver),
      m_inChannels(context.driver), m_outChannels(context.driver), m_statusInfo(context.driver)
{
}

MainFrame::~MainFrame()
{
    // The window goes first, while every member its last messages reach still lives.
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd);
    }
}

void MainFrame::WindowClassInfo(WNDCLASSEXW& info)
{
    info.style = 0;
    info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    info.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    info.hIconSm = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

HWND MainFrame::CreateMainWindow(const RECT& rect)
{
    const std::wstring title = LoadResourceString(IDR_MAINFRAME);
    return Create(nullptr, &rect, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                  WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
}

bool MainFrame::ProcessWindowMessage(WindowMessage& m)
{
    switch (m.message) {
    case WM_CREATE:
        m.result = OnCreate() ? 0 : -1;
        return true;
    case WM_DESTROY:
        OnDestroy();
        ::PostQuitMessage(1);
        m.result = 0;
        return true;
    case WM_SHOWWINDOW:
        OnShowWindow(m.wParam != 0);
        m.result = 0;
        return true;
    case WM_ACTIVATE:
        // Leaving: remember the control that had the focus; coming back (the icon, a
        // second start, Alt+Tab) default processing focuses the frame, which passes it on.
        if (LOWORD(m.wParam) == WA_INACTIVE) {
            if (HWND focus = ::GetFocus(); IsUsableFocus(focus)) {
                m_lastFocus = focus;
            }
        }
        return false;
    case WM_SETFOCUS:
        RestoreFocus();
        m.result = 0;
        return true;
    case WM_NOTIFY:
        if (IsNotify(m, IDC_PAGE_TREE, TVN_SELCHANGEDW)) {
            ShowPage(m_selection.GetSelectedPage());
            m.result = 0;
            return true;
        }
        break;
    case WM_COMMAND:
        if (OnCommand(LOWORD(m.wParam))) {
            m.result = 0;
            return true;
        }
        break;
    case WM_DEVICECHANGE:
        OnDeviceChange(m.wParam, m.lParam);
        m.result = 0;
        return true;
    case WM_TIMER:
        if (m.wParam == kTrayIconTimerId) {
            InstallTrayIcon();
            m.result = 0;
            return true;
        }
        break;
    case kCplNotificationMessage:
        DrainNotifications();
        m.result = 0;
        return true;
    case WM_SIZE:
        if (m.wParam != SIZE_MINIMIZED) {
            UpdateLayout();
        }
        m.result = 0;
        return true;
    case WM_GETMINMAXINFO:
        return ProcessMinMaxMessage(m);
    case WM_DPICHANGED:
        if (m.lParam != 0) {
            OnDpiChanged(LOWORD(m.wParam), *reinterpret_cast<const RECT*>(m.lParam));
        }
        m.result = 0;
        return true;
    case WM_CLOSE:
        // Saves the geometry; default processing then destroys the window.
        ProcessRegistryMessage(m);
        return false;
    default:
        break;
    }
    if (m.message == kCallbackMessage || m.message == WM_SYSCOMMAND) {
        if (m.message == WM_SYSCOMMAND && m_trayIconPending) {
            InstallTrayIcon(); // the close box hides into the icon even before the timer came
        }
        if (ProcessTrayMessage(m)) {
            return true;
        }
        return ProcessRegistryMessage(m);
    }
    return ProcessFrameMessage(m);
}

bool MainFrame::PreTranslateMessage(MSG& message)
{
    if (m_commandBar.Get() != nullptr && m_commandBar.PreTranslateMessage(message)) {
        return true;
    }
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) {
        return false;
    }
    for (const auto& device : m_deviceWindows) {
        if (device->PreTranslateMessage(message)) {
            return true;
        }
    }
    if (OnNavigationKey(message)) {
        return true;
    }
    // The page's mnemonics work from the tree too, as in one dialog.
    HWND current = m_currentPage != nullptr ? m_currentPage->GetPageWindow() : nullptr;
    if (message.message == WM_SYSCHAR && current != nullptr && message.hwnd != nullptr &&
        (message.hwnd == m_hWnd || ::IsChild(m_hWnd, message.hwnd)) && !::IsChild(current, message.hwnd) &&
        HasMnemonic(current, static_cast<wchar_t>(message.wParam))) {
        MSG forPage = message;
        forPage.hwnd = current;
        return ::IsDialogMessageW(current, &forPage) != FALSE;
    }
    // Arrows, mnemonics and buttons inside the tree page and the current page.
    for (HWND page : {m_selection.Get(), current}) {
        if (page != nullptr && (message.hwnd == page || ::IsChild(page, message.hwnd)) &&
            ::IsDialogMessageW(page, &message)) {
            return true;
        }
    }
    return false;
}

std::vector<HWND> MainFrame::TabRing() const
{
    std::vector<HWND> ring = TabStops(m_selection.Get());
    if (m_currentPage != nullptr) {
        CollectTabStops(m_currentPage->GetPageWindow(), ring);
    }
    return ring;
}

bool MainFrame::OnNavigationKey(const MSG& message)
{
    if (message.message != WM_KEYDOWN || (message.wParam != VK_TAB && message.wParam != VK_F6)) {
        return false;
    }
    HWND focus = ::GetFocus();
    if (focus == nullptr || (focus != m_hWnd && !::IsChild(m_hWnd, focus)) ||
        (::GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        return false;
    }
    HWND page = m_currentPage != nullptr ? m_currentPage->GetPageWindow() : nullptr;
    if (message.wParam == VK_F6) {
        // Between the tree and the page, whichever way.
        const bool inTree = focus == m_selection.Get() || ::IsChild(m_selection.Get(), focus);
        if (inTree) {
            const std::vector<HWND> stops = TabStops(page);
            if (!stops.empty()) {
                FocusControl(stops.front());
            }
        } else if (::IsWindowEnabled(m_selection.Tree())) {
            FocusControl(m_selection.Tree());
        }
        return true;
    }
    // A control that takes Tab itself keeps it.
    const auto code = ::SendMessageW(focus, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message));
    if ((code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) != 0) {
        return false;
    }
    // The tree and the page's controls as one ring, as if they were one dialog.
    const std::vector<HWND> ring = TabRing();
    if (ring.empty()) {
        return true;
    }
    const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const auto at = std::find_if(ring.begin(), ring.end(), [&](HWND h) { return h == focus || ::IsChild(h, focus); });
    size_t next = back ? ring.size() - 1 : 0;
    if (at != ring.end()) {
        const auto index = static_cast<size_t>(at - ring.begin());
        next = back ? (index + ring.size() - 1) % ring.size() : (index + 1) % ring.size();
    }
    FocusControl(ring[next]);
    return true;
}

bool MainFrame::IsUsableFocus(HWND window) const
{
    return window != nullptr && ::IsWindow(window) && ::IsChild(m_hWnd, window) && ::IsWindowVisible(window) &&
           ::IsWindowEnabled(window);
}

void MainFrame::RestoreFocus()
{
    HWND target = IsUsableFocus(m_lastFocus) ? m_lastFocus : nullptr;
    if (target == nullptr) {
        const std::vector<HWND> ring = TabRing();
        target = ring.empty() ? nullptr : ring.front();
    }
    // With nothing to take it (no driver: an empty, disabled tree and a text page) the
    // frame keeps the focus; its menu bar still takes the keys.
    FocusControl(target);
}

bool MainFrame::OnCreate()
{
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    m_dpi = WindowDpi(m_hWnd);
    m_commandBar.SetImageDpi(m_dpi);
    // 1, 2: the menu as a command bar in a rebar band. A failure leaves the window without
    // a menu bar; creation goes on.
    MenuOwner menu(::LoadMenuW(module, MAKEINTRESOURCEW(IDR_MAINFRAME)));
    if (m_commandBar.Create(m_hWnd, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_FLAT |
                                        TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN) != nullptr &&
        menu && m_commandBar.AttachMenu(menu.Get())) {
        menu.Release();
        // Without images the menu still works.
        (void)m_commandBar.LoadImages(IDR_MAINFRAME);
    }
    ::SetMenu(m_hWnd, nullptr);
    m_topBar = CommandBar::CreateReBar(m_hWnd, 0xE800);
    if (m_topBar != nullptr && m_commandBar.Get() != nullptr && !CommandBar::AddBand(m_topBar, m_commandBar.Get())) {
        ::DestroyWindow(m_topBar);
        m_topBar = nullptr;
    }
    // 3: no maximise box.
    ModifyStyle(WS_MAXIMIZEBOX | WS_CLIPCHILDREN, 0);
    // 4: the status bar with the idle text and its three panes.
    const std::wstring ready = LoadResourceString(IDS_READY);
    m_statusBar.Create(m_hWnd, ready.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                       0xE801);
    static constexpr int kPanes[] = {0, kStatePane, kRatePane};
    m_statusBar.SetPanes(kPanes, 3);
    SizeStatusPanes();
    // For a screen reader the bar is one control: its panes' texts are its value.
    (void)m_statusName.Attach(m_statusBar.Get(), L"Status", [this] {
        std::wstring all;
        for (int pane = 0; pane <= kRatePane; ++pane) {
            const std::wstring text = m_statusBar.GetPaneText(pane);
            if (!text.empty()) {
                all += (all.empty() ? L"" : L"; ") + text;
            }
        }
        return all;
    }); // unnamed, the bar still shows its texts
    // 5: the splitter as the client window, the bar at 150 pixels, kept in proportion.
    RECT client = GetClientRect();
    if (m_splitter.Create(m_hWnd, client, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, kSplitterId) ==
        nullptr) {
        return false;
    }
    m_splitter.SetDpi(m_dpi);
    m_client = m_splitter.Get();
    UpdateLayout();
    m_splitter.SetSplitterPos(ScaleForDpi(kInitialSplitterPos, m_dpi));
    m_splitter.SetProportional(true);
    // 6: the tree images, then the fixed pages, all hidden.
    BuildImageList();
    m_selection.SetImageList(m_treeImages.Get());
    if (!CreatePage(m_selection) || !CreatePage(m_noDevice) || !CreatePage(m_sampleRate)) {
        return false;
    }
    // The other fixed pages get their windows when first shown: the window shows sooner.
    DeferPage(m_bufferSettings);
    DeferPage(m_drvInfo);
    DeferPage(m_devices);
    DeferPage(m_inChannels);
    DeferPage(m_outChannels);
    DeferPage(m_statusInfo);
    // 7: the notification-area icon, once the window has painted: adding it waits for the
    // shell's notification area, and a timer's message comes only after the window's paints.
    if (!m_context.noTray) {
        m_trayIconPending = true;
        (void)::SetTimer(m_hWnd, kTrayIconTimerId, USER_TIMER_MINIMUM, nullptr); // else at the first system command
    }
    // 8: device arrival, then the driver. Without the registration only a restart finds
    // a driver that arrives later; the window still works.
    (void)m_notifications.AddRegistration(m_hWnd, kOxluneInterfaceGuid, DEVICE_NOTIFY_WINDOW_HANDLE);
    ConnectDriver();
    // 9 to 12.
    RebuildPageTree();
    RestorePosition(true);
    m_selection.ShowWindow(SW_SHOW);
    m_splitter.SetPane(0, m_selection.Get());
    m_splitter.UpdateLayout();
    // The bar moves right where the tree's font needs more than its 150 pixels to show the
    // widest fixed entry whole; device names wider still get the tree's scroll bar.
    if (const int treeWidth = m_selection.WidthForRootEntry(kOutChannelsEntry);
        treeWidth > m_splitter.GetSplitterPos()) {
        (void)m_splitter.SetSplitterPos(treeWidth); // kept in the window by the splitter
    }
    UpdateStatusBar();
    return true;
}

void MainFrame::InstallTrayIcon()
{
    ::KillTimer(m_hWnd, kTrayIconTimerId);
    if (!m_trayIconPending) {
        return;
    }
    m_trayIconPending = false;
    m_trayIconImage.Reset(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), 0)));
    const std::wstring tip = LoadResourceString(IDR_MAINFRAME);
    // A failed NIM_ADD leaves the icon uninstalled: the close box then ends the program.
    (void)InstallIcon(tip.c_str(), m_trayIconImage.Get(), ID_TRAYICON);
}

template <class Page>
void MainFrame::DeferPage(Page& page)
{
    m_unbuiltPages[&page] = [this, &page] { return CreatePage(page); };
}

template <class Page>
bool MainFrame::CreatePage(Page& page)
{
    if (page.Create(m_splitter.Get()) == nullptr) {
        return false;
    }
    page.ShowWindow(SW_HIDE);
    return true;
}

void MainFrame::SizeStatusPanes()
{
    m_statusBar.SetDpi(m_dpi);
    // The panes are as wide as designed, or wider where the bar's font needs more for
    // their longest texts (a larger font or another system's metrics).
    m_statusBar.SetPaneWidth(kStatePane, std::max(ScaleForDpi(kStatePaneWidth, m_dpi),
                                                  m_statusBar.PaneWidthFor(kUsb11StateText)));
    m_statusBar.SetPaneWidth(kRatePane, std::max(ScaleForDpi(kRatePaneWidth, m_dpi),
                                                 m_statusBar.PaneWidthFor(kWidestRateText)));
}

// The window moved to a screen of another DPI (or the user changed the scale): Windows
// suggests the rectangle that keeps its size to the eye; the fixed figures follow.
void MainFrame::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    if (dpi == 0 || dpi == m_dpi) {
        ::SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    m_dpi = dpi;
    m_commandBar.SetImageDpi(m_dpi);
    // The tree lets go of the old images before they are destroyed.
    m_selection.SetImageList(nullptr);
    BuildImageList();
    m_selection.SetImageList(m_treeImages.Get());
    ::SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SizeStatusPanes();
    // The bar keeps its share of the width (the splitter is proportional); only its own
    // width changes.
    m_splitter.SetDpi(m_dpi);
    UpdateLayout();
    if (m_currentPage != nullptr) {
        m_currentPage->OnSize();
    }
}

void MainFrame::BuildImageList()
{
    // The icons at the DPI's size (16 pixels at 96 DPI).
    const int size = ScaleForDpi(kTreeIconSize, m_dpi);
    m_treeImages.Reset(::ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 8, 2));
    m_imageSampleRate = AddTreeIcon(IDI_CLOCK);
    m_imageInfo = AddTreeIcon(IDI_INFO);
    m_imageChannels = AddTreeIcon(IDI_CHANNELS);
    m_imageDevices = AddTreeIcon(IDI_DEVICE);
}

int MainFrame::AddTreeIcon(int resourceId)
{
    if (!m_treeImages) {
        return -1;
    }
    // The icon's own image of the size (its 16-pixel one at 96 DPI, not the 32-pixel one
    // scaled down); other sizes from the nearest image the icon has.
    const int size = ScaleForDpi(kTreeIconSize, m_dpi);
    IconOwner icon(static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, size, size, 0)));
    if (!icon) {
        return -1;
    }
    return ::ImageList_AddIcon(m_treeImages.Get(), icon.Get());
}

void MainFrame::OnDestroy()
{
    DisconnectDriver();
    m_notifications.RemoveAll();
}

void MainFrame::OnShowWindow(bool shown)
{
    if (!shown) {
        m_windowConnection.Disconnect();
    } else if (!m_windowConnection.IsOpen()) {
        // Without it the driver only misses that the window is visible.
        (void)m_windowConnection.ConnectPanelWindow(m_context.deviceName.c_str());
    }
}

bool MainFrame::OnCommand(int id)
{
    switch (id) {
    case ID_APP_EXIT:
        PostMessage(WM_CLOSE);
        return true;
    case ID_APP_ABOUT: {
        CAboutDlg about;
        // The box has only OK; its result says nothing.
        (void)about.DoModal(::GetActiveWindow());
        return true;
    }
    case ID_RESTORE:
        ShowWindow(SW_RESTORE);
        ::SetForegroundWindow(m_hWnd);
        return true;
    default:
        return false;
    }
}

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
        if (FormBase* selected = m_selection.GetSelectedPage(); selected != nullptr && selected->GetPageWindow() != nullptr) {
            selected->Refresh();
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
    FormatText(rate, L"Current sampling rate: %u.%03u kHz", status.sampleRate / 1000, status.sampleRate % 1000);
    m_statusBar.SetPaneText(kRatePane, rate);
}

DeviceWindows* MainFrame::FindDeviceWindows(const OxluneDeviceKey& key) const
{
    // At most eight devices, in list order.
    const auto it = std::ranges::find(m_deviceWindows, key, &DeviceWindows::Key);
    return it != m_deviceWindows.end() ? it->get() : nullptr;
}

FormDevice* MainFrame::FindDevicePage(const OxluneDeviceKey& key) const
{
    DeviceWindows* device = FindDeviceWindows(key);
    return device != nullptr ? &device->Page() : nullptr;
}

std::vector<FormMixer*> MainFrame::Mixers() const
{
    std::vector<FormMixer*> mixers;
    for (const auto& device : m_deviceWindows) {
        mixers.push_back(&device->InputsMixer());
        mixers.push_back(&device->OutputsMixer());
    }
    return mixers;
}

void MainFrame::ShowPage(FormBase* page)
{
    if (page == nullptr) {
        return;
    }
    if (const auto unbuilt = m_unbuiltPages.find(page); unbuilt != m_unbuiltPages.end()) {
        const std::function<bool()> build = std::move(unbuilt->second);
        m_unbuiltPages.erase(unbuilt);
        // A dialog takes the focus for its first control when it is created; the page is
        // built while the tree (or a key on it) has the focus, which stays there.
        const HWND focus = ::GetFocus();
        const bool built = build();
        if (focus != nullptr && ::GetFocus() != focus && ::IsWindow(focus)) {
            ::SetFocus(focus);
        }
        if (!built) {
            return; // a page without a window is not shown
        }
        m_selection.NamePage(page);
    }
    if (m_currentPage != nullptr) {
        m_currentPage->Hide();
    }
    page->Show();
    m_currentPage = page;
    m_splitter.SetPane(1, page->GetPageWindow());
    m_splitter.UpdateLayout();
    page->OnSize();
}

void MainFrame::RebuildPageTree()
{
    RemoveDevicePages();
    for (FormBase* page : std::initializer_list<FormBase*>{&m_sampleRate, &m_bufferSettings, &m_devices, &m_inChannels,
                                                           &m_outChannels, &m_statusInfo, &m_drvInfo}) {
        m_selection.RemovePage(page);
    }
    ::EnableWindow(m_selection.Tree(), FALSE);
    ShowPage(&m_noDevice);
    if (!m_driver.IsOpen()) {
        return;
    }
    m_selection.AddPage(L"Sample Rate", &m_sampleRate, nullptr, m_imageSampleRate);
    m_selection.AddPage(L"Buffer Settings", &m_bufferSettings, nullptr, m_imageSampleRate);
    m_selection.AddPage(L"Devices", &m_devices, nullptr, m_imageDevices);
    AddDevicePages();
    m_selection.AddPage(L"ASIO IN Channels", &m_inChannels, nullptr, m_imageChannels);
    m_selection.AddPage(kOutChannelsEntry, &m_outChannels, nullptr, m_imageChannels);
    m_selection.AddPage(L"Status Info", &m_statusInfo, nullptr, m_imageInfo);
    m_selection.AddPage(L"Driver Info", &m_drvInfo, nullptr, m_imageInfo);
    ::EnableWindow(m_selection.Tree(), TRUE);
    if (TreeView_GetSelection(m_selection.Tree()) == nullptr) {
        m_selection.SelectFirstItem();
    }
}

void MainFrame::AddDevicePages()
{
    if (!m_driver.IsOpen()) {
        return;
    }
    RemoveDevicePages();
    const uint32_t count = m_driver.GetDeviceCount();
    for (uint32_t i = 0; i < count; ++i) {
        const OxluneDevice* device = m_driver.GetDevice(i);
        if (device == nullptr) {
            continue;
        }
        const bool hasPlugin = (device->Record().flags & 0x100) != 0;
        DeviceWindows& windows =
            *m_deviceWindows.emplace_back(std::make_unique<DeviceWindows>(m_driver, m_hWnd, device->Key(), hasPlugin));
        DeferPage(windows.Page());
        m_selection.AddPage(L"Kuvo", &windows.Page(), &m_devices, m_imageDevices);
        if (FormPlugin* plugin = windows.PluginPage(); plugin != nullptr) {
            DeferPage(*plugin);
            wchar_t text[32];
            FormatText(text, L"Plugin%u", i);
            m_selection.AddPage(text, plugin, &m_devices, m_imageDevices);
        }
    }
}

void MainFrame::RemoveDevicePages()
{
    auto remove = [this](FormBase* page) {
        if (page == nullptr) {
            return;
        }
        if (m_currentPage == page) {
            m_currentPage = nullptr;
        }
        m_selection.RemovePage(page);
        m_unbuiltPages.erase(page);
    };
    // The device pages' entries, then the effect pages': the order the tree has always
    // lost them in.
    for (const auto& device : m_deviceWindows) {
        remove(&device->Page());
    }
    for (const auto& device : m_deviceWindows) {
        remove(device->PluginPage());
    }
    m_deviceWindows.clear();
}
