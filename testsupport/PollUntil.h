#pragma once
// The one bounded wait of the tests and tools for a condition that another thread or
// process brings about. The guard is a hang guard only: generous, never a timing check.
#include <windows.h>

inline constexpr DWORD kGuardMs = 30000;

// Checks condition every periodMs until it holds (true) or guardMs have passed (false). The
// condition is checked once more after the guard ran out, so a slow last poll still counts.
template <class Condition>
bool PollUntil(const Condition& condition, DWORD guardMs = kGuardMs, DWORD periodMs = 5)
{
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(periodMs);
    }
}
