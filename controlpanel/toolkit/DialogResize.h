#pragma once
#include "controlpanel/toolkit/MessageMap.h"

#include <windows.h>

#include <algorithm>
#include <span>
#include <vector>

// Resizing of a dialog's controls by a map: a mixin for dialogs whose size changes with
// their container (the pages, resized by the splitter) or with the user (a top-level
// dialog with a sizing border). T provides
//   static std::span<const ResizeEntry> ResizeMap();
// and calls DlgResizeInit at WM_INITDIALOG and ProcessResizeMessage from its message map.
//
// Every control keeps the rectangle the template gave it at the initial size and moves or
// grows by the change of the client size since then. The initial size is the smallest
// layout: a dialog made smaller than that leaves its controls where they started, so they
// are clipped instead of overlapping each other.
template <class T>
class DialogResize {
public:
    enum : unsigned { kMoveX = 1, kMoveY = 2, kSizeX = 4, kSizeY = 8 };
    struct ResizeEntry {
        int id;
        unsigned flags;
    };

    // addGrip: a size grip in the bottom-right corner (for top-level dialogs).
    // useMinTrackSize: a top-level dialog cannot be made smaller than its initial size.
    // forceStyle: window styles added to the dialog (for example WS_THICKFRAME).
    void DlgResizeInit(HWND dialog, bool addGrip = false, bool useMinTrackSize = true, DWORD forceStyle = 0)
    {
        if (m_grip != nullptr && ::IsWindow(m_grip) && ::GetParent(m_grip) == m_dialog) {
            ::DestroyWindow(m_grip); // a second initialisation makes its own
        }
        m_dialog = dialog;
        m_items.clear();
        m_grip = nullptr;
        m_minTrack = POINT{-1, -1};
        if (dialog == nullptr) {
            return;
        }
        if (forceStyle != 0) {
            const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
            ::SetWindowLongPtrW(dialog, GWL_STYLE, style | static_cast<LONG_PTR>(forceStyle));
            ::SetWindowPos(dialog, nullptr, 0, 0, 0, 0,
                           SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        RECT client{};
        ::GetClientRect(dialog, &client);
        m_initial = SIZE{client.right - client.left, client.bottom - client.top};

        const bool child = (::GetWindowLongPtrW(dialog, GWL_STYLE) & WS_CHILD) != 0;
        if (!child && useMinTrackSize) {
            RECT window{};
            ::GetWindowRect(dialog, &window);
            m_minTrack = POINT{window.right - window.left, window.bottom - window.top};
        }

        for (const ResizeEntry& entry : T::ResizeMap()) {
            // A map entry without its control (a template that lacks it) is skipped: the
            // map is shared by code and resource, and a missing control must not stop the
            // others from following the size.
            Track(::GetDlgItem(dialog, entry.id), entry.flags);
        }
        if (addGrip) {
            const int cx = ::GetSystemMetrics(SM_CXVSCROLL);
            const int cy = ::GetSystemMetrics(SM_CYHSCROLL);
            m_grip = ::CreateWindowExW(0, L"SCROLLBAR", nullptr,
                                       WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEGRIP |
                                           SBS_SIZEBOXBOTTOMRIGHTALIGN,
                                       client.right - cx, client.bottom - cy, cx, cy, dialog, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
            // The grip is a child of the dialog and goes with it; without one the dialog
            // still resizes from its border.
            Track(m_grip, kMoveX | kMoveY);
        }
    }

    // WM_SIZE (always handled, result 0) and, for a top-level dialog, WM_GETMINMAXINFO.
    bool ProcessResizeMessage(WindowMessage& m)
    {
        if (m_dialog == nullptr || m.window != m_dialog) {
            return false;
        }
        if (m.message == WM_SIZE) {
            if (m.wParam != SIZE_MINIMIZED) {
                if (m_grip != nullptr) {
                    ::ShowWindow(m_grip, m.wParam == SIZE_MAXIMIZED ? SW_HIDE : SW_SHOW);
                }
                DlgResizeUpdateLayout(static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam)));
            }
            m.result = 0;
            return true;
        }
        if (m.message == WM_GETMINMAXINFO && m_minTrack.x >= 0 && m.lParam != 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
            info->ptMinTrackSize = m_minTrack;
            m.result = 0;
            return true;
        }
        return false;
    }

    // Places every mapped control for a client area of cx × cy, in one batch.
    void DlgResizeUpdateLayout(int cx, int cy)
    {
        const int dx = std::max(0, cx - static_cast<int>(m_initial.cx));
        const int dy = std::max(0, cy - static_cast<int>(m_initial.cy));
        if (m_items.empty()) {
            return;
        }
        HDWP batch = ::BeginDeferWindowPos(static_cast<int>(m_items.size()));
        for (const Item& item : m_items) {
            if (!::IsWindow(item.control)) {
                continue;
            }
            const RECT r = Place(item, dx, dy);
            const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
            if (batch != nullptr) {
                // A failed DeferWindowPos frees the batch; the rest is placed one by one.
                batch = ::DeferWindowPos(batch, item.control, nullptr, r.left, r.top, r.right - r.left,
                                         r.bottom - r.top, flags);
            }
            if (batch == nullptr) {
                ::SetWindowPos(item.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags);
            }
        }
        if (batch != nullptr) {
            // A batch that cannot be applied leaves the controls where they were; the next
            // WM_SIZE places them again.
            ::EndDeferWindowPos(batch);
        }
        // Group boxes draw only their frame and let the old one show through when they
        // grow; they are repainted whole.
        for (const Item& item : m_items) {
            if (item.groupBox && item.flags != 0) {
                ::InvalidateRect(item.control, nullptr, TRUE);
            }
        }
    }

    SIZE DlgResizeInitialSize() const { return m_initial; }

private:
    struct Item {
        HWND control;
        unsigned flags;
        RECT rect;
        bool groupBox;
    };

    void Track(HWND control, unsigned flags)
    {
        if (control == nullptr) {
            return;
        }
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, m_dialog, reinterpret_cast<POINT*>(&r), 2);
        wchar_t className[16]{};
        ::GetClassNameW(control, className, 16);
        const bool groupBox = ::lstrcmpiW(className, L"Button") == 0 &&
                              (::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
        m_items.push_back(Item{control, flags, r, groupBox});
    }

    static RECT Place(const Item& item, int dx, int dy)
    {
        RECT r = item.rect;
        if (item.flags & kMoveX) {
            r.left += dx;
            r.right += dx;
        } else if (item.flags & kSizeX) {
            r.right += dx;
        }
        if (item.flags & kMoveY) {
            r.top += dy;
            r.bottom += dy;
        } else if (item.flags & kSizeY) {
            r.bottom += dy;
        }
        return r;
    }

    HWND m_dialog = nullptr;
    HWND m_grip = nullptr;
    SIZE m_initial{};
    POINT m_minTrack{-1, -1};
    std::vector<Item> m_items;
};
