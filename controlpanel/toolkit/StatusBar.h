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

    HWND Create(HWND parent, const wchar_t* text, DWORD style, UINT id)
    {
        if (m_hWnd != nullptr) {
            return nullptr;
        }
        INITCOMMONCONTROLSEX init{sizeof(init), ICC_BAR_CLASSES};
        ::InitCommonControlsEx(&init);
        HWND bar = ::CreateStatusWindowW(static_cast<LONG>(style | WS_CHILD), text, parent, id);
        if (bar == nullptr) {
            return nullptr;
        }
        if (!::SetWindowSubclass(bar, &MultiPaneStatusBar::SubclassProc, kSubclassId,
                                 reinterpret_cast<DWORD_PTR>(this))) {
            // Without the subclass we could not tell when the parent destroys the bar.
            ::DestroyWindow(bar);
            return nullptr;
        }
        m_hWnd = bar;
        m_ids.assign(1, 0);
        m_widths.assign(1, 0);
        m_texts.assign(1, text != nullptr ? text : L"");
        return m_hWnd;
    }

    void Destroy()
    {
        if (m_hWnd != nullptr) {
            ::DestroyWindow(m_hWnd); // WM_NCDESTROY clears m_hWnd
        }
    }

    // paneIds[0] is the default pane; the others start kDefaultPaneWidth wide. Texts of
    // panes that stay (by position) are kept by the control.
    bool SetPanes(const int* paneIds, int count)
    {
        // The control takes at most 256 parts.
        if (m_hWnd == nullptr || paneIds == nullptr || count < 1 || count > 256) {
            return false;
        }
        std::vector<int> ids(paneIds, paneIds + count);
        std::vector<int> widths(ids.size(), kDefaultPaneWidth);
        widths[0] = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            const int index = PaneIndex(ids[i]);
            if (index > 0 && i > 0) {
                widths[i] = m_widths[static_cast<size_t>(index)];
            }
        }
        std::vector<std::wstring> texts(ids.size());
        for (size_t i = 0; i < texts.size() && i < m_texts.size(); ++i) {
            texts[i] = m_texts[i];
        }
        m_ids = std::move(ids);
        m_widths = std::move(widths);
        m_texts = std::move(texts);
        return ApplyParts();
    }

    // The DPI the bar is shown at: its inset, the size grip and its font follow it. The
    // control's own font is the system's, at the system's DPI; at another DPI (a screen of
    // another scale) the bar takes the status font at that DPI. The caller lays the bar
    // out again, as its height follows the font.
    void SetDpi(UINT dpi)
    {
        m_dpi = dpi != 0 ? dpi : kDesignDpi;
        if (m_hWnd == nullptr || m_dpi == (m_font ? m_fontDpi : SystemDpi())) {
            return;
        }
        NONCLIENTMETRICSW metrics{};
        if (!NonClientMetricsForDpi(m_dpi, metrics)) {
            return; // the bar keeps the font it has
        }
        FontOwner font(::CreateFontIndirectW(&metrics.lfStatusFont));
        if (font) {
            SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
            m_font = std::move(font); // the old one, if any, is no longer the bar's
            m_fontDpi = m_dpi;
        }
    }

    int GetPaneCount() const { return static_cast<int>(m_ids.size()); }
    // The position of a pane, or -1.
    int PaneIndex(int paneId) const
    {
        const auto it = std::find(m_ids.begin(), m_ids.end(), paneId);
        return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
    }

    // The default pane has no width of its own: it takes the rest.
    bool SetPaneWidth(int paneId, int width)
    {
        const int index = PaneIndex(paneId);
        if (m_hWnd == nullptr || index <= 0 || width < 0) {
            return false;
        }
        m_widths[static_cast<size_t>(index)] = width;
        return ApplyParts();
    }
    // The width a pane needs to show the text whole in the bar's font: the text, the
    // part's borders on both sides and the inset the control draws the text with.
    int PaneWidthFor(const wchar_t* text) const
    {
        if (m_hWnd == nullptr) {
            return 0;
        }
        int borders[3] = {}; // horizontal border, vertical border, space between parts
        (void)SendMessage(SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders)); // zeros on failure
        return TextWidthInWindowFont(m_hWnd, text) + 2 * borders[0] + borders[2] + ScaleForDpi(kTextInset, m_dpi);
    }
    int GetPaneWidth(int paneId) const
    {
        const int index = PaneIndex(paneId);
        return index > 0 ? m_widths[static_cast<size_t>(index)] : -1;
    }

    bool SetPaneText(int paneId, const wchar_t* text)
    {
        const int index = PaneIndex(paneId);
        if (m_hWnd == nullptr || index < 0) {
            return false;
        }
        m_texts[static_cast<size_t>(index)] = text != nullptr ? text : L"";
        return SendMessage(SB_SETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)) != 0;
    }

    std::wstring GetPaneText(int paneId) const
    {
        const int index = PaneIndex(paneId);
        if (m_hWnd == nullptr || index < 0) {
            return {};
        }
        if (IsSimple()) {
            // In simple mode the control answers with the simple text for every part.
            return m_texts[static_cast<size_t>(index)];
        }
        const LRESULT info = SendMessage(SB_GETTEXTLENGTHW, static_cast<WPARAM>(index));
        std::wstring text(LOWORD(info) + 1u, L'\0');
        const LRESULT got = SendMessage(SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
        text.resize(std::min<size_t>(LOWORD(got), LOWORD(info)));
        return text;
    }

    void SetSimple(bool simple)
    {
        if (m_hWnd != nullptr) {
            SendMessage(SB_SIMPLE, simple ? TRUE : FALSE);
        }
    }
    bool IsSimple() const { return m_hWnd != nullptr && SendMessage(SB_ISSIMPLE) != 0; }
    bool SetSimpleText(const wchar_t* text)
    {
        return m_hWnd != nullptr &&
               SendMessage(SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text)) != 0;
    }
    std::wstring GetSimpleText() const
    {
        if (!IsSimple()) {
            return {};
        }
        // While simple, every part index reads the simple text.
        const LRESULT info = SendMessage(SB_GETTEXTLENGTHW, 0);
        std::wstring text(LOWORD(info) + 1u, L'\0');
        const LRESULT got = SendMessage(SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
        text.resize(std::min<size_t>(LOWORD(got), LOWORD(info)));
        return text;
    }

    // After the parent's WM_SIZE: the control places itself along the parent's bottom
    // edge, then the pane edges follow its new width.
    void UpdateLayout()
    {
        if (m_hWnd == nullptr) {
            return;
        }
        SendMessage(WM_SIZE, 0, 0);
        // A failed SB_SETPARTS leaves the old edges; the next WM_SIZE sets them again.
        (void)ApplyParts();
    }

    // The right edges that SetPanes and UpdateLayout give the control.
    std::vector<int> ComputePaneEdges() const
    {
        std::vector<int> edges(m_ids.size(), 0);
        if (m_hWnd == nullptr || edges.empty()) {
            return edges;
        }
        const RECT client = GetClientRect();
        int right = client.right - client.left;
        // Windows draws the size grip inside the last part; that part is widened by the
        // grip so that its text keeps the width asked for.
        const int grip = (GetStyle() & SBARS_SIZEGRIP) != 0
                             ? SystemMetricForDpi(SM_CXVSCROLL, m_dpi) + SystemMetricForDpi(SM_CXEDGE, m_dpi)
                             : 0;
        for (size_t i = edges.size(); i-- > 0;) {
            edges[i] = std::max(0, right);
            if (i > 0) {
                right -= m_widths[i] + (i + 1 == edges.size() ? grip : 0);
            }
        }
        // Never an edge left of the one before it, whatever the width.
        for (size_t i = 1; i < edges.size(); ++i) {
            edges[i] = std::max(edges[i], edges[i - 1]);
        }
        return edges;
    }

private:
    static constexpr UINT_PTR kSubclassId = 0x4B53; // any value unique to this subclass

    bool ApplyParts()
    {
        std::vector<int> edges = ComputePaneEdges();
        return SendMessage(SB_SETPARTS, static_cast<WPARAM>(edges.size()), reinterpret_cast<LPARAM>(edges.data())) !=
               0;
    }

    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data)
    {
        if (message == WM_NCDESTROY) {
            auto* self = reinterpret_cast<MultiPaneStatusBar*>(data);
            ::RemoveWindowSubclass(window, &MultiPaneStatusBar::SubclassProc, id);
            self->m_hWnd = nullptr;
        }
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    UINT m_dpi = kDesignDpi;
    // The font the bar was given, and its DPI; none while the control keeps its own. It
    // outlives the control: the destructor destroys the control first.
    FontOwner m_font;
    UINT m_fontDpi = 0;
    std::vector<int> m_ids;
    std::vector<int> m_widths;
    std::vector<std::wstring> m_texts;
};
