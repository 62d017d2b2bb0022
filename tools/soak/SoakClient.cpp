#include "tools/soak/SoakClient.h"

#include "driverlib/OxluneStatus.h"

namespace {
// The service answers a request for the rate it has at once; the bound is a hang guard.
constexpr uint32_t kAnswerGuardMs = 10000;
} // namespace

OxluneStatus SoakClient::Connected()
{
    if (m_open) {
        return 0;
    }
    const OxluneStatus status = m_client.ConnectPanel(m_device.c_str());
    m_open = status == 0;
    return status;
}

void SoakClient::Drop(OxluneStatus status)
{
    // A refused request leaves the connection as it is; any other failure may be a dead
    // transport, and a new connection costs nothing here.
    if (status != 0 && status != OXLUNE_STATUS_NOT_POSSIBLE) {
        m_client.Disconnect();
        m_open = false;
    }
}

OxluneStatus SoakClient::SetSampleRate(uint32_t rate)
{
    OxluneStatus status = Connected();
    if (status == 0) {
        status = m_client.SetSampleRate(rate, kAnswerGuardMs);
        Drop(status);
    }
    return status;
}

bool SoakClient::Answered(std::string* detail)
{
    OxluneStatus status = Connected();
    if (status != 0) {
        *detail = std::string("connecting failed: ") + StatusName(status);
        return false;
    }
    // Nobody reads this client's notifications otherwise; the driver keeps only so many.
    (void)m_client.FlushNotifications(); // an empty or failed queue changes nothing here
    OxluneStreamingStatus streaming{};
    status = m_client.GetStreamingStatus(&streaming);
    if (status == 0) {
        status = m_client.SetSampleRate(streaming.sampleRate, kAnswerGuardMs);
        if (status != 0) {
            *detail = std::string("a request for the present rate gave ") + StatusName(status);
        }
    } else {
        *detail = std::string("reading the streaming status failed: ") + StatusName(status);
    }
    Drop(status);
    return status == 0;
}
