#pragma once
// What exists only between createBuffers and disposeBuffers: the switch block shared with the
// kernel driver, the event the kernel driver signals for each switch, the registration of
// both with the kernel driver, and the channel buffers lent out of one channel set.
//
// Destruction gives everything back in the kernel driver's order: the channels are disabled
// and their buffers freed, the switch registration is withdrawn, and only then are the event
// closed and the block freed, so the kernel driver never holds memory or a handle that is
// already gone. The switch thread must have ended, or be leaving without touching any of it,
// before the object goes.
#include "asio/AsioChannelSet.h"
#include "asio/AsioInterface.h"
#include "asio/OxluneAsioClient.h"
#include "winsupport/WnEvent.h"
#include "winsupport/WnVirtualMemory.h"

#include <windows.h>

#include <cstdint>

class AsioPreparedBuffers {
public:
    // The buffers are lent out of channels, which outlives the object, as does client.
    AsioPreparedBuffers(OxluneAsioClient& client, AsioChannelSet& channels);
    ~AsioPreparedBuffers();
    AsioPreparedBuffers(const AsioPreparedBuffers&) = delete;
    AsioPreparedBuffers& operator=(const AsioPreparedBuffers&) = delete;

    // 0 or the system's error code; both words of a new block are 0.
    [[nodiscard]] uint32_t AllocateSwitchBlock();
    // An auto-reset, non-signalled event. 0 or the system's error code.
    [[nodiscard]] uint32_t CreateSwitchEvent();
    // Hands the block and the event to the kernel driver, for halves of halfSamples samples.
    // Needs both; withdrawn by the destructor whether or not it succeeded.
    [[nodiscard]] OxluneStatus RegisterSwitch(uint32_t halfSamples);
    // A new zeroed buffer of n samples per half for channel, put on the set's active list and,
    // unless the channel is a dummy, enabled and attached in the kernel driver. ASE_OK,
    // ASE_NoMemory when the buffer cannot be had, ASE_HWMalfunction when the kernel driver
    // refuses the channel or its buffer.
    ASIOError LendBuffer(AsioChannel* channel, uint32_t n);

    AsioSwitchBlock* Block() const { return static_cast<AsioSwitchBlock*>(switchMemory.Get()); }
    HANDLE SwitchEvent() const { return switchEvent.Get(); }

private:
    OxluneAsioClient& client;
    AsioChannelSet& channels;
    WnVirtualMemory switchMemory; // one AsioSwitchBlock
    WnEvent switchEvent;
};
