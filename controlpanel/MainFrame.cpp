#include "controlpanel/MainFrame.h"

#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplStrings.h"
#include "controlpanel/SupportReportCommand.h"
#include "controlpanel/toolkit/TabOrder.h"
#include "driverlib/OxluneInterfaceGuid.h"
#include "winsupport/WnText.h"

#include <algorithm>

// The shell of the main window: its creation, its message map and keys, its commands and
// the notification-area icon. The driver connection is in MainFrameConnection.cpp, the
// page tree and the device windows in MainFramePages.cpp.

namespace {

constexpr UINT kSplitterId = 0xE900;
// Pixel figures at 96 DPI; the window applies them at its own DPI.
constexpr int kInitialSplitterPos = 150;
constexpr int kStatePaneWidth = 220;
constexpr int kRatePaneWidth = 190;
// A rate text at least as wide as any other (three digits before the point).
constexpr wchar_t kWidestRateText[] = L"Current sampling rate: 888.888 kHz";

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

// After the frame's own handlers (layout, menu prompts, focus): the size limits, the
// stored geometry (which only watches), the tray icon, then the frame's own map.
bool MainFrame::ProcessAfterFrame(WindowMessage& m)
{
    if (m.message == WM_SYSCOMMAND && m_trayIconPending) {
        InstallTrayIcon(); // the close box hides into the icon even before the timer came
    }
    return ProcessMinMaxMessage(m) || ProcessRegistryMessage(m) || ProcessTrayMessage(m) || ProcessOwnMessage(m);
}

void MainFrame::FocusClient()
{
    RestoreFocus();
}

bool MainFrame::ProcessOwnMessage(WindowMessage& m)
{
    if (m.message == OxlunePanelShowMessage() && m.message != 0) {
        // An audio program's settings button: as a second start, without starting one.
        BringInstanceToFront(m_hWnd);
        m.result = kOxlunePanelShown;
        return true;
    }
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
    case WM_NOTIFY:
        if (IsNotify(m, IDC_PAGE_TREE, TVN_SELCHANGEDW)) {
            ShowPage(FormSelection::PageOf(*reinterpret_cast<const NMTREEVIEWW*>(m.lParam)));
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
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
        // The menu bar's popups have the frame as their owner: the images of their items.
        return m_commandBar.ProcessOwnerDrawMessage(m);
    case WM_DPICHANGED:
        if (m.lParam != 0) {
            OnDpiChanged(LOWORD(m.wParam), *reinterpret_cast<const RECT*>(m.lParam));
        }
        m.result = 0;
        return true;
    default:
        break;
    }
    return false;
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
        } else if (m_selection.IsEnabled()) {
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
    m_dpi = WindowDpi(m_hWnd);
    m_commandBar.SetDpi(m_dpi);
    CreateTopBar();
    ModifyStyle(WS_MAXIMIZEBOX | WS_CLIPCHILDREN, 0); // no maximise box
    CreateStatusBar();
    if (!CreateSplitter() || !CreatePages()) {
        return false;
    }
    ScheduleTrayIcon();
    // The panel runs elevated; the ASIO driver in an audio program that is not asks it to
    // come to the front with this message. Without the filter only the tray icon and a
    // second start (behind a consent prompt) bring the window back.
    (void)::ChangeWindowMessageFilterEx(m_hWnd, OxlunePanelShowMessage(), MSGFLT_ALLOW, nullptr);
    // Device arrival, then the driver. Without the registration only a restart finds a
    // driver that arrives later; the window still works.
    (void)m_notifications.AddRegistration(m_hWnd, kOxluneInterfaceGuid, DEVICE_NOTIFY_WINDOW_HANDLE);
    ConnectDriver();
    RebuildPageTree();
    RestorePosition(true);
    ShowTreePane();
    UpdateStatusBar();
    return true;
}

// The status bar with the idle text and its three panes.
void MainFrame::CreateStatusBar()
{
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
}

// The splitter as the client window, the bar at 150 pixels, kept in proportion.
bool MainFrame::CreateSplitter()
{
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
    return true;
}

// The notification-area icon, once the window has painted: adding it waits for the
// shell's notification area, and a timer's message comes only after the window's paints.
void MainFrame::ScheduleTrayIcon()
{
    if (!m_context.noTray) {
        m_trayIconPending = true;
        (void)::SetTimer(m_hWnd, kTrayIconTimerId, USER_TIMER_MINIMUM, nullptr); // else at the first system command
    }
}

void MainFrame::InstallTrayIcon()
{
    ::KillTimer(m_hWnd, kTrayIconTimerId);
    if (!m_trayIconPending) {
        return;
    }
    m_trayIconPending = false;
    m_trayIconImage.Attach(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), 0)));
    const std::wstring tip = LoadResourceString(IDR_MAINFRAME);
    // A failed NIM_ADD leaves the icon uninstalled: the close box then ends the program.
    (void)InstallIcon(tip.c_str(), m_trayIconImage.Get(), ID_TRAYICON);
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
    // The menu's font at the new size; the band follows the bar's new height.
    m_commandBar.SetDpi(m_dpi);
    FitTopBarBand();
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
    case ID_SUPPORT_REPORT:
        SaveSupportReport(m_hWnd, m_context.deviceName); // its box comes last
        return true;
    case ID_RESTORE:
        ShowWindow(SW_RESTORE);
        ::SetForegroundWindow(m_hWnd);
        return true;
    default:
        return false;
    }
}
