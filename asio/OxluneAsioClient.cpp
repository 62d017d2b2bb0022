/*
 * Wraps each request of the ASIO streaming family as one call to the kernel driver, returning its
 * status unchanged. Queries go through OxluneQueryRecord with the record to fill; commands go
 * through IoControl with no output buffer. The per-channel requests send their two keys packed in
 * one OxluneChannelKey as input.
 */
#include "asio/OxluneAsioClient.h"

#include "driverlib/OxluneReplyCheck.h"

OxluneStatus OxluneAsioClient::GetAsioStreamInfo(AsioStreamInfo& info)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_ASIO_STREAM_INFO, &info);
}

OxluneStatus OxluneAsioClient::GetAsioChannelMap(AsioChannelMap& map)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_ASIO_CHANNEL_MAP, &map);
}

OxluneStatus OxluneAsioClient::GetAsioChannelInfo(uint32_t key0, uint32_t key1, OxluneChannelInfo& info)
{
    // The key is the request's only input; info receives the reply.
    const OxluneChannelKey key{key0, key1};
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_ASIO_CHANNEL_INFO, &info, &key, sizeof(key));
}

OxluneStatus OxluneAsioClient::GetAsioLatencies(AsioLatencyInfo& latencies)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_ASIO_LATENCIES, &latencies);
}

OxluneStatus OxluneAsioClient::EnableAsioChannel(uint32_t key0, uint32_t key1)
{
    const OxluneChannelKey key{key0, key1};
    // Only the key is sent and no reply data is expected, so the status is the whole answer.
    return IoControl(OXLUNE_IOCTL_ENABLE_ASIO_CHANNEL, &key, sizeof(key), nullptr, 0);
}

OxluneStatus OxluneAsioClient::DisableAsioChannel(uint32_t key0, uint32_t key1)
{
    const OxluneChannelKey key{key0, key1};
    return IoControl(OXLUNE_IOCTL_DISABLE_ASIO_CHANNEL, &key, sizeof(key), nullptr, 0);
}

OxluneStatus OxluneAsioClient::RegisterAsioSwitch(const AsioSwitchRegistration& registration)
{
    // The registration's block and event are sent as 64-bit values, exactly as the caller filled
    // them.
    return IoControl(OXLUNE_IOCTL_REGISTER_ASIO_SWITCH, &registration, sizeof(registration), nullptr, 0);
}

OxluneStatus OxluneAsioClient::UnregisterAsioSwitch()
{
    // No input or output: the request code alone carries the whole message.
    return IoControl(OXLUNE_IOCTL_UNREGISTER_ASIO_SWITCH, nullptr, 0, nullptr, 0);
}

OxluneStatus OxluneAsioClient::AttachAsioBuffer(const AsioChannelBufferInfo& buffer)
{
    return IoControl(OXLUNE_IOCTL_ATTACH_ASIO_BUFFER, &buffer, sizeof(buffer), nullptr, 0);
}

OxluneStatus OxluneAsioClient::StartAsioStreaming()
{
    // Start and stop carry no data either; any failure shows up in the status alone.
    return IoControl(OXLUNE_IOCTL_START_ASIO_STREAMING, nullptr, 0, nullptr, 0);
}

OxluneStatus OxluneAsioClient::StopAsioStreaming()
{
    return IoControl(OXLUNE_IOCTL_STOP_ASIO_STREAMING, nullptr, 0, nullptr, 0);
}
