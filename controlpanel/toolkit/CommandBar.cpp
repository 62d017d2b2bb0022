#include "controlpanel/toolkit/CommandBar.h"

#include "controlpanel/toolkit/Dpi.h"

#include <commctrl.h>

#include <cwctype>
#include <utility>

namespace {

constexpr UINT_PTR kSubclassId = 0x4B43; // any value unique to this subclass

// The bar whose popups are tracked on this thread: the hook procedure has no other way
// to find it.
thread_local CommandBar* t_tracking = nullptr;

wchar_t Mnemonic(const std::wstring& text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == L'&') {
            if (text[i + 1] != L'&') {
                return static_cast<wchar_t>(std::towupper(text[i + 1]));
            }
            ++i; // "&&" is a literal ampersand
        }
    }
    return 0;
}

wchar_t VirtualKeyChar(WPARAM key)
{
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
        return static_cast<wchar_t>(key);
    }
    return 0;
}

// The position of the highlighted item of `menu`, or -1.
int HighlightedPosition(HMENU menu)
{
    const int count = menu != nullptr ? ::GetMenuItemCount(menu) : 0;
    for (int position = 0; position < count; ++position) {
        if ((::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_HILITE) != 0) {
            return position;
        }
    }
    return -1;
}

// The submenu the highlighted item of `menu` opened, or null.
HMENU HighlightedSubmenu(HMENU menu)
{
    const int position = HighlightedPosition(menu);
    return position >= 0 ? ::GetSubMenu(menu, position) : nullptr;
}

bool HasHighlight(HMENU menu)
{
    return HighlightedPosition(menu) >= 0;
}

} // namespace

CommandBar::TrackingState::TrackingState(CommandBar* bar) : previousTracking(std::exchange(t_tracking, bar))
{
    hook = ::SetWindowsHookExW(WH_MSGFILTER, &CommandBar::MenuFilterProc, nullptr, ::GetCurrentThreadId());
}

CommandBar::TrackingState::~TrackingState()
{
    if (hook != nullptr) {
        ::UnhookWindowsHookEx(hook);
    }
    t_tracking = previousTracking;
}

CommandBar::CommandBar() = default;

CommandBar::~CommandBar()
{
    // The window goes first, while the object is whole; then the menu (members in
    // reverse order), and only then the images the menu items showed.
    DestroyWindow();
}

void CommandBar::WindowClassInfo(WNDCLASSEXW& info)
{
    info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
}

