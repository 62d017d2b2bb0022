// Buffers, the switch thread and the reaction to the service's notifications.
#include "AsioTestSupport.h"

#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxlunePresetDevice.h"
#include "driverlib/OxlunePresetStore.h"

#include <set>

// Fixture for the streaming tests. Prepare brings up a two-input, two-output device and leaves the
// driver Prepared with buffers for all four channels. The callbacks live in a member because the
// driver keeps the address passed to createBuffers until the buffers are disposed.
class AsioStreamingTest : public AsioFixture {
protected:
    void Prepare(long bufferSize = 64)
    {
        ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
        ASSERT_NO_FATAL_FAILURE(CreateDriver());
        ASSERT_TRUE(Init());
        callbacks = host.Callbacks();
        // On success the driver fills in each entry's two halves, which the tests read back
        // through buffers[i].buffers[0] and [1].
        ASSERT_EQ(ASE_OK, asio->createBuffers(buffers, 4, bufferSize, &callbacks));
    }
    // Returns a copy taken under the host's mutex, because the switch thread keeps appending while
    // the test reads.
    std::vector<RecordingHost::Switch> Switches()
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        return host.switches;
    }

    // Inputs 0 and 1 come first, then outputs 0 and 1, so buffers[2] is output 0 and the tests
    // index it that way.
    ASIOBufferInfo buffers[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    ASIOCallbacks callbacks{};
};

// createBuffers is accepted only in the Initialized state. A null list, null callbacks and a zero
// buffer size are rejected there, while an empty channel list is accepted.
TEST_F(AsioStreamingTest, CreateBuffersOnlyWhenInitialized)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    EXPECT_EQ(AsioStatePrepared, driver->currentState());
    ASIOBufferInfo more[1] = {{ASIOTrue, 0, {}}};
    // A second createBuffers while Prepared is refused rather than stacked on the first set.
    EXPECT_EQ(ASE_NotPresent, asio->createBuffers(more, 1, 64, &callbacks));
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
    EXPECT_EQ(AsioStateInitialized, driver->currentState());
    EXPECT_EQ(ASE_InvalidParameter, asio->createBuffers(nullptr, 1, 64, &callbacks));
    EXPECT_EQ(ASE_InvalidParameter, asio->createBuffers(more, 1, 64, nullptr));
    EXPECT_EQ(ASE_InvalidParameter, asio->createBuffers(more, 1, 0, &callbacks));
    // A zero count with valid pointers passes the parameter checks, so later createBuffers calls
    // would be refused again until dispose.
    EXPECT_EQ(ASE_OK, asio->createBuffers(more, 0, 64, &callbacks)) << "no channels is still a success";
}

TEST_F(AsioStreamingTest, ABadChannelListUndoesTheWholeCall)
{
    // Each case holds one bad entry, sometimes after good ones. The call must fail and leave no
    // channel active, no callbacks held and the state at Initialized.
    struct Case {
        const char* what;
        ASIOBufferInfo entries[3];
        long count;
    } cases[] = {
        {"output 5 of 2 (with the dummy rule not applying)", {{ASIOTrue, 0, {}}, {ASIOFalse, 5, {}}, {}}, 2},
        {"the same channel twice", {{ASIOFalse, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}}, 3},
        {"a negative index", {{ASIOTrue, -1, {}}, {}, {}}, 1},
    };
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    ASIOCallbacks hostCallbacks = host.Callbacks();
    for (Case& c : cases) {
        EXPECT_EQ(ASE_InvalidParameter, asio->createBuffers(c.entries, c.count, 64, &hostCallbacks)) << c.what;
        EXPECT_EQ(AsioStateInitialized, driver->currentState()) << c.what;
        EXPECT_EQ(nullptr, driver->hostCallbacks()) << c.what;
        EXPECT_EQ(0u, driver->channelsInUse().activeInputList().size() +
                          driver->channelsInUse().activeOutputList().size())
            << c.what;
        // The good entries that came before the bad one must not stay active either: validation
        // failing late still undoes them.
        for (long i = 0; i < c.count; ++i) {
            ASIOChannelInfo info{};
            // Maps each index into the two real channels so getChannelInfo asks about a valid one.
            // For example, 5 becomes 1 and -1 becomes 0.
            info.channel = c.entries[i].channelNum < 0 ? 0 : c.entries[i].channelNum % 2;
            info.isInput = c.entries[i].isInput;
            asio->getChannelInfo(&info);
            EXPECT_EQ(ASIOFalse, info.isActive) << c.what;
        }
    }
}

