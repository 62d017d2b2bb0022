// The main window in process, with an in-process simulator behind it: connection, page
// tree, status bar, notifications, stored geometry and resizing, as a person sees them.
#include "CplTestSupport.h"
#include "common/ServerLoop.h"
#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/MainFrame.h"
#include "controlpanel/SupportReportCommand.h"
#include "controlpanel/toolkit/WtlRegistrySetting.h"
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "driverlib/OxluneInterfaceGuid.h"
#include "driverlib/OxluneNamedServer.h"
#include "driverlib/OxluneSupportReport.h"
#include "winsupport/WnHandle.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The tree's texts from top to bottom for a connected driver with no device plugged. Each device
// later adds an indented device row under "Devices". A device plugged without "noecho" also adds a
// plugin row. So two such devices give this size plus 4, the count
// RebuildWhileAnotherPageIsShownSelectsSampleRate waits for.
const std::vector<std::wstring> kTreeWithoutDevices = {
    L"Sample Rate", L"Buffer Settings", L"Devices", L"ASIO IN Channels", L"ASIO OUT Channels", L"Status Info",
    L"Driver Info"};

// Each test gets a simulator name of its own and an empty settings key, so no window geometry
// stored by an earlier run moves the window. The tray icon stays off unless a test turns it back
// on before calling Open.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteCplSettings();
        name = SimUniqueName(L"cpl");
        context.deviceName = name;
        context.noTray = true;
    }
    void TearDown() override
    {
        // Teardown runs in reverse order of use: the frame goes first, then the server, then the
        // simulator. The frame and its connections are gone before the simulator they talk to
        // stops. The settings the frame may have written are deleted last.
        frame.reset();
        server.reset();
        sim.Stop();
        DeleteCplSettings();
    }

    void StartSimulator()
    {
        // A nonzero result from Start fails the test here. The simulated hardware clock is then
        // set to zero, so every test starts from the same time.
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
    }
    void Command(const std::string& line)
    {
        // rfind("ok", 0) looks for "ok" only at position 0. It returns 0 exactly when the answer
        // starts with "ok" and npos otherwise. The failure message carries both the command line
        // and the answer.
        const std::string answer = sim.Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // With show false the window stays hidden, which the geometry tests need. The rectangle passed
    // in can still be replaced by stored geometry, as StoredGeometryIsRestoredClampedOrIgnored
    // shows.
    void Open(bool show = true)
    {
        frame = std::make_unique<MainFrame>(context);
        ASSERT_NE(nullptr, frame->CreateMainWindow(DefaultWindowRect()));
        if (show) {
            frame->ShowWindow(SW_SHOW);
        }
        // A short pump lets the messages queued by creation and showing run before the test looks
        // at the window.
        PumpFor(50);
    }
    HWND Tree() { return frame->Selection().Tree(); }
    std::wstring Pane(int pane) { return frame->StatusBar().GetPaneText(pane); }
    // Connections of the simulator in a role.
    int ConnectionsInRole(int role)
    {
        const std::string answer = sim.Command("connections");
        // The spaces on both sides make " role=2 " miss "role=21" and any longer word. The search
        // restarts one character past each hit, so every occurrence in the answer is counted once.
        const std::string needle = " role=" + std::to_string(role) + " ";
        int count = 0;
        for (size_t at = answer.find(needle); at != std::string::npos; at = answer.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

    std::wstring name;
    SimDriver sim;
    CplContext context;
    std::unique_ptr<MainFrame> frame;
    std::unique_ptr<OxluneNamedServer> server;
};

// HasOption counts an option only as a whole whitespace-separated token, in any case. "-exited",
// "x-exit", "/exit" and the quoted "\"-exit\"" do not count. Tabs and CR LF separate tokens just
// as spaces do, and "-asio" sets none of the three flags.
TEST(CplCommandLine, OptionsAreWholeTokensInAnyCase)
{
    struct Case {
        const wchar_t* line;
        bool exit, hide, notray;
    };
    const Case cases[] = {
        {L"", false, false, false},
        {L"-exit", true, false, false},
        {L"-EXIT", true, false, false},
        {L"  -Exit  ", true, false, false},
        {L"-exited", false, false, false},
        {L"/exit", false, false, false},
        {L"x-exit", false, false, false},
        {L"-asio", false, false, false},
        {L"-hide -hide\t-NoTray", false, true, true},
        {L"-asio -hide", false, true, false},
        {L"\"-exit\"", false, false, false},
        {L"-notray\r\n-exit", true, false, true},
    };
    for (const Case& c : cases) {
        // The wide line is narrowed one character at a time into a std::string for the failure
        // message. This is readable because every case is plain ASCII.
        EXPECT_EQ(c.exit, HasOption(c.line, L"-exit")) << "[" << std::string(c.line, c.line + wcslen(c.line)) << "]";
        EXPECT_EQ(c.hide, HasOption(c.line, L"-hide"));
        EXPECT_EQ(c.notray, HasOption(c.line, L"-notray"));
    }
}

TEST(CplGeometry, ClampTable)
{
    struct Case {
        RECT in;
        int cx, cy;
        RECT out;
    };
    // Traced on the table. A rectangle far off the left keeps its top and height, with left 0 and
    // right 50. One at 1900,1070 on 1920 x 1080 is cut to the screen and becomes the 50-pixel
    // square at 1870,1030. A stored rectangle only 20 wide or 10 high on 1024 x 768 becomes the
    // square at 1024/2 - 25 = 487 and 768/2 - 25 = 359. One 10 wide but off the left gets the same
    // 0..50 strip as the first case.
    const Case cases[] = {
        // The stored -3000, 50, 600 x 500 on 1920 x 1080: the right edge is raised to 50.
        {{-3000, 50, -2400, 550}, 1920, 1080, {0, 50, 50, 550}},
        {{685, 330, 1235, 750}, 1920, 1080, {685, 330, 1235, 750}},
        {{1900, 1070, 2450, 1490}, 1920, 1080, {1870, 1030, 1920, 1080}},
        // Narrower than 50 after clamping: the square in the middle of the screen.
        {{-3000, 50, -2990, 550}, 1920, 1080, {0, 50, 50, 550}},
        {{100, 100, 120, 600}, 1024, 768, {487, 359, 537, 409}},
        {{100, 100, 700, 110}, 1024, 768, {487, 359, 537, 409}},
    };
    for (const Case& c : cases) {
        // Each edge is compared on its own, so a failure names the edge that differs.
        const RECT r = ClampWindowRect(c.in, c.cx, c.cy);
        EXPECT_EQ(c.out.left, r.left);
        EXPECT_EQ(c.out.top, r.top);
        EXPECT_EQ(c.out.right, r.right);
        EXPECT_EQ(c.out.bottom, r.bottom);
    }
}

TEST(CplGeometry, DefaultRectangleIsCentredOnTheDesktop)
{
    RECT desktop{};
    ASSERT_TRUE(::GetWindowRect(::GetDesktopWindow(), &desktop));
    // The default is 550 x 420, centred on the desktop window. On 1920 x 1080 it starts at 960 -
    // 275 = 685 and 540 - 210 = 330, the second row of the clamp table.
    const RECT r = DefaultWindowRect();
    EXPECT_EQ(desktop.right / 2 - 275, r.left);
    EXPECT_EQ(desktop.bottom / 2 - 210, r.top);
    EXPECT_EQ(550, r.right - r.left);
    EXPECT_EQ(420, r.bottom - r.top);
}

TEST_F(MainFrameTest, WithoutDriverShowsNoDevicePageAndConnectsOnArrival)
{
    // No simulator is running yet, so the frame finds no driver. It opens on the no-device page
    // with an empty, disabled tree and a blank rate pane.
    Open();
    EXPECT_EQ(static_cast<FormBase*>(&frame->NoDevicePage()), frame->CurrentPage());
    EXPECT_TRUE(frame->NoDevicePage().IsWindowVisible());
    wchar_t text[128] = {};
    ::GetDlgItemTextW(frame->NoDevicePage().Get(), IDC_STATICTEXT_TEXT, text, 128);
    EXPECT_STREQ(L"There is no Brakmoor device connected.", text);
    EXPECT_TRUE(TreeTexts(Tree()).empty());
    EXPECT_FALSE(::IsWindowEnabled(Tree()));
    EXPECT_EQ(L"Driver not available.", Pane(MainFrame::kStatePane));
    EXPECT_EQ(L"", Pane(MainFrame::kRatePane));
    EXPECT_EQ(L"Ready", Pane(0));

    // A removal broadcast does nothing; an arrival of the interface connects.
    StartSimulator();
    // The device is plugged before any broadcast, so the arrival below finds a driver to open.
    Command("plug KV000001 noecho");
    // DEV_BROADCAST_DEVICEINTERFACE_W ends in a one-element name array. The buffer adds room for
    // 64 wide characters to hold the device path, and dbcc_size covers the whole buffer.
    std::vector<uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + 64 * sizeof(wchar_t));
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    broadcast->dbcc_size = static_cast<DWORD>(buffer.size());
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = kOxluneInterfaceGuid;
    wcscpy(broadcast->dbcc_name, L"\\\\?\\USB#VID_1234&PID_0001#KV000001");
    // A removal, even for the interface's own class GUID, leaves a frame without a driver as it
    // was.
    frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(broadcast));
    EXPECT_FALSE(context.driver.IsOpen());
    // An arrival whose name is empty is not the interface's.
    broadcast->dbcc_name[0] = L'\0';
    // SendMessage runs the handler synchronously, so the driver's state can be checked right
    // after, with no pump.
    frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(broadcast));
    EXPECT_FALSE(context.driver.IsOpen());
    wcscpy(broadcast->dbcc_name, L"\\\\?\\USB#VID_1234&PID_0001#KV000001");
    // With the name restored, the arrival opens the driver. The tree fills with the page list plus
    // the device row, Sample Rate becomes current, and the state pane shows "Down".
    frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(broadcast));
    EXPECT_TRUE(context.driver.IsOpen());
    const std::vector<std::wstring> expected = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo",
                                                L"ASIO IN Channels", L"ASIO OUT Channels", L"Status Info",
                                                L"Driver Info"};
    EXPECT_EQ(expected, TreeTexts(Tree()));
    EXPECT_TRUE(::IsWindowEnabled(Tree()));
    EXPECT_EQ(static_cast<FormBase*>(&frame->SampleRatePage()), frame->CurrentPage());
    EXPECT_EQ(L"Streaming state: Down", Pane(MainFrame::kStatePane));
}

