#pragma once
#include <cstddef>
#include <string>

// The text of a fixed wide-character field of a driver record (a name, a serial number),
// which need not be terminated: up to the first terminator or the field's end.
template <size_t N>
std::wstring RecordFieldText(const wchar_t (&field)[N])
{
    size_t length = 0;
    while (length < N && field[length] != L'\0') {
        ++length;
    }
    return std::wstring(field, length);
}
