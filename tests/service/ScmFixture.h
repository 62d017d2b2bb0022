#pragma once
#include "ChildProcess.h"
#include "winsupport/WnHandle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

// The process of the running service, watched from RUNNING on: the manager reports STOPPED
// before the process has ended, so a crash while the program ends shows only in the
// process itself. Its exit code alone does not tell: a thread that faults while the main
// thread is in ExitProcess may leave the main thread's 0. So the watch attaches as the
// process's debugger (which also keeps the system's crash debugger out) and records every
// unhandled exception and the exit code.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { Close(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Attaches to the process that the manager reports for the running service.
    bool Open();
    // Attaches to a process of the service program started otherwise (console mode).
    bool Attach(DWORD processId);
    // Detaches (the process goes on) unless it has ended.
    void Close();
    // 0 when the process ended with exit code 0 and without an unhandled exception; else
    // the exception's code or the exit code; STILL_ACTIVE when it did not end in the guard.
    DWORD WaitForExit(uint32_t guardMs);
    DWORD Id() const { return m_id; }
    // Where the first unhandled exception happened, for a failure's message.
    std::string FaultText() const;

private:
    void Watch();

    DWORD m_id = 0;
    WnHandle m_attached; // manual-reset event: the attach has been tried
    WnHandle m_ended;    // manual-reset event: the process has ended or the watch stopped
    WnHandle m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_attachOk{false};
    std::atomic<DWORD> m_exitCode{STILL_ACTIVE};
    std::atomic<DWORD> m_fault{0};
    std::atomic<DWORD> m_faultThread{0};
    std::atomic<uint64_t> m_faultAddress{0};
    std::atomic<DWORD> m_mainThread{0};
};

// Tests that install the real service "kuvosvc" under the service control manager. They
// run one at a time (a ctest resource lock) and leave no service installed.
class ScmFixture : public ::testing::Test {
    friend class ServiceProcess;

protected:
    void SetUp() override;
    void TearDown() override;

    // Stops (ending a service that ignores stop), deletes and waits until the manager
    // has forgotten the service; also removes its event source and the test settings.
    static void RemoveService();
    // Polls the service's state until it is state (hang guard timeoutMs).
    static bool WaitForState(DWORD state, uint32_t timeoutMs, SERVICE_STATUS_PROCESS* last = nullptr);
    static bool QueryStatus(SERVICE_STATUS_PROCESS* status);
    static bool ServiceExists();
    static bool ServiceKeyExists();
    // Signals the stop-ignoring test service to end.
    static void EndStubbornService();
    static WnHandle OpenServiceProgram(DWORD processId);
    // Sets or clears the simulator device name that the service reads at start.
    static void SetServiceDeviceName(const std::wstring& name);

    RunResult Svc(const std::wstring& arguments) { return RunProgram(svcPath, arguments); }

    std::wstring svcPath;
};

extern const wchar_t kEventSourceKey[];
