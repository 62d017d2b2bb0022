/*
 * Tests the named server against the simulated kernel driver from SimFixture: how it checks and
 * dispatches requests, how its bring-up and bring-down loops step through streaming states and
 * call the device hooks, how its change handlers refuse or apply changes, how device notifications
 * are routed, and how it connects and disconnects. Some tests drive the server by hand after
 * ConnectServer; others run its receive loop on a ServerLoop thread and talk to it through a
 * control panel client. Command strings change the simulator's counts, faults, states and plugged
 * devices between steps.
 */
#include "ServerFixture.h"

#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneInterfaceGuid.h"
#include "driverlib/OxluneIoctl.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ServerTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        log = std::make_shared<HookLog>();
        // The log is made before the server so every device the server creates writes to it.
        server = std::make_unique<LoggingServer>(name, log);
    }
    // Connects the server by hand (no receive loop) with the plugged devices.
    void ConnectServer()
    {
        // Connecting alone leaves the device list empty; RefreshDevices then fills it with
        // whatever has been plugged. The changed flag is not checked.
        ASSERT_EQ(0u, server->TryConnect(name.c_str()));
        bool changed = false;
        ASSERT_EQ(0u, server->RefreshDevices(&changed));
    }
    // Reads the state from the simulated kernel directly rather than from the server, so the tests
    // see what the driver really holds.
    uint32_t State() { return sim.Kernel().StreamingStatus().state; }
    // The codes of every notification waiting for client, in order.
    static std::vector<uint32_t> Notifications(OxluneDriver& client)
    {
        std::vector<uint32_t> codes;
        OxluneMessage message;
        // A nonzero result ends the loop, so this drains every notification waiting at the time of
        // the call.
        while (client.NextNotification(&message) == 0) {
            codes.push_back(message.code);
        }
        return codes;
    }

    std::shared_ptr<HookLog> log;
    std::unique_ptr<LoggingServer> server;
};