HWND CommandBar::Create(HWND parent, DWORD style)
{
    INITCOMMONCONTROLSEX init{sizeof(init), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
    ::InitCommonControlsEx(&init);
    const DWORD windowStyles = (style & 0xFFFF0000u) | WS_CHILD | WS_CLIPCHILDREN;
    const RECT initial{0, 0, 100, 22};
    if (WindowImpl::Create(parent, &initial, nullptr, windowStyles, 0) == nullptr) {
        return nullptr;
    }
    const DWORD toolbarStyles = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (style & 0xFFFFu) |
                                TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN;
    m_toolbar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, toolbarStyles, 0, 0, 100, 22, m_hWnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kToolbarId)),
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (m_toolbar == nullptr ||
        !::SetWindowSubclass(m_toolbar, &CommandBar::ToolbarProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
        // The toolbar, if any, is our child and goes with us.
        DestroyWindow();
        return nullptr;
    }
    ::SendMessageW(m_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // No images on the buttons themselves: text only, like a menu bar.
    ::SendMessageW(m_toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
    ::SendMessageW(m_toolbar, TB_SETMAXTEXTROWS, 1, 0);
    NONCLIENTMETRICSW metrics{};
    if (NonClientMetricsForDpi(m_dpi, metrics)) {
        m_font.Attach(::CreateFontIndirectW(&metrics.lfMenuFont));
    }
    if (m_font) {
        ::SendMessageW(m_toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
    }
    ShowMnemonics();
    return m_hWnd;
}

void CommandBar::SetDpi(UINT dpi)
{
    dpi = dpi != 0 ? dpi : kDesignDpi;
    m_itemImages.SetDpi(dpi);
    if (dpi == m_dpi) {
        return;
    }
    m_dpi = dpi;
    if (m_toolbar != nullptr) {
        UpdateFont();
    }
}

bool CommandBar::AttachMenu(HMENU menu)
{
    if (menu != m_menu.Get()) {
        ClearItemImages();
        m_menu.Attach(menu);
    }
    RemoveButtons();
    if (m_toolbar == nullptr || menu == nullptr) {
        return false;
    }
    const int count = ::GetMenuItemCount(menu);
    bool ok = count >= 0;
    for (int position = 0; position < count; ++position) {
        std::wstring text;
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_STATE;
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item) || item.hSubMenu == nullptr) {
            continue; // a top-level command or separator has no popup to drop down
        }
        text.assign(item.cch + 1, L'\0');
        item.dwTypeData = text.data();
        item.cch = static_cast<UINT>(text.size());
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
            ok = false;
            continue;
        }
        text.resize(item.cch);
        TBBUTTON button{};
        button.iBitmap = I_IMAGENONE;
        button.idCommand = static_cast<int>(m_buttons.size()) + 1;
        button.fsState = (item.fState & MFS_DISABLED) != 0 ? 0 : TBSTATE_ENABLED;
        button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
        button.iString = reinterpret_cast<INT_PTR>(text.c_str());
        if (!::SendMessageW(m_toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button))) {
            ok = false;
            continue;
        }
        m_buttons.push_back(Button{position, Mnemonic(text), text});
    }
    m_itemImages.Mark(menu);
    FitToButtons();
    return ok;
}

bool CommandBar::LoadImages(int toolbarResourceId)
{
    ClearItemImages();
    if (!m_itemImages.Load(toolbarResourceId)) {
        return false;
    }
    m_itemImages.Mark(m_menu.Get());
    return true;
}

// The marks come off the menu before the images they refer to go.
void CommandBar::ClearItemImages()
{
    m_itemImages.Unmark(m_menu.Get());
    m_itemImages.Clear();
}

