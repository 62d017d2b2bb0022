/*
 * Loads a TOOLBAR resource and its bitmap of the same id, cuts the strip into one premultiplied
 * 32-bit bitmap per command id, and serves those bitmaps to owner-drawn menu items. Load parses
 * the slot list, and SliceImages fills the vector, which replaces m_images only on full success.
 * Mark and Unmark walk a menu tree setting or clearing HBMMENU_CALLBACK on the items that have an
 * image. Measure and Draw then answer WM_MEASUREITEM and WM_DRAWITEM only for items that carry
 * that mark, sizing the image for m_dpi and alpha-blending it centred in the item.
 */
#include "controlpanel/toolkit/MenuItemImages.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr WORD kToolbarResourceType = 241;

// The TOOLBAR resource: version 1, image width and height, the count of slots, then one
// command id per slot.
bool ParseToolbarResource(const std::uint8_t* data, DWORD size, int& width, int& height, std::vector<UINT>& ids)
{
    // Words are copied out rather than read in place, since the resource data need not be aligned
    // for WORD.
    auto word = [data](size_t index) {
        WORD value = 0;
        std::memcpy(&value, data + index * 2, sizeof(value));
        return value;
    };
    if (size < 8 || word(0) != 1) {
        return false;
    }
    width = word(1);
    height = word(2);
    const size_t count = word(3);
    // The header is four words; count slots need 2 * count more bytes, so 5 slots need at least 18
    // bytes.
    if (width <= 0 || height <= 0 || width > 256 || height > 256 || size < 8 + 2 * count) {
        return false;
    }
    ids.clear();
    for (size_t i = 0; i < count; ++i) {
        ids.push_back(word(4 + i)); // 0 is a separator: it takes no image
    }
    return true;
}

std::uint32_t Premultiply(std::uint32_t p)
{
    const std::uint32_t a = p >> 24;
    // Rounds to nearest: c = 200 and a = 128 give (25600 + 127) / 255 = 100.
    auto channel = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (channel((p >> 16) & 0xFF) << 16) | (channel((p >> 8) & 0xFF) << 8) | channel(p & 0xFF);
}

std::uint32_t Keyed(std::uint32_t p)
{
    const std::uint32_t rgb = p & 0xFFFFFF;
    // Background pixels become fully transparent zero; every other pixel becomes opaque with alpha
    // 0xFF.
    if (rgb == 0xC0C0C0 || rgb == 0xFF00FF) {
        return 0;
    }
    return 0xFF000000u | rgb;
}

// Cuts the strip into one 32-bit premultiplied bitmap per command. A strip without alpha
// marks its background in the toolbar editors' colours: light grey (192,192,192) or
// magenta (255,0,255).
bool SliceImages(HBITMAP strip, int width, int height, const std::vector<UINT>& ids,
                 std::vector<std::pair<UINT, BitmapOwner>>& images)
{
    BITMAP info{};
    if (::GetObjectW(strip, sizeof(info), &info) != sizeof(info) || info.bmWidth <= 0 || info.bmHeight < height) {
        return false;
    }
    const int stripWidth = info.bmWidth;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = stripWidth;
    header.bmiHeader.biHeight = -height; // top-down
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(stripWidth) * static_cast<size_t>(height));
    // The screen's device context for the duration of the conversion.
    const WindowDcScope screen(nullptr);
    // GetDIBits returns the rows it copied; anything short of height fails the whole load.
    if (screen.Dc() == nullptr ||
        ::GetDIBits(screen.Dc(), strip, 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS) !=
            height) {
        return false;
    }
    bool hasAlpha = false;
    // Only a 32-bit strip can carry alpha, and one whose alpha bytes are all zero is keyed as
    // well, since its zero alpha would otherwise make every image vanish.
    if (info.bmBitsPixel == 32) {
        for (std::uint32_t p : pixels) {
            hasAlpha = hasAlpha || (p >> 24) != 0;
        }
    }
    // Only non-zero ids take a slot: ids {10, 0, 11} with width 16 put 10 at x = 0 and 11 at x =
    // 16.
    int slot = 0;
    for (UINT id : ids) {
        if (id == 0) {
            continue;
        }
        const int left = slot++ * width;
        // Images cut before the break stay, and the call still succeeds.
        if (left + width > stripWidth) {
            break; // a resource naming more images than its bitmap holds
        }
        BITMAPINFO imageHeader = header;
        imageHeader.bmiHeader.biWidth = width;
        void* bits = nullptr;
        // The image shares the strip's top-down 32-bit header with the width narrowed, so its bits
        // are rows of width pixels from the top.
        BitmapOwner image(::CreateDIBSection(screen.Dc(), &imageHeader, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!image || bits == nullptr) {
            return false;
        }
        auto* out = static_cast<std::uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = pixels[static_cast<size_t>(y) * stripWidth + left + x];
                out[y * width + x] = hasAlpha ? Premultiply(p) : Keyed(p);
            }
        }
        ::GdiFlush();
        images.emplace_back(id, std::move(image));
    }
    return true;
}

// Calls visit(menu, position, item) for each command item of `menu` and its submenus,
// with the item's id and bitmap read.
template <class Visit>
void ForEachCommandItem(HMENU menu, Visit&& visit)
{
    // A failed count is -1, and the loop then does nothing.
    const int count = ::GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
            continue;
        }
        // An item with a submenu is only descended into; its own id is never marked.
        if (item.hSubMenu != nullptr) {
            ForEachCommandItem(item.hSubMenu, visit);
        } else {
            visit(menu, static_cast<UINT>(position), item);
        }
    }
}

