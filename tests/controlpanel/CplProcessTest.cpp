// kuvocpl.exe as a process: options, exit codes, the single instance, closing, and what a
// person sees of it from outside (the tree and the status bar), against an in-process
// simulator named through the panel's override variable.
#include "CplTestSupport.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/resource.h"
#include "service/ChildProcess.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimProcess.h"
#include "tools/cplprobe/CplProbe.h"
#include "winsupport/WnHandle.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

std::wstring PanelPath()
{
    return TestFolder() + L"kuvocpl.exe";
}

// Runs kuvocpl with arguments to its end; the exit code, or 0xFFFFFFFF after the guard.
uint32_t RunPanel(const std::wstring& arguments, ULONGLONG* elapsedMs = nullptr)
{
    ChildProcess panel;
    const ULONGLONG start = ::GetTickCount64();
    if (panel.Start(PanelPath(), arguments) != 0 || !panel.Wait(60000)) {
        return 0xFFFFFFFF;
    }
    if (elapsedMs != nullptr) {
        *elapsedMs = ::GetTickCount64() - start;
    }
    return panel.ExitCode();
}

class CplProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteCplSettings();
        name = SimUniqueName(L"cplproc");
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
        ::SetEnvironmentVariableW(kCplDeviceOverrideVariable, name.c_str());
        ASSERT_EQ(nullptr, FindCplWindow()) << "another panel runs in this prefix";
    }
    void TearDown() override
    {
        // Ends what a failed test left behind, by its handle.
        for (auto* panel : {&first, &second}) {
            if (panel->Process() != nullptr && !panel->Wait(0)) {
                panel->Kill();
            }
        }
        ::SetEnvironmentVariableW(kCplDeviceOverrideVariable, nullptr);
        sim.Stop();
        DeleteCplSettings();
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim.Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // Starts the first instance and waits for its window.
    HWND StartFirst(const std::wstring& arguments)
    {
        if (first.Start(PanelPath(), arguments) != 0) {
            return nullptr;
        }
        HWND window = nullptr;
        WaitUntil([&] { return (window = FindCplWindow(first.ProcessId())) != nullptr; });
        return window;
    }
    std::vector<std::wstring> Tree(HWND frame)
    {
        std::vector<CplTreeItem> items;
        std::vector<std::wstring> texts;
        if (ReadCplTree(frame, &items)) {
            for (const CplTreeItem& item : items) {
                texts.push_back(std::wstring(static_cast<size_t>(item.depth) * 2, L' ') + item.text);
            }
        }
        return texts;
    }
    static std::string FormatTree(const std::vector<std::wstring>& lines)
    {
        std::string text;
        for (const std::wstring& line : lines) {
            text += std::string(line.begin(), line.end()) + "|";
        }
        return text;
    }
    std::vector<std::wstring> StatusBar(HWND frame)
    {
        std::vector<std::wstring> panes;
        ReadCplStatusBar(frame, &panes);
        return panes;
    }

    std::wstring name;
    SimDriver sim;
    ChildProcess first;
    ChildProcess second;
};

TEST_F(CplProcessTest, ExitWithoutInstanceEndsAtOnceWithZero)
{
    ULONGLONG elapsed = 0;
    EXPECT_EQ(0u, RunPanel(L"-exit -hide", &elapsed));
    EXPECT_LT(elapsed, 8000u) << "no waiting when nothing runs";
    EXPECT_EQ(nullptr, FindCplWindow()) << "-exit creates no window";
}

TEST_F(CplProcessTest, SecondStartShowsTheFirstAndExitClosesIt)
{
    Command("plug KV000001 noecho");
    HWND window = StartFirst(L"-hide -notray");
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(::IsWindowVisible(window)) << "-hide";
    // "-asio" is no option of the panel: a second start like any other.
    EXPECT_EQ(1u, RunPanel(L"-asio"));
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(window) != FALSE; })) << "the first instance is shown";
    EXPECT_FALSE(first.Wait(0)) << "the first instance lives on";

    EXPECT_EQ(0u, RunPanel(L"-Exit"));
    ASSERT_TRUE(first.Wait(30000));
    EXPECT_EQ(1u, first.ExitCode()) << "a closed main window ends the loop with 1";
}