std::wstring CommandBar::GetButtonText(int index) const
{
    if (index < 0 || index >= GetButtonCount()) {
        return {};
    }
    wchar_t text[128]{};
    const LRESULT length =
        ::SendMessageW(m_toolbar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(index + 1), reinterpret_cast<LPARAM>(text));
    return length > 0 && length < 128 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

int CommandBar::GetHotItem() const
{
    return m_toolbar != nullptr ? static_cast<int>(::SendMessageW(m_toolbar, TB_GETHOTITEM, 0, 0)) : -1;
}

bool CommandBar::OpenPopup(int index, bool keyboard)
{
    return index >= 0 && index < GetButtonCount() &&
           ::PostMessageW(m_hWnd, kOpenPopupMessage, static_cast<WPARAM>(index), keyboard ? 1 : 0) != FALSE;
}

bool CommandBar::PreTranslateMessage(MSG& msg)
{
    if (m_hWnd == nullptr || m_buttons.empty() || GetOpenPopup() >= 0 || msg.hwnd == nullptr) {
        return false;
    }
    HWND root = ::GetAncestor(m_hWnd, GA_ROOT);
    if (msg.hwnd != root && ::GetAncestor(msg.hwnd, GA_ROOT) != root) {
        return false; // another top-level window of the thread (a mixer, a dialog)
    }
    switch (msg.message) {
    case WM_SYSKEYDOWN:
        if (msg.wParam == VK_MENU) {
            if ((msg.lParam & (1 << 30)) == 0) {
                m_altAlone = true; // until another key comes
            }
            return false;
        }
        m_altAlone = false;
        if (msg.wParam == VK_F10 && (::GetKeyState(VK_SHIFT) & 0x8000) == 0) {
            if (m_keyboardMode) {
                LeaveKeyboardMode();
            } else {
                EnterKeyboardMode(0);
            }
            return true;
        }
        if (const int index = FindMnemonic(VirtualKeyChar(msg.wParam)); index >= 0) {
            LeaveKeyboardMode();
            return OpenPopup(index, true);
        }
        return false;
    case WM_SYSCHAR:
        if (const int index = FindMnemonic(static_cast<wchar_t>(msg.wParam)); index >= 0) {
            LeaveKeyboardMode();
            return OpenPopup(index, true);
        }
        return false;
    case WM_SYSKEYUP:
        if (msg.wParam == VK_MENU && m_altAlone) {
            m_altAlone = false;
            if (m_keyboardMode) {
                LeaveKeyboardMode();
            } else {
                EnterKeyboardMode(0);
            }
            // Not to DefWindowProc: it would enter the system menu's own menu mode.
            return true;
        }
        return msg.wParam == VK_F10;
    case WM_KEYDOWN:
        m_altAlone = false;
        return m_keyboardMode && OnKeyboardModeKey(msg.wParam);
    case WM_KEYUP:
    case WM_CHAR:
        // The rest of a key that keyboard mode took.
        return m_keyboardMode;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
        m_altAlone = false;
        LeaveKeyboardMode();
        return false;
    default:
        return false;
    }
}

bool CommandBar::ProcessWindowMessage(WindowMessage& m)
{
    switch (m.message) {
    case WM_SIZE:
        if (m_toolbar != nullptr) {
            ::MoveWindow(m_toolbar, 0, 0, LOWORD(m.lParam), HIWORD(m.lParam), TRUE);
        }
        return true;
    case kOpenPopupMessage:
        TrackPopups(static_cast<int>(m.wParam), m.lParam != 0);
        return true;
    case TB_GETMAXSIZE:
    case TB_GETIDEALSIZE:
        // The rebar asks the band's child for its size as it would a toolbar.
        m.result = m_toolbar != nullptr ? ::SendMessageW(m_toolbar, m.message, m.wParam, m.lParam) : 0;
        return true;
    case WM_SETTINGCHANGE:
        // A new menu font or metrics: the buttons are measured again.
        if (m_toolbar != nullptr && m.wParam == SPI_SETNONCLIENTMETRICS) {
            UpdateFont();
        }
        return false;
    case WM_ERASEBKGND:
        m.result = 1; // the toolbar covers the whole window
        return true;
    default:
        return false;
    }
}

bool CommandBar::ProcessOwnerDrawMessage(WindowMessage& m)
{
    // wParam 0: a menu's item, not a control's. A bar whose window is gone answers for
    // nothing, as its owner would see it without the bar.
    if (m_hWnd == nullptr || m.wParam != 0 || m.lParam == 0) {
        return false;
    }
    bool ours = false;
    if (m.message == WM_MEASUREITEM) {
        ours = m_itemImages.Measure(m_menu.Get(), *reinterpret_cast<MEASUREITEMSTRUCT*>(m.lParam));
    } else if (m.message == WM_DRAWITEM) {
        ours = m_itemImages.Draw(m_menu.Get(), *reinterpret_cast<const DRAWITEMSTRUCT*>(m.lParam));
    }
    if (ours) {
        m.result = TRUE;
    }
    return ours;
}

void CommandBar::RemoveButtons()
{
    if (m_toolbar != nullptr) {
        while (::SendMessageW(m_toolbar, TB_BUTTONCOUNT, 0, 0) > 0) {
            if (!::SendMessageW(m_toolbar, TB_DELETEBUTTON, 0, 0)) {
                break;
            }
        }
    }
    m_buttons.clear();
    LeaveKeyboardMode();
}

// The window takes the size of its buttons; the rebar band takes that as its ideal.
void CommandBar::FitToButtons()
{
    SIZE size{};
    if (m_toolbar == nullptr || !::SendMessageW(m_toolbar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size))) {
        return;
    }
    if (size.cy <= 0) {
        const DWORD buttonSize = static_cast<DWORD>(::SendMessageW(m_toolbar, TB_GETBUTTONSIZE, 0, 0));
        size.cy = HIWORD(buttonSize);
    }
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CommandBar::UpdateFont()
{
    NONCLIENTMETRICSW metrics{};
    if (!NonClientMetricsForDpi(m_dpi, metrics)) {
        return;
    }
    FontOwner font(::CreateFontIndirectW(&metrics.lfMenuFont));
    if (!font) {
        return;
    }
    ::SendMessageW(m_toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
    m_font = std::move(font);
    ::SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
    FitToButtons();
}

void CommandBar::ShowMnemonics()
{
    if (m_toolbar != nullptr) {
        ::SendMessageW(m_toolbar, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
    }
}

int CommandBar::FindMnemonic(wchar_t c) const
{
    if (c == 0) {
        return -1;
    }
    const wchar_t upper = static_cast<wchar_t>(std::towupper(c));
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].mnemonic == upper && IsButtonEnabled(static_cast<int>(i))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CommandBar::IsButtonEnabled(int index) const
{
    return ::SendMessageW(m_toolbar, TB_ISBUTTONENABLED, static_cast<WPARAM>(index + 1), 0) != 0;
}

void CommandBar::EnterKeyboardMode(int hot)
{
    m_keyboardMode = true;
    ShowMnemonics();
    ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(hot), 0);
}

void CommandBar::LeaveKeyboardMode()
{
    if (!m_keyboardMode) {
        return;
    }
    m_keyboardMode = false;
    if (m_toolbar != nullptr) {
        ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(-1), 0);
    }
}

bool CommandBar::OnKeyboardModeKey(WPARAM key)
{
    const int count = GetButtonCount();
    int hot = GetHotItem();
    if (hot < 0 || hot >= count) {
        hot = 0;
    }
    switch (key) {
    case VK_LEFT:
        ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>((hot + count - 1) % count), 0);
        return true;
    case VK_RIGHT:
        ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>((hot + 1) % count), 0);
        return true;
    case VK_DOWN:
    case VK_UP:
    case VK_RETURN:
        LeaveKeyboardMode();
        return OpenPopup(hot, true);
    case VK_ESCAPE:
    case VK_MENU:
        LeaveKeyboardMode();
        return true;
    default:
        if (const int index = FindMnemonic(VirtualKeyChar(key)); index >= 0) {
            LeaveKeyboardMode();
            return OpenPopup(index, true);
        }
        // Like a menu bar: other keys do nothing while it has the keyboard.
        return true;
    }
}

