#pragma once
// What the soak run's ASIO host publishes about its streaming, in a named mapping that the
// run reads: counters only rise, so a watcher compares two readings.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

struct SoakHostStatus {
    static constexpr uint32_t kMagic = 0x4B534F48; // "HOSK"
    std::atomic<uint32_t> magic{0};
    // Set by the run: the host stops streaming, lets the driver go and ends.
    std::atomic<uint32_t> quit{0};
    // 1 while a session streams (between a successful start and its end).
    std::atomic<uint32_t> streaming{0};
    std::atomic<uint64_t> sessions{0};
    std::atomic<uint64_t> switches{0};
    std::atomic<uint64_t> checkedSamples{0};
    std::atomic<uint64_t> lostSamples{0};
    std::atomic<uint64_t> positionGaps{0};
    // kAsioResetRequest and kAsioBufferSizeChange from the driver.
    std::atomic<uint64_t> resetRequests{0};
    // Calls that failed: the driver's creation or init, createBuffers, start.
    std::atomic<uint64_t> failedCalls{0};
    // Sessions that stopped receiving switches with neither a reset request nor a failed
    // call: the driver went silent. The host then starts again itself.
    std::atomic<uint64_t> silentStalls{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");

// The mapping's name for a run's host.
inline std::wstring SoakHostStatusName(const std::wstring& runName)
{
    return L"Local\\" + runName + L".host";
}
