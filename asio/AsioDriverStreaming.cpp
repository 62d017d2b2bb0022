// AsioDriver: the buffers shared with the host and the kernel driver, and the switch thread.
#include "asio/AsioDriver.h"
#include "driverlib/OxluneSwitchPathCounters.h"

#include <mmsystem.h>

#include <cstring>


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

    IASIO* face = this;
    if (switchMemory.Allocate(sizeof(AsioSwitchBlock)) != 0) {
        face->disposeBuffers();
        return ASE_NoMemory;
    }
    switchBlock()->bufferIndex = 0;
    switchBlock()->acknowledgeCount = 0;
    switchEvent.Close();
    if (switchEvent.Create(false, false) != 0) {
        face->disposeBuffers();
        return ASE_NoMemory;
    }
    AsioSwitchRegistration registration = {};
    registration.block = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(switchBlock()));
    registration.event = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(switchEvent.Get()));
    registration.halfSamples = static_cast<uint32_t>(n);
    if (client.RegisterAsioSwitch(registration) != 0) {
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
        if (!set.allocateBuffer(channel, static_cast<uint32_t>(n))) {
            face->disposeBuffers();
            return ASE_NoMemory;
        }
        const uint32_t half = channel->bufferLength / 2;
        if (!channel->dummy) {
            AsioChannelBufferInfo attach = {};
            attach.key0 = channel->descriptor.key0;
            attach.key1 = channel->descriptor.key1;
            attach.halfBytes = half;
            attach.sampleWidth = 4;
            attach.buffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(channel->buffer));
            // A channel the kernel driver does not serve would leave the host with
            // buffers that carry nothing: the call fails as a whole.
            if (client.EnableAsioChannel(attach.key0, attach.key1) != 0 || client.AttachAsioBuffer(attach) != 0) {
                face->disposeBuffers();
                return ASE_HWMalfunction;
            }
        }
        entry.buffers[0] = channel->buffer;
        entry.buffers[1] = channel->buffer + half;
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

void AsioDriver::releaseBuffers()
{
    // Both sets: a format switch while buffers were out leaves them in the other set.
    pcmChannels.disableActive(client);
    dsdChannels.disableActive(client);
    pcmChannels.releaseActive();
    dsdChannels.releaseActive();
}

ASIOError AsioDriver::disposeBuffers()
{
    IASIO* face = this;
    // From a host callback on the switch thread, the thread cannot be waited for: streaming
    // ends here, before the buffers and the switch block go, and the thread leaves once the
    // callback has returned, without touching them again.
    const bool onSwitchThread = switchThread.Get() != nullptr && switchThread.ThreadId() == ::GetCurrentThreadId();
    face->stop();
    if (onSwitchThread) {
        // The result is ignored: streaming ends for this driver whatever the kernel says.
        (void)client.StopAsioStreaming();
        switchThreadLeaving = true;
    }
    callbacks = nullptr;
    releaseBuffers();
    // The result is ignored: the block and event go in any case.
    (void)client.UnregisterAsioSwitch();
    switchEvent.Close();
    switchMemory.Release();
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
    if (state != AsioStatePrepared || callbacks == nullptr) {
        return ASE_NotPresent;
    }
    // A thread stopped from within its own callback may still be ending: collect it before
    // a new one starts. On that thread itself nothing can be collected.
    if (switchThread.Get() != nullptr) {
        if (switchThread.ThreadId() == ::GetCurrentThreadId()) {
            return ASE_NotPresent;
        }
        switchThread.Wait(INFINITE);
    }
    if (!waitForRunningStream()) {
        return ASE_NotPresent;
    }
    if (client.FlushNotifications() != 0) {
        return ASE_NotPresent;
    }
    // Without the finer period the switches are only less punctual: nothing to report.
    (void)timerPeriodHeld.Begin(timerPeriod);
    stopEvent.Reset();
    startedEvent.Reset();
    switchThreadLeaving = false;
    state = AsioStateRunning;
    if (switchThread.Start(&threadForwarder, 0, 0) != 0) {
        state = AsioStatePrepared;
        timerPeriodHeld.Reset();
        return ASE_NotPresent;
    }
    const HANDLE waits[2] = {startedEvent.Get(), switchThread.Get()};
    ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return ASE_OK;
}

ASIOError AsioDriver::stop()
{
    stopEvent.Set();
    // Called from a callback, the thread ends once the callback returns: waiting for it
    // here would wait forever. A later stop or disposeBuffers collects it.
    if (switchThread.Get() == nullptr || switchThread.ThreadId() != ::GetCurrentThreadId()) {
        switchThread.Wait(INFINITE);
    }
    if (state > AsioStatePrepared) {
        state = AsioStatePrepared;
    }
    timerPeriodHeld.Reset();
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
    HANDLE waits[3];
    DWORD count = 0;
    const DWORD switchSlot = count;
    waits[count++] = switchEvent.Get();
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
    switchBlock()->bufferIndex = 0;
    doBufferSwitch();
    if (switchThreadLeaving) {
        return 0;
    }
    switchBlock()->bufferIndex = 1;
    doBufferSwitch();
    if (switchThreadLeaving || client.StartAsioStreaming() != 0) {
        return 0;
    }
    for (;;) {
        const DWORD result = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + switchSlot) {
#if KUVO_BENCH
            const OxluneSwitchPath::Scope benchSwitch;
#endif
            doBufferSwitch();
            if (switchThreadLeaving) {
                break;
            }
            ::InterlockedIncrement(&switchBlock()->acknowledgeCount);
        } else if (result == WAIT_OBJECT_0 + notificationSlot) {
            processNotifications();
            if (switchThreadLeaving) {
                break;
            }
        } else {
            break;
        }
    }
    if (!switchThreadLeaving) {
        // The result is ignored: the thread ends either way.
        (void)client.StopAsioStreaming();
    }
#if KUVO_BENCH
    OxluneSwitchPath::Report();
#endif
    return 0;
}

void AsioDriver::doBufferSwitch()
{
    systemTime = static_cast<uint64_t>(::timeGetTime()) * 1000000u;
    const long index = static_cast<long>(switchBlock()->bufferIndex & 1u);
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

void AsioDriver::processNotifications()
{
    OxluneMessage message;
    while (client.NextNotification(&message) == 0) {
        if (message.code == OXLUNE_MSG_STREAMING_CHANGED) {
            // A failure keeps the cached values; the host resets and asks again.
            (void)client.GetAsioStreamInfo(streamInfo);
            if (hostSupportsResetRequest) {
                hostMessage(kAsioResetRequest, 0);
            }
        } else if (message.code == OXLUNE_MSG_SAMPLE_RATE_CHANGED) {
            // A failure keeps the cached values; the host asks again after the change.
            (void)client.GetAsioStreamInfo(streamInfo);
            announceBufferChange();
        }
    }
}

void AsioDriver::announceBufferChange()
{
    if (hostSupportsBufferSizeChange) {
        hostMessage(kAsioBufferSizeChange, 0);
    } else if (hostSupportsResetRequest) {
        hostMessage(kAsioResetRequest, 0);
    }
}
