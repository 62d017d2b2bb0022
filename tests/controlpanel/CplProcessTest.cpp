// kuvocpl.exe as a process: options, exit codes, the single instance, closing, and what a
// person sees of it from outside (the tree and the status bar), against an in-process
// simulator named through the panel's override variable.
#include "CplTestSupport.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneRequests.h"
#include "service/ChildProcess.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimProcess.h"
#include "tools/cplprobe/CplProbe.h"
#include "winsupport/WnHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The visible top-level dialogs of one process: its message boxes and the weight dialog.
std::vector<HWND> ProcessDialogs(DWORD processId)
{
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->processId && ::IsWindowVisible(window) && WindowClassText(window) == L"#32770") {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The panel's message box (its text static is 0xFFFF), nullptr while there is none.
HWND FindMessageBox(DWORD processId)
{
    for (HWND dialog : ProcessDialogs(processId)) {
        if (::GetDlgItem(dialog, 0xFFFF) != nullptr) {
            return dialog;
        }
    }
    return nullptr;
}

HWND FindWeightDialog(DWORD processId)
{
    for (HWND dialog : ProcessDialogs(processId)) {
        if (::GetDlgItem(dialog, IDC_WEIGHT_SLIDER) != nullptr) {
            return dialog;
        }
    }
    return nullptr;
}

// The panel's visible top-level window with this caption (a mixer window), nullptr if none.
HWND FindTopLevel(DWORD processId, const std::wstring& caption)
{
    struct Search {
        DWORD processId;
        const std::wstring* caption;
        HWND found;
    } search{processId, &caption, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t text[128] = {};
            ::InternalGetWindowText(window, text, 128);
            if (owner == s->processId && ::IsWindowVisible(window) && *s->caption == text) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs the panels this test starts under Wine's heap checks: a freed block is filled, so
// code that reads an object after its modal call freed it faults instead of passing unseen.
class HeapChecks {
public:
    HeapChecks()
    {
        wchar_t value[256] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"WINEDEBUG", value, 256);
        m_had = length > 0 && length < 256;
        m_value = m_had ? value : L"";
        ::SetEnvironmentVariableW(L"WINEDEBUG", L"warn+heap");
    }
    ~HeapChecks() { ::SetEnvironmentVariableW(L"WINEDEBUG", m_had ? m_value.c_str() : nullptr); }
    HeapChecks(const HeapChecks&) = delete;
    HeapChecks& operator=(const HeapChecks&) = delete;

private:
    bool m_had = false;
    std::wstring m_value;
};

bool ShowsACrash(const std::string& output)
{
    return output.find("Unhandled") != std::string::npos || output.find("page fault") != std::string::npos;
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
        PollUntil([&] { return (window = FindCplWindow(first.ProcessId())) != nullptr; });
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
    // Selects the device page that shows this serial; the page, or nullptr.
    HWND SelectDevicePage(HWND frame, const std::wstring& serial)
    {
        for (int occurrence = 0; SelectCplTreeItem(frame, L"Kuvo", occurrence); ++occurrence) {
            HWND page = FindCplCurrentPage(frame);
            if (ReadControlText(page, IDC_DEVICE_INFO).find(L"Serial: " + serial) != std::wstring::npos) {
                return page;
            }
        }
        return nullptr;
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
    EXPECT_TRUE(PollUntil([&] { return ::IsWindowVisible(window) != FALSE; })) << "the first instance is shown";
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
    EXPECT_TRUE(PollUntil([&] { return (window = FindCplWindow(second.ProcessId())) != nullptr; }));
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
        // Without its window the "-exit" cases below would test nothing.
        EXPECT_TRUE(PollUntil([this] { return m_window.load() != nullptr; })) << "the stubborn window appears";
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
    EXPECT_TRUE(PollUntil([&] { return Tree(window) == expected; }));
    EXPECT_TRUE(IsCplTreeEnabled(window));
    const std::vector<std::wstring> status = {L"Ready", L"Streaming state: Down", L"Current sampling rate: 48.000 kHz"};
    EXPECT_TRUE(PollUntil([&] { return StatusBar(window) == status; }));

    // Every device gone: the no-device page, an empty disabled tree.
    Command("unplug all");
    Command("notify panel 3030");
    EXPECT_TRUE(PollUntil([&] { return Tree(window).empty(); }));
    EXPECT_FALSE(IsCplTreeEnabled(window));
    const std::vector<std::wstring> none = {L"Ready", L"Driver not available.", L""};
    EXPECT_TRUE(PollUntil([&] { return StatusBar(window) == none; }));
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
    EXPECT_TRUE(PollUntil([&] { return Tree(window) == before; }));

    driver.Kill();
    ASSERT_EQ(0u, driver.Start(driverName, L"--devices 2"));
    const std::vector<std::wstring> after = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo",
                                             L"  Plugin0", L"  Kuvo", L"  Plugin1", L"ASIO IN Channels",
                                             L"ASIO OUT Channels", L"Status Info", L"Driver Info"};
    EXPECT_TRUE(PollUntil([&] { return Tree(window) == after; })) << FormatTree(Tree(window));
    const std::vector<std::wstring> status = {L"Ready", L"Streaming state: Down", L"Current sampling rate: 48.000 kHz"};
    EXPECT_TRUE(PollUntil([&] { return StatusBar(window) == status; }));
    // Registered with the new driver again: as the main client, and the shown window's own.
    const std::string connections = driver.Command("connections");
    EXPECT_NE(std::string::npos, connections.find(" role=2 ")) << connections;
    EXPECT_NE(std::string::npos, connections.find(" role=3 ")) << connections;

    EXPECT_EQ(0u, RunPanel(L"-exit"));
    EXPECT_TRUE(first.Wait(30000));
    driver.Stop();
}

// A mixer window belongs to the main window. When it was the last one active and the main
// window sits hidden in the notification area, a second start shows both; when that mixer
// was closed meanwhile, only the main window comes back (the closed mixer, shown again,
// would be an empty window that its page's button cannot rebuild).
TEST_F(CplProcessTest, SecondStartShowsTheHiddenMainWindowAndOnlyAnOpenMixer)
{
    struct Case {
        const char* what;
        bool closeMixer;
    } cases[] = {{"the mixer left open", false}, {"the mixer closed", true}};
    Command("plug KV000001 noecho");
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PollUntil([&] { return SelectCplTreeItem(window, L"Kuvo"); }));
        HWND page = FindCplCurrentPage(window);
        HWND button = FindDescendantControl(page, IDC_HW_INPUTS_MIXER);
        ASSERT_NE(nullptr, button);
        ASSERT_TRUE(SendCplMessage(page, WM_COMMAND, MAKEWPARAM(IDC_HW_INPUTS_MIXER, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(button), nullptr));
        HWND mixer = nullptr;
        ASSERT_TRUE(PollUntil([&] {
            mixer = ::GetLastActivePopup(window);
            return mixer != nullptr && mixer != window && ::IsWindowVisible(mixer);
        }));
        // The close box hides the main window; the mixer it owns stays on screen.
        ASSERT_TRUE(SendCplMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0, nullptr));
        ASSERT_FALSE(::IsWindowVisible(window));
        if (c.closeMixer) {
            ASSERT_TRUE(SendCplMessage(mixer, WM_SYSCOMMAND, SC_CLOSE, 0, nullptr));
            ASSERT_FALSE(::IsWindowVisible(mixer));
        }

        EXPECT_EQ(1u, RunPanel(L""));
        EXPECT_TRUE(PollUntil([&] { return ::IsWindowVisible(window) != FALSE; })) << "the main window stays hidden";
        if (c.closeMixer) {
            ::Sleep(300);
            EXPECT_FALSE(::IsWindowVisible(mixer)) << "the closed mixer came back empty";
        } else {
            EXPECT_TRUE(::IsWindowVisible(mixer));
            ASSERT_TRUE(SendCplMessage(mixer, WM_SYSCOMMAND, SC_CLOSE, 0, nullptr));
        }
    }

    EXPECT_EQ(0u, RunPanel(L"-exit"));
    ASSERT_TRUE(first.Wait(30000));
}

