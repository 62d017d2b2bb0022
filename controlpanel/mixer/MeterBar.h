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
    bool Attach(HWND control);

    void Detach();

    // Shows a position of the range; a position that changes no pixel draws nothing.
    void SetPosition(int position);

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
    int Extent(int position) const;
    // The pixels between two bar ends, inside the frame.
    RECT Span(int from, int to) const;

    int Move(int position);

    void ReadClientSize();

    void Draw(HDC dc, const RECT& area) const;

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data);

    HWND m_control = nullptr;
    bool m_subclassed = false;
    bool m_vertical = false;
    int m_range = 0;
    int m_position = 0;
    int m_width = 0;
    int m_height = 0;
};
