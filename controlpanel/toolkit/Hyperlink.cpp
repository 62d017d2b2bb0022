/*
 * Subclasses a static control and takes over its painting, mouse, keyboard and text so that it
 * behaves as a link. SubclassWindow adds SS_NOTIFY and WS_TABSTOP, fills the label from the
 * control's text or from the address, and builds the underlined font. ProcessWindowMessage then
 * draws through OnPaint and Draw. It tracks a press from button down to button up in m_pressed,
 * and calls Navigate on a click, Enter or Space. m_settingText keeps SetLabel's own WM_SETTEXT
 * from being taken as a label coming from outside.
 */
#include "controlpanel/toolkit/Hyperlink.h"

Hyperlink::~Hyperlink()
{
    // While the object is whole: the control's last messages still reach it.
    DestroyWindow();
}

bool Hyperlink::SubclassWindow(HWND staticControl)
{
    if (!WindowImpl::SubclassWindow(staticControl)) {
        return false;
    }
    // SS_NOTIFY: a plain static is transparent to the mouse (HTTRANSPARENT).
    ModifyStyle(0, SS_NOTIFY | WS_TABSTOP);
    if (m_label.empty()) {
        // The buffer holds length + 1 characters for the terminator, and is cut to the count
        // GetWindowTextW copied: for "Help", 5 characters are held, 4 are returned and kept.
        const int length = ::GetWindowTextLengthW(staticControl);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        text.resize(static_cast<size_t>(::GetWindowTextW(staticControl, text.data(), length + 1)));
        m_label = text;
    }
    // When neither a label nor the control's own text exists, the address stands in as the label.
    if (m_label.empty()) {
        m_label = m_url;
    }
    UpdateFont();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return true;
}

void Hyperlink::SetHyperLink(const wchar_t* url)
{
    m_url = url != nullptr ? url : L"";
    // Once the label holds the first address, later addresses leave it as it is.
    if (m_label.empty()) {
        SetLabel(m_url.c_str());
    }
}

