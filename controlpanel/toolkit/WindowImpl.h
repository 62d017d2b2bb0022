#pragma once
#include "controlpanel/toolkit/MessageMap.h"
#include "controlpanel/toolkit/Window.h"
#include "controlpanel/toolkit/WindowObject.h"

#include <windows.h>

// A window class of ours: T provides
//   static const wchar_t* WindowClassName();
//   static void WindowClassInfo(WNDCLASSEXW& info);   (optional: style, icon, brush...)
//   bool ProcessWindowMessage(WindowMessage& m);     its message map
// The object is attached at WM_NCCREATE (from CREATESTRUCTW::lpCreateParams), so it sees
// every message from the first one it could handle, and detached at WM_NCDESTROY, after
// which the handle is null and nothing reaches the object. The destructor destroys a
// window that still lives. SubclassWindow attaches to an existing window (a control)
// instead; unhandled messages then go to the control's own procedure.
template <class T, class TBase = Window>
class WindowImpl : public TBase {
public:
    WindowImpl() = default;
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    virtual ~WindowImpl()
    {
        if (this->m_hWnd != nullptr) {
            // The derived object is already gone: detach first, so that the window's last
            // messages go to the default procedure and not to what is left of it.
            HWND window = this->m_hWnd;
            if (m_superProc != nullptr) {
                ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
                m_superProc = nullptr;
            }
            DetachWindowObject(window);
            this->m_hWnd = nullptr;
            ::DestroyWindow(window);
        }
    }

    static void WindowClassInfo(WNDCLASSEXW& info)
    {
        info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    }

    // Registers T's class once per process; 0 or the registration's error.
    static DWORD RegisterWindowClass()
    {
        HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof(existing);
        if (::GetClassInfoExW(module, T::WindowClassName(), &existing)) {
            return 0;
        }
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        T::WindowClassInfo(info);
        info.lpfnWndProc = &WindowImpl::StartWindowProc;
        info.hInstance = module;
        info.lpszClassName = T::WindowClassName();
        if (::RegisterClassExW(&info) == 0) {
            const DWORD error = ::GetLastError();
            return error == ERROR_CLASS_ALREADY_EXISTS ? 0 : (error != 0 ? error : ERROR_CLASS_DOES_NOT_EXIST);
        }
        return 0;
    }

    // menuOrId: the menu of a top-level window or the id of a child.
    HWND Create(HWND parent, const RECT* rect, const wchar_t* title, DWORD style, DWORD exStyle,
                HMENU menuOrId = nullptr)
    {
        if (this->m_hWnd != nullptr || RegisterWindowClass() != 0) {
            return nullptr;
        }
        RECT r = rect != nullptr ? *rect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
        const bool defaultRect = rect == nullptr;
        HWND window = ::CreateWindowExW(exStyle, T::WindowClassName(), title, style, r.left, r.top,
                                        defaultRect ? CW_USEDEFAULT : r.right - r.left,
                                        defaultRect ? CW_USEDEFAULT : r.bottom - r.top, parent, menuOrId,
                                        ::GetModuleHandleW(nullptr), static_cast<T*>(this));
        // A window whose WM_CREATE failed is already destroyed and detached.
        return window != nullptr ? this->m_hWnd : nullptr;
    }

    bool SubclassWindow(HWND window)
    {
        if (this->m_hWnd != nullptr || window == nullptr || AttachedWindowObject<void>(window) != nullptr) {
            return false;
        }
        if (!AttachWindowObject(window, static_cast<T*>(this))) {
            return false;
        }
        this->m_hWnd = window;
        m_superProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowImpl::WindowProc)));
        return true;
    }

    bool DestroyWindow()
    {
        return this->m_hWnd != nullptr && ::DestroyWindow(this->m_hWnd) != FALSE;
    }

protected:
    // The default map handles nothing.
    bool ProcessWindowMessage(WindowMessage&) { return false; }

    LRESULT DefaultProcessing(const WindowMessage& m) const
    {
        return m_superProc != nullptr ? ::CallWindowProcW(m_superProc, m.window, m.message, m.wParam, m.lParam)
                                      : ::DefWindowProcW(m.window, m.message, m.wParam, m.lParam);
    }

private:
    static LRESULT CALLBACK StartWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            auto* self = static_cast<T*>(create->lpCreateParams);
            if (self != nullptr) {
                (void)AttachWindowObject(window, self); // without it the window runs unattached
                self->m_hWnd = window;
            }
        }
        return WindowProc(window, message, wParam, lParam);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = AttachedWindowObject<T>(window);
        if (self == nullptr) {
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        WindowMessage m{window, message, wParam, lParam};
        const bool handled = message != WM_NCDESTROY && self->ProcessWindowMessage(m);
        if (message == WM_NCDESTROY) {
            auto* base = static_cast<WindowImpl*>(self);
            const LRESULT result = base->DefaultProcessing(m);
            if (base->m_superProc != nullptr) {
                ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base->m_superProc));
                base->m_superProc = nullptr;
            }
            DetachWindowObject(window);
            base->m_hWnd = nullptr;
            return result;
        }
        return handled ? m.result : static_cast<WindowImpl*>(self)->DefaultProcessing(m);
    }

    WNDPROC m_superProc = nullptr;
};
