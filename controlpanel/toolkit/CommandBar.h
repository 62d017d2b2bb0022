#pragma once
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/MenuItemImages.h"
#include "controlpanel/toolkit/WindowImpl.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The window's menu drawn as a flat toolbar, one button per top-level popup, for a rebar
// band. A click on a button (or a hover while a popup is open) drops the popup down below
// it; Alt or F10 alone puts the bar in keyboard mode, Alt+mnemonic opens a popup. The
// popups are tracked with the top-level window as owner, so the frame receives
// WM_INITMENUPOPUP, WM_MENUSELECT and WM_COMMAND exactly as from a real menu bar.
//
// The object owns its window (a container of our class with the toolbar inside, so that
// the toolbar's notifications come to us), the menu it was given, the images it built for
// the menu items and the font of the buttons. The popups' owner asks for those images to
// be measured and drawn: its map chains WM_MEASUREITEM and WM_DRAWITEM to
// ProcessOwnerDrawMessage, which answers for the bar's own items only.
class CommandBar : public WindowImpl<CommandBar> {
public:
    // Asks the bar to drop a popup down: wParam the button index, lParam nonzero when the
    // keyboard opened it (the first item is then selected). Posted, so that the modal menu
    // loop never runs inside a message filter or a toolbar's own mouse handling.
    static constexpr UINT kOpenPopupMessage = WM_USER + 0x200;
    static constexpr UINT kToolbarId = 1;

    CommandBar();
    ~CommandBar() override;

    static const wchar_t* WindowClassName() { return L"Kuvo.CommandBar"; }
    static void WindowClassInfo(WNDCLASSEXW& info);

    // style: the window styles (WS_CHILD, WS_VISIBLE, clipping) and the toolbar styles
    // (TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN);
    // the toolbar styles a menu bar cannot do without are added in any case.
    HWND Create(HWND parent, DWORD style);

    HWND GetToolBar() const { return m_toolbar; }
    HMENU GetMenu() const { return m_menu.Get(); }

    // Takes the menu in any case (the caller lets go of it); false when there is no bar to
    // show it or a button could not be added.
    bool AttachMenu(HMENU menu);

    // The TOOLBAR resource (type 241) and its bitmap of the same id: each image is shown
    // beside the menu item with the command id of its slot.
    bool LoadImages(int toolbarResourceId);
    // The DPI the bar is shown at: the menu font comes at its size, and the images too
    // (the bitmap's own size at 96). A live bar takes the new font and fits its buttons.
    void SetDpi(UINT dpi);
    // The image shown beside the item with this command id, or null.
    HBITMAP GetItemImage(UINT commandId) const { return m_itemImages.Find(commandId); }

    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    std::wstring GetButtonText(int index) const;
    int GetHotItem() const;
    bool IsKeyboardMode() const { return m_keyboardMode; }
    // The index of the button whose popup is open, or -1.
    int GetOpenPopup() const { return m_tracking ? m_tracking->current : -1; }

    // Drops popup `index` down once the message loop gets to it.
    bool OpenPopup(int index, bool keyboard);

    // Keyboard access; the frame's message filter passes every message of the thread.
    bool PreTranslateMessage(MSG& msg);

    bool ProcessWindowMessage(WindowMessage& m);
    // The owner's part: WM_MEASUREITEM and WM_DRAWITEM of the items with an image. Without
    // it the items show no image.
    bool ProcessOwnerDrawMessage(WindowMessage& m);

private:
    struct Button {
        int menuPosition;
        wchar_t mnemonic;
        std::wstring text;
    };

    // One tracking: from the click or key that drops the first popup down until the last
    // of the popups it led to closed. It exists only for that time; entering it installs
    // the thread's WH_MSGFILTER hook that sees the popups' messages, leaving it removes it.
    struct TrackingState {
        explicit TrackingState(CommandBar* bar);
        ~TrackingState();
        TrackingState(const TrackingState&) = delete;
        TrackingState& operator=(const TrackingState&) = delete;

        CommandBar* previousTracking;
        HHOOK hook = nullptr;
        int current = -1;            // the button whose popup is on screen
        int next = -1;               // the button to drop down when it closes, or -1
        bool nextByKeyboard = false; // whether the keyboard asked for `next`
        bool escaped = false;        // Esc closed the popup: back to the bar
    };

    void ClearItemImages();
    void RemoveButtons();
    void FitToButtons();
    void UpdateFont();
    void ShowMnemonics();
    int FindMnemonic(wchar_t c) const;
    bool IsButtonEnabled(int index) const;
    void EnterKeyboardMode(int hot);
    void LeaveKeyboardMode();
    bool OnKeyboardModeKey(WPARAM key);
    void TrackPopups(int index, bool keyboard);
    HMENU CurrentPopup() const;
    int ButtonAt(const MSG& msg) const;
    void SwitchTo(int index, bool keyboard);
    bool OnMenuMessage(const MSG& msg);
    static LRESULT CALLBACK MenuFilterProc(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR data);

    // Destroyed after the menu (reverse order): the menu items refer to them.
    MenuItemImages m_itemImages;
    MenuOwner m_menu;
    FontOwner m_font;
    UINT m_dpi = kDesignDpi;
    HWND m_toolbar = nullptr;
    std::vector<Button> m_buttons;
    bool m_keyboardMode = false;
    bool m_altAlone = false;
    std::optional<TrackingState> m_tracking;
};
