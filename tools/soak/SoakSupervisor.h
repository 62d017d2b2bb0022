#pragma once
// Owns every process the soak run starts: the simulator, the service (through the service
// control manager), the control panel and the ASIO host. Each is started under the run's own
// names, watched for an end that no step caused, and ended by its process id, never by name.
#include "tools/soak/SoakHostStatus.h"
#include "tools/soak/SoakLogWatch.h"
#include "testsupport/ServiceDeviceSetting.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class SoakSupervisor {
public:
    // runName: the simulator's control device name and the prefix of every other name.
    // logFolder: where the programs' output goes. serviceLog: the standard error that the
    // service control manager's services inherit (empty when unknown).
    SoakSupervisor(std::wstring runName, std::wstring logFolder, std::wstring serviceLog);
    ~SoakSupervisor() { Shutdown(); }
    SoakSupervisor(const SoakSupervisor&) = delete;
    SoakSupervisor& operator=(const SoakSupervisor&) = delete;

    const std::wstring& Name() const { return m_name; }

    // The simulator, started without devices (the run plugs them).
    bool StartSimulator();
    // Ends it as a crash of the kernel driver would.
    void KillSimulator();
    std::string Sim(const std::string& command) const;
    DWORD SimulatorId() const { return m_simulator.ProcessId(); }
    bool SimulatorRunning() const { return m_simulator.Running(); }

    // Points the service at the simulator, turns on the heap checks for its program,
    // installs and starts it.
    bool SetUpService();
    bool StartService();
    bool StopService();
    // Ends the service's process as a crash would; the manager then reports it stopped.
    bool KillService();
    DWORD ServiceId() const { return m_service.Valid() ? m_serviceId : 0; }
    bool ServiceRunning() const
    {
        return m_service.Valid() && ::WaitForSingleObject(m_service.Get(), 0) == WAIT_TIMEOUT;
    }
    HANDLE ServiceProcess() const { return m_service.Get(); }
    // The NtGlobalFlag that the running service's process started with (0x70 when its heap
    // checks are on), or 0xFFFFFFFF when it cannot be read.
    uint32_t ServiceGlobalFlag() const;

    bool StartPanel(bool hide);
    // kuvocpl -exit: true when it ended with 0 and the panel's process is gone.
    bool ExitPanel();
    void KillPanel();
    DWORD PanelId() const { return m_panel.Running() ? m_panel.ProcessId() : 0; }
    HANDLE PanelProcess() const { return m_panel.Process(); }
    bool PanelExpected() const { return m_panelExpected; }

    // Registers the ASIO driver if needed and starts the host on the simulator.
    bool StartHost();
    // The host's published counters, null before it has started.
    const SoakHostStatus* Host() const { return m_hostStatus; }
    bool HostRunning() const { return m_host.Running(); }

    // Each program of ours that ended although no step ended it, once per end; the process is
    // started again so the run can go on (counted in the restarts).
    void CollectUnexpectedEnds(std::vector<std::string>* failures);
    void CollectCrashLines(std::vector<std::string>* failures);

    struct Restarts {
        uint32_t simulator = 0;
        uint32_t service = 0;
        uint32_t panel = 0;
        uint32_t host = 0;
    };
    const Restarts& Counts() const { return m_restarts; }
    bool ServiceLogWatched() const { return !m_serviceLog.Path().empty(); }

    // Ends everything in the reverse order, uninstalls the service and removes the settings.
    void Shutdown();

private:
    DWORD Run(const std::wstring& arguments, const wchar_t* program, DWORD guardMs);
    bool Launch(WnChildProcess& child, const std::wstring& program, const std::wstring& arguments,
                const std::wstring& log);
    bool WatchService();
    bool WaitServerRegistered(DWORD guardMs);
    bool OpenHostStatus(DWORD guardMs);

    std::wstring m_name;
    std::wstring m_folder;    // the programs' folder
    std::wstring m_logFolder;
    WnChildProcess m_simulator;
    WnChildProcess m_panel;
    WnChildProcess m_host;
    WnHandle m_service;       // the service's process, while the run expects it to run
    DWORD m_serviceId = 0;
    bool m_simulatorExpected = false;
    bool m_panelExpected = false;
    bool m_panelHidden = false;
    bool m_hostExpected = false;
    bool m_serviceExpected = false;
    bool m_serviceInstalled = false;
    ServiceDeviceSetting m_deviceSetting; // the name the service serves
    bool m_globalFlagWritten = false;
    bool m_asioRegistered = false; // by the run: undone at its end
    WnHandle m_hostMapping;
    SoakHostStatus* m_hostStatus = nullptr;
    SoakLogWatch m_simulatorLog;
    SoakLogWatch m_panelLog;
    SoakLogWatch m_hostLog;
    SoakLogWatch m_commandLog;
    SoakLogWatch m_serviceLog;
    Restarts m_restarts;
    bool m_shutDown = false;
};

// The handle count of a process (GetProcessHandleCount, or the system's handle table where
// that answers nothing), 0 when it cannot be read.
uint32_t SoakHandleCount(HANDLE process, DWORD processId);
