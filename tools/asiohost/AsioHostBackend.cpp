/*
 * Brings up a simulator and the service through a TestWorld, keeping the reason in m_failure when
 * either step fails. Stop hands teardown to the world. The request methods open a fresh panel
 * client connection on each call and keep nothing between calls.
 */
#include "tools/asiohost/AsioHostBackend.h"

#include "driverlib/OxluneCplClient.h"

#include <windows.h>

namespace {
// Keeps ASCII characters and turns every other wide character into '?', so the options fit into
// the narrow failure text.
std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text) {
        result.push_back(static_cast<char>(c < 0x80 ? c : '?'));
    }
    return result;
}
} // namespace

bool AsioHostBackend::Start(const std::wstring& simulatorOptions)
{
    // Stopping first means a second Start never leaves an earlier world running beside the new
    // one.
    Stop();
    m_failure.clear();
    if (m_world.StartSimulator(L"asiohost", simulatorOptions) != 0) {
        m_failure = m_world.Failure() + " with \"" + Narrow(simulatorOptions) + "\"";
        return false;
    }
    if (m_world.StartService(WorldService::Installed) != 0) {
        m_failure = m_world.Failure();
        // The simulator is already up here, so it is taken down again.
        Stop();
        return false;
    }
    return true;
}

void AsioHostBackend::Stop()
{
    m_world.Stop();
}

OxluneStatus AsioHostBackend::SetAsioBufferClass(const std::wstring& device, uint32_t asioClass)
{
    OxluneCplClient client;
    OxluneStatus status = client.ConnectPanel(device.c_str());
    if (status != 0) {
        return status;
    }
    OxluneBufferSizes sizes{};
    // The current sizes are read first so that only the ASIO class changes.
    status = client.GetBufferSizes(&sizes);
    if (status != 0) {
        return status;
    }
    // The other classes go back unchanged.
    return client.SetBufferSizes(sizes.streamingClass, asioClass, sizes.third);
}

OxluneStatus AsioHostBackend::SetSampleRate(uint32_t rate)
{
    OxluneCplClient client;
    OxluneStatus status = client.ConnectPanel(m_world.Name().c_str());
    if (status == 0) {
        status = client.SetSampleRate(rate);
    }
    return status;
}

uint32_t AsioHostBackend::CurrentSampleRate()
{
    OxluneCplClient client;
    OxluneStreamingStatus status{};
    if (client.ConnectPanel(m_world.Name().c_str()) != 0 || client.GetStreamingStatus(&status) != 0) {
        return 0;
    }
    return status.sampleRate;
}

