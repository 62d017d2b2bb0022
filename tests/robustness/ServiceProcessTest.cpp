// Faults, load and leaks against the service program itself (kuvosvc in console mode):
// the simulator killed or every device unplugged while streaming, eight client processes
// of 1000 requests each, and connect cycles. The service comes back by itself from each
// fault, answers every request once and correctly, and keeps its handle count.
#include "ServiceProcessFixture.h"

#include <memory>
#include <ostream>
#include <vector>

namespace {

// A fault while streaming and what brings the missing piece back. Break gets a panel
// connected before the fault and checks what that panel sees.
struct Fault {
    const char* name;
    void (*Break)(ServiceProcessFixture& f, OxluneCplClient& panel);
    void (*Restore)(ServiceProcessFixture& f);
};

// The case's name in the test's name and messages.
void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

const Fault kFaults[] = {
    {"SimulatorKilled",
     [](ServiceProcessFixture& f, OxluneCplClient& panel) {
         f.world.KillSimulator();
         // The panel's connection is dead: a request fails instead of waiting for an answer.
         EXPECT_NE(0u, panel.SetSampleRate(96000, kGuardMs));
     },
     // A new kernel driver under the same name; its arrival alone must bring the service.
     [](ServiceProcessFixture& f) { f.StartSimulator(); }},
    {"AllDevicesUnplugged",
     [](ServiceProcessFixture& f, OxluneCplClient& panel) {
         (void)panel.FlushNotifications(); // only what follows the unplug is looked at
         f.Command("unplug all");
         bool heard = false;
         EXPECT_TRUE(PollUntil([&] {
             OxluneMessage message;
             while (panel.ReceiveNotification(&message) == 0) {
                 heard = heard || message.code == OXLUNE_MSG_DEVICE_LIST_CHANGED;
             }
             return heard;
         })) << "the panel did not hear of the device list";
         // Without a device the service lets go of the control device.
         EXPECT_TRUE(PollUntil([&] { return f.ServerProcessId() == 0; })) << f.State();
     },
     [](ServiceProcessFixture& f) {
         f.PlugAnother();
         f.PlugAnother();
     }},
};

class ServiceFaultTest : public ServiceProcessFixture, public ::testing::WithParamInterface<Fault> {};

TEST_P(ServiceFaultTest, TheServiceComesBackChangesTheRateAndKeepsItsHandleCount)
{
    const Fault& fault = GetParam();
    uint32_t baseline = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            OxluneCplClient panel;
            ASSERT_EQ(0u, panel.ConnectPanel(name.c_str()));
            ASSERT_NO_FATAL_FAILURE(fault.Break(*this, panel));
        }
        ASSERT_TRUE(ServiceAlive());
        ASSERT_NO_FATAL_FAILURE(fault.Restore(*this));
        ASSERT_TRUE(WaitServing()) << "the service did not come back: " << State();
        ASSERT_NO_FATAL_FAILURE(ChangeRate());
        // What the first recovery creates for good is there before counting.
        if (round == 1) {
            baseline = ServiceHandles();
            ASSERT_NE(0u, baseline) << "the system's handle table cannot be read";
        }
    }
    uint32_t handles = 0;
    EXPECT_TRUE(WaitHandles(baseline, &handles)) << "after round 1: " << baseline << ", after round 3: " << handles;
    EXPECT_TRUE(ServiceAlive());
}

INSTANTIATE_TEST_SUITE_P(Kuvosvc, ServiceFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

class ServiceLoadTest : public ServiceProcessFixture {
protected:
    // Runs robustclient processes against the service in its mode; each must end with 0.
    void RunClients(uint32_t count, uint32_t requests, uint32_t seed)
    {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (uint32_t i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<ChildProcess>());
            ASSERT_TRUE(clients.back()->Start(L"robustclient.exe", L"\"" + name + L"\" " + std::to_wstring(requests) +
                                                                       L" " + std::to_wstring(seed + i) + L" service"));
        }
        for (uint32_t i = 0; i < clients.size(); ++i) {
            EXPECT_EQ(0u, clients[i]->ExitCodeWithin(600000)) << "client " << i;
        }
    }
};

TEST_F(ServiceLoadTest, EightClientProcessesGetEveryReplyOnceAndTheServiceKeepsItsHandleCount)
{
    const uint32_t seed = RobustSeed();
    const uint32_t connections = Connections();
    const std::string before = State();
    // One short run first, so that what the service creates once is there before counting.
    ASSERT_NO_FATAL_FAILURE(RunClients(1, 50, seed + 100));
    ASSERT_TRUE(PollUntil([&] { return Connections() == connections; }));
    const uint32_t baseline = ServiceHandles();
    ASSERT_NE(0u, baseline);

    ASSERT_NO_FATAL_FAILURE(RunClients(8, RobustScaled(1000), seed));
    ASSERT_TRUE(PollUntil([&] { return Connections() == connections; })) << world.Sim("connections");
    uint32_t handles = 0;
    EXPECT_TRUE(WaitHandles(baseline, &handles)) << "before: " << baseline << ", after: " << handles;
    // The requests changed nothing: every change was refused or asked for what was set.
    const std::string after = State();
    for (const char* key : {"rate", "policy", "streaming-class", "asio-class", "mode"}) {
        EXPECT_EQ(StateValue(before, key), StateValue(after, key)) << key;
    }
    EXPECT_EQ(static_cast<uint32_t>(OXLUNE_STREAMING_RUNNING), StateValue(after, "state"));
}

TEST_F(ServiceProcessFixture, ConnectCyclesLeaveNoHandleInTheServiceOrTheClientProcess)
{
    auto cycle = [&] {
        OxluneCplClient client;
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        // Each cycle really changes the rate: streaming down, the devices' hooks, up again.
        const uint32_t rate = StateValue(State(), "rate") == 48000 ? 44100 : 48000;
        ASSERT_EQ(0u, client.SetSampleRate(rate, kGuardMs));
        client.Disconnect();
    };
    const uint32_t connections = Connections();
    ASSERT_NO_FATAL_FAILURE(cycle());
    ASSERT_TRUE(PollUntil([&] { return Connections() == connections; }));
    const uint32_t serviceBefore = ServiceHandles();
    ASSERT_NE(0u, serviceBefore);
    const DWORD ownBefore = OwnHandleCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;
    }
    ASSERT_TRUE(PollUntil([&] { return Connections() == connections; }));
    uint32_t handles = 0;
    EXPECT_TRUE(WaitHandles(serviceBefore, &handles)) << "before: " << serviceBefore << ", after: " << handles;
    DWORD own = 0;
    EXPECT_TRUE(PollUntil([&] { return (own = OwnHandleCount()) == ownBefore; }))
        << "before: " << ownBefore << ", after: " << own;
    EXPECT_TRUE(ServiceAlive());
}

} // namespace
