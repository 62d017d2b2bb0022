#include "winsupport/WnVirtualMemory.h"

WnVirtualMemory& WnVirtualMemory::operator=(WnVirtualMemory&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

uint32_t WnVirtualMemory::Allocate(size_t size)
{
    Release();
    void* data = ::VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (data == nullptr) {
        return ::GetLastError();
    }
    m_data = data;
    m_size = size;
    return 0;
}

bool WnVirtualMemory::Release()
{
    // Fails only when the pages are no longer one allocation of this process (something
    // replaced them); nothing is left that a second attempt could undo.
    const bool released = m_data == nullptr || ::VirtualFree(m_data, 0, MEM_RELEASE) != FALSE;
    m_data = nullptr;
    m_size = 0;
    return released;
}