TEST_F(MainFrameTest, TreeHoldsEveryPageInOrderWithDevicesAndPlugins)
{
    StartSimulator();
    Open();
    // The simulator is connected before the window opens but has no device yet. The tree shows the
    // whole page list with Sample Rate selected.
    EXPECT_EQ(kTreeWithoutDevices, TreeTexts(Tree())) << "connected, no device yet";
    EXPECT_EQ(L"Sample Rate", SelectedTreeText(Tree()));

    Command("plug KV000001 noecho");
    // KV000002 is plugged without "noecho", which is what adds the "  Plugin1" row to the expected
    // list.
    Command("plug KV000002");
    // The 3030 notification reaches the window asynchronously, so the test waits for the tree
    // instead of reading it at once.
    Command("notify panel 3030");
    const std::vector<std::wstring> expected = {L"Sample Rate", L"Buffer Settings", L"Devices", L"  Kuvo", L"  Kuvo",
                                                L"  Plugin1", L"ASIO IN Channels", L"ASIO OUT Channels",
                                                L"Status Info", L"Driver Info"};
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts(Tree()) == expected; }));
    // Two devices, two mixer windows each.
    EXPECT_EQ(4u, frame->Mixers().size()) << "two mixer windows per device";
    // The device page of a key is found by its key.
    ASSERT_NE(nullptr, context.driver.GetDevice(1));
    const OxluneDeviceRecord& second = context.driver.GetDevice(1)->Record();
    EXPECT_NE(nullptr, frame->FindDevicePage(OxluneDeviceKey::Of(second)));

    // The same devices enumerated again change nothing but refresh the selected page.
    Command("notify panel 3030");
    // Nothing is expected to change, so there is no condition to wait for. The test pumps for a
    // fixed time and then checks the tree is still the same.
    PumpFor(200);
    EXPECT_EQ(expected, TreeTexts(Tree()));
}

