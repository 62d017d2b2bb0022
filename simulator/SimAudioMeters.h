#pragma once
// The meter readings the ASIO engine takes from the audio it moves: per device and
// channel, the peak of the last half it read (outputs) or wrote (inputs). The meter
// requests answer with a reading while it is fresh; without one the model's own
// meters apply. Locked by itself, so the engine's clock does not take the model's lock.
#include "driverlib/OxluneRecords.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

class SimAudioMeters {
public:
    // A reading older than this is no longer shown (the stream stopped or went late).
    static constexpr uint32_t kFreshMs = 250;

    struct Reading {
        uint32_t deviceKey0 = 0;
        uint32_t channelKey1 = 0; // direction << 16 | kind << 8 | index, as in the channel list
        int16_t level = 0;        // hundredths of a dB, full scale 0
    };

    void Post(const Reading* readings, size_t count, uint32_t tick);
    // The fresh reading of the meter at point on the device, inputs or outputs.
    bool Get(uint32_t deviceKey0, bool output, const OxluneMixerPoint& point, uint32_t tick, int16_t* level) const;
    void Clear();

private:
    static uint64_t Id(uint32_t deviceKey0, bool output, uint32_t kind, uint32_t index);

    struct Entry {
        int16_t level = 0;
        uint32_t tick = 0;
    };
    mutable std::mutex m_mutex;
    std::map<uint64_t, Entry> m_entries;
};
