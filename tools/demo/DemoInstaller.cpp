/*
 * Installs the built setup program silently while a simulator with one device runs, with the
 * installed service and the started programs pointed at it. It prints what the installation left:
 * files, service command line, ASIO registration, logon task, Run value and Add/Remove entry. Then
 * it streams through the installed driver with the test host and opens the control panel through
 * the driver's COM object. It uninstalls silently and checks that the folder, service, keys, task
 * and panel window are gone. A recorded InstallLocation stops it before anything changes; 0 only
 * when every step, the removal and the check succeeded.
 */
#include "DemoInstaller.h"

#include "asio/AsioInterface.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TestWorld.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRegistryKey.h"

#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kuvo";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kAsioKey[] = L"SOFTWARE\\ASIO\\Kuvo ASIO";
// CLSIDFromString parses this text in OpenPanelThroughDriver; kInprocKey repeats the same braced
// text, so the two must change together.
const wchar_t kClsidText[] = L"{8FF53D60-BB33-4261-9FC7-46BCED74087F}";
const wchar_t kInprocKey[] = L"CLSID\\{8FF53D60-BB33-4261-9FC7-46BCED74087F}\\InprocServer32";
// Hang guards, never timings (kGuardMs for the rest).
constexpr DWORD kSetupGuardMs = 180000;

bool Poll(const std::function<bool()>& condition, DWORD guardMs = kGuardMs)
{
    return PollUntil(condition, guardMs, 20);
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing key and a missing value both give "(none)", the text callers compare against to mean
// not found.
std::wstring ReadText(HKEY root, const wchar_t* path, const wchar_t* name)
{
    WnRegistryKey key;
    wchar_t text[1024] = {};
    if (key.Open(root, path, KEY_READ) != 0 || key.ReadString(name, text, 1024) != 0) {
        return L"(none)";
    }
    return text;
}

bool KeyExists(HKEY root, const wchar_t* path)
{
    WnRegistryKey key;
    // Any failing open counts as absent, a denied access included.
    return key.Open(root, path, KEY_READ) == 0;
}

// Runs a command line to its end (ended by its handle when the guard expires). Standard
// input and error on the null device; the output into *output when given (for a program
// that starts nothing that would keep the pipe), else on the null device too: the setup
// program starts the control panel, which must not hold the demo's output.
DWORD Run(std::wstring commandLine, std::string* output = nullptr, DWORD guardMs = kSetupGuardMs)
{
    // No job: the setup program starts the service and the panel, which outlive it.
    WnChildOptions options;
    options.std = output != nullptr ? WnChildStd::Pipe : WnChildStd::Null;
    options.pipeErrors = false;
    WnChildProcess child;
    // A program that cannot start reports 1, like one that failed.
    if (child.Start(std::move(commandLine), options) != 0) {
        return 1;
    }
    // The output is collected whether or not the child ended within the guard.
    const bool ended = child.WaitOrKill(guardMs);
    if (output != nullptr) {
        *output += child.Output();
    }
    // A child ended by the guard also reports 1.
    return ended ? child.ExitCode() : 1;
}

// Owns a service-manager handle and closes it on destruction; copying is deleted so that only one
// object closes it, and null means nothing to close.
class ScHandle {
public:
    explicit ScHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ScHandle()
    {
        if (m_handle != nullptr) {
            ::CloseServiceHandle(m_handle);
        }
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};

// The same ownership for a FindFirstFileW handle, whose failure value is INVALID_HANDLE_VALUE
// rather than null.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : m_handle(handle) {}
    ~FindHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::FindClose(m_handle);
        }
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

std::wstring ServiceCommandLine()
{
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Declared after the manager, so it is closed before it; a failed manager open leaves it null
    // and gives "(not installed)".
    ScHandle service(manager.Get() == nullptr ? nullptr
                                              : ::OpenServiceW(manager.Get(), L"kuvosvc", SERVICE_QUERY_CONFIG));
    if (service.Get() == nullptr) {
        return L"(not installed)";
    }
    DWORD needed = 0;
    ::QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
    // Sizes below the structure or of 64 KiB and more count as unreadable, which bounds the
    // allocation.
    if (needed < sizeof(QUERY_SERVICE_CONFIGW) || needed >= 65536) {
        return L"(unreadable)";
    }
    std::vector<unsigned char> buffer(needed);
    // The structure's string pointers point into this same buffer, so the path is valid only until
    // the function returns; the return copies it into a wstring first.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service.Get(), config, needed, &needed) || config->lpBinaryPathName == nullptr) {
        return L"(unreadable)";
    }
    return config->lpBinaryPathName;
}

HWND PanelWindow()
{
    // Finds a top-level window of the panel's class from any process; the class name comes from
    // the contract shared with the panel.
    return ::FindWindowW(kuvo_contract::kPanelWindowClass, nullptr);
}