TEST_F(MainFrameTest, RebuildWhileAnotherPageIsShownSelectsSampleRate)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    // Status Info is made current first, so the rebuild has a page other than Sample Rate to
    // leave.
    ASSERT_TRUE(SelectTreeText(Tree(), L"Status Info"));
    PumpFor(50);
    ASSERT_EQ(static_cast<FormBase*>(&frame->StatusInfoPage()), frame->CurrentPage());
    Command("plug KV000002");
    Command("notify panel 3030");
    // Both devices are plugged without "noecho", so each adds a device row and a plugin row: the
    // page list plus 4.
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts(Tree()).size() == kTreeWithoutDevices.size() + 4; }));
    EXPECT_EQ(L"Sample Rate", SelectedTreeText(Tree()));
    EXPECT_EQ(static_cast<FormBase*>(&frame->SampleRatePage()), frame->CurrentPage());
    EXPECT_FALSE(frame->StatusInfoPage().IsWindowVisible());

    // A device page that is shown when its device goes is never shown again.
    ASSERT_TRUE(SelectTreeText(Tree(), L"Kuvo", 1));
    PumpFor(50);
    Command("unplug KV000002");
    Command("notify panel 3030");
    // One device is left, with its device row and its plugin row: the page list plus 2. The frame
    // falls back to Sample Rate rather than to the vanished page.
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts(Tree()).size() == kTreeWithoutDevices.size() + 2; }));
    EXPECT_EQ(static_cast<FormBase*>(&frame->SampleRatePage()), frame->CurrentPage());
}

TEST_F(MainFrameTest, LastDeviceGoneDisconnectsAndShowsNoDevicePage)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    // Before the last device goes, there is one simulator connection each in roles 2 and 3.
    ASSERT_EQ(1, ConnectionsInRole(2));
    ASSERT_EQ(1, ConnectionsInRole(3));
    // With every device unplugged and the 3030 notification sent, the driver closes. The frame
    // returns to exactly the state it opened in without a driver.
    Command("unplug all");
    Command("notify panel 3030");
    ASSERT_TRUE(PumpUntil([&] { return !context.driver.IsOpen(); }));
    EXPECT_EQ(static_cast<FormBase*>(&frame->NoDevicePage()), frame->CurrentPage());
    EXPECT_TRUE(TreeTexts(Tree()).empty());
    EXPECT_FALSE(::IsWindowEnabled(Tree()));
    EXPECT_EQ(L"Driver not available.", Pane(MainFrame::kStatePane));
    EXPECT_EQ(L"", Pane(MainFrame::kRatePane));
    // Polled rather than asserted at once: the closings need not have reached the simulator when
    // the driver reports itself closed.
    EXPECT_TRUE(PollUntil([&] { return ConnectionsInRole(2) == 0 && ConnectionsInRole(3) == 0; }))
        << "both connections closed";
}

TEST_F(MainFrameTest, StatusBarFollowsTheStreamingState)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    struct Case {
        int state;
        const wchar_t* text;
    };
    // States 0 to 5 are shown as "Streaming state:" plus a name. State 6 has a message of its own
    // without that prefix.
    const Case cases[] = {
        {0, L"Streaming state: Undefined"}, {1, L"Streaming state: Down"},     {2, L"Streaming state: Ready"},
        {3, L"Streaming state: Prepared"},  {4, L"Streaming state: Running"},  {5, L"Streaming state: Error"},
        {6, L"Streaming not supported on USB 1.1 port."},
    };
    for (const Case& c : cases) {
        Command("set-state " + std::to_string(c.state));
        // Each state change is made visible through the 3011 notification. The rate pane stays at
        // 48.000 kHz through every state.
        Command("notify panel 3011");
        EXPECT_TRUE(PumpUntil([&] { return Pane(MainFrame::kStatePane) == c.text; })) << c.state;
        EXPECT_EQ(L"Current sampling rate: 48.000 kHz", Pane(MainFrame::kRatePane));
    }
    // A failing read: both panes say unknown.
    Command("fail-next 0x808820D0 0xE0000001");
    frame->UpdateStatusBar();
    EXPECT_EQ(L"Streaming state unknown", Pane(MainFrame::kStatePane));
    EXPECT_EQ(L"Current sampling rate: unknown", Pane(MainFrame::kRatePane));
}

