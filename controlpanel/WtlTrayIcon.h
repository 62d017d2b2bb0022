#pragma once
#include "controlpanel/toolkit/MessageMap.h"
#include "winsupport/WnText.h"

#include <windows.h>
#include <shellapi.h>

// The notification-area icon of the window T: its menu on a right click, the window
// back on a double click, and the close box hiding the window instead of closing it
// while the icon is installed.
template <class T>
class WtlTrayIcon {
public:
    static constexpr UINT kCallbackMessage = WM_USER + 100;

    WtlTrayIcon()
    {
        m_icon.cbSize = sizeof(m_icon);
    }
    virtual ~WtlTrayIcon() { RemoveIcon(); }
    WtlTrayIcon(const WtlTrayIcon&) = delete;
    WtlTrayIcon& operator=(const WtlTrayIcon&) = delete;

    bool InstallIcon(const wchar_t* tip, HICON icon, UINT id)
    {
        m_icon.hWnd = static_cast<T*>(this)->Get();
        m_icon.uID = id;
        m_icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        m_icon.uCallbackMessage = kCallbackMessage;
        m_icon.hIcon = icon;
        CopyText(m_icon.szTip, tip != nullptr ? tip : L"", 128);
        m_installed = ::Shell_NotifyIconW(NIM_ADD, &m_icon) != FALSE;
        return m_installed;
    }

    void RemoveIcon()
    {
        if (!m_installed) {
            return;
        }
        m_icon.uFlags = 0;
        // A failed delete leaves nothing we could still act on: the icon goes with the
        // window at the latest.
        (void)::Shell_NotifyIconW(NIM_DELETE, &m_icon);
        m_installed = false;
    }

    bool IsIconInstalled() const { return m_installed; }

    // The icon's callback message and the close-to-tray part of WM_SYSCOMMAND.
    bool ProcessTrayMessage(WindowMessage& m)
    {
        if (m.message == kCallbackMessage) {
            m.result = 0;
            if (m_installed && m.wParam == m_icon.uID) {
                OnIconMessage(static_cast<UINT>(m.lParam));
            }
            return true;
        }
        if (m.message == WM_SYSCOMMAND && m_installed && (LOWORD(m.wParam) & 0xFFF0) == SC_CLOSE) {
            ::ShowWindow(m.window, SW_HIDE);
            m.result = 0;
            return true;
        }
        return false;
    }

private:
    void OnIconMessage(UINT mouseMessage)
    {
        HWND window = static_cast<T*>(this)->Get();
        if (mouseMessage == WM_RBUTTONUP) {
            HMENU menu = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_icon.uID));
            if (menu == nullptr) {
                return;
            }
            HMENU popup = ::GetSubMenu(menu, 0);
            POINT cursor{};
            ::GetCursorPos(&cursor);
            ::SetForegroundWindow(window);
            if (popup != nullptr) {
                // The choice arrives as WM_COMMAND.
                (void)::TrackPopupMenu(popup, 0, cursor.x, cursor.y, 0, window, nullptr);
            }
            // Without it the menu would not close on a click elsewhere.
            ::PostMessageW(window, WM_NULL, 0, 0);
            ::DestroyMenu(menu);
        } else if (mouseMessage == WM_LBUTTONDBLCLK) {
            if (::IsIconic(window)) {
                ::ShowWindow(window, SW_RESTORE);
            }
            ::ShowWindow(window, SW_SHOW);
            ::SetForegroundWindow(window);
        }
    }

    bool m_installed = false;
    NOTIFYICONDATAW m_icon{};
};