// Drops popups down one after the other while the user moves between buttons; returns
// when a popup closed without a move (a command, Esc, a click elsewhere). The popups'
// modal loop dispatches every posted message, so the frame may have rebuilt anything
// while one was open: after each, only the bar itself, which the frame owns and which
// outlives its window, is touched.
void CommandBar::TrackPopups(int index, bool keyboard)
{
    if (m_tracking || m_menu.Get() == nullptr) {
        return; // already tracking: a second request while a popup is open is stale
    }
    HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
    int last = -1;
    m_tracking.emplace(this);
    while (index >= 0 && index < GetButtonCount()) {
        HMENU popup = ::GetSubMenu(m_menu.Get(), m_buttons[static_cast<size_t>(index)].menuPosition);
        if (popup == nullptr) {
            break;
        }
        m_tracking->current = index;
        m_tracking->next = -1;
        m_tracking->nextByKeyboard = false;
        m_tracking->escaped = false;
        const WPARAM id = static_cast<WPARAM>(index + 1);
        ::SendMessageW(m_toolbar, TB_PRESSBUTTON, id, MAKELPARAM(TRUE, 0));
        RECT button{};
        ::SendMessageW(m_toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&button));
        ::MapWindowPoints(m_toolbar, nullptr, reinterpret_cast<POINT*>(&button), 2);
        TPMPARAMS params{};
        params.cbSize = sizeof(params);
        params.rcExclude = button;
        if (keyboard) {
            // The menu loop reads it first and selects the first item, as a menu opened
            // from the keyboard does.
            ::PostMessageW(m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
        }
        // Without TPM_RETURNCMD the chosen command goes to the owner as WM_COMMAND.
        (void)::TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_VERTICAL, button.left,
                                 button.bottom, owner, &params);
        ::SendMessageW(m_toolbar, TB_PRESSBUTTON, id, MAKELPARAM(FALSE, 0));
        last = index;
        index = m_tracking->next;
        keyboard = m_tracking->nextByKeyboard;
    }
    const bool escaped = m_tracking->escaped;
    m_tracking.reset();
    if (escaped && last >= 0) {
        // Esc on a popup goes back to the bar with its button highlighted.
        EnterKeyboardMode(last);
    } else {
        ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(-1), 0);
    }
}

