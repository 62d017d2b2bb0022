// The pages of the control panel in process, each with an in-process simulator and the
// library's server behind it: what a person reads in the controls and in the message
// boxes, and what reaches the driver when they click.
#include "CplTestSupport.h"
#include "PageTestSupport.h"
#include "common/ServerLoop.h"
#include "controlpanel/CAboutDlg.h"
#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/FormBufferSettings.h"
#include "controlpanel/FormChannels.h"
#include "controlpanel/FormDevice.h"
#include "controlpanel/FormDevices.h"
#include "controlpanel/FormDrvInfo.h"
#include "controlpanel/FormSampleRate.h"
#include "controlpanel/FormStatusInfo.h"
#include "controlpanel/MainFrame.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneNamedServer.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimRequestIo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Formats a value as upper-case hexadecimal with a 0x prefix, the form the tests pass to the
// simulator's fail-next command; 255 gives "0xFF", and the longest result, "0xFFFFFFFF" with its
// terminator, needs 11 of the 16 chars.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

// Fixture shared by the page tests: a host window, a watcher for message boxes, a simulator
// started under its own name, and one panel client. The library's server runs only in tests that
// call StartServer; the others connect the client without it.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, host.Get());
        // A name made by SimUniqueName for each test; the server, the client and the main window
        // all find the simulator through it.
        name = SimUniqueName(L"pages");
        ASSERT_EQ(0u, sim.Start(name));
        // The simulator's hardware clock starts from zero in every test.
        sim.Kernel().SetHardwareTimeMs(0);
    }
    void TearDown() override
    {
        // The client goes first, then the loop, which was built over *server and so must not
        // outlive it, then the server, and the simulator last.
        client.Disconnect();
        loop.reset();
        server.reset();
        sim.Stop();
        // Every test must take the boxes it expects; anything left here fails the test.
        EXPECT_TRUE(boxes.Take().empty()) << "a message box nobody expected";
    }

    // The library's server carries out the page's requests as the service does.
    void StartServer()
    {
        server = std::make_unique<OxluneNamedServer>(name);
        loop = std::make_unique<ServerLoop>(*server);
        // The loop carries out the server's work on its own while the test drives the pages.
        loop->Start();
        // Waits until the simulator's kernel reports a server connection, so requests sent after
        // StartServer return find the server in place.
        ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0; }));
    }
    void Connect()
    {
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        // Reads the device list once, so a page opened right after sees the plugged devices.
        RefreshDevices();
    }
    void RefreshDevices()
    {
        bool changed = false;
        // Only the status is checked; whether the list changed is not used.
        ASSERT_EQ(0u, client.RefreshDevices(&changed));
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim.Command(line);
        // rfind with position 0 matches only at the start, so "ok ..." passes, and any other
        // answer fails with the command and the answer in the message.
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    void Plug(const std::string& serial, const std::string& options = "", uint32_t* key0 = nullptr,
              uint32_t* key1 = nullptr)
    {
        // Sends "plug SERIAL" or "plug SERIAL OPTIONS", e.g. "plug KV000001 dsd".
        const std::string answer = sim.Command("plug " + serial + (options.empty() ? "" : " " + options));
        unsigned long k0 = 0, k1 = 0;
        // The answer must be "ok" and two hexadecimal keys; both must parse, or the test stops
        // here.
        ASSERT_EQ(2, std::sscanf(answer.c_str(), "ok %lx %lx", &k0, &k1)) << answer;
        // The keys are written back only for the pointers the caller passed.
        if (key0 != nullptr) {
            *key0 = static_cast<uint32_t>(k0);
        }
        if (key1 != nullptr) {
            *key1 = static_cast<uint32_t>(k1);
        }
    }
    // The value of NAME=VALUE in the simulator's "state" answer.
    std::string State(const std::string& field)
    {
        const std::string answer = sim.Command("state");
        // The leading space makes " rate=" match only a whole field name, not the tail of a longer
        // one such as "xrate=".
        const size_t at = answer.find(" " + field + "=");
        if (at == std::string::npos) {
            // An absent field gives "?", so a comparison fails instead of reading garbage.
            return "?";
        }
        // Skips the space and the '='; for "ok rate=48000 announced=0" and "rate", at is 2 and
        // start is 2 + 4 + 2 = 8, the first digit.
        const size_t start = at + field.size() + 2;
        // For the last field there is no next space: find returns npos, and substr clamps the
        // count and takes the rest of the answer.
        return answer.substr(start, answer.find(' ', start) - start);
    }
    bool DeviceBypass(const std::string& serial)
    {
        // True only when the mixer's answer for that serial begins with "ok bypass=1".
        return sim.Command("mixer " + serial).rfind("ok bypass=1", 0) == 0;
    }

    // Creates the page in the host, shown and laid out as the main window shows a page.
    template <class Page>
    void Open(Page& page)
    {
        ASSERT_NE(nullptr, page.Create(host.Get()));
        // Sizes the page to the host before it is shown.
        host.Fit(page.GetPageWindow());
        page.Show();
        // Called directly so the page lays out its controls, such as list columns, for the fitted
        // size before the test reads them.
        page.OnSize();
    }
    static void Click(HWND page, int id)
    {
        // BM_CLICK lets an auto check box or radio button change its state first.
        ::SendMessageW(::GetDlgItem(page, id), BM_CLICK, 0, 0);
    }
    // Sends WM_COMMAND straight to the page instead of clicking the control, so the handler runs
    // even when the button is disabled; the tests use this to check that handlers ignore commands
    // they cannot carry out.
    static void SendCommand(HWND page, int id)
    {
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(page, id)));
    }
    static bool Checked(HWND page, int id) { return ::IsDlgButtonChecked(page, id) == BST_CHECKED; }
    static bool Enabled(HWND page, int id) { return ::IsWindowEnabled(::GetDlgItem(page, id)) != FALSE; }
    // Checks the control's own WS_VISIBLE flag; IsWindowVisible would also depend on the page and
    // its parents being visible.
    static bool Visible(HWND page, int id)
    {
        return (::GetWindowLongPtrW(::GetDlgItem(page, id), GWL_STYLE) & WS_VISIBLE) != 0;
    }

    static std::vector<std::wstring> ComboTexts(HWND combo)
    {
        std::vector<std::wstring> texts;
        const auto count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[64] = {};
            ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            texts.push_back(text);
        }
        return texts;
    }
    // "(none)" for no selection keeps failed comparisons readable.
    static std::wstring ComboSelection(HWND combo)
    {
        const auto selected = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
        if (selected == CB_ERR) {
            return L"(none)";
        }
        wchar_t text[64] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
        return text;
    }
    // CB_SELECTSTRING with -1 searches the whole list for an item that begins with the text, so
    // "44.100" selects "44.100 kHz".
    static void SelectComboText(HWND combo, const wchar_t* text)
    {
        ::SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    }
    // The list's rows, each as its cells joined by " | ".
    static std::vector<std::wstring> ListRows(HWND list, int columns)
    {
        std::vector<std::wstring> rows;
        const auto count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            std::wstring line;
            for (int column = 0; column < columns; ++column) {
                wchar_t text[128] = {};
                LVITEMW item{};
                item.iSubItem = column;
                item.pszText = text;
                item.cchTextMax = 128;
                ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
                line += (column == 0 ? L"" : L" | ") + std::wstring(text);
            }
            rows.push_back(line);
        }
        return rows;
    }
    // A row of -1 makes LVM_SETITEMSTATE apply to every item, so with state 0 it clears the
    // selection from all rows.
    static void SelectRow(HWND list, int row)
    {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = row >= 0 ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }

    // Members of a derived fixture, such as its page, are destroyed before these base members, so
    // the host window outlives every page created in it.
    PageHost host;
    BoxWatcher boxes;
    SimDriver sim;
    std::wstring name;
    // Held by pointer so they exist only after StartServer and TearDown can destroy them in order.
    std::unique_ptr<OxluneNamedServer> server;
    std::unique_ptr<ServerLoop> loop;
    OxluneCplClient client;
};

