/*
 * Brings up a named simulator process (or uses one this process hosts), writes the service's
 * registry setting, and runs kuvosvc either as a console child or installed and started through
 * its own command line. It then polls the simulator's connections table until the service's
 * process is the server. Each failure returns the Win32 error and leaves a one-line text for
 * Failure(). StopService and Stop undo the steps in reverse, holding the installed service's
 * process handle so that its end can be awaited.
 */
#include "testsupport/TestWorld.h"

#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/ServiceCommand.h"
#include "testsupport/ServiceManagerQuery.h"
#include "testsupport/SimAnswer.h"
#include "winsupport/WnProcessById.h"

namespace {
constexpr DWORD kEndGuardMs = 10000;

// Folds command output into one line for a failure text: "access denied\r\n" becomes "access
// denied".
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}
} // namespace

uint32_t TestWorld::Fail(uint32_t error, std::string text)
{
    m_failure = std::move(text);
    return error;
}

uint32_t TestWorld::StartSimulator(const wchar_t* purpose, const std::wstring& arguments)
{
    // A new simulator drops any in-process simulator set by UseSimulator, so ServerProcessId reads
    // the new process's table again.
    m_failure.clear();
    m_inProcess = nullptr;
    m_name = SimUniqueName(purpose);
    if (const uint32_t error = m_simulator.Start(m_name, arguments); error != 0) {
        return Fail(error, "starting the simulator failed (error " + std::to_string(error) + ")");
    }
    return 0;
}

uint32_t TestWorld::RestartSimulator(const std::wstring& arguments)
{
    // Keeps the name, so a service already pointed at it needs no new setting.
    if (const uint32_t error = m_simulator.Start(m_name, arguments); error != 0) {
        return Fail(error, "starting the simulator again failed (error " + std::to_string(error) + ")");
    }
    return 0;
}

void TestWorld::UseSimulator(SimDriver& simulator, const std::wstring& name)
{
    // Ends a simulator process this world started; from here ServerProcessId reads the given
    // driver's kernel directly, and Stop only forgets the pointer.
    m_simulator.Stop();
    m_inProcess = &simulator;
    m_name = name;
}

uint32_t TestWorld::PointService()
{
    if (const uint32_t error = m_setting.Set(m_name); error != 0) {
        return Fail(error, "writing the service's simulator setting failed (error " + std::to_string(error) + ")");
    }
    return 0;
}

uint32_t TestWorld::StartService(WorldService how, DWORD guardMs)
{
    m_failure.clear();
    if (const uint32_t error = PointService(); error != 0) {
        return error;
    }
    if (how == WorldService::Console) {
        const std::wstring program = SimModuleFolder() + kuvo_contract::kServiceProgram;
        WnChildOptions options;
        options.program = program.c_str();
        options.creationFlags = CREATE_NEW_CONSOLE;
        if (const DWORD error = m_console.Start(L"\"" + program + L"\" -console", options); error != 0) {
            return Fail(error, "starting kuvosvc -console failed (error " + std::to_string(error) + ")");
        }
    } else {
        // -install also removes a service that an earlier run left behind.
        const ServiceCommandResult install = RunServiceCommand(L"-install");
        if (install.exitCode != 0) {
            return Fail(install.exitCode, "kuvosvc -install failed (" + std::to_string(install.exitCode) +
                                              "): " + OneLine(install.output));
        }
        // Set before -start, so that a failed start still makes StopService stop and uninstall the
        // service.
        m_installed = true;
        const ServiceCommandResult start = RunServiceCommand(L"-start");
        if (start.exitCode != 0) {
            return Fail(start.exitCode,
                        "kuvosvc -start failed (" + std::to_string(start.exitCode) + "): " + OneLine(start.output));
        }
    }
    return WaitServing(guardMs);
}

DWORD TestWorld::ServerProcessId() const
{
    if (m_inProcess != nullptr) {
        // A server connection id of 0 gives 0 without a lookup.
        const uint32_t server = m_inProcess->Kernel().ServerConnectionId();
        const std::shared_ptr<SimConnection> connection = server != 0 ? m_inProcess->FindConnection(server) : nullptr;
        return connection != nullptr ? connection->processId : 0;
    }
    // An error answer, an empty one or a list with no server role all give 0.
    return SimServerProcessId(SimAnswer(Sim(kuvo_contract::sim::kConnections)));
}

