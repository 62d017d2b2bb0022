#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"

#include <commctrl.h>

#include <map>
#include <memory>
#include <string>

// The page tree in the left pane: one item per page, the page in the item's parameter.
// Its notifications go on to the parent, so the main window sees the selection change.
class FormSelection : public FormBaseImpl<FormSelection> {
public:
    enum { IDD = IDD_SELECTION };

    // The shared image list, given before the dialog is created.
    // Before the dialog exists it is kept for its creation; after, the tree takes it at once.
    void SetImageList(HIMAGELIST images)
    {
        m_images = images;
        if (m_tree != nullptr) {
            TreeView_SetImageList(m_tree, m_images, TVSIL_NORMAL);
        }
    }

    LRESULT OnInitDialog(WPARAM, LPARAM) override;
    void Refresh() override {}

    // A parent that is none or not in the tree means the root.
    void AddPage(const wchar_t* text, FormBase* page, FormBase* parent, int image);
    void RemovePage(FormBase* page);
    // Names a page for screen readers by its entry, once the page has its window.
    void NamePage(FormBase* page);
    // The page of the entry a selection change (TVN_SELCHANGED) selected; none for no
    // entry or an entry on its way out.
    static FormBase* PageOf(const NMTREEVIEWW& change) { return reinterpret_cast<FormBase*>(change.itemNew.lParam); }
    bool HasSelection() const { return m_tree != nullptr && TreeView_GetSelection(m_tree) != nullptr; }
    // Selects no entry, so that entries taken away afterwards show none of their pages.
    void ClearSelection();
    void SelectFirstItem();
    // The tree takes no input while there is no driver.
    void Enable(bool enabled);
    bool IsEnabled() const;
    HWND Tree() const { return m_tree; }
    // The width this page needs so that an entry with the text at the root shows whole,
    // without a horizontal scroll bar: the page's and the tree's frames, the root's
    // indent, the image and the text in the tree's font.
    int WidthForRootEntry(const wchar_t* text) const;

    static std::span<const ResizeEntry> ResizeMap();
    bool ProcessPageMessage(WindowMessage& m);

private:
    HIMAGELIST m_images = nullptr;
    HWND m_tree = nullptr;
    std::map<FormBase*, HTREEITEM> m_items;
    std::map<FormBase*, std::unique_ptr<AccessibleName>> m_pageNames;
};