// Whether a pane's text, in the bar's font, fits between the part's borders (the last part
// also holds the size grip).
bool PaneTextFits(const MultiPaneStatusBar& bar, int index, const wchar_t* text)
{
    // SB_GETRECT gives the part's rectangle. SB_GETBORDERS fills three widths, with the horizontal
    // border first. If either message fails, the text counts as not fitting, so a missing bar
    // fails the check.
    RECT part{};
    int borders[3] = {};
    if (!::SendMessageW(bar.Get(), SB_GETRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&part)) ||
        !::SendMessageW(bar.Get(), SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders))) {
        return false;
    }
    // The room is the part's width less the horizontal border on each side: a 200-pixel part with
    // 2-pixel borders leaves 196. Part 2, the last one, also gives up a scroll bar's width and an
    // edge for the size grip. A text exactly as wide as the room still fits.
    int room = part.right - part.left - 2 * borders[0];
    if (index == 2) {
        room -= ::GetSystemMetrics(SM_CXVSCROLL) + ::GetSystemMetrics(SM_CXEDGE);
    }
    return TextWidthInWindowFont(bar.Get(), text) <= room;
}

TEST_F(MainFrameTest, AtTheSmallestSizeTheFixedTextsShowWhole)
{
    StartSimulator();
    Command("plug KV000001");
    // The window opens at its smallest size, where the panes and the tree have the least room.
    Open();
    // More rows than the page list means the device row is present, and the tree is at its widest
    // content.
    ASSERT_GT(TreeTexts(Tree()).size(), kTreeWithoutDevices.size());

    // These are the longest texts the state pane can show. Each is checked against part 1 at the
    // size the window opened with.
    for (const wchar_t* text : {L"Streaming not supported on USB 1.1 port.", L"Streaming state: Prepared",
                                L"Streaming state unknown", L"Driver not available."}) {
        EXPECT_TRUE(PaneTextFits(frame->StatusBar(), 1, text)) << text;
    }
    for (const wchar_t* text : {L"Current sampling rate: 192.000 kHz", L"Current sampling rate: unknown"}) {
        EXPECT_TRUE(PaneTextFits(frame->StatusBar(), 2, text)) << text;
    }
    // Every fixed entry shows whole: the tree needs no horizontal scroll bar.
    RECT client{};
    ASSERT_TRUE(::GetClientRect(Tree(), &client));
    // Only top-level entries are walked. TRUE asks TreeView_GetItemRect for the text's own
    // rectangle, whose right edge must stay inside the client area.
    for (HTREEITEM item = TreeView_GetRoot(Tree()); item != nullptr; item = TreeView_GetNextSibling(Tree(), item)) {
        RECT text{};
        ASSERT_TRUE(TreeView_GetItemRect(Tree(), item, &text, TRUE));
        EXPECT_LE(text.right, client.right);
    }
    // The style has no WS_HSCROLL bit, so the tree shows no horizontal scroll bar at this width.
    EXPECT_EQ(0, ::GetWindowLongW(Tree(), GWL_STYLE) & WS_HSCROLL);
}

// Returns the metrics at a given DPI, or all zeros when NonClientMetricsForDpi fails. Here it
// gives the menu font at the DPI the window had before the change.
NONCLIENTMETRICSW NonClientMetrics(UINT dpi)
{
    NONCLIENTMETRICSW metrics{};
    (void)NonClientMetricsForDpi(dpi, metrics); // zeros compare unequal to a real font
    return metrics;
}

// The height of the font a control draws with; 0 for the system font.
LONG FontHeight(HWND control)
{
    LOGFONTW font{};
    // WM_GETFONT returns null for a control drawing with the system font. GetObjectW must fill the
    // whole LOGFONTW. If either check fails, the height is 0.
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    return handle != nullptr && ::GetObjectW(handle, sizeof(font), &font) == sizeof(font) ? font.lfHeight : 0;
}

