#pragma once
#include "driverlib/OxluneStatus.h"

#include <windows.h>

#include <string>

// Help > "Save support report…": asks where, writes the report of the installation the
// panel runs from (the same report as "kuvosvc -report FILE") and says where it went.
void SaveSupportReport(HWND owner, const std::wstring& controlDeviceName);

// The writing half, without the file dialog and the box: 0 or the status of the write.
[[nodiscard]] OxluneStatus WriteSupportReport(const std::wstring& controlDeviceName, const wchar_t* path);
