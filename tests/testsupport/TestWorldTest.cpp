// The world waits for the service's own process to be the server, not for any server, and
// leaves nothing behind: the service's process, its setting and the simulator go with it.
#include "testsupport/TestWorld.h"

#include "common/ServerLoop.h"
#include "driverlib/OxluneNamedServer.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/ServiceDeviceSetting.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRegistryKey.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The name the service would serve, "" when the value is absent.
std::wstring ServiceSettingName()
{
    WnRegistryKey key;
    wchar_t name[256] = {};
    if (key.Open(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey, KEY_READ) != 0 ||
        key.ReadString(kuvo_contract::kSimulatorNameValue, name, 256) != 0) {
        return L"";
    }
    return name;
}

bool Ended(const WnHandle& process)
{
    return process.Valid() && ::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0;
}

// A server of this test process registered at the simulator: a server, but not the one
// the world waits for.
TEST(TestWorldTest, AnotherServerIsNotTheOneWaitedFor)
{
    TestWorld world;
    ASSERT_EQ(0u, world.StartSimulator(L"world-other", L"--devices 1")) << world.Failure();
    {
        OxluneNamedServer server(world.Name());
        ServerLoop loop(server);
        loop.Start();
        ASSERT_EQ(0u, world.WaitServedBy(::GetCurrentProcessId())) << world.Failure();
        EXPECT_EQ(::GetCurrentProcessId(), world.ServerProcessId());
        EXPECT_EQ(static_cast<uint32_t>(WAIT_TIMEOUT), world.WaitServedBy(::GetCurrentProcessId() + 4, 500));
        EXPECT_EQ(static_cast<uint32_t>(WAIT_TIMEOUT), world.WaitNoServer(500));
    }
    EXPECT_EQ(0u, world.WaitNoServer()) << world.Failure();
}

TEST(TestWorldTest, EndsTheServiceItsSettingAndTheSimulator)
{
    WnHandle service;
    WnHandle simulator;
    std::wstring name;
    {
        TestWorld world;
        ASSERT_EQ(0u, world.StartSimulator(L"world-end", L"--devices 1")) << world.Failure();
        name = world.Name();
        ASSERT_EQ(0u, world.StartService(WorldService::Console)) << world.Failure();
        EXPECT_EQ(name, ServiceSettingName());
        ASSERT_NE(0u, world.ServiceProcessId());
        EXPECT_EQ(world.ServiceProcessId(), world.ServerProcessId());
        service.Attach(::OpenProcess(SYNCHRONIZE, FALSE, world.ServiceProcessId()));
        simulator.Attach(::OpenProcess(SYNCHRONIZE, FALSE, world.Simulator().ProcessId()));
        ASSERT_TRUE(service.Valid() && simulator.Valid());
        EXPECT_FALSE(Ended(service));
        EXPECT_FALSE(Ended(simulator));
    }
    EXPECT_TRUE(Ended(service)) << "the service's process outlived the world";
    EXPECT_TRUE(Ended(simulator)) << "the simulator outlived the world";
    EXPECT_EQ(L"", ServiceSettingName()) << "the service's setting outlived the world";
}

// A service that ends while the world waits for it fails the wait at once, with its own
// reason, instead of after the hang guard.
TEST(TestWorldTest, AServiceThatEndsFailsTheWait)
{
    TestWorld world;
    ASSERT_EQ(0u, world.StartSimulator(L"world-ends", L"--devices 1")) << world.Failure();
    ASSERT_EQ(0u, world.StartService(WorldService::Console)) << world.Failure();
    const WnHandle service(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, world.ServiceProcessId()));
    ASSERT_TRUE(service.Valid());
    ASSERT_TRUE(::TerminateProcess(service.Get(), 1));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(service.Get(), kGuardMs));
    EXPECT_FALSE(world.ServiceRunning());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_PROCESS_ABORTED), world.WaitServing(kGuardMs)) << world.Failure();
}

} // namespace
