#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/WindowImpl.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

// The window's menu drawn as a flat toolbar, one button per top-level popup, for a rebar
// band. A click on a button (or a hover while a popup is open) drops the popup down below
// it; Alt or F10 alone puts the bar in keyboard mode, Alt+mnemonic opens a popup. The
// popups are tracked with the top-level window as owner, so the frame receives
// WM_INITMENUPOPUP, WM_MENUSELECT and WM_COMMAND exactly as from a real menu bar.
//
// The object owns its window (a container of our class with the toolbar inside, so that
// the toolbar's notifications come to us), the menu it was given, the images it built for
// the menu items and the font of the buttons. While it lives it subclasses the top-level
// window to draw those images (WM_MEASUREITEM, WM_DRAWITEM of its own items only).
class CommandBar : public WindowImpl<CommandBar> {
public:
    // Asks the bar to drop a popup down: wParam the button index, lParam nonzero when the
    // keyboard opened it (the first item is then selected). Posted, so that the modal menu
    // loop never runs inside a message filter or a toolbar's own mouse handling.
    static constexpr UINT kOpenPopupMessage = WM_USER + 0x200;
    static constexpr UINT kToolbarId = 1;
    static constexpr UINT kRebarBandStyle = RBBS_NOGRIPPER | RBBS_CHILDEDGE;

    CommandBar() = default;
    ~CommandBar() override
    {
        // The window goes first, while the object is whole; then the menu (members in
        // reverse order), and only then the images the menu items showed.
        DestroyWindow();
    }

    static const wchar_t* WindowClassName() { return L"Kuvo.CommandBar"; }
    static void WindowClassInfo(WNDCLASSEXW& info)
    {
        info.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    }

