#pragma once
// What exists only while the driver streams: the switch thread, the raised multimedia timer
// period, and the kernel driver's streaming, which the thread starts after its two prefill
// switches and ends on its way out.
//
// The object lives from start until its thread has been waited for. Destruction waits for
// the thread, which has ended the kernel's streaming by then, and gives the timer period
// back. It is never destroyed on its own thread: a stop or disposeBuffers from within a host
// callback ends what it can at once and leaves the thread to a later stop, start or
// disposeBuffers on another thread.
#include "asio/OxluneAsioClient.h"
#include "winsupport/WnCallbacks.h"
#include "winsupport/WnThread.h"
#include "winsupport/WnTimerPeriod.h"

#include <windows.h>

#include <cstdint>

class AsioRunningStream {
public:
    // client outlives the object.
    explicit AsioRunningStream(OxluneAsioClient& client);
    ~AsioRunningStream();
    AsioRunningStream(const AsioRunningStream&) = delete;
    AsioRunningStream& operator=(const AsioRunningStream&) = delete;

    // Raises the timer period to timerPeriodMs, then starts the thread that runs body.
    // 0 or the system's error code; on failure the period is given back at once.
    [[nodiscard]] uint32_t Start(WnThreadCallbackInterface* body, uint32_t timerPeriodMs);
    // Whether the calling thread is the switch thread.
    bool OnThread() const;
    HANDLE Thread() const { return thread.Get(); }
    // Gives the timer period back before the thread has ended (a stop from a callback).
    void EndTimerPeriod() { timerPeriod.Reset(); }

    // On the switch thread only.
    [[nodiscard]] OxluneStatus StartKernelStreaming();
    // Issues the stop at most once, whoever asks first.
    void EndKernelStreaming();
    // From a host callback on the switch thread that takes the buffers away: the kernel's
    // streaming ends now, before the buffers and the switch block go, and the thread leaves
    // once the callback has returned, without touching either again.
    void LeaveFromCallback();
    bool Leaving() const { return leaving; }

private:
    OxluneAsioClient& client;
    WnTimerPeriod timerPeriod;
    WnThread thread;
    // Both written and read on the switch thread only.
    bool kernelStreamingEnded = false;
    bool leaving = false;
};