// ---------------------------------------------------------------------------------------
// Sample rate

class SampleRatePageTest : public PageTest {
protected:
    // The device, its PCM rates and its DSD rate are set before the server starts and the client
    // connects, so the page's first read sees them.
    void SetUp() override
    {
        PageTest::SetUp();
        Plug("KV000001", "dsd");
        Command("rates 44100 48000");
        Command("dsd-rates 2822400");
        StartServer();
        Connect();
        Open(page);
    }
    // The rate list is looked up again on each call, from the page's window.
    HWND Combo() { return ::GetDlgItem(page.GetPageWindow(), IDC_RATE_COMBO); }

    // Built from the client before SetUp runs; the page window itself is created in Open.
    FormSampleRate page{client};
};

TEST_F(SampleRatePageTest, RatesReadInKilohertzWithTheCurrentOneSelectedAndTheDsdLineForADsdRate)
{
    EXPECT_EQ((std::vector<std::wstring>{L"44.100 kHz", L"48.000 kHz", L"2822.400 kHz"}), ComboTexts(Combo()));
    EXPECT_EQ(L"48.000 kHz", ComboSelection(Combo()));
    EXPECT_FALSE(Visible(page.GetPageWindow(), IDC_RATE_DSD));
    EXPECT_TRUE(Enabled(page.GetPageWindow(), IDC_RATE_APPLY));

    // An ASIO host switched to DSD.
    ASSERT_EQ(0u, client.SetSampleRate(2822400));
    // The page reads the driver again only when Refresh is called here.
    page.Refresh();
    EXPECT_EQ(L"2822.400 kHz", ComboSelection(Combo()));
    EXPECT_TRUE(Visible(page.GetPageWindow(), IDC_RATE_DSD));
}

TEST_F(SampleRatePageTest, ApplyChangesTheRateThroughTheServer)
{
    // The prefix selects "44.100 kHz"; Apply then has to carry 44100 through the server to the
    // simulator.
    SelectComboText(Combo(), L"44.100");
    SendCommand(page.GetPageWindow(), IDC_RATE_APPLY);
    EXPECT_EQ("44100", State("rate"));
    EXPECT_EQ(L"44.100 kHz", ComboSelection(Combo()));
    EXPECT_TRUE(boxes.Take().empty());
}

TEST_F(SampleRatePageTest, ApplyingADsdRateWarnsAndSendsNothing)
{
    // The DSD entry is selectable in the list, but Apply refuses it.
    SelectComboText(Combo(), L"2822.400");
    SendCommand(page.GetPageWindow(), IDC_RATE_APPLY);
    EXPECT_EQ((std::vector<std::wstring>{L"Changing to this the sample rate prohibited.\n"
                                         L"It sample rate can be installed only from ASIO host for DSD mode."}),
              boxes.Take());
    EXPECT_EQ("48000", State("rate"));
    // The simulator counts rate changes that reached it; zero shows the page sent no request at
    // all.
    EXPECT_EQ("0", State("announced")) << "no rate change reached the server";
    // The refresh that follows reselects the current rate.
    EXPECT_EQ(L"48.000 kHz", ComboSelection(Combo()));
}

TEST_F(SampleRatePageTest, AFailingChangeShowsTheSentenceWithTheStatusName)
{
    // The next rate-apply request fails with OXLUNE_STATUS_NOT_POSSIBLE, and the box must name
    // that status.
    Command("fail-next " + Hex(OXLUNE_IOCTL_APPLY_SAMPLE_RATE) + " " + Hex(OXLUNE_STATUS_NOT_POSSIBLE));
    SelectComboText(Combo(), L"44.100");
    SendCommand(page.GetPageWindow(), IDC_RATE_APPLY);
    EXPECT_EQ((std::vector<std::wstring>{L"Changing the sample rate failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."}),
              boxes.Take());
    // The page refreshes after the failure and shows the driver's rate again.
    EXPECT_EQ(L"48.000 kHz", ComboSelection(Combo()));
}