    // style: the window styles (WS_CHILD, WS_VISIBLE, clipping) and the toolbar styles
    // (TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN);
    // the toolbar styles a menu bar cannot do without are added in any case.
    HWND Create(HWND parent, DWORD style)
    {
        INITCOMMONCONTROLSEX init{sizeof(init), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
        ::InitCommonControlsEx(&init);
        const DWORD windowStyles = (style & 0xFFFF0000u) | WS_CHILD | WS_CLIPCHILDREN;
        const RECT initial{0, 0, 100, 22};
        if (WindowImpl::Create(parent, &initial, nullptr, windowStyles, 0) == nullptr) {
            return nullptr;
        }
        const DWORD toolbarStyles = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | (style & 0xFFFFu) |
                                    TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN;
        m_toolbar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, toolbarStyles, 0, 0, 100, 22, m_hWnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kToolbarId)),
                                      ::GetModuleHandleW(nullptr), nullptr);
        if (m_toolbar == nullptr ||
            !::SetWindowSubclass(m_toolbar, &CommandBar::ToolbarProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
            // The toolbar, if any, is our child and goes with us.
            DestroyWindow();
            return nullptr;
        }
        // The popups' owner asks its menu items' images to be measured and drawn; the
        // items with our images are answered here. Without it the items show no image.
        m_owner = ::GetAncestor(parent, GA_ROOT);
        if (m_owner != nullptr &&
            !::SetWindowSubclass(m_owner, &CommandBar::OwnerProc, kOwnerSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
            m_owner = nullptr;
        }
        ::SendMessageW(m_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        // No images on the buttons themselves: text only, like a menu bar.
        ::SendMessageW(m_toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
        ::SendMessageW(m_toolbar, TB_SETMAXTEXTROWS, 1, 0);
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
            m_font.Reset(::CreateFontIndirectW(&metrics.lfMenuFont));
        }
        if (m_font) {
            ::SendMessageW(m_toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.Get()), FALSE);
        }
        ShowMnemonics();
        return m_hWnd;
    }

    HWND GetToolBar() const { return m_toolbar; }
    HMENU GetMenu() const { return m_menu.Get(); }

    // Takes the menu in any case (the caller lets go of it); false when there is no bar to
    // show it or a button could not be added.
    bool AttachMenu(HMENU menu)
    {
        if (menu != m_menu.Get()) {
            ClearItemImages();
            m_menu.Reset(menu);
        }
        RemoveButtons();
        if (m_toolbar == nullptr || menu == nullptr) {
            return false;
        }
        const int count = ::GetMenuItemCount(menu);
        bool ok = count >= 0;
        for (int position = 0; position < count; ++position) {
            std::wstring text;
            MENUITEMINFOW item{};
            item.cbSize = sizeof(item);
            item.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_STATE;
            if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item) || item.hSubMenu == nullptr) {
                continue; // a top-level command or separator has no popup to drop down
            }
            text.assign(item.cch + 1, L'\0');
            item.dwTypeData = text.data();
            item.cch = static_cast<UINT>(text.size());
            if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
                ok = false;
                continue;
            }
            text.resize(item.cch);
            TBBUTTON button{};
            button.iBitmap = I_IMAGENONE;
            button.idCommand = static_cast<int>(m_buttons.size()) + 1;
            button.fsState = (item.fState & MFS_DISABLED) != 0 ? 0 : TBSTATE_ENABLED;
            button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
            button.iString = reinterpret_cast<INT_PTR>(text.c_str());
            if (!::SendMessageW(m_toolbar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button))) {
                ok = false;
                continue;
            }
            m_buttons.push_back(Button{position, Mnemonic(text), text});
        }
        ApplyItemImages(menu);
        FitToButtons();
        return ok;
    }

    // The TOOLBAR resource (type 241) and its bitmap of the same id: each image is shown
    // beside the menu item with the command id of its slot.
    bool LoadImages(int toolbarResourceId)
    {
        ClearItemImages();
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
        if (m_menu) {
            ApplyItemImages(m_menu.Get());
        }
        return true;
    }

    // The images are drawn at the size of this DPI (the bitmap's own size at 96).
    void SetImageDpi(UINT dpi) { m_imageDpi = dpi != 0 ? dpi : kDesignDpi; }

    // The image shown beside the item with this command id, or null.
    HBITMAP GetItemImage(UINT commandId) const
    {
        for (const auto& image : m_images) {
            if (image.first == commandId) {
                return image.second.Get();
            }
        }
        return nullptr;
    }

    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    std::wstring GetButtonText(int index) const
    {
        if (index < 0 || index >= GetButtonCount()) {
            return {};
        }
        wchar_t text[128]{};
        const LRESULT length =
            ::SendMessageW(m_toolbar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(index + 1), reinterpret_cast<LPARAM>(text));
        return length > 0 && length < 128 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
    }
    int GetHotItem() const { return m_toolbar != nullptr ? static_cast<int>(::SendMessageW(m_toolbar, TB_GETHOTITEM, 0, 0)) : -1; }
    bool IsKeyboardMode() const { return m_keyboardMode; }
    // The index of the button whose popup is open, or -1.
    int GetOpenPopup() const { return m_current; }

    // Drops popup `index` down once the message loop gets to it.
    bool OpenPopup(int index, bool keyboard)
    {
        return index >= 0 && index < GetButtonCount() &&
               ::PostMessageW(m_hWnd, kOpenPopupMessage, static_cast<WPARAM>(index), keyboard ? 1 : 0) != FALSE;
    }

    // Keyboard access; the frame's message filter passes every message of the thread.
    bool PreTranslateMessage(MSG& msg)
    {
        if (m_hWnd == nullptr || m_buttons.empty() || m_current >= 0 || msg.hwnd == nullptr) {
            return false;
        }
        HWND root = ::GetAncestor(m_hWnd, GA_ROOT);
        if (msg.hwnd != root && ::GetAncestor(msg.hwnd, GA_ROOT) != root) {
            return false; // another top-level window of the thread (a mixer, a dialog)
        }
        switch (msg.message) {
        case WM_SYSKEYDOWN:
            if (msg.wParam == VK_MENU) {
                if ((msg.lParam & (1 << 30)) == 0) {
                    m_altAlone = true; // until another key comes
                }
                return false;
            }
            m_altAlone = false;
            if (msg.wParam == VK_F10 && (::GetKeyState(VK_SHIFT) & 0x8000) == 0) {
                if (m_keyboardMode) {
                    LeaveKeyboardMode();
                } else {
                    EnterKeyboardMode(0);
                }
                return true;
            }
            if (const int index = FindMnemonic(VirtualKeyChar(msg.wParam)); index >= 0) {
                LeaveKeyboardMode();
                return OpenPopup(index, true);
            }
            return false;
        case WM_SYSCHAR:
            if (const int index = FindMnemonic(static_cast<wchar_t>(msg.wParam)); index >= 0) {
                LeaveKeyboardMode();
                return OpenPopup(index, true);
            }
            return false;
        case WM_SYSKEYUP:
            if (msg.wParam == VK_MENU && m_altAlone) {
                m_altAlone = false;
                if (m_keyboardMode) {
                    LeaveKeyboardMode();
                } else {
                    EnterKeyboardMode(0);
                }
                // Not to DefWindowProc: it would enter the system menu's own menu mode.
                return true;
            }
            return msg.wParam == VK_F10;
        case WM_KEYDOWN:
            m_altAlone = false;
            return m_keyboardMode && OnKeyboardModeKey(msg.wParam);
        case WM_KEYUP:
        case WM_CHAR:
            // The rest of a key that keyboard mode took.
            return m_keyboardMode;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
            m_altAlone = false;
            LeaveKeyboardMode();
            return false;
        default:
            return false;
        }
    }

    bool ProcessWindowMessage(WindowMessage& m)
    {
        switch (m.message) {
        case WM_SIZE:
            if (m_toolbar != nullptr) {
                ::MoveWindow(m_toolbar, 0, 0, LOWORD(m.lParam), HIWORD(m.lParam), TRUE);
            }
            return true;
        case kOpenPopupMessage:
            TrackPopups(static_cast<int>(m.wParam), m.lParam != 0);
            return true;
        case TB_GETMAXSIZE:
        case TB_GETIDEALSIZE:
            // The rebar asks the band's child for its size as it would a toolbar.
            m.result = m_toolbar != nullptr ? ::SendMessageW(m_toolbar, m.message, m.wParam, m.lParam) : 0;
            return true;
        case WM_SETTINGCHANGE:
            // A new menu font or metrics: the buttons are measured again.
            if (m_toolbar != nullptr && m.wParam == SPI_SETNONCLIENTMETRICS) {
                UpdateFont();
            }
            return false;
        case WM_ERASEBKGND:
            m.result = 1; // the toolbar covers the whole window
            return true;
        case WM_DESTROY:
            if (m_owner != nullptr) {
                ::RemoveWindowSubclass(m_owner, &CommandBar::OwnerProc, kOwnerSubclassId);
                m_owner = nullptr;
            }
            return false;
        default:
            return false;
        }
    }

    // A rebar for the command bar: a child of `parent` with id `id`. Null when it could not
    // be created or set up (it is then already destroyed).
    static HWND CreateReBar(HWND parent, UINT id = 0xE800)
    {
        INITCOMMONCONTROLSEX init{sizeof(init), ICC_COOL_CLASSES | ICC_BAR_CLASSES};
        ::InitCommonControlsEx(&init);
        HWND rebar = ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr,
                                       WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | RBS_VARHEIGHT |
                                           RBS_BANDBORDERS | RBS_AUTOSIZE | CCS_NODIVIDER,
                                       0, 0, 100, 100, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                       ::GetModuleHandleW(nullptr), nullptr);
        if (rebar == nullptr) {
            return nullptr;
        }
        REBARINFO info{};
        info.cbSize = sizeof(info);
        if (!::SendMessageW(rebar, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&info))) {
            ::DestroyWindow(rebar);
            return nullptr;
        }
        return rebar;
    }

    // Adds `child` as a new band, as tall as the child needs and as wide as its ideal size.
    static bool AddBand(HWND rebar, HWND child)
    {
        if (rebar == nullptr || child == nullptr) {
            return false;
        }
        SIZE size{};
        if (!AskIdealSize(child, size)) {
            RECT r{};
            ::GetWindowRect(child, &r);
            size = SIZE{r.right - r.left, r.bottom - r.top};
        }
        REBARBANDINFOW band{};
        // The size the common controls of every version accept (the newer fields are
        // chevron state that a band without a chevron does not use).
        band.cbSize = REBARBANDINFOW_V6_SIZE;
        band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE | RBBIM_IDEALSIZE | RBBIM_ID;
        band.fStyle = kRebarBandStyle;
        band.hwndChild = child;
        band.cxMinChild = 0;
        band.cyMinChild = static_cast<UINT>(size.cy);
        band.cyChild = static_cast<UINT>(size.cy);
        band.cx = static_cast<UINT>(size.cx);
        band.cxIdeal = static_cast<UINT>(size.cx);
        band.wID = static_cast<UINT>(::SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0));
        return ::SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)) != 0;
    }

