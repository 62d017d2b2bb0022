#pragma once
#include <windows.h>
#include <winsvc.h>

#include <cstdint>
#include <utility>

// The one family of handle owners: kernel objects (WnHandle), service-manager handles,
// find handles here, and the panel's window and GDI handles in its toolkit. An owner
// closes what it holds in its destructor and before it takes another handle; it is never
// copied and may be moved. Closing failures are ignored: an owner that lets go of a handle
// has nobody left to tell.
//
// Traits says what the owner holds and how it is closed:
//   using Handle = ...;
//   static bool Holds(Handle);   false for every value that is no handle
//   static void Close(Handle);
template <class Traits>
class WnHandleOwner {
public:
    using Handle = typename Traits::Handle;

    WnHandleOwner() = default;
    explicit WnHandleOwner(Handle handle) : m_handle(handle) {}
    // Virtual: the synchronisation objects (WnEvent, WnThread, ...) are kernel handle owners.
    virtual ~WnHandleOwner() { Close(); }
    WnHandleOwner(const WnHandleOwner&) = delete;
    WnHandleOwner& operator=(const WnHandleOwner&) = delete;
    WnHandleOwner(WnHandleOwner&& other) noexcept : m_handle(other.Detach()) {}
    WnHandleOwner& operator=(WnHandleOwner&& other) noexcept
    {
        if (this != &other) {
            Attach(other.Detach());
        }
        return *this;
    }

    Handle Get() const { return m_handle; }
    bool Valid() const { return Traits::Holds(m_handle); }
    explicit operator bool() const { return Valid(); }
    void Close()
    {
        if (Valid()) {
            Traits::Close(m_handle);
        }
        m_handle = Handle{};
    }
    // Takes over a handle, closing the previous one first; the handle it already holds
    // stays open.
    void Attach(Handle handle)
    {
        if (handle != m_handle) {
            Close();
        }
        m_handle = handle;
    }
    // Gives the handle up without closing it.
    Handle Detach() { return std::exchange(m_handle, Handle{}); }

protected:
    Handle m_handle{};
};

// Handles whose one empty value is null, closed by a Closer{}(handle).
template <class H, class Closer>
struct WnNullEmptyHandle {
    using Handle = H;
    static bool Holds(Handle handle) { return handle != nullptr; }
    static void Close(Handle handle) { Closer{}(handle); }
};

// Kernel objects: the file and pipe functions fail with INVALID_HANDLE_VALUE, the others
// with null; neither is closed.
struct WnKernelHandleTraits {
    using Handle = HANDLE;
    static bool Holds(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { ::CloseHandle(handle); }
};
// A FindFirstFileW search (INVALID_HANDLE_VALUE when nothing was found).
struct WnFindHandleTraits {
    using Handle = HANDLE;
    static bool Holds(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { ::FindClose(handle); }
};

struct WnServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};

using WnHandle = WnHandleOwner<WnKernelHandleTraits>;
using WnFindHandle = WnHandleOwner<WnFindHandleTraits>;
// OpenSCManagerW, OpenServiceW, CreateServiceW.
using WnServiceHandle = WnHandleOwner<WnNullEmptyHandle<SC_HANDLE, WnServiceHandleCloser>>;