std::wstring WindowImage(HWND window)
{
    DWORD id = 0;
    ::GetWindowThreadProcessId(window, &id);
    WnHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process.Get() == nullptr || !::QueryFullProcessImageNameW(process.Get(), 0, path, &length)) {
        return L"(unknown)";
    }
    // length now holds the characters written, without the terminator.
    return std::wstring(path, length);
}

bool Step(bool ok, const char* failure)
{
    if (!ok) {
        std::printf("  FAILED: %s\n", failure);
    }
    return ok;
}

// The world's simulator name in the service's setting while the object lives (the
// installed service reads it when it starts), and in the variables that the setup program,
// the panel it starts and the driver this process loads inherit.
class DemoDeviceName {
public:
    explicit DemoDeviceName(TestWorld& world) : m_world(world)
    {
        // Whether the service setting took decides whether the installer runs at all, through Set
        // in RunInstallerDemo.
        m_set = world.PointService() == 0;
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", world.Name().c_str());
        ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", world.Name().c_str());
    }
    // Clears the variables and the service's setting, not the installed service itself.
    ~DemoDeviceName()
    {
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", nullptr);
        ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", nullptr);
        (void)m_world.StopService(); // the setting only: the setup program installed the service
    }
    DemoDeviceName(const DemoDeviceName&) = delete;
    DemoDeviceName& operator=(const DemoDeviceName&) = delete;
    bool Set() const { return m_set; }

private:
    TestWorld& m_world;
    bool m_set = false;
};

// Where the Task Scheduler keeps the definition of the panel's logon task once registered.
std::wstring LogonTaskPath()
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    // Exists on this file is the registration check used both after installing and after
    // uninstalling.
    return std::wstring(system) + L"\\Tasks\\Kuvo Control Panel";
}

void PrintInstallation(const std::wstring& folder)
{
    std::printf("  folder %ls:\n", folder.c_str());
    WIN32_FIND_DATAW found{};
    FindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    // The first entry comes from FindFirstFileW and each further one from FindNextFileW until it
    // fails; an invalid handle lists nothing.
    for (bool more = search.Get() != INVALID_HANDLE_VALUE; more; more = ::FindNextFileW(search.Get(), &found)) {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::printf("    %-24ls %8lu bytes\n", found.cFileName, static_cast<unsigned long>(found.nFileSizeLow));
        }
    }
    std::printf("  service kuvosvc: %ls\n", ServiceCommandLine().c_str());
    // The empty value name reads the key's default value, the DLL path of the in-process server.
    std::printf("  ASIO driver: HKLM\\%ls CLSID %ls, InprocServer32 %ls\n", kAsioKey,
                ReadText(HKEY_LOCAL_MACHINE, kAsioKey, L"CLSID").c_str(),
                ReadText(HKEY_CLASSES_ROOT, kInprocKey, L"").c_str());
    std::printf("  at logon: the task \"Kuvo Control Panel\" %ls (\"%ls\\kuvocpl.exe\" -hide, highest run level)\n",
                Exists(LogonTaskPath()) ? L"is registered" : L"is missing", folder.c_str());
    std::printf("  HKLM Run value of earlier installations: %ls\n",
                ReadText(HKEY_LOCAL_MACHINE, kRunKey, L"Kuvo Control Panel").c_str());
    std::printf("  Add/Remove Programs: %ls %ls by %ls, quiet removal %ls\n",
                ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName").c_str(),
                ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion").c_str(),
                ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher").c_str(),
                ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString").c_str());
}

// The demo as an ASIO host: loads the registered driver and asks it for its control panel.
bool OpenPanelThroughDriver()
{
    CLSID clsid{};
    // Each path past a successful CoInitialize reaches the CoUninitialize below.
    if (FAILED(::CoInitialize(nullptr))) {
        return Step(false, "CoInitialize failed");
    }
    IASIO* asio = nullptr;
    // The class id also serves as the interface id, the way ASIO drivers hand out IASIO.
    bool ok = SUCCEEDED(::CLSIDFromString(kClsidText, &clsid)) &&
              SUCCEEDED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&asio)));
    if (Step(ok, "the installed driver could not be created")) {
        wchar_t loaded[MAX_PATH] = {};
        ::GetModuleFileNameW(::GetModuleHandleW(L"kuvoasio.dll"), loaded, MAX_PATH);
        std::printf("  driver loaded from %ls\n", loaded);
        // The window before the call, compared below to tell an existing instance from a new one.
        const HWND before = PanelWindow();
        const ASIOError result = asio->controlPanel();
        std::printf("  controlPanel(): %s\n", result == ASE_OK ? "ASE_OK" : "failed");
        HWND panel = nullptr;
        // Short-circuit: the window is polled for only when controlPanel returned ASE_OK.
        ok = Step(result == ASE_OK && Poll([&] { return (panel = PanelWindow()) != nullptr && ::IsWindowVisible(panel); }),
                  "no visible control panel window");
        if (ok) {
            std::printf("  the window \"Kuvo Control Panel\" is shown: %s, process %ls\n",
                        panel == before ? "the running instance, brought to the front" : "a new instance",
                        WindowImage(panel).c_str());
        }
        // Released before the unused-library sweep, which can unload the DLL only once no object
        // of it remains.
        asio->Release();
        // The DLL goes again at once, so that the uninstaller can delete it.
        ::CoFreeUnusedLibrariesEx(0, 0);
    }
    ::CoUninitialize();
    return ok;
}