TEST_F(AsioStreamingTest, AChannelTheKernelRefusesFailsTheCall)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    ASIOCallbacks hostCallbacks = host.Callbacks();
    // Each of the two kernel requests fails exactly once (count 1). Either failure must turn into
    // ASE_HWMalfunction with everything rolled back.
    for (uint32_t code : {OXLUNE_IOCTL_ENABLE_ASIO_CHANNEL, OXLUNE_IOCTL_ATTACH_ASIO_BUFFER}) {
        SimCompletion fail;
        fail.mode = SimCompletion::Mode::Fail;
        fail.status = OXLUNE_STATUS_NO_RESOURCES;
        fail.count = 1;
        sim.SetCompletion(code, fail);
        ASIOBufferInfo entries[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        EXPECT_EQ(ASE_HWMalfunction, asio->createBuffers(entries, 2, 64, &hostCallbacks)) << std::hex << code;
        EXPECT_EQ(AsioStateInitialized, driver->currentState());
        EXPECT_EQ(0u, driver->channelsInUse().activeInputList().size());
        // Clears the forced failure before the next code, so each round fails only on its own
        // request.
        sim.ClearCompletions();
    }
    // After both refusals nothing is left attached in the kernel, so an ordinary call succeeds.
    ASIOBufferInfo entries[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    EXPECT_EQ(ASE_OK, asio->createBuffers(entries, 2, 64, &hostCallbacks)) << "the kernel still takes a new call";
}

TEST_F(AsioStreamingTest, FirstSwitchesArePrefillThenTheKernelsIndex)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(64));
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    // Before start, the driver reports position and stamp as zero and overwrites the 1/1 values
    // the test put in.
    EXPECT_EQ(ASE_OK, asio->getSamplePosition(&position, &stamp));
    EXPECT_EQ(0u, position.hi | position.lo) << "before the first switch";
    EXPECT_EQ(0u, stamp.hi | stamp.lo);
    // The last byte of output 0's second half must be zero, because the blocks start silent.
    EXPECT_EQ(uint8_t{0}, static_cast<uint8_t*>(buffers[2].buffers[1])[63]);
    // With 64 samples of 4 bytes each, the second half starts 256 bytes after the first.
    EXPECT_EQ(static_cast<uint8_t*>(buffers[0].buffers[0]) + 256, buffers[0].buffers[1]);
    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_TRUE(host.WaitForSwitches(6));
    EXPECT_EQ(ASE_OK, asio->stop());
    EXPECT_EQ(AsioStatePrepared, driver->currentState());
    const auto switches = Switches();
    ASSERT_GE(switches.size(), 6u);
    for (size_t i = 0; i < switches.size(); ++i) {
        // The first two switches are the prefill and later ones follow the kernel. The index must
        // still alternate 0, 1, 0, … and switch i must report i × 64 samples, e.g. switch 3 at
        // 192.
        EXPECT_EQ(static_cast<long>(i % 2), switches[i].index) << i;
        EXPECT_EQ(64u * i, switches[i].position) << i;
        EXPECT_FALSE(switches[i].timeInfo) << "the host did not ask for time information";
    }
    std::set<DWORD> threads;
    for (const auto& s : switches) {
        threads.insert(s.thread);
    }
    // Every switch, prefill included, must come from the one switch thread.
    EXPECT_EQ(1u, threads.size());
    asio->getSamplePosition(&position, &stamp);
    // Once the kernel has switched, the stamp is no longer zero.
    EXPECT_NE(0u, stamp.hi | stamp.lo);
}

