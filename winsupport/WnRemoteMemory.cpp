#include "winsupport/WnRemoteMemory.h"

uint32_t WnRemoteMemory::Allocate(HANDLE process, size_t size)
{
    (void)Release(); // an old block the system would not take back is not ours to retry
    void* address = ::VirtualAllocEx(process, nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE,
                                     PAGE_READWRITE);
    if (address == nullptr) {
        return ::GetLastError();
    }
    m_process = process;
    m_address = address;
    m_size = size;
    return 0;
}

bool WnRemoteMemory::Release()
{
    const bool released = m_address == nullptr || ::VirtualFreeEx(m_process, m_address, 0, MEM_RELEASE) != FALSE;
    m_process = nullptr;
    m_address = nullptr;
    m_size = 0;
    return released;
}
