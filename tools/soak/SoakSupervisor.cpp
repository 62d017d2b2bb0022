#include "tools/soak/SoakSupervisor.h"

#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/ServiceManagerQuery.h"
#include "testsupport/SimAnswer.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/soak/SoakWait.h"
#include "winsupport/WnProcessById.h"
#include "winsupport/WnRegistryKey.h"

#include <winternl.h>

#include <cstdio>

using soak::Narrow;

namespace {
constexpr wchar_t kImageOptionsKey[] =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\kuvosvc.exe";
constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO\\Kuvo ASIO";
// The service inherits no environment, so WINEDEBUG=warn+heap cannot reach it; the same
// checks come from the program's GlobalFlag, which Wine's loader reads at process start:
// tail checking (0x10), free checking (0x20) and parameter validation (0x40).
constexpr uint32_t kHeapCheckFlags = 0x70;
// Hang guards, not timings.
constexpr DWORD kCommandGuardMs = 60000;
constexpr DWORD kStartGuardMs = 30000;
constexpr DWORD kServiceNoticeGuardMs = 90000;
// The offset of NtGlobalFlag in a 64-bit process's PEB.
constexpr size_t kPebGlobalFlagOffset = 0xBC;

std::wstring ExitText(DWORD code)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"0x%08lX", static_cast<unsigned long>(code));
    return text;
}

} // namespace

SoakSupervisor::SoakSupervisor(std::wstring runName, std::wstring logFolder, std::wstring serviceLog)
    : m_name(std::move(runName)), m_folder(SimModuleFolder()), m_logFolder(std::move(logFolder))
{
    m_simulatorLog.Watch(L"kuvosim", m_logFolder + L"\\kuvosim.log");
    m_panelLog.Watch(L"kuvocpl", m_logFolder + L"\\kuvocpl.log");
    m_hostLog.Watch(L"asio host", m_logFolder + L"\\asiohost.log");
    m_commandLog.Watch(L"commands", m_logFolder + L"\\commands.log");
    if (!serviceLog.empty()) {
        m_serviceLog.Watch(L"kuvosvc (services' stderr)", serviceLog);
    }
}

bool SoakSupervisor::Launch(WnChildProcess& child, const std::wstring& program, const std::wstring& arguments,
                            const std::wstring& log)
{
    const std::wstring path = m_folder + program;
    WnChildOptions options;
    options.std = WnChildStd::File;
    options.file = log.c_str();
    options.program = path.c_str();
    return child.Start(L"\"" + path + L"\" " + arguments, options) == 0;
}

DWORD SoakSupervisor::Run(const std::wstring& arguments, const wchar_t* program, DWORD guardMs)
{
    WnChildProcess command;
    if (!Launch(command, program, arguments, m_commandLog.Path())) {
        return 0xFFFFFFFF;
    }
    return command.WaitOrKill(guardMs) ? command.ExitCode() : WAIT_TIMEOUT;
}

std::string SoakSupervisor::Sim(const std::string& command) const
{
    return SimSendCommand(m_name, command);
}

bool SoakSupervisor::StartSimulator()
{
    if (m_simulator.Process() != nullptr) {
        ++m_restarts.simulator;
    }
    if (!Launch(m_simulator, L"kuvosim.exe", L"--name " + m_name + L" --devices 0", m_simulatorLog.Path())) {
        return false;
    }
    m_simulatorExpected = true;
    return PollUntil([&] { return Sim("ping") == "ok" || !m_simulator.Running(); }, kStartGuardMs, 50) && m_simulator.Running();
}

void SoakSupervisor::KillSimulator()
{
    m_simulatorExpected = false;
    m_simulator.Kill();
}

bool SoakSupervisor::SetUpService()
{
    if (m_deviceSetting.Set(m_name) != 0) {
        return false;
    }
    WnRegistryKey options;
    if (options.Create(HKEY_LOCAL_MACHINE, kImageOptionsKey, KEY_READ | KEY_WRITE) == 0 &&
        options.WriteDword(L"GlobalFlag", kHeapCheckFlags) == 0) {
        m_globalFlagWritten = true;
    }
    // -install also removes a service an earlier run left behind.
    if (Run(L"-install", L"kuvosvc.exe", kCommandGuardMs) != 0) {
        return false;
    }
    m_serviceInstalled = true;
    return StartService();
}

