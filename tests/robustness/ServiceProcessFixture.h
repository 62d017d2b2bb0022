#pragma once
// The service program kuvosvc itself, in console mode, against a simulator process of the
// test's own: the service's server and devices with their hooks, its notification thread
// and its timers, in a process of its own as in production. The service reads the
// simulator's name from the registry when it starts, so the tests that use this fixture
// hold the lock of everything else that starts the service.
#include "RobustSupport.h"

#include "common/ProcessHandleCount.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"
#include "testsupport/TestWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ServiceProcessFixture : public ::testing::Test {
public:
    // Starts the simulator under the fixture's name with two devices and a stream demand,
    // so that the service brings streaming up as soon as it has registered.
    void StartSimulator()
    {
        const wchar_t* arguments = L"--devices 2 --hardware-time 0";
        ASSERT_EQ(0u, name.empty() ? world.StartSimulator(L"robust-svc", arguments) : world.RestartSimulator(arguments))
            << world.Failure();
        name = world.Name();
        Command("counts demand=1");
    }
    void Command(const std::string& line)
    {
        const std::string answer = world.Sim(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // Plugs a device whose serial number this fixture has not used yet.
    void PlugAnother()
    {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "KS%06u", ++m_plugged);
        Command(std::string("plug ") + serial);
    }
    std::string State() { return world.Sim("state"); }

    DWORD ServiceProcessId() const { return world.ServiceProcessId(); }
    bool ServiceAlive() const { return world.ServiceRunning(); }
    uint32_t ServiceHandles() const { return ProcessHandleCount(ServiceProcessId()); }

    // The process id of the connection registered as the server; 0 when none is.
    DWORD ServerProcessId() { return world.ServerProcessId(); }
    // The simulator's connections: the service's, its devices' and every client's.
    uint32_t Connections() { return StateCount(world.Sim("connections")); }

    // Until the service process is registered as the server and streaming runs.
    bool WaitServing()
    {
        return world.WaitServing(kGuardMs, [&] { return StateValue(State(), "state") == OXLUNE_STREAMING_RUNNING; }) == 0;
    }
    // True once the service's handle count is no higher than baseline: a handle that a
    // pass opens and closes at once may be counted in passing (in the baseline too), a
    // leaked one stays, round after round.
    bool WaitHandles(uint32_t baseline, uint32_t* last)
    {
        return PollUntil([&] { return (*last = ServiceHandles()) <= baseline; });
    }
    // A rate other than the current one through the service: a request for the current
    // rate is answered without any work and would prove nothing.
    void ChangeRate()
    {
        const uint32_t rate = StateValue(State(), "rate") == 96000 ? 44100 : 96000;
        OxluneCplClient client;
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        EXPECT_EQ(0u, client.SetSampleRate(rate, kGuardMs));
        EXPECT_EQ(rate, StateValue(State(), "rate"));
    }

    std::wstring name;
    TestWorld world;

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        ASSERT_EQ(0u, world.StartService(WorldService::Console)) << world.Failure();
        ASSERT_TRUE(WaitServing()) << "kuvosvc did not register and stream: " << State();
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, world.StopService()) << "the service's simulator setting stayed";
        world.Stop();
    }

private:
    // The count in the first line of an answer "ok N".
    static uint32_t StateCount(const std::string& answer)
    {
        return answer.rfind("ok ", 0) == 0 ? std::strtoul(answer.c_str() + 3, nullptr, 10) : 0;
    }
    uint32_t m_plugged = 0;
};