void Hyperlink::SetLabel(const wchar_t* text)
{
    m_label = text != nullptr ? text : L"";
    // Before subclassing, only the stored label changes; SubclassWindow then keeps it because it
    // is not empty.
    if (m_hWnd != nullptr) {
        // Keeps the control's own text (read by accessibility tools and tests) the same.
        m_settingText = true;
        ::SetWindowTextW(m_hWnd, m_label.c_str());
        m_settingText = false;
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

COLORREF Hyperlink::ReadableLinkColour(COLORREF link, COLORREF background)
{
    // Integer luma with weights 299/587/114 per 1000, in the range 0 to 255. A grey (160,160,160)
    // link gives 160 and a (192,192,192) background gives 192.
    auto luma = [](COLORREF c) { return (299 * GetRValue(c) + 587 * GetGValue(c) + 114 * GetBValue(c)) / 1000; };
    const int difference = luma(link) - luma(background);
    // The difference must pass 64 either way: in the example, -32 falls back to RGB(0,102,204).
    return difference > 64 || difference < -64 ? link : RGB(0, 102, 204);
}

bool Hyperlink::ProcessWindowMessage(WindowMessage& m)
{
    switch (m.message) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
        OnPaint(m);
        return true;
    case WM_ERASEBKGND:
        m.result = 1; // painted whole in WM_PAINT
        return true;
    // Answering HTCLIENT here makes the control take the mouse whatever the static's default would
    // say.
    case WM_NCHITTEST:
        m.result = HTCLIENT;
        return true;
    case WM_SETCURSOR:
        if (LOWORD(m.lParam) == HTCLIENT) {
            ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
            m.result = TRUE;
            return true;
        }
        return false;
    case WM_GETDLGCODE: {
        // Enter belongs to the link while it has the focus, not to the default button.
        const auto* msg = reinterpret_cast<const MSG*>(m.lParam);
        // WM_CHAR reaches the control, and the whole key message is claimed only for the Enter
        // keydown, so Tab and the arrows still move around the dialog.
        m.result = DLGC_WANTCHARS;
        if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
            m.result |= DLGC_WANTMESSAGE;
        }
        return true;
    }
    case WM_KEYDOWN:
        if (m.wParam == VK_RETURN || m.wParam == VK_SPACE) {
            Navigate();
            return true;
        }
        return false;
    case WM_CHAR:
        // The characters of Enter and Space were handled as keys.
        return m.wParam == L'\r' || m.wParam == L' ';
    // Capture makes the button-up arrive even off the control; navigation then needs the release
    // inside, so dragging off cancels the click.
    case WM_LBUTTONDOWN:
        ::SetFocus(m_hWnd);
        m_pressed = true;
        ::SetCapture(m_hWnd);
        return true;
    case WM_LBUTTONUP: {
        const bool pressed = m_pressed;
        m_pressed = false;
        if (::GetCapture() == m_hWnd) {
            ::ReleaseCapture();
        }
        // Signed, because a captured release left of or above the control has negative
        // coordinates.
        const POINT p{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
        const RECT client = GetClientRect();
        if (pressed && ::PtInRect(&client, p)) {
            Navigate();
        }
        return true;
    }
    case WM_CAPTURECHANGED:
        // Capture taken by another window cancels the press.
        if (reinterpret_cast<HWND>(m.lParam) != m_hWnd) {
            m_pressed = false;
        }
        return false;
    // Repaints for the focus rectangle, the disabled colour or a change of UISF_HIDEFOCUS; the
    // default handling still runs.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_UPDATEUISTATE:
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        return false;
    case WM_SETFONT:
        // The static stores the font first; UpdateFont then reads it back through WM_GETFONT.
        m.result = DefaultProcessing(m);
        UpdateFont();
        return true;
    case WM_SETTEXT:
        m.result = DefaultProcessing(m);
        if (!m_settingText && m.lParam != 0) {
            m_label = reinterpret_cast<const wchar_t*>(m.lParam);
        }
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
        return true;
    default:
        return false;
    }
}

void Hyperlink::Navigate()
{
    if (m_url.empty()) {
        return;
    }
    // A failure (no browser, no handler for the scheme) is not the panel's to report:
    // the address stays visible in the label for the user to copy.
    static WnLateImport<decltype(&::ShellExecuteW)> shellExecute(L"shell32.dll", "ShellExecuteW");
    if (const auto open = shellExecute.Get()) {
        (void)open(::GetParent(m_hWnd), L"open", m_url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
}

void Hyperlink::UpdateFont()
{
    // Source of the base font, in order: the font set on the control, then the parent's font, then
    // the stock GUI font.
    HFONT base = reinterpret_cast<HFONT>(DefaultProcessing(WindowMessage{m_hWnd, WM_GETFONT, 0, 0}));
    if (base == nullptr) {
        base = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(m_hWnd), WM_GETFONT, 0, 0));
    }
    if (base == nullptr) {
        base = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }
    LOGFONTW font{};
    if (::GetObjectW(base, sizeof(font), &font) != sizeof(font)) {
        return; // keeps the previous font, or the system font when there was none
    }
    font.lfUnderline = TRUE;
    m_font.Attach(::CreateFontIndirectW(&font));
}

void Hyperlink::OnPaint(const WindowMessage& m)
{
    // WM_PRINTCLIENT brings its own device context in wParam, so there is no BeginPaint and the
    // update region is left alone.
    if (m.message == WM_PRINTCLIENT) {
        Draw(reinterpret_cast<HDC>(m.wParam));
        return;
    }
    PaintScope paint(m_hWnd);
    Draw(paint.Dc());
}

void Hyperlink::Draw(HDC dc)
{
    RECT client = GetClientRect();
    // The dialog's background, as the static would have drawn it.
    HBRUSH background = reinterpret_cast<HBRUSH>(
        ::SendMessageW(::GetParent(m_hWnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(m_hWnd)));
    ::FillRect(dc, &client, background != nullptr ? background : ::GetSysColorBrush(COLOR_BTNFACE));

    const bool enabled = ::IsWindowEnabled(m_hWnd) != FALSE;
    COLORREF back = ::GetSysColor(COLOR_BTNFACE);
    LOGBRUSH brush{};
    // Only a solid brush has a single colour to compare with the link colour; any other brush is
    // compared as COLOR_BTNFACE.
    if (background != nullptr && ::GetObjectW(background, sizeof(brush), &brush) == sizeof(brush) &&
        brush.lbStyle == BS_SOLID) {
        back = brush.lbColor;
    }
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, enabled ? ReadableLinkColour(::GetSysColor(COLOR_HOTLIGHT), back)
                               : ::GetSysColor(COLOR_GRAYTEXT));
    HFONT font = m_font ? m_font.Get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    SelectObjectScope select(dc, font);
    const UINT format = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX;
    RECT text = client;
    ::DrawTextW(dc, m_label.c_str(), static_cast<int>(m_label.size()), &text, format | DT_CALCRECT);
    text.right = std::min(text.right, client.right);
    text.bottom = std::min(text.bottom, client.bottom);
    ::DrawTextW(dc, m_label.c_str(), static_cast<int>(m_label.size()), &client, format);

    // Until the keyboard is used, the UI state may hide focus rectangles.
    const auto uiState = static_cast<DWORD>(::SendMessageW(m_hWnd, WM_QUERYUISTATE, 0, 0));
    if (::GetFocus() == m_hWnd && (uiState & UISF_HIDEFOCUS) == 0) {
        ::InflateRect(&text, 1, 0);
        text.left = std::max(text.left, client.left);
        text.right = std::min(text.right, client.right);
        ::DrawFocusRect(dc, &text);
    }
}
