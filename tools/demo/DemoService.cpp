/*
 * Runs the device control service under the service control manager against a simulator with one
 * device. It checks that the service registers as server, serves a sample-rate request, drops its
 * connection when every device is unplugged, comes back when one is plugged in again and serves a
 * second rate change. Each stage runs only when the ones before it worked, and the world is
 * stopped either way.
 */
#include "DemoService.h"

#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneStatus.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/TestWorld.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
// Connects a new panel client and asks for the rate; a failed connect skips the request, and that
// connect status is what gets printed and returned as failure.
bool ChangeRate(const std::wstring& name, uint32_t rate)
{
    OxluneCplClient client;
    OxluneStatus status = client.ConnectPanel(name.c_str());
    if (status == 0) {
        status = client.SetSampleRate(rate, 30000);
    }
    std::printf("  a client asks for %u Hz: %s\n", rate, StatusName(status));
    return status == 0;
}
} // namespace

int RunServiceDemo()
{
    std::printf("\nThe service under the service control manager:\n");
    TestWorld world;
    if (world.StartSimulator(L"demosvc", L"--devices 1") != 0) {
        std::printf("  starting the simulator failed\n");
        return 1;
    }
    const std::wstring& name = world.Name();
    std::printf("  kuvosvc -install, -start\n");
    bool ok = world.StartService(WorldService::Installed) == 0;
    if (!ok) {
        std::printf("  %s\n", world.Failure().c_str());
    }
    if (ok) {
        std::printf("  the service registered as server: %s\n", world.ServerConnection().c_str());
        ok = ChangeRate(name, 96000);
        std::printf("  model: %s\n", world.Sim(kuvo_contract::sim::kState).substr(0, 40).c_str());
    }
    if (ok) {
        std::printf("  unplug all devices\n");
        (void)world.Sim("unplug all"); // the wait below tells whether it took
        ok = world.WaitNoServer() == 0;
        std::printf("  the service %s\n", ok ? "disconnected" : "stayed connected");
    }
    if (ok) {
        std::printf("  plug one device: %s\n", world.Sim("plug KV000042").c_str());
        ok = world.WaitServing() == 0;
        std::printf("  the service %s\n", ok ? "reconnected through the PnP stand-in" : "did not reconnect");
        // The second rate change runs only after the reconnect worked, to show that the
        // reconnected service answers requests.
        ok = ok && ChangeRate(name, 48000);
    }
    std::printf("  kuvosvc -stop, -uninstall\n");
    world.Stop();
    std::printf("  service demo %s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}