TEST_F(SampleRatePageTest, ApplyWithoutASelectionOrWithoutTheDriverSendsNothing)
{
    ::SendMessageW(Combo(), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SendCommand(page.GetPageWindow(), IDC_RATE_APPLY);
    EXPECT_EQ("0", State("announced"));

    // Once the client has disconnected, Refresh empties the list and disables both controls.
    client.Disconnect();
    page.Refresh();
    EXPECT_EQ(0, ::SendMessageW(Combo(), CB_GETCOUNT, 0, 0));
    EXPECT_FALSE(Enabled(page.GetPageWindow(), IDC_RATE_COMBO));
    EXPECT_FALSE(Enabled(page.GetPageWindow(), IDC_RATE_APPLY));
    // The command still reaches the handler, which must send nothing while the client is
    // disconnected.
    SendCommand(page.GetPageWindow(), IDC_RATE_APPLY);
    EXPECT_EQ("48000", State("rate"));
    EXPECT_EQ("0", State("announced"));
}

// Counts in the driver's records are not trusted: a rate list that claims more rates than
// its table holds shows the table and no more.
TEST_F(PageTest, ARateListCountBeyondItsTableShowsOnlyTheTable)
{
    // No server here: the client connects and the handler below answers the rate request.
    Connect();
    // Replaces the simulator's answer with a count of all ones and a full table of 1000, 2000,
    // 3000 and so on, one entry for each of kOxluneMaxSampleRates slots; the current rate 3000 is
    // the third entry.
    sim.SetHandler(OXLUNE_IOCTL_GET_SAMPLE_RATES, [](SimConnection&, SimRequest& r) -> uint32_t {
        OxluneSampleRates rates{};
        rates.current = 3000;
        rates.count = 0xFFFFFFFF;
        for (uint32_t i = 0; i < kOxluneMaxSampleRates; ++i) {
            rates.rates[i] = (i + 1) * 1000;
        }
        return SimWriteOutput(r, rates);
    });
    FormSampleRate page(client);
    Open(page);
    HWND combo = ::GetDlgItem(page.GetPageWindow(), IDC_RATE_COMBO);
    const std::vector<std::wstring> texts = ComboTexts(combo);
    // The list holds one line for each slot of the table, however large the count.
    ASSERT_EQ(kOxluneMaxSampleRates, texts.size());
    EXPECT_EQ(L"1.000 kHz", texts.front());
    EXPECT_EQ(L"12.000 kHz", texts.back());
    EXPECT_EQ(L"3.000 kHz", ComboSelection(combo));
}

// The sample rate page inside the main window: Apply goes to the server, and the
// server's 3010 and 3011 bring the status bar and the page to the new rate.
TEST_F(PageTest, ARateChosenInTheMainWindowReachesTheStatusBarThroughTheNotifications)
{
    DeleteCplSettings();
    Plug("KV000001");
    StartServer();
    // The frame finds the simulator through the device name.
    CplContext context;
    context.deviceName = name;
    context.noTray = true;
    {
        // Scoped so the frame is destroyed before the quit message it leaves behind is removed
        // below.
        MainFrame frame(context);
        ASSERT_NE(nullptr, frame.CreateMainWindow(DefaultWindowRect()));
        frame.ShowWindow(SW_SHOW);
        // Pumping messages lets the frame create its pages and select the sample rate item in its
        // tree.
        ASSERT_TRUE(PumpUntil([&] { return SelectedTreeText(frame.Selection().Tree()) == L"Sample Rate"; }));
        HWND page = frame.SampleRatePage().GetPageWindow();
        HWND combo = ::GetDlgItem(page, IDC_RATE_COMBO);
        ASSERT_EQ(L"48.000 kHz", ComboSelection(combo));

        SelectComboText(combo, L"44.100");
        SendCommand(page, IDC_RATE_APPLY);
        EXPECT_EQ("44100", State("rate"));
        // The status bar changes only when the server's notifications arrive and the message loop
        // is pumped.
        ASSERT_TRUE(PumpUntil([&] {
            return frame.StatusBar().GetPaneText(MainFrame::kRatePane) == L"Current sampling rate: 44.100 kHz";
        }));
        // Another program changes it back: only the notifications can tell the panel.
        OxluneCplClient other;
        ASSERT_EQ(0u, other.ConnectPanel(name.c_str()));
        // This client has no tie to the frame, so only the server's notifications can bring the
        // change to the status bar and the page.
        ASSERT_EQ(0u, other.SetSampleRate(48000));
        EXPECT_TRUE(PumpUntil([&] {
            return frame.StatusBar().GetPaneText(MainFrame::kRatePane) == L"Current sampling rate: 48.000 kHz" &&
                   ComboSelection(combo) == L"48.000 kHz";
        }));
    }
    // The main window ends the thread's message loop as it goes; the quit message would end
    // the next message box of this thread before anybody saw it.
    MSG quit;
    // The filter from WM_QUIT to WM_QUIT removes only quit messages and leaves anything else
    // queued.
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    DeleteCplSettings();
}

// ---------------------------------------------------------------------------------------
// Buffer settings

class BufferPageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // No buffer sizes are set here; the simulator starts with streaming class 2 and ASIO class
        // 1, which the later tests rely on.
        Plug("KV000001");
        StartServer();
        Connect();
        Open(page);
    }
    HWND Page() { return page.GetPageWindow(); }
    HWND Streaming() { return ::GetDlgItem(Page(), IDC_STREAM_BUFFER_COMBO); }
    HWND Asio() { return ::GetDlgItem(Page(), IDC_ASIO_BUFFER_COMBO); }

    FormBufferSettings page{client};
};

