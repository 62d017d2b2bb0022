/*
 * Keeps the channels of one stream format in two owning fixed-capacity lists, inputs and outputs
 * in the order they were added, and in two non-owning lists of the channels that currently hold a
 * buffer block. addChannel files a channel by its direction. allocateBuffer gives it a fresh
 * zeroed block and appends it to its active list. releaseActive frees those blocks and empties the
 * active lists, and clear does that first, then frees every owned block and destroys the channels,
 * so no active pointer outlives its channel. The destructor runs clear.
 */
#include "asio/AsioChannelSet.h"

#include "asio/OxluneAsioClient.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <utility>

bool AsioChannelSet::List::push(AsioChannel* channel)
{
    // A full list refuses the pointer rather than overrun items; the count stays unchanged.
    if (count >= kMaxChannels) {
        return false;
    }
    items[count++] = channel;
    return true;
}

void AsioChannelSet::OwningList::clear()
{
    for (size_t i = 0; i < count; ++i) {
        items[i].reset();
    }
    count = 0;
}

AsioChannelSet::~AsioChannelSet()
{
    clear();
}

AsioChannel* AsioChannelSet::inputAt(long index) const
{
    // Negative or past-the-end indexes give null, which getChannelInfo turns into ASE_NotPresent.
    return index >= 0 && static_cast<size_t>(index) < inputs.size() ? inputs[static_cast<size_t>(index)] : nullptr;
}

AsioChannel* AsioChannelSet::outputAt(long index) const
{
    return index >= 0 && static_cast<size_t>(index) < outputs.size() ? outputs[static_cast<size_t>(index)] : nullptr;
}

bool AsioChannelSet::addChannel(const OxluneChannelInfo& descriptor, bool dummy)
{
    OwningList& list = descriptor.direction == OXLUNE_CHANNEL_DIRECTION_INPUT ? inputs : outputs;
    if (list.size() >= kMaxChannels) {
        return false;
    }
    std::unique_ptr<AsioChannel> channel(new (std::nothrow) AsioChannel());
    if (channel == nullptr) {
        return false;
    }
    channel->descriptor = descriptor;
    // The name is ours to show: it always ends within its field.
    channel->descriptor.name[sizeof(channel->descriptor.name) / sizeof(wchar_t) - 1] = L'\0';
    channel->dummy = dummy;
    list.items[list.count++] = std::move(channel);
    return true;
}

void AsioChannelSet::freeBlock(AsioChannel* channel)
{
    (void)channel->block.Release(); // a refused release leaves nothing to undo
}

bool AsioChannelSet::isActive(const AsioChannel* channel) const
{
    const List& list = channel->IsInput() ? activeInputs : activeOutputs;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == channel) {
            return true;
        }
    }
    return false;
}

bool AsioChannelSet::allocateBuffer(AsioChannel* channel, uint32_t n)
{
    // Frees any earlier block first, so every failure below leaves the channel without a block.
    freeBlock(channel);
    // Both halves together, 8 bytes per sample for PCM and 16 for DSD; for example n = 256 gives
    // 2048 bytes, or 4096 for a DSD channel.
    const uint64_t length = static_cast<uint64_t>(n) * (channel->IsDsd() ? 16u : 8u);
    List& active = channel->IsInput() ? activeInputs : activeOutputs;
    // Checking the active list's room here means the push at the end cannot fail after the
    // allocation has succeeded.
    if (length == 0 || length > 0x7FFFFFFFu || active.size() >= kMaxChannels) {
        return false;
    }
    if (channel->block.Allocate(static_cast<size_t>(length)) != 0) {
        return false;
    }
    std::memset(channel->buffer(), 0, static_cast<size_t>(length));
    active.push(channel);
    return true;
}

void AsioChannelSet::releaseActive()
{
    for (size_t i = 0; i < activeInputs.size(); ++i) {
        freeBlock(activeInputs[i]);
    }
    for (size_t i = 0; i < activeOutputs.size(); ++i) {
        freeBlock(activeOutputs[i]);
    }
    activeInputs.clear();
    activeOutputs.clear();
}

void AsioChannelSet::disableActive(OxluneAsioClient& client)
{
    for (const List* list : {&activeInputs, &activeOutputs}) {
        for (size_t i = 0; i < list->size(); ++i) {
            const AsioChannel* channel = (*list)[i];
            // Dummy outputs were made from a zeroed descriptor in addDummyOutputs, so the service
            // has no channel to disable for them.
            if (!channel->dummy) {
                // The channel goes either way; results ignored.
                (void)client.DisableAsioChannel(channel->descriptor.key0, channel->descriptor.key1);
            }
        }
    }
}

void AsioChannelSet::fillSilence()
{
    for (const List* list : {&activeInputs, &activeOutputs}) {
        for (size_t i = 0; i < list->size(); ++i) {
            AsioChannel* channel = (*list)[i];
            if (channel->buffer() != nullptr) {
                // Channels without a block are skipped; a DSD buffer is filled with the byte 0x96
                // rather than zeros.
                std::memset(channel->buffer(), channel->IsDsd() ? 0x96 : 0x00, channel->bufferLength());
            }
        }
    }
}

void AsioChannelSet::clear()
{
    releaseActive();
    for (OwningList* list : {&inputs, &outputs}) {
        for (size_t i = 0; i < list->size(); ++i) {
            freeBlock((*list)[i]);
        }
        list->clear();
    }
}

bool AsioChannelSet::sameLayout(const AsioChannelSet& other) const
{
    // Compares only the counts and the DSD flag at each index, not names or keys; two empty sets
    // have the same layout.
    if (inputs.size() != other.inputs.size() || outputs.size() != other.outputs.size()) {
        return false;
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i]->IsDsd() != other.inputs[i]->IsDsd()) {
            return false;
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i]->IsDsd() != other.outputs[i]->IsDsd()) {
            return false;
        }
    }
    return true;
}
