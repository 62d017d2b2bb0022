// The streaming state machine, the server's commands and the driver-wide queries.
#include "SimKernelFixture.h"

#include <algorithm>

namespace {

// Each test starts with a server and a panel client, each connected in its own role, and with no
// device plugged unless the test plugs one.
class SimStreamingTest : public SimKernelFixture {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the simulator named by name is up before the two clients
        // open it.
        SimKernelFixture::SetUp();
        ASSERT_EQ(0u, server.Connect(OXLUNE_ROLE_SERVER));
        ASSERT_EQ(0u, panel.Connect(OXLUNE_ROLE_PANEL));
    }
    // Reads the state through the server's status query. A failed read returns the zeroed status,
    // so a broken connection shows up as state 0.
    uint32_t State() { return server.Status().state; }

    // Both clients are built from the fixture's name during construction. This works because
    // base-class members are initialized before these members.
    SimTestClient server{name};
    SimTestClient panel{name};
};

// Each case forces its start state directly, sends one command, and checks both the returned
// status and the state afterwards. EXPECT rather than ASSERT lets every row run, and the streamed
// from and command values name the row that failed.
TEST_F(SimStreamingTest, CommandsMoveTheStateOnlyFromTheirStates)
{
    Plug("KV1");
    struct Case {
        uint32_t from, command, argument;
        uint32_t status, to;
    } cases[] = {
        {OXLUNE_STREAMING_DOWN, 2, 1, 0, OXLUNE_STREAMING_READY},
        {OXLUNE_STREAMING_READY, 4, 0, 0, OXLUNE_STREAMING_PREPARED},
        {OXLUNE_STREAMING_PREPARED, 5, 0, 0, OXLUNE_STREAMING_RUNNING},
        {OXLUNE_STREAMING_RUNNING, 6, 0, 0, OXLUNE_STREAMING_READY},
        {OXLUNE_STREAMING_PREPARED, 6, 0, 0, OXLUNE_STREAMING_READY},
        {OXLUNE_STREAMING_READY, 3, 0, 0, OXLUNE_STREAMING_DOWN},
        {OXLUNE_STREAMING_ERROR, 1, 0, 0, OXLUNE_STREAMING_DOWN},
        {OXLUNE_STREAMING_USB11, 1, 0, 0, OXLUNE_STREAMING_DOWN},
        // Out of place.
        {OXLUNE_STREAMING_READY, 2, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_READY},
        {OXLUNE_STREAMING_DOWN, 4, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_DOWN},
        {OXLUNE_STREAMING_READY, 5, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_READY},
        {OXLUNE_STREAMING_DOWN, 6, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_DOWN},
        {OXLUNE_STREAMING_RUNNING, 1, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_RUNNING},
        {OXLUNE_STREAMING_ERROR, 2, 0, OXLUNE_STATUS_IN_ERROR_STATE, OXLUNE_STREAMING_ERROR},
        {OXLUNE_STREAMING_USB11, 2, 0, OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE, OXLUNE_STREAMING_USB11},
        {OXLUNE_STREAMING_UNDEFINED, 2, 0, OXLUNE_STATUS_NOT_POSSIBLE, OXLUNE_STREAMING_UNDEFINED},
        {OXLUNE_STREAMING_DOWN, 0, 0, OXLUNE_STATUS_INVALID_PARAMETER, OXLUNE_STREAMING_DOWN},
        {OXLUNE_STREAMING_DOWN, 7, 0, OXLUNE_STATUS_INVALID_PARAMETER, OXLUNE_STREAMING_DOWN},
    };
    for (const Case& c : cases) {
        sim.Kernel().ForceState(c.from);
        EXPECT_EQ(c.status, server.Command(c.command, c.argument)) << c.from << " command " << c.command;
        EXPECT_EQ(c.to, State()) << c.from << " command " << c.command;
    }
    EXPECT_NE(std::string::npos, sim.Command("state").find(" restart=0 ")); // from the last command 3
    // Only the server commands the state.
    sim.Kernel().ForceState(OXLUNE_STREAMING_DOWN);
    // The same command 2 from Down succeeds for the server in the first row of the table, but from
    // the panel it is refused with NOT_ALLOWED.
    EXPECT_EQ(OXLUNE_STATUS_NOT_ALLOWED, panel.Command(2, 0));
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
}