// Each list's index is the class number: streaming class 3 is "Large" in Minimum, ExtraSmall,
// Small, Large, and ASIO class 1 is "Small".
TEST_F(BufferPageTest, ClassNamesAndLengthsAsTheDriverReportsThem)
{
    EXPECT_EQ((std::vector<std::wstring>{L"Minimum", L"ExtraSmall", L"Small", L"Large", L"ExtraLarge", L"Safe"}),
              ComboTexts(Streaming()));
    EXPECT_EQ((std::vector<std::wstring>{L"Minimum", L"Small", L"Large", L"Maximum"}), ComboTexts(Asio()));

    Command("buffer-sizes streaming-class=3 asio-class=1 streaming-us=5333 asio-us=2666 asio-samples=128");
    page.Refresh();
    EXPECT_EQ(L"Large", ComboSelection(Streaming()));
    EXPECT_EQ(L"Small", ComboSelection(Asio()));
    // 5333 microseconds read "5.3 millisecs" and 2666 read "2.6", not 2.7, so the tenths are cut
    // off, not rounded; only the ASIO line adds a sample count.
    EXPECT_EQ(L"5.3 millisecs\n", WindowText(::GetDlgItem(Page(), IDC_STREAM_BUFFER_LENGTH)));
    EXPECT_EQ(L"2.6 millisecs\n128 samples", WindowText(::GetDlgItem(Page(), IDC_ASIO_BUFFER_LENGTH)));
}