// Records which change handler a request reached.
class RequestRecorder : public OxluneServer {
public:
    // Each handler records what reached it and returns a status that no size check produces, so a
    // case can tell that the handler was called and its status passed back unchanged.
    OxluneStatus OnSetSampleRate(uint32_t rate) override { return Seen("rate " + std::to_string(rate)); }
    OxluneStatus OnSetBufferSizes(uint32_t a, uint32_t b, uint32_t c) override
    {
        return Seen("buffers " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    OxluneStatus OnSelectStreamingDevice(const OxluneDeviceKey& key, uint32_t mode) override
    {
        return Seen("device " + std::to_string(key.word0) + " " + std::to_string(key.word1) + " " +
                    std::to_string(mode));
    }
    OxluneStatus OnSetDsdMode(bool on) override { return Seen(on ? "dsd on" : "dsd off"); }
    OxluneStatus OnSetPolicy(uint32_t policy) override { return Seen("policy " + std::to_string(policy)); }
    OxluneStatus Seen(const std::string& what)
    {
        seen = what;
        return OXLUNE_STATUS_NO_FIRMWARE; // a status no rule produces
    }
    std::string seen;
};

// The interface class is written once as a GUID and once as text (the control device's
// name, and the end of the simulator's interface link names): both must stay one value.
TEST(InterfaceGuidTest, ItsTextIsTheControlDeviceName)
{
    const GUID& g = kOxluneInterfaceGuid;
    wchar_t text[40];
    // Builds the braced, upper-case text form of the GUID: 32 hex digits, 4 dashes and 2 braces
    // make 38 characters, which with the terminator fit the 40-character buffer.
    std::swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    EXPECT_STREQ(kOxluneControlDeviceName, text);
}

TEST(ServerRequestTest, PayloadMustHaveTheExactSizeOfItsCode)
{
    // Read as little-endian 32-bit words these bytes are 1, 2, 3 and 4, which is where "rate 1",
    // "buffers 1 2 3" and "device 1 2 3" come from; code 1004 takes only the first byte, so "dsd
    // on".
    const uint8_t bytes[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    struct Case {
        uint32_t code;
        uint32_t length;
        OxluneStatus expected;
        const char* seen;
    } cases[] = {
        {1001, 4, OXLUNE_STATUS_NO_FIRMWARE, "rate 1"},
        {1001, 3, OXLUNE_STATUS_INVALID_MSG_SIZE, ""},
        {1001, 5, OXLUNE_STATUS_INVALID_LENGTH, ""},
        {1002, 12, OXLUNE_STATUS_NO_FIRMWARE, "buffers 1 2 3"},
        {1002, 13, OXLUNE_STATUS_INVALID_LENGTH, ""},
        {1002, 11, OXLUNE_STATUS_INVALID_MSG_SIZE, ""},
        {1003, 12, OXLUNE_STATUS_NO_FIRMWARE, "device 1 2 3"},
        {1003, 0, OXLUNE_STATUS_INVALID_MSG_SIZE, ""},
        {1003, 16, OXLUNE_STATUS_INVALID_LENGTH, ""},
        {1004, 1, OXLUNE_STATUS_NO_FIRMWARE, "dsd on"},
        {1004, 0, OXLUNE_STATUS_INVALID_MSG_SIZE, ""},
        {1004, 4, OXLUNE_STATUS_INVALID_LENGTH, ""},
        {1005, 4, OXLUNE_STATUS_NO_FIRMWARE, "policy 1"},
        {1005, 1, OXLUNE_STATUS_INVALID_MSG_SIZE, ""},
        {1005, 12, OXLUNE_STATUS_INVALID_LENGTH, ""},
        {1006, 4, OXLUNE_STATUS_INVALID_COMMAND, ""},
        {11001, 16, OXLUNE_STATUS_INVALID_COMMAND, ""},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps seen empty unless this case's request reaches a
        // handler.
        RequestRecorder server;
        OxluneMessage request;
        request.Init(OXLUNE_MSG_TYPE_REQUEST, c.code);
        ASSERT_EQ(0u, request.SetPayload(bytes, c.length));
        OxluneMessage reply;
        // The reply starts out with INVALID_COMMAND; the cases with unknown codes (1006, 11001)
        // expect that status and no handler call.
        reply.InitReply(request, OXLUNE_STATUS_INVALID_COMMAND);
        // Each known code needs exactly its size: one byte short gives INVALID_MSG_SIZE, one byte
        // over gives INVALID_LENGTH, and only the exact size reaches the handler.
        EXPECT_EQ(c.expected, server.HandleRequest(request, reply)) << c.code << "/" << c.length;
        EXPECT_EQ(c.seen, server.seen) << c.code << "/" << c.length;
    }
}

TEST_F(ServerTest, WrongSizedRequestIsAnsweredThroughTheReceiveLoop)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    ServerLoop thread(*server);
    thread.Start();
    // The client can only connect once the loop thread has connected the server to the driver.
    ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0; }));
    OxluneCplClient client;
    ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));

    struct Case {
        uint32_t code;
        uint32_t length;
        OxluneStatus expected;
    } cases[] = {{1002, 13, OXLUNE_STATUS_INVALID_LENGTH}, {1001, 2, OXLUNE_STATUS_INVALID_MSG_SIZE},
                 {4242, 0, OXLUNE_STATUS_INVALID_COMMAND}};
    for (const Case& c : cases) {
        const uint8_t payload[16] = {};
        OxluneMessage request;
        request.Init(OXLUNE_MSG_TYPE_REQUEST, c.code);
        ASSERT_EQ(0u, request.SetPayload(payload, c.length));
        OxluneMessage reply;
        // The transport itself must succeed; the refusal shows up only in reply.result.
        ASSERT_EQ(0u, client.Request(request, &reply, kGuardMs)) << c.code;
        EXPECT_EQ(OXLUNE_MSG_REPLY, reply.code);
        EXPECT_EQ(c.expected, reply.result) << c.code;
    }
    // None of the wrong-sized requests, including the 2-byte rate request, reached the rate
    // change, so the simulator keeps its rate.
    EXPECT_EQ(48000u, sim.Kernel().CurrentRate());
}

