// AsioDriver: the buffers shared with the host and the kernel driver, and the switch thread.
#include "asio/AsioDriver.h"
#include "driverlib/OxluneSwitchPathCounters.h"

#include <mmsystem.h>

#include <cstring>

namespace {
// How long the switch thread waits for a switch before it asks whether the kernel driver is
// still there: far above the longest buffer (2048 samples at 44.1 kHz last 46 ms).
constexpr DWORD kSwitchSilenceMs = 1000;
} // namespace


long AsioDriver::hostMessage(long selector, long value)
{
    // Hosts exist that leave callbacks empty; an empty one is never called.
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        return 0;
    }
    return callbacks->asioMessage(selector, value, nullptr, nullptr);
}

ASIOError AsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long hostBufferSize,
                                    ASIOCallbacks* hostCallbacks)
{
    if (state != AsioStateInitialized) {
        return ASE_NotPresent;
    }
    const long n = dsdMode ? hostBufferSize / 64 : hostBufferSize;
    if (bufferInfos == nullptr || hostCallbacks == nullptr || n <= 0) {
        return ASE_InvalidParameter;
    }
    bufferSize = n;
    samplesPerHalf = static_cast<uint64_t>(n) * (dsdMode ? 64u : 1u);
    callbacks = hostCallbacks;
    AsioChannelSet& set = channelsInUse();
    set.releaseActive();

    // Everything acquired from here on belongs to the prepared buffers: a failure gives it
    // back through disposeBuffers, which lets them go.
    IASIO* face = this;
    AsioPreparedBuffers& buffers = prepared.emplace(client, set);
    if (buffers.AllocateSwitchBlock() != 0 || buffers.CreateSwitchEvent() != 0 ||
        buffers.RegisterSwitch(static_cast<uint32_t>(n)) != 0) {
        face->disposeBuffers();
        return ASE_NoMemory;
    }

    for (long i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& entry = bufferInfos[i];
        entry.buffers[0] = nullptr;
        entry.buffers[1] = nullptr;
        AsioChannel* channel = entry.isInput != 0 ? set.inputAt(entry.channelNum) : set.outputAt(entry.channelNum);
        // A channel named twice would lose the block already handed out for it.
        if (channel == nullptr || set.isActive(channel)) {
            face->disposeBuffers();
            return ASE_InvalidParameter;
        }
        const ASIOError lent = buffers.LendBuffer(channel, static_cast<uint32_t>(n));
        if (lent != ASE_OK) {
            face->disposeBuffers();
            return lent;
        }
        entry.buffers[0] = channel->buffer();
        entry.buffers[1] = channel->buffer() + channel->bufferLength() / 2;
    }
    state = AsioStatePrepared;

    // What the host supports is learned anew for every set of callbacks.
    timeInfoMode = hostMessage(kAsioSupportsTimeInfo, 0) > 0 && callbacks->bufferSwitchTimeInfo != nullptr;
    if (timeInfoMode) {
        WnCriticalSectionLock lock(timeLock);
        std::memset(&asioTime, 0, sizeof(asioTime));
        asioTime.timeInfo.speed = 1.0;
        asioTime.timeInfo.sampleRate = static_cast<ASIOSampleRate>(streamInfo.currentRate);
        asioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
    }
    if (hostMessage(kAsioSelectorSupported, kAsioEngineVersion) != 0) {
        hostMessage(kAsioEngineVersion, 0);
    }
    hostSupportsResetRequest = hostMessage(kAsioSelectorSupported, kAsioResetRequest) > 0;
    hostSupportsBufferSizeChange = hostMessage(kAsioSelectorSupported, kAsioBufferSizeChange) > 0;
    hostMessage(kAsioSelectorSupported, kAsioResyncRequest);
    hostMessage(kAsioSelectorSupported, kAsioLatenciesChanged);
    return ASE_OK;
}

ASIOError AsioDriver::disposeBuffers()
{
    IASIO* face = this;
    // From a host callback on the switch thread, the thread cannot be waited for: streaming
    // ends here, before the buffers and the switch block go, and the thread leaves once the
    // callback has returned, without touching them again.
    const bool onSwitchThread = running.has_value() && running->OnThread();
    face->stop();
    if (onSwitchThread) {
        running->LeaveFromCallback();
    }
    callbacks = nullptr;
    if (prepared.has_value()) {
        prepared.reset();
    } else {
        // No buffers are out; the kernel driver is told all the same, as after every
        // disposeBuffers, that this connection holds no switch registration. The result is
        // ignored: there is nothing to give back either way.
        (void)client.UnregisterAsioSwitch();
    }
    if (state > AsioStateInitialized) {
        state = AsioStateInitialized;
    }
    if (channelsStale && client.IsOpen()) {
        // A failure has set the error text and disconnected; the buffers are gone either way.
        (void)readChannels();
    }
    return ASE_OK;
}