TEST_F(BufferPageTest, AClassWithoutAnEntryKeepsTheSelectionAndApplySendsNothingWithoutOne)
{
    Command("buffer-sizes streaming-class=2 asio-class=1");
    page.Refresh();
    // Class 7 has no entry in the six-item streaming list, so Refresh leaves "Small" from the
    // previous read selected.
    Command("buffer-sizes streaming-class=7");
    page.Refresh();
    EXPECT_EQ(L"Small", ComboSelection(Streaming()));

    // A list without a selection has no class to send: nothing reaches the driver.
    ::SendMessageW(Streaming(), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // The ASIO list does have a selection, but without a streaming class nothing is sent, so the
    // ASIO class stays 1 as well.
    SelectComboText(Asio(), L"Maximum");
    SendCommand(Page(), IDC_BUFFER_APPLY);
    EXPECT_EQ("7", State("streaming-class"));
    EXPECT_EQ("1", State("asio-class"));
}

TEST_F(BufferPageTest, ApplySendsBothClassesAndTheThirdSettingUnchanged)
{
    // The third value is not shown on the page; Apply must send back what the driver holds.
    Command("buffer-sizes third=9");
    page.Refresh();
    SelectComboText(Streaming(), L"ExtraLarge");
    SelectComboText(Asio(), L"Maximum");
    SendCommand(Page(), IDC_BUFFER_APPLY);
    // "ExtraLarge" is index 4 in the streaming list and "Maximum" index 3 in the ASIO list.
    EXPECT_EQ("4", State("streaming-class"));
    EXPECT_EQ("3", State("asio-class"));
    EXPECT_EQ("9", State("third"));
    EXPECT_EQ(L"ExtraLarge", ComboSelection(Streaming()));
}

TEST_F(BufferPageTest, FailuresOfApplyShowTheirSentences)
{
    struct Case {
        uint32_t code;
        const wchar_t* text;
    };
    // Apply reads the sizes before it writes them, so a failure of either request ends it with its
    // own sentence.
    const Case cases[] = {
        {OXLUNE_IOCTL_GET_BUFFER_SIZES, L"Get the buffer sizes failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
        {OXLUNE_IOCTL_APPLY_BUFFER_SIZES, L"Changing the buffer sizes failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
    };
    for (const Case& c : cases) {
        // The simulator's state does not change between cases, since each Apply fails.
        Command("fail-next " + Hex(c.code) + " " + Hex(OXLUNE_STATUS_NOT_POSSIBLE));
        SelectComboText(Streaming(), L"Safe");
        SendCommand(Page(), IDC_BUFFER_APPLY);
        EXPECT_EQ(std::vector<std::wstring>{c.text}, boxes.Take());
        EXPECT_EQ("2", State("streaming-class"));
        // Class 2 is "Small", so the selected "Safe" is replaced by the driver's class.
        EXPECT_EQ(L"Small", ComboSelection(Streaming())) << "the page refreshed after the failure";
    }
}

TEST_F(BufferPageTest, WithoutTheDriverTheControlsAreDisabledAndApplyDoesNothing)
{
    client.Disconnect();
    page.Refresh();
    // The length labels are disabled along with the lists and the Apply button.
    for (int id : {IDC_STREAM_BUFFER_COMBO, IDC_STREAM_BUFFER_LENGTH, IDC_ASIO_BUFFER_COMBO, IDC_ASIO_BUFFER_LENGTH,
                   IDC_BUFFER_APPLY}) {
        EXPECT_FALSE(Enabled(Page(), id)) << id;
    }
    const std::wstring length = WindowText(::GetDlgItem(Page(), IDC_ASIO_BUFFER_LENGTH));
    EXPECT_FALSE(length.empty()) << "the texts stay";
    SelectComboText(Streaming(), L"Safe");
    SendCommand(Page(), IDC_BUFFER_APPLY);
    EXPECT_EQ("2", State("streaming-class"));
    // With the client disconnected the handler neither applies nor refreshes, so "Safe" stays
    // selected.
    EXPECT_EQ(L"Safe", ComboSelection(Streaming())) << "no refresh either";
}

// ---------------------------------------------------------------------------------------
// Devices

class DevicesPageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The keys of both devices are kept for the streaming selections the tests make.
        Plug("KV000001", "", &first0, &first1);
        Plug("KV000002", "", &second0, &second1);
        StartServer();
        Connect();
        Open(page);
    }
    HWND Page() { return page.GetPageWindow(); }
    HWND List() { return ::GetDlgItem(Page(), IDC_DEVICE_LIST); }
    // The client's device list is read first, then the page fills itself from it.
    void Reread()
    {
        RefreshDevices();
        page.Refresh();
    }

    FormDevices page{client};
    uint32_t first0 = 0, first1 = 0, second0 = 0, second1 = 0;
};

TEST_F(DevicesPageTest, RowsShowTheSerialsAndWhichDeviceStreams)
{
    ASSERT_EQ(0u, client.SelectStreamingDevice({second0, second1}, OXLUNE_STREAMING_MODE_SINGLE));
    Reread();
    // The third column has "X" for the device that streams.
    EXPECT_EQ((std::vector<std::wstring>{L"Kuvo | KV000001 | ", L"Kuvo | KV000002 | X"}), ListRows(List(), 3));
}

TEST_F(DevicesPageTest, SelectForStreamingNeedsASelectedRow)
{
    ASSERT_EQ(0u, client.SelectStreamingDevice({first0, first1}, OXLUNE_STREAMING_MODE_SINGLE));
    Reread();
    // After a refresh no row is selected, so the button is disabled.
    EXPECT_FALSE(Enabled(Page(), IDC_SELECT_STREAMING));
    // A command that arrives without a selection is ignored.
    const std::string before = State("device");
    SendCommand(Page(), IDC_SELECT_STREAMING);
    EXPECT_EQ(before, State("device"));

    // Selecting the row through the list enables the button without any refresh.
    SelectRow(List(), 1);
    EXPECT_TRUE(Enabled(Page(), IDC_SELECT_STREAMING));
    SendCommand(Page(), IDC_SELECT_STREAMING);
    RefreshDevices();
    page.Refresh();
    EXPECT_EQ((std::vector<std::wstring>{L"Kuvo | KV000001 | ", L"Kuvo | KV000002 | X"}), ListRows(List(), 3));
    EXPECT_FALSE(Enabled(Page(), IDC_SELECT_STREAMING)) << "the refresh cleared the selection";
}

// Each mode button sends the key 0, 0 with its mode; the mode changes but the selected device does
// not.
TEST_F(DevicesPageTest, TheModeButtonsSendKeyZeroWithTheirMode)
{
    ASSERT_EQ(0u, client.SelectStreamingDevice({second0, second1}, OXLUNE_STREAMING_MODE_SINGLE));
    Reread();
    const std::string device = State("device");

    Click(Page(), IDC_MODE_ALL);
    EXPECT_EQ("1", State("mode"));
    EXPECT_EQ(device, State("device")) << "the key 0, 0 selects no device";
    Reread();
    // In the all-devices mode every row is marked "X".
    EXPECT_EQ((std::vector<std::wstring>{L"Kuvo | KV000001 | X", L"Kuvo | KV000002 | X"}), ListRows(List(), 3));
    EXPECT_TRUE(Checked(Page(), IDC_MODE_ALL));

    Click(Page(), IDC_MODE_SINGLE);
    EXPECT_EQ("0", State("mode"));
    EXPECT_EQ(device, State("device"));
    Reread();
    EXPECT_EQ((std::vector<std::wstring>{L"Kuvo | KV000001 | ", L"Kuvo | KV000002 | X"}), ListRows(List(), 3));
    EXPECT_TRUE(Checked(Page(), IDC_MODE_SINGLE));
    EXPECT_FALSE(Checked(Page(), IDC_MODE_ALL));
}

TEST_F(DevicesPageTest, AModeWithoutAButtonLeavesTheButtonsAsTheyAre)
{
    // The modes are set in the simulator directly, so the page only learns them at Refresh.
    Command("streaming-mode 1");
    page.Refresh();
    EXPECT_TRUE(Checked(Page(), IDC_MODE_ALL));
    Command("streaming-mode 2");
    page.Refresh();
    // Mode 2 has no button, so the check from mode 1 stays.
    EXPECT_TRUE(Checked(Page(), IDC_MODE_ALL));
    EXPECT_FALSE(Checked(Page(), IDC_MODE_SINGLE));
}

TEST_F(DevicesPageTest, AFailingSelectionShowsTheSentenceAndTheServicesState)
{
    // The selection request fails with OXLUNE_STATUS_NO_STREAMING_DEVICE; the box adds a line for
    // that status after the usual sentence.
    Command("fail-next " + Hex(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE) + " " + Hex(OXLUNE_STATUS_NO_STREAMING_DEVICE));
    Click(Page(), IDC_MODE_ALL);
    EXPECT_EQ((std::vector<std::wstring>{L"Selecting the streaming device failed. "
                                         L"(Status=OXLUNE_STATUS_NO_STREAMING_DEVICE).\n"
                                         L"There is no device selected for streaming."}),
              boxes.Take());
    EXPECT_EQ("0", State("mode"));
    // The page refreshes after the failure, and the mode the service kept is single.
    EXPECT_TRUE(Checked(Page(), IDC_MODE_SINGLE)) << "the refresh shows the mode the service kept";
}

TEST_F(DevicesPageTest, ColumnsShareA700PixelList)
{
    HWND list = List();
    const RECT window = Window(list).GetWindowRect();
    const RECT client = Window(list).GetClientRect();
    // The list's window width minus its client width is the frame; adding it makes the client area
    // exactly 700 pixels wide.
    const int frame = (window.right - window.left) - client.right;
    ::SetWindowPos(list, nullptr, 0, 0, 700 + frame, window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(700, Window(list).GetClientRect().right);
    // Column widths are computed in OnSize from the client width.
    page.OnSize();
    EXPECT_EQ(200, ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(233, ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));
    EXPECT_EQ(140, ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 2, 0));
}

// ---------------------------------------------------------------------------------------
// Device page

class DevicePageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        Plug("KV000001", "", &key0, &key1);
        // The "usb1" option puts the second device on a USB 1.1 port; that device cannot stream.
        Plug("KV000002", "usb1");
        StartServer();
        Connect();
    }
    void OpenFor(uint32_t k0, uint32_t k1)
    {
        // Each call replaces the page and destroys the previous one, so every case reads a fresh
        // page for the given key.
        page = std::make_unique<FormDevice>(client, host.Get(), OxluneDeviceKey{k0, k1}, nullptr, nullptr);
        Open(*page);
    }
    HWND Page() { return page->GetPageWindow(); }
    std::wstring Info() { return WindowText(::GetDlgItem(Page(), IDC_DEVICE_INFO)); }

    uint32_t key0 = 0, key1 = 0;
    std::unique_ptr<FormDevice> page;
};

