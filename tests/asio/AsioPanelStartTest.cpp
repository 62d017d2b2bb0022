// The driver's controlPanel as a host calls it, in this process: the panel program beside
// the driver starts through the shell and its window appears; a second call brings the
// running panel to the front; a folder without the program still answers ASE_OK. The
// panel runs under a control device name of its own and is ended by its process id.
#include "asio/AsioDriver.h"
#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"
#include "winsupport/WnHandle.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cwctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// An EnumWindows callback: a named CALLBACK function, since a lambda converts only to a
// pointer of the default calling convention, which on i686 is not the one Windows calls.
BOOL CALLBACK CollectPanelWindow(HWND window, LPARAM found)
{
    wchar_t name[64] = {};
    if (::GetClassNameW(window, name, 64) > 0 && std::wcscmp(name, kuvo_contract::kPanelWindowClass) == 0) {
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> PanelWindows()
{
    std::vector<HWND> windows;
    ::EnumWindows(&CollectPanelWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

DWORD WindowProcess(HWND window)
{
    DWORD id = 0;
    ::GetWindowThreadProcessId(window, &id);
    return id;
}

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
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

void EndByProcessId(DWORD processId)
{
    WnHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    if (process.Get() != nullptr) {
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 10000);
    }
}

// The driver's own folder holds no panel in a test build: the host's driver looks in the
// folder this custom part names instead, as if the library lay there.
class FolderCustom : public AsioCustom {
public:
    explicit FolderCustom(std::wstring folder) : m_folder(std::move(folder)) {}
    ASIOError launchControlPanel(HMODULE moduleHandle, const wchar_t* /*directory*/) override
    {
        return AsioCustom::launchControlPanel(moduleHandle, m_folder.c_str());
    }

private:
    std::wstring m_folder;
};

class AsioPanelStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PanelWindows().empty()) << "a panel of another run is still open";
        wchar_t temp[MAX_PATH] = {};
        ASSERT_NE(0u, ::GetTempPathW(MAX_PATH, temp));
        // Blanks in the folder: the shell gets the path whole.
        m_folder = std::wstring(temp) + L"kuvo panel start " + std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ASSERT_TRUE(::CreateDirectoryW(m_folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        m_program = m_folder + kAsioControlPanelProgram;
        // The panel reaches only a device name nobody serves: it shows its no-device page.
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", SimUniqueName(L"panelstart").c_str());
        m_driver = new AsioDriver(nullptr);
        m_driver->innerAddRef();
        m_driver->replaceCustom(std::make_unique<FolderCustom>(m_folder));
    }

    void TearDown() override
    {
        for (HWND window : PanelWindows()) {
            EndByProcessId(WindowProcess(window));
        }
        if (m_driver != nullptr) {
            m_driver->innerRelease();
        }
        ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", nullptr);
        ::DeleteFileW(m_program.c_str());
        ::RemoveDirectoryW(m_folder.c_str());
    }

    IASIO* Host() { return static_cast<IASIO*>(m_driver); }

    // How the host's thread that calls controlPanel was set up.
    enum class HostCom { None, Sta, Mta };

    // The panel program in the folder, started by the host's controlPanel on a thread set
    // up as com says: its one window, once visible, or null.
    HWND StartPanelFromTheHost(HostCom com = HostCom::None)
    {
        if (!::CopyFileW((SimModuleFolder() + L"kuvocpl.exe").c_str(), m_program.c_str(), FALSE)) {
            ADD_FAILURE() << "the panel program could not be put into the folder";
            return nullptr;
        }
        ASIOError result = ASE_NotPresent;
        std::thread host([&] {
            HRESULT initialised = E_FAIL;
            if (com != HostCom::None) {
                initialised = ::CoInitializeEx(nullptr, com == HostCom::Sta ? COINIT_APARTMENTTHREADED
                                                                            : COINIT_MULTITHREADED);
            }
            result = Host()->controlPanel();
            if (SUCCEEDED(initialised)) {
                ::CoUninitialize();
            }
        });
        host.join();
        EXPECT_EQ(ASE_OK, result);
        HWND panel = nullptr;
        if (!PollUntil([&] {
                const std::vector<HWND> windows = PanelWindows();
                panel = windows.size() == 1 ? windows[0] : nullptr;
                return panel != nullptr && ::IsWindowVisible(panel);
            })) {
            ADD_FAILURE() << "no panel window appeared";
            return nullptr;
        }
        return panel;
    }

    std::wstring m_folder;
    std::wstring m_program;
    AsioDriver* m_driver = nullptr;
};

// Whatever the host's thread is (without COM, or in a single-threaded or the
// multithreaded apartment), a panel that is not running is started through the shell; the
// driver initialises COM where the thread has none and uses an apartment that is there.
TEST_F(AsioPanelStart, ControlPanelStartsThePanelFromAnyHostThread)
{
    struct Case {
        const char* what;
        HostCom com;
    } cases[] = {{"a host thread without COM", HostCom::None},
                 {"a host thread in a single-threaded apartment", HostCom::Sta},
                 {"a host thread in the multithreaded apartment", HostCom::Mta}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PanelWindows().empty()) << "the panel is not running before the call";
        HWND panel = StartPanelFromTheHost(c.com);
        ASSERT_NE(nullptr, panel);
        const DWORD process = WindowProcess(panel);
        EXPECT_EQ(Lower(m_program), Lower(ProcessImage(process)));
        EndByProcessId(process);
        ASSERT_TRUE(PollUntil([] { return PanelWindows().empty(); }));
    }
}

// A window of the panel's class in a process that is not the panel (here the host's own)
// answers the request to come forward as the panel would. The driver trusts only the
// panel's program: it starts the panel.
class ImpostorPanelWindow {
public:
    ImpostorPanelWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ImpostorPanelWindow::Proc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kuvo_contract::kPanelWindowClass;
        m_class = ::RegisterClassW(&windowClass);
        m_window = ::CreateWindowExW(0, kuvo_contract::kPanelWindowClass, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    }
    ~ImpostorPanelWindow()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
        if (m_class != 0) {
            ::UnregisterClassW(kuvo_contract::kPanelWindowClass, ::GetModuleHandleW(nullptr));
        }
    }
    ImpostorPanelWindow(const ImpostorPanelWindow&) = delete;
    ImpostorPanelWindow& operator=(const ImpostorPanelWindow&) = delete;
    HWND Get() const { return m_window; }
    static inline int s_asked = 0;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == ::RegisterWindowMessageW(L"Kuvo.ShowPanel")) {
            ++s_asked;
            return 1; // "shown"
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    ATOM m_class = 0;
    HWND m_window = nullptr;
};