// A failed "Volume bypass" or "Forbid sample rate change" shows its error box; an unplug,
// the usual cause of the failure, rebuilds the pages while the box is up and takes the
// page and its device away. Closing the box must leave a working panel, not a page that
// reads itself and the device after they are gone.
TEST_F(CplProcessTest, AnUnplugWhileADevicePageShowsItsErrorBoxLeavesThePanelWorking)
{
    const HeapChecks checks;
    Command("plug KV000001 noecho");
    Command("plug KV000002 noecho");
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    const DWORD panel = first.ProcessId();
    auto devicePages = [&] {
        const std::vector<std::wstring> tree = Tree(window);
        return std::count(tree.begin(), tree.end(), L"  Kuvo");
    };
    ASSERT_TRUE(PollUntil([&] { return devicePages() == 2; }));
    struct Case {
        int checkBox;
        std::string failNext; // empty: the request fails by itself (no service answers it)
        std::wstring sentence;
    };
    const Case cases[] = {
        {IDC_VOLUME_BYPASS, "fail-next " + std::to_string(OXLUNE_IOCTL_SET_VOLUME_BYPASS) + " 0xE0000001",
         L"Set Bypass volume failed."},
        {IDC_FORBID_RATE_CHANGE, "", L"Changing the policy failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkBox);
        ASSERT_TRUE(SelectCplTreeItem(window, L"Kuvo"));
        HWND page = FindCplCurrentPage(window);
        const std::wstring info = ReadControlText(page, IDC_DEVICE_INFO);
        const size_t at = info.find(L"Serial: ");
        ASSERT_NE(std::wstring::npos, at) << std::string(info.begin(), info.end());
        const std::wstring serial = info.substr(at + 8, 8);
        if (!c.failNext.empty()) {
            Command(c.failNext);
        }
        // Posted: the click's handler runs the box's own loop.
        ASSERT_TRUE(::PostMessageW(FindDescendantControl(page, c.checkBox), BM_CLICK, 0, 0));
        HWND box = nullptr;
        ASSERT_TRUE(PollUntil([&] { return (box = FindMessageBox(panel)) != nullptr; }));
        EXPECT_EQ(0u, ReadControlText(box, 0xFFFF).rfind(c.sentence, 0)) << "the box's sentence";

        Command("unplug " + std::string(serial.begin(), serial.end()));
        Command("notify panel 3030");
        EXPECT_TRUE(PollUntil([&] { return devicePages() == 1; })) << "the pages are rebuilt under the box";
        ASSERT_TRUE(::PostMessageW(box, WM_COMMAND, IDOK, 0));
        EXPECT_TRUE(PollUntil([&] { return !::IsWindow(box); }));

        PumpFor(300);
        ASSERT_FALSE(first.Wait(0)) << "the panel ended: " << first.Output();
        EXPECT_TRUE(SendCplMessage(window, WM_NULL, 0, 0, nullptr)) << "the panel does not answer";
        EXPECT_FALSE(ShowsACrash(first.Output())) << first.Output();
        EXPECT_EQ(1, devicePages());

        Command("plug " + std::string(serial.begin(), serial.end()) + " noecho");
        Command("notify panel 3030");
        ASSERT_TRUE(PollUntil([&] { return devicePages() == 2; }));
    }
    EXPECT_EQ(0u, RunPanel(L"-exit"));
    ASSERT_TRUE(first.Wait(30000));
    EXPECT_FALSE(ShowsACrash(first.Output())) << first.Output();
}

// The weight dialog's entry lives in its mixer window, which goes while the dialog runs:
// an unplug destroys the window, a new pin layout (3050) rebuilds it, Exit ends them all.
// The dialog then closes, and the panel lives on (or ends as Exit ends it), without
// touching the cell that opened the dialog.
TEST_F(CplProcessTest, AWeightDialogWhoseMixerWindowGoesClosesWithIt)
{
    const HeapChecks checks;
    // A second device keeps the panel connected while the first one is away.
    Command("plug KV000001 noecho analog=4 spdif=0");
    Command("plug KV000002 noecho");
    HWND window = StartFirst(L"");
    ASSERT_NE(nullptr, window);
    const DWORD panel = first.ProcessId();
    enum class What { Unplug, Layout, Exit };
    for (const What what : {What::Unplug, What::Layout, What::Exit}) {
        SCOPED_TRACE(static_cast<int>(what));
        HWND page = nullptr;
        ASSERT_TRUE(PollUntil([&] { return (page = SelectDevicePage(window, L"KV000001")) != nullptr; }));
        ASSERT_TRUE(SendCplMessage(page, WM_COMMAND, MAKEWPARAM(IDC_HW_INPUTS_MIXER, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(FindDescendantControl(page, IDC_HW_INPUTS_MIXER)),
                                   nullptr));
        HWND mixer = nullptr;
        ASSERT_TRUE(PollUntil([&] { return (mixer = FindTopLevel(panel, L"Hardware Inputs Mixer")) != nullptr; }));
        HWND weight = FindDescendantControl(mixer, IDC_WEIGHT_A);
        ASSERT_NE(nullptr, weight);
        // Posted: the click's handler runs the dialog's own loop.
        ASSERT_TRUE(::PostMessageW(::GetParent(weight), WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED),
                                   reinterpret_cast<LPARAM>(weight)));
        HWND dialog = nullptr;
        ASSERT_TRUE(PollUntil([&] { return (dialog = FindWeightDialog(panel)) != nullptr; }));

        switch (what) {
        case What::Unplug:
            Command("unplug KV000001");
            Command("notify panel 3030");
            break;
        case What::Layout:
            Command("mixer-pins KV000001 1 0:2 0:3 0:0 0:1"); // raises 3050 to the panel
            break;
        case What::Exit:
            ASSERT_TRUE(::PostMessageW(window, WM_COMMAND, ID_APP_EXIT, 0));
            break;
        }
        EXPECT_TRUE(PollUntil([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); }))
            << "the weight dialog stays open";
        if (what == What::Exit) {
            ASSERT_TRUE(first.Wait(30000));
            EXPECT_EQ(1u, first.ExitCode());
            EXPECT_FALSE(ShowsACrash(first.Output())) << first.Output();
            break;
        }
        PumpFor(300);
        ASSERT_FALSE(first.Wait(0)) << "the panel ended: " << first.Output();
        EXPECT_TRUE(SendCplMessage(window, WM_NULL, 0, 0, nullptr)) << "the panel does not answer";
        EXPECT_FALSE(ShowsACrash(first.Output())) << first.Output();
        if (what == What::Layout) {
            EXPECT_NE(nullptr, FindTopLevel(panel, L"Hardware Inputs Mixer")) << "rebuilt and shown again";
            // Closed for the next round.
            ASSERT_TRUE(SendCplMessage(FindTopLevel(panel, L"Hardware Inputs Mixer"), WM_CLOSE, 0, 0, nullptr));
        } else {
            Command("plug KV000001 noecho analog=4 spdif=0");
            Command("notify panel 3030");
        }
    }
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