ASIOError AsioDriver::start()
{
    if (state == AsioStateRunning) {
        return ASE_OK;
    }
    if (state != AsioStatePrepared || callbacks == nullptr || !prepared.has_value()) {
        return ASE_NotPresent;
    }
    // A thread stopped from within its own callback may still be ending: collect it before
    // a new one starts. On that thread itself nothing can be collected.
    if (running.has_value()) {
        if (running->OnThread()) {
            return ASE_NotPresent;
        }
        running.reset();
    }
    if (!waitForRunningStream()) {
        return ASE_NotPresent;
    }
    if (client.FlushNotifications() != 0) {
        return ASE_NotPresent;
    }
    stopEvent.Reset();
    startedEvent.Reset();
    state = AsioStateRunning;
    AsioRunningStream& stream = running.emplace(client);
    if (stream.Start(&threadForwarder, timerPeriod) != 0) {
        running.reset();
        state = AsioStatePrepared;
        return ASE_NotPresent;
    }
    const HANDLE waits[2] = {startedEvent.Get(), stream.Thread()};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return ASE_OK;
}

ASIOError AsioDriver::stop()
{
    stopEvent.Set();
    if (running.has_value()) {
        if (running->OnThread()) {
            // Called from a callback, the thread ends once the callback returns: waiting for
            // it here would wait forever. A later stop, start or disposeBuffers collects it.
            running->EndTimerPeriod();
        } else {
            running.reset();
        }
    }
    if (state > AsioStatePrepared) {
        state = AsioStatePrepared;
    }
    return ASE_OK;
}

ASIOError AsioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    ASIOSamples position;
    ASIOTimeStamp stamp;
    {
        WnCriticalSectionLock lock(timeLock);
        position = asioTime.timeInfo.samplePosition;
        stamp = asioTime.timeInfo.systemTime;
    }
    if (sPos != nullptr) {
        *sPos = position;
    }
    if (tStamp != nullptr) {
        *tStamp = stamp;
    }
    return ASE_OK;
}

uint32_t AsioDriver::switchThreadProc()
{
    // The thread keeps the library loaded until it has left: the object may be destroyed on
    // this thread (a host's last Release from one of its callbacks), and the library may be
    // freed as soon as no object is left, while this thread still runs the library's code.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(&AsioModuleHandle), &module)) {
        module = nullptr;
    }
    switchThreadBody();
    // Nothing of the object is touched from here on: it may be gone.
    if (module != nullptr) {
        ::FreeLibraryAndExitThread(module, 0);
    }
    return 0;
}

template <class Call>
bool AsioDriver::callHostFromSwitchThread(AsioRunningStream& stream, Call call)
{
    // A reference is held across the call: a host may release the driver inside it, and
    // the destructor must not run while the call is still on the stack. If that reference
    // was the last, the destructor runs here, on this thread, as the Release returns; it
    // ends the stream as a disposeBuffers from a callback does, and the object is gone.
    IASIO* const face = this;
    face->AddRef();
    call();
    if (face->Release() == 0) {
        return false;
    }
    // A host that took the buffers away in its callback has closed the switch event and
    // freed the switch block: neither may be waited on or read again.
    return !stream.Leaving();
}

