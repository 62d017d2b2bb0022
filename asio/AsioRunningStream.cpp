#include "asio/AsioRunningStream.h"

AsioRunningStream::AsioRunningStream(OxluneAsioClient& client) : client(client)
{
}

AsioRunningStream::~AsioRunningStream()
{
    // On its own thread the wait could never end; the driver never lets that happen, and the
    // handle is then only closed.
    if (!OnThread()) {
        // The result is ignored: a wait without time-out ends with the thread or not at all.
        (void)thread.Wait(INFINITE);
    }
    timerPeriod.Reset();
}

uint32_t AsioRunningStream::Start(WnThreadCallbackInterface* body, uint32_t timerPeriodMs)
{
    // Without the finer period the switches are only less punctual: nothing to report.
    (void)timerPeriod.Begin(timerPeriodMs);
    const uint32_t error = thread.Start(body, 0, 0);
    if (error != 0) {
        timerPeriod.Reset();
    }
    return error;
}

bool AsioRunningStream::OnThread() const
{
    return thread.Get() != nullptr && thread.ThreadId() == ::GetCurrentThreadId();
}

OxluneStatus AsioRunningStream::StartKernelStreaming()
{
    return client.StartAsioStreaming();
}

void AsioRunningStream::EndKernelStreaming()
{
    if (kernelStreamingEnded) {
        return;
    }
    kernelStreamingEnded = true;
    // The result is ignored: streaming ends for this driver whatever the kernel says.
    (void)client.StopAsioStreaming();
}

void AsioRunningStream::LeaveFromCallback()
{
    EndKernelStreaming();
    leaving = true;
}
