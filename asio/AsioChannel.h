#pragma once
// One channel the driver offers the host, with its buffer block (both halves back to back).
#include "driverlib/OxluneRecords.h"
#include "winsupport/WnVirtualMemory.h"

#include <cstdint>

struct AsioChannel {
    OxluneChannelInfo descriptor{}; // exactly as received
    WnVirtualMemory block;          // the buffer, both halves; none while the channel is not lent
    bool dummy = false;

    uint8_t* buffer() const { return static_cast<uint8_t*>(block.Get()); }
    // Both halves, bytes; the set never allocates more than 2 GiB.
    uint32_t bufferLength() const { return static_cast<uint32_t>(block.Size()); }
    bool IsDsd() const { return descriptor.sampleFormat == OXLUNE_SAMPLE_FORMAT_DSD; }
    bool IsInput() const { return descriptor.direction == OXLUNE_CHANNEL_DIRECTION_INPUT; }
};
