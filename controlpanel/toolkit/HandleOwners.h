#pragma once
#include "winsupport/WnHandle.h"

#include <windows.h>
#include <commctrl.h>

// Owners of GDI and USER handles (windows among them), in the family of winsupport's
// handle owners, and scopes of device contexts and selections.
struct GdiObjectCloser {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct IconCloser {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct MenuCloser {
    void operator()(HMENU menu) const { ::DestroyMenu(menu); }
};
struct WindowCloser {
    void operator()(HWND window) const { ::DestroyWindow(window); }
};
struct ImageListCloser {
    void operator()(HIMAGELIST list) const { ::ImageList_Destroy(list); }
};
struct MemoryDcCloser {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};

using BrushOwner = WnHandleOwner<WnNullEmptyHandle<HBRUSH, GdiObjectCloser>>;
using PenOwner = WnHandleOwner<WnNullEmptyHandle<HPEN, GdiObjectCloser>>;
using FontOwner = WnHandleOwner<WnNullEmptyHandle<HFONT, GdiObjectCloser>>;
using BitmapOwner = WnHandleOwner<WnNullEmptyHandle<HBITMAP, GdiObjectCloser>>;
// Only for icons that were created or loaded with LR_DEFAULTSIZE-free LoadImage without
// LR_SHARED; shared icons from LoadIconW are not destroyed.
using IconOwner = WnHandleOwner<WnNullEmptyHandle<HICON, IconCloser>>;
using MenuOwner = WnHandleOwner<WnNullEmptyHandle<HMENU, MenuCloser>>;
using ImageListOwner = WnHandleOwner<WnNullEmptyHandle<HIMAGELIST, ImageListCloser>>;
// A device context of CreateCompatibleDC, for drawing from or into a bitmap.
using MemoryDcOwner = WnHandleOwner<WnNullEmptyHandle<HDC, MemoryDcCloser>>;
// A plain window of ours (a separator bar, a header static) that no class wraps: it is
// destroyed with its owner object, before the parent goes.
using OwnedWindow = WnHandleOwner<WnNullEmptyHandle<HWND, WindowCloser>>;

// Selects an object into a device context for one scope and puts the old one back.
class SelectObjectScope {
public:
    SelectObjectScope(HDC dc, HGDIOBJ object) : m_dc(dc), m_old(::SelectObject(dc, object)) {}
    ~SelectObjectScope()
    {
        if (m_old != nullptr && m_old != HGDI_ERROR) {
            ::SelectObject(m_dc, m_old);
        }
    }
    SelectObjectScope(const SelectObjectScope&) = delete;
    SelectObjectScope& operator=(const SelectObjectScope&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// A window's device context (the screen's for a null window) for drawing or measuring
// outside WM_PAINT, released at the end of the scope.
class WindowDcScope {
public:
    explicit WindowDcScope(HWND window) : m_window(window), m_dc(::GetDC(window)) {}
    ~WindowDcScope()
    {
        if (m_dc != nullptr) {
            ::ReleaseDC(m_window, m_dc);
        }
    }
    WindowDcScope(const WindowDcScope&) = delete;
    WindowDcScope& operator=(const WindowDcScope&) = delete;
    HDC Dc() const { return m_dc; }

private:
    HWND m_window;
    HDC m_dc;
};

// The width of a text in the font a window draws with (its WM_GETFONT, or the system font
// when it has none set); 0 when the window gives no device context.
inline int TextWidthInWindowFont(HWND window, const wchar_t* text)
{
    const WindowDcScope dc(window);
    if (dc.Dc() == nullptr) {
        return 0;
    }
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    const SelectObjectScope select(dc.Dc(), font != nullptr ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT));
    SIZE size{};
    if (!::GetTextExtentPoint32W(dc.Dc(), text, static_cast<int>(::lstrlenW(text)), &size)) {
        return 0;
    }
    return static_cast<int>(size.cx);
}

// BeginPaint/EndPaint for one WM_PAINT.
class PaintScope {
public:
    explicit PaintScope(HWND window) : m_window(window) { m_dc = ::BeginPaint(window, &m_paint); }
    ~PaintScope() { ::EndPaint(m_window, &m_paint); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC Dc() const { return m_dc; }
    const PAINTSTRUCT& Paint() const { return m_paint; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint{};
    HDC m_dc = nullptr;
};
