/*
 * Channel that talks to a real device handle. The destructor closes the handle, so the channel
 * owns that handle for its whole lifetime.
 */
#pragma once
#include "driverlib/OxluneControlChannel.h"
#include "winsupport/WnHandle.h"

// The real control device: CreateFileW of "\\.\<name>" and DeviceIoControl.
class OxluneDeviceChannel final : public OxluneControlChannel {
public:
    ~OxluneDeviceChannel() override { Close(); }
    uint32_t Open(const wchar_t* name) override;
    uint32_t IoControl(uint32_t code, const void* inBuffer, uint32_t inSize, void* outBuffer, uint32_t outSize,
                       uint32_t* bytesReturned, HANDLE completionEvent) override;
    void Close() override;

private:
    WnHandle m_handle;
};
