#pragma once
#include <windows.h>

#include <cwctype>
#include <vector>

// The controls Tab stops at under root, in the order the dialog manager visits them:
// visible, enabled windows with WS_TABSTOP, in z-order, going into child dialogs (control
// parents) in their place.
inline void CollectTabStops(HWND root, std::vector<HWND>& stops)
{
    if (root == nullptr) {
        return;
    }
    for (HWND child = ::GetWindow(root, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
        if ((style & WS_VISIBLE) == 0 || (style & WS_DISABLED) != 0) {
            continue;
        }
        if ((::GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0) {
            CollectTabStops(child, stops);
        } else if ((style & WS_TABSTOP) != 0) {
            stops.push_back(child);
        }
    }
}

inline std::vector<HWND> TabStops(HWND root)
{
    std::vector<HWND> stops;
    CollectTabStops(root, stops);
    return stops;
}

// Gives control the focus the way the dialog manager does (its dialog remembers it and
// moves the default button), or plainly where its parent is no dialog.
inline void FocusControl(HWND control)
{
    if (control == nullptr) {
        return;
    }
    HWND parent = ::GetParent(control);
    wchar_t className[16] = {};
    if (parent != nullptr && ::GetClassNameW(parent, className, 16) > 0 && lstrcmpW(className, L"#32770") == 0) {
        ::SendMessageW(parent, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    } else {
        ::SetFocus(control);
    }
}

// Whether a visible, enabled control under root has the mnemonic ch ("&S" in its text,
// "&&" being a plain ampersand).
inline bool HasMnemonic(HWND root, wchar_t ch)
{
    for (HWND child = ::GetWindow(root, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child) || !::IsWindowEnabled(child)) {
            continue;
        }
        wchar_t text[256] = {};
        ::GetWindowTextW(child, text, 256);
        for (const wchar_t* p = text; *p != L'\0' && p[1] != L'\0'; ++p) {
            if (*p != L'&') {
                continue;
            }
            if (p[1] == L'&') {
                ++p;
            } else if (std::towlower(p[1]) == std::towlower(ch)) {
                return true;
            }
        }
    }
    return false;
}