TEST_F(ServerTest, BringUpStopsInReadyWithoutDemandAndRunsTheHooksInListOrder)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    ASSERT_NO_FATAL_FAILURE(Plug("KV2"));
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    ASSERT_EQ(OXLUNE_STREAMING_DOWN, State());
    EXPECT_EQ(0u, server->BringUp(0));
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());
    // Without demand, one transition runs; every device's before hook runs, in list order, before
    // any device's after hook.
    EXPECT_EQ((Lines{"KV1 before 1>2", "KV2 before 1>2", "KV1 after 1>2", "KV2 after 1>2"}), log->Take());

    Command("counts demand=1");
    // With demand, BringUp goes on from where it stopped and takes two more transitions, each with
    // the same before-all then after-all order.
    EXPECT_EQ(0u, server->BringUp(0));
    EXPECT_EQ(OXLUNE_STREAMING_RUNNING, State());
    EXPECT_EQ((Lines{"KV1 before 2>3", "KV2 before 2>3", "KV1 after 2>3", "KV2 after 2>3", "KV1 before 3>4",
                     "KV2 before 3>4", "KV1 after 3>4", "KV2 after 3>4"}),
              log->Take());

    // Running: nothing more to do. Idle again: StopWhenIdle goes back to Ready.
    EXPECT_EQ(0u, server->BringUp(0));
    // Already running: BringUp calls no hook.
    EXPECT_TRUE(log->Take().empty());
    EXPECT_EQ(0u, server->StopWhenIdle());
    // StopWhenIdle does nothing while the simulator still reports demand.
    EXPECT_EQ(OXLUNE_STREAMING_RUNNING, State()) << "still needed";
    Command("counts demand=0");
    EXPECT_EQ(0u, server->StopWhenIdle());
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());
    // Stopping takes one direct transition back, not two steps through the intermediate state.
    EXPECT_EQ((Lines{"KV1 before 4>2", "KV2 before 4>2", "KV1 after 4>2", "KV2 after 4>2"}), log->Take());

    EXPECT_EQ(0u, server->BringDown(0));
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
}

TEST_F(ServerTest, RefusedHookAbortsTheBringUp)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    ASSERT_NO_FATAL_FAILURE(Plug("KV2"));
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    ASSERT_EQ(2u, server->GetDeviceCount());
    server->Device(0)->beforeResult = OXLUNE_STATUS_NOT_POSSIBLE;
    // The first device's refusal is passed back as BringUp's result.
    EXPECT_EQ(OXLUNE_STATUS_NOT_POSSIBLE, server->BringUp(0));
    EXPECT_EQ(OXLUNE_STREAMING_DOWN, State());
    // The second device's before hook and every after hook are skipped, and no failed hook is
    // logged either: the log holds only this one line.
    EXPECT_EQ((Lines{"KV1 before 1>2"}), log->Take());
}

TEST_F(ServerTest, StateLoopsEndOnStatesTheyCannotLeave)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    // With this fault the simulator holds any state it is set to, so a loop that kept trying to
    // leave it would never end.
    Command("fault stuck on");
    struct Case {
        const char* state;
        OxluneStatus expected;
    } cases[] = {{"set-state 5", OXLUNE_STATUS_IN_ERROR_STATE},
                 {"set-state 6", OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE},
                 {"set-state 0", OXLUNE_STATUS_INVALID_STATE}};
    for (const Case& c : cases) {
        Command(c.state);
        // Each of these states gives its own status from BringUp and from BringDown instead of a
        // loop that keeps waiting.
        EXPECT_EQ(c.expected, server->BringUp(0)) << c.state;
        EXPECT_EQ(c.expected, server->BringDown(0)) << c.state;
    }
    // A reset that works leads on as usual.
    Command("fault stuck off");
    Command("set-state 5");
    // Once the state can change again, BringUp goes on from this state up to READY.
    EXPECT_EQ(0u, server->BringUp(0));
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());
}

