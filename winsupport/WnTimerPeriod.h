#pragma once
#include <windows.h>

#include <cstdint>

// Holds a raised resolution of the system's timers (timeBeginPeriod) until the object
// ends or Reset is called; a request the system refused is not undone.
class WnTimerPeriod {
public:
    WnTimerPeriod() = default;
    ~WnTimerPeriod() { Reset(); }
    WnTimerPeriod(const WnTimerPeriod&) = delete;
    WnTimerPeriod& operator=(const WnTimerPeriod&) = delete;

    // Releases a period already held, then asks for periodMs. True when it was granted.
    bool Begin(uint32_t periodMs);
    void Reset();

private:
    uint32_t m_periodMs = 0;
};
