#pragma once
#include <windows.h>

// Owns one critical section, initialised with the object and deleted with it. The
// section is recursive, as every critical section is.
class WnCriticalSection {
public:
    WnCriticalSection() { ::InitializeCriticalSection(&m_section); }
    ~WnCriticalSection() { ::DeleteCriticalSection(&m_section); }
    WnCriticalSection(const WnCriticalSection&) = delete;
    WnCriticalSection& operator=(const WnCriticalSection&) = delete;

    void Enter() { ::EnterCriticalSection(&m_section); }
    void Leave() { ::LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section for a scope: every way out of the scope leaves it.
class WnCriticalSectionLock {
public:
    explicit WnCriticalSectionLock(WnCriticalSection& section) : m_section(section) { m_section.Enter(); }
    ~WnCriticalSectionLock() { m_section.Leave(); }
    WnCriticalSectionLock(const WnCriticalSectionLock&) = delete;
    WnCriticalSectionLock& operator=(const WnCriticalSectionLock&) = delete;

private:
    WnCriticalSection& m_section;
};