TEST_F(DevicePageTest, TheInformationTextNamesTheDevicesState)
{
    struct Case {
        size_t device;   // 0 on a high-speed port, 1 on a USB 1.1 port
        size_t selected; // the device selected for streaming
        uint32_t mode;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, 0, OXLUNE_STREAMING_MODE_SINGLE, L"Kuvo\nSerial: KV000001\n\nThis device is selected for streaming."},
        {0, 1, OXLUNE_STREAMING_MODE_SINGLE, L"Kuvo\nSerial: KV000001\n\nThis device is not streaming."},
        // Whatever its selection says.
        {1, 1, OXLUNE_STREAMING_MODE_SINGLE, L"Kuvo\nSerial: KV000002\n\nConnected to USB 1.1 port. CANNOT stream audio!"},
        {1, 0, OXLUNE_STREAMING_MODE_SINGLE, L"Kuvo\nSerial: KV000002\n\nConnected to USB 1.1 port. CANNOT stream audio!"},
    };
    // Records come from the simulator's kernel in plug order: index 0 is the high-speed device,
    // index 1 the USB 1.1 device.
    const std::vector<OxluneDeviceRecord> records = sim.Kernel().Devices();
    ASSERT_EQ(2u, records.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " " << c.selected);
        const OxluneStatus selected =
            client.SelectStreamingDevice(OxluneDeviceKey::Of(records[c.selected]), c.mode);
        // The USB 1.1 device is selected, but the service cannot bring streaming up on it.
        ASSERT_TRUE(selected == 0 || (c.selected == 1 && selected == OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE)) << selected;
        // The client's list must hold the new selection before the page is built from it.
        RefreshDevices();
        OpenFor(records[c.device].key0, records[c.device].key1);
        EXPECT_EQ(c.text, Info());
    }
}

TEST_F(DevicePageTest, SwitchesReachTheDeviceAndThePolicyWordKeepsItsOtherBits)
{
    // The policy word starts at 6, bit 0 clear, so the rate switch is off.
    Command("policy 6");
    OpenFor(key0, key1);
    EXPECT_FALSE(Checked(Page(), IDC_VOLUME_BYPASS));
    EXPECT_FALSE(Checked(Page(), IDC_FORBID_RATE_CHANGE));

    Click(Page(), IDC_VOLUME_BYPASS);
    // The bypass switch reaches the device's mixer, not the policy word.
    EXPECT_TRUE(DeviceBypass("KV000001"));
    // Setting bit 0 turns 6 into 7 and clearing it gives 6 again; the other bits stay.
    Click(Page(), IDC_FORBID_RATE_CHANGE);
    EXPECT_EQ("7", State("policy"));
    Click(Page(), IDC_FORBID_RATE_CHANGE);
    EXPECT_EQ("6", State("policy"));
    EXPECT_TRUE(boxes.Take().empty());

    // What the device has is what the page shows at its next refresh.
    Command("bypass KV000001 off");
    Command("policy 1");
    // The page takes both switches from the driver, not from its last clicks.
    page->Refresh();
    EXPECT_FALSE(Checked(Page(), IDC_VOLUME_BYPASS));
    EXPECT_TRUE(Checked(Page(), IDC_FORBID_RATE_CHANGE));
}

