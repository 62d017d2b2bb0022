/*
 * End-to-end tests of the service program's command line against the real service control manager.
 * Each test runs the program as a child, through the fixture's Svc or RunProgram, and checks its
 * exit code and exact printed text. It then inspects what the manager, the registry or a named
 * kernel object shows afterwards. Starts and stops take effect asynchronously, so checks of
 * service state go through the fixture's WaitForState or QueryStatus. Tests that install the
 * service end with RemoveService or the -uninstall command.
 */
#include "ScmFixture.h"

#include "simulator/SimDriver.h"
#include "winsupport/WnRegistryKey.h"

#include <cwchar>
#include <filesystem>

namespace {

// The expected help output, byte for byte, including its leading and trailing blank lines. Any
// change to the program's usage text must be made here too.
const char kHelpText[] =
    "\nkuvosvc V1.37\nKuvo control Service\n\nSupported command line options:\n"
    " -install    Install the service.\n"
    " -uninstall  Uninstall the service.\n"
    " -start      Start the service.\n"
    " -stop       Stop the service.\n"
    " -console    Start service in console mode.\n"
    " -report FILE Write a support report to FILE.\n"
    " -h, -?      Print this help message.\n\n";

using CommandLine = ScmFixture;

// None of these arguments reach the manager, and the final check shows that no case installed the
// service.
TEST_F(CommandLine, ArgumentsWithoutTheServiceControlManager)
{
    struct Case {
        const wchar_t* arguments;
        uint32_t exitCode;
        std::string output;
    } cases[] = {
        {L"", 1, "No arguments given, use -h.\n"},
        {L"-Install", 1, "Unknown argument -Install, use -h.\n"},
        {L"install", 1, "Unknown argument install, use -h.\n"},
        {L"-h", 0, kHelpText},
        {L"-?", 0, kHelpText},
        // Only the first argument counts.
        {L"-h -install", 0, kHelpText},
        // Typed at a prompt, the dispatcher cannot connect: -1 and no output.
        {L"-service", 0xFFFFFFFF, ""},
    };
    for (const Case& c : cases) {
        const RunResult result = Svc(c.arguments);
        // Streaming the arguments into the failure message names the case that failed.
        EXPECT_EQ(c.exitCode, result.exitCode) << c.arguments;
        EXPECT_EQ(c.output, result.output) << c.arguments;
    }
    EXPECT_FALSE(ServiceExists());
}

// Returns an empty path and leaves group and startType untouched when the service cannot be opened
// or its configuration does not fit in 8192 bytes.
std::wstring QueryImagePath(std::wstring* group, DWORD* startType)
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = ::OpenServiceW(manager, L"kuvosvc", SERVICE_QUERY_CONFIG);
    std::wstring path;
    // The alignment lets the buffer be read as QUERY_SERVICE_CONFIGW, whose members are pointers
    // into the same buffer.
    alignas(8) BYTE buffer[8192];
    DWORD needed = 0;
    if (service != nullptr && ::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                                    sizeof(buffer), &needed)) {
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
        // The strings point into buffer, so they are copied into std::wstring before the function
        // returns.
        path = config->lpBinaryPathName;
        *group = config->lpLoadOrderGroup != nullptr ? config->lpLoadOrderGroup : L"";
        *startType = config->dwStartType;
    }
    if (service != nullptr) {
        ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return path;
}

