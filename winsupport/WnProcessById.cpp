/*
 * Opens a process by id and keeps the handle only when the file name of its running image matches
 * the expected one, with case ignored.
 */
#include "winsupport/WnProcessById.h"

#include <cwchar>

WnHandle WnOpenProcessRunning(DWORD processId, DWORD access, const wchar_t* imageFileName)
{
    if (processId == 0 || imageFileName == nullptr) {
        return WnHandle{};
    }
    WnHandle process(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.Valid()) {
        return WnHandle{};
    }
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    // A length of MAX_PATH or more would leave no room for the terminator, so such paths are
    // refused rather than compared cut.
    if (!::QueryFullProcessImageNameW(process.Get(), 0, path, &length) || length == 0 || length >= MAX_PATH) {
        return WnHandle{};
    }
    path[length] = L'\0';
    const wchar_t* name = path;
    // Both separators count: C:\Svc\kuvosvc.exe leaves name at kuvosvc.exe.
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            name = p + 1;
        }
    }
    if (::_wcsicmp(name, imageFileName) != 0) {
        return WnHandle{};
    }
    return process;
}
