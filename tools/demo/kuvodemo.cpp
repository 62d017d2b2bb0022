// The demo: the main job of the package, run against the device simulator.
#include "DemoAsio.h"
#include "DemoControlPanel.h"
#include "DemoDriverLibrary.h"
#include "DemoMixer.h"
#include "DemoPresets.h"
#include "DemoInstaller.h"
#include "DemoService.h"
#include "driverlib/OxluneApiContext.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"

#include <cstdio>

int wmain()
{
    // Nothing runs unless the device simulator is enabled; the message names the registry value
    // that turns it on.
    if (!OxluneSimulatorEnabled()) {
        std::printf("The device simulator is not enabled (HKLM\\Software\\BRAKMOOR\\kuvo, DeviceSimulator=1).\n");
        return 1;
    }
    // A unique control device name, so this run's simulator does not collide with another one.
    const std::wstring name = SimUniqueName(L"demo");
    SimProcess simulator;
    uint32_t error = simulator.Start(name);
    if (error != 0) {
        std::printf("Starting the simulator failed (error %lu).\n", static_cast<unsigned long>(error));
        return 1;
    }
    std::printf("Simulator started: control device %ls, process %lu.\n", name.c_str(),
                static_cast<unsigned long>(simulator.ProcessId()));

    // Talks to the simulator process directly: open, query the version, then close before the
    // driver library demo uses the same simulator.
    OxluneApiContext context;
    OxluneStatus status = context.Open(name.c_str());
    std::printf("Open: %s\n", StatusName(status));
    if (status != 0) {
        return 1;
    }
    OxluneVersionInfo info{};
    status = context.GetVersionInfo(&info);
    if (status != 0) {
        std::printf("GetVersionInfo: %s\n", StatusName(status));
        return 1;
    }
    std::printf("Interface version %u.%u, driver version %u.%u.%u, %s build\n", info.interfaceMajor,
                info.interfaceMinor, info.driverMajor, info.driverMinor, info.driverBuild,
                (info.flags & OXLUNE_VERSION_FLAG_DEBUG) != 0 ? "debug" : "release");

    std::printf("Statuses by name:\n");
    // Each sample status is printed in hex beside what StatusName gives for it.
    const OxluneStatus samples[] = {OXLUNE_STATUS_SUCCESS, OXLUNE_STATUS_NO_DEVICES, OXLUNE_STATUS_TIMEOUT,
                                    OXLUNE_STATUS_SOUND_DEVICE_IN_USE, OXLUNE_STATUS_PENDING, 5};
    for (OxluneStatus sample : samples) {
        std::printf("  0x%08X  %s\n", static_cast<uint32_t>(sample), StatusName(sample));
    }
    wchar_t text[256];
    // Puts the sentence together with the status into the text a user would see, within the
    // 256-character buffer.
    FormatStatusText(text, 256, L"Changing the sample rate failed.", OXLUNE_STATUS_NO_DEVICES);
    std::printf("User text:\n%ls\n", text);

    context.Close();
    const int libraryResult = RunDriverLibraryDemo(name, simulator);
    // The shared simulator is stopped here; the service, mixer and presets demos start simulators
    // of their own.
    simulator.Stop();
    std::printf("Simulator stopped.\n");
    // Each later demo runs even when an earlier one failed, so every result is printed.
    const int asioResult = RunAsioDemo();
    const int serviceResult = RunServiceDemo();
    const int panelResult = RunControlPanelDemo();
    const int mixerResult = RunMixerDemo();
    const int presetsResult = RunPresetsDemo();
    const int installerResult = RunInstallerDemo();
    // The exit status is the first nonzero result in the order the demos ran, or 0 when all of
    // them worked.
    return libraryResult != 0 ? libraryResult
           : asioResult != 0  ? asioResult
           : serviceResult != 0 ? serviceResult
           : panelResult != 0 ? panelResult
           : mixerResult != 0 ? mixerResult
           : presetsResult != 0 ? presetsResult
                              : installerResult;
}