// What Windows sends when the window moves to a screen of another scale: the window takes
// the suggested rectangle and its fixed figures follow the new DPI, the bar its share.
TEST_F(MainFrameTest, DpiChangeTakesTheSuggestedRectangleAndScalesTheFixedFigures)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    const UINT before = frame->Dpi();
    // 150 %: the larger window still fits the test's screen.
    const UINT after = before * 3 / 2;
    const RECT old = frame->GetWindowRect();
    const int share = frame->Splitter().GetSplitterPos();
    // The suggested rectangle sits at 10,20 and is 1.5 times the old size each way. A 550 x 420
    // window becomes 825 x 630, with right 835 and bottom 650.
    const RECT suggested{10, 20, 10 + (old.right - old.left) * 3 / 2, 20 + (old.bottom - old.top) * 3 / 2};
    // Both words of wParam carry the new DPI, x and y. lParam points at the rectangle the window
    // must take.
    frame->SendMessage(WM_DPICHANGED, MAKEWPARAM(after, after), reinterpret_cast<LPARAM>(&suggested));
    PumpFor(50);

    EXPECT_EQ(after, frame->Dpi());
    const RECT now = frame->GetWindowRect();
    EXPECT_TRUE(::EqualRect(&suggested, &now)) << now.left << "," << now.top << " " << now.right - now.left << " x "
                                               << now.bottom - now.top;
    // Each pane may be wider than its fixed figure scaled to the new DPI, but not narrower.
    EXPECT_GE(frame->StatusBar().GetPaneWidth(MainFrame::kStatePane), ScaleForDpi(220, after));
    EXPECT_GE(frame->StatusBar().GetPaneWidth(MainFrame::kRatePane), ScaleForDpi(190, after));
    EXPECT_EQ(ScaleForDpi(VerticalSplitter::kBarWidth, after), frame->Splitter().GetBarWidth());
    // The splitter keeps its share of the width: 1.5 times the old position, with 4 pixels allowed
    // for rounding in the scaled sizes.
    EXPECT_NEAR(share * 3 / 2, frame->Splitter().GetSplitterPos(), 4);
    // The tree's icons at the new size.
    int width = 0;
    int height = 0;
    // The tree's image list is replaced at the new DPI, so its icons are 16 scaled to it.
    ASSERT_TRUE(::ImageList_GetIconSize(TreeView_GetImageList(Tree(), TVSIL_NORMAL), &width, &height));
    EXPECT_EQ(ScaleForDpi(16, after), width);
    // The menu and status texts at the new screen's size (the system's fonts are given at
    // the system's DPI), and the menu's band as tall as the bar with its new font.
    NONCLIENTMETRICSW metrics{};
    ASSERT_TRUE(NonClientMetricsForDpi(after, metrics));
    // If the system returns the same menu font at both DPIs, the font checks below could pass
    // without the frame doing anything. In that case the test stops here.
    ASSERT_NE(metrics.lfMenuFont.lfHeight, NonClientMetrics(before).lfMenuFont.lfHeight)
        << "the system gives no fonts per DPI here";
    EXPECT_EQ(metrics.lfStatusFont.lfHeight, FontHeight(frame->StatusBar().Get()));
    HWND toolbar = frame->MenuBar().GetToolBar();
    EXPECT_EQ(metrics.lfMenuFont.lfHeight, FontHeight(toolbar));
    RECT bar{};
    RECT band{};
    ASSERT_TRUE(::GetWindowRect(toolbar, &bar));
    // RB_GETRECT goes to the menu bar's parent, the rebar, and asks for band 0, which holds the
    // menu bar.
    ASSERT_TRUE(::SendMessageW(::GetParent(frame->MenuBar().Get()), RB_GETRECT, 0, reinterpret_cast<LPARAM>(&band)));
    // The band must be at least as tall as the toolbar it holds, now that the toolbar uses the
    // larger font.
    EXPECT_GE(band.bottom - band.top, bar.bottom - bar.top);
}

TEST_F(MainFrameTest, SampleRateChangeThroughTheServerReachesTheStatusBar)
{
    StartSimulator();
    // The simulator is told to offer three rates, so 44100 is one the device accepts.
    Command("rates 44100 48000 96000");
    Command("plug KV000001");
    // The library's server runs on a loop of its own. The test waits for the simulator's state to
    // report it before opening the window.
    server = std::make_unique<OxluneNamedServer>(name);
    ServerLoop loop(*server);
    loop.Start();
    ASSERT_TRUE(PollUntil([&] { return sim.Command("state").find("server=1") != std::string::npos; }));
    Open();
    // A panel client of its own, apart from the frame's driver, asks for 44100 Hz. The frame sees
    // the change only through what reaches its window.
    OxluneCplClient requester;
    ASSERT_EQ(0u, requester.ConnectPanel(name.c_str()));
    EXPECT_EQ(0u, requester.SetSampleRate(44100));
    // The rate pane shows kHz with three decimals, so 44100 Hz reads "44.100 kHz". The failure
    // message narrows the pane text for printing.
    EXPECT_TRUE(PumpUntil([&] { return Pane(MainFrame::kRatePane) == L"Current sampling rate: 44.100 kHz"; }))
        << std::string(Pane(MainFrame::kRatePane).begin(), Pane(MainFrame::kRatePane).end());
    // The requester disconnects and the frame closes before the server's loop stops. Neither is
    // left connected to a server that has stopped running.
    requester.Disconnect();
    frame.reset();
    loop.Stop();
}

TEST_F(MainFrameTest, ThreeQueuedNotificationsAreDrainedByOneMessage)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    // Queued while the window thread does not look at its messages.
    Command("set-state 4");
    Command("notify panel 3011");
    Command("notify panel 3001");
    Command("notify panel 3030");
    ::Sleep(300);
    MSG message;
    int posted = 0;
    while (::PeekMessageW(&message, frame->Get(), kCplNotificationMessage, kCplNotificationMessage, PM_REMOVE)) {
        ++posted;
    }
    EXPECT_GE(posted, 1);
    // One synchronous kCplNotificationMessage handles all three queued notifications, and the
    // state pane shows state 4 as "Running".
    frame->SendMessage(kCplNotificationMessage);
    EXPECT_EQ(L"Streaming state: Running", Pane(MainFrame::kStatePane));
    OxluneMessage left;
    left.Init(0, 0);
    // NextNotification returns nonzero when there is nothing left to take.
    EXPECT_NE(0u, context.driver.NextNotification(&left)) << "the queue is empty after one message";
    // Later messages find the queue empty and change nothing.
    frame->SendMessage(kCplNotificationMessage);
    EXPECT_EQ(L"Streaming state: Running", Pane(MainFrame::kStatePane));
}

