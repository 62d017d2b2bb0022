// The whole chain a person uses: kuvocpl.exe, the installed service kuvosvc and a simulator
// process. The panel is driven from outside, as a person drives it: a page chosen in the
// tree, an entry chosen in its list, Apply pressed, a message box read and answered.
#include "CplTestSupport.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneStatus.h"
#include "service/ScmFixture.h"
#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"
#include "testsupport/TestWorld.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The caption the panel's message boxes carry; FindCplMessageBox looks for it together with the
// panel's process id.
constexpr wchar_t kCaption[] = L"Kuvo Control Panel";

// Formats a value as "0x" and uppercase hex digits for the simulator's fail-next command, e.g.
// 1052 gives "0x41C"; sixteen characters hold "0x", eight digits and the terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value));
    return text;
}

// Each test starts from one simulated device, the installed service running and serving it, and a
// panel process showing the Sample Rate page at 48.000 kHz.
class CplEndToEnd : public ScmFixture {
protected:
    void SetUp() override
    {
        ScmFixture::SetUp();
        DeleteCplSettings();
        ASSERT_EQ(0u, world.StartSimulator(L"cple2e", L"--devices 0")) << world.Failure();
        name = world.Name();
        // The device is plugged by command once the simulator runs, and must answer "ok" before
        // the service is pointed at it.
        ASSERT_EQ(0u, sim.Command("plug KV000001 noecho").rfind("ok", 0));
        // The order matters: the service is pointed, installed, started and seen serving before
        // the panel starts and looks for it.
        ASSERT_EQ(0u, world.PointService()) << world.Failure();
        ASSERT_EQ(0u, Svc(L"-install").exitCode);
        ASSERT_EQ(0u, Svc(L"-start").exitCode);
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
        ASSERT_EQ(0u, world.WaitServing()) << "kuvosvc did not register as the server";

        ::SetEnvironmentVariableW(kCplDeviceOverrideVariable, name.c_str());
        ASSERT_EQ(nullptr, FindCplWindow()) << "another panel runs in this prefix";
        ASSERT_EQ(0u, panel.Start(TestFolder() + L"kuvocpl.exe", L"-notray"));
        // The lambda stores the found window in frame, so the poll leaves the panel's own main
        // window for the test.
        ASSERT_TRUE(PollUntil([&] { return (frame = FindCplWindow(panel.ProcessId())) != nullptr; }));
        // Selecting is retried, since the tree may not list the page yet.
        ASSERT_TRUE(PollUntil([&] { return SelectCplTreeItem(frame, L"Sample Rate"); }));
        ASSERT_TRUE(WaitCplPainted(frame, kGuardMs));
        page = FindCplCurrentPage(frame);
        // The tests compare against this starting rate.
        ASSERT_TRUE(PollUntil([&] { return Selection() == L"48.000 kHz"; })) << "the page shows the current rate";
    }
    // Closes the panel first: ID_APP_EXIT is posted, then it is waited for or killed within 30
    // seconds; only then go the override, the service, the simulator and the settings.
    void TearDown() override
    {
        // Ends the panel by its handle; it was started here.
        if (panel.Process() != nullptr && !panel.Wait(0)) {
            if (frame != nullptr) {
                ::PostMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
            }
            (void)panel.WaitOrKill(30000); // ended either way
        }
        ::SetEnvironmentVariableW(kCplDeviceOverrideVariable, nullptr);
        ScmFixture::TearDown();
        world.Stop();
        DeleteCplSettings();
    }

    std::wstring Selection() { return ReadComboSelection(page, IDC_RATE_COMBO); }
    // The third of exactly three panes; any other result gives an empty string, so a poll
    // comparing it keeps waiting.
    std::wstring RatePane()
    {
        std::vector<std::wstring> panes;
        return ReadCplStatusBar(frame, &panes) && panes.size() == 3 ? panes[2] : std::wstring();
    }
    // The spaces around the number keep a rate from matching inside a longer one: 44100 needs "
    // rate=44100 " in the state text.
    bool SimRate(uint32_t rate)
    {
        return sim.Command("state").find(" rate=" + std::to_string(rate) + " ") != std::string::npos;
    }
    // An ASSERT failing here returns from this helper only; the test goes on.
    void ChooseAndApply(const wchar_t* rate)
    {
        ASSERT_TRUE(ChooseComboText(page, IDC_RATE_COMBO, rate));
        ASSERT_TRUE(PressControlButton(page, IDC_RATE_APPLY));
    }

    std::wstring name;
    TestWorld world;
    // A reference into world, so world must be declared before it.
    SimProcess& sim = world.Simulator();
    ChildProcess panel;
    HWND frame = nullptr;
    HWND page = nullptr;
};

TEST_F(CplEndToEnd, ARateAppliedOnThePageReachesTheDeviceAndEveryDisplayFollows)
{
    ChooseAndApply(L"44.100 kHz");
    EXPECT_TRUE(PollUntil([&] { return SimRate(44100); })) << sim.Command("state");
    EXPECT_TRUE(PollUntil([&] { return RatePane() == L"Current sampling rate: 44.100 kHz"; })) << RatePane();
    EXPECT_TRUE(PollUntil([&] { return Selection() == L"44.100 kHz"; })) << Selection();
    EXPECT_EQ(nullptr, FindCplMessageBox(kCaption, panel.ProcessId())) << "no failure to report";

    // A change made by another program reaches the page only through the service's 3011.
    OxluneCplClient other;
    // A second client of the same device sets 48000 with a 30000 timeout, and disconnects before
    // the panel is checked.
    ASSERT_EQ(0u, other.ConnectPanel(name.c_str()));
    ASSERT_EQ(0u, other.SetSampleRate(48000, 30000));
    other.Disconnect();
    EXPECT_TRUE(PollUntil([&] { return RatePane() == L"Current sampling rate: 48.000 kHz"; })) << RatePane();
    EXPECT_TRUE(PollUntil([&] { return Selection() == L"48.000 kHz"; })) << Selection();
}

TEST_F(CplEndToEnd, ARefusedRateShowsTheSentenceWithTheStatusAndKeepsTheRate)
{
    // The simulator refuses the next apply-sample-rate request with the not-possible status; the
    // command answers exactly "ok".
    ASSERT_EQ("ok", sim.Command("fail-next " + Hex(OXLUNE_IOCTL_APPLY_SAMPLE_RATE) + " " +
                                Hex(OXLUNE_STATUS_NOT_POSSIBLE)));
    ChooseAndApply(L"44.100 kHz");
    HWND box = nullptr;
    ASSERT_TRUE(PollUntil([&] { return (box = FindCplMessageBox(kCaption, panel.ProcessId())) != nullptr; }))
        << "no message box";
    EXPECT_EQ(L"Changing the sample rate failed. (Status=OXLUNE_STATUS_NOT_POSSIBLE).", ReadMessageBoxText(box));
    ASSERT_TRUE(AnswerMessageBox(box));
    EXPECT_TRUE(PollUntil([&] { return !::IsWindow(box); })) << "OK closes the box";
    // After the box the page refreshes from the driver: the rate it still has.
    EXPECT_TRUE(PollUntil([&] { return Selection() == L"48.000 kHz"; })) << Selection();
    // Checked once, not polled: the page has already shown the rate the driver kept.
    EXPECT_TRUE(SimRate(48000)) << sim.Command("state");
    EXPECT_EQ(L"Current sampling rate: 48.000 kHz", RatePane());
}

} // namespace
