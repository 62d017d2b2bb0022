#pragma once
// The world that the tests and tools run the package in: a simulator under a name of its
// own, the service pointed at it (installed under the service control manager, or run as a
// console process), and the wait until the service is the simulator's server. Everything
// the world started it ends in its destructor, by its own handles and in reverse order: the
// service, its setting, the simulator. Operations return 0 or a Win32 error (WAIT_TIMEOUT
// when a hang guard ran out) and say what failed in Failure().
#include "simulator/SimProcess.h"
#include "testsupport/PollUntil.h"
#include "testsupport/ServiceDeviceSetting.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class SimDriver;

enum class WorldService {
    Installed, // kuvosvc -install, -start: under the service control manager, as shipped
    Console,   // kuvosvc -console in a console of its own: a process this world holds
};

class TestWorld {
public:
    TestWorld() = default;
    ~TestWorld() { Stop(); }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    // kuvosim.exe under a unique name made from purpose, with extra arguments.
    [[nodiscard]] uint32_t StartSimulator(const wchar_t* purpose, const std::wstring& arguments = L"");
    // The same name served anew, as after a restart of the kernel driver.
    [[nodiscard]] uint32_t RestartSimulator(const std::wstring& arguments = L"");
    // Ends the simulator's process at once, as a crash would.
    void KillSimulator() { m_simulator.Kill(); }
    // A simulator this process runs itself (the bench's, whose requests it records): the
    // world serves it but does not end it.
    void UseSimulator(SimDriver& simulator, const std::wstring& name);

    // Points the service at the simulator: the setting that kuvosvc reads when it starts.
    [[nodiscard]] uint32_t PointService();
    // Points the service, starts it the way asked and waits until it serves (WaitServing).
    [[nodiscard]] uint32_t StartService(WorldService how, DWORD guardMs = kGuardMs);
    // Until the service's process is the one the simulator lists as its server and, when
    // given, also() holds, both in the same pass; WAIT_TIMEOUT after the guard, and at once
    // ERROR_PROCESS_ABORTED when a console service this world started has ended.
    [[nodiscard]] uint32_t WaitServing(DWORD guardMs = kGuardMs, const std::function<bool()>& also = {});
    // Until the given process is the simulator's server (a service the caller started).
    [[nodiscard]] uint32_t WaitServedBy(DWORD processId, DWORD guardMs = kGuardMs);
    // Until no connection is registered as the server.
    [[nodiscard]] uint32_t WaitNoServer(DWORD guardMs = kGuardMs);
    // Stops and removes what StartService started, and the setting; the simulator stays.
    // 0, or the registry's error when the setting could not be removed.
    [[nodiscard]] uint32_t StopService();
    // Ends everything this world started. Idempotent; the destructor calls it.
    void Stop();

    // The simulator's process id of the server connection (0: none), from its own table.
    DWORD ServerProcessId() const;
    // The simulator's line for the server's connection, for a report; "" while none.
    std::string ServerConnection() const;
    // The service's process: the console one this world started, or the one the service
    // control manager reports as running (0 when none).
    DWORD ServiceProcessId() const;
    // Whether the service process this world started (or saw serving) still runs.
    bool ServiceRunning() const;
    const std::wstring& Name() const { return m_name; }
    std::string Sim(const std::string& command) const { return SimSendCommand(m_name, command); }
    SimProcess& Simulator() { return m_simulator; }
    const std::string& Failure() const { return m_failure; }

private:
    uint32_t Fail(uint32_t error, std::string text);

    std::wstring m_name;
    SimProcess m_simulator;
    SimDriver* m_inProcess = nullptr;
    ServiceDeviceSetting m_setting;
    bool m_installed = false;
    WnHandle m_installedProcess; // the installed service's process while it serves
    WnChildProcess m_console;
    std::string m_failure;
};
