// kuvobench: the control-path benchmarks through the device control service itself: the
// simulator runs in this process and kuvosvc, in console mode in a process of its own as
// in production, serves it with its own server and devices (CustomServer, CustomDevice).
// Each figure is a ratio against a floor measured in the same run, so that load from other
// processes affects both alike and cancels out. The floors are sums of bare round trips:
// each request of the path, measured on the same pipe while the simulator answers at once.
//   B3  a client's SetSampleRate through the service, hardware time 0, against the
//       requests on the path from the request to its reply: the client's, and the
//       service's up to and including its reply (not what the service does after it).
//   B5  Down to Running with 8 devices, inside a buffer-size request to the service: from
//       the end of the kernel's apply to the end of the command that starts streaming,
//       against the requests the service makes in that time.
//   B7  the panel's start (BenchPanelStart.cpp).
//   B8  a host opening and closing the ASIO driver (BenchAsioOpen.cpp).
//   B9  a preset load that changes every cell of both mixers (BenchPresetLoad.cpp).
//   kuvobench [--reps N] [--only B3|B5|B7|B8|B9]   prints one line per figure:
//   "NAME|value_us|floor_us|ratio|goal|verdict"; the breakdowns go to standard error.
#include "tools/bench/BenchAsioOpen.h"
#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchFigure.h"
#include "tools/bench/BenchPanelStart.h"
#include "tools/bench/BenchPresetLoad.h"
#include "tools/bench/BenchServedSimulator.h"

#include "driverlib/OxluneClient.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxluneRequests.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Takes the notifications that a change left for the client, after the service's work
// that follows its reply has settled.
void Settle(OxluneClient& client)
{
    ::Sleep(5);
    OxluneMessage notification;
    while (client.ReceiveNotification(&notification) == 0) {
    }
}

// B3: SetSampleRate through the service against the sum of its path's round trips.
bool RunB3(int reps, std::vector<Figure>* figures)
{
    ServedSimulator served;
    if (!served.Start(L"bench-b3", 1)) {
        return false;
    }
    OxluneClient client;
    bool ok = client.ConnectPanel(served.name.c_str()) == 0;
    if (!ok) {
        std::fprintf(stderr, "kuvobench: B3's client did not connect\n");
    }
    const uint32_t rates[2] = {44100, 48000};
    std::vector<double> changes, floors;
    PathBreakdown breakdown;
    for (int i = 0; ok && i < reps; ++i) {
        served.recorder.Begin();
        const LONGLONG t0 = Now();
        const OxluneStatus status = client.SetSampleRate(rates[i % 2], 10000);
        const LONGLONG t1 = Now();
        const std::vector<RequestEvent> events = served.recorder.End();
        if (status != 0) {
            std::fprintf(stderr, "kuvobench: SetSampleRate failed: 0x%08lx\n", static_cast<unsigned long>(status));
            ok = false;
            break;
        }
        changes.push_back(Micros(t1 - t0));
        const std::vector<RequestEvent> path = ClientRequestPath(events);
        breakdown.Add(path, t0, t1);
        Settle(client);
        floors.push_back(served.Replay(path) + SimulatorTime(path));
    }
    client.Disconnect();
    if (!ok) {
        return false;
    }
    const std::map<RequestShape, double> trips = served.BareTrips();
    const double floor = Median(floors);
    breakdown.Print(stderr, "B3 SetSampleRate through kuvosvc", trips,
                    {{::GetCurrentProcessId(), "client"}, {served.world.ServiceProcessId(), "kuvosvc"}},
                    "the reply reaches the client");
    figures->push_back(RatioFigure("B3 SetSampleRate via kuvosvc (us)", Median(changes), floor, "<= 1.5", 1.5));
    return floor > 0.0;
}

