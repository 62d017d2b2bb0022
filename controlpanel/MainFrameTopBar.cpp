// The main window's top bar: the menu as a command bar, the one band of a rebar.
#include "controlpanel/MainFrame.h"

#include "controlpanel/resource.h"

#include <commctrl.h>

namespace {

constexpr UINT kTopBarBandStyle = RBBS_NOGRIPPER | RBBS_CHILDEDGE;

// The size a toolbar, or a command bar for it, wants to show all its buttons.
bool AskIdealSize(HWND child, SIZE& size)
{
    wchar_t className[64]{};
    ::GetClassNameW(child, className, 64);
    if (::lstrcmpiW(className, TOOLBARCLASSNAMEW) != 0 && ::lstrcmpiW(className, CommandBar::WindowClassName()) != 0) {
        return false;
    }
    size = SIZE{};
    return ::SendMessageW(child, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size)) != 0 && size.cx > 0 &&
           size.cy > 0;
}

} // namespace

// A failure leaves the window without a menu bar; its creation goes on.
void MainFrame::CreateTopBar()
{
    MenuOwner menu(::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)));
    if (m_commandBar.Create(m_hWnd, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_FLAT |
                                        TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN) != nullptr &&
        menu && m_commandBar.AttachMenu(menu.Get())) {
        menu.Detach();
        // Without images the menu still works.
        (void)m_commandBar.LoadImages(IDR_MAINFRAME);
    }
    ::SetMenu(m_hWnd, nullptr);
    m_topBar = CreateReBar(m_hWnd, IDW_REBAR);
    if (m_topBar != nullptr && m_commandBar.Get() != nullptr && !AddBand(m_topBar, m_commandBar.Get())) {
        ::DestroyWindow(m_topBar);
        m_topBar = nullptr;
    }
}

void MainFrame::FitTopBarBand()
{
    SIZE size{};
    if (m_topBar == nullptr || m_commandBar.Get() == nullptr || !AskIdealSize(m_commandBar.Get(), size)) {
        return;
    }
    REBARBANDINFOW band{};
    band.cbSize = REBARBANDINFOW_V6_SIZE;
    band.fMask = RBBIM_CHILDSIZE | RBBIM_IDEALSIZE;
    band.cxMinChild = 0;
    band.cyMinChild = static_cast<UINT>(size.cy);
    band.cyChild = static_cast<UINT>(size.cy);
    band.cxIdeal = static_cast<UINT>(size.cx);
    // A band the rebar refuses keeps its old height: the menu is still usable.
    (void)::SendMessageW(m_topBar, RB_SETBANDINFOW, 0, reinterpret_cast<LPARAM>(&band));
}

HWND MainFrame::CreateReBar(HWND parent, UINT id)
{
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_COOL_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&init);
    HWND rebar = ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr,
                                   WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | RBS_VARHEIGHT |
                                       RBS_BANDBORDERS | RBS_AUTOSIZE | CCS_NODIVIDER,
                                   0, 0, 100, 100, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (rebar == nullptr) {
        return nullptr;
    }
    REBARINFO info{};
    info.cbSize = sizeof(info);
    if (!::SendMessageW(rebar, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info))) {
        ::DestroyWindow(rebar);
        return nullptr;
    }
    return rebar;
}

bool MainFrame::AddBand(HWND rebar, HWND child)
{
    if (rebar == nullptr || child == nullptr) {
        return false;
    }
    SIZE size{};
    if (!AskIdealSize(child, size)) {
        RECT r{};
        ::GetWindowRect(child, &r);
        size = SIZE{r.right - r.left, r.bottom - r.top};
    }
    REBARBANDINFOW band{};
    // The size the common controls of every version accept (the newer fields are
    // chevron state that a band without a chevron does not use).
    band.cbSize = REBARBANDINFOW_V6_SIZE;
    band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE | RBBIM_IDEALSIZE | RBBIM_ID;
    band.fStyle = kTopBarBandStyle;
    band.hwndChild = child;
    band.cxMinChild = 0;
    band.cyMinChild = static_cast<UINT>(size.cy);
    band.cyChild = static_cast<UINT>(size.cy);
    band.cx = static_cast<UINT>(size.cx);
    band.cxIdeal = static_cast<UINT>(size.cx);
    band.wID = static_cast<UINT>(::SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0));
    return ::SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)) != 0;
}
