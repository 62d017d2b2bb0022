#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/Window.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// The common control's status bar, split into panes named by ids. The first pane is the
// default one: it takes whatever width the others leave. The others keep their widths at
// the right edge. In simple mode the bar shows one text across its width (the menu
// prompts) and the panes keep their texts for when it comes back.
//
// The object owns the control: its destructor destroys a control that still lives. It
// learns of a destruction by its parent through a subclass, so it never touches a handle
// that was freed and perhaps reused.
class MultiPaneStatusBar : public Window {
public:
    static constexpr int kDefaultPaneWidth = 100;
    // Room the control leaves around a part's text (its edge and the text's margins).
    static constexpr int kTextInset = 8;

    MultiPaneStatusBar() = default;
    MultiPaneStatusBar(const MultiPaneStatusBar&) = delete;
    MultiPaneStatusBar& operator=(const MultiPaneStatusBar&) = delete;
    ~MultiPaneStatusBar() { Destroy(); }

    HWND Create(HWND parent, const wchar_t* text, DWORD style, UINT id);

    void Destroy();

    // paneIds[0] is the default pane; the others start kDefaultPaneWidth wide. Texts of
    // panes that stay (by position) are kept by the control.
    bool SetPanes(const int* paneIds, int count);

    // The DPI the bar is shown at: its inset, the size grip and its font follow it. The
    // control's own font is the system's, at the system's DPI; at another DPI (a screen of
    // another scale) the bar takes the status font at that DPI. The caller lays the bar
    // out again, as its height follows the font.
    void SetDpi(UINT dpi);

    int GetPaneCount() const { return static_cast<int>(m_ids.size()); }
    // The position of a pane, or -1.
    int PaneIndex(int paneId) const;

    // The default pane has no width of its own: it takes the rest.
    bool SetPaneWidth(int paneId, int width);
    // The width a pane needs to show the text whole in the bar's font: the text, the
    // part's borders on both sides and the inset the control draws the text with.
    int PaneWidthFor(const wchar_t* text) const;
    int GetPaneWidth(int paneId) const;

    bool SetPaneText(int paneId, const wchar_t* text);

    std::wstring GetPaneText(int paneId) const;

    void SetSimple(bool simple);
    bool IsSimple() const { return m_hWnd != nullptr && SendMessage(SB_ISSIMPLE) != 0; }
    bool SetSimpleText(const wchar_t* text);
    std::wstring GetSimpleText() const;

    // After the parent's WM_SIZE: the control places itself along the parent's bottom
    // edge, then the pane edges follow its new width.
    void UpdateLayout();

    // The right edges that SetPanes and UpdateLayout give the control.
    std::vector<int> ComputePaneEdges() const;

private:
    static constexpr UINT_PTR kSubclassId = 0x4B53; // any value unique to this subclass

    bool ApplyParts();

    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);

    UINT m_dpi = kDesignDpi;
    // The font the bar was given, and its DPI; none while the control keeps its own. It
    // outlives the control: the destructor destroys the control first.
    FontOwner m_font;
    UINT m_fontDpi = 0;
    std::vector<int> m_ids;
    std::vector<int> m_widths;
    std::vector<std::wstring> m_texts;
};
