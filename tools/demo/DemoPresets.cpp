/*
 * Runs the preset workflow against a simulator of its own with one plugged device. It sets two
 * mixer outputs, keeps the first-connection state, saves a preset, changes the mixer, loads the
 * preset and undoes the load, printing the simulator's mixer after each step. It then exports the
 * store to a JSON file in the temp folder, imports that file into a second, empty store folder and
 * lists what arrived there. Every step reports through one lambda, so a failure sets the exit
 * status to 1 while the later steps still run; both folders and the exported file are removed at
 * the end.
 */
#include "DemoPresets.h"

#include "driverlib/OxluneDriver.h"
#include "driverlib/OxlunePresetDevice.h"
#include "driverlib/OxlunePresetStore.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Builds a path that belongs to this process under the temp folder: for what "presets" and process
// 1234 it is <temp>kuvo-demo-presets-1234. GetTempPathW's text already ends with a backslash, and
// its returned length is used as the string's size.
std::wstring TempFolder(const wchar_t* what)
{
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp, length) + L"kuvo-demo-" + what + L"-" + std::to_wstring(::GetCurrentProcessId());
}

void RemoveStore(const std::wstring& folder)
{
    // The demo's own temporary folder; what stays behind only takes a little room.
    (void)OxlunePresetStore(folder).RemoveAll();
}

// The bypass switches, the first two outputs and one weight, as the simulator has them.
void PrintMixer(SimDriver& sim, const char* when)
{
    std::string mixer = sim.Command("mixer KVDEMO1");
    // Position of the third newline, so only the first three lines of the simulator's mixer text
    // are kept.
    const size_t third = mixer.find('\n', mixer.find('\n', mixer.find('\n') + 1) + 1);
    mixer = mixer.substr(0, third);
    // Joins the kept lines with commas so they print on one row.
    for (char& c : mixer) {
        c = c == '\n' ? ',' : c;
    }
    std::printf("  %-26s %s; weight Out 1 -> Analog Out 1: %s\n", when, mixer.c_str(),
                sim.Command("mixer-connection KVDEMO1 0:0 2:0").c_str());
}

} // namespace

int RunPresetsDemo()
{
    std::printf("\n== Mixer presets ==\n");
    SimDriver sim;
    const std::wstring name = SimUniqueName(L"demo-presets");
    if (sim.Start(name) != 0) {
        std::printf("  starting the simulator failed\n");
        return 1;
    }
    sim.Kernel().SetHardwareTimeMs(0);
    sim.Command("plug KVDEMO1");
    OxluneDriver driver;
    bool changed = false;
    if (driver.Connect(name.c_str(), false, false) != 0 || driver.RefreshDevices(&changed) != 0 ||
        driver.GetDeviceCount() != 1) {
        std::printf("  connecting failed\n");
        return 1;
    }
    OxluneDevice& device = *driver.GetDevice(0);
    const std::wstring folder = TempFolder(L"presets");
    const std::wstring fresh = TempFolder(L"presets-imported");
    const std::wstring exported = TempFolder(L"settings") + L".json";
    OxlunePresetStore store(folder);
    int result = 0;
    // Prints each step's outcome and records any failure in result; one failed step makes the demo
    // return 1 without stopping the steps after it.
    auto step = [&](const OxlunePresetResult& r, const char* what) {
        std::printf("  %-26s %s%ls\n", what, r.Ok() ? "ok" : "FAILED: ", r.Ok() ? L"" : r.message.c_str());
        if (!r.Ok()) {
            result = 1;
        }
    };

    // Gives two outputs known settings through simulator commands, so the kept and saved state
    // differs from the changes made below.
    sim.Command("mixer-output KVDEMO1 0 0 -600");
    sim.Command("mixer-output KVDEMO1 0 1 -600 mute");
    // Keeps the device's state as its first-connection state before anything is saved, as
    // kuvopreset does before each device command.
    step(OxlunePresetDevice::KeepFirstConnection(store, device), "first connection kept");
    PrintMixer(sim, "the mixer:");
    step(OxlunePresetDevice::SaveCurrent(store, device, L"Recording", false), "saved as \"Recording\"");
    // Changes the same two outputs and adds a connection, so the load has something to put back
    // and the printout shows the difference.
    sim.Command("mixer-output KVDEMO1 0 0 -3000");
    sim.Command("mixer-output KVDEMO1 0 1 0");
    sim.Command("mixer-connect KVDEMO1 0:0 2:0 -1500 off");
    PrintMixer(sim, "changed:");
    OxlunePresetApplyReport report;
    // The report gathers what the load applied, skipped or failed; its text is printed next.
    step(OxlunePresetDevice::Load(store, device, L"Recording", &report), "loaded \"Recording\"");
    std::printf("  %ls\n", report.Text().c_str());
    PrintMixer(sim, "read back:");
    // Returns the device to its state from right before that load, filling the same report again.
    step(OxlunePresetDevice::UndoLoad(store, device, &report), "undo load");
    PrintMixer(sim, "after undo:");

    std::vector<std::wstring> problems;
    // Writes every preset of the store into one file; problems collects what could not be included
    // and is handed to List below as well.
    step(store.Export(exported, &problems), "exported");
    std::printf("  to %ls\n", exported.c_str());
    // A second store on a folder this demo has not written to, so the list after the import shows
    // only what the file brought.
    OxlunePresetStore empty(fresh);
    const OxlunePresetResult imported = empty.Import(exported);
    step(imported, "imported into an empty folder");
    std::printf("  %ls\n", imported.message.c_str());
    std::vector<OxlunePresetInfo> list;
    step(empty.List(L"KVDEMO1", &list, &problems), "listed there");
    for (const OxlunePresetInfo& info : list) {
        std::printf("    %ls (saved %ls)\n", info.name.c_str(), info.saved.c_str());
    }
    // Cleanup failures are ignored; the exported file lies outside both store folders and is
    // deleted separately.
    RemoveStore(folder);
    RemoveStore(fresh);
    ::DeleteFileW(exported.c_str());
    driver.Disconnect();
    sim.Stop();
    return result;
}
