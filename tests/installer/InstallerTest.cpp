// The package's setup program, run silently as an administrator would run it: installed
// into a folder with blanks in its name, used through what it installed (the ASIO test
// host and the driver's controlPanel), installed over, made to fail in the middle, and
// removed with and without the per-device settings. Every test installs the real service
// "kuvosvc" against a simulator of its own and takes everything down again.
#include "asio/AsioInterface.h"
#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRegistryKey.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <winsvc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {
const wchar_t kTaskName[] = L"Kuvo Control Panel";
const wchar_t kTaskFile[] = L"kuvocpl-logon-task.xml";
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kuvo";
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"Kuvo Control Panel";
const std::wstring kKeptDeviceKey = std::wstring(kuvo_contract::kDevicesKey) + L"\\KVKEEP01";
const wchar_t kAsioKey[] = L"SOFTWARE\\ASIO\\Kuvo ASIO";
const wchar_t kClsidText[] = L"{8FF53D60-BB33-4261-9FC7-46BCED74087F}";
const wchar_t kInprocKey[] = L"CLSID\\{8FF53D60-BB33-4261-9FC7-46BCED74087F}\\InprocServer32";
const wchar_t* const kInstalledFiles[] = {L"kuvosvc.exe",   L"kuvoasio.dll", L"kuvocpl.exe", L"oxlunecpl.exe",
                                          L"uninstall.exe", kTaskFile};
const wchar_t kAsioRootKey[] = L"SOFTWARE\\ASIO";
// installer/kuvo-errors.nsh
constexpr DWORD kExitFileInUse = 6;
constexpr DWORD kExitServiceInstall = 8;
// Setup, uninstall and the service commands are slow under Wine; a hang guard only.
constexpr DWORD kSetupGuardMs = 180000;
constexpr DWORD kNotRun = 0xFFFFFFFF;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::wstring ModuleFolder()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// The setup program of this build's own target: the one these tests install.
constexpr const wchar_t* kOwnSetup = sizeof(void*) == 8 ? L"x64" : L"x86";

// Each build makes the setup program of its own target in bin\setup\; the other target's
// is in the other build beside this one.
std::wstring SetupProgram(const wchar_t* arch)
{
    std::wstring bin = ModuleFolder();
    if (std::wcscmp(arch, kOwnSetup) != 0) {
        bin += std::wcscmp(arch, L"x86") == 0 ? L"..\\..\\i686\\bin\\" : L"..\\..\\x86_64\\bin\\";
    }
    return bin + L"setup\\kuvo-setup-" + arch + L".exe";
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a command line to its end with its standard handles on the null device: the setup
// program starts the control panel, which must hold no pipe of the test. The exit code, or
// kNotRun when it did not start or the guard ended it (by its handle).
DWORD RunQuiet(std::wstring commandLine, DWORD guardMs = kSetupGuardMs)
{
    // No job: the installer starts the service and the panel, which outlive it.
    WnChildOptions options;
    options.std = WnChildStd::Null;
    WnChildProcess child;
    if (child.Start(std::move(commandLine), options) != 0) {
        return kNotRun;
    }
    return child.WaitOrKill(guardMs) ? child.ExitCode() : kNotRun;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    WnRegistryKey key;
    return key.Open(root, path.c_str(), KEY_READ) == 0;
}

std::optional<std::wstring> ReadText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    WnRegistryKey key;
    wchar_t text[1024] = {};
    if (key.Open(root, path.c_str(), KEY_READ) != 0 || key.ReadString(name, text, 1024) != 0) {
        return std::nullopt;
    }
    return std::wstring(text);
}

