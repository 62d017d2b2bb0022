#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// Owns one block of committed, zero-filled read-write virtual memory, released with the
// object. Page-aligned, so that a block shared with the kernel driver never straddles
// another allocation.
class WnVirtualMemory {
public:
    WnVirtualMemory() = default;
    ~WnVirtualMemory() { Release(); }
    WnVirtualMemory(const WnVirtualMemory&) = delete;
    WnVirtualMemory& operator=(const WnVirtualMemory&) = delete;
    WnVirtualMemory(WnVirtualMemory&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    WnVirtualMemory& operator=(WnVirtualMemory&& other) noexcept;

    // Releases what is held, then reserves and commits size bytes. 0 or the system's
    // error code; on failure nothing is held.
    uint32_t Allocate(size_t size);
    // Gives the block back; false only when the system refused to (the object lets go of
    // it either way). True when nothing was held.
    bool Release();

    void* Get() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};
