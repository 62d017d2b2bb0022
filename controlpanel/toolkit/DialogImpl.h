#pragma once
#include "controlpanel/toolkit/MessageMap.h"
#include "controlpanel/toolkit/Window.h"
#include "controlpanel/toolkit/WindowObject.h"

#include <windows.h>

// A dialog from the dialog resource T::IDD, modeless (Create: a child page, owned by this
// object, destroyed with it) or modal (DoModal: ends with EndDialog). T provides
//   enum { IDD = ... };
//   bool ProcessWindowMessage(WindowMessage& m);
// The object is attached at WM_INITDIALOG (from its lParam) and detached at WM_NCDESTROY.
// A handled message's result goes back through DWLP_MSGRESULT, except for the messages
// whose result the dialog procedure returns itself.
template <class T>
class DialogImpl : public Window {
public:
    DialogImpl() = default;
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;
    virtual ~DialogImpl()
    {
        if (m_hWnd != nullptr && !m_modal) {
            // The derived page is already gone: detach first, so that the dialog's last
            // messages get the default processing and not what is left of the page.
            HWND window = m_hWnd;
            DetachWindowObject(window);
            m_hWnd = nullptr;
            ::DestroyWindow(window);
        }
    }

    HWND Create(HWND parent)
    {
        if (m_hWnd != nullptr) {
            return nullptr;
        }
        m_modal = false;
        HWND window = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(T::IDD), parent,
                                           &DialogImpl::DialogProc, reinterpret_cast<LPARAM>(static_cast<T*>(this)));
        return window != nullptr ? m_hWnd : nullptr;
    }

    // The EndDialog code, or -1 when the dialog could not be created.
    INT_PTR DoModal(HWND owner)
    {
        if (m_hWnd != nullptr) {
            return -1;
        }
        m_modal = true;
        return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(T::IDD), owner,
                                 &DialogImpl::DialogProc, reinterpret_cast<LPARAM>(static_cast<T*>(this)));
    }

    bool EndDialog(INT_PTR code) const { return ::EndDialog(m_hWnd, code) != FALSE; }

    bool DestroyWindow()
    {
        return m_hWnd != nullptr && ::DestroyWindow(m_hWnd) != FALSE;
    }

protected:
    bool ProcessWindowMessage(WindowMessage&) { return false; }

private:
    static bool ReturnsDirectly(UINT message)
    {
        switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
            return true;
        default:
            return false;
        }
    }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<T*>(lParam);
            if (self != nullptr) {
                (void)AttachWindowObject(window, self); // without it the dialog runs unattached
                static_cast<DialogImpl*>(self)->m_hWnd = window;
            }
        }
        auto* self = AttachedWindowObject<T>(window);
        if (self == nullptr) {
            return FALSE;
        }
        if (message == WM_NCDESTROY) {
            DetachWindowObject(window);
            static_cast<DialogImpl*>(self)->m_hWnd = nullptr;
            return FALSE;
        }
        WindowMessage m{window, message, wParam, lParam};
        if (!self->ProcessWindowMessage(m)) {
            // An unhandled WM_INITDIALOG lets the system set the focus.
            return message == WM_INITDIALOG ? TRUE : FALSE;
        }
        if (ReturnsDirectly(message)) {
            return static_cast<INT_PTR>(m.result);
        }
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, m.result);
        return TRUE;
    }

    bool m_modal = false;
};
