#pragma once
// Shared pieces of the control panel tests: a message pump with a bounded wait, the
// panel's tree read as a person reads it, and the stored geometry key.
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

// Dispatches the thread's messages until condition holds or the guard expires.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD guardMs = kGuardMs)
{
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (condition()) {
            return true;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Pumps for a while without a condition: for checking that something does not happen.
inline void PumpFor(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

// One item's text.
inline std::wstring TreeItemText(HWND tree, HTREEITEM item)
{
    wchar_t text[128] = {};
    TVITEMW data{};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = 128;
    TreeView_GetItem(tree, &data);
    return text;
}

// The tree's items in display order, children indented by two blanks per level.
inline std::vector<std::wstring> TreeTexts(HWND tree)
{
    std::vector<std::wstring> texts;
    std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM item, int depth) {
        for (; item != nullptr; item = TreeView_GetNextSibling(tree, item)) {
            texts.push_back(std::wstring(static_cast<size_t>(depth) * 2, L' ') + TreeItemText(tree, item));
            walk(TreeView_GetChild(tree, item), depth + 1);
        }
    };
    walk(TreeView_GetRoot(tree), 0);
    return texts;
}

inline std::wstring SelectedTreeText(HWND tree)
{
    HTREEITEM item = TreeView_GetSelection(tree);
    if (item == nullptr) {
        return {};
    }
    return TreeItemText(tree, item);
}

// Selects the n-th item (0-based, display order) whose text is text.
inline bool SelectTreeText(HWND tree, const std::wstring& text, int occurrence = 0)
{
    bool found = false;
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
        for (; item != nullptr && !found; item = TreeView_GetNextSibling(tree, item)) {
            if (TreeItemText(tree, item) == text && occurrence-- == 0) {
                TreeView_SelectItem(tree, item);
                found = true;
                return;
            }
            walk(TreeView_GetChild(tree, item));
        }
    };
    walk(TreeView_GetRoot(tree));
    return found;
}

inline constexpr auto& kCplSettingsKey = kuvo_contract::kPanelSettingsKey;

inline void DeleteCplSettings()
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kCplSettingsKey);
}