private:
    static constexpr WORD kToolbarResourceType = 241;
    static constexpr UINT_PTR kSubclassId = 0x4B43;      // any value unique to this subclass
    static constexpr UINT_PTR kOwnerSubclassId = 0x4B44; // the same for the owner's

    struct Button {
        int menuPosition;
        wchar_t mnemonic;
        std::wstring text;
    };

    // The WH_MSGFILTER hook of one tracking: installed for the popups of one click or key,
    // removed when the last of them closed.
    class MenuHook {
    public:
        explicit MenuHook(CommandBar* bar) : m_previous(std::exchange(t_tracking, bar))
        {
            m_hook = ::SetWindowsHookExW(WH_MSGFILTER, &CommandBar::MenuFilterProc, nullptr, ::GetCurrentThreadId());
        }
        ~MenuHook()
        {
            if (m_hook != nullptr) {
                ::UnhookWindowsHookEx(m_hook);
            }
            t_tracking = m_previous;
        }
        MenuHook(const MenuHook&) = delete;
        MenuHook& operator=(const MenuHook&) = delete;

    private:
        CommandBar* m_previous;
        HHOOK m_hook = nullptr;
    };

    // A memory DC compatible with another, for one drawing.
    class MemoryDc {
    public:
        explicit MemoryDc(HDC like) : m_dc(::CreateCompatibleDC(like)) {}
        ~MemoryDc()
        {
            if (m_dc != nullptr) {
                ::DeleteDC(m_dc);
            }
        }
        MemoryDc(const MemoryDc&) = delete;
        MemoryDc& operator=(const MemoryDc&) = delete;
        HDC Get() const { return m_dc; }

    private:
        HDC m_dc;
    };

    static inline thread_local CommandBar* t_tracking = nullptr;

    static bool AskIdealSize(HWND child, SIZE& size)
    {
        wchar_t className[64]{};
        ::GetClassNameW(child, className, 64);
        if (::lstrcmpiW(className, TOOLBARCLASSNAMEW) != 0 && ::lstrcmpiW(className, WindowClassName()) != 0) {
            return false;
        }
        size = SIZE{};
        return ::SendMessageW(child, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size)) != 0 && size.cx > 0 &&
               size.cy > 0;
    }

    static bool ParseToolbarResource(const std::uint8_t* data, DWORD size, int& width, int& height,
                                     std::vector<UINT>& ids)
    {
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
        if (width <= 0 || height <= 0 || width > 256 || height > 256 || size < 8 + 2 * count) {
            return false;
        }
        ids.clear();
        for (size_t i = 0; i < count; ++i) {
            ids.push_back(word(4 + i)); // 0 is a separator: it takes no image
        }
        return true;
    }

    // Cuts the strip into one 32-bit premultiplied bitmap per command. A strip without
    // alpha marks its background in the toolbar editors' colours: light grey (192,192,192)
    // or magenta (255,0,255).
    static bool SliceImages(HBITMAP strip, int width, int height, const std::vector<UINT>& ids,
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
        if (screen.Dc() == nullptr ||
            ::GetDIBits(screen.Dc(), strip, 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS) !=
                height) {
            return false;
        }
        bool hasAlpha = false;
        if (info.bmBitsPixel == 32) {
            for (std::uint32_t p : pixels) {
                hasAlpha = hasAlpha || (p >> 24) != 0;
            }
        }
        int slot = 0;
        for (UINT id : ids) {
            if (id == 0) {
                continue;
            }
            const int left = slot++ * width;
            if (left + width > stripWidth) {
                break; // a resource naming more images than its bitmap holds
            }
            BITMAPINFO imageHeader = header;
            imageHeader.bmiHeader.biWidth = width;
            void* bits = nullptr;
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

    static std::uint32_t Premultiply(std::uint32_t p)
    {
        const std::uint32_t a = p >> 24;
        auto channel = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        return (a << 24) | (channel((p >> 16) & 0xFF) << 16) | (channel((p >> 8) & 0xFF) << 8) | channel(p & 0xFF);
    }
    static std::uint32_t Keyed(std::uint32_t p)
    {
        const std::uint32_t rgb = p & 0xFFFFFF;
        if (rgb == 0xC0C0C0 || rgb == 0xFF00FF) {
            return 0;
        }
        return 0xFF000000u | rgb;
    }

    // The items with an image are drawn by us (HBMMENU_CALLBACK): a 32-bit bitmap handed
    // to the menu would be alpha-blended by Windows, but Wine copies it as it is (black
    // where it is transparent) and inverts it when the item is highlighted.
    void ApplyItemImages(HMENU menu)
    {
        if (menu == nullptr || m_images.empty()) {
            return;
        }
        const int count = ::GetMenuItemCount(menu);
        for (int position = 0; position < count; ++position) {
            MENUITEMINFOW item{};
            item.cbSize = sizeof(item);
            item.fMask = MIIM_ID | MIIM_SUBMENU;
            if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
                continue;
            }
            if (item.hSubMenu != nullptr) {
                ApplyItemImages(item.hSubMenu);
                continue;
            }
            if (GetItemImage(item.wID) != nullptr) {
                MENUITEMINFOW set{};
                set.cbSize = sizeof(set);
                set.fMask = MIIM_BITMAP;
                set.hbmpItem = HBMMENU_CALLBACK;
                // An item that does not take the image shows its text alone.
                (void)::SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &set);
            }
        }
    }

    void ClearItemImages()
    {
        if (m_menu && !m_images.empty()) {
            ClearItemImages(m_menu.Get());
        }
        m_images.clear();
    }
    void ClearItemImages(HMENU menu)
    {
        const int count = ::GetMenuItemCount(menu);
        for (int position = 0; position < count; ++position) {
            MENUITEMINFOW item{};
            item.cbSize = sizeof(item);
            item.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_BITMAP;
            if (!::GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item)) {
                continue;
            }
            if (item.hSubMenu != nullptr) {
                ClearItemImages(item.hSubMenu);
            } else if (item.hbmpItem == HBMMENU_CALLBACK && GetItemImage(item.wID) != nullptr) {
                MENUITEMINFOW set{};
                set.cbSize = sizeof(set);
                set.fMask = MIIM_BITMAP;
                set.hbmpItem = nullptr;
                (void)::SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &set); // best effort
            }
        }
    }

    void RemoveButtons()
    {
        if (m_toolbar != nullptr) {
            while (::SendMessageW(m_toolbar, TB_BUTTONCOUNT, 0, 0) > 0) {
                if (!::SendMessageW(m_toolbar, TB_DELETEBUTTON, 0, 0)) {
                    break;
                }
            }
        }
        m_buttons.clear();
        LeaveKeyboardMode();
    }

    // The window takes the size of its buttons; the rebar band takes that as its ideal.
    void FitToButtons()
    {
        SIZE size{};
        if (m_toolbar == nullptr || !::SendMessageW(m_toolbar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size))) {
            return;
        }
        if (size.cy <= 0) {
            const DWORD buttonSize = static_cast<DWORD>(::SendMessageW(m_toolbar, TB_GETBUTTONSIZE, 0, 0));
            size.cy = HIWORD(buttonSize);
        }
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void UpdateFont()
    {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
            return;
        }
        FontOwner font(::CreateFontIndirectW(&metrics.lfMenuFont));
        if (!font) {
            return;
        }
        ::SendMessageW(m_toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
        m_font = std::move(font);
        ::SendMessageW(m_toolbar, TB_AUTOSIZE, 0, 0);
        FitToButtons();
    }

    void ShowMnemonics()
    {
        if (m_toolbar != nullptr) {
            ::SendMessageW(m_toolbar, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
        }
    }

    static wchar_t Mnemonic(const std::wstring& text)
    {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == L'&') {
                if (text[i + 1] != L'&') {
                    return static_cast<wchar_t>(std::towupper(text[i + 1]));
                }
                ++i; // "&&" is a literal ampersand
            }
        }
        return 0;
    }

    static wchar_t VirtualKeyChar(WPARAM key)
    {
        if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
            return static_cast<wchar_t>(key);
        }
        return 0;
    }

    int FindMnemonic(wchar_t c) const
    {
        if (c == 0) {
            return -1;
        }
        const wchar_t upper = static_cast<wchar_t>(std::towupper(c));
        for (size_t i = 0; i < m_buttons.size(); ++i) {
            if (m_buttons[i].mnemonic == upper && IsButtonEnabled(static_cast<int>(i))) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    bool IsButtonEnabled(int index) const
    {
        return ::SendMessageW(m_toolbar, TB_ISBUTTONENABLED, static_cast<WPARAM>(index + 1), 0) != 0;
    }

    void EnterKeyboardMode(int hot)
    {
        m_keyboardMode = true;
        ShowMnemonics();
        ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(hot), 0);
    }
    void LeaveKeyboardMode()
    {
        if (!m_keyboardMode) {
            return;
        }
        m_keyboardMode = false;
        if (m_toolbar != nullptr) {
            ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(-1), 0);
        }
    }

    bool OnKeyboardModeKey(WPARAM key)
    {
        const int count = GetButtonCount();
        int hot = GetHotItem();
        if (hot < 0 || hot >= count) {
            hot = 0;
        }
        switch (key) {
        case VK_LEFT:
            ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>((hot + count - 1) % count), 0);
            return true;
        case VK_RIGHT:
            ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>((hot + 1) % count), 0);
            return true;
        case VK_DOWN:
        case VK_UP:
        case VK_RETURN:
            LeaveKeyboardMode();
            return OpenPopup(hot, true);
        case VK_ESCAPE:
        case VK_MENU:
            LeaveKeyboardMode();
            return true;
        default:
            if (const int index = FindMnemonic(VirtualKeyChar(key)); index >= 0) {
                LeaveKeyboardMode();
                return OpenPopup(index, true);
            }
            // Like a menu bar: other keys do nothing while it has the keyboard.
            return true;
        }
    }

    // Drops popups down one after the other while the user moves between buttons; returns
    // when a popup closed without a move (a command, Esc, a click elsewhere).
    void TrackPopups(int index, bool keyboard)
    {
        if (m_current >= 0 || m_menu.Get() == nullptr) {
            return; // already tracking: a second request while a popup is open is stale
        }
        HWND owner = ::GetAncestor(m_hWnd, GA_ROOT);
        int last = -1;
        {
            MenuHook hook(this);
            while (index >= 0 && index < GetButtonCount()) {
                HMENU popup = ::GetSubMenu(m_menu.Get(), m_buttons[static_cast<size_t>(index)].menuPosition);
                if (popup == nullptr) {
                    break;
                }
                m_current = index;
                m_next = -1;
                m_nextByKeyboard = false;
                m_escaped = false;
                const WPARAM id = static_cast<WPARAM>(index + 1);
                ::SendMessageW(m_toolbar, TB_PRESSBUTTON, id, MAKELPARAM(TRUE, 0));
                RECT button{};
                ::SendMessageW(m_toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&button));
                ::MapWindowPoints(m_toolbar, nullptr, reinterpret_cast<POINT*>(&button), 2);
                TPMPARAMS params{};
                params.cbSize = sizeof(params);
                params.rcExclude = button;
                if (keyboard) {
                    // The menu loop reads it first and selects the first item, as a menu
                    // opened from the keyboard does.
                    ::PostMessageW(m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
                }
                // Without TPM_RETURNCMD the chosen command goes to the owner as WM_COMMAND.
                (void)::TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON | TPM_VERTICAL,
                                         button.left, button.bottom, owner, &params);
                ::SendMessageW(m_toolbar, TB_PRESSBUTTON, id, MAKELPARAM(FALSE, 0));
                last = index;
                index = m_next;
                keyboard = m_nextByKeyboard;
            }
            m_current = -1;
        }
        if (m_escaped && last >= 0) {
            // Esc on a popup goes back to the bar with its button highlighted.
            EnterKeyboardMode(last);
        } else {
            ::SendMessageW(m_toolbar, TB_SETHOTITEM, static_cast<WPARAM>(-1), 0);
        }
    }

    // The popup on screen and whether the item highlighted in it opened a submenu.
    HMENU CurrentPopup() const
    {
        if (m_current < 0 || m_current >= GetButtonCount() || !m_menu) {
            return nullptr;
        }
        return ::GetSubMenu(m_menu.Get(), m_buttons[static_cast<size_t>(m_current)].menuPosition);
    }
    static HMENU HighlightedSubmenu(HMENU menu)
    {
        if (menu == nullptr) {
            return nullptr;
        }
        const int count = ::GetMenuItemCount(menu);
        for (int position = 0; position < count; ++position) {
            if ((::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_HILITE) != 0) {
                return ::GetSubMenu(menu, position);
            }
        }
        return nullptr;
    }
    static bool HasHighlight(HMENU menu)
    {
        const int count = menu != nullptr ? ::GetMenuItemCount(menu) : 0;
        for (int position = 0; position < count; ++position) {
            if ((::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_HILITE) != 0) {
                return true;
            }
        }
        return false;
    }

    int ButtonAt(const MSG& msg) const
    {
        POINT p{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
        if (msg.hwnd != nullptr) {
            ::ClientToScreen(msg.hwnd, &p);
        }
        ::ScreenToClient(m_toolbar, &p);
        RECT client{};
        ::GetClientRect(m_toolbar, &client);
        if (!::PtInRect(&client, p)) {
            return -1;
        }
        const int index = static_cast<int>(::SendMessageW(m_toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
        return index >= 0 && index < GetButtonCount() ? index : -1;
    }

    void SwitchTo(int index, bool keyboard)
    {
        m_next = index;
        m_nextByKeyboard = keyboard;
        ::EndMenu();
    }

    // A message inside the popup's modal loop; true swallows it.
    bool OnMenuMessage(const MSG& msg)
    {
        const int count = GetButtonCount();
        switch (msg.message) {
        case WM_KEYDOWN: {
            HMENU submenu = HighlightedSubmenu(CurrentPopup());
            if (msg.wParam == VK_RIGHT && submenu == nullptr) {
                SwitchTo((m_current + 1) % count, true);
                return true;
            }
            if (msg.wParam == VK_LEFT && !HasHighlight(submenu)) {
                SwitchTo((m_current + count - 1) % count, true);
                return true;
            }
            if (msg.wParam == VK_ESCAPE && !HasHighlight(submenu)) {
                m_escaped = true; // the popup itself closes: back to the bar
            }
            return false;
        }
        case WM_MOUSEMOVE: {
            const int index = ButtonAt(msg);
            if (index >= 0 && index != m_current && IsButtonEnabled(index)) {
                SwitchTo(index, false);
                return true;
            }
            return false;
        }
        case WM_LBUTTONDOWN: {
            const int index = ButtonAt(msg);
            if (index == m_current) {
                SwitchTo(-1, false); // a click on the open popup's button closes it
                return true;
            }
            if (index >= 0 && IsButtonEnabled(index)) {
                SwitchTo(index, false);
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

    static LRESULT CALLBACK MenuFilterProc(int code, WPARAM wParam, LPARAM lParam)
    {
        CommandBar* self = t_tracking;
        if (code == MSGF_MENU && self != nullptr && lParam != 0 && self->m_current >= 0 &&
            self->OnMenuMessage(*reinterpret_cast<const MSG*>(lParam))) {
            return TRUE;
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // Whether `commandId` is an item of our menu whose image we draw.
    bool IsImageItem(UINT commandId) const
    {
        if (!m_menu || GetItemImage(commandId) == nullptr) {
            return false;
        }
        MENUITEMINFOW item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_BITMAP;
        return ::GetMenuItemInfoW(m_menu.Get(), commandId, FALSE, &item) && item.hbmpItem == HBMMENU_CALLBACK;
    }

    bool MeasureItemImage(MEASUREITEMSTRUCT& measure) const
    {
        if (measure.CtlType != ODT_MENU || !IsImageItem(measure.itemID)) {
            return false;
        }
        BITMAP info{};
        if (::GetObjectW(GetItemImage(measure.itemID), sizeof(info), &info) != sizeof(info)) {
            return false;
        }
        measure.itemWidth = static_cast<UINT>(ScaleForDpi(info.bmWidth, m_imageDpi));
        measure.itemHeight = static_cast<UINT>(ScaleForDpi(info.bmHeight, m_imageDpi));
        return true;
    }

    bool DrawItemImage(const DRAWITEMSTRUCT& draw) const
    {
        if (draw.CtlType != ODT_MENU || draw.hDC == nullptr || !IsImageItem(draw.itemID)) {
            return false;
        }
        HBITMAP image = GetItemImage(draw.itemID);
        BITMAP info{};
        if (::GetObjectW(image, sizeof(info), &info) != sizeof(info)) {
            return false;
        }
        MemoryDc source(draw.hDC);
        if (source.Get() == nullptr) {
            return true; // nothing to draw with; the item keeps its text
        }
        SelectObjectScope select(source.Get(), image);
        const RECT& r = draw.rcItem;
        const int width = ScaleForDpi(info.bmWidth, m_imageDpi);
        const int height = ScaleForDpi(info.bmHeight, m_imageDpi);
        const int x = r.left + ((r.right - r.left) - width) / 2;
        const int y = r.top + ((r.bottom - r.top) - height) / 2;
        // A disabled item shows its image faded.
        const BYTE opacity = (draw.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0 ? 96 : 255;
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity, AC_SRC_ALPHA};
        (void)::GdiAlphaBlend(draw.hDC, x, y, width, height, source.Get(), 0, 0, info.bmWidth, info.bmHeight,
                              blend); // a failed blend leaves the item without its image
        return true;
    }

    // The owner of the popups: our items' images are measured and drawn here.
    static LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR data)
    {
        auto* self = reinterpret_cast<CommandBar*>(data);
        switch (message) {
        case WM_MEASUREITEM:
            if (wParam == 0 && lParam != 0 && self->MeasureItemImage(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) {
                return TRUE;
            }
            break;
        case WM_DRAWITEM:
            if (wParam == 0 && lParam != 0 && self->DrawItemImage(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
                return TRUE;
            }
            break;
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(window, &CommandBar::OwnerProc, id);
            self->m_owner = nullptr;
            break;
        default:
            break;
        }
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    // The toolbar's mouse: a press on a button drops its popup down instead of pushing it.
    static LRESULT CALLBACK ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR data)
    {
        auto* self = reinterpret_cast<CommandBar*>(data);
        switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            const int index = static_cast<int>(::SendMessageW(window, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&p)));
            if (index >= 0 && index < self->GetButtonCount() && self->IsButtonEnabled(index)) {
                self->LeaveKeyboardMode();
                // Posted; the button looks pressed while its popup is open.
                (void)self->OpenPopup(index, false); // a full queue leaves the click without effect
                return 0;
            }
            break;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(window, &CommandBar::ToolbarProc, id);
            self->m_toolbar = nullptr;
            break;
        default:
            break;
        }
        return ::DefSubclassProc(window, message, wParam, lParam);
    }

    // Destroyed after the menu (reverse order): the menu items refer to them.
    std::vector<std::pair<UINT, BitmapOwner>> m_images;
    UINT m_imageDpi = kDesignDpi;
    MenuOwner m_menu;
    FontOwner m_font;
    HWND m_toolbar = nullptr;
    HWND m_owner = nullptr;
    std::vector<Button> m_buttons;
    bool m_keyboardMode = false;
    bool m_altAlone = false;
    int m_current = -1;
    int m_next = -1;
    bool m_nextByKeyboard = false;
    bool m_escaped = false;
};