// B5: the service's bring-up from Down with 8 devices, inside a buffer-size request that
// changes nothing, against the round trips of the requests it makes on the way.
bool RunB5(int reps, std::vector<Figure>* figures)
{
    ServedSimulator served;
    if (!served.Start(L"bench-b5", 8)) {
        return false;
    }
    OxluneClient client;
    OxluneBufferSizes sizes{};
    bool ok = client.ConnectPanel(served.name.c_str()) == 0 && client.GetBufferSizes(&sizes) == 0;
    if (!ok) {
        std::fprintf(stderr, "kuvobench: B5's client did not connect\n");
    }
    client.SetFixedTimeout(10000);
    std::vector<double> bringUps, floors;
    PathBreakdown breakdown;
    std::vector<RequestEvent> wholeRequest;
    const DWORD service = served.world.ServiceProcessId();
    for (int i = 0; ok && i < reps; ++i) {
        served.recorder.Begin();
        const OxluneStatus status = client.SetBufferSizes(sizes.streamingClass, sizes.asioClass, sizes.third);
        const std::vector<RequestEvent> events = served.recorder.End();
        // From the end of the apply to the end of the command Prepared to Running.
        const RequestEvent* applied = nullptr;
        const RequestEvent* running = nullptr;
        std::vector<RequestEvent> window;
        for (const RequestEvent& event : events) {
            if (event.processId != service) {
                continue;
            }
            if (event.shape.code == OXLUNE_IOCTL_APPLY_BUFFER_SIZES) {
                applied = &event;
                window.clear();
            } else if (applied != nullptr && running == nullptr) {
                window.push_back(event);
                if (event.shape.code == OXLUNE_IOCTL_SET_STREAMING_STATE &&
                    event.argument == OXLUNE_STREAMING_CMD_PREPARED_TO_RUNNING) {
                    running = &event;
                }
            }
        }
        if (status != 0 || applied == nullptr || running == nullptr) {
            std::fprintf(stderr, "kuvobench: B5 request failed (0x%08lx) or did not walk Down to Running\n",
                         static_cast<unsigned long>(status));
            ok = false;
            break;
        }
        bringUps.push_back(Micros(running->done - applied->done));
        breakdown.Add(window, applied->done, running->done);
        if (i == 0) {
            wholeRequest = ClientRequestPath(events);
        }
        Settle(client);
        floors.push_back(served.Replay(window) + SimulatorTime(window));
    }
    client.Disconnect();
    if (!ok) {
        return false;
    }
    const std::map<RequestShape, double> trips = served.BareTrips();
    const double floor = Median(floors);
    std::fprintf(stderr, "B5 the whole buffer-size request, %zu requests:", wholeRequest.size());
    for (const RequestEvent& event : wholeRequest) {
        std::fprintf(stderr, " %s%s;", event.processId == service ? "" : "client ", RequestName(event).c_str());
    }
    std::fprintf(stderr, "\n");
    breakdown.Print(stderr, "B5 Down to Running through kuvosvc, 8 devices, from the end of the apply", trips,
                    {{::GetCurrentProcessId(), "client"}, {service, "kuvosvc"}}, "the start command completes");
    figures->push_back(
        RatioFigure("B5 Down to Running via kuvosvc, 8 devices (us)", Median(bringUps), floor, "<= 1.5", 1.5));
    return floor > 0.0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int reps = 200;
    std::wstring only;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--reps") == 0 && i + 1 < argc) {
            reps = std::max(1, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
        } else if (std::wcscmp(argv[i], L"--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kuvobench [--reps N] [--only B3|B5|B7|B8|B9]\n");
            return 2;
        }
    }
    ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    std::vector<Figure> figures;
    bool ok = true;
    const auto wanted = [&](const wchar_t* figure) { return only.empty() || only == figure; };
    if (wanted(L"B3")) {
        ok = RunB3(reps, &figures) && ok;
    }
    if (wanted(L"B5")) {
        ok = RunB5(reps, &figures) && ok;
    }
    if (wanted(L"B7")) {
        ok = RunPanelStart(std::max(6, reps / 16), &figures) && ok;
    }
    if (wanted(L"B8")) {
        ok = RunAsioOpen(std::max(10, reps / 8), &figures) && ok;
    }
    if (wanted(L"B9")) {
        ok = RunPresetLoad(std::max(10, reps / 4), &figures) && ok;
    }
    for (const Figure& f : figures) {
        const double ratio = f.floor > 0 ? f.value / f.floor : 0.0;
        if (!f.floorText.empty()) {
            std::printf("%s|%.1f|%s|%.2f|%s|%s\n", f.name.c_str(), f.value, f.floorText.c_str(), f.ratio, f.goal.c_str(),
                        f.met ? "met" : "missed");
            continue;
        }
        std::printf("%s|%.1f|%.1f|%.2f|%s|%s\n", f.name.c_str(), f.value, f.floor, ratio, f.goal.c_str(),
                    f.met ? "met" : "missed");
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