TEST_F(ServerTest, SampleRateRequestDecisions)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    ASSERT_EQ(0u, server->BringUp(0));
    // Drops the bring-up lines so the later checks see only what the rate requests cause.
    log->Take();
    OxluneCplClient client;
    ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
    // Clears notifications sent before this point so each check below counts only its own.
    ASSERT_EQ(0u, client.FlushNotifications());

    // The current rate: nothing happens.
    EXPECT_EQ(0u, server->OnSetSampleRate(48000));
    EXPECT_TRUE(log->Take().empty());
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());
    EXPECT_TRUE(Notifications(client).empty());

    // Under a change lock or in exclusive use: refused, nothing changes.
    for (const char* counts : {"counts lock=1", "counts exclusive=1"}) {
        Command(counts);
        // Both a change lock and exclusive use refuse each of the three change handlers with the
        // same status, before any hook runs and without touching the rate.
        EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, server->OnSetSampleRate(44100)) << counts;
        EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, server->OnSetBufferSizes(1, 1, 0)) << counts;
        EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, server->OnSelectStreamingDevice({0, 0}, 1)) << counts;
        EXPECT_EQ(48000u, sim.Kernel().CurrentRate());
        EXPECT_TRUE(log->Take().empty()) << counts;
        // Resets the counts so the next loop pass and the real change start unlocked.
        Command("counts lock=0 exclusive=0");
    }

    // A real change: down, apply, up again, then 3010 and 3011.
    ASSERT_EQ(0u, client.FlushNotifications());
    EXPECT_EQ(0u, server->OnSetSampleRate(44100));
    EXPECT_EQ(44100u, sim.Kernel().CurrentRate());
    EXPECT_EQ(OXLUNE_STREAMING_READY, State());
    // The change brings streaming down one step, applies the rate, then brings it back up to
    // READY, the state it started in.
    EXPECT_EQ((Lines{"KV1 before 2>1", "KV1 after 2>1", "KV1 before 1>2", "KV1 after 1>2"}), log->Take());
    std::vector<uint32_t> codes = Notifications(client);
    const auto first = std::find(codes.begin(), codes.end(), OXLUNE_MSG_STREAMING_CHANGED);
    ASSERT_NE(codes.end(), first);
    // The streaming-changed notification must come before the sample-rate-changed one; other
    // notifications may come before, between or after them.
    EXPECT_NE(codes.end(), std::find(first, codes.end(), OXLUNE_MSG_SAMPLE_RATE_CHANGED));
}

TEST_F(ServerTest, PolicyRequestReportsWhatTheDriverDid)
{
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    // The policy is already 0, so this succeeds without any change.
    EXPECT_EQ(0u, server->OnSetPolicy(0)) << "unchanged";
    Command("fail-next 0x8088240C 0xE0000012");
    // The simulator fails the next matching driver call with the given status; the server reports
    // it as NOT_ALLOWED.
    EXPECT_EQ(OXLUNE_STATUS_NOT_ALLOWED, server->OnSetPolicy(1));
    // The failure was one-shot, so the same request now succeeds and the driver holds the new
    // policy.
    EXPECT_EQ(0u, server->OnSetPolicy(1));
    uint32_t policy = 0;
    ASSERT_EQ(0u, server->GetPolicy(&policy));
    EXPECT_EQ(1u, policy);
    Command("counts exclusive=1");
    // Exclusive use refuses a policy change just as it refuses the other change handlers.
    EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, server->OnSetPolicy(0));
}

TEST_F(ServerTest, DeviceNotificationsReachTheNamedDevice)
{
    uint32_t k0 = 0, k1 = 0;
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    // k0 and k1 receive KV2's key words, so the notifications below name the second device, not
    // the first.
    ASSERT_NO_FATAL_FAILURE(Plug("KV2", &k0, &k1));
    ASSERT_NO_FATAL_FAILURE(ConnectServer());
    struct Case {
        uint32_t code;
        std::vector<uint32_t> words;
        Lines expected;
    } cases[] = {
        {3060, {k0, k1, 1, 5}, {"KV2 notice1 5"}},
        {3060, {k0, k1, 2, 6}, {"KV2 notice2 6"}},
        {3060, {k0, k1, 3, 7}, {}},
        {3060, {k0, k1, 2}, {}},            // 12 bytes: dropped
        {3060, {k0 + 99, k1, 2, 6}, {}},    // unknown device
        {3051, {k0, k1}, {"KV2 event"}},
        {3051, {k0, k1, 0}, {}},            // 12 bytes: dropped
        {3021, {}, {}},                     // ignored
        {3999, {1}, {"other 3999"}},
    };
    for (const Case& c : cases) {
        OxluneMessage message;
        message.Init(OXLUNE_MSG_TYPE_NOTIFICATION, c.code);
        // The payload is four bytes per word, so {k0, k1, 2} gives 12 bytes and is dropped while
        // four words give the 16 bytes 3060 needs.
        ASSERT_EQ(0u, message.SetPayload(c.words.data(), static_cast<uint32_t>(c.words.size() * 4)));
        // Codes the server does not handle itself reach HandleOtherNotification, which logs them
        // as "other <code>".
        server->HandleNotification(message);
        EXPECT_EQ(c.expected, log->Take()) << c.code << "/" << c.words.size();
    }
}