std::optional<uint32_t> ReadNumber(HKEY root, const std::wstring& path, const wchar_t* name)
{
    WnRegistryKey key;
    uint32_t value = 0;
    if (key.Open(root, path.c_str(), KEY_READ) != 0 || key.ReadDword(name, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

// The names of a key's values and subkeys; nullopt when the key does not open.
std::optional<std::vector<std::wstring>> KeyContents(HKEY root, const std::wstring& path)
{
    WnRegistryKey key;
    if (key.Open(root, path.c_str(), KEY_READ) != 0) {
        return std::nullopt;
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumValueW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.push_back(std::wstring(name, length) + L"\\");
    }
    return names;
}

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

struct ServiceState {
    DWORD openError = 0; // 0: installed
    DWORD state = 0;
    std::wstring commandLine;
};

ServiceState QueryService()
{
    ServiceState result;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(manager.Get() == nullptr ? nullptr
                                              : ::OpenServiceW(manager.Get(), L"kuvosvc",
                                                               SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (service.Get() == nullptr) {
        result.openError = ::GetLastError();
        return result;
    }
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service.Get(), &status)) {
        result.state = status.dwCurrentState;
    }
    DWORD needed = 0;
    ::QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
    if (needed >= sizeof(QUERY_SERVICE_CONFIGW) && needed < 65536) {
        std::vector<uint8_t> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (::QueryServiceConfigW(service.Get(), config, needed, &needed) && config->lpBinaryPathName != nullptr) {
            result.commandLine = config->lpBinaryPathName;
        }
    }
    return result;
}

std::vector<HWND> PanelWindows()
{
    std::vector<HWND> windows;
    ::EnumWindows(
        [](HWND window, LPARAM found) WINAPI -> BOOL {
            wchar_t name[64] = {};
            if (::GetClassNameW(window, name, 64) > 0 && std::wcscmp(name, kuvo_contract::kPanelWindowClass) == 0) {
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

DWORD WindowProcess(HWND window)
{
    DWORD id = 0;
    ::GetWindowThreadProcessId(window, &id);
    return id;
}

std::wstring ProcessImage(DWORD processId)
{
    WnHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process.Get() == nullptr || !::QueryFullProcessImageNameW(process.Get(), 0, path, &length)) {
        return {};
    }
    return std::wstring(path, length);
}

// The one panel window, nullptr while there is none or more than one.
HWND OnePanel()
{
    const std::vector<HWND> windows = PanelWindows();
    return windows.size() == 1 ? windows[0] : nullptr;
}

// Ends whatever panel runs: "-exit" first, as a person would, then by process id.
void EndPanels(const std::wstring& folder)
{
    if (PanelWindows().empty()) {
        return;
    }
    if (Exists(folder + L"\\kuvocpl.exe")) {
        (void)RunQuiet(L"\"" + folder + L"\\kuvocpl.exe\" -exit", 60000); // the ids below end what stays
    }
    for (HWND window : PanelWindows()) {
        WnHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, WindowProcess(window)));
        if (process.Get() != nullptr) {
            ::TerminateProcess(process.Get(), 1);
            ::WaitForSingleObject(process.Get(), 5000);
        }
    }
}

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

std::vector<std::wstring> FilesMatching(const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    FindHandle search(::FindFirstFileW(pattern.c_str(), &found));
    for (bool more = search.Get() != INVALID_HANDLE_VALUE; more; more = ::FindNextFileW(search.Get(), &found)) {
        names.emplace_back(found.cFileName);
    }
    return names;
}

// A task definition as text: UTF-16 with its byte order mark, as the setup writes it and
// Windows stores it, or UTF-8 with its mark, as Wine stores it. Empty when unreadable.
std::wstring ReadXmlFile(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0) {
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, static_cast<int>(bytes.size() - 3),
                                                 nullptr, 0);
        std::wstring text(static_cast<size_t>(std::max(length, 0)), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, static_cast<int>(bytes.size() - 3), text.data(), length);
        return text;
    }
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    if (!text.empty() && text[0] == 0xFEFF) {
        text.erase(0, 1);
    }
    return text;
}

// The text of the first element called name, or nullopt when there is none.
std::optional<std::wstring> XmlElement(const std::wstring& xml, const std::wstring& name)
{
    const size_t open = xml.find(L"<" + name + L">");
    if (open == std::wstring::npos) {
        return std::nullopt;
    }
    const size_t start = open + name.size() + 2;
    const size_t close = xml.find(L"</" + name + L">", start);
    if (close == std::wstring::npos) {
        return std::nullopt;
    }
    return xml.substr(start, close - start);
}

// Where the Task Scheduler keeps a registered task's definition, on Windows and Wine alike.
std::wstring StoredTaskPath()
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\Tasks\\" + kTaskName;
}

std::wstring ShortcutPath()
{
    wchar_t programs[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs))) {
        return {};
    }
    return std::wstring(programs) + L"\\Kuvo\\Kuvo Control Panel.lnk";
}