TEST_F(AsioStreamingTest, TimeInfoOnlyForAHostThatAsksAndHasTheCallback)
{
    // answer is what the host replies to kAsioSupportsTimeInfo. Only a reply of exactly 1 together
    // with a bufferSwitchTimeInfo callback selects time info, so -1 and a missing callback both
    // fall back to the plain switch.
    struct Case {
        long answer;
        bool withCallback;
        bool expectTimeInfo;
    } cases[] = {{1, true, true}, {0, true, false}, {-1, true, false}, {1, false, false}};
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    for (const Case& c : cases) {
        host.supportsTimeInfo = c.answer;
        {
            // The record and counter are reset for each case, so WaitForSwitches(3) counts this
            // case's switches only.
            std::lock_guard<std::mutex> lock(host.mutex);
            host.switches.clear();
        }
        host.switchCount = 0;
        ASIOCallbacks hostCallbacks = host.Callbacks(c.withCallback);
        ASIOBufferInfo entries[1] = {{ASIOFalse, 0, {}}};
        ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 1, 64, &hostCallbacks));
        ASSERT_EQ(ASE_OK, asio->start());
        ASSERT_TRUE(host.WaitForSwitches(3));
        // Disposing while running ends streaming, so the next case can create buffers again.
        asio->disposeBuffers();
        for (const auto& s : Switches()) {
            EXPECT_EQ(c.expectTimeInfo, s.timeInfo) << "answer " << c.answer;
            if (s.timeInfo) {
                // These are the values the driver puts in the time info at 48 kHz; the test only
                // checks that they arrive.
                EXPECT_EQ(15u, s.flags);
                EXPECT_EQ(1.0, s.speed);
                EXPECT_EQ(48000.0, s.rate);
            }
        }
    }
}

TEST_F(AsioStreamingTest, StartTwiceOneThreadAndDisposeWhileRunning)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    // stop in the Prepared state is a no-op that still reports success.
    EXPECT_EQ(ASE_OK, asio->stop()) << "stop before start changes nothing";
    EXPECT_EQ(AsioStatePrepared, driver->currentState());
    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_EQ(ASE_OK, asio->start());
    EXPECT_EQ(AsioStateRunning, driver->currentState());
    ASSERT_TRUE(host.WaitForSwitches(4));
    // Disposing while running stops the thread and drops the callbacks in one call.
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
    EXPECT_EQ(AsioStateInitialized, driver->currentState());
    EXPECT_FALSE(driver->switchThreadRunning());
    EXPECT_EQ(nullptr, driver->hostCallbacks());
    std::set<DWORD> threads;
    for (const auto& s : Switches()) {
        threads.insert(s.thread);
    }
    EXPECT_EQ(1u, threads.size());
    // start without buffers is refused, while stop in the same state still succeeds.
    EXPECT_EQ(ASE_NotPresent, asio->start()) << "no buffers";
    EXPECT_EQ(ASE_OK, asio->stop());
    EXPECT_EQ(AsioStateInitialized, driver->currentState());
}

