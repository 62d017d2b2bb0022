#pragma once
// What the test host streams through when no control device is named: a simulator process
// of its own and the device control service kuvosvc, installed under the service control
// manager and pointed at that simulator. Everything is undone by Stop (or the destructor):
// the service stopped and uninstalled, its simulator setting removed, the simulator ended.
#include "driverlib/OxluneStatus.h"
#include "simulator/SimProcess.h"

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

    const std::wstring& Device() const { return m_name; }
    DWORD SimulatorProcessId() const { return m_simulator.ProcessId(); }
    // A command to our simulator's control interface, and its answer.
    std::string SimulatorCommand(const std::string& command) const { return m_simulator.Command(command); }
    // The simulator's line for the server's connection, "" while none is registered.
    std::string ServerConnection();
    const std::string& Failure() const { return m_failure; }

private:
    // Runs kuvosvc.exe from this program's folder with one argument; its exit code, and
    // what it printed in m_lastOutput.
    uint32_t RunService(const wchar_t* argument);
    bool WaitForServer(bool registered);
    static bool SetDeviceSetting(const std::wstring& name);

    SimProcess m_simulator;
    std::wstring m_name;
    bool m_settingWritten = false;
    bool m_installed = false;
    std::string m_lastOutput;
    std::string m_failure;
};
