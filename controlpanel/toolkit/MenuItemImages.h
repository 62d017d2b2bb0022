#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"

#include <windows.h>

#include <utility>
#include <vector>

// The images shown beside menu items: cut from the bitmap of a TOOLBAR resource, one per
// command id, and drawn by the menu's owner. The items with an image are marked
// HBMMENU_CALLBACK: a 32-bit bitmap handed to the menu itself would be alpha-blended by
// Windows, but Wine copies it as it is (black where it is transparent) and inverts it
// when the item is highlighted.
//
// The object owns the bitmaps; the menus it marked refer to them, so the marks come off
// (Unmark) or the menu goes before the images do.
class MenuItemImages {
public:
    // The TOOLBAR resource (type 241) of the program and its bitmap of the same id: each
    // image goes with the command id of its slot. The images held before are gone either
    // way; false when the resource or its bitmap is missing or malformed.
    bool Load(int toolbarResourceId);
    void Clear() { m_images.clear(); }

    // The images are drawn at the size of this DPI (the bitmap's own size at 96).
    void SetDpi(UINT dpi) { m_dpi = dpi != 0 ? dpi : kDesignDpi; }

    // The image of the item with this command id, or null.
    HBITMAP Find(UINT commandId) const;

    // Marks the items of `menu` and its submenus that have an image as drawn by the owner,
    // or takes those marks off again.
    void Mark(HMENU menu) const;
    void Unmark(HMENU menu) const;

    // The owner's WM_MEASUREITEM and WM_DRAWITEM for a menu item: true when it is an item
    // of `menu` that this object marked (and it was measured or drawn).
    bool Measure(HMENU menu, MEASUREITEMSTRUCT& measure) const;
    bool Draw(HMENU menu, const DRAWITEMSTRUCT& draw) const;

private:
    bool IsMarkedItem(HMENU menu, UINT commandId) const;
    // The image's size at the drawing DPI; false for a bitmap that cannot be read.
    bool ScaledSize(HBITMAP image, BITMAP& info, SIZE& size) const;

    std::vector<std::pair<UINT, BitmapOwner>> m_images;
    UINT m_dpi = kDesignDpi;
};