int RunInstalled(const std::wstring& folder, TestWorld& world)
{
    PrintInstallation(folder);
    if (!Step(world.WaitServing() == 0, "the installed service did not register as the server")) {
        return 1;
    }
    std::printf("The installed service kuvosvc serves the simulator.\n");
    HWND panel = nullptr;
    // A panel that does not appear is only not reported here; it does not fail the demo.
    if (Poll([&] { return (panel = PanelWindow()) != nullptr; })) {
        std::printf("The installed panel runs as at logon (-hide): window %s, process %ls\n",
                    ::IsWindowVisible(panel) ? "shown" : "hidden", WindowImage(panel).c_str());
    }

    std::printf("Streaming through the installed driver with the ASIO test host:\n");
    std::string report;
    // 120000 ms guard, with the host's output captured for printing below.
    const DWORD hostCode = Run(L"\"" + SimModuleFolder() + L"kuvoasiohost.exe\" --seconds 3 --device " +
                                   world.Name(),
                               &report, 120000);
    // Splits the report at line feeds and drops a trailing carriage return, so "a\r\nb" prints "a"
    // and "b"; a report ending in a line feed stops with start equal to its size, printing no
    // empty last line.
    for (size_t start = 0; start < report.size();) {
        size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end;
        std::string line = report.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::printf("  | %s\n", line.c_str());
        start = end + 1;
    }
    if (!Step(hostCode == 0, "the ASIO test host did not pass")) {
        return 1;
    }
    std::printf("Opening the control panel from an ASIO host (this demo):\n");
    return OpenPanelThroughDriver() ? 0 : 1;
}
} // namespace

int RunInstallerDemo()
{
    std::printf("\n== Installer ==\n");
    // The setup program is looked for in the setup subfolder of the program's folder.
    const std::wstring setup = SimModuleFolder() + L"setup\\kuvo-setup-x64.exe";
    if (!Exists(setup)) {
        std::printf("%ls is not built (makensis missing?).\n", setup.c_str());
        return 1;
    }
    const std::wstring existing = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation");
    // Any recorded installation location stops the demo before it changes anything.
    if (existing != L"(none)") {
        std::printf("An installation exists already in %ls; the demo leaves it alone.\n", existing.c_str());
        return 1;
    }
    TestWorld world;
    if (world.StartSimulator(L"demosetup", L"--devices 1") != 0) {
        std::printf("Starting the simulator failed.\n");
        return 1;
    }
    std::printf("Simulator %ls with one device; the installed service is pointed at it.\n", world.Name().c_str());
    int result = 1;
    std::wstring folder;
    {
        DemoDeviceName device(world);
        std::printf("Installing silently: \"%ls\" /S\n", setup.c_str());
        // When the service setting could not be made, the installer is not run and the code stays
        // 1.
        const DWORD code = device.Set() ? Run(L"\"" + setup + L"\" /S") : 1;
        std::printf("  exit code %lu\n", static_cast<unsigned long>(code));
        // The folder is taken from what the installer recorded, not chosen by the demo.
        folder = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation");
        if (Step(code == 0 && folder != L"(none)", "the installation failed")) {
            result = RunInstalled(folder, world);
        }
        // Uninstalling runs whenever a folder was recorded, even when the installed checks failed.
        if (folder != L"(none)") {
            // _?= runs it in place, so that its exit code can be waited for; the
            // uninstaller itself is deleted afterwards.
            const std::wstring uninstall = L"\"" + folder + L"\\uninstall.exe\" /S _?=" + folder;
            std::printf("Uninstalling silently: %ls\n", uninstall.c_str());
            const DWORD removed = Run(uninstall);
            std::printf("  exit code %lu\n", static_cast<unsigned long>(removed));
            ::DeleteFileW((folder + L"\\uninstall.exe").c_str());
            ::RemoveDirectoryW(folder.c_str());
            const bool gone = !Exists(folder) && ServiceCommandLine() == L"(not installed)" &&
                              !KeyExists(HKEY_LOCAL_MACHINE, kAsioKey) && !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey) &&
                              !Exists(LogonTaskPath()) && PanelWindow() == nullptr;
            std::printf("  folder, service, ASIO registration, logon task, Add/Remove entry and panel: %s\n",
                        gone ? "gone" : "NOT all gone");
            std::printf("  kept (removed only by uninstall.exe /S /FULL): HKLM\\%ls\\Devices\n", kuvo_contract::kSettingsKey);
            // A failed uninstall or removal check turns an otherwise passing run into 1.
            if (removed != 0 || !gone) {
                result = 1;
            }
        }
    }
    // The simulator stops last, after the service setting was cleared.
    world.Stop();
    std::printf("installer demo %s\n", result == 0 ? "done" : "FAILED");
    return result;
}