TEST_F(CommandLine, InstallFromAFolderWithABlankQuotesThePathAndRegistersTheEventSource)
{
    // A folder name with a blank checks that the installed image path is quoted.
    const std::wstring folder = TestFolder() + L"svc folder with blank\\";
    std::filesystem::create_directories(folder);
    const std::wstring program = folder + L"kuvosvc.exe";
    // FALSE lets the copy overwrite an executable left by an earlier run.
    ASSERT_TRUE(::CopyFileW(svcPath.c_str(), program.c_str(), FALSE));

    const RunResult install = RunProgram(program, L"-install");
    EXPECT_EQ(0u, install.exitCode);
    EXPECT_EQ("Service installed successfully.\n", install.output);

    std::wstring group;
    DWORD startType = 0;
    // The registered command is the quoted path of the copy, followed by -service.
    EXPECT_EQ(L"\"" + program + L"\" -service", QueryImagePath(&group, &startType));
    EXPECT_EQ(L"PlugPlay", group);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), startType);
    {
        // The manager keeps the dependencies as a double-terminated list.
        WnRegistryKey config;
        ASSERT_EQ(0u, config.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kuvosvc", KEY_READ));
        wchar_t list[64] = {};
        DWORD type = 0;
        // The size leaves the last wchar_t of the zeroed buffer unused, so the list stays
        // terminated even if the value fills the rest.
        DWORD size = sizeof(list) - sizeof(wchar_t);
        ASSERT_EQ(ERROR_SUCCESS, ::RegQueryValueExW(config.Get(), L"DependOnService", nullptr, &type,
                                                    reinterpret_cast<BYTE*>(list), &size));
        EXPECT_EQ(static_cast<DWORD>(REG_MULTI_SZ), type);
        // 18 characters: eventlog (8), NUL, PlugPlay (8), NUL.
        EXPECT_EQ(std::wstring(L"eventlog\0PlugPlay\0", 18), std::wstring(list, 18));
    }
    {
        WnRegistryKey key;
        ASSERT_EQ(0u, key.Open(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_READ));
        wchar_t file[300];
        EXPECT_EQ(0u, key.ReadString(L"EventMessageFile", file, 300));
        // The event source names the copied executable, the one that did the install.
        EXPECT_EQ(program, std::wstring(file));
    }

    // The quoted path starts: the service runs from the folder with the blank.
    const RunResult start = RunProgram(program, L"-start");
    EXPECT_EQ(0u, start.exitCode);
    EXPECT_EQ("Service started successfully.\n", start.output);
    SERVICE_STATUS_PROCESS status{};
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000, &status)) << status.dwCurrentState;
    // Only stop and shutdown controls are accepted; pause or other controls would add bits.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN), status.dwControlsAccepted);

    const RunResult stop = Svc(L"-stop");
    EXPECT_EQ(0u, stop.exitCode);
    EXPECT_EQ("Service stopped successfully.\n", stop.output);
    ASSERT_TRUE(QueryStatus(&status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
    EXPECT_EQ(0u, status.dwWin32ExitCode);

    // The service is removed before its folder, since it is registered to run the executable in
    // that folder.
    RemoveService();
    std::filesystem::remove_all(folder);
}

TEST_F(CommandLine, StopFollowedByStartOnlyStopsAndAStoppedServiceGives1062)
{
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    ASSERT_EQ(0u, Svc(L"-start").exitCode);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));

    // Only the first argument counts, so the service is stopped and not started again.
    const RunResult stop = Svc(L"-stop -start");
    EXPECT_EQ(0u, stop.exitCode);
    EXPECT_EQ("Service stopped successfully.\n", stop.output);
    SERVICE_STATUS_PROCESS status{};
    ASSERT_TRUE(QueryStatus(&status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);

    // A second stop finds the service not active (1062) and leaves its state unchanged.
    const RunResult again = Svc(L"-stop");
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE), again.exitCode);
    EXPECT_EQ("Error stopping service.\n", again.output);
    ASSERT_TRUE(QueryStatus(&status));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), status.dwCurrentState);
}

