#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>

// The item data of a combo box's selected item (the 32-bit value each item was added
// with); none without a selection or when the box gives none.
inline std::optional<uint32_t> SelectedComboData(HWND combo)
{
    const LRESULT selected = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR) {
        return std::nullopt;
    }
    const LRESULT data = ::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
    if (data == CB_ERR) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(data);
}