TEST_F(SimStreamingTest, BringingUpNeedsAStreamingDeviceOnAHighSpeedPort)
{
    // With nothing plugged, the bring-up fails with NO_DEVICES.
    EXPECT_EQ(OXLUNE_STATUS_NO_DEVICES, server.Command(2, 0));
    Plug("SLOW usb1");
    // The device on the slow port makes command 2 fail with NOT_IN_HIGH_SPEED_MODE and parks the
    // state in USB11. As the table shows, command 1 leads from there to Down.
    EXPECT_EQ(OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE, server.Command(2, 0));
    EXPECT_EQ(OXLUNE_STREAMING_USB11, State());
    // The reset always leaves state 6, so the server can bring down and pick another device.
    ASSERT_EQ(0u, server.Command(1, 0));
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
    const OxluneChannelKey fast = Plug("FAST");
    // The fast device is applied by its key in single mode. The next bring-up then reaches Ready
    // while the slow device is still plugged.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                               OxluneStreamingDevicePayload{fast.key0, fast.key1, OXLUNE_STREAMING_MODE_SINGLE}));
    EXPECT_EQ(0u, server.Command(2, 1));
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());

    // With the fault knob, Error stays Error after the reset (for bounded retry loops).
    ASSERT_EQ("ok", sim.Command("fault stuck on"));
    ASSERT_EQ("ok", sim.Command("fault error"));
    // With stuck on, the reset still returns 0, so the command counts as taken, yet the state
    // stays Error.
    EXPECT_EQ(0u, server.Command(1, 0));
    EXPECT_EQ(OXLUNE_STREAMING_ERROR, State());
    ASSERT_EQ("ok", sim.Command("fault stuck off"));
    // After stuck off, the same reset reaches Down and queues BRING_UP_RESTART for the server.
    // FindNotification consumes every notification ahead of it.
    EXPECT_EQ(0u, server.Command(1, 0));
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
    OxluneMessage notification;
    EXPECT_TRUE(server.FindNotification(OXLUNE_MSG_BRING_UP_RESTART, &notification));
    OxluneErrorCounters errors{};
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_ERROR_COUNTERS, &errors));
    // The one injected error shows as 1 in the streaming counter, read here by the panel.
    EXPECT_EQ(1u, errors.streaming);
}

TEST_F(SimStreamingTest, PlugAndUnplugTellTheServerAndALostStreamingDeviceIsAnError)
{
    Plug("KV1");
    Plug("KV2");
    // Each plug queues one DEVICES_CHANGED for the server and nothing for the panel.
    EXPECT_EQ((std::vector<uint32_t>{OXLUNE_MSG_DEVICES_CHANGED, OXLUNE_MSG_DEVICES_CHANGED}),
              server.DrainNotifications());
    EXPECT_TRUE(panel.DrainNotifications().empty());
    sim.Kernel().ForceState(OXLUNE_STREAMING_RUNNING);
    // Not streaming: no error.
    ASSERT_EQ("ok", sim.Command("unplug KV2"));
    EXPECT_EQ(OXLUNE_STREAMING_RUNNING, State());
    Plug("KV3");
    // Drains the notice from KV3's plug, so the next check sees only the single DEVICES_CHANGED
    // from the unplug.
    server.DrainNotifications();
    ASSERT_EQ("ok", sim.Command("unplug KV1"));
    // Losing KV1 while Running turns the state to Error, and the selection moves to the device
    // still plugged.
    EXPECT_EQ(OXLUNE_STREAMING_ERROR, State());
    EXPECT_EQ((std::vector<uint32_t>{OXLUNE_MSG_DEVICES_CHANGED}), server.DrainNotifications());
    // The remaining device streams now.
    const std::vector<OxluneDeviceRecord> selected = sim.Kernel().SelectedDevices();
    ASSERT_EQ(1u, selected.size());
    EXPECT_EQ(std::wstring(L"KV3"), selected[0].serialNumber);
    ASSERT_EQ("ok", sim.Command("unplug all"));
    // Unplugging everything returns the state to Down, even from Error, and empties the device
    // list.
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
    EXPECT_TRUE(sim.Kernel().Devices().empty());
}

