#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Owns one block of committed read-write memory in another process, released with the
// object. The process handle is borrowed: it needs PROCESS_VM_OPERATION and must stay
// open as long as the block is held.
class WnRemoteMemory {
public:
    WnRemoteMemory() = default;
    ~WnRemoteMemory() { (void)Release(); } // a process that has ended took the block with it
    WnRemoteMemory(const WnRemoteMemory&) = delete;
    WnRemoteMemory& operator=(const WnRemoteMemory&) = delete;

    // Releases what is held, then commits size bytes in the process. 0 or the system's
    // error code; on failure nothing is held.
    uint32_t Allocate(HANDLE process, size_t size);
    // Gives the block back; false only when the system refused to (the object lets go of
    // it either way). True when nothing was held.
    bool Release();

    // The block's address in the other process: not to be dereferenced here.
    void* Get() const { return m_address; }
    size_t Size() const { return m_size; }
    HANDLE Process() const { return m_process; }

private:
    HANDLE m_process = nullptr;
    void* m_address = nullptr;
    size_t m_size = 0;
};