void AsioDriver::switchThreadBody()
{
    // The running stream outlives this thread's use of it: it goes only after a wait for
    // the thread's end, or on this thread from within a host callback, after which
    // callHostFromSwitchThread answers false and nothing is touched again. The prepared
    // buffers do too, except after a disposeBuffers from one of the host's callbacks; the
    // stream is then leaving, and neither the block nor the event is touched again.
    AsioRunningStream& stream = *running;
    AsioSwitchBlock* const block = prepared->Block();
    HANDLE waits[3];
    DWORD count = 0;
    const DWORD switchSlot = count;
    waits[count++] = prepared->SwitchEvent();
    DWORD notificationSlot = MAXDWORD;
    if (client.NotificationEvent() != nullptr) {
        notificationSlot = count;
        waits[count++] = client.NotificationEvent();
    }
    waits[count++] = stopEvent.Get();

    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
#if KUVO_BENCH
    OxluneSwitchPath::CountImports(&timeLock);
#endif
    samplePosition = 0;
    systemTime = 0;
    channelsInUse().fillSilence();
    startedEvent.Set();

    // The host fills both output halves before the kernel driver starts reading them.
    block->bufferIndex = 0;
    if (!callHostFromSwitchThread(stream, [&] { doBufferSwitch(block); })) {
        return;
    }
    block->bufferIndex = 1;
    if (!callHostFromSwitchThread(stream, [&] { doBufferSwitch(block); })) {
        return;
    }
    if (stream.StartKernelStreaming() != 0) {
        // The kernel driver refused to stream (its state left Running under a streaming
        // change of the service, or its device went). No switch will come, and a host that
        // is not told waits for good: the reset request is its cue to set up again. The
        // thread ends here; stop still finds the stream as it left it.
        if (hostSupportsResetRequest) {
            // The thread ends either way; the result only says whether the object is left.
            (void)callHostFromSwitchThread(stream, [&] { hostMessage(kAsioResetRequest, 0); });
        }
        return;
    }
    bool kernelLost = false;
    for (;;) {
        const DWORD result = ::WaitForMultipleObjects(count, waits, FALSE, kSwitchSilenceMs);
        if (result == WAIT_TIMEOUT) {
            // No switch for far longer than any buffer lasts. A kernel driver that went away
            // (restarted, or its control device gone) never signals again, and the host would
            // wait for good: one status read tells, and a failed one is the host's cue to
            // reset. Not the switch path: no switch is due.
            OxluneStreamingStatus status{};
            if (!kernelLost && client.GetStreamingStatus(&status) != 0) {
                kernelLost = true;
                if (hostSupportsResetRequest &&
                    !callHostFromSwitchThread(stream, [&] { hostMessage(kAsioResetRequest, 0); })) {
                    return;
                }
            }
            continue;
        }
        if (result == WAIT_OBJECT_0 + switchSlot) {
#if KUVO_BENCH
            const OxluneSwitchPath::Scope benchSwitch;
#endif
            if (!callHostFromSwitchThread(stream, [&] { doBufferSwitch(block); })) {
                return;
            }
            ::InterlockedIncrement(&block->acknowledgeCount);
        } else if (result == WAIT_OBJECT_0 + notificationSlot) {
            if (!processNotifications(stream)) {
                return;
            }
        } else {
            break;
        }
    }
    stream.EndKernelStreaming();
#if KUVO_BENCH
    OxluneSwitchPath::Report();
#endif
}

void AsioDriver::doBufferSwitch(const AsioSwitchBlock* block)
{
    systemTime = static_cast<uint64_t>(::timeGetTime()) * 1000000u;
    const long index = static_cast<long>(block->bufferIndex & 1u);
    {
        WnCriticalSectionLock lock(timeLock);
        asioTime.timeInfo.samplePosition.hi = static_cast<unsigned long>(samplePosition >> 32);
        asioTime.timeInfo.samplePosition.lo = static_cast<unsigned long>(samplePosition & 0xFFFFFFFFu);
        asioTime.timeInfo.systemTime.hi = static_cast<unsigned long>(systemTime >> 32);
        asioTime.timeInfo.systemTime.lo = static_cast<unsigned long>(systemTime & 0xFFFFFFFFu);
    }
    const ASIOCallbacks* host = callbacks;
    if (host != nullptr) {
        if (timeInfoMode && host->bufferSwitchTimeInfo != nullptr) {
            host->bufferSwitchTimeInfo(&asioTime, index, ASIOTrue);
        } else if (host->bufferSwitch != nullptr) {
            host->bufferSwitch(index, ASIOTrue);
        }
    }
    samplePosition += samplesPerHalf;
}

bool AsioDriver::processNotifications(AsioRunningStream& stream)
{
    OxluneMessage message;
    while (client.NextNotification(&message) == 0) {
        if (message.code == OXLUNE_MSG_STREAMING_CHANGED) {
            // A failure keeps the cached values; the host resets and asks again.
            (void)client.GetAsioStreamInfo(streamInfo);
            if (hostSupportsResetRequest &&
                !callHostFromSwitchThread(stream, [&] { hostMessage(kAsioResetRequest, 0); })) {
                return false;
            }
        } else if (message.code == OXLUNE_MSG_SAMPLE_RATE_CHANGED) {
            // A failure keeps the cached values; the host asks again after the change.
            (void)client.GetAsioStreamInfo(streamInfo);
            if (!callHostFromSwitchThread(stream, [&] { announceBufferChange(); })) {
                return false;
            }
        }
    }
    return true;
}

void AsioDriver::announceBufferChange()
{
    if (hostSupportsBufferSizeChange) {
        hostMessage(kAsioBufferSizeChange, 0);
    } else if (hostSupportsResetRequest) {
        hostMessage(kAsioResetRequest, 0);
    }
}