TEST_F(AsioStreamingTest, NotificationsReachOnlyAHostThatSupportsTheMessage)
{
    // reset and bufferSizeChange are the host's replies to kAsioSelectorSupported. The expected
    // reset count is resets3010 + resets3011. For example, {1,0} expects two reset requests and no
    // size change, {1,1} one of each, and {0,1} only the size change.
    struct Case {
        long reset;
        long bufferSizeChange;
        int resets3010;
        int resets3011;
        int changes3011;
    } cases[] = {{0, 0, 0, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 0, 1}, {0, 1, 0, 0, 1}};
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    for (const Case& c : cases) {
        host.supportsReset = c.reset;
        host.supportsBufferSizeChange = c.bufferSizeChange;
        ASIOCallbacks hostCallbacks = host.Callbacks(true, true);
        ASIOBufferInfo entries[1] = {{ASIOFalse, 0, {}}};
        ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 1, 64, &hostCallbacks));
        // Queued before start: dropped by start.
        sim.Kernel().NotifyClients(OXLUNE_MSG_SAMPLE_RATE_CHANGED);
        ASSERT_EQ(ASE_OK, asio->start());
        // The counts are taken after start, so only the three notifications below are measured.
        const int resetsBefore = host.MessageCount(kAsioResetRequest);
        const int changesBefore = host.MessageCount(kAsioBufferSizeChange);
        sim.Kernel().NotifyClients(OXLUNE_MSG_STREAMING_CHANGED);
        sim.Kernel().NotifyClients(OXLUNE_MSG_SAMPLE_RATE_CHANGED);
        sim.Kernel().NotifyClients(OXLUNE_MSG_DEVICE_LIST_CHANGED);
        // The switch thread drains notifications between switches: a few more switches
        // and they have been handled.
        const int seen = host.switchCount.load();
        // The target is relative to the count read just before, because the counter keeps rising
        // across cases.
        ASSERT_TRUE(host.WaitForSwitches(seen + 6));
        asio->stop();
        EXPECT_EQ(c.resets3010 + c.resets3011, host.MessageCount(kAsioResetRequest) - resetsBefore)
            << c.reset << "/" << c.bufferSizeChange;
        EXPECT_EQ(c.changes3011, host.MessageCount(kAsioBufferSizeChange) - changesBefore)
            << c.reset << "/" << c.bufferSizeChange;
        asio->disposeBuffers();
    }
}

// The kernel driver refuses to start streaming when its state is not Running (a streaming
// change of the service takes it down for a moment). The switch thread then ends after the
// two prefill switches, and a host that was not told would wait for switches for good.
TEST_F(AsioStreamingTest, ARefusedKernelStartSendsTheHostAResetRequest)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    // A host that supports reset (1) expects one request, and one that does not (0) expects none.
    // The long doubles as the expected count.
    for (const long reset : {1L, 0L}) {
        host.supportsReset = reset;
        ASIOCallbacks hostCallbacks = host.Callbacks(true, true);
        ASIOBufferInfo entries[1] = {{ASIOFalse, 0, {}}};
        ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 1, 64, &hostCallbacks));
        // Every start request fails with a refusal status until the completions are cleared.
        sim.SetCompletion(OXLUNE_IOCTL_START_ASIO_STREAMING,
                          {SimCompletion::Mode::Fail, 0, OXLUNE_STATUS_NOT_POSSIBLE});
        const int resetsBefore = host.MessageCount(kAsioResetRequest);
        const int switchesBefore = host.switchCount.load();
        ASSERT_EQ(ASE_OK, asio->start());
        ASSERT_TRUE(host.WaitForSwitches(switchesBefore + 2)) << "the prefill";
        // The request follows the refused start at once; a host without support gets none.
        for (int i = 0; i < 100 && host.MessageCount(kAsioResetRequest) - resetsBefore < 1; ++i) {
            ::Sleep(20);
        }
        EXPECT_EQ(reset, host.MessageCount(kAsioResetRequest) - resetsBefore) << reset;
        // No switch follows the prefill once the kernel refused to start.
        EXPECT_EQ(switchesBefore + 2, host.switchCount.load()) << reset;
        sim.ClearCompletions();
        // stop also collects the thread that ended on its own, so start can begin a new one.
        EXPECT_EQ(ASE_OK, asio->stop());
        // The host sets up again, as after any reset request, and now streams.
        ASSERT_EQ(ASE_OK, asio->start());
        EXPECT_TRUE(host.WaitForSwitches(switchesBefore + 6)) << reset;
        EXPECT_EQ(ASE_OK, asio->stop());
        EXPECT_EQ(ASE_OK, asio->disposeBuffers());
    }
}

