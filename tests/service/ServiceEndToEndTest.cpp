#include "ScmFixture.h"

#include "common/ProcessHandleCount.h"
#include "testsupport/PollUntil.h"
#include "driverlib/OxluneCplClient.h"
#include "testsupport/TestWorld.h"

#include <string>

namespace {

// The installed service (or a console instance) against a simulator process: requests
// answered by the service, disconnect when every device is gone, reconnect through the
// simulator's stand-in for the PnP manager.
class ServiceEndToEnd : public ScmFixture {
protected:
    void SetUp() override
    {
        ScmFixture::SetUp();
        ASSERT_EQ(0u, world.StartSimulator(L"svce2e", L"--devices 1")) << world.Failure();
        name = world.Name();
        ASSERT_EQ(0u, world.PointService()) << world.Failure();
    }
    void TearDown() override
    {
        client.Disconnect();
        ScmFixture::TearDown();
        world.Stop();
    }
    // Until the service (the installed one, or the console process the test started) is,
    // or no process is, the simulator's server; hang guard only.
    bool WaitForServer(bool registered)
    {
        if (!registered) {
            return world.WaitNoServer(60000) == 0;
        }
        return (consoleId != 0 ? world.WaitServedBy(consoleId, 60000) : world.WaitServing(60000)) == 0;
    }
    void ChangeRateThroughTheServer(uint32_t rate)
    {
        if (!client.IsOpen()) {
            ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        }
        EXPECT_EQ(0u, client.SetSampleRate(rate, 30000));
        EXPECT_NE(std::string::npos, sim.Command("state").find(" rate=" + std::to_string(rate) + " "));
    }
    void UnplugAndReplug()
    {
        ASSERT_EQ("ok", sim.Command("unplug all"));
        EXPECT_TRUE(WaitForServer(false)) << "the service stayed connected";
        ASSERT_EQ(0u, sim.Command("plug KV000042").rfind("ok", 0));
        EXPECT_TRUE(WaitForServer(true)) << "the service did not reconnect";
    }

    std::wstring name;
    TestWorld world;
    SimProcess& sim = world.Simulator();
    DWORD consoleId = 0; // the service in console mode, when a test runs it so
    OxluneCplClient client;
};

TEST_F(ServiceEndToEnd, InstalledServiceAnswersAndReconnectsAfterReplug)
{
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    ASSERT_EQ(0u, Svc(L"-start").exitCode);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
    ServiceProcess process;
    ASSERT_TRUE(process.Open());
    ASSERT_TRUE(WaitForServer(true));
    ChangeRateThroughTheServer(96000);
    UnplugAndReplug();
    client.Disconnect();
    ChangeRateThroughTheServer(44100);
    const RunResult stop = Svc(L"-stop");
    EXPECT_EQ(0u, stop.exitCode);
    EXPECT_TRUE(WaitForServer(false));
    EXPECT_EQ(0u, process.WaitForExit(kGuardMs)) << process.FaultText();
}

// The manager reports STOPPED before the service's process has ended; the program's end
// must not crash (a thread or timer still reaching the service's objects). Two devices,
// so that the server holds device objects with their timers when it stops.
TEST_F(ServiceEndToEnd, EveryStopEndsTheServiceProcessWithExitCodeZero)
{
    ASSERT_EQ(0u, sim.Command("plug KV000002").rfind("ok", 0));
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(0u, Svc(L"-start").exitCode);
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
        ServiceProcess process;
        ASSERT_TRUE(process.Open());
        ASSERT_TRUE(WaitForServer(true));
        const RunResult stop = Svc(L"-stop");
        EXPECT_EQ("Service stopped successfully.\n", stop.output);
        EXPECT_EQ(0u, process.WaitForExit(kGuardMs)) << "process " << process.Id() << ": " << process.FaultText();
        ASSERT_TRUE(WaitForServer(false));
    }
}

// The kernel driver restarts (a driver update, a device-stack reset): the simulator is
// killed and a new one serves the same name. Its arrival alone must bring the installed
// service back, and a client that held the old connection learns from a failed request
// and works again after reconnecting. Twenty rounds leave the service's handle count
// where it was after the first.
TEST_F(ServiceEndToEnd, InstalledServiceReconnectsAfterTheKernelDriverRestarts)
{
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    ASSERT_EQ(0u, Svc(L"-start").exitCode);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
    ServiceProcess process;
    ASSERT_TRUE(process.Open());
    ASSERT_TRUE(WaitForServer(true));
    ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));

    uint32_t baseline = 0;
    uint32_t handles = 0;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sim.Kill();
        // The old connection is dead: a request fails instead of waiting for an answer.
        EXPECT_NE(0u, client.SetSampleRate(96000, 30000));
        client.Disconnect();
        ASSERT_EQ(0u, world.RestartSimulator(L"--devices 2")) << world.Failure();
        ASSERT_TRUE(WaitForServer(true)) << "the service did not reconnect: " << sim.Command("state");
        // A new driver starts at 48 kHz; the request must really change the rate.
        ChangeRateThroughTheServer(round % 2 != 0 ? 96000 : 44100);
        if (round == 1) {
            baseline = ProcessHandleCount(process.Id());
            ASSERT_NE(0u, baseline) << "the system's handle table cannot be read";
        }
    }
    // Handles that a pass opens and closes at once may be counted in passing.
    EXPECT_TRUE(PollUntil([&] { return (handles = ProcessHandleCount(process.Id())) == baseline; }))
        << "handles after round 1: " << baseline << ", after round 20: " << handles;
    client.Disconnect();
    EXPECT_EQ(0u, Svc(L"-stop").exitCode);
    EXPECT_EQ(0u, process.WaitForExit(kGuardMs)) << process.FaultText();
}

TEST_F(ServiceEndToEnd, ConsoleInstanceReconnectsThroughItsNotificationWindow)
{
    ChildProcess console;
    ASSERT_EQ(0u, console.Start(svcPath, L"-console", CREATE_NEW_CONSOLE));
    ServiceProcess watch;
    ASSERT_TRUE(watch.Attach(console.ProcessId()));
    consoleId = console.ProcessId();
    ASSERT_TRUE(WaitForServer(true)) << world.Failure();
    ChangeRateThroughTheServer(88200);
    UnplugAndReplug();
    client.Disconnect();
    ChangeRateThroughTheServer(48000);

    // Ctrl+C in its console ends it cleanly.
    ::FreeConsole();
    ASSERT_TRUE(::AttachConsole(console.ProcessId())) << ::GetLastError();
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    ::FreeConsole();
    EXPECT_TRUE(console.Wait(30000));
    EXPECT_EQ(0u, console.ExitCode());
    EXPECT_EQ(0u, watch.WaitForExit(kGuardMs)) << watch.FaultText();
    EXPECT_TRUE(WaitForServer(false));
}

} // namespace
