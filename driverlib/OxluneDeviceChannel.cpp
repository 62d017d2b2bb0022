/*
 * Win32 control channel: Open gets a handle to the named device for overlapped I/O, IoControl
 * issues one request and waits until it finishes, and Close releases the handle.
 */
#include "driverlib/OxluneDeviceChannel.h"

#include "winsupport/WnText.h"

uint32_t OxluneDeviceChannel::Open(const wchar_t* name)
{
    wchar_t path[300];
    FormatText(path, 300, L"\\\\.\\%s", name); // a longer path is cut to fit
    const HANDLE handle = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // The Win32 error code becomes the status, and m_handle is left unchanged.
        return ::GetLastError();
    }
    m_handle.Attach(handle);
    return 0;
}

uint32_t OxluneDeviceChannel::IoControl(uint32_t code, const void* inBuffer, uint32_t inSize, void* outBuffer,
                                        uint32_t outSize, uint32_t* bytesReturned, HANDLE completionEvent)
{
    // The handle was opened overlapped, so each request needs an OVERLAPPED; a pending request is
    // waited for right here, which makes every call synchronous for its caller.
    OVERLAPPED overlapped{};
    overlapped.hEvent = completionEvent;
    DWORD returned = 0;
    uint32_t status = 0;
    if (!::DeviceIoControl(m_handle.Get(), code, const_cast<void*>(inBuffer), inSize, outBuffer, outSize, &returned,
                           &overlapped)) {
        status = ::GetLastError();
        if (status == ERROR_IO_PENDING) {
            status = ::GetOverlappedResult(m_handle.Get(), &overlapped, &returned, TRUE) ? 0 : ::GetLastError();
        }
    }
    // The byte count is reported even when the request failed.
    if (bytesReturned != nullptr) {
        *bytesReturned = returned;
    }
    return status;
}

void OxluneDeviceChannel::Close()
{
    m_handle.Close();
}