TEST_F(AsioStreamingTest, AHostWithoutMessageCallbackStillStreams)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    // There is no asioMessage callback, so the driver has no way to ask about or send any message.
    ASIOCallbacks hostCallbacks = host.Callbacks(true, false);
    ASIOBufferInfo entries[1] = {{ASIOFalse, 0, {}}};
    ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 1, 64, &hostCallbacks));
    ASSERT_EQ(ASE_OK, asio->start());
    sim.Kernel().NotifyClients(OXLUNE_MSG_STREAMING_CHANGED);
    ASSERT_TRUE(host.WaitForSwitches(4));
    // Changing the rate would normally lead to a reset request. Here it must succeed and streaming
    // must go on.
    EXPECT_EQ(ASE_OK, asio->setSampleRate(96000.0)) << "no reset request can be sent: none is";
    EXPECT_TRUE(host.WaitForSwitches(host.switchCount.load() + 3));
    asio->disposeBuffers(); // the callbacks live on this stack
}

TEST_F(AsioStreamingTest, ALayoutChangeWhileBuffersAreOutReleasesNothing)
{
    // Four analog channels exist, but the map below exposes only the first two of each direction.
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=4 spdif=0"));
    std::vector<OxluneChannelInfo> inputs, outputs;
    RealChannels(&inputs, &outputs);
    auto keys = [](const std::vector<OxluneChannelInfo>& list, size_t count) {
        std::vector<OxluneChannelKey> result;
        for (size_t i = 0; i < count; ++i) {
            result.push_back({list[i].key0, list[i].key1});
        }
        return result;
    };
    // The driver is created after this call, so it sees the two-channel layout when it reads the
    // map.
    UseChannelMap(keys(inputs, 2), keys(outputs, 2));
    host.supportsReset = 1;
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    ASIOCallbacks hostCallbacks = host.Callbacks();
    ASIOBufferInfo entries[2] = {{ASIOTrue, 1, {}}, {ASIOFalse, 1, {}}};
    ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 2, 64, &hostCallbacks));
    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_TRUE(host.WaitForSwitches(3));

    // From now on the kernel answers with all four keys, but buffers are already out.
    UseChannelMap(keys(inputs, 4), keys(outputs, 4));
    const int resets = host.MessageCount(kAsioResetRequest);
    // The rate change sends a reset request, but the driver may not rebuild its channel list while
    // the host holds buffers.
    EXPECT_EQ(ASE_OK, asio->setSampleRate(44100.0));
    EXPECT_LT(resets, host.MessageCount(kAsioResetRequest)) << "the host is told to reset";
    // The blocks are still the host's and the kernel's: writable, and still listed.
    std::memset(entries[1].buffers[0], 0x11, 512);
    long in = 0, out = 0;
    asio->getChannels(&in, &out);
    EXPECT_EQ(2, in);
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = ASIOTrue;
    asio->getChannelInfo(&info);
    EXPECT_EQ(ASIOTrue, info.isActive);
    ASSERT_TRUE(host.WaitForSwitches(host.switchCount.load() + 3));

    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
    asio->getChannels(&in, &out);
    // The new four-channel layout is read once the buffers are returned.
    EXPECT_EQ(4, in) << "the new layout once the buffers are back";
    EXPECT_EQ(4, out);
}

TEST_F(AsioStreamingTest, ALateHostCountsAMissedSwitchAndLosesNoHalf)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(64));
    host.lateSwitch = 4; // a kernel switch, after the two prefills
    host.lateMs = 100;   // many periods of 64 samples
    // Reads the kernel's ASIO error counter before start, so one late switch must raise it by at
    // least 1.
    const uint32_t before = sim.Kernel().ErrorCounters().asio;
    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_TRUE(host.WaitForSwitches(12));
    asio->stop();
    EXPECT_LE(before + 1, sim.Kernel().ErrorCounters().asio) << "counted in the ASIO error counter";
    const auto switches = Switches();
    for (size_t i = 0; i < switches.size(); ++i) {
        // Even after the long sleep the index keeps alternating. The driver does not jump a half
        // to catch up.
        EXPECT_EQ(static_cast<long>(i % 2), switches[i].index) << "no half skipped at " << i;
    }
    const std::string stats = sim.Command("asio stats");
    // Checks the simulator's stats reply does not show missed=0.
    EXPECT_EQ(std::string::npos, stats.find("missed=0")) << stats;
}