std::string TestWorld::ServerConnection() const
{
    const SimAnswer answer(Sim(kuvo_contract::sim::kConnections));
    const int server = SimServerRecord(answer);
    return server >= 0 ? std::string(answer.Record(server)) : std::string();
}

DWORD TestWorld::ServiceProcessId() const
{
    // A console child this world started comes first; otherwise the manager's report is used,
    // which is 0 unless the service is running.
    return m_console.Process() != nullptr ? m_console.ProcessId() : KuvoServiceProcessId();
}

bool TestWorld::ServiceRunning() const
{
    if (m_console.Process() != nullptr) {
        return m_console.Running();
    }
    // This is false until WaitServing has opened the installed process, even while the service
    // runs.
    return m_installedProcess.Valid() && ::WaitForSingleObject(m_installedProcess.Get(), 0) == WAIT_TIMEOUT;
}

uint32_t TestWorld::WaitServing(DWORD guardMs, const std::function<bool()>& also)
{
    bool ended = false;
    const bool serving = PollUntil(
        [&] {
            // ended is recorded inside the condition, so the result after PollUntil can tell an
            // exit apart from a match.
            ended = m_console.Process() != nullptr && !m_console.Running();
            const DWORD service = ServiceProcessId();
            // The match and also() must hold in the same pass; also() is not called while the
            // service is not yet the server.
            return ended || (service != 0 && ServerProcessId() == service && (!also || also()));
        },
        guardMs, 10);
    if (ended) {
        return Fail(ERROR_PROCESS_ABORTED, "kuvosvc ended (exit code " + std::to_string(m_console.ExitCode()) + ")");
    }
    if (!serving) {
        return Fail(WAIT_TIMEOUT, "the service did not register as the server");
    }
    // Only the first successful wait opens the handle; later waits keep the one already held.
    if (m_installed && !m_installedProcess.Valid()) {
        // Held from here on: the manager may report a stopped service's id after its end,
        // and Wine may give that id to another program.
        m_installedProcess = WnOpenProcessRunning(ServiceProcessId(), SYNCHRONIZE | PROCESS_TERMINATE,
                                                  kuvo_contract::kServiceProgram);
    }
    return 0;
}

uint32_t TestWorld::WaitServedBy(DWORD processId, DWORD guardMs)
{
    // A process id of 0 never matches, so waiting for 0 runs to the guard rather than succeeding
    // when there is no server.
    if (!PollUntil([&] { return processId != 0 && ServerProcessId() == processId; }, guardMs, 10)) {
        return Fail(WAIT_TIMEOUT, "process " + std::to_string(processId) + " did not register as the server");
    }
    return 0;
}

uint32_t TestWorld::WaitNoServer(DWORD guardMs)
{
    if (!PollUntil([&] { return ServerProcessId() == 0; }, guardMs, 10)) {
        return Fail(WAIT_TIMEOUT, "a server stayed registered");
    }
    return 0;
}

uint32_t TestWorld::StopService()
{
    // A console service has nothing to save: ended at once, by its handle.
    m_console.Kill(0);
    // Stops the service, waits for the process up to kEndGuardMs, terminates it if it lingers,
    // then uninstalls; a failure in any step does not prevent the next.
    if (m_installed) {
        (void)RunServiceCommand(L"-stop"); // a service that stopped by itself answers with an error
        // The manager reports STOPPED before the process has ended; the next start of the
        // program must not meet this one.
        if (m_installedProcess.Valid() && ::WaitForSingleObject(m_installedProcess.Get(), kEndGuardMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(m_installedProcess.Get(), 1);
            (void)::WaitForSingleObject(m_installedProcess.Get(), kEndGuardMs); // ended or not, nothing more to do
        }
        (void)RunServiceCommand(L"-uninstall"); // what failed here shows at the next -install
        // Cleared even when -uninstall failed, so a second StopService does not run the commands
        // again.
        m_installed = false;
    }
    m_installedProcess.Close();
    // The setting is removed last, and its error is the only one returned.
    return m_setting.Clear();
}

void TestWorld::Stop()
{
    (void)StopService(); // a setting left behind is overwritten by the next run
    // m_inProcess is only forgotten, never ended, since that driver belongs to the caller.
    m_simulator.Stop();
    m_inProcess = nullptr;
}
