#include "tools/bench/BenchPanelStart.h"

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchServedSimulator.h"

#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxluneRequests.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "winsupport/WnChildProcess.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

namespace {
constexpr int kDevices = 8;
// Sample Rate, Buffer Settings, Devices with a Kuvo and a Plugin entry per device, the two
// channel pages, Status Info and Driver Info.
constexpr LRESULT kTreeEntries = 7 + 2 * kDevices;
constexpr wchar_t kStateText[] = L"Streaming state: Running";
constexpr wchar_t kRateText[] = L"Current sampling rate: 48.000 kHz";
constexpr DWORD kSettleMs = 100; // kGuardMs: the harness's hang guard

struct Program {
    const wchar_t* file;
    const wchar_t* windowClass;
};
const Program kPanel{L"kuvocpl.exe", kuvo_contract::kPanelWindowClass};
const Program kBare{L"kuvobarewindow.exe", L"KuvoBareWindow"};

struct Find {
    DWORD processId;
    const wchar_t* windowClass;
    HWND found;
};

// The program's top-level window of its class. The watcher asks many times a millisecond
// while the program starts: FindWindowExW filters by class in one call, where enumerating
// every top-level window and asking each for its process and class would load the window
// server (shared by both programs) in proportion to the windows of the whole session.
HWND FindTopLevel(DWORD processId, const wchar_t* windowClass)
{
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, windowClass, nullptr)) != nullptr) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process == processId) {
            return window;
        }
    }
    return nullptr;
}