TEST_F(AsioStreamingTest, StopFromWithinACallbackEndsTheThreadAndStartingAgainWorks)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(64));
    // switchCount is read before it is incremented, so switch number 4 is the fifth callback.
    host.stopAtSwitch = 4; // a kernel switch, after the two prefills
    ASSERT_EQ(ASE_OK, asio->start());
    // stop returns inside the callback rather than waiting for the thread that is calling it.
    ASSERT_TRUE(PollUntil([this] { return host.stopsInCallback.load() == 1; })) << "stop returned inside the callback";
    EXPECT_EQ(AsioStatePrepared, driver->currentState());
    EXPECT_EQ(ASE_OK, asio->stop()) << "a later stop collects the thread";
    EXPECT_FALSE(driver->switchThreadRunning());
    const int count = host.switchCount.load();
    // The callback numbered 4 finishes and increments the count to 5, and no switch follows.
    EXPECT_EQ(5, count) << "the thread ended after the callback that stopped it";

    // A stop from the callback that the host follows with start: a new thread streams.
    host.stopAtSwitch = count + 3;
    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_TRUE(PollUntil([this] { return host.stopsInCallback.load() == 2; }));
    // start right after a stop from the callback must collect the ending thread, not refuse or run
    // two threads.
    ASSERT_EQ(ASE_OK, asio->start()) << "the ending thread is collected, a new one started";
    ASSERT_TRUE(host.WaitForSwitches(host.switchCount.load() + 4));
    EXPECT_EQ(AsioStateRunning, driver->currentState());

    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
    EXPECT_EQ(AsioStateInitialized, driver->currentState());
    EXPECT_FALSE(driver->switchThreadRunning());
    // TearDown calls ReleaseDriver again, which does nothing once asio is null.
    ReleaseDriver();
}

TEST_F(AsioStreamingTest, DisposeFromWithinACallbackEndsStreamingBeforeTheBuffersGo)
{
    // The first case disposes from a buffer switch. The second disposes from the host's answer to
    // a reset request, raised by a streaming-change notification.
    struct Case {
        const char* where;
        bool fromSwitch;
    } cases[] = {{"bufferSwitch", true}, {"asioMessage(kAsioResetRequest)", false}};
    ASSERT_NO_FATAL_FAILURE(StartSimulator("analog=2 spdif=0"));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_TRUE(Init());
    host.supportsReset = 1;
    int disposes = 0;
    for (const Case& c : cases) {
        // There is no time info callback, because only the plain switch callback runs the dispose
        // hook.
        ASIOCallbacks hostCallbacks = host.Callbacks(false, true);
        ASIOBufferInfo entries[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
        ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 2, 64, &hostCallbacks)) << c.where;
        ASSERT_EQ(ASE_OK, asio->start()) << c.where;
        ASSERT_TRUE(host.WaitForSwitches(host.switchCount.load() + 3)) << c.where;
        if (c.fromSwitch) {
            // Disposes two switches after the current one.
            host.disposeAtSwitch = host.switchCount.load() + 2;
        } else {
            host.disposeOnReset = true;
            sim.Kernel().NotifyClients(OXLUNE_MSG_STREAMING_CHANGED);
        }
        ++disposes;
        // disposes counts across both cases, matching the host's running total.
        ASSERT_TRUE(PollUntil([&] { return host.disposesInCallback.load() == disposes; })) << c.where;
        EXPECT_EQ(AsioStateInitialized, driver->currentState()) << c.where;
        EXPECT_EQ(nullptr, driver->hostCallbacks()) << c.where;
        // stop after an in-callback dispose collects the thread that ended.
        EXPECT_EQ(ASE_OK, asio->stop()) << "the ended thread is collected: " << c.where;
        EXPECT_FALSE(driver->switchThreadRunning()) << c.where;
        // Disarms the switch hook so a later case cannot fire it.
        host.disposeAtSwitch = -1;
    }
    // The driver streams again with new buffers.
    ASIOCallbacks hostCallbacks = host.Callbacks(false, true);
    ASIOBufferInfo entries[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(ASE_OK, asio->createBuffers(entries, 2, 64, &hostCallbacks));
    ASSERT_EQ(ASE_OK, asio->start());
    EXPECT_TRUE(host.WaitForSwitches(host.switchCount.load() + 4));
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
}

