#include "controlpanel/CplCommandLine.h"

#include "controlpanel/CplContext.h"
#include "controlpanel/toolkit/Dpi.h"

#include <cwctype>
#include <string>

bool HasOption(const wchar_t* commandLine, const wchar_t* option)
{
    if (commandLine == nullptr || option == nullptr) {
        return false;
    }
    const wchar_t* p = commandLine;
    while (*p != L'\0') {
        while (*p != L'\0' && std::iswspace(*p)) {
            ++p;
        }
        const wchar_t* start = p;
        while (*p != L'\0' && !std::iswspace(*p)) {
            ++p;
        }
        const int length = static_cast<int>(p - start);
        if (length > 0 && ::CompareStringOrdinal(start, length, option, -1, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

int CloseRunningInstances()
{
    constexpr ULONGLONG kBudgetMs = 10000;
    constexpr int kAttempts = 50;
    constexpr DWORD kPauseMs = 200;
    const ULONGLONG deadline = ::GetTickCount64() + kBudgetMs;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        HWND window = ::FindWindowW(kCplInstanceName, nullptr);
        if (window == nullptr) {
            return 0;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) {
            break;
        }
        // Waits until the instance has handled the close, but never past the budget: an
        // instance that hangs must not hang the program that asks it to close.
        DWORD_PTR ignored = 0;
        (void)::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, static_cast<UINT>(deadline - now), &ignored);
        ::Sleep(kPauseMs);
        if (::GetTickCount64() >= deadline) {
            break;
        }
    }
    return ::FindWindowW(kCplInstanceName, nullptr) == nullptr ? 0 : 1;
}

bool TakeOverEndingInstance(HANDLE instanceMutex)
{
    constexpr ULONGLONG kBudgetMs = 10000;
    constexpr DWORD kStepMs = 100;
    if (instanceMutex == nullptr) {
        return false;
    }
    const ULONGLONG deadline = ::GetTickCount64() + kBudgetMs;
    while (::FindWindowW(kCplInstanceName, nullptr) == nullptr) {
        const DWORD wait = ::WaitForSingleObject(instanceMutex, kStepMs);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            return true;
        }
        if (wait != WAIT_TIMEOUT || ::GetTickCount64() >= deadline) {
            return false;
        }
    }
    return false;
}

int ActivateRunningInstance()
{
    HWND window = ::FindWindowW(kCplInstanceName, nullptr);
    if (window != nullptr) {
        BringInstanceToFront(window);
    }
    return 1;
}

void BringInstanceToFront(HWND window)
{
    HWND popup = ::GetLastActivePopup(window);
    // The last active popup may be a mixer window closed (hidden) while the main window sat
    // in the notification area: shown again, it would come up empty, and its device page's
    // button could not rebuild it. Only a popup that is on screen and takes input is brought
    // forward; otherwise the main window is.
    if (popup == nullptr || (popup != window && (!::IsWindowVisible(popup) || !::IsWindowEnabled(popup)))) {
        popup = window;
    }
    if (::IsIconic(window)) {
        ::ShowWindow(window, SW_RESTORE);
    }
    // The last active popup may be a mixer window that the main window owns: showing it
    // alone would leave the main window hidden in the notification area.
    if (popup != window) {
        ::ShowWindow(window, SW_SHOW);
    }
    ::ShowWindow(popup, SW_SHOW);
    ::SetForegroundWindow(popup);
}

RECT DefaultWindowRect()
{
    // At the system's DPI: the window does not exist yet, and it opens on the primary screen.
    const UINT dpi = WindowDpi(nullptr);
    const LONG width = ScaleForDpi(550, dpi);
    const LONG height = ScaleForDpi(420, dpi);
    RECT desktop{};
    LONG left = 100;
    LONG top = 100;
    if (::GetWindowRect(::GetDesktopWindow(), &desktop)) {
        left = desktop.right / 2 - width / 2;
        top = desktop.bottom / 2 - height / 2;
    }
    return RECT{left, top, left + width, top + height};
}
