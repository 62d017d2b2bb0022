#pragma once
// The ASIO driver's connection to the kernel driver: a client (role 1) with the requests
// of the ASIO streaming family. Each operation issues exactly one request.
#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneClient.h"

class OxluneAsioClient : public OxluneClient {
public:
    OxluneAsioClient() = default;
    ~OxluneAsioClient() override = default;

    [[nodiscard]] OxluneStatus GetAsioStreamInfo(AsioStreamInfo& info);
    [[nodiscard]] OxluneStatus GetAsioChannelMap(AsioChannelMap& map);
    [[nodiscard]] OxluneStatus GetAsioChannelInfo(uint32_t key0, uint32_t key1, OxluneChannelInfo& info);
    [[nodiscard]] OxluneStatus GetAsioLatencies(AsioLatencyInfo& latencies);
    [[nodiscard]] OxluneStatus EnableAsioChannel(uint32_t key0, uint32_t key1);
    [[nodiscard]] OxluneStatus DisableAsioChannel(uint32_t key0, uint32_t key1);
    [[nodiscard]] OxluneStatus RegisterAsioSwitch(const AsioSwitchRegistration& registration);
    [[nodiscard]] OxluneStatus UnregisterAsioSwitch();
    [[nodiscard]] OxluneStatus AttachAsioBuffer(const AsioChannelBufferInfo& buffer);
    [[nodiscard]] OxluneStatus StartAsioStreaming();
    [[nodiscard]] OxluneStatus StopAsioStreaming();
};