// A preset loaded while a host streams changes the mixer's levels only: the host gets no
// reset request, and the switches go on at the positions the buffer size gives (no half
// lost or repeated) through every load.
TEST_F(AsioStreamingTest, APresetLoadWhileStreamingChangesLevelsOnly)
{
    // The host claims reset and size-change support, so any such message a load caused would be
    // counted below.
    ASSERT_NO_FATAL_FAILURE(Prepare(64));
    host.supportsReset = 1;
    host.supportsBufferSizeChange = 1;
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    // A fresh folder per process and tick, so runs do not share preset files.
    const std::wstring folder = std::wstring(temp, length) + L"kuvo-preset-stream-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
    OxlunePresetStore store(folder);
    // A second client connection, used only for preset work on the device the host streams from.
    OxluneDriver presets;
    bool changed = false;
    ASSERT_EQ(0u, presets.Connect(name.c_str(), false, false));
    ASSERT_EQ(0u, presets.RefreshDevices(&changed));
    ASSERT_EQ(1u, presets.GetDeviceCount());
    OxluneDevice& device = *presets.GetDevice(0);
    const std::wstring wideSerial = OxlunePresetDevice::Serial(device);
    // A narrow copy of the serial for the simulator's text commands.
    const std::string serial(wideSerial.begin(), wideSerial.end());
    // Quiet holds the levels as they were. Loud is saved after output 0 is muted at -2400 and
    // input 0 is routed to output 2 at -1200.
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(store, device, L"Quiet", false).Ok());
    sim.Command("mixer-output " + serial + " 0 0 -2400 mute");
    sim.Command("mixer-connect " + serial + " 0:0 2:0 -1200 on");
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(store, device, L"Loud", false).Ok());

    ASSERT_EQ(ASE_OK, asio->start());
    ASSERT_TRUE(host.WaitForSwitches(8));
    const int resetsBefore = host.MessageCount(kAsioResetRequest);
    for (int i = 0; i < 6; ++i) {
        OxlunePresetApplyReport report;
        const OxlunePresetResult loaded =
            OxlunePresetDevice::Load(store, device, i % 2 == 0 ? L"Quiet" : L"Loud", &report);
        ASSERT_TRUE(loaded.Ok()) << std::string(loaded.message.begin(), loaded.message.end());
    }
    // The mixer state is read right after the loads and checked after streaming stops.
    const std::string quietOrLoud = sim.Command("mixer " + serial);
    const int seen = host.switchCount.load();
    ASSERT_TRUE(host.WaitForSwitches(seen + 8));
    EXPECT_EQ(ASE_OK, asio->stop());

    EXPECT_NE(std::string::npos, quietOrLoud.find("0:0 -2400 mute")) << "the last load (Loud) reached the device";
    EXPECT_EQ(resetsBefore, host.MessageCount(kAsioResetRequest));
    EXPECT_EQ(0, host.MessageCount(kAsioBufferSizeChange));
    const auto switches = Switches();
    ASSERT_GE(switches.size(), 16u);
    for (size_t i = 0; i < switches.size(); ++i) {
        // Every switch, before, during and after the loads, is at 64 × i, so no half was lost or
        // played twice.
        ASSERT_EQ(64u * i, switches[i].position) << i;
    }
    // Removes the preset store's files under the serial's subfolder, then the empty folders.
    for (const wchar_t* file : {L"\\Quiet.preset.json", L"\\Loud.preset.json", L"\\first-connection.json",
                                     L"\\last-load.json"}) {
        ::DeleteFileW((folder + L"\\" + OxlunePresetDevice::Serial(device) + file).c_str());
    }
    ::RemoveDirectoryW((folder + L"\\" + OxlunePresetDevice::Serial(device)).c_str());
    ::RemoveDirectoryW(folder.c_str());
}