TEST_F(MainFrameTest, DeviceKeyNotificationsCheckTheirPayload)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    // 3040 for a key without a page, and with a short payload: the status bar still follows.
    Command("set-state 2");
    // The key 0x1234 0x5678 matches no device page, yet the status bar still follows state 2.
    Command("notify panel 3040 0x1234 0x5678");
    ASSERT_TRUE(PumpUntil([&] { return Pane(MainFrame::kStatePane) == L"Streaming state: Ready"; }));
    Command("set-state 3");
    // Only one payload value is sent, too short for a key, and the status bar still follows state
    // 3.
    Command("notify panel 3040 0x1234");
    ASSERT_TRUE(PumpUntil([&] { return Pane(MainFrame::kStatePane) == L"Streaming state: Prepared"; }));
    // Mixer notifications with a wrong payload size do nothing, with the right one reach
    // the device's mixers (which are still closed, so nothing shows).
    Command("notify panel 3050 1");
    Command("notify panel 3051 1 2 3");
    PumpFor(100);
    // After the ill-sized and the well-sized mixer notifications, the driver is still open.
    EXPECT_TRUE(context.driver.IsOpen());
}

TEST_F(MainFrameTest, HidingClosesAndShowingReopensTheWindowConnection)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    // Role 3 follows the window's visibility and role 2 does not. The count is polled because the
    // simulator sees the connection after the window shows.
    EXPECT_TRUE(PollUntil([&] { return ConnectionsInRole(3) == 1; }));
    EXPECT_EQ(1, ConnectionsInRole(2));
    // Hiding closes the role 3 connection. Role 2 stays, the one the message calls the driver
    // client.
    frame->ShowWindow(SW_HIDE);
    EXPECT_TRUE(PollUntil([&] { return ConnectionsInRole(3) == 0; }));
    EXPECT_EQ(1, ConnectionsInRole(2)) << "the driver client stays connected";
    frame->ShowWindow(SW_SHOW);
    EXPECT_TRUE(PollUntil([&] { return ConnectionsInRole(3) == 1; }));
    // Minimising keeps it.
    frame->ShowWindow(SW_MINIMIZE);
    PumpFor(50);
    EXPECT_EQ(1, ConnectionsInRole(3));
}

TEST_F(MainFrameTest, StoredGeometryIsRestoredClampedOrIgnored)
{
    StartSimulator();
    const int cx = ::GetSystemMetrics(SM_CXSCREEN);
    const int cy = ::GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        // The values are DWORDs, as the key stores them. -3000 is stored through its two's
        // complement bit pattern, and the expected rectangle treats it as the position -3000.
        DWORD x, y, width, height;
        bool widthAsText;
        RECT expected;
    };
    const RECT defaultRect = DefaultWindowRect();
    // Traced case by case. The first is kept as stored. The second clamps to 0..50 as in the clamp
    // table, then the minimum tracking size widens it to 550. The third clamps to the 50-pixel
    // square at cx - 50, cy - 50 and then grows to 550 x 420 from there. A Width stored as text
    // makes the frame ignore all four values and take the default rectangle.
    const Case cases[] = {
        {100, 80, 600, 500, false, {100, 80, 700, 580}},
        // Off the left edge: the right edge is raised to 50, and the minimum track size
        // then widens the window again.
        {static_cast<DWORD>(-3000), 50, 600, 500, false, {0, 50, 550, 550}},
        {static_cast<DWORD>(cx - 10), static_cast<DWORD>(cy - 10), 600, 500, false,
         {cx - 50, cy - 50, cx - 50 + 550, cy - 50 + 420}},
        {100, 80, 600, 500, true, defaultRect},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty key, so values from the previous case, or left by the
        // previous frame, cannot mix in.
        DeleteCplSettings();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kCplSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &key, nullptr));
        ::RegSetValueExW(key, L"PosX", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.x), 4);
        ::RegSetValueExW(key, L"PosY", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.y), 4);
        // L"600" is three characters plus a terminating zero, 8 bytes, and the frame must refuse
        // it as a width.
        if (c.widthAsText) {
            ::RegSetValueExW(key, L"Width", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"600"), 8);
        } else {
            ::RegSetValueExW(key, L"Width", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.width), 4);
        }
        ::RegSetValueExW(key, L"Height", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.height), 4);
        ::RegCloseKey(key);

        // The window is opened hidden: restoring the geometry must not show it.
        Open(false);
        EXPECT_FALSE(frame->IsWindowVisible()) << "restoring keeps the window hidden";
        const RECT r = frame->GetWindowRect();
        EXPECT_EQ(c.expected.left, r.left) << c.x;
        EXPECT_EQ(c.expected.top, r.top) << c.y;
        // Widths and heights are compared rather than right and bottom. Each message names the
        // case by its stored x.
        EXPECT_EQ(c.expected.right - c.expected.left, r.right - r.left) << c.x;
        EXPECT_EQ(c.expected.bottom - c.expected.top, r.bottom - r.top) << c.x;
        // The frame is destroyed at the end of each case, so the next Open reads the key afresh.
        frame.reset();
    }
}

TEST_F(MainFrameTest, MinimisingSavesAndClosingMinimisedSavesNothing)
{
    StartSimulator();
    Open();
    // A known position and size are set, then minimised through the system command, which stores
    // them.
    frame->SetWindowPos(nullptr, 120, 90, 600, 450, SWP_NOZORDER);
    frame->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    PumpFor(50);
    // Returns -1 for a missing value. RRF_RT_ANY accepts any type, read into the 4-byte buffer.
    auto read = [](const wchar_t* value) {
        DWORD data = 0;
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, kCplSettingsKey, value, RRF_RT_ANY, &type, &data, &size) != 0) {
            return -1;
        }
        return static_cast<int>(data);
    };
    EXPECT_EQ(120, read(L"PosX"));
    EXPECT_EQ(90, read(L"PosY"));
    EXPECT_EQ(600, read(L"Width"));
    EXPECT_EQ(450, read(L"Height"));
    ASSERT_TRUE(frame->IsIconic());
    // Closing while minimised leaves what is stored.
    const DWORD marker = 333;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kCplSettingsKey, L"PosX", REG_DWORD, &marker, 4);
    // The window is still iconic, so closing must not write. The 333 put into PosX by hand must
    // still be there afterwards.
    frame->SendMessage(WM_CLOSE);
    // Get returns null once the window is destroyed.
    EXPECT_EQ(nullptr, frame->Get()) << "the window is gone";
    EXPECT_EQ(333, read(L"PosX"));
    MSG quit{};
    // Closing posts WM_QUIT to the thread, and its wParam is the loop's exit code.
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(1u, quit.wParam) << "the loop ends with 1";
}