// What the PE headers of a file say: the machine and the section names (long names
// resolved through the COFF string table).
struct PeHeaders {
    WORD machine = 0;
    std::vector<std::string> sections;
};

bool ReadPeHeaders(const std::wstring& path, PeHeaders* headers)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto fits = [&](size_t offset, size_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    IMAGE_DOS_HEADER dos{};
    if (!fits(0, sizeof(dos))) {
        return false;
    }
    std::memcpy(&dos, bytes.data(), sizeof(dos));
    const size_t peOffset = static_cast<uint32_t>(dos.e_lfanew);
    IMAGE_FILE_HEADER coff{};
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || !fits(peOffset, 4 + sizeof(coff)) ||
        std::memcmp(bytes.data() + peOffset, "PE\0\0", 4) != 0) {
        return false;
    }
    std::memcpy(&coff, bytes.data() + peOffset + 4, sizeof(coff));
    headers->machine = coff.Machine;
    const size_t sectionOffset = peOffset + 4 + sizeof(coff) + coff.SizeOfOptionalHeader;
    if (!fits(sectionOffset, size_t{coff.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER))) {
        return false;
    }
    const size_t strings = size_t{coff.PointerToSymbolTable} + size_t{coff.NumberOfSymbols} * 18;
    for (WORD i = 0; i < coff.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section{};
        std::memcpy(&section, bytes.data() + sectionOffset + i * sizeof(section), sizeof(section));
        std::string name(reinterpret_cast<const char*>(section.Name),
                         strnlen(reinterpret_cast<const char*>(section.Name), IMAGE_SIZEOF_SHORT_NAME));
        if (name.size() > 1 && name[0] == '/' && coff.PointerToSymbolTable != 0) {
            const size_t at = strings + std::strtoul(name.c_str() + 1, nullptr, 10);
            if (fits(at, 1)) {
                name.assign(bytes.data() + at, strnlen(bytes.data() + at, bytes.size() - at));
            }
        }
        headers->sections.push_back(name);
    }
    return true;
}