// An instance whose window has gone can hold the mutex a while longer as its process ends,
// and one that is starting holds it before its window exists. A start in either moment
// waits for the mutex or the window instead of giving up with nothing shown.
TEST_F(CplProcessTest, StartWhileTheOldInstanceEndsBecomesTheInstance)
{
    const WnHandle held(::CreateMutexW(nullptr, TRUE, kCplInstanceName));
    const DWORD created = ::GetLastError();
    ASSERT_NE(nullptr, held.Get());
    ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), created) << "another panel runs in this prefix";
    ASSERT_EQ(0u, second.Start(PanelPath(), L"-hide -notray"));
    // The old owner goes while the new start waits; no window of the class was there.
    ::Sleep(1000);
    EXPECT_FALSE(second.Wait(0)) << "the start waits rather than ending as a second instance";
    ASSERT_TRUE(::ReleaseMutex(held.Get()));
    HWND window = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (window = FindCplWindow(second.ProcessId())) != nullptr; }));
    EXPECT_FALSE(second.Wait(0)) << "the new start is the running instance";
    EXPECT_EQ(0u, RunPanel(L"-exit"));
    EXPECT_TRUE(second.Wait(30000));
}

// A window of the panel's class that does not close: one that ignores WM_CLOSE, and one
// whose thread hangs. "-exit" gives up after its 10 s budget in both cases.
class StubbornInstance {
public:
    explicit StubbornInstance(bool hang) : m_hang(hang)
    {
        m_thread = std::thread([this] { Run(); });
        WaitUntil([this] { return m_window.load() != nullptr; });
    }
    ~StubbornInstance()
    {
        m_stop = true;
        if (HWND window = m_window.load(); window != nullptr) {
            ::PostMessageW(window, WM_APP, 0, 0);
        }
        m_thread.join();
    }
    HWND Window() const { return m_window.load(); }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE) {
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    void Run()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &StubbornInstance::Procedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kCplInstanceName;
        ::RegisterClassW(&windowClass);
        HWND window = ::CreateWindowExW(0, kCplInstanceName, L"stubborn", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                        nullptr, windowClass.hInstance, nullptr);
        m_window = window;
        if (m_hang) {
            // Answers nothing until the test ends.
            while (!m_stop) {
                ::Sleep(50);
            }
        } else {
            MSG message;
            while (!m_stop && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::DispatchMessageW(&message);
            }
        }
        ::DestroyWindow(window);
        ::UnregisterClassW(kCplInstanceName, windowClass.hInstance);
    }

    bool m_hang;
    std::atomic<bool> m_stop{false};
    std::atomic<HWND> m_window{nullptr};
    std::thread m_thread;
};

TEST_F(CplProcessTest, ExitGivesUpOnAnInstanceThatStaysOpenWithinItsBudget)
{
    for (const bool hang : {false, true}) {
        StubbornInstance stubborn(hang);
        ASSERT_NE(nullptr, stubborn.Window());
        ULONGLONG elapsed = 0;
        EXPECT_EQ(1u, RunPanel(L"-exit", &elapsed)) << (hang ? "hung" : "ignoring");
        EXPECT_GE(elapsed, 9000u) << (hang ? "hung" : "ignoring");
        // The guard for a slow machine; a close sent without time-out would never return.
        EXPECT_LT(elapsed, 30000u) << (hang ? "hung" : "ignoring");
    }
}

TEST_F(CplProcessTest, TreeAndStatusBarAsSeenFromOutside)
{
    Command("plug KV000001 noecho");
    Command("plug KV000002");
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    const std::vector<std::wstring> expected = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo", L"  Kuvo",
                                                L"  Plugin1", L"ASIO IN Channels", L"ASIO OUT Channels",
                                                L"Status Info", L"Driver Info"};
    EXPECT_TRUE(WaitUntil([&] { return Tree(window) == expected; }));
    EXPECT_TRUE(IsCplTreeEnabled(window));
    const std::vector<std::wstring> status = {L"Ready", L"Streaming state: Down", L"Current sampling rate: 48.000 kHz"};
    EXPECT_TRUE(WaitUntil([&] { return StatusBar(window) == status; }));

    // Every device gone: the no-device page, an empty disabled tree.
    Command("unplug all");
    Command("notify panel 3030");
    EXPECT_TRUE(WaitUntil([&] { return Tree(window).empty(); }));
    EXPECT_FALSE(IsCplTreeEnabled(window));
    const std::vector<std::wstring> none = {L"Ready", L"Driver not available.", L""};
    EXPECT_TRUE(WaitUntil([&] { return StatusBar(window) == none; }));
    HWND page = FindCplCurrentPage(window);
    EXPECT_EQ(L"There is no Brakmoor device connected.", ReadControlText(page, IDC_STATICTEXT_TEXT));

    // E&xit ends the program with 1.
    ::PostMessageW(window, WM_COMMAND, ID_APP_EXIT, 0);
    ASSERT_TRUE(first.Wait(30000));
    EXPECT_EQ(1u, first.ExitCode());
}