TEST_F(MainFrameTest, CloseBoxHidesIntoTheNotificationAreaAndExitCloses)
{
    // This test needs the notification area, so it turns the tray icon back on before Open. On a
    // display without one it is skipped.
    context.noTray = false;
    StartSimulator();
    Open();
    if (!frame->IsIconInstalled()) {
        GTEST_SKIP() << "no notification area on this display";
    }
    // The close box hides the window but keeps it alive.
    frame->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_FALSE(frame->IsWindowVisible());
    EXPECT_NE(nullptr, frame->Get()) << "hidden, not closed";
    // The icon's Restore brings it back.
    frame->SendMessage(WM_COMMAND, ID_RESTORE);
    EXPECT_TRUE(frame->IsWindowVisible());
    // Exit ends with the window destroyed, which the test pumps for until Get returns null.
    frame->SendMessage(WM_COMMAND, ID_APP_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return frame->Get() == nullptr; }));
}

TEST_F(MainFrameTest, ReBarHoldsTheMenuBarAsItsBand)
{
    Open();
    CommandBar& bar = frame->MenuBar();
    ASSERT_NE(bar.Get(), nullptr);
    // The rebar is found as the frame's child with this ID, which the next line reads back.
    HWND rebar = frame->GetDlgItem(0xE800);
    ASSERT_NE(rebar, nullptr);
    EXPECT_EQ(::GetDlgCtrlID(rebar), 0xE800);
    const LONG_PTR style = ::GetWindowLongPtrW(rebar, GWL_STYLE);
    // All four style bits must be set; other bits may be set as well.
    EXPECT_EQ(style & (RBS_VARHEIGHT | RBS_BANDBORDERS | RBS_AUTOSIZE | CCS_NODIVIDER),
              RBS_VARHEIGHT | RBS_BANDBORDERS | RBS_AUTOSIZE | CCS_NODIVIDER);
    ASSERT_EQ(::SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0), 1);
    REBARBANDINFOW band{};
    // cbSize uses the version 6 size, and the mask asks for the band's child, its minimum size and
    // its ideal width.
    band.cbSize = REBARBANDINFOW_V6_SIZE;
    band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_IDEALSIZE;
    ASSERT_TRUE(::SendMessageW(rebar, RB_GETBANDINFOW, 0, reinterpret_cast<LPARAM>(&band)));
    EXPECT_EQ(band.hwndChild, bar.Get());
    SIZE ideal{};
    ::SendMessageW(bar.GetToolBar(), TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
    EXPECT_EQ(band.cxIdeal, static_cast<UINT>(ideal.cx));
    EXPECT_EQ(band.cyMinChild, static_cast<UINT>(ideal.cy));
    // The bar's window must now be a child of the rebar.
    EXPECT_EQ(::GetParent(bar), rebar) << "the rebar adopts its band's child";
    // AddBand refuses a null child.
    EXPECT_FALSE(MainFrame::AddBand(rebar, nullptr));
}

// The menu bar's popups have the frame as owner: it has the bar measure the item with an
// image, at the window's DPI, and leaves the others alone.
TEST_F(MainFrameTest, TheFrameHasTheMenuBarMeasureItsItemImages)
{
    Open();
    // Positional fields: type ODT_MENU, control 0, item ID_APP_ABOUT, then zero width, height and
    // data for the frame to fill.
    MEASUREITEMSTRUCT about{ODT_MENU, 0, ID_APP_ABOUT, 0, 0, 0};
    // About has an image, so the result is TRUE with 16 x 15 scaled to the window's DPI. Exit has
    // none and gets FALSE with its sizes left alone.
    EXPECT_EQ(TRUE, frame->SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&about)));
    EXPECT_EQ(static_cast<UINT>(ScaleForDpi(16, frame->Dpi())), about.itemWidth);
    EXPECT_EQ(static_cast<UINT>(ScaleForDpi(15, frame->Dpi())), about.itemHeight);
    MEASUREITEMSTRUCT exit{ODT_MENU, 0, ID_APP_EXIT, 0, 0, 0};
    EXPECT_EQ(FALSE, frame->SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&exit)));
}

