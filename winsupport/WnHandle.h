#pragma once
#include <windows.h>
#include <cstdint>

// Owns one kernel object handle. Closing failures are ignored; a wrapper is never copied,
// a plain WnHandle may be moved.
class WnHandle {
public:
    WnHandle() = default;
    explicit WnHandle(HANDLE handle) : m_handle(handle) {}
    virtual ~WnHandle() { Close(); }
    WnHandle(const WnHandle&) = delete;
    WnHandle& operator=(const WnHandle&) = delete;
    WnHandle(WnHandle&& other) noexcept : m_handle(other.Detach()) {}
    WnHandle& operator=(WnHandle&& other) noexcept
    {
        if (this != &other) {
            Attach(other.Detach());
        }
        return *this;
    }

    void Close();
    HANDLE Get() const { return m_handle; }
    // Holds a handle: neither null nor INVALID_HANDLE_VALUE (the failure value of the file
    // and pipe functions).
    bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    // Takes over a handle, closing the previous one first.
    void Attach(HANDLE handle);
    // Gives the handle up without closing it.
    HANDLE Detach();

protected:
    HANDLE m_handle = nullptr;
};
