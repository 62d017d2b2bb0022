/*
 * Wraps a status bar common control whose parts are named by caller-chosen ids. m_ids, m_widths
 * and m_texts run in parallel by part position, with position 0 the default part. SetPanes,
 * SetPaneWidth and UpdateLayout store widths, then ApplyParts turns them into right edges through
 * ComputePaneEdges and sends SB_SETPARTS. The subclass installed in Create nulls m_hWnd when the
 * control dies, and most calls check that handle first.
 */
#include "controlpanel/toolkit/StatusBar.h"

HWND MultiPaneStatusBar::Create(HWND parent, const wchar_t* text, DWORD style, UINT id)
{
    // A second Create on a live bar fails instead of replacing or re-subclassing the first
    // control.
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
    // One default part with no stored width until SetPanes replaces these; the creation text
    // becomes its text.
    m_ids.assign(1, 0);
    m_widths.assign(1, 0);
    m_texts.assign(1, text != nullptr ? text : L"");
    return m_hWnd;
}

void MultiPaneStatusBar::Destroy()
{
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd); // WM_NCDESTROY clears m_hWnd
    }
}

bool MultiPaneStatusBar::SetPanes(const int* paneIds, int count)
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
        // A pane id already present at a non-default position keeps its old width even if it
        // moves; position 0 never inherits one.
        if (index > 0 && i > 0) {
            widths[i] = m_widths[static_cast<size_t>(index)];
        }
    }
    std::vector<std::wstring> texts(ids.size());
    // Texts follow position, not id: slot i keeps whatever text slot i had, and added slots start
    // empty.
    for (size_t i = 0; i < texts.size() && i < m_texts.size(); ++i) {
        texts[i] = m_texts[i];
    }
    m_ids = std::move(ids);
    m_widths = std::move(widths);
    m_texts = std::move(texts);
    return ApplyParts();
}

void MultiPaneStatusBar::SetDpi(UINT dpi)
{
    m_dpi = dpi != 0 ? dpi : kDesignDpi;
    // Nothing to do without a control, or when the bar's font already suits this DPI: the font's
    // DPI if the bar was given one, otherwise the system DPI of the control's own font.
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
        // Assigned only after WM_SETFONT, so the previous font is released once the control has
        // stopped using it.
        m_font = std::move(font); // the old one, if any, is no longer the bar's
        m_fontDpi = m_dpi;
    }
}

int MultiPaneStatusBar::PaneIndex(int paneId) const
{
    const auto it = std::find(m_ids.begin(), m_ids.end(), paneId);
    return it == m_ids.end() ? -1 : static_cast<int>(it - m_ids.begin());
}

bool MultiPaneStatusBar::SetPaneWidth(int paneId, int width)
{
    const int index = PaneIndex(paneId);
    // Position 0 is refused: the default pane's width is always what remains.
    if (m_hWnd == nullptr || index <= 0 || width < 0) {
        return false;
    }
    m_widths[static_cast<size_t>(index)] = width;
    return ApplyParts();
}

int MultiPaneStatusBar::PaneWidthFor(const wchar_t* text) const
{
    if (m_hWnd == nullptr) {
        return 0;
    }
    int borders[3] = {}; // horizontal border, vertical border, space between parts
    (void)SendMessage(SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders)); // zeros on failure
    // Both horizontal borders and one gap between parts are added; with a 60-pixel text, borders
    // {2, 2, 2} and an inset that scales to 8, the width is 60 + 4 + 2 + 8 = 74.
    return TextWidthInWindowFont(m_hWnd, text) + 2 * borders[0] + borders[2] + ScaleForDpi(kTextInset, m_dpi);
}

int MultiPaneStatusBar::GetPaneWidth(int paneId) const
{
    const int index = PaneIndex(paneId);
    return index > 0 ? m_widths[static_cast<size_t>(index)] : -1;
}

bool MultiPaneStatusBar::SetPaneText(int paneId, const wchar_t* text)
{
    const int index = PaneIndex(paneId);
    if (m_hWnd == nullptr || index < 0) {
        return false;
    }
    // Stored first, so GetPaneText can answer from it while simple mode hides the parts.
    m_texts[static_cast<size_t>(index)] = text != nullptr ? text : L"";
    return SendMessage(SB_SETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)) != 0;
}

std::wstring MultiPaneStatusBar::GetPaneText(int paneId) const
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
    // The low word of SB_GETTEXTLENGTHW is the length; one extra character holds the terminator
    // the control writes.
    std::wstring text(LOWORD(info) + 1u, L'\0');
    const LRESULT got = SendMessage(SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::min<size_t>(LOWORD(got), LOWORD(info)));
    return text;
}

void MultiPaneStatusBar::SetSimple(bool simple)
{
    if (m_hWnd != nullptr) {
        SendMessage(SB_SIMPLE, simple ? TRUE : FALSE);
    }
}

bool MultiPaneStatusBar::SetSimpleText(const wchar_t* text)
{
    return m_hWnd != nullptr &&
           SendMessage(SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text)) != 0;
}

std::wstring MultiPaneStatusBar::GetSimpleText() const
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

void MultiPaneStatusBar::UpdateLayout()
{
    if (m_hWnd == nullptr) {
        return;
    }
    // The control places itself against its parent on WM_SIZE; the edges are then computed from
    // its new client width.
    SendMessage(WM_SIZE, 0, 0);
    // A failed SB_SETPARTS leaves the old edges; the next WM_SIZE sets them again.
    (void)ApplyParts();
}

std::vector<int> MultiPaneStatusBar::ComputePaneEdges() const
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
    // Walks right to left: each edge is the running right boundary, which then drops by that
    // part's width. Width 500, widths {0, 100, 80}, no grip: edges {320, 420, 500}.
    for (size_t i = edges.size(); i-- > 0;) {
        edges[i] = std::max(0, right);
        if (i > 0) {
            // Only the last part absorbs the grip, and position 0's width is never subtracted.
            right -= m_widths[i] + (i + 1 == edges.size() ? grip : 0);
        }
    }
    // Never an edge left of the one before it, whatever the width.
    for (size_t i = 1; i < edges.size(); ++i) {
        edges[i] = std::max(edges[i], edges[i - 1]);
    }
    return edges;
}

bool MultiPaneStatusBar::ApplyParts()
{
    std::vector<int> edges = ComputePaneEdges();
    return SendMessage(SB_SETPARTS, static_cast<WPARAM>(edges.size()), reinterpret_cast<LPARAM>(edges.data())) !=
           0;
}

LRESULT CALLBACK MultiPaneStatusBar::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                  UINT_PTR id, DWORD_PTR data)
{
    // data is the this pointer given in Create; the handle is forgotten before the default
    // processing completes the destruction.
    if (message == WM_NCDESTROY) {
        auto* self = reinterpret_cast<MultiPaneStatusBar*>(data);
        ::RemoveWindowSubclass(window, &MultiPaneStatusBar::SubclassProc, id);
        self->m_hWnd = nullptr;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}