bool SoakSupervisor::WatchService()
{
    SERVICE_STATUS_PROCESS status{};
    // By image as well as id: the manager may still report the id of a killed service's
    // process for a while, and Wine may have given that id to another program since.
    if (!PollUntil([&] {
            if (!QueryKuvoService(&status) || status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId == 0) {
                return false;
            }
            m_service = WnOpenProcessRunning(status.dwProcessId,
                                             SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ |
                                                 PROCESS_TERMINATE,
                                             L"kuvosvc.exe");
            return m_service.Valid();
        }, kStartGuardMs, 50)) {
        return false;
    }
    m_serviceId = status.dwProcessId;
    m_serviceExpected = true;
    return true;
}

bool SoakSupervisor::WaitServerRegistered(DWORD guardMs)
{
    // The service's own process, not any server: a process of a service that was ended may
    // still be registered until the simulator notices its end.
    return PollUntil([&] { return SimServerProcessId(SimAnswer(Sim(kuvo_contract::sim::kConnections))) == m_serviceId; },
                     guardMs, 50);
}

bool SoakSupervisor::StartService()
{
    if (m_serviceId != 0) {
        ++m_restarts.service;
    }
    DWORD code = 0;
    // A service whose process was ended counts as running until the manager notices.
    if (!PollUntil([&] {
            code = Run(L"-start", L"kuvosvc.exe", kCommandGuardMs);
            return code != ERROR_SERVICE_ALREADY_RUNNING;
        }, kServiceNoticeGuardMs, 50) ||
        code != 0 || !WatchService()) {
        return false;
    }
    return WaitServerRegistered(kStartGuardMs);
}

bool SoakSupervisor::StopService()
{
    m_serviceExpected = false;
    const bool stopped = Run(L"-stop", L"kuvosvc.exe", kCommandGuardMs) == 0;
    // The manager reports STOPPED before the process has ended.
    const bool ended = !m_service.Valid() || ::WaitForSingleObject(m_service.Get(), 10000) == WAIT_OBJECT_0;
    m_service.Close();
    return stopped && ended;
}

bool SoakSupervisor::KillService()
{
    m_serviceExpected = false;
    if (!m_service.Valid()) {
        return false;
    }
    // Wine's control manager goes on reporting RUNNING for a while after the process ended
    // (about 30 s here) and refuses a start meanwhile; StartService waits that out.
    const bool ended = ::TerminateProcess(m_service.Get(), 1) &&
                       ::WaitForSingleObject(m_service.Get(), 10000) == WAIT_OBJECT_0;
    m_service.Close();
    return ended;
}

uint32_t SoakSupervisor::ServiceGlobalFlag() const
{
    using QueryProcess = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryProcess>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    uint32_t flag = 0;
    SIZE_T read = 0;
    if (query == nullptr || !m_service.Valid() ||
        query(m_service.Get(), ProcessBasicInformation, &basic, sizeof(basic), &length) != 0 ||
        basic.PebBaseAddress == nullptr ||
        !::ReadProcessMemory(m_service.Get(), reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + kPebGlobalFlagOffset,
                             &flag, sizeof(flag), &read) ||
        read != sizeof(flag)) {
        return 0xFFFFFFFF;
    }
    return flag;
}

bool SoakSupervisor::StartPanel(bool hide)
{
    if (m_panel.Process() != nullptr) {
        ++m_restarts.panel;
    }
    if (!Launch(m_panel, L"kuvocpl.exe", hide ? L"-hide" : L"", m_panelLog.Path())) {
        return false;
    }
    m_panelExpected = true;
    m_panelHidden = hide;
    return PollUntil([&] { return FindCplWindow(m_panel.ProcessId()) != nullptr || !m_panel.Running(); }, kStartGuardMs, 50) &&
           m_panel.Running();
}

bool SoakSupervisor::ExitPanel()
{
    m_panelExpected = false;
    const DWORD code = Run(L"-exit", L"kuvocpl.exe", kCommandGuardMs);
    const bool ended = m_panel.WaitOrKill(10000);
    return code == 0 && ended;
}

void SoakSupervisor::KillPanel()
{
    m_panelExpected = false;
    m_panel.Kill();
}

bool SoakSupervisor::OpenHostStatus(DWORD guardMs)
{
    if (m_hostStatus != nullptr) {
        ::UnmapViewOfFile(m_hostStatus);
        m_hostStatus = nullptr;
    }
    m_hostMapping.Close();
    return PollUntil([&] {
        if (!m_host.Running()) {
            return true;
        }
        m_hostMapping.Attach(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, SoakHostStatusName(m_name).c_str()));
        if (!m_hostMapping.Valid()) {
            return false;
        }
        auto* status = static_cast<SoakHostStatus*>(
            ::MapViewOfFile(m_hostMapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(SoakHostStatus)));
        if (status == nullptr || status->magic.load() != SoakHostStatus::kMagic) {
            if (status != nullptr) {
                ::UnmapViewOfFile(status);
            }
            m_hostMapping.Close();
            return false;
        }
        m_hostStatus = status;
        return true;
    }, guardMs, 50) && m_hostStatus != nullptr;
}