TEST_F(SimStreamingTest, AStateChangeTellsThePanelOfEachStreamingDevice)
{
    // The panel shows the streaming state in its status bar and hears of it only through
    // 3040: a bring-up for an ASIO host that nobody announced left it showing "Ready".
    const OxluneChannelKey first = Plug("KV1");
    Plug("KV2");
    // Only KV1 is made the streaming device, so the bring-up must notify for KV1 alone.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                               OxluneStreamingDevicePayload{first.key0, first.key1, OXLUNE_STREAMING_MODE_SINGLE}));
    // Drains what the plugs and the apply queued, so only the bring-up's notifications remain.
    panel.DrainNotifications();
    ASSERT_EQ(0u, server.Command(2, 0));
    OxluneMessage notification;
    ASSERT_TRUE(panel.FindNotification(OXLUNE_MSG_DEVICE_STATE_CHANGED, &notification));
    OxluneTwoWordsPayload key{};
    // size passes the buffer's capacity to GetPayload. The payload is the streaming device's
    // two-word key.
    uint32_t size = sizeof(key);
    ASSERT_EQ(0u, notification.GetPayload(&key, &size));
    EXPECT_EQ(first.key0, key.word0);
    EXPECT_EQ(first.key1, key.word1);
    EXPECT_TRUE(panel.DrainNotifications().empty()); // the device that does not stream stays quiet

    // Every device streams in mode 1: each is told.
    sim.Kernel().ForceState(OXLUNE_STREAMING_DOWN);
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                               OxluneStreamingDevicePayload{0, 0, OXLUNE_STREAMING_MODE_ALL}));
    panel.DrainNotifications();
    ASSERT_EQ(0u, server.Command(2, 0));
    const std::vector<uint32_t> codes = panel.DrainNotifications();
    // With mode ALL and the zero key, both plugged devices stream, so two DEVICE_STATE_CHANGED
    // arrive, one per device.
    EXPECT_EQ(2, std::count(codes.begin(), codes.end(), OXLUNE_MSG_DEVICE_STATE_CHANGED));
}

TEST_F(SimStreamingTest, DemandCountsRaiseBringUpAndStopWhenIdle)
{
    // Each row sends one counts command and lists, in order, the server notifications it must
    // queue. The counts carry over from row to row, so the rows depend on those before them.
    struct Case {
        const char* command;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"counts demand=1", {OXLUNE_MSG_BRING_UP}},
        {"counts demand=2 exclusive=1", {}},
        {"counts demand=0 exclusive=0 lock=1", {OXLUNE_MSG_STOP_WHEN_IDLE}},
        {"counts flag=1", {OXLUNE_MSG_BRING_UP}},
        {"counts flag=0 demand2=3", {OXLUNE_MSG_STOP_WHEN_IDLE, OXLUNE_MSG_BRING_UP_FOR}},
        {"counts demand2=0", {OXLUNE_MSG_STOP_WHEN_IDLE_FOR}},
    };
    // Example of the carry-over: the second row raises demand from 1 to 2 and queues nothing. The
    // third row drops demand to 0, which queues STOP_WHEN_IDLE, and its lock=1 is still in place
    // when the status is read below.
    for (const Case& c : cases) {
        // rfind with position 0 returns 0 only when the reply starts with ok, so a reply that adds
        // text after ok still passes.
        ASSERT_EQ(0u, sim.Command(c.command).rfind("ok", 0)) << c.command;
        EXPECT_EQ(c.expected, server.DrainNotifications()) << c.command;
    }
    const OxluneStreamingStatus status = panel.Status();
    EXPECT_EQ(1u, status.changeLockCount);
    EXPECT_EQ(0u, status.streamDemandCount);
    sim.Kernel().AdjustStreamDemand(+1);
    EXPECT_EQ(1u, panel.Status().streamDemandCount);
    // Lowering the count by 5 from 1 stops at 0 instead of wrapping the unsigned value. Each
    // crossing of zero queued one notification: BRING_UP going up and STOP_WHEN_IDLE going down.
    sim.Kernel().AdjustStreamDemand(-5);
    EXPECT_EQ(0u, panel.Status().streamDemandCount);
    EXPECT_EQ((std::vector<uint32_t>{OXLUNE_MSG_BRING_UP, OXLUNE_MSG_STOP_WHEN_IDLE}), server.DrainNotifications());
}

