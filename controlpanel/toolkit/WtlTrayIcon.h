#pragma once
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/MessageMap.h"
#include "winsupport/WnLateImport.h"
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
        // NIF_SHOWTIP: with the version 4 behaviour below the shell shows the tip only when asked.
        m_icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        m_icon.uCallbackMessage = kCallbackMessage;
        m_icon.hIcon = icon;
        CopyText(m_icon.szTip, tip != nullptr ? tip : L"", 128);
        // Without the shell's function the panel goes on without its icon.
        const auto notify = ShellNotifyIcon();
        m_installed = notify != nullptr && notify(NIM_ADD, &m_icon) != FALSE;
        // Version 4: the shell reports the keyboard too (Enter on the icon as NIN_KEYSELECT,
        // the context-menu key and Shift+F10 as WM_CONTEXTMENU). A shell without it keeps
        // the old mouse messages, which still work.
        m_version4 = false;
        if (m_installed) {
            m_icon.uVersion = NOTIFYICON_VERSION_4;
            m_version4 = notify(NIM_SETVERSION, &m_icon) != FALSE;
        }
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
        (void)ShellNotifyIcon()(NIM_DELETE, &m_icon); // bound when the icon was installed
        m_installed = false;
    }

    bool IsIconInstalled() const { return m_installed; }

    // shell32 is bound at the first icon, after the window's first paint.
    static decltype(&::Shell_NotifyIconW) ShellNotifyIcon()
    {
        static WnLateImport<decltype(&::Shell_NotifyIconW)> function(L"shell32.dll", "Shell_NotifyIconW");
        return function.Get();
    }
    bool UsesVersion4() const { return m_version4; }

    // The icon's callback message and the close-to-tray part of WM_SYSCOMMAND.
    bool ProcessTrayMessage(WindowMessage& m)
    {
        if (m.message == kCallbackMessage) {
            m.result = 0;
            if (!m_installed) {
                return true;
            }
            if (m_version4) {
                // The event and the icon id in lParam, the anchor point (screen) in wParam.
                if (HIWORD(m.lParam) == m_icon.uID) {
                    const POINT anchor{static_cast<short>(LOWORD(m.wParam)), static_cast<short>(HIWORD(m.wParam))};
                    OnIconEvent(LOWORD(m.lParam), &anchor);
                }
            } else if (m.wParam == m_icon.uID) {
                OnIconEvent(static_cast<UINT>(m.lParam), nullptr);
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
    // anchor: where the shell says the menu belongs (version 4), else the cursor.
    void OnIconEvent(UINT event, const POINT* anchor)
    {
        HWND window = static_cast<T*>(this)->Get();
        // The old shells' right click; with version 4 the right click arrives as
        // WM_CONTEXTMENU after its button-up, which then opens the menu once.
        const bool menuEvent = m_version4 ? (event == WM_CONTEXTMENU || event == NIN_KEYSELECT)
                                          : event == WM_RBUTTONUP;
        if (menuEvent) {
            const MenuOwner menu(::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_icon.uID)));
            if (!menu) {
                return;
            }
            HMENU popup = ::GetSubMenu(menu.Get(), 0);
            POINT at{};
            if (anchor != nullptr) {
                at = *anchor;
            } else {
                ::GetCursorPos(&at);
            }
            ::SetForegroundWindow(window);
            if (popup != nullptr) {
                // The choice arrives as WM_COMMAND.
                (void)::TrackPopupMenu(popup, 0, at.x, at.y, 0, window, nullptr);
            }
            // Without it the menu would not close on a click elsewhere.
            ::PostMessageW(window, WM_NULL, 0, 0);
        } else if (event == WM_LBUTTONDBLCLK) {
            if (::IsIconic(window)) {
                ::ShowWindow(window, SW_RESTORE);
            }
            ::ShowWindow(window, SW_SHOW);
            ::SetForegroundWindow(window);
        }
    }

    bool m_installed = false;
    bool m_version4 = false;
    NOTIFYICONDATAW m_icon{};
};
