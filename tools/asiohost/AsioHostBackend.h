#pragma once
// What the test host streams through when no control device is named: a simulator process
// of its own and the device control service kuvosvc, installed under the service control
// manager and pointed at that simulator. Everything is undone by Stop (or the destructor):
// the service stopped and uninstalled, its simulator setting removed, the simulator ended.
#include "driverlib/OxluneStatus.h"
#include "testsupport/TestWorld.h"

#include <cstdint>
#include <string>

class AsioHostBackend {
public:
    AsioHostBackend() = default;
    ~AsioHostBackend() { Stop(); }
    AsioHostBackend(const AsioHostBackend&) = delete;
    AsioHostBackend& operator=(const AsioHostBackend&) = delete;

    // Starts the simulator with these options, then the service on it, and waits until
    // the service has registered as the server. On failure the reason is in Failure() and
    // whatever was started is undone.
    bool Start(const std::wstring& simulatorOptions);
    void Stop();

    // Requests through the service, as the control panel sends them: 1002 with the ASIO
    // buffer size class (the other classes unchanged) to the service on any control device,
    // and 1001 to ours.
    static OxluneStatus SetAsioBufferClass(const std::wstring& device, uint32_t asioClass);
    OxluneStatus SetSampleRate(uint32_t rate);
    // The simulator's current sample rate, 0 when it cannot be read.
    uint32_t CurrentSampleRate();

    const std::wstring& Device() const { return m_world.Name(); }
    DWORD SimulatorProcessId() { return m_world.Simulator().ProcessId(); }
    // A command to our simulator's control interface, and its answer.
    std::string SimulatorCommand(const std::string& command) const { return m_world.Sim(command); }
    // The simulator's line for the server's connection, "" while none is registered.
    std::string ServerConnection() const { return m_world.ServerConnection(); }
    const std::string& Failure() const { return m_failure; }

private:
    TestWorld m_world;
    std::string m_failure;
};
