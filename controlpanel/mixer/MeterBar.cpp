/*
 * Draws a progress bar control as a meter. Attach reads the control's range, position, direction
 * and size, then subclasses it. From then on Proc catches position messages and passes them to
 * Move, which draws only the changed pixels straight onto the window; WM_PAINT and WM_PRINTCLIENT
 * go through Draw. Without the subclass, SetPosition falls back on PBM_SETPOS. Proc clears
 * m_control when the control is destroyed, so later calls do nothing.
 */
#include "controlpanel/mixer/MeterBar.h"

bool MeterBar::Attach(HWND control)
{
    // Detaching first keeps a second Attach from leaving the earlier control subclassed.
    Detach();
    if (control == nullptr) {
        return false;
    }
    m_control = control;
    // FALSE asks for the upper limit; the lower limit is taken as 0, as Clamp assumes.
    m_range = static_cast<int>(::SendMessageW(control, PBM_GETRANGE, FALSE, 0));
    m_position = static_cast<int>(::SendMessageW(control, PBM_GETPOS, 0, 0));
    m_vertical = (::GetWindowLongW(control, GWL_STYLE) & PBS_VERTICAL) != 0;
    ReadClientSize();
    // On failure m_control stays set and m_subclassed stays false, so SetPosition uses the
    // control's own PBM_SETPOS.
    if (!::SetWindowSubclass(control, &MeterBar::Proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
        return false;
    }
    m_subclassed = true;
    ::InvalidateRect(control, nullptr, FALSE);
    return true;
}

void MeterBar::Detach()
{
    if (m_subclassed) {
        ::RemoveWindowSubclass(m_control, &MeterBar::Proc, kSubclassId);
        m_subclassed = false;
    }
    m_control = nullptr;
}

void MeterBar::SetPosition(int position)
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

int MeterBar::Extent(int position) const
{
    // With a range of 6000 over 98 pixels, position 3000 fills MulDiv(3000, 98, 6000) = 49 pixels;
    // a zero range fills none.
    return m_range > 0 ? ::MulDiv(Clamp(position), Length(), m_range) : 0;
}

RECT MeterBar::Span(int from, int to) const
{
    const int low = from < to ? from : to;
    const int high = from < to ? to : from;
    const int f = Frame();
    // A vertical bar grows upwards: with height 100 and frame 1, span 0..49 gives top 50 and
    // bottom 99.
    return m_vertical ? RECT{f, f + InnerHeight() - high, f + InnerWidth(), f + InnerHeight() - low}
                      : RECT{f + low, f, f + high, f + InnerHeight()};
}

int MeterBar::Move(int position)
{
    const int previous = m_position;
    position = Clamp(position);
    if (position == previous) {
        return previous;
    }
    const int before = Extent(previous);
    m_position = position;
    const int after = Extent(position);
    // Positions that land on the same pixel count update m_position but draw nothing.
    if (before != after) {
        // Clipped to what is visible of the control: nothing when it is hidden.
        const WindowDcScope dc(m_control);
        if (dc.Dc() != nullptr) {
            Draw(dc.Dc(), Span(before, after));
        }
    }
    // The previous position is returned, as PBM_SETPOS and PBM_DELTAPOS answer.
    return previous;
}

void MeterBar::ReadClientSize()
{
    RECT client{};
    ::GetClientRect(m_control, &client);
    m_width = client.right - client.left;
    m_height = client.bottom - client.top;
}

void MeterBar::Draw(HDC dc, const RECT& area) const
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

LRESULT CALLBACK MeterBar::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto* self = reinterpret_cast<MeterBar*>(data);
    switch (message) {
    case PBM_SETPOS:
        // These are handled here and not passed on, so the control never repaints itself. Its own
        // position stays behind, which is why PBM_GETPOS answers from m_position.
        return self->Move(static_cast<int>(wParam));
    case PBM_DELTAPOS:
        return self->Move(self->m_position + static_cast<int>(wParam));
    case PBM_GETPOS:
        return self->m_position;
    case PBM_SETRANGE32: {
        // The control takes the new range first; the range is then read back and the position is
        // clamped into it.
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
        // With m_control null, SetPosition returns at once and Detach removes nothing again.
        self->m_subclassed = false;
        self->m_control = nullptr;
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}