BOOL CALLBACK FindChild(HWND window, LPARAM data)
{
    auto* find = reinterpret_cast<Find*>(data);
    wchar_t name[64];
    if (::GetClassNameW(window, name, 64) > 0 && std::wcscmp(name, find->windowClass) == 0) {
        find->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ChildOfClass(HWND parent, const wchar_t* windowClass)
{
    Find find{0, windowClass, nullptr};
    ::EnumChildWindows(parent, FindChild, reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// A message without pointers, which reaches a window of another process as it is; 0 when
// the window does not answer in time.
LRESULT Ask(HWND window, UINT message, WPARAM wParam)
{
    DWORD_PTR result = 0;
    if (::SendMessageTimeoutW(window, message, wParam, 0, SMTO_ABORTIFHUNG, 5000, &result) == 0) {
        return 0;
    }
    return static_cast<LRESULT>(result);
}

bool Painted(HWND window)
{
    return ::IsWindowVisible(window) && !::GetUpdateRect(window, nullptr, FALSE);
}

struct StartTimes {
    double window = 0.0;     // the main window exists (the program has reached its window)
    double visible = 0.0;    // the main window is visible (its creation is done)
    double firstPaint = 0.0; // the main window visible and painted
    double shown = 0.0;      // and the tree and the status bar full and painted
    LONGLONG startAt = 0;
    LONGLONG shownAt = 0;
    DWORD processId = 0;
};

// Starts the program and watches its windows from outside, as a person would see them.
bool StartAndWatch(const Program& program, StartTimes* times)
{
    const std::wstring path = SimModuleFolder() + program.file;
    WnChildOptions options;
    options.std = WnChildStd::Null;
    options.program = path.c_str();
    WnChildProcess child;
    const LONGLONG t0 = Now();
    if (const DWORD error = child.Start(L"\"" + path + L"\"", options); error != 0) {
        std::fprintf(stderr, "kuvobench: starting %ls failed (%lu)\n", program.file, error);
        return false;
    }
    times->processId = child.ProcessId();
    const ULONGLONG end = ::GetTickCount64() + kGuardMs;
    HWND main = nullptr;
    HWND tree = nullptr;
    HWND status = nullptr;
    LONGLONG found = 0;
    LONGLONG visible = 0;
    LONGLONG firstPaint = 0;
    LONGLONG shown = 0;
    while (shown == 0 && ::GetTickCount64() < end && child.Running()) {
        if (main == nullptr) {
            main = FindTopLevel(child.ProcessId(), program.windowClass);
            found = main != nullptr ? Now() : 0;
        }
        if (main != nullptr && ::IsWindowVisible(main)) {
            if (visible == 0) {
                visible = Now();
            }
            if (firstPaint == 0 && Painted(main)) {
                firstPaint = Now();
            }
            if (tree == nullptr) {
                tree = ChildOfClass(main, WC_TREEVIEWW);
            }
            if (status == nullptr) {
                status = ChildOfClass(main, STATUSCLASSNAMEW);
            }
            if (firstPaint != 0 && tree != nullptr && status != nullptr &&
                Ask(tree, TVM_GETCOUNT, 0) == kTreeEntries &&
                LOWORD(Ask(status, SB_GETTEXTLENGTHW, 1)) == std::wcslen(kStateText) &&
                LOWORD(Ask(status, SB_GETTEXTLENGTHW, 2)) == std::wcslen(kRateText) && Painted(main) &&
                Painted(tree) && Painted(status)) {
                shown = Now();
            }
        }
        if (shown == 0) {
            ::Sleep(1);
        }
    }
    if (main != nullptr) {
        ::PostMessageW(main, WM_CLOSE, 0, 0);
    }
    if (!child.WaitOrKill(10000)) {
        std::fprintf(stderr, "kuvobench: %ls did not end after WM_CLOSE\n", program.file);
    }
    // What follows a program's end (the service's end of the panel's connections, the
    // system's clean-up of the process) settles before the next start is timed.
    ::Sleep(kSettleMs);
    if (shown == 0) {
        std::fprintf(stderr, "kuvobench: %ls did not show %ld tree entries, the state and the rate in %lu ms\n",
                     program.file, static_cast<long>(kTreeEntries), kGuardMs);
        return false;
    }
    times->window = Micros(found - t0);
    times->visible = Micros(visible - t0);
    times->firstPaint = Micros(firstPaint - t0);
    times->shown = Micros(shown - t0);
    times->startAt = t0;
    times->shownAt = shown;
    return true;
}

// What the panel cannot show its tree and status bar without: its client's connection
// (version, events, role), the device list, each device's own connection (version and
// binding), and the streaming status. The window's own connection (role 3) and what the
// first page reads are not needed for the tree.
bool Needed(const RequestEvent& event, uint32_t mainConnection, const std::set<uint32_t>& deviceConnections)
{
    switch (event.shape.code) {
    case OXLUNE_IOCTL_GET_VERSION_INFO:
        return event.connection == mainConnection || deviceConnections.count(event.connection) != 0;
    case OXLUNE_IOCTL_SET_EVENTS:
    case OXLUNE_IOCTL_REGISTER:
    case OXLUNE_IOCTL_QUERY_DEVICES:
    case OXLUNE_IOCTL_GET_STREAMING_STATUS:
        return event.connection == mainConnection;
    case OXLUNE_IOCTL_BIND_DEVICE:
        return true;
    default:
        return false;
    }
}

// The connection of the panel's client (its first role registration) and those of its
// device objects (the ones that bind a device).
uint32_t MainConnection(const std::vector<RequestEvent>& events, std::set<uint32_t>* devices)
{
    uint32_t main = 0;
    for (const RequestEvent& event : events) {
        if (event.shape.code == OXLUNE_IOCTL_REGISTER && main == 0) {
            main = event.connection;
        } else if (event.shape.code == OXLUNE_IOCTL_BIND_DEVICE) {
            devices->insert(event.connection);
        }
    }
    return main;
}
} // namespace

bool RunPanelStart(int reps, std::vector<Figure>* figures)
{
    ServedSimulator served;
    if (!served.Start(L"bench-b7", kDevices)) {
        return false;
    }
    // The panel opens the simulator's device, as the tests start it.
    ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", served.name.c_str());
    // One start of each, not counted: the first start of a program reads its files and
    // builds what the system caches for the next one, which neither program's later starts
    // pay again.
    for (const Program* program : {&kPanel, &kBare}) {
        StartTimes warm;
        if (!StartAndWatch(*program, &warm)) {
            return false;
        }
    }
    std::vector<double> panelPaint, panelShown, barePaint, bareShown, floors;
    std::vector<double> panelWindow, panelVisible, bareWindow, bareVisible;
    std::vector<RequestEvent> firstRun;
    PathBreakdown path;
    bool ok = true;
    for (int i = 0; ok && i < reps; ++i) {
        for (int k = 0; ok && k < 2; ++k) {
            // Alternating which goes first, so that neither always follows the other's end.
            const bool panel = (i + k) % 2 == 0;
            StartTimes times;
            if (panel) {
                served.recorder.Begin();
            }
            ok = StartAndWatch(panel ? kPanel : kBare, &times);
            if (!panel) {
                if (ok) {
                    bareWindow.push_back(times.window);
                    bareVisible.push_back(times.visible);
                    barePaint.push_back(times.firstPaint);
                    bareShown.push_back(times.shown);
                }
                continue;
            }
            // The requests of the start up to the tree shown (those of the closing come later).
            std::vector<RequestEvent> own;
            for (const RequestEvent& event : served.recorder.End()) {
                if (event.processId == times.processId && event.arrived <= times.shownAt) {
                    own.push_back(event);
                }
            }
            if (!ok) {
                break;
            }
            path.Add(own, times.startAt, times.shownAt);
            panelWindow.push_back(times.window);
            panelVisible.push_back(times.visible);
            panelPaint.push_back(times.firstPaint);
            panelShown.push_back(times.shown);
            std::set<uint32_t> deviceConnections;
            const uint32_t mainConnection = MainConnection(own, &deviceConnections);
            std::vector<RequestEvent> needed;
            for (const RequestEvent& event : own) {
                if (Needed(event, mainConnection, deviceConnections)) {
                    needed.push_back(event);
                }
            }
            floors.push_back(served.Replay(needed) + SimulatorTime(needed));
            if (firstRun.empty()) {
                firstRun = own;
                (void)served.Replay(own); // every shape's bare trip, for the list below
            }
        }
    }
    if (!ok || panelShown.empty()) {
        return false;
    }
    const std::map<RequestShape, double> trips = served.BareTrips();
    std::set<uint32_t> deviceConnections;
    const uint32_t mainConnection = MainConnection(firstRun, &deviceConnections);
    std::fprintf(stderr, "B7 the panel's requests in its first start (%zu; * = needed before the tree shows):\n",
                 firstRun.size());
    std::map<std::string, std::pair<int, double>> byName;
    double all = 0.0;
    for (const RequestEvent& event : firstRun) {
        const double trip = trips.count(event.shape) != 0 ? trips.at(event.shape) : 0.0;
        all += trip;
        const bool need = Needed(event, mainConnection, deviceConnections);
        auto& entry = byName[std::string(need ? "* " : "  ") + ShapeText(event.shape)];
        ++entry.first;
        entry.second += trip;
    }
    for (const auto& [name, entry] : byName) {
        std::fprintf(stderr, "  %-52s x%-4d bare %8.1f us\n", name.c_str(), entry.first, entry.second);
    }
    const double needed = Median(floors);
    std::fprintf(stderr,
                 "  r, the needed requests: %.1f us (median of the replays, with the simulator's own time); the "
                 "bare round trips of all: %.1f us\n",
                 needed, all);
    path.Print(stderr, "B7 the panel's requests from CreateProcessW to the tree shown", trips,
               {{0, "kuvocpl"}}, "the tree and status bar seen shown");
    const double bareP = Median(barePaint), bareS = Median(bareShown);
    const double panelP = Median(panelPaint), panelS = Median(panelShown);
    std::fprintf(stderr,
                 "B7 medians of %zu starts each, from CreateProcessW (us): main window created, visible, first "
                 "paint, tree and status bar shown\n"
                 "  bare program %10.0f %10.0f %10.0f %10.0f\n"
                 "  kuvocpl      %10.0f %10.0f %10.0f %10.0f\n",
                 panelShown.size(), Median(bareWindow), Median(bareVisible), bareP, bareS, Median(panelWindow),
                 Median(panelVisible), panelP, panelS);
    // The goal is 1.5 times the bare program b plus the needed requests r: the ratio is
    // that of what is left after r to b.
    const auto figure = [&](const char* name, double value, double bare) {
        Figure f;
        f.name = name;
        f.value = value;
        f.floor = bare + needed;
        f.goal = "<= 1.5";
        f.met = value <= 1.5 * bare + needed;
        char text[48];
        std::snprintf(text, sizeof(text), "b %.0f + r %.0f", bare, needed);
        f.floorText = text;
        f.ratio = bare > 0.0 ? (value - needed) / bare : 0.0;
        return f;
    };
    figures->push_back(figure("B7 panel start to first paint (us)", panelP, bareP));
    figures->push_back(figure("B7 panel start to devices shown (us)", panelS, bareS));
    return true;
}