// Another service that already bears kuvosvc's display name, "Kuvo control": the manager
// refuses to create kuvosvc beside it (1078), so "kuvosvc -install" fails after the setup
// program has put the files in place and registered the ASIO driver.
class DisplayNameTaken {
public:
    DisplayNameTaken()
    {
        m_manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        const std::wstring name = L"kuvotaken" + std::to_wstring(::GetCurrentProcessId());
        if (m_manager != nullptr) {
            m_service = ::CreateServiceW(m_manager, name.c_str(), L"Kuvo control", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                         L"C:\\windows\\system32\\notepad.exe", nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
        }
    }
    ~DisplayNameTaken()
    {
        if (m_service != nullptr) {
            ::DeleteService(m_service);
            ::CloseServiceHandle(m_service);
        }
        if (m_manager != nullptr) {
            ::CloseServiceHandle(m_manager);
        }
    }
    DisplayNameTaken(const DisplayNameTaken&) = delete;
    DisplayNameTaken& operator=(const DisplayNameTaken&) = delete;
    bool Taken() const { return m_service != nullptr; }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

// Deletes HKLM\SOFTWARE\ASIO when it is empty (a test's leftover); false when it holds an
// entry of another driver.
bool ClearEmptyAsioKey()
{
    const auto contents = KeyContents(HKEY_LOCAL_MACHINE, kAsioRootKey);
    if (!contents) {
        return true;
    }
    return contents->empty() && ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAsioRootKey) == ERROR_SUCCESS;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Exists(SetupProgram(kOwnSetup))) << "bin/setup/ is made with the build (target kuvo_setup)";
        // An installation that an interrupted run left behind would turn this one into an
        // upgrade.
        if (const auto old = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation")) {
            Remove(*old);
        }
        wchar_t programFiles[MAX_PATH] = {};
        ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)));
        m_folder = std::wstring(programFiles) + L"\\Kuvo Setup Test " + std::to_wstring(::GetCurrentProcessId());
        ASSERT_EQ(0u, m_simulator.Start(SimUniqueName(L"setup"), L"--devices 1"));
        WnRegistryKey settings;
        ASSERT_EQ(0u, settings.Create(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey, KEY_READ | KEY_WRITE));
        ASSERT_EQ(0u, settings.WriteString(L"SimulatorDeviceName", m_simulator.Name().c_str(), REG_SZ));
        // The setup program and the panel it starts inherit these, as does the driver that
        // this process loads: all of them reach this test's simulator.
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", m_simulator.Name().c_str());
        ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", m_simulator.Name().c_str());
    }

    void TearDown() override
    {
        if (!m_folder.empty()) {
            Remove(m_folder);
        }
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", nullptr);
        ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", nullptr);
        WnRegistryKey settings;
        if (settings.Open(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey, KEY_READ | KEY_WRITE) == 0) {
            (void)settings.DeleteValue(L"SimulatorDeviceName"); // absent after a full removal
        }
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeptDeviceKey.c_str()); // absent after a full removal
        m_simulator.Stop();
    }

    // Takes an installation away whatever state it is in: its own uninstaller (full
    // removal), then what a broken one left.
    static void Remove(const std::wstring& folder)
    {
        EndPanels(folder);
        if (Exists(folder + L"\\uninstall.exe")) {
            (void)RunQuiet(L"\"" + folder + L"\\uninstall.exe\" /S /FULL _?=" + folder); // checked by the tests
        }
        if (Exists(folder + L"\\kuvosvc.exe") && QueryService().openError == 0) {
            (void)RunQuiet(L"\"" + folder + L"\\kuvosvc.exe\" -uninstall", 60000); // best effort
        }
        EndPanels(folder);
        for (const wchar_t* file : kInstalledFiles) {
            ::DeleteFileW((folder + L"\\" + file).c_str());
        }
        ::RemoveDirectoryW(folder.c_str());
    }

    DWORD Install() { return RunQuiet(L"\"" + SetupProgram(kOwnSetup) + L"\" /S /D=" + m_folder); }

    std::wstring Installed(const wchar_t* file) const { return m_folder + L"\\" + file; }

    bool ServiceServes()
    {
        return PollUntil([&] {
            return QueryService().state == SERVICE_RUNNING &&
                   m_simulator.Command("connections").find(" role=0 ") != std::string::npos;
        });
    }

    // Everything that a working installation in m_folder shows from outside.
    void ExpectWorkingInstallation()
    {
        for (const wchar_t* file : kInstalledFiles) {
            EXPECT_TRUE(Exists(Installed(file))) << "missing: " << std::string(file, file + std::wcslen(file));
        }
        EXPECT_FALSE(Exists(Installed(L"~kuvo-new")));
        EXPECT_FALSE(Exists(Installed(L"~kuvo-old")));
        const ServiceState service = QueryService();
        EXPECT_EQ(0u, service.openError);
        EXPECT_EQ(Lower(L"\"" + Installed(L"kuvosvc.exe") + L"\" -service"), Lower(service.commandLine));
        EXPECT_TRUE(ServiceServes()) << "kuvosvc did not run and register with the simulator";
        EXPECT_EQ(std::optional<std::wstring>(kClsidText), ReadText(HKEY_LOCAL_MACHINE, kAsioKey, L"CLSID"));
        EXPECT_EQ(std::optional<std::wstring>(Lower(Installed(L"kuvoasio.dll"))),
                  ReadText(HKEY_CLASSES_ROOT, kInprocKey, L""));
        ExpectLogonTask();
    }

    // The panel starts at logon from the logon task, no longer from the Run value. Wine's
    // Task Scheduler keeps the task but writes back only a part of its definition (no
    // trigger, principal or action): the definition the setup registered is read from the
    // copy it keeps beside the programs, and the stored task shows that it was read from it.
    void ExpectLogonTask()
    {
        EXPECT_EQ(std::nullopt, ReadText(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
        const std::wstring task = ReadXmlFile(Installed(kTaskFile));
        ASSERT_FALSE(task.empty()) << "no task definition beside the programs";
        EXPECT_NE(std::wstring::npos, task.find(L"<LogonTrigger>"));
        EXPECT_EQ(std::optional<std::wstring>(L"true"), XmlElement(task, L"Enabled"));
        EXPECT_EQ(std::optional<std::wstring>(L"HighestAvailable"), XmlElement(task, L"RunLevel"));
        EXPECT_EQ(std::optional<std::wstring>(L"S-1-5-32-545"), XmlElement(task, L"GroupId")) << "every user";
        EXPECT_EQ(std::optional<std::wstring>(L"\"" + Installed(L"kuvocpl.exe") + L"\""), XmlElement(task, L"Command"));
        EXPECT_EQ(std::optional<std::wstring>(L"-hide"), XmlElement(task, L"Arguments"));
        EXPECT_EQ(std::optional<std::wstring>(L"PT0S"), XmlElement(task, L"ExecutionTimeLimit")) << "no time limit";
        const std::wstring stored = ReadXmlFile(StoredTaskPath());
        ASSERT_FALSE(stored.empty()) << "the task is not registered";
        EXPECT_EQ(XmlElement(task, L"Description"), XmlElement(stored, L"Description"));
        EXPECT_EQ(std::optional<std::wstring>(L"PT0S"), XmlElement(stored, L"ExecutionTimeLimit"));
    }

    // Everything an installation put anywhere is gone (the uninstaller itself aside when it
    // ran with _?=, which keeps it in place).
    void ExpectRemoved(bool uninstallerKept)
    {
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), QueryService().openError);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kInprocKey));
        EXPECT_EQ(std::nullopt, ReadText(HKEY_LOCAL_MACHINE, kRunKey, kRunValue));
        EXPECT_FALSE(Exists(StoredTaskPath())) << "the logon task is still registered";
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(Exists(ShortcutPath()));
        EXPECT_TRUE(PanelWindows().empty());
        for (const wchar_t* file : kInstalledFiles) {
            const bool kept = uninstallerKept && std::wcscmp(file, L"uninstall.exe") == 0;
            EXPECT_EQ(kept, Exists(Installed(file))) << std::string(file, file + std::wcslen(file));
        }
        if (!uninstallerKept) {
            EXPECT_FALSE(Exists(m_folder));
        }
    }

    static void WriteKeptDeviceSettings()
    {
        WnRegistryKey device;
        ASSERT_EQ(0u, device.Create(HKEY_LOCAL_MACHINE, kKeptDeviceKey.c_str(), KEY_READ | KEY_WRITE));
        ASSERT_EQ(0u, device.WriteDword(L"WdmRenderSoundDeviceConfiguration", 0));
        ASSERT_EQ(0u, device.WriteDword(L"WdmCaptureSoundDeviceConfiguration", 0));
    }

    static void ExpectKeptDeviceSettings()
    {
        EXPECT_EQ(std::optional<uint32_t>(0), ReadNumber(HKEY_LOCAL_MACHINE, kKeptDeviceKey.c_str(),
                                                         L"WdmRenderSoundDeviceConfiguration"));
        EXPECT_EQ(std::optional<uint32_t>(0), ReadNumber(HKEY_LOCAL_MACHINE, kKeptDeviceKey.c_str(),
                                                         L"WdmCaptureSoundDeviceConfiguration"));
    }

    std::wstring m_folder;
    SimProcess m_simulator;
};