// Help > "Save support report…" writes the report of the panel's own control device.
TEST_F(MainFrameTest, TheHelpMenuSavesASupportReportOfThePanelsDevice)
{
    StartSimulator();
    Command("plug KV000007");
    // The menu is loaded from this module's own resources, where IDR_MAINFRAME lives. MenuOwner
    // holds the handle.
    MenuOwner menu(::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME)));
    ASSERT_NE(nullptr, menu.Get());
    // Submenu 1 is Help, and its first item must be the support report command.
    HMENU help = ::GetSubMenu(menu.Get(), 1);
    ASSERT_NE(nullptr, help);
    EXPECT_EQ(static_cast<UINT>(ID_SUPPORT_REPORT), ::GetMenuItemID(help, 0));
    wchar_t text[64] = {};
    ::GetMenuStringW(help, 0, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(L"Save &support report\u2026"), text);

    // The report path includes the test's unique simulator name, so runs side by side write
    // different files.
    const std::wstring path = OxluneSupportReport::ProgramFolder() + L"\\cpl-report-" + name + L".txt";
    ASSERT_EQ(0u, WriteSupportReport(context.deviceName, path.c_str()));
    std::string bytes;
    {
        // The handle closes at the end of this block, before DeleteFileW, because it was opened
        // with no sharing.
        WnHandle file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        char buffer[4096];
        DWORD read = 0;
        // Reads until ReadFile fails or returns 0 bytes at the end of the file. An invalid handle
        // reads nothing and leaves bytes empty.
        while (file.Valid() && ::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            bytes.append(buffer, read);
        }
    }
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
    // The serial line is matched with CR LF on both sides, so a longer serial containing KV000007
    // would not match.
    EXPECT_NE(std::string::npos, bytes.find("\r\nSerial: KV000007\r\n")) << bytes;
}

TEST_F(MainFrameTest, HighlightedMenuItemsShowTheirPromptInSimpleMode)
{
    StartSimulator();
    Open();
    struct Case {
        UINT item;
        UINT flags;
        const wchar_t* prompt;
    };
    const Case cases[] = {
        {ID_APP_EXIT, MF_STRING, L"Quit the application"},
        {SC_SIZE, MF_STRING | MF_SYSMENU, L"Change the window size"},
        {SC_MOVE, MF_STRING | MF_SYSMENU, L"Change the window position"},
        {SC_MINIMIZE, MF_STRING | MF_SYSMENU, L"Reduce the window to an icon"},
        {SC_MAXIMIZE, MF_STRING | MF_SYSMENU, L"Enlarge the window to full size"},
        {SC_CLOSE, MF_STRING | MF_SYSMENU, L"Close the active window and prompts to save the documents"},
        {SC_RESTORE, MF_STRING | MF_SYSMENU, L"Restore the window to normal size"},
        // An item without a string shows an empty prompt.
        {SC_TASKLIST, MF_STRING | MF_SYSMENU, L""},
        {0, MF_POPUP, L""},
    };
    // The system menu serves as any open menu handle. A non-null menu with these flags means a
    // menu is still up.
    HMENU anyMenu = ::GetSystemMenu(frame->Get(), FALSE);
    for (const Case& c : cases) {
        // The item goes in wParam's low word and the flags in its high word.
        frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(c.item, c.flags), reinterpret_cast<LPARAM>(anyMenu));
        EXPECT_TRUE(frame->StatusBar().IsSimple()) << c.item;
        EXPECT_EQ(c.prompt, frame->StatusBar().GetSimpleText()) << c.item;
    }
    // About has a prompt of its own.
    frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_APP_ABOUT, MF_STRING), reinterpret_cast<LPARAM>(anyMenu));
    EXPECT_FALSE(frame->StatusBar().GetSimpleText().empty());
    // The menu closed: the panes are back, with their texts.
    frame->SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    EXPECT_FALSE(frame->StatusBar().IsSimple());
    EXPECT_EQ(L"Ready", Pane(0));
    EXPECT_EQ(L"Streaming state: Down", Pane(MainFrame::kStatePane));
}

TEST_F(MainFrameTest, ResizingGrowsTheDeviceListAndKeepsItsButtonsAtTheBottom)
{
    StartSimulator();
    Command("plug KV000001");
    Open();
    ASSERT_TRUE(SelectTreeText(Tree(), L"Devices"));
    PumpFor(50);
    HWND page = frame->DevicesPage().Get();
    ASSERT_TRUE(::IsWindowVisible(page));
    // Maps a control's window rectangle into the page's client coordinates. MapWindowPoints with 2
    // converts both corners of the RECT.
    auto measure = [&](int id) {
        RECT r{};
        ::GetWindowRect(::GetDlgItem(page, id), &r);
        ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    RECT pageBefore{};
    ::GetClientRect(page, &pageBefore);
    const RECT listBefore = measure(IDC_DEVICE_LIST);
    const RECT buttonBefore = measure(IDC_SELECT_STREAMING);
    const RECT frameRect = frame->GetWindowRect();
    // The window grows 120 pixels wider and 90 taller, with its position unchanged.
    frame->SetWindowPos(nullptr, 0, 0, frameRect.right - frameRect.left + 120, frameRect.bottom - frameRect.top + 90,
                        SWP_NOMOVE | SWP_NOZORDER);
    PumpFor(50);
    RECT pageAfter{};
    ::GetClientRect(page, &pageAfter);
    const int grewX = pageAfter.right - pageBefore.right;
    const int grewY = pageAfter.bottom - pageBefore.bottom;
    EXPECT_GT(grewX, 0);
    // Only some of the width need reach the page, but all of the height must.
    EXPECT_EQ(90, grewY) << "the page takes the whole height the window gained";
    const RECT listAfter = measure(IDC_DEVICE_LIST);
    const RECT buttonAfter = measure(IDC_SELECT_STREAMING);
    // The list grows by exactly what the page gained in each direction. The button keeps its
    // distance from the page's bottom, so it stays anchored there.
    EXPECT_EQ(listBefore.right - listBefore.left + grewX, listAfter.right - listAfter.left);
    EXPECT_EQ(listBefore.bottom - listBefore.top + grewY, listAfter.bottom - listAfter.top);
    EXPECT_EQ(pageBefore.bottom - buttonBefore.bottom, pageAfter.bottom - buttonAfter.bottom);
}

} // namespace
