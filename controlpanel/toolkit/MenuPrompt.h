#pragma once
#include <windows.h>

#include <string>

// The string-table id of a menu item's prompt: the item's own id; system commands map to
// 0xEF00 + (command - 0xF000) / 16.
inline UINT MenuPromptStringId(UINT item)
{
    if (item >= 0xF000 && item < 0xF1F0) {
        return 0xEF00 + (item - 0xF000) / 16;
    }
    return item;
}

// What the status bar says for a highlighted menu item: the first line of its prompt
// string ("Quit the application\nExit" gives "Quit the application"); empty when the
// program has none.
inline std::wstring MenuPromptText(UINT item)
{
    const wchar_t* text = nullptr;
    // With a zero length the call hands out a read-only pointer into the resource.
    const int length = ::LoadStringW(::GetModuleHandleW(nullptr), MenuPromptStringId(item),
                                     reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    std::wstring prompt(text, static_cast<size_t>(length));
    const size_t end = prompt.find(L'\n');
    if (end != std::wstring::npos) {
        prompt.resize(end);
    }
    return prompt;
}