TEST_F(DevicePageTest, AFailedSwitchShowsItsSentenceAndWhatTheDriverHas)
{
    struct Case {
        int box;
        bool on; // what the driver has before and after the failed click
        uint32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {IDC_VOLUME_BYPASS, true, OXLUNE_IOCTL_SET_VOLUME_BYPASS,
         L"Set Bypass volume failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
        {IDC_VOLUME_BYPASS, false, OXLUNE_IOCTL_SET_VOLUME_BYPASS,
         L"Set Bypass volume failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
        {IDC_FORBID_RATE_CHANGE, true, OXLUNE_IOCTL_APPLY_POLICY,
         L"Changing the policy failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
        {IDC_FORBID_RATE_CHANGE, false, OXLUNE_IOCTL_APPLY_POLICY,
         L"Changing the policy failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE)."},
    };
    OpenFor(key0, key1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box << (c.on ? " on" : " off"));
        // The state the case needs is set in the simulator and read in by Refresh before the
        // click.
        Command(c.box == IDC_VOLUME_BYPASS ? std::string("bypass KV000001 ") + (c.on ? "on" : "off")
                                           : std::string("policy ") + (c.on ? "1" : "0"));
        page->Refresh();
        ASSERT_EQ(c.on, Checked(Page(), c.box));
        Command("fail-next " + Hex(c.code) + " " + Hex(OXLUNE_STATUS_NOT_POSSIBLE));
        // The click flips the check box first; after the failure the page shows what the driver
        // has, so the box ends as it began.
        Click(Page(), c.box);
        EXPECT_EQ(std::vector<std::wstring>{c.text}, boxes.Take());
        EXPECT_EQ(c.on, Checked(Page(), c.box));
    }
}

TEST_F(DevicePageTest, AVanishedDeviceShowsNoTextAndKeepsItsSwitches)
{
    Command("bypass KV000001 on");
    Command("policy 1");
    OpenFor(key0, key1);
    ASSERT_TRUE(Checked(Page(), IDC_VOLUME_BYPASS));
    Command("unplug KV000001");
    // The client's list no longer holds the device, so the page finds no record for its key.
    RefreshDevices();
    page->Refresh();
    EXPECT_EQ(L"", Info());
    EXPECT_TRUE(Checked(Page(), IDC_VOLUME_BYPASS));
    EXPECT_TRUE(Checked(Page(), IDC_FORBID_RATE_CHANGE));
}

// ---------------------------------------------------------------------------------------
// ASIO channels

TEST_F(PageTest, AChannelWhoseInformationFailsLeavesOnlyItsOwnRow)
{
    // The rows show the name with a space where the option has an underscore.
    Plug("KV000001", "name=Studio_Kuvo analog=2 spdif=2");
    Connect();
    Command("streaming-mode 1");

    // The second information request of a refresh fails.
    const SimDriver::RequestHandler info = sim.Handler(OXLUNE_IOCTL_GET_CHANNEL_INFO);
    // Shared, so the copies held by the handler and the test count together and the test can reset
    // the count for the second page.
    auto calls = std::make_shared<std::atomic<int>>(0);
    sim.SetHandler(OXLUNE_IOCTL_GET_CHANNEL_INFO, [info, calls](SimConnection& c, SimRequest& r) -> uint32_t {
        // Call 2 is the second channel, "Analog In 2", so only its row is missing from the four.
        return ++*calls == 2 ? OXLUNE_STATUS_OBJECT_NOT_FOUND : info(c, r);
    });

    FormInChannels inputs(client);
    Open(inputs);
    HWND list = ::GetDlgItem(inputs.GetPageWindow(), IDC_CHANNEL_LIST);
    EXPECT_EQ((std::vector<std::wstring>{L"Studio Kuvo | Analog In 1", L"Studio Kuvo | SPDIF In 1",
                                         L"Studio Kuvo | SPDIF In 2"}),
              ListRows(list, 2));
    const int width = Window(list).GetClientRect().right;
    // The two columns split the client width evenly.
    EXPECT_EQ(width / 2, ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
    EXPECT_EQ(width / 2, ::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0));

    // Reset so the output page's second channel, "Analog Out 2", fails in the same way.
    calls->store(0);
    FormOutChannels outputs(client);
    Open(outputs);
    EXPECT_EQ((std::vector<std::wstring>{L"Studio Kuvo | Analog Out 1", L"Studio Kuvo | SPDIF Out 1",
                                         L"Studio Kuvo | SPDIF Out 2"}),
              ListRows(::GetDlgItem(outputs.GetPageWindow(), IDC_CHANNEL_LIST), 2));

    // A failing list leaves the page empty.
    Command("fail-next " + Hex(OXLUNE_IOCTL_GET_INPUT_CHANNELS) + " " + Hex(OXLUNE_STATUS_NOT_POSSIBLE));
    // With the channel list request failing, Refresh leaves the list empty.
    inputs.Refresh();
    EXPECT_TRUE(ListRows(list, 2).empty());
}

// ---------------------------------------------------------------------------------------
// Driver information

TEST_F(PageTest, DriverInformationReadsAsOneTextWithTabsAndBlanks)
{
    struct Case {
        const char* version;
        const wchar_t* text;
    };
    // The six numbers give the interface version, the driver version and the build: "2 0 3 12 5 0"
    // reads interface 2.0, driver 3.12.5, and 0 release; a last 1 reads debug.
    const Case cases[] = {
        {"version 2 0 3 12 5 0", L"\nDriver version: \t  3.12.5\nBuild type: \t  release \n\nInterface version: 2.0\n"},
        {"version 2 1 4 0 77 1", L"\nDriver version: \t  4.0.77\nBuild type: \t  debug \n\nInterface version: 2.1\n"},
    };
    Connect();
    FormDrvInfo page(client);
    Open(page);
    for (const Case& c : cases) {
        Command(c.version);
        page.Refresh();
        EXPECT_EQ(c.text, WindowText(::GetDlgItem(page.GetPageWindow(), IDC_DRVINFO_TEXT)));
    }
    // Without the driver the text stays.
    client.Disconnect();
    // With the client disconnected, Refresh leaves the last text in place.
    page.Refresh();
    EXPECT_EQ(cases[1].text, WindowText(::GetDlgItem(page.GetPageWindow(), IDC_DRVINFO_TEXT)));
}

// ---------------------------------------------------------------------------------------
// Status information

class StatusPageTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        Connect();
        // Created but not shown; the tests call Show themselves, since showing the page starts its
        // timer.
        ASSERT_NE(nullptr, page.Create(host.Get()));
        host.Fit(Page());
    }
    HWND Page() { return page.GetPageWindow(); }
    HWND List() { return ::GetDlgItem(Page(), IDC_COUNTER_LIST); }
    // The text of the value column, column 1, of a row.
    std::wstring Value(int row)
    {
        wchar_t text[32] = {};
        LVITEMW item{};
        item.iSubItem = 1;
        item.pszText = text;
        item.cchTextMax = 32;
        ::SendMessageW(List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    // The text colour the page gives the list's cell.
    COLORREF CellColour(int row, int column)
    {
        // Builds the notification the list sends before it paints one cell, so the page's
        // custom-draw handler can be called without painting.
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdr.hwndFrom = List();
        draw.nmcd.hdr.idFrom = IDC_COUNTER_LIST;
        draw.nmcd.hdr.code = NM_CUSTOMDRAW;
        draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
        draw.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
        draw.iSubItem = column;
        // A colour the page never uses, so a cell the page leaves alone would show up as this
        // value.
        draw.clrText = RGB(1, 2, 3);
        ::SendMessageW(Page(), WM_NOTIFY, IDC_COUNTER_LIST, reinterpret_cast<LPARAM>(&draw));
        // A dialog returns the result of WM_NOTIFY through DWLP_MSGRESULT; CDRF_NEWFONT tells the
        // list to use the changed colour.
        EXPECT_EQ(CDRF_NEWFONT, ::GetWindowLongPtrW(Page(), DWLP_MSGRESULT));
        return draw.clrText;
    }

    FormStatusInfo page{client};
};

TEST_F(StatusPageTest, CountersAboveZeroTurnRedAtTheNextTimedRefresh)
{
    page.Show();
    EXPECT_EQ((std::vector<std::wstring>{L"Streaming Error Count | 0", L"FIFO Error Count | 0", L"ASIO Error Count | 0",
                                         L"WDM Audio Error Count | 0", L"WDM MIDI Error Count | 0"}),
              ListRows(List(), 2));
    // Row 1 is the FIFO counter; at zero its value is black.
    EXPECT_EQ(RGB(0, 0, 0), CellColour(1, 1));

    Command("errors fifo=1");
    // Pumping messages lets the page's one-second timer fire and read the counters again.
    ASSERT_TRUE(PumpUntil([&] { return Value(1) == L"1"; })) << "the one-second timer refreshes";
    EXPECT_EQ(RGB(255, 0, 0), CellColour(1, 1));
    EXPECT_EQ(RGB(0, 0, 0), CellColour(1, 0)) << "the name stays black";
    for (int row : {0, 2, 3, 4}) {
        EXPECT_EQ(RGB(0, 0, 0), CellColour(row, 1)) << row;
    }
}

// Hide stops the timer, so TimerId reads 0, and Show starts it again.
TEST_F(StatusPageTest, TheTimerRunsOnlyWhileThePageIsCurrent)
{
    page.Show();
    EXPECT_EQ(FormStatusInfo::kTimerId, page.TimerId());
    page.Hide();
    EXPECT_EQ(0u, page.TimerId());
    Command("errors asio=5");
    // 1.5 seconds is longer than the timer's one-second period, so a timer left running would have
    // read the new count.
    PumpFor(1500);
    EXPECT_EQ(L"0", Value(2)) << "no reads while another page is shown";
    page.Show();
    EXPECT_EQ(L"5", Value(2)) << "showing the page refreshes at once";
    EXPECT_EQ(FormStatusInfo::kTimerId, page.TimerId());
}

TEST_F(StatusPageTest, TheSelectedCounterIsExplained)
{
    page.Show();
    HWND description = ::GetDlgItem(Page(), IDC_COUNTER_DESCRIPTION);
    EXPECT_EQ(L"Select a counter to see its description.", WindowText(description));
    // Row 1 is the FIFO counter.
    SelectRow(List(), 1);
    EXPECT_EQ(L"This counter is incremented if an interruption in the isochronous USB stream is detected by the "
              L"hardware. This could be caused by CRC errors on the USB. Try to use another cable, or a shorter cable, "
              L"or try to use a different USB port on your PC.",
              WindowText(description));
    // Clearing the selection brings the prompt back.
    SelectRow(List(), -1);
    EXPECT_EQ(L"Select a counter to see its description.", WindowText(description));
}

TEST_F(StatusPageTest, EveryDescriptionFitsItsBoxAtThePagesSmallestSize)
{
    page.Show();
    // Smaller than its template: the controls stay at the template's size.
    ::SetWindowPos(Page(), nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    HWND description = ::GetDlgItem(Page(), IDC_COUNTER_DESCRIPTION);
    const RECT box = Window(description).GetClientRect();
    HDC dc = ::GetDC(description);
    ASSERT_NE(nullptr, dc);
    // The box's own font is selected into the DC; otherwise the text would be measured in the DC's
    // default font.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(description, WM_GETFONT, 0, 0)));
    for (int row = 0; row < 5; ++row) {
        SelectRow(List(), row);
        const std::wstring text = WindowText(description);
        RECT needed = box;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        EXPECT_LE(needed.bottom - needed.top, box.bottom - box.top) << row;
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(description, dc);
}

// ---------------------------------------------------------------------------------------
// About box

TEST(AboutBoxTest, ShowsTheVersionAndTheLinkCentredOverItsOwner)
{
    PageHost owner;
    ::SetWindowPos(owner.Get(), nullptr, 100, 120, 600, 400, SWP_NOZORDER);
    struct Case {
        WPARAM command;
        INT_PTR result;
    };
    // Each case closes the box with its own command, and DoModal must return that command.
    for (const Case c : {Case{IDOK, IDOK}, Case{IDCANCEL, IDCANCEL}}) {
        std::wstring text, link;
        RECT box{};
        // DoModal blocks this thread until the box closes, so a second thread reads and closes it.
        std::thread reader([&] {
            // Reads the box while it is open, then closes it as a person would.
            PollUntil([&] {
                // "#32770" is the window class of dialog boxes; the caption tells this one apart.
                HWND found = ::FindWindowW(L"#32770", L"About Kuvo Control Panel");
                if (found == nullptr || !::IsWindowVisible(found)) {
                    return false;
                }
                text = WindowText(::GetDlgItem(found, IDC_ABOUT_TEXT));
                link = WindowText(::GetDlgItem(found, IDC_ABOUT_LINK));
                ::GetWindowRect(found, &box);
                ::PostMessageW(found, WM_COMMAND, c.command, 0);
                return true;
            });
        });
        CAboutDlg about;
        const INT_PTR result = about.DoModal(owner.Get());
        // Joined before the checks, so text, link and box are written before they are read.
        reader.join();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(L"Brakmoor Device Driver\nVersion 1.37.10\nCopyright Brakmoor. All rights reserved.", text);
        EXPECT_EQ(L"https://kuvo.example/", link);
        EXPECT_EQ(std::wstring(L"https://kuvo.example/"), about.Link().GetHyperLink());
        const RECT outer = Window(owner.Get()).GetWindowRect();
        // Centred within one pixel, which allows for rounding when the centre is computed.
        EXPECT_NEAR((outer.left + outer.right) / 2, (box.left + box.right) / 2, 1);
        EXPECT_NEAR((outer.top + outer.bottom) / 2, (box.top + box.bottom) / 2, 1);
    }
}

} // namespace
