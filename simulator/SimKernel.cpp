#include "simulator/SimKernel.h"

#include "driverlib/OxluneMessage.h"

SimKernel::SimKernel(SimHost& host)
    : m_host(host),
      m_router(host, m_mutex),
      m_devices(host, m_mutex, m_router, m_audioMeters,
                [this] { return m_streaming.State() == OXLUNE_STREAMING_RUNNING; }),
      m_streaming(host, m_mutex, m_router, m_devices),
      m_commands(host, *this)
{
}

uint32_t SimKernel::Plug(const SimDeviceConfig& config, uint32_t* key0, uint32_t* key1)
{
    size_t before = 0;
    {
        const auto lock = Lock();
        before = m_devices.Count();
        if (const uint32_t status = m_devices.Add(config, key0, key1); status != 0) {
            return status;
        }
        m_router.NotifyServer(OXLUNE_MSG_DEVICES_CHANGED);
    }
    m_devices.CountChanges().Publish(before, before + 1);
    return 0;
}

uint32_t SimKernel::Unplug(const std::wstring& serial)
{
    SimStreamingModel::StateChanges changes;
    size_t before = 0;
    {
        const auto lock = Lock();
        before = m_devices.Count();
        bool wasSelected = false;
        if (const uint32_t status = m_devices.Remove(serial, &wasSelected); status != 0) {
            return status;
        }
        m_streaming.AfterRemoval(wasSelected, &changes);
        m_router.NotifyServer(OXLUNE_MSG_DEVICES_CHANGED);
    }
    m_streaming.PublishStateChanges(changes);
    m_devices.CountChanges().Publish(before, before - 1);
    return 0;
}

void SimKernel::UnplugAll()
{
    for (const std::wstring& serial : m_devices.Serials()) {
        // A device that went in the meantime is gone either way.
        (void)Unplug(serial);
    }
}
