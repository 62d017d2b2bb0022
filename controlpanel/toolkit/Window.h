/*
 * Holds a borrowed window handle and forwards it to the Win32 calls the panel makes most, turning
 * BOOL results into bool and output rectangles into return values. Most calls pass m_hWnd to
 * Windows as it stands, null included, and derived classes set and clear that handle themselves.
 */
#pragma once
#include <windows.h>

#include <cstdint>

// A window handle and the few calls on it that the panel makes often. It owns nothing:
// the window belongs to whatever created it (a WindowImpl, a DialogImpl, a parent).
class Window {
public:
    Window() = default;
    explicit Window(HWND window) : m_hWnd(window) {}

    HWND Get() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // Null is rejected before asking Windows whether the handle still names a live window.
    bool IsWindow() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd) != FALSE; }

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    bool ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command) != FALSE; }
    bool IsWindowVisible() const { return ::IsWindowVisible(m_hWnd) != FALSE; }
    bool IsIconic() const { return ::IsIconic(m_hWnd) != FALSE; }
    bool EnableWindow(bool enable) const { return ::EnableWindow(m_hWnd, enable ? TRUE : FALSE) != FALSE; }
    bool SetWindowText(const wchar_t* text) const { return ::SetWindowTextW(m_hWnd, text) != FALSE; }
    bool SetDlgItemText(int id, const wchar_t* text) const { return ::SetDlgItemTextW(m_hWnd, id, text) != FALSE; }
    // Sent synchronously; the result is the receiving procedure's, unconverted.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam) != FALSE;
    }
    RECT GetClientRect() const
    {
        RECT rect{};
        ::GetClientRect(m_hWnd, &rect);
        return rect;
    }
    RECT GetWindowRect() const
    {
        RECT rect{};
        ::GetWindowRect(m_hWnd, &rect);
        return rect;
    }
    bool SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) const
    {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags) != FALSE;
    }
    bool MoveWindow(const RECT& rect, bool repaint = true) const
    {
        // Converts edges into the position and size MoveWindow takes: {10, 20, 110, 70} moves to
        // (10, 20) at 100 by 50.
        return ::MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                            repaint ? TRUE : FALSE) != FALSE;
    }
    LONG_PTR GetStyle() const { return ::GetWindowLongPtrW(m_hWnd, GWL_STYLE); }
    LONG_PTR GetExStyle() const { return ::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE); }
    // Removes, then adds style bits; a frame change lets the non-client area follow.
    void ModifyStyle(LONG_PTR remove, LONG_PTR add, UINT flags = 0) const
    {
        ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, (GetStyle() & ~remove) | add);
        // With flags 0 only the stored style word changes; no SetWindowPos call follows.
        if (flags != 0) {
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
        }
    }
    void ModifyStyleEx(LONG_PTR remove, LONG_PTR add, UINT flags = 0) const
    {
        ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, (GetExStyle() & ~remove) | add);
        if (flags != 0) {
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
        }
    }

protected:
    // Null until a constructor or derived class sets it; Window itself never clears it.
    HWND m_hWnd = nullptr;
};