void SetItemBitmap(HMENU menu, UINT position, HBITMAP bitmap)
{
    MENUITEMINFOW set{};
    set.cbSize = sizeof(set);
    set.fMask = MIIM_BITMAP;
    set.hbmpItem = bitmap;
    // An item that does not take the mark shows its text alone.
    (void)::SetMenuItemInfoW(menu, position, TRUE, &set);
}

} // namespace

bool MenuItemImages::Load(int toolbarResourceId)
{
    m_images.clear();
    // The images come from the program's own module.
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(toolbarResourceId), MAKEINTRESOURCEW(kToolbarResourceType));
    if (found == nullptr) {
        return false;
    }
    const DWORD size = ::SizeofResource(module, found);
    HGLOBAL loaded = ::LoadResource(module, found);
    const auto* data = loaded != nullptr ? static_cast<const std::uint8_t*>(::LockResource(loaded)) : nullptr;
    std::vector<UINT> ids;
    int width = 0;
    int height = 0;
    if (data == nullptr || !ParseToolbarResource(data, size, width, height, ids)) {
        return false;
    }
    BitmapOwner strip(static_cast<HBITMAP>(
        ::LoadImageW(module, MAKEINTRESOURCEW(toolbarResourceId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    if (!strip) {
        return false;
    }
    std::vector<std::pair<UINT, BitmapOwner>> images;
    if (!SliceImages(strip.Get(), width, height, ids, images)) {
        return false;
    }
    m_images = std::move(images);
    return true;
}

HBITMAP MenuItemImages::Find(UINT commandId) const
{
    // A linear search; for a duplicated id the first image wins.
    for (const auto& image : m_images) {
        if (image.first == commandId) {
            return image.second.Get();
        }
    }
    return nullptr;
}

void MenuItemImages::Mark(HMENU menu) const
{
    if (menu == nullptr || m_images.empty()) {
        return;
    }
    ForEachCommandItem(menu, [this](HMENU owner, UINT position, const MENUITEMINFOW& item) {
        if (Find(item.wID) != nullptr) {
            SetItemBitmap(owner, position, HBMMENU_CALLBACK);
        }
    });
}

void MenuItemImages::Unmark(HMENU menu) const
{
    if (menu == nullptr || m_images.empty()) {
        return;
    }
    ForEachCommandItem(menu, [this](HMENU owner, UINT position, const MENUITEMINFOW& item) {
        // Only items still carrying the callback mark and having an image lose it, so items with
        // other bitmaps are untouched.
        if (item.hbmpItem == HBMMENU_CALLBACK && Find(item.wID) != nullptr) {
            SetItemBitmap(owner, position, nullptr);
        }
    });
}

bool MenuItemImages::IsMarkedItem(HMENU menu, UINT commandId) const
{
    if (menu == nullptr || Find(commandId) == nullptr) {
        return false;
    }
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    // Looked up by command id, which also finds items in submenus.
    return ::GetMenuItemInfoW(menu, commandId, FALSE, &item) && item.hbmpItem == HBMMENU_CALLBACK;
}

bool MenuItemImages::ScaledSize(HBITMAP image, BITMAP& info, SIZE& size) const
{
    if (::GetObjectW(image, sizeof(info), &info) != sizeof(info)) {
        return false;
    }
    size = SIZE{ScaleForDpi(info.bmWidth, m_dpi), ScaleForDpi(info.bmHeight, m_dpi)};
    return true;
}

bool MenuItemImages::Measure(HMENU menu, MEASUREITEMSTRUCT& measure) const
{
    BITMAP info{};
    SIZE size{};
    // False leaves the message to the owner for other controls and for unmarked items.
    if (measure.CtlType != ODT_MENU || !IsMarkedItem(menu, measure.itemID) ||
        !ScaledSize(Find(measure.itemID), info, size)) {
        return false;
    }
    measure.itemWidth = static_cast<UINT>(size.cx);
    measure.itemHeight = static_cast<UINT>(size.cy);
    return true;
}

bool MenuItemImages::Draw(HMENU menu, const DRAWITEMSTRUCT& draw) const
{
    if (draw.CtlType != ODT_MENU || draw.hDC == nullptr || !IsMarkedItem(menu, draw.itemID)) {
        return false;
    }
    HBITMAP image = Find(draw.itemID);
    BITMAP info{};
    SIZE size{};
    if (!ScaledSize(image, info, size)) {
        return false;
    }
    // A memory DC holds the image as the source of the blend.
    const MemoryDcOwner source(::CreateCompatibleDC(draw.hDC));
    if (source.Get() == nullptr) {
        return true; // nothing to draw with; the item keeps its text
    }
    SelectObjectScope select(source.Get(), image);
    const RECT& r = draw.rcItem;
    // Centred in the item: a 20-pixel-high item with a 16-pixel image gives y = top + 2.
    const int x = r.left + ((r.right - r.left) - size.cx) / 2;
    const int y = r.top + ((r.bottom - r.top) - size.cy) / 2;
    // A disabled item shows its image faded.
    const BYTE opacity = (draw.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0 ? 96 : 255;
    // AC_SRC_ALPHA blends by per-pixel alpha, which expects the premultiplied pixels that
    // SliceImages wrote.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity, AC_SRC_ALPHA};
    (void)::GdiAlphaBlend(draw.hDC, x, y, size.cx, size.cy, source.Get(), 0, 0, info.bmWidth, info.bmHeight,
                          blend); // a failed blend leaves the item without its image
    return true;
}
