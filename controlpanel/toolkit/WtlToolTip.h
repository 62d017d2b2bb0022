#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>

// The tooltip control of a dialog T: created for the dialog, one tool per control with a
// text, and the dialog's own mouse messages relayed to it. Destroyed with this object.
template <class T>
class WtlToolTip {
public:
    WtlToolTip() = default;
    ~WtlToolTip() { Destroy(); }
    WtlToolTip(const WtlToolTip&) = delete;
    WtlToolTip& operator=(const WtlToolTip&) = delete;

    bool Create(HWND dialog)
    {
        Destroy();
        m_dialog = dialog;
        m_window = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
        return m_window != nullptr;
    }

    // The control's own mouse messages reach the tooltip through its subclass; the
    // dialog's through RelayEvent.
    bool AddTool(int controlId, const wchar_t* text)
    {
        if (m_window == nullptr) {
            return false;
        }
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = m_dialog;
        info.uId = reinterpret_cast<UINT_PTR>(::GetDlgItem(m_dialog, controlId));
        info.lpszText = const_cast<wchar_t*>(text);
        return ::SendMessageW(m_window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)) != FALSE;
    }

    void RelayEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) const
    {
        if (m_window == nullptr || message < WM_MOUSEFIRST || message > WM_MBUTTONDBLCLK) {
            return;
        }
        MSG msg{window, message, wParam, lParam, static_cast<DWORD>(::GetMessageTime()), {}};
        ::SendMessageW(m_window, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }

    // The text of a control's tool, empty when it has none.
    std::wstring ToolText(int controlId) const
    {
        wchar_t text[80] = {};
        if (m_window == nullptr) {
            return {};
        }
        TTTOOLINFOW info{};
        info.cbSize = sizeof(info);
        info.hwnd = m_dialog;
        info.uId = reinterpret_cast<UINT_PTR>(::GetDlgItem(m_dialog, controlId));
        info.lpszText = text;
        ::SendMessageW(m_window, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&info));
        return text;
    }
    HWND Get() const { return m_window; }

    void Destroy()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
            m_window = nullptr;
        }
    }

private:
    HWND m_dialog = nullptr;
    HWND m_window = nullptr;
};