TEST_F(CommandLine, InstallTwiceSucceedsAndReplacesARunningService)
{
    // The second -install runs while the first install is running and must still succeed; the
    // second start shows the replacement runs.
    for (int i = 0; i < 2; ++i) {
        const RunResult install = Svc(L"-install");
        EXPECT_EQ(0u, install.exitCode) << i;
        EXPECT_EQ("Service installed successfully.\n", install.output) << i;
        ASSERT_EQ(0u, Svc(L"-start").exitCode);
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
    }
    const RunResult uninstall = Svc(L"-uninstall");
    EXPECT_EQ(0u, uninstall.exitCode);
    EXPECT_EQ("Service uninstalled successfully.\n", uninstall.output);
    // Waits up to 200 × 50 ms = 10 s for the service's registry key to vanish, since the manager
    // may keep a deleted service until its handles close.
    for (int i = 0; i < 200 && ServiceKeyExists(); ++i) {
        ::Sleep(50);
    }
    EXPECT_FALSE(ServiceExists());
    WnRegistryKey key;
    // Uninstall also removes the event source key.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), key.Open(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_READ));
}

// A crashed service is started again by the manager, as "sc qfailure kuvosvc" shows: a
// restart after 5 s, twice, then nothing until the count is reset a day later.
TEST_F(CommandLine, InstallSetsRestartsAfterACrash)
{
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(nullptr, manager);
    SC_HANDLE service = ::OpenServiceW(manager, L"kuvosvc", SERVICE_QUERY_CONFIG);
    ASSERT_NE(nullptr, service);
    alignas(8) BYTE buffer[1024] = {};
    DWORD needed = 0;
    const BOOL queried = ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, sizeof(buffer), &needed);
    // Read at once, before CloseServiceHandle can overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    if (!queried && error == ERROR_INVALID_LEVEL) {
        // Wine's manager takes the actions without storing them and answers no query for
        // them: what it would show is checked where a manager keeps them (Windows).
        RemoveService();
        GTEST_SKIP() << "this service control manager keeps no failure actions";
    }
    ASSERT_TRUE(queried) << error;
    const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer);
    // 86400 s is one day.
    EXPECT_EQ(86400u, failure->dwResetPeriod);
    ASSERT_EQ(3u, failure->cActions);
    ASSERT_NE(nullptr, failure->lpsaActions);
    // The third action, none, means a third crash within the reset period is not restarted.
    const SC_ACTION expected[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].Type, failure->lpsaActions[i].Type) << i;
        EXPECT_EQ(expected[i].Delay, failure->lpsaActions[i].Delay) << i;
    }
    RemoveService();
}

TEST_F(CommandLine, UninstallWithoutServiceGives1060AndLeavesTheEventSource)
{
    {
        WnRegistryKey key;
        // The key is created first, to show that an uninstall that finds no service leaves an
        // existing event source in place.
        ASSERT_EQ(0u, key.Create(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_READ | KEY_WRITE));
    }
    const RunResult uninstall = Svc(L"-uninstall");
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST), uninstall.exitCode);
    EXPECT_EQ("Error uninstalling service.\n", uninstall.output);
    WnRegistryKey key;
    EXPECT_EQ(0u, key.Open(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_READ));

    const RunResult start = Svc(L"-start");
    // A start of a service that does not exist also gives 1060.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST), start.exitCode);
    EXPECT_EQ("Error starting service.\n", start.output);
}

TEST_F(CommandLine, StopOfAServiceThatNeverStopsGives1460After5Seconds)
{
    // A test service that ignores stop, installed under the service's name.
    const std::wstring stubborn = L"\"" + TestFolder() + L"stubbornsvc.exe\" kuvosvc";
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, manager);
    // Created directly, with demand start, so that -stop meets a service that ignores stop
    // requests.
    SC_HANDLE service = ::CreateServiceW(manager, L"kuvosvc", L"Kuvo control", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         stubborn.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, service) << ::GetLastError();
    EXPECT_TRUE(::StartServiceW(service, 0, nullptr));
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));

    const DWORD before = ::GetTickCount();
    const RunResult stop = Svc(L"-stop");
    // Unsigned DWORD subtraction gives the right span even if GetTickCount wraps in between.
    const DWORD elapsed = ::GetTickCount() - before;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_TIMEOUT), stop.exitCode);
    EXPECT_EQ("Error stopping service.\n", stop.output);
    // The budget is 5 s of polling: it cannot end sooner.
    EXPECT_GE(elapsed, 5000u);
    SERVICE_STATUS_PROCESS status{};
    ASSERT_TRUE(QueryStatus(&status));
    // After the timeout the service is still running; -stop does not end it any other way.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);

    // Its own way out. Whether the test service manages it in time is not the command
    // line's business: the fixture ends it by process id if it does not.
    EndStubbornService();
    WaitForState(SERVICE_STOPPED, 60000);
}

