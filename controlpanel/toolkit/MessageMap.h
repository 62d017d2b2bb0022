#pragma once
#include <windows.h>

// One consultation of a message map. Handlers see the message, may set the result, and
// say whether they handled it; a map is a fixed sequence of such handlers, and a class
// chains to the map of its base (or a mixin) by calling it where its order demands.
struct WindowMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
};

// Convenience for the most common dispatch tests inside a map.
inline bool IsCommand(const WindowMessage& m, int id)
{
    return m.message == WM_COMMAND && LOWORD(m.wParam) == id;
}
inline bool IsNotify(const WindowMessage& m, int id, int code)
{
    if (m.message != WM_NOTIFY || m.lParam == 0) {
        return false;
    }
    const auto* header = reinterpret_cast<const NMHDR*>(m.lParam);
    return static_cast<int>(header->idFrom) == id && static_cast<int>(header->code) == code;
}
