#include "asio/AsioPreparedBuffers.h"

AsioPreparedBuffers::AsioPreparedBuffers(OxluneAsioClient& client, AsioChannelSet& channels)
    : client(client), channels(channels)
{
}

AsioPreparedBuffers::~AsioPreparedBuffers()
{
    channels.disableActive(client);
    channels.releaseActive();
    // The result is ignored: the block and the event go in any case.
    (void)client.UnregisterAsioSwitch();
    switchEvent.Close();
    (void)switchMemory.Release(); // a refused release leaves nothing to undo
}

uint32_t AsioPreparedBuffers::AllocateSwitchBlock()
{
    const uint32_t error = switchMemory.Allocate(sizeof(AsioSwitchBlock));
    if (error != 0) {
        return error;
    }
    Block()->bufferIndex = 0;
    Block()->acknowledgeCount = 0;
    return 0;
}

uint32_t AsioPreparedBuffers::CreateSwitchEvent()
{
    switchEvent.Close();
    return switchEvent.Create(false, false);
}

OxluneStatus AsioPreparedBuffers::RegisterSwitch(uint32_t halfSamples)
{
    AsioSwitchRegistration registration = {};
    registration.block = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Block()));
    registration.event = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(switchEvent.Get()));
    registration.halfSamples = halfSamples;
    return client.RegisterAsioSwitch(registration);
}

ASIOError AsioPreparedBuffers::LendBuffer(AsioChannel* channel, uint32_t n)
{
    if (!channels.allocateBuffer(channel, n)) {
        return ASE_NoMemory;
    }
    if (channel->dummy) {
        return ASE_OK;
    }
    AsioChannelBufferInfo attach = {};
    attach.key0 = channel->descriptor.key0;
    attach.key1 = channel->descriptor.key1;
    attach.halfBytes = channel->bufferLength() / 2;
    attach.sampleWidth = 4;
    attach.buffer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(channel->buffer()));
    // A channel the kernel driver does not serve would leave the host with buffers that
    // carry nothing: the caller fails as a whole.
    if (client.EnableAsioChannel(attach.key0, attach.key1) != 0 || client.AttachAsioBuffer(attach) != 0) {
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}