TEST_F(CommandLine, ServiceStopsWith183WhileAnotherProcessHoldsTheInstanceName)
{
    // A unique device name keeps the instance name from clashing with other runs or tests.
    const std::wstring name = SimUniqueName(L"svc183");
    SetServiceDeviceName(name);
    // Built as the service builds its instance name, so the helper process holds the name the
    // service will look for.
    const std::wstring mutexName = L"kuvosvc-" + name;
    const std::wstring readyName = mutexName + L"-ready";
    ChildProcess holder;
    {
        // A manual-reset event that starts unsignaled is created before the holder starts, so its
        // signal cannot be missed. The scope closes the handle once the wait is over.
        const WnHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
        ASSERT_NE(nullptr, ready.Get());
        ASSERT_EQ(0u, holder.Start(TestFolder() + L"mutexholder.exe", mutexName + L" " + readyName));
        EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready.Get(), 30000));
    }

    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    // Wine's service manager answers a start with 1053 now and then when the service's
    // process has already ended by the time it looks (here it ends at once, by design);
    // the exit code below is what shows the service's own behaviour.
    const uint32_t started = Svc(L"-start").exitCode;
    // Either answer is accepted; the service's own result is checked below.
    ASSERT_TRUE(started == 0 || started == ERROR_SERVICE_REQUEST_TIMEOUT) << started;
    SERVICE_STATUS_PROCESS status{};
    // It may be seen running for a moment before it gives up; stopped is where it ends.
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 60000, &status));
    // Both the Win32 and the service-specific exit codes carry 183.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), status.dwWin32ExitCode);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), status.dwServiceSpecificExitCode);
    // The holder is ended only after the service has stopped, so it keeps the name for the whole
    // test.
    holder.Kill();
}

TEST_F(CommandLine, SecondConsoleInstanceReportsAndExitsWithZero)
{
    const std::wstring name = SimUniqueName(L"svccon");
    SetServiceDeviceName(name);
    ChildProcess first;
    // CREATE_NEW_CONSOLE gives the first instance a console of its own, so Ctrl+C can later reach
    // it without reaching the test's console.
    ASSERT_EQ(0u, first.Start(svcPath, L"-console", CREATE_NEW_CONSOLE));
    const std::wstring mutexName = L"kuvosvc-" + name;
    WnHandle mutex;
    // Polls up to 600 × 50 ms = 30 s for the mutex to appear, which shows the first instance has
    // claimed the name.
    for (int i = 0; i < 600 && mutex.Get() == nullptr; ++i) {
        mutex.Attach(::OpenMutexW(SYNCHRONIZE, FALSE, mutexName.c_str()));
        if (mutex.Get() == nullptr) {
            ::Sleep(50);
        }
    }
    ASSERT_NE(nullptr, mutex.Get());
    // Closing the test's handle at once stops it from keeping the named mutex alive after the
    // first instance ends.
    mutex.Close();

    const RunResult second = Svc(L"-console");
    EXPECT_EQ(0u, second.exitCode);
    EXPECT_EQ("Cannot start, another instance is already running.\n", second.output);

    // Ctrl+C in its console ends the first one cleanly.
    ::FreeConsole();
    ASSERT_TRUE(::AttachConsole(first.ProcessId())) << ::GetLastError();
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    // Process group 0 sends the event to every process attached to the console.
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    ::FreeConsole();
    EXPECT_TRUE(first.Wait(30000));
    // Exit code 0 shows the Ctrl+C path ended the first instance cleanly.
    EXPECT_EQ(0u, first.ExitCode());
}

} // namespace
