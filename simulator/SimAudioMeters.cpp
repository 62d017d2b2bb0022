/*
 * Keeps the latest peak for each device, direction, kind and channel in one map under its own
 * mutex. Post stamps every reading with the caller's tick, and Get gives a level back only while
 * that stamp is within kFreshMs of the tick it is asked with.
 */
#include "simulator/SimAudioMeters.h"

uint64_t SimAudioMeters::Id(uint32_t deviceKey0, bool output, uint32_t kind, uint32_t index)
{
    // Packs the device key into the top 32 bits, the output flag into bit 16, the kind into bits
    // 8..15 and the index into bits 0..7. For example, device 0x12, output, kind 3, index 5 gives
    // 0x0000001200010305.
    return uint64_t{deviceKey0} << 32 | uint64_t{output ? 1u : 0u} << 16 | (kind & 0xFFu) << 8 | (index & 0xFFu);
}

void SimAudioMeters::Post(const Reading* readings, size_t count, uint32_t tick)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < count; ++i) {
        const Reading& reading = readings[i];
        // Any direction other than input counts as output.
        const bool output = (reading.channelKey1 >> 16) != OXLUNE_CHANNEL_DIRECTION_INPUT;
        Entry& entry = m_entries[Id(reading.deviceKey0, output, reading.channelKey1 >> 8, reading.channelKey1)];
        entry.level = reading.level;
        entry.tick = tick;
    }
}

bool SimAudioMeters::Get(uint32_t deviceKey0, bool output, const OxluneMixerPoint& point, uint32_t tick,
                         int16_t* level) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(Id(deviceKey0, output, point.kind, point.channel));
    // The subtraction is unsigned, so a counter that wrapped still yields the elapsed time. For
    // example, a stamp of 100 asked at 400 is 300 old, which is past 250, so the answer is false.
    if (it == m_entries.end() || tick - it->second.tick > kFreshMs) {
        return false;
    }
    *level = it->second.level;
    return true;
}

void SimAudioMeters::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}