TEST_F(AsioPanelStart, AWindowOfThePanelsClassInAnotherProgramIsNotTakenForThePanel)
{
    ASSERT_TRUE(::CopyFileW((SimModuleFolder() + L"kuvocpl.exe").c_str(), m_program.c_str(), FALSE));
    {
        ImpostorPanelWindow impostor;
        ASSERT_NE(nullptr, impostor.Get());
        ImpostorPanelWindow::s_asked = 0;
        EXPECT_EQ(ASE_OK, Host()->controlPanel());
        EXPECT_EQ(0, ImpostorPanelWindow::s_asked) << "the driver asked a window that is not the panel's";
        // The impostor goes first: the fixture ends every window of the class by its process.
        ::DestroyWindow(impostor.Get());
    }
    EXPECT_TRUE(PollUntil([&] {
        const std::vector<HWND> windows = PanelWindows();
        return windows.size() == 1 && Lower(ProcessImage(WindowProcess(windows[0]))) == Lower(m_program) &&
               ::IsWindowVisible(windows[0]);
    })) << "the panel was started";
}

// The panel runs elevated on Windows: a start from the host would ask for consent each
// time. A running panel is asked to come to the front instead, from wherever it was (the
// taskbar or the notification area), and no program is started: here there is none in the
// folder the driver would start it from.
TEST_F(AsioPanelStart, ARunningPanelComesToTheFrontWithoutAStart)
{
    HWND panel = StartPanelFromTheHost();
    ASSERT_NE(nullptr, panel);
    const DWORD first = WindowProcess(panel);
    m_driver->replaceCustom(std::make_unique<FolderCustom>(m_folder + L"nothing here\\"));

    for (const int away : {SW_MINIMIZE, SW_HIDE}) {
        SCOPED_TRACE(away == SW_HIDE ? "hidden in the notification area" : "minimised");
        ::ShowWindow(panel, away);
        ASSERT_TRUE(PollUntil([&] { return away == SW_HIDE ? !::IsWindowVisible(panel) : ::IsIconic(panel) != FALSE; }));
        EXPECT_EQ(ASE_OK, Host()->controlPanel());
        EXPECT_TRUE(PollUntil([&] { return !::IsIconic(panel) && ::IsWindowVisible(panel); }));
        const std::vector<HWND> windows = PanelWindows();
        ASSERT_EQ(1u, windows.size());
        EXPECT_EQ(first, WindowProcess(windows[0]));
    }
}

TEST_F(AsioPanelStart, AMissingPanelProgramStillAnswersOk)
{
    ASSERT_FALSE(::GetFileAttributesW(m_program.c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ASE_OK, Host()->controlPanel());
    // The shell's start returned before controlPanel did: no process came of it.
    EXPECT_TRUE(PanelWindows().empty());
}
} // namespace