bool SoakSupervisor::StartHost()
{
    WnRegistryKey asio;
    if (asio.Open(HKEY_LOCAL_MACHINE, kAsioKey, KEY_READ) != 0) {
        const std::wstring path = m_folder + L"kuvoasio.dll";
        WnChildProcess regsvr;
        WnChildOptions options;
        options.std = WnChildStd::File;
        options.file = m_commandLog.Path().c_str();
        if (regsvr.Start(L"regsvr32.exe /s \"" + path + L"\"", options) != 0 || !regsvr.WaitOrKill(kCommandGuardMs) ||
            regsvr.ExitCode() != 0) {
            return false;
        }
        m_asioRegistered = true;
    }
    if (m_host.Process() != nullptr) {
        ++m_restarts.host;
    }
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program(self, length);
    const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
    if (!Launch(m_host, name, L"host " + m_name + L" " + m_name, m_hostLog.Path())) {
        return false;
    }
    m_hostExpected = true;
    return OpenHostStatus(kStartGuardMs);
}

void SoakSupervisor::CollectUnexpectedEnds(std::vector<std::string>* failures)
{
    auto check = [&](bool& expected, bool running, const char* what, DWORD code) {
        if (expected && !running) {
            expected = false;
            failures->push_back(std::string(what) + " ended though no step ended it (exit code " +
                                Narrow(ExitText(code)) + ")");
        }
    };
    check(m_simulatorExpected, m_simulator.Running(), "kuvosim", m_simulator.ExitCode());
    check(m_panelExpected, m_panel.Running(), "kuvocpl", m_panel.ExitCode());
    check(m_hostExpected, m_host.Running(), "the ASIO host", m_host.ExitCode());
    if (m_serviceExpected && m_service.Valid() && ::WaitForSingleObject(m_service.Get(), 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(m_service.Get(), &code);
        m_serviceExpected = false;
        m_service.Close();
        failures->push_back("kuvosvc's process ended though no step ended it (exit code " + Narrow(ExitText(code)) +
                            ")");
    }
}

void SoakSupervisor::CollectCrashLines(std::vector<std::string>* failures)
{
    for (SoakLogWatch* log : {&m_simulatorLog, &m_panelLog, &m_hostLog, &m_commandLog, &m_serviceLog}) {
        for (std::string& line : log->NewCrashLines()) {
            failures->push_back(std::move(line));
        }
    }
}

void SoakSupervisor::Shutdown()
{
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    m_hostExpected = false;
    if (m_hostStatus != nullptr) {
        m_hostStatus->quit = 1;
    }
    (void)m_host.WaitOrKill(15000); // ended either way
    if (m_hostStatus != nullptr) {
        ::UnmapViewOfFile(m_hostStatus);
        m_hostStatus = nullptr;
    }
    if (m_panel.Running()) {
        (void)ExitPanel(); // a panel that does not leave is ended by its id in there
    }
    m_panelExpected = false;
    m_serviceExpected = false;
    if (m_serviceInstalled) {
        (void)Run(L"-stop", L"kuvosvc.exe", kCommandGuardMs); // a stopped service answers with an error
        (void)Run(L"-uninstall", L"kuvosvc.exe", kCommandGuardMs); // nothing more to do if it fails
        m_serviceInstalled = false;
    }
    m_service.Close();
    (void)m_deviceSetting.Clear(); // a value left behind is overwritten by the next run
    if (m_globalFlagWritten) {
        (void)::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kImageOptionsKey); // the key is ours alone
    }
    if (m_asioRegistered) {
        // The run registered the driver: the prefix is left as it was found.
        WnChildProcess regsvr;
        WnChildOptions options;
        options.std = WnChildStd::File;
        options.file = m_commandLog.Path().c_str();
        if (regsvr.Start(L"regsvr32.exe /u /s \"" + m_folder + L"kuvoasio.dll\"", options) == 0) {
            (void)regsvr.WaitOrKill(kCommandGuardMs); // a registration left behind is harmless
        }
        m_asioRegistered = false;
    }
    m_simulatorExpected = false;
    if (m_simulator.Running()) {
        (void)Sim("quit"); // one that does not answer is ended below
    }
    (void)m_simulator.WaitOrKill(5000);
}
