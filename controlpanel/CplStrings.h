#pragma once
#include <windows.h>

#include <string>

// A string of the program's string table; empty when there is none.
inline std::wstring LoadResourceString(UINT id)
{
    const wchar_t* text = nullptr;
    // With a zero length the call hands out a read-only pointer into the resource.
    const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::wstring(text, static_cast<size_t>(length));
}
