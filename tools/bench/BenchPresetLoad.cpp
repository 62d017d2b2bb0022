/*
 * Times loading a saved preset into one simulated device, alternating between two presets so that
 * every load changes every output, every connection and the bypass. TemporaryStore holds the
 * store's folder and is declared before the store, so its destructor removes the files at every
 * return, including the early ones. Each timed load is bracketed by the recorder's Begin and End.
 * Only this process's requests are kept, and they feed both the breakdown and a replayed floor.
 * The medians give one ratio figure with a 1.5 limit.
 */
#include "tools/bench/BenchPresetLoad.h"

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchServedSimulator.h"

#include "driverlib/OxluneDriver.h"
#include "driverlib/OxlunePresetDevice.h"
#include "driverlib/OxlunePresetStore.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The store's files of one bench run, removed at its end.
struct TemporaryStore {
    std::wstring folder;
    std::wstring serial;
    // Deletes only the four named files, then the device's subfolder, then the folder. Because
    // RemoveDirectoryW removes only empty directories, any other file left behind keeps the
    // folders.
    ~TemporaryStore()
    {
        const std::wstring sub = folder + L"\\" + serial;
        for (const wchar_t* file : {L"\\A.preset.json", L"\\B.preset.json", L"\\first-connection.json",
                                    L"\\last-load.json"}) {
            ::DeleteFileW((sub + file).c_str());
        }
        ::RemoveDirectoryW(sub.c_str());
        ::RemoveDirectoryW(folder.c_str());
    }
};

} // namespace

bool RunPresetLoad(int reps, std::vector<Figure>* figures)
{
    ServedSimulator served;
    if (!served.Start(L"bench-b9", 1)) {
        return false;
    }
    OxluneDriver client;
    bool changed = false;
    if (client.Connect(served.name.c_str(), false, false) != 0 || client.RefreshDevices(&changed) != 0 ||
        client.GetDeviceCount() != 1) {
        std::fprintf(stderr, "kuvobench: B9's client did not connect\n");
        return false;
    }
    OxluneDevice& device = *client.GetDevice(0);
    wchar_t temp[MAX_PATH];
    // GetTempPathW returns a path ending in a backslash, so the prefix is appended directly. The
    // process id in the name keeps concurrent runs apart.
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    TemporaryStore files{std::wstring(temp, length) + L"kuvo-bench-presets-" + std::to_wstring(::GetCurrentProcessId()),
                         OxlunePresetDevice::Serial(device)};
    OxlunePresetStore store(files.folder);
    // A: the device as it is; B: every cell and output different from A.
    OxlunePreset a;
    if (!OxlunePresetDevice::Capture(device, &a).Ok()) {
        std::fprintf(stderr, "kuvobench: B9 could not read the mixer\n");
        return false;
    }
    OxlunePreset b = a;
    for (OxlunePresetOutput& output : b.outputs) {
        // Lowers each output level by 300 and flips its mute, so every output of B differs from A.
        output.level = static_cast<int16_t>(output.level - 300);
        output.mute = !output.mute;
    }
    for (OxlunePresetConnection& c : b.connections) {
        // A connection at -1200 becomes -600 and any other level becomes -1200, so each cell's
        // level differs from A. Its connection flag is flipped too.
        c.level = static_cast<int16_t>(c.level == -1200 ? -600 : -1200);
        c.connected = !c.connected;
    }
    b.volumeBypass = !a.volumeBypass;
    a.name = L"A";
    b.name = L"B";
    // The true argument is passed on both saves, so a run meets files that already exist.
    if (!store.Save(files.serial, a, true).Ok() || !store.Save(files.serial, b, true).Ok()) {
        std::fprintf(stderr, "kuvobench: B9 could not save its presets\n");
        return false;
    }

    std::vector<double> loads, floors;
    PathBreakdown breakdown;
    for (int i = 0; i < reps; ++i) {
        OxlunePresetApplyReport report;
        served.recorder.Begin();
        const LONGLONG t0 = Now();
        // Even rounds load B and odd rounds load A. Because the device starts as A, each load
        // changes every cell.
        const OxlunePresetResult result = OxlunePresetDevice::Load(store, device, i % 2 == 0 ? L"B" : L"A", &report);
        const LONGLONG t1 = Now();
        std::vector<RequestEvent> events = served.recorder.End();
        // A load that succeeds but skips anything counts as a failure and ends the run.
        if (!result.Ok() || !report.skipped.empty()) {
            std::fprintf(stderr, "kuvobench: B9's load failed: %ls\n", result.message.c_str());
            return false;
        }
        // Only the load's own requests: the service reacts to the changes on its own.
        std::erase_if(events, [](const RequestEvent& e) { return e.processId != ::GetCurrentProcessId(); });
        loads.push_back(Micros(t1 - t0));
        breakdown.Add(events, t0, t1);
        ::Sleep(5);
        floors.push_back(served.Replay(events) + SimulatorTime(events));
    }
    client.Disconnect();
    const double floor = Median(floors);
    breakdown.Print(stderr, "B9 preset load, every cell of both mixers", served.BareTrips(),
                    {{::GetCurrentProcessId(), "kuvobench"}}, "the last request completes");
    figures->push_back(
        RatioFigure("B9 preset load, every cell of both mixers (us)", Median(loads), floor, "<= 1.5", 1.5));
    // The figure is pushed even when the floor is 0, but the run then reports failure.
    return floor > 0.0;
}
