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

void WnVirtualMemory::Release()
{
    if (m_data != nullptr) {
        // Fails only for an address that was not allocated here; nothing is left to undo.
        (void)::VirtualFree(m_data, 0, MEM_RELEASE);
    }
    m_data = nullptr;
    m_size = 0;
}
