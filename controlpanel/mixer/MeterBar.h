#pragma once
#include "controlpanel/toolkit/HandleOwners.h"

#include <windows.h>
#include <commctrl.h>

// A level meter drawn by us over a progress bar control of a strip's dialog. The control
// keeps its class, its range and PBM_GETPOS; only its drawing is ours: a one-pixel frame
// and, inside it, the bar on a window-coloured trough, so that a resting meter still shows
// where it is. A new position draws
// at once just the pixels between the old and the new end of the bar, each in its final
// colour (nothing is erased first, so nothing flickers); a position that moves no pixel
// draws nothing. WM_PAINT, for what the window system exposes, fills the asked rectangle
// with at most two rectangles. The progress bar's own PBM_SETPOS repaints the whole bar,
// erasing first when it falls: for every meter of every open mixer window 50 times a
// second that cost more than the meter requests themselves. Invalidating the span and
// painting it in WM_PAINT instead costs a paint cycle per moving meter (its update region,
// BeginPaint and EndPaint), more than twice the drawing itself.
class MeterBar {
public:
    MeterBar() = default;
    ~MeterBar() { Detach(); }
    MeterBar(const MeterBar&) = delete;
    MeterBar& operator=(const MeterBar&) = delete;

    // Takes over the drawing of the progress bar control; its range must be set. Without
    // the subclass the meter still works through the control's own PBM_SETPOS.
    bool Attach(HWND control)
    {
        Detach();
        if (control == nullptr) {
            return false;
        }
        m_control = control;
        m_range = static_cast<int>(::SendMessageW(control, PBM_GETRANGE, FALSE, 0));
        m_position = static_cast<int>(::SendMessageW(control, PBM_GETPOS, 0, 0));
        m_vertical = (::GetWindowLongW(control, GWL_STYLE) & PBS_VERTICAL) != 0;
        ReadClientSize();
        if (!::SetWindowSubclass(control, &MeterBar::Proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
            return false;
        }
        m_subclassed = true;
        ::InvalidateRect(control, nullptr, FALSE);
        return true;
    }

    void Detach()
    {
        if (m_subclassed) {
            ::RemoveWindowSubclass(m_control, &MeterBar::Proc, kSubclassId);
            m_subclassed = false;
        }
        m_control = nullptr;
    }

    // Shows a position of the range; a position that changes no pixel draws nothing.
    void SetPosition(int position)
    {
        if (m_control == nullptr) {
            return;
        }
        if (!m_subclassed) {
            if (position != m_position) {
                m_position = position;
                ::SendMessageW(m_control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
            }
            return;
        }
        (void)Move(position); // the previous position is of no use here
    }

    int Position() const { return m_position; }

private:
    static constexpr UINT_PTR kSubclassId = 0x4D42; // "MB"

    int Clamp(int position) const { return position < 0 ? 0 : position > m_range ? m_range : position; }
    // The frame takes one pixel on each side of a control large enough to have one.
    int Frame() const { return m_width > 2 && m_height > 2 ? 1 : 0; }
    int InnerWidth() const { return m_width - 2 * Frame(); }
    int InnerHeight() const { return m_height - 2 * Frame(); }
    int Length() const { return m_vertical ? InnerHeight() : InnerWidth(); }
    // Pixels filled at a position, counted from the bottom (vertical) or the left.
    int Extent(int position) const
    {
        return m_range > 0 ? ::MulDiv(Clamp(position), Length(), m_range) : 0;
    }
    // The pixels between two bar ends, inside the frame.
    RECT Span(int from, int to) const
    {
        const int low = from < to ? from : to;
        const int high = from < to ? to : from;
        const int f = Frame();
        return m_vertical ? RECT{f, f + InnerHeight() - high, f + InnerWidth(), f + InnerHeight() - low}
                          : RECT{f + low, f, f + high, f + InnerHeight()};
    }

    int Move(int position)
    {
        const int previous = m_position;
        position = Clamp(position);
        if (position == previous) {
            return previous;
        }
        const int before = Extent(previous);
        m_position = position;
        const int after = Extent(position);
        if (before != after) {
            // Clipped to what is visible of the control: nothing when it is hidden.
            const WindowDcScope dc(m_control);
            if (dc.Dc() != nullptr) {
                Draw(dc.Dc(), Span(before, after));
            }
        }
        return previous;
    }

    void ReadClientSize()
    {
        RECT client{};
        ::GetClientRect(m_control, &client);
        m_width = client.right - client.left;
        m_height = client.bottom - client.top;
    }

    void Draw(HDC dc, const RECT& area) const
    {
        const int extent = Extent(m_position);
        const RECT bar = Span(0, extent);
        const RECT rest = Span(extent, Length());
        RECT part{};
        if (::IntersectRect(&part, &bar, &area)) {
            ::FillRect(dc, &part, ::GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        if (::IntersectRect(&part, &rest, &area)) {
            ::FillRect(dc, &part, ::GetSysColorBrush(COLOR_WINDOW));
        }
        const RECT inner{Frame(), Frame(), Frame() + InnerWidth(), Frame() + InnerHeight()};
        // A moving bar's span lies inside the frame; only a paint that reaches the edge
        // draws the frame again.
        (void)::IntersectRect(&part, &area, &inner); // an empty result leaves part empty
        if (Frame() > 0 && !::EqualRect(&part, &area)) {
            const RECT all{0, 0, m_width, m_height};
            ::FrameRect(dc, &all, ::GetSysColorBrush(COLOR_3DSHADOW));
        }
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
    {
        auto* self = reinterpret_cast<MeterBar*>(data);
        switch (message) {
        case PBM_SETPOS:
            return self->Move(static_cast<int>(wParam));
        case PBM_DELTAPOS:
            return self->Move(self->m_position + static_cast<int>(wParam));
        case PBM_GETPOS:
            return self->m_position;
        case PBM_SETRANGE32: {
            const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
            self->m_range = static_cast<int>(::SendMessageW(window, PBM_GETRANGE, FALSE, 0));
            self->m_position = self->Clamp(self->m_position);
            ::InvalidateRect(window, nullptr, FALSE);
            return result;
        }
        case WM_SIZE:
            self->ReadClientSize();
            ::InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_ERASEBKGND:
            return 1; // the paint covers every pixel
        case WM_PAINT: {
            const PaintScope paint(window);
            if (paint.Dc() != nullptr) {
                self->Draw(paint.Dc(), paint.Paint().rcPaint);
            }
            return 0;
        }
        case WM_PRINTCLIENT: {
            const RECT all{0, 0, self->m_width, self->m_height};
            self->Draw(reinterpret_cast<HDC>(wParam), all);
            return 0;
        }
        case WM_NCDESTROY:
            // The control goes before its owner object: nothing of it is touched again.
            ::RemoveWindowSubclass(window, &MeterBar::Proc, kSubclassId);
            self->m_subclassed = false;
            self->m_control = nullptr;
            break;
        default:
            break;
        }
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    HWND m_control = nullptr;
    bool m_subclassed = false;
    bool m_vertical = false;
    int m_range = 0;
    int m_position = 0;
    int m_width = 0;
    int m_height = 0;
};
