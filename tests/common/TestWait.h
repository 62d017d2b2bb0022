#pragma once
// Bounded waits for conditions that another thread or process brings about. The guard is a
// hang guard only: generous, never a timing assertion.
#include <windows.h>

#include <functional>

constexpr DWORD kGuardMs = 30000;

// Polls condition until it holds or the guard expires.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD guardMs = kGuardMs)
{
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    while (!condition()) {
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(5);
    }
    return true;
}