// The popup on screen.
HMENU CommandBar::CurrentPopup() const
{
    const int current = GetOpenPopup();
    if (current < 0 || current >= GetButtonCount() || !m_menu) {
        return nullptr;
    }
    return ::GetSubMenu(m_menu.Get(), m_buttons[static_cast<size_t>(current)].menuPosition);
}

int CommandBar::ButtonAt(const MSG& msg) const
{
    POINT p{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
    if (msg.hwnd != nullptr) {
        ::ClientToScreen(msg.hwnd, &p);
    }
    ::ScreenToClient(m_toolbar, &p);
    RECT client{};
    ::GetClientRect(m_toolbar, &client);
    if (!::PtInRect(&client, p)) {
        return -1;
    }
    const int index = static_cast<int>(::SendMessageW(m_toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
    return index >= 0 && index < GetButtonCount() ? index : -1;
}

void CommandBar::SwitchTo(int index, bool keyboard)
{
    m_tracking->next = index;
    m_tracking->nextByKeyboard = keyboard;
    ::EndMenu();
}

// A message inside the popup's modal loop, while tracking; true swallows it.
bool CommandBar::OnMenuMessage(const MSG& msg)
{
    const int count = GetButtonCount();
    const int current = m_tracking->current;
    switch (msg.message) {
    case WM_KEYDOWN: {
        HMENU submenu = HighlightedSubmenu(CurrentPopup());
        if (msg.wParam == VK_RIGHT && submenu == nullptr) {
            SwitchTo((current + 1) % count, true);
            return true;
        }
        if (msg.wParam == VK_LEFT && !HasHighlight(submenu)) {
            SwitchTo((current + count - 1) % count, true);
            return true;
        }
        if (msg.wParam == VK_ESCAPE && !HasHighlight(submenu)) {
            m_tracking->escaped = true; // the popup itself closes: back to the bar
        }
        return false;
    }
    case WM_MOUSEMOVE: {
        const int index = ButtonAt(msg);
        if (index >= 0 && index != current && IsButtonEnabled(index)) {
            SwitchTo(index, false);
            return true;
        }
        return false;
    }
    case WM_LBUTTONDOWN: {
        const int index = ButtonAt(msg);
        if (index == current) {
            SwitchTo(-1, false); // a click on the open popup's button closes it
            return true;
        }
        if (index >= 0 && IsButtonEnabled(index)) {
            SwitchTo(index, false);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

LRESULT CALLBACK CommandBar::MenuFilterProc(int code, WPARAM wParam, LPARAM lParam)
{
    CommandBar* self = t_tracking;
    if (code == MSGF_MENU && self != nullptr && lParam != 0 && self->GetOpenPopup() >= 0 &&
        self->OnMenuMessage(*reinterpret_cast<const MSG*>(lParam))) {
        return TRUE;
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The toolbar's mouse: a press on a button drops its popup down instead of pushing it.
LRESULT CALLBACK CommandBar::ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data)
{
    auto* self = reinterpret_cast<CommandBar*>(data);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int index = static_cast<int>(::SendMessageW(window, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
        if (index >= 0 && index < self->GetButtonCount() && self->IsButtonEnabled(index)) {
            self->LeaveKeyboardMode();
            // Posted; the button looks pressed while its popup is open.
            (void)self->OpenPopup(index, false); // a full queue leaves the click without effect
            return 0;
        }
        break;
    }
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, &CommandBar::ToolbarProc, id);
        self->m_toolbar = nullptr;
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}