TEST_F(ServerTest, RemovingTheLastDeviceBroadcastsAndDisconnectsUntilTheNextDeviceChange)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KV1"));
    OxluneCplClient client;
    ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
    std::vector<uint32_t> codes;
    // Drains the client's notifications into codes on each poll and stops once a
    // device-list-changed notification is among them; codes keeps what earlier polls collected
    // until the test clears it.
    auto collectUntilDeviceListChanged = [&] {
        return PollUntil([&] {
            OxluneMessage message;
            while (client.NextNotification(&message) == 0) {
                codes.push_back(message.code);
            }
            return std::find(codes.begin(), codes.end(), OXLUNE_MSG_DEVICE_LIST_CHANGED) != codes.end();
        });
    };
    ServerLoop thread(*server);
    thread.Start();
    // The start ends with the server's own 3010 and 3030.
    ASSERT_TRUE(collectUntilDeviceListChanged());
    // Clearing here keeps the start's own device-list-changed notification from satisfying the
    // next wait.
    codes.clear();

    Command("unplug all");
    // 3010 and 3030 reach the client, then the server lets go of the driver.
    ASSERT_TRUE(collectUntilDeviceListChanged());
    const auto streaming = std::find(codes.begin(), codes.end(), OXLUNE_MSG_STREAMING_CHANGED);
    ASSERT_NE(codes.end(), streaming);
    // The streaming-changed notification must come before the device-list-changed one.
    EXPECT_NE(codes.end(), std::find(streaming, codes.end(), OXLUNE_MSG_DEVICE_LIST_CHANGED));
    // After the last device is gone, the server closes its connection to the driver.
    ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() == 0; }));

    // A device arrives: the next device change event connects again.
    ASSERT_NO_FATAL_FAILURE(Plug("KV2"));
    // Plugging alone does not reconnect; the loop connects again only when told of a device
    // change.
    thread.SignalDeviceChange();
    ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0; }));
    // The loop is stopped before the server's device list is read.
    thread.Stop();
    ASSERT_EQ(1u, server->GetDeviceCount());
    // Only KV2 is listed, since KV1 was unplugged above.
    EXPECT_STREQ(L"KV2", server->GetDevice(0)->Record().serialNumber);
}

TEST_F(ServerTest, SecondServerReturnsAtOnce)
{
    // The test's own server takes the name first, without a receive loop.
    ASSERT_EQ(0u, server->TryConnect(name.c_str()));
    LoggingServer second(name, log);
    ServerLoop thread(second);
    thread.Start();
    // Run must return at once instead of waiting while another server holds the name.
    EXPECT_TRUE(thread.WaitReturned()) << "Run kept waiting beside another server";
    EXPECT_FALSE(second.IsOpen());
    // A second attempt reports ALREADY_DONE and still leaves the second server closed.
    EXPECT_EQ(OXLUNE_STATUS_ALREADY_DONE, second.TryConnect(name.c_str()));
    EXPECT_FALSE(second.IsOpen());
}

TEST_F(ServerTest, UnreachableDriverIsRetriedOnDeviceChange)
{
    // No driver serves this name, so the server cannot connect.
    LoggingServer early(L"kuvo-lib-not-yet-there", log);
    ServerLoop thread(early);
    thread.Start();
    thread.SignalDeviceChange(); // still nothing there: keeps waiting
    // A device change with nothing there leaves Run waiting; it has not returned after 200.
    EXPECT_FALSE(thread.WaitReturned(200));
    thread.Stop();
    // Stop is what ends a Run that never connected.
    EXPECT_TRUE(thread.WaitReturned());
    EXPECT_FALSE(early.IsOpen());
}

} // namespace