TEST_F(SimStreamingTest, AppliedSettingsShowInTheQueries)
{
    const OxluneChannelKey first = Plug("KV1");
    // KV2 is plugged with the dsd option, 4 analog channels and spdif=0. KV1 is plugged with the
    // defaults.
    const OxluneChannelKey second = Plug("KV2 dsd analog=4 spdif=0");
    panel.DrainNotifications();

    // Rates: the PCM list while no DSD device streams.
    OxluneSampleRates rates{};
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_SAMPLE_RATES, &rates));
    // Before any DSD device streams, the list holds the 6 PCM rates, and the current rate is
    // 48000.
    EXPECT_EQ(48000u, rates.current);
    EXPECT_EQ(6u, rates.count);
    // The DSD rate is refused as invalid because the PCM list does not hold it.
    EXPECT_EQ(OXLUNE_STATUS_INVALID_SAMPLE_RATE, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{2822400}));
    EXPECT_EQ(OXLUNE_STATUS_NOT_ALLOWED, panel.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{96000}));
    // Announcing first is what makes the state command show announced=96000. The apply after it
    // sets the rate that the panel reads.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_ANNOUNCE_SAMPLE_RATE, uint32_t{96000}));
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{96000}));
    EXPECT_EQ(96000u, panel.Status().sampleRate);
    EXPECT_NE(std::string::npos, sim.Command("state").find(" announced=96000 "));
    // Not while streaming is prepared or running.
    sim.Kernel().ForceState(OXLUNE_STREAMING_RUNNING);
    // While Running, both a rate change and a buffer change are refused with NOT_POSSIBLE.
    EXPECT_EQ(OXLUNE_STATUS_NOT_POSSIBLE, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{44100}));
    EXPECT_EQ(OXLUNE_STATUS_NOT_POSSIBLE,
              server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES, OxluneBufferSizesPayload{0, 0, 0}));
    sim.Kernel().ForceState(OXLUNE_STREAMING_DOWN);
    panel.DrainNotifications(); // the state changes' own 3040s

    // Buffer sizes: classes checked, lengths follow from class and rate, the third word kept.
    EXPECT_EQ(OXLUNE_STATUS_INVALID_BUFFER_SIZE,
              server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES, OxluneBufferSizesPayload{6, 0, 0}));
    EXPECT_EQ(OXLUNE_STATUS_INVALID_BUFFER_SIZE,
              server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES, OxluneBufferSizesPayload{0, 4, 0}));
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES, OxluneBufferSizesPayload{3, 2, 77}));
    OxluneBufferSizes sizes{};
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_BUFFER_SIZES, &sizes));
    EXPECT_EQ(3u, sizes.streamingClass);
    EXPECT_EQ(2u, sizes.asioClass);
    EXPECT_EQ(77u, sizes.third);
    EXPECT_EQ(8000u, sizes.streamingMicroseconds);
    EXPECT_EQ(512u, sizes.asioSamples); // 256 at 48 kHz, doubled at 96 kHz
    // 512 samples at 96000 Hz last 5333.3 microseconds, which is reported truncated as 5333.
    EXPECT_EQ(5333u, sizes.asioMicroseconds);

    // Streaming device and mode: the flags and the panel follow.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                               OxluneStreamingDevicePayload{second.key0, second.key1, 0}));
    // Adding 1 to key1 names no plugged device, so the apply fails with NO_DEVICE.
    EXPECT_EQ(OXLUNE_STATUS_NO_DEVICE, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                                                    OxluneStreamingDevicePayload{first.key0, first.key1 + 1, 0}));
    // Mode 2 is refused as a parameter, while modes 0 and 1 are accepted elsewhere in this test.
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER,
              server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE, OxluneStreamingDevicePayload{0, 0, 2}));
    // These are the panel notices queued by the successful apply of KV2 above.
    std::vector<uint32_t> codes = panel.DrainNotifications();
    EXPECT_EQ(2, std::count(codes.begin(), codes.end(), OXLUNE_MSG_DEVICE_STATE_CHANGED));
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), OXLUNE_MSG_SETTINGS_CHANGED)); // 3001
    OxluneMessage refresh;
    EXPECT_TRUE(server.FindNotification(OXLUNE_MSG_REFRESH_CLIENTS, &refresh)); // the records' flags changed
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_SAMPLE_RATES, &rates));
    // The 6 PCM rates keep indices 0 to 5, so the first of the two added DSD rates lands at index
    // 6.
    EXPECT_EQ(8u, rates.count); // the DSD device streams: its rates join the list
    EXPECT_EQ(2822400u, rates.rates[6]);

    // Channels of the DSD device: PCM now, its DSD outputs once the rate is a DSD rate.
    OxluneChannelList inputs{}, outputs{};
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_INPUT_CHANNELS, &inputs));
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, &outputs));
    // These are KV2's 4 analog channels in each direction, because spdif=0 adds none.
    EXPECT_EQ(4u, inputs.count);
    EXPECT_EQ(4u, outputs.count);
    OxluneChannelInfo info{};
    // The 8-byte input is the two-word key of the second input channel. The reply names that
    // channel and gives its direction and owning device.
    ASSERT_EQ(0u, panel.Context().IoControl(OXLUNE_IOCTL_GET_CHANNEL_INFO, &inputs.channels[1], 8, &info,
                                            sizeof(info)));
    EXPECT_EQ(std::wstring(L"Analog In 2"), info.name);
    EXPECT_EQ(OXLUNE_CHANNEL_DIRECTION_INPUT, info.direction);
    EXPECT_EQ(second.key0, info.deviceKey0);
    EXPECT_EQ(second.key1, info.deviceKey1);
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{2822400}));
    EXPECT_TRUE(sim.Kernel().DsdActive());
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_INPUT_CHANNELS, &inputs));
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, &outputs));
    // At a DSD rate, KV2 lists no inputs and only its 2 DSD outputs.
    EXPECT_EQ(0u, inputs.count);
    ASSERT_EQ(2u, outputs.count);
    ASSERT_EQ(0u, panel.Context().IoControl(OXLUNE_IOCTL_GET_CHANNEL_INFO, &outputs.channels[0], 8, &info,
                                            sizeof(info)));
    EXPECT_EQ(OXLUNE_SAMPLE_FORMAT_DSD, info.sampleFormat);
    EXPECT_EQ(std::wstring(L"DSD Out 1"), info.name);
    // A valid first word with an unknown second word gives OBJECT_NOT_FOUND instead of a record.
    OxluneChannelKey unknown{outputs.channels[0].key0, 0x12345};
    EXPECT_EQ(OXLUNE_STATUS_OBJECT_NOT_FOUND,
              panel.Context().IoControl(OXLUNE_IOCTL_GET_CHANNEL_INFO, &unknown, 8, &info, sizeof(info)));

    // All devices stream: both devices' channels, names marked with the device number.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{48000}));
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE, OxluneStreamingDevicePayload{0, 0, 1}));
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, &outputs));
    // KV1's 18 outputs come first, so index 18 is KV2's first output, and its name carries the
    // prefix "2: ".
    EXPECT_EQ(18u + 4u, outputs.count);
    ASSERT_EQ(0u, panel.Context().IoControl(OXLUNE_IOCTL_GET_CHANNEL_INFO, &outputs.channels[18], 8, &info,
                                            sizeof(info)));
    EXPECT_EQ(std::wstring(L"2: Analog Out 1"), info.name);
    EXPECT_EQ(OXLUNE_STREAMING_MODE_ALL, panel.Status().mode);

    // Policy.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_POLICY, OXLUNE_POLICY_FORBID_RATE_CHANGE));
    uint32_t policy = 0;
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_POLICY, &policy));
    EXPECT_EQ(OXLUNE_POLICY_FORBID_RATE_CHANGE, policy);

    // Configurable rate lists; the current rate follows when it leaves the list.
    ASSERT_EQ("ok", sim.Command("rates 44100 88200"));
    ASSERT_EQ("ok", sim.Command("dsd-rates none"));
    ASSERT_EQ(0u, panel.Read(OXLUNE_IOCTL_GET_SAMPLE_RATES, &rates));
    EXPECT_EQ(2u, rates.count);
    EXPECT_EQ(44100u, rates.current);
    // A list of 13 rates is refused with a reply that starts with error.
    EXPECT_EQ(0u, sim.Command("rates 1 2 3 4 5 6 7 8 9 10 11 12 13").rfind("error", 0));
}

TEST_F(SimStreamingTest, StateListenersSeeEveryTransition)
{
    Plug("KV1");
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    sim.Kernel().AddStateListener([&](uint32_t from, uint32_t to) { seen.emplace_back(from, to); });
    ASSERT_EQ(0u, server.Command(2, 0));
    ASSERT_EQ(0u, server.Command(4, 0));
    ASSERT_EQ(0u, server.Command(5, 0));
    // Three accepted commands give exactly three listener calls, each with the state left and the
    // state entered.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {2, 3}, {3, 4}}), seen);
}

} // namespace
