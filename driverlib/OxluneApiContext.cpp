/*
 * Opens a control channel, checks the driver's interface version, and carries every request under
 * the context's lock. Open creates the completion event when there is none, picks the simulator or
 * device channel, publishes it in m_channel and then asks for the version through IoControl,
 * closing again on any failure. IoControl resets the event and hands it to the channel with each
 * request. Close empties m_channel and also closes the event, so the next Open creates a new one.
 */
#include "driverlib/OxluneApiContext.h"

#include "driverlib/OxluneIoctl.h"

OxluneApiContext::OxluneApiContext() = default;

OxluneApiContext::~OxluneApiContext()
{
    Close();
    m_completionEvent.Close();
}

OxluneStatus OxluneApiContext::Open(const wchar_t* name)
{
    OxluneLockGuard guard(*this);
    if (IsOpen()) {
        return OXLUNE_STATUS_REJECTED;
    }
    if (m_completionEvent.Get() == nullptr) {
        const uint32_t error = m_completionEvent.Create(true, false);
        if (error != 0) {
            return error;
        }
    }
    // Automatic falls back to OxluneSimulatorEnabled; only an explicit Device or an Automatic
    // without the simulator uses the real device.
    const bool simulator = m_kind == OxluneChannelKind::Simulator ||
                           (m_kind == OxluneChannelKind::Automatic && OxluneSimulatorEnabled());
    OxluneControlChannel* channel = simulator ? static_cast<OxluneControlChannel*>(&m_simulatorChannel)
                                              : static_cast<OxluneControlChannel*>(&m_deviceChannel);
    const uint32_t error = channel->Open(name);
    if (error != 0) {
        Close();
        return error;
    }
    // Published before the version request because IoControl answers OXLUNE_STATUS_NOT_OPENED
    // while m_channel is null; the release store pairs with the acquire load in IsOpen.
    m_channel.store(channel, std::memory_order_release);

    OxluneVersionInfo info{};
    // The lock is recursive, so this request can take it again inside Open.
    const OxluneStatus status = GetVersionInfo(&info);
    if (status != 0) {
        Close();
        return status;
    }
    // Only the major number must match; a driver with another minor number is accepted.
    if (info.interfaceMajor != OXLUNE_INTERFACE_VERSION_MAJOR) {
        Close();
        return OXLUNE_STATUS_VERSION_MISMATCH;
    }
    return 0;
}

void OxluneApiContext::Close()
{
    OxluneLockGuard guard(*this);
    OxluneControlChannel* channel = m_channel.exchange(nullptr, std::memory_order_acq_rel);
    if (channel != nullptr) {
        channel->Close();
    }
    m_completionEvent.Close();
}

OxluneStatus OxluneApiContext::IoControl(uint32_t code, const void* inBuffer, uint32_t inSize, void* outBuffer,
                                         uint32_t outSize, uint32_t* bytesReturned)
{
#if KUVO_BENCH
    OxluneSwitchPath::CountRequest();
#endif
    OxluneLockGuard guard(*this);
    // A relaxed load is enough here: Open and Close change m_channel only while holding the same
    // lock.
    OxluneControlChannel* channel = m_channel.load(std::memory_order_relaxed);
    if (channel == nullptr) {
        return OXLUNE_STATUS_NOT_OPENED;
    }
    ::ResetEvent(m_completionEvent.Get());
    uint32_t returned = 0;
    const OxluneStatus status =
        channel->IoControl(code, inBuffer, inSize, outBuffer, outSize, &returned, m_completionEvent.Get());
    if (bytesReturned != nullptr) {
        *bytesReturned = returned;
    }
    return status;
}

OxluneStatus OxluneApiContext::GetVersionInfo(OxluneVersionInfo* info)
{
    return IoControl(OXLUNE_IOCTL_GET_VERSION_INFO, nullptr, 0, info, sizeof(*info), nullptr);
}
