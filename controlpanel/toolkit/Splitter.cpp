#include "controlpanel/toolkit/Splitter.h"

VerticalSplitter::~VerticalSplitter()
{
    // Destroyed here, while the object is whole, so that its last messages reach it.
    DestroyWindow();
}

void VerticalSplitter::WindowClassInfo(WNDCLASSEXW& info)
{
    info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // What no pane covers (a missing pane, the bar between edges) is the 3D face.
    info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
}

HWND VerticalSplitter::Create(HWND parent, const RECT& rect, DWORD style, int id)
{
    return WindowImpl::Create(parent, &rect, nullptr, style | WS_CHILD, 0,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

void VerticalSplitter::SetPane(int index, HWND pane)
{
    if (index < 0 || index > 1) {
        return;
    }
    m_panes[index] = pane;
    UpdateLayout();
}

bool VerticalSplitter::SetSplitterPos(int x, bool update)
{
    const int width = ClientWidth();
    const int pos = width > 0 ? Clamp(x, width) : std::max(0, x);
    const bool moved = pos != m_pos;
    m_pos = pos;
    m_ratioValid = width > m_barWidth;
    if (m_ratioValid) {
        m_ratio = static_cast<double>(pos) / (width - m_barWidth);
    }
    if (update) {
        UpdateLayout();
    }
    return moved;
}

void VerticalSplitter::SetMinPaneWidth(int width)
{
    m_minPane = std::max(0, width);
    SetSplitterPos(m_pos);
}

void VerticalSplitter::SetDpi(UINT dpi)
{
    m_barWidth = ScaleForDpi(kBarWidth, dpi);
    m_minPane = ScaleForDpi(kDefaultMinPaneWidth, dpi);
    UpdateLayout();
}

RECT VerticalSplitter::GetBarRect() const
{
    const RECT client = GetClientRect();
    return RECT{m_pos, 0, m_pos + m_barWidth, client.bottom};
}

void VerticalSplitter::UpdateLayout()
{
    if (m_hWnd == nullptr) {
        return;
    }
    const RECT client = GetClientRect();
    const int width = client.right - client.left;
    if (width > 0) {
        int pos = m_pos;
        if (m_proportional && m_ratioValid) {
            pos = static_cast<int>(std::lround(m_ratio * (width - m_barWidth)));
        }
        m_pos = Clamp(pos, width);
        if (!m_ratioValid && width > m_barWidth) {
            // A position set before the window had a size takes its share now.
            m_ratio = static_cast<double>(m_pos) / (width - m_barWidth);
            m_ratioValid = true;
        }
    }
    if (m_panes[0] != nullptr) {
        ::MoveWindow(m_panes[0], 0, 0, m_pos, client.bottom, TRUE);
    }
    if (m_panes[1] != nullptr) {
        ::MoveWindow(m_panes[1], m_pos + m_barWidth, 0, std::max(0, width - m_pos - m_barWidth), client.bottom,
                     TRUE);
    }
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool VerticalSplitter::ProcessWindowMessage(WindowMessage& m)
{
    switch (m.message) {
    case WM_SIZE:
        if (m.wParam != SIZE_MINIMIZED) {
            UpdateLayout();
        }
        return true;
    case WM_PAINT:
        OnPaint();
        return true;
    case WM_SETCURSOR:
        // Only over the splitter itself: a pane's own WM_SETCURSOR passes here first
        // with the pane's handle in wParam, and the pane chooses its cursor.
        if (reinterpret_cast<HWND>(m.wParam) == m_hWnd && LOWORD(m.lParam) == HTCLIENT) {
            POINT p{};
            ::GetCursorPos(&p);
            ::ScreenToClient(m_hWnd, &p);
            if (IsOnBar(p) || m_dragging) {
                ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZEWE)));
                m.result = TRUE;
                return true;
            }
        }
        return false;
    case WM_LBUTTONDOWN: {
        const POINT p{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
        if (IsOnBar(p)) {
            m_dragging = true;
            m_dragOffset = p.x - m_pos;
            ::SetCapture(m_hWnd);
            ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZEWE)));
        }
        return true;
    }
    case WM_MOUSEMOVE:
        if (m_dragging) {
            // Moved with the mouse, full drag: the panes follow at once.
            // True or not, the bar is where asked.
            (void)SetSplitterPos(static_cast<short>(LOWORD(m.lParam)) - m_dragOffset);
        }
        return true;
    case WM_LBUTTONUP:
        if (m_dragging) {
            (void)SetSplitterPos(static_cast<short>(LOWORD(m.lParam)) - m_dragOffset); // the last move settles the bar
            EndDrag();
        }
        return true;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(m.lParam) != m_hWnd) {
            m_dragging = false;
        }
        return false;
    case WM_SETFOCUS:
        // The bar takes no keys: the focus goes on to the left pane, which gives it to
        // its control (a page hidden while it had the focus leaves it here).
        if (m_panes[0] != nullptr && ::IsWindowVisible(m_panes[0])) {
            ::SetFocus(m_panes[0]);
        }
        m.result = 0;
        return true;
    case WM_COMMAND:
    case WM_NOTIFY:
        // The panes are our children, but their notifications are meant for the frame.
        m.result = ::SendMessageW(::GetParent(m_hWnd), m.message, m.wParam, m.lParam);
        return true;
    default:
        return false;
    }
}

int VerticalSplitter::ClientWidth() const
{
    if (m_hWnd == nullptr) {
        return 0;
    }
    const RECT client = GetClientRect();
    return client.right - client.left;
}

int VerticalSplitter::Clamp(int x, int width) const
{
    const int lowest = m_minPane;
    const int highest = width - m_barWidth - m_minPane;
    if (highest < lowest) {
        // Too narrow for both minimums: the bar sits in the middle, inside the window.
        return std::max(0, (width - m_barWidth) / 2);
    }
    return std::clamp(x, lowest, highest);
}

bool VerticalSplitter::IsOnBar(POINT p) const
{
    const RECT bar = GetBarRect();
    return ::PtInRect(&bar, p) != FALSE;
}

void VerticalSplitter::EndDrag()
{
    m_dragging = false;
    if (::GetCapture() == m_hWnd) {
        ::ReleaseCapture();
    }
}

void VerticalSplitter::OnPaint()
{
    PaintScope paint(m_hWnd);
    RECT bar = GetBarRect();
    ::FillRect(paint.Dc(), &bar, ::GetSysColorBrush(COLOR_3DFACE));
    ::DrawEdge(paint.Dc(), &bar, EDGE_RAISED, BF_LEFT | BF_RIGHT);
}