TEST_F(InstallerTest, SilentInstallIntoAFolderWithBlanks)
{
    ASSERT_EQ(0u, Install());
    ExpectWorkingInstallation();
    // A test tool and a stand-in for the kernel driver are no part of what ships.
    EXPECT_FALSE(Exists(Installed(L"kuvosim.exe")));
    EXPECT_TRUE(FilesMatching(Installed(L"*.sys")).empty());
    // Release binaries: the debug information stays beside the setup program.
    for (const wchar_t* file : {L"kuvosvc.exe", L"kuvoasio.dll", L"kuvocpl.exe"}) {
        PeHeaders headers;
        ASSERT_TRUE(ReadPeHeaders(Installed(file), &headers));
        EXPECT_EQ(sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386, headers.machine);
        EXPECT_EQ(0, std::count_if(headers.sections.begin(), headers.sections.end(),
                                   [](const std::string& name) { return name.rfind(".debug_", 0) == 0; }));
    }

    const std::wstring uninstaller = L"\"" + Installed(L"uninstall.exe") + L"\"";
    EXPECT_EQ(std::optional<std::wstring>(L"1.37.10"), ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion"));
    EXPECT_EQ(std::optional<std::wstring>(L"Brakmoor"), ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher"));
    EXPECT_NE(std::nullopt, ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName"));
    EXPECT_EQ(std::optional<std::wstring>(uninstaller), ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString"));
    EXPECT_EQ(std::optional<std::wstring>(uninstaller + L" /S"),
              ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString"));
    const std::optional<uint32_t> size = ReadNumber(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize");
    ASSERT_NE(std::nullopt, size);
    EXPECT_GT(*size, 100u); // kilobytes: the three programs
    EXPECT_TRUE(Exists(ShortcutPath()));

    // The panel runs as the next logon starts it: hidden, from the installed folder.
    HWND panel = nullptr;
    ASSERT_TRUE(PollUntil([&] { return (panel = OnePanel()) != nullptr; }));
    EXPECT_FALSE(::IsWindowVisible(panel));
    EXPECT_EQ(Lower(Installed(L"kuvocpl.exe")), Lower(ProcessImage(WindowProcess(panel))));
}

TEST_F(InstallerTest, HostStreamsThroughTheInstalledDriverAndOpensTheInstalledPanel)
{
    ASSERT_EQ(0u, Install());
    ASSERT_TRUE(ServiceServes());
    // The panel that the setup program started (it returns without waiting for its window)
    // goes first, so that controlPanel has to start one.
    ASSERT_TRUE(PollUntil([] { return OnePanel() != nullptr; }));
    EndPanels(m_folder);
    ASSERT_TRUE(PanelWindows().empty());

    std::string report;
    const DWORD hostCode =
        WnRunProgram(L"\"" + ModuleFolder() + L"kuvoasiohost.exe\" --seconds 2 --device " + m_simulator.Name(), &report);
    EXPECT_EQ(0u, hostCode) << report;
    EXPECT_NE(std::string::npos, report.find("Result: PASS")) << report;

    // This process is the ASIO host now: the driver it loads is the installed one, and its
    // controlPanel starts the installed panel.
    ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
    CLSID clsid{};
    ASSERT_TRUE(SUCCEEDED(::CLSIDFromString(kClsidText, &clsid)));
    IASIO* asio = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                             reinterpret_cast<void**>(&asio))));
    wchar_t loaded[MAX_PATH] = {};
    ::GetModuleFileNameW(::GetModuleHandleW(L"kuvoasio.dll"), loaded, MAX_PATH);
    EXPECT_EQ(Lower(Installed(L"kuvoasio.dll")), Lower(loaded));

    EXPECT_EQ(ASE_OK, asio->controlPanel());
    HWND panel = nullptr;
    EXPECT_TRUE(PollUntil([&] { return (panel = OnePanel()) != nullptr && ::IsWindowVisible(panel); }));
    if (panel != nullptr) {
        const DWORD first = WindowProcess(panel);
        EXPECT_EQ(Lower(Installed(L"oxlunecpl.exe")), Lower(ProcessImage(first)));
        // Minimised, so that "brought to the front" shows as a restored window.
        ::ShowWindow(panel, SW_MINIMIZE);
        EXPECT_TRUE(PollUntil([&] { return ::IsIconic(panel) != FALSE; }));
        EXPECT_EQ(ASE_OK, asio->controlPanel());
        EXPECT_TRUE(PollUntil([&] { return !::IsIconic(panel) && ::IsWindowVisible(panel); }));
        EXPECT_EQ(panel, OnePanel());
        EXPECT_EQ(first, WindowProcess(panel));
    }
    asio->Release();
    // The DLL goes again at once, so that the uninstaller can delete it.
    ::CoFreeUnusedLibrariesEx(0, 0);
    ::CoUninitialize();
}

TEST_F(InstallerTest, InstallOverKeepsDeviceSettingsAndRestartsServiceAndPanel)
{
    ASSERT_EQ(0u, Install());
    WriteKeptDeviceSettings();
    HWND before = nullptr;
    ASSERT_TRUE(PollUntil([&] { return (before = OnePanel()) != nullptr; }));
    const DWORD panelBefore = WindowProcess(before);
    // As an installation from before the logon task left it: the panel in the Run value
    // and no task. The upgrade moves the start to the task.
    {
        WnRegistryKey run;
        ASSERT_EQ(0u, run.Create(HKEY_LOCAL_MACHINE, kRunKey, KEY_READ | KEY_WRITE));
        const std::wstring oldStart = L"\"" + Installed(L"kuvocpl.exe") + L"\" -hide";
        ASSERT_EQ(0u, run.WriteString(kRunValue, oldStart.c_str(), REG_SZ));
    }
    ASSERT_EQ(0u, RunQuiet(std::wstring(L"schtasks.exe /delete /tn \"") + kTaskName + L"\" /f", 60000));
    ASSERT_FALSE(Exists(StoredTaskPath()));

    ASSERT_EQ(0u, Install());
    ExpectWorkingInstallation();
    ExpectKeptDeviceSettings();
    // The old panel ended, a new one started: one instance, not two.
    HWND after = nullptr;
    EXPECT_TRUE(PollUntil([&] {
        after = OnePanel();
        return after != nullptr && WindowProcess(after) != panelBefore;
    }));
    EXPECT_EQ(1u, PanelWindows().size());
}

TEST_F(InstallerTest, UpgradeThatFailsInTheMiddleLeavesTheOldInstallationWorking)
{
    ASSERT_EQ(0u, Install());
    ASSERT_TRUE(ServiceServes());
    {
        // A file in use that cannot be moved aside.
        WnHandle held(::CreateFileW(Installed(L"kuvoasio.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
        ASSERT_NE(INVALID_HANDLE_VALUE, held.Get());
        EXPECT_EQ(kExitFileInUse, Install());
    }
    ExpectWorkingInstallation();
    EXPECT_TRUE(PollUntil([] { return OnePanel() != nullptr; }));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

TEST_F(InstallerTest, SilentUninstallKeepsOnlyTheDeviceSettings)
{
    ASSERT_EQ(0u, Install());
    WriteKeptDeviceSettings();
    ASSERT_TRUE(PollUntil([] { return OnePanel() != nullptr; }));
    // _?= runs the uninstaller in place, so that its exit code is the one of this process.
    EXPECT_EQ(0u, RunQuiet(L"\"" + Installed(L"uninstall.exe") + L"\" /S _?=" + m_folder));
    ExpectRemoved(true);
    ExpectKeptDeviceSettings();
}

TEST_F(InstallerTest, FullRemovalLeavesNothing)
{
    ASSERT_EQ(0u, Install());
    WriteKeptDeviceSettings();
    {
        WnRegistryKey panelSettings;
        ASSERT_EQ(0u, panelSettings.Create(HKEY_CURRENT_USER, kuvo_contract::kPanelSettingsKey, KEY_READ | KEY_WRITE));
        ASSERT_EQ(0u, panelSettings.WriteDword(L"Left", 10));
    }
    // As Add/Remove Programs runs it: the uninstaller copies itself away and removes the
    // folder; only its effects can be waited for.
    const std::optional<std::wstring> quiet = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString");
    ASSERT_NE(std::nullopt, quiet);
    EXPECT_EQ(0u, RunQuiet(*quiet + L" /FULL"));
    EXPECT_TRUE(PollUntil([&] { return !Exists(m_folder) && !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey); },
                          kSetupGuardMs));
    ExpectRemoved(false);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kuvo_contract::kDevicesKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\BRAKMOOR\\kuvo"));
    // What may stay under the settings key is the simulator's configuration of the test
    // run, which no installation writes.
    const auto rest = KeyContents(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey);
    if (rest) {
        for (const std::wstring& name : *rest) {
            EXPECT_TRUE(name == L"DeviceSimulator" || name == L"SimulatorDeviceName")
                << std::string(name.begin(), name.end());
        }
    }
}

// A first installation that fails takes away what it created: its folder and the new
// folders above it (as Program Files\Brakmoor is above Kuvo), and the shared ASIO key that
// the driver's registration created. A folder or key that was there before stays.
TEST_F(InstallerTest, AFailedFirstInstallationTakesAwayTheFoldersAndTheAsioKeyItCreated)
{
    ASSERT_TRUE(ClearEmptyAsioKey()) << "another ASIO driver is registered here";
    const std::wstring top = m_folder;
    const std::wstring publisher = top + L"\\Brakmoor";
    m_folder = publisher + L"\\Kuvo";
    struct Case {
        bool topThere;
        bool asioKeyThere;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topThere);
        if (c.topThere) {
            ASSERT_TRUE(::CreateDirectoryW(top.c_str(), nullptr));
        }
        if (c.asioKeyThere) {
            WnRegistryKey asio;
            ASSERT_EQ(0u, asio.Create(HKEY_LOCAL_MACHINE, kAsioRootKey, KEY_READ | KEY_WRITE));
        }
        {
            const DisplayNameTaken taken;
            ASSERT_TRUE(taken.Taken());
            EXPECT_EQ(kExitServiceInstall, Install());
        }
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), QueryService().openError);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
        EXPECT_FALSE(Exists(m_folder));
        EXPECT_FALSE(Exists(publisher)) << "an empty folder that the failed run created";
        EXPECT_EQ(c.topThere, Exists(top));
        EXPECT_EQ(c.asioKeyThere, KeyExists(HKEY_LOCAL_MACHINE, kAsioRootKey)) << "the shared ASIO key";
        ::RemoveDirectoryW(top.c_str());
        (void)ClearEmptyAsioKey(); // the next case starts without it
    }
    m_folder = top;
}

// Every uninstallation takes away the folders and the ASIO key that the installation
// created, and nothing that was there before.
TEST_F(InstallerTest, UninstallTakesAwayTheFoldersAndTheAsioKeyTheInstallationCreated)
{
    ASSERT_TRUE(ClearEmptyAsioKey()) << "another ASIO driver is registered here";
    const std::wstring top = m_folder;
    m_folder = top + L"\\Brakmoor\\Kuvo";
    ASSERT_EQ(0u, Install());
    ExpectWorkingInstallation();
    const std::optional<std::wstring> quiet = ReadText(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString");
    ASSERT_NE(std::nullopt, quiet);
    EXPECT_EQ(0u, RunQuiet(*quiet));
    EXPECT_TRUE(PollUntil([&] { return !KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey); }, kSetupGuardMs));
    EXPECT_TRUE(PollUntil([&] { return !Exists(top); }, kSetupGuardMs)) << "the folders the installation created";
    ExpectRemoved(false);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioRootKey)) << "the ASIO key the installation created";
    m_folder = top;
}

// The setup programs' own headers: the 32-bit one cannot run here, so its headers are all
// that can be checked.
TEST(InstallerPackage, SetupProgramHeaders)
{
    struct Case {
        const wchar_t* arch;
        WORD machine;
    };
    for (const Case& c : {Case{L"x86", IMAGE_FILE_MACHINE_I386}, Case{L"x64", IMAGE_FILE_MACHINE_AMD64}}) {
        SCOPED_TRACE(std::string(c.arch, c.arch + std::wcslen(c.arch)));
        const std::wstring path = SetupProgram(c.arch);
        PeHeaders headers;
        ASSERT_TRUE(ReadPeHeaders(path, &headers));
        EXPECT_EQ(c.machine, headers.machine);

        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        std::vector<uint8_t> info(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(MAKELONG(37, 1), fixed->dwFileVersionMS);
        EXPECT_EQ(MAKELONG(0, 10), fixed->dwFileVersionLS);
        EXPECT_EQ(MAKELONG(37, 1), fixed->dwProductVersionMS);
        EXPECT_EQ(MAKELONG(0, 10), fixed->dwProductVersionLS);
        struct Translation {
            WORD language;
            WORD codePage;
        }* translation = nullptr;
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                     &length));
        ASSERT_GE(length, sizeof(Translation));
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\CompanyName", translation->language, translation->codePage);
        wchar_t* company = nullptr;
        ASSERT_TRUE(::VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&company), &length));
        EXPECT_STREQ(L"Brakmoor", company);
    }
}
} // namespace
