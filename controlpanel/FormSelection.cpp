#include "controlpanel/FormSelection.h"

#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"

#include <oleacc.h>

#include <iterator>

std::span<const FormSelection::ResizeEntry> FormSelection::ResizeMap()
{
    static constexpr ResizeEntry kMap[] = {{IDC_PAGE_TREE, kSizeX | kSizeY}};
    return kMap;
}

LRESULT FormSelection::OnInitDialog(WPARAM, LPARAM)
{
    m_tree = GetDlgItem(IDC_PAGE_TREE);
    TreeView_SetImageList(m_tree, m_images, TVSIL_NORMAL);
    NameControl(IDC_PAGE_TREE, L"Pages");
    return 0;
}

int FormSelection::WidthForRootEntry(const wchar_t* text) const
{
    if (m_hWnd == nullptr || m_tree == nullptr) {
        return 0;
    }
    RECT page{};
    RECT tree{};
    RECT treeClient{};
    if (!::GetWindowRect(m_hWnd, &page) || !::GetWindowRect(m_tree, &tree) || !::GetClientRect(m_tree, &treeClient)) {
        return 0;
    }
    // Everything around the tree's items: the page's edge and margins, and the tree's own
    // frame without a vertical scroll bar that the entries may need.
    int frame = (page.right - page.left) - (treeClient.right - treeClient.left);
    if ((::GetWindowLongW(m_tree, GWL_STYLE) & WS_VSCROLL) != 0) {
        frame -= SystemMetricForDpi(SM_CXVSCROLL, WindowDpi(m_tree));
    }
    int imageWidth = 0;
    int imageHeight = 0;
    if (m_images == nullptr || !::ImageList_GetIconSize(m_images, &imageWidth, &imageHeight)) {
        imageWidth = 0;
    }
    // With lines at the root, a root entry starts one indent in; the image is followed by
    // a small gap and the text by its selection margins (at 96 DPI).
    constexpr int kGapAndMargins = 3 + 2 * 2 + 2;
    return frame + TreeView_GetIndent(m_tree) + imageWidth + ScaleForDpi(kGapAndMargins, WindowDpi(m_tree)) +
           TextWidthInWindowFont(m_tree, text);
}

bool FormSelection::ProcessPageMessage(WindowMessage& m)
{
    // The tree's notifications and commands belong to the main window.
    if (m.message == WM_NOTIFY || m.message == WM_COMMAND) {
        HWND parent = ::GetParent(m.window);
        if (parent != nullptr) {
            m.result = ::SendMessageW(parent, m.message, m.wParam, m.lParam);
            return true;
        }
    }
    return false;
}

void FormSelection::AddPage(const wchar_t* text, FormBase* page, FormBase* parent, int image)
{
    HTREEITEM parentItem = nullptr;
    if (parent != nullptr) {
        if (const auto it = m_items.find(parent); it != m_items.end()) {
            parentItem = it->second;
        }
    }
    TVINSERTSTRUCTW insert{};
    insert.hParent = parentItem != nullptr ? parentItem : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = image;
    insert.item.lParam = reinterpret_cast<LPARAM>(page);
    HTREEITEM item = TreeView_InsertItem(m_tree, &insert);
    if (item == nullptr) {
        return;
    }
    if (parentItem != nullptr) {
        TreeView_Expand(m_tree, parentItem, TVE_EXPAND);
    }
    m_items[page] = item;
    NamePage(page);
    ::RedrawWindow(m_tree, nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
}

void FormSelection::NamePage(FormBase* page)
{
    const auto it = m_items.find(page);
    if (page == nullptr || it == m_items.end() || page->GetPageWindow() == nullptr || m_pageNames.contains(page)) {
        return; // a page gets its window when first shown, and its name then
    }
    wchar_t text[128] = {};
    TVITEMW item{};
    item.mask = TVIF_TEXT;
    item.hItem = it->second;
    item.pszText = text;
    item.cchTextMax = static_cast<int>(std::size(text));
    if (!TreeView_GetItem(m_tree, &item)) {
        return;
    }
    // A screen reader names the page by its entry; unnamed, the page still works.
    auto name = std::make_unique<AccessibleName>();
    if (name->Attach(page->GetPageWindow(), std::wstring(text), {}, ROLE_SYSTEM_PROPERTYPAGE)) {
        m_pageNames[page] = std::move(name);
    }
}

void FormSelection::RemovePage(FormBase* page)
{
    if (page == nullptr) {
        return;
    }
    const auto it = m_items.find(page);
    if (it == m_items.end()) {
        return;
    }
    // Cleared first: the selection change that the deletion causes then shows no page.
    TVITEMW item{};
    item.mask = TVIF_PARAM;
    item.hItem = it->second;
    item.lParam = 0;
    TreeView_SetItem(m_tree, &item);
    TreeView_DeleteItem(m_tree, it->second);
    m_items.erase(it);
    m_pageNames.erase(page);
}

void FormSelection::ClearSelection()
{
    if (m_tree != nullptr) {
        TreeView_SelectItem(m_tree, nullptr);
    }
}

void FormSelection::Enable(bool enabled)
{
    ::EnableWindow(m_tree, enabled ? TRUE : FALSE);
}

bool FormSelection::IsEnabled() const
{
    return m_tree != nullptr && ::IsWindowEnabled(m_tree);
}

void FormSelection::SelectFirstItem()
{
    HTREEITEM first = TreeView_GetRoot(m_tree);
    if (first != nullptr) {
        TreeView_SelectItem(m_tree, first);
    }
    ::SetFocus(m_tree);
}
