#pragma once
#include "controlpanel/toolkit/MenuPrompt.h"
#include "controlpanel/toolkit/StatusBar.h"
#include "controlpanel/toolkit/WindowImpl.h"

#include <windows.h>

#include <string>
#include <type_traits>

// A top-level frame: a bar at the top (a rebar), a status bar at the bottom and one
// client window filling the rest. It lays them out on WM_SIZE and shows the prompt of
// the highlighted menu item in the status bar's simple mode while a menu is open.
//
// The frame's map is one chain in a fixed order: the frame's own handlers first, then
// T's ProcessAfterFrame (where T chains its mixins and its own handlers in the order it
// lists). The frame's handlers watch WM_SIZE and WM_SETFOCUS without claiming them, so
// the layout and the focus happen whatever a later handler does with those messages; a
// frame that wants the focus elsewhere overrides FocusClient rather than taking
// WM_SETFOCUS. T does not define ProcessWindowMessage: that would put the frame's
// handlers wherever T happened to call them, or nowhere.
template <class T>
class FrameWindowImpl : public WindowImpl<T> {
public:
    bool ProcessWindowMessage(WindowMessage& m)
    {
        static_assert(std::is_same_v<decltype(&T::ProcessWindowMessage), decltype(&FrameWindowImpl::ProcessWindowMessage)>,
                      "a frame's own map is ProcessAfterFrame; the chain's order is the frame's");
        return ProcessFrameMessage(m) || static_cast<T*>(this)->ProcessAfterFrame(m);
    }

    // Where WM_SETFOCUS sends the focus: the client window.
    virtual void FocusClient()
    {
        if (m_client != nullptr && ::IsWindow(m_client)) {
            ::SetFocus(m_client);
        }
    }

    // Places the top bar, the status bar and the client window; nothing while minimised.
    void UpdateLayout()
    {
        if (this->m_hWnd == nullptr || ::IsIconic(this->m_hWnd)) {
            return;
        }
        RECT client = this->GetClientRect();
        // A bar counts by its own style: while the frame is still hidden (its creation)
        // IsWindowVisible says no for every child, and a layout without the bars would be
        // redone, visibly, when the window is shown.
        if (m_topBar != nullptr && HasVisibleStyle(m_topBar)) {
            // The rebar sizes itself from its bands; it only needs the new width.
            ::SendMessageW(m_topBar, WM_SIZE, 0, 0);
            RECT bar{};
            ::GetWindowRect(m_topBar, &bar);
            client.top += bar.bottom - bar.top;
        }
        if (m_statusBar.Get() != nullptr && HasVisibleStyle(m_statusBar.Get())) {
            m_statusBar.UpdateLayout();
            RECT bar{};
            ::GetWindowRect(m_statusBar.Get(), &bar);
            client.bottom -= bar.bottom - bar.top;
        }
        if (client.bottom < client.top) {
            client.bottom = client.top;
        }
        if (m_client != nullptr) {
            ::SetWindowPos(m_client, nullptr, client.left, client.top, client.right - client.left,
                           client.bottom - client.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

protected:
    // WM_SIZE (layout), WM_MENUSELECT (prompts) and WM_SETFOCUS (FocusClient).
    bool ProcessFrameMessage(WindowMessage& m)
    {
        switch (m.message) {
        case WM_SIZE:
            if (m.wParam != SIZE_MINIMIZED) {
                UpdateLayout();
            }
            return false;
        case WM_MENUSELECT:
            OnMenuSelect(LOWORD(m.wParam), HIWORD(m.wParam), reinterpret_cast<HMENU>(m.lParam));
            m.result = 0;
            return true;
        case WM_SETFOCUS:
            FocusClient();
            return false;
        default:
            return false;
        }
    }

    HWND m_topBar = nullptr;
    MultiPaneStatusBar m_statusBar;
    HWND m_client = nullptr;

private:
    static bool HasVisibleStyle(HWND window) { return (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

    void OnMenuSelect(UINT item, UINT flags, HMENU menu)
    {
        if (m_statusBar.Get() == nullptr) {
            return;
        }
        // The menu closed.
        if (flags == 0xFFFF && menu == nullptr) {
            m_statusBar.SetSimple(false);
            return;
        }
        const std::wstring prompt =
            (flags & MF_POPUP) == 0 && (flags & MF_SEPARATOR) == 0 ? MenuPromptText(item) : std::wstring();
        m_statusBar.SetSimple(true);
        m_statusBar.SetSimpleText(prompt.c_str());
    }
};
