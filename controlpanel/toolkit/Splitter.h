#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/WindowImpl.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

// A window split into a left and a right pane by a vertical bar the user can drag. The
// panes are children of the splitter: it places them beside the bar and passes their
// WM_COMMAND and WM_NOTIFY on to its own parent, so the frame sees them as if the panes
// were its children.
class VerticalSplitter : public WindowImpl<VerticalSplitter> {
public:
    static constexpr int kBarWidth = 5;
    static constexpr int kDefaultMinPaneWidth = 24;

    VerticalSplitter() = default;
    ~VerticalSplitter() override;

    static const wchar_t* WindowClassName() { return L"Kuvo.VerticalSplitter"; }
    static void WindowClassInfo(WNDCLASSEXW& info);

    HWND Create(HWND parent, const RECT& rect, DWORD style, int id);

    // index 0 is the left pane, 1 the right one. The pane is only placed, never shown or
    // hidden: the caller decides which page is visible.
    void SetPane(int index, HWND pane);
    HWND GetPane(int index) const { return index >= 0 && index <= 1 ? m_panes[index] : nullptr; }

    // Puts the bar's left edge at x (client coordinates), held inside the window so that
    // each pane keeps its minimum width. True when the bar moved.
    bool SetSplitterPos(int x, bool update = true);
    int GetSplitterPos() const { return m_pos; }

    // Proportional: on resize the bar keeps its share of the width, instead of its
    // distance from the left edge.
    void SetProportional(bool on) { m_proportional = on; }
    bool IsProportional() const { return m_proportional; }

    void SetMinPaneWidth(int width);
    int GetMinPaneWidth() const { return m_minPane; }

    // The bar and the panes' minimum at the window's DPI (both are designed at 96); the
    // bar keeps its place in proportion.
    void SetDpi(UINT dpi);
    int GetBarWidth() const { return m_barWidth; }

    RECT GetBarRect() const;

    void UpdateLayout();

    bool IsDragging() const { return m_dragging; }

    bool ProcessWindowMessage(WindowMessage& m);

private:
    int ClientWidth() const;

    int Clamp(int x, int width) const;

    bool IsOnBar(POINT p) const;

    void EndDrag();

    void OnPaint();

    HWND m_panes[2]{};
    int m_barWidth = kBarWidth;
    int m_pos = 0;
    int m_minPane = kDefaultMinPaneWidth;
    double m_ratio = 0.0;
    bool m_ratioValid = false;
    bool m_proportional = false;
    bool m_dragging = false;
    int m_dragOffset = 0;
};