// A kernel-driver restart: the old driver ends as a crash ends it, a new one starts under
// the same name with other devices and announces its interface once. The panel's old
// connection looks open but is dead; the arrival must connect, register and show the new
// driver's devices, not leave the old tree until the panel is restarted.
TEST_F(CplProcessTest, TheTreeFollowsAKernelDriverRestart)
{
    SimProcess driver;
    const std::wstring driverName = SimUniqueName(L"cplrestart");
    ASSERT_EQ(0u, driver.Start(driverName, L"--devices 1"));
    ::SetEnvironmentVariableW(kCplDeviceOverrideVariable, driverName.c_str());
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    const std::vector<std::wstring> before = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo",
                                              L"  Plugin0", L"ASIO IN Channels", L"ASIO OUT Channels",
                                              L"Status Info", L"Driver Info"};
    EXPECT_TRUE(WaitUntil([&] { return Tree(window) == before; }));

    driver.Kill();
    ASSERT_EQ(0u, driver.Start(driverName, L"--devices 2"));
    const std::vector<std::wstring> after = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo",
                                             L"  Plugin0", L"  Kuvo", L"  Plugin1", L"ASIO IN Channels",
                                             L"ASIO OUT Channels", L"Status Info", L"Driver Info"};
    EXPECT_TRUE(WaitUntil([&] { return Tree(window) == after; })) << FormatTree(Tree(window));
    const std::vector<std::wstring> status = {L"Ready", L"Streaming state: Down", L"Current sampling rate: 48.000 kHz"};
    EXPECT_TRUE(WaitUntil([&] { return StatusBar(window) == status; }));
    // Registered with the new driver again: as the main client, and the shown window's own.
    const std::string connections = driver.Command("connections");
    EXPECT_NE(std::string::npos, connections.find(" role=2 ")) << connections;
    EXPECT_NE(std::string::npos, connections.find(" role=3 ")) << connections;

    EXPECT_EQ(0u, RunPanel(L"-exit"));
    EXPECT_TRUE(first.Wait(30000));
    driver.Stop();
}

// A mixer window belongs to the main window. When it was the last one active and the main
// window sits hidden in the notification area, a second start shows both.
TEST_F(CplProcessTest, SecondStartShowsTheHiddenMainWindowBesideItsActiveMixer)
{
    Command("plug KV000001 noecho");
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitUntil([&] { return SelectCplTreeItem(window, L"Kuvo"); }));
    HWND page = FindCplCurrentPage(window);
    HWND button = FindDescendantControl(page, IDC_HW_INPUTS_MIXER);
    ASSERT_NE(nullptr, button);
    ASSERT_TRUE(SendCplMessage(page, WM_COMMAND, MAKEWPARAM(IDC_HW_INPUTS_MIXER, BN_CLICKED),
                               reinterpret_cast<LPARAM>(button), nullptr));
    HWND mixer = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        mixer = ::GetLastActivePopup(window);
        return mixer != nullptr && mixer != window && ::IsWindowVisible(mixer);
    }));
    // The close box hides the main window; the mixer it owns stays on screen.
    ASSERT_TRUE(SendCplMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0, nullptr));
    ASSERT_FALSE(::IsWindowVisible(window));
    ASSERT_EQ(mixer, ::GetLastActivePopup(window));

    EXPECT_EQ(1u, RunPanel(L""));
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowVisible(window) != FALSE; })) << "the main window stays hidden";
    EXPECT_TRUE(::IsWindowVisible(mixer));

    EXPECT_EQ(0u, RunPanel(L"-exit"));
    ASSERT_TRUE(first.Wait(30000));
}

TEST_F(CplProcessTest, CloseBoxHidesWithIconAndEndsWithoutIt)
{
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    ::SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_FALSE(first.Wait(500)) << "hidden in the notification area, still running";
    EXPECT_EQ(0u, RunPanel(L"-exit"));
    ASSERT_TRUE(first.Wait(30000));

    // Without the icon the close box ends the program and saves the geometry.
    window = StartFirst(L"-notray");
    ASSERT_NE(nullptr, window);
    ::SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(first.Wait(30000));
    EXPECT_EQ(1u, first.ExitCode());
    DWORD width = 0;
    DWORD size = sizeof(width);
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegGetValueW(HKEY_CURRENT_USER, kCplSettingsKey, L"Width", RRF_RT_REG_DWORD, nullptr, &width, &size));
    EXPECT_EQ(550u, width);
}

} // namespace
