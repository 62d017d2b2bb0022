// kuvomixerbench: B6, the mixer windows' meter tick. Both mixer windows of 8 devices are
// open while the simulator streams (its meters move); per 20 ms tick every window reads
// its output meters and its input meters with one request each and repaints what moved.
//   B6  the GUI thread's busy time per tick (the 16 windows' meter updates and the paints
//       they cause), against the round trips of the same 32 meter requests issued bare in
//       the same run; and the meter requests per second per open window while the
//       windows' own timers run (two per tick: 100), beside the most that one GUI thread
//       can issue when a tick of all 16 windows (or only their 32 bare requests) takes
//       what it took in this run, and the rate of the same timers while only one device's
//       two windows are open.
//   kuvomixerbench [--ticks N] [--seconds N]   prints "NAME|figure|baseline|ratio|goal|verdict"
// Needs a display (the windows are real); ./kuvo bench provides one.
#include "tools/bench/BenchClock.h"

#include "controlpanel/mixer/FormMixer.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRequests.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDevices = 8;

// At most a bounded number of messages: 16 windows whose timers are always due never
// leave the queue empty.
void Pump()
{
    MSG message;
    for (int i = 0; i < 200 && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Counts the meter requests that reach the simulator.
class MeterCounter {
public:
    void Install(SimDriver& sim)
    {
        for (uint32_t code : {OXLUNE_IOCTL_GET_OUTPUT_METERS, OXLUNE_IOCTL_GET_INPUT_METERS}) {
            SimDriver::RequestHandler inner = sim.Handler(code);
            sim.SetHandler(code, [this, inner](SimConnection& connection, SimRequest& request) -> uint32_t {
                ++m_count;
                return inner(connection, request);
            });
        }
    }
    int Take() { return m_count.exchange(0); }

private:
    std::atomic<int> m_count{0};
};

// A plain top-level window that owns the mixer windows, as the main window does.
HWND CreateOwner()
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = ::DefWindowProcW;
    info.hInstance = ::GetModuleHandleW(nullptr);
    info.lpszClassName = L"Kuvo.MixerBenchOwner";
    ::RegisterClassExW(&info); // a second registration fails harmlessly
    return ::CreateWindowExW(0, info.lpszClassName, L"B6", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                             info.hInstance, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int ticks = 250;
    int seconds = 4;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--ticks") == 0 && i + 1 < argc) {
            ticks = std::max(10, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
        } else if (std::wcscmp(argv[i], L"--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
        } else {
            std::fprintf(stderr, "usage: kuvomixerbench [--ticks N] [--seconds N]\n");
            return 2;
        }
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);

    SimDriver sim;
    MeterCounter counter;
    const std::wstring name = SimUniqueName(L"bench-b6");
    if (sim.Start(name) != 0) {
        std::fprintf(stderr, "kuvomixerbench: the simulator did not start\n");
        return 1;
    }
    counter.Install(sim);
    sim.Kernel().SetHardwareTimeMs(0);
    bool ok = true;
    for (int i = 1; ok && i <= kDevices; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof(serial), "KB%06d", i);
        // Four analog channels and the virtual inputs: 3 output pairs, 2 input rows, 4 cells
        // per window, so that creating 16 windows stays quick under Wine; the meter
        // requests are one per kind and window whatever the size.
        ok = sim.Command(std::string("plug ") + serial + " analog=4 spdif=0").rfind("ok", 0) == 0;
    }
    // Streaming: the model's meters move.
    ok = ok && sim.Command("set-state 4").rfind("ok", 0) == 0;
    OxluneCplClient client;
    bool changed = false;
    ok = ok && client.ConnectPanel(name.c_str()) == 0 && client.RefreshDevices(&changed) == 0 &&
         client.GetDeviceCount() == kDevices;
    HWND owner = ok ? CreateOwner() : nullptr;
    ok = ok && owner != nullptr;

    // Meter requests per second per open window while the windows' own timers run, for
    // the given time. One message at a time, so that the measurement ends on time.
    auto requestRate = [&](double measureSeconds, size_t windows) {
        counter.Take();
        const LONGLONG start = Now();
        MSG message;
        while (ok && Micros(Now() - start) < measureSeconds * 1e6) {
            if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            } else {
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            }
        }
        const double elapsed = Micros(Now() - start) / 1e6;
        return ok && windows != 0 ? counter.Take() / elapsed / static_cast<double>(windows) : 0.0;
    };

    std::vector<std::unique_ptr<FormMixer>> mixers;
    double perWindowOfOneDevice = 0.0;
    for (uint32_t i = 0; ok && i < client.GetDeviceCount(); ++i) {
        const OxluneDevice* device = client.GetDevice(i);
        for (uint32_t type : {FormMixer::kHardwareInputs, FormMixer::kSoftwareOutputs}) {
            auto mixer = std::make_unique<FormMixer>(client, device->Key(), type);
            ok = mixer->Create(owner) != nullptr;
            if (ok) {
                mixer->OpenMixer();
                mixers.push_back(std::move(mixer));
            }
        }
        if (i == 0) {
            // The same timers with only one device's two windows open: their ticks fit
            // into the period, so this shows what the timers give when the thread keeps up.
            for (int k = 0; ok && k < 20; ++k) {
                Pump();
                ::Sleep(10);
            }
            perWindowOfOneDevice = requestRate(2.0, mixers.size());
        }
    }
    std::fprintf(stderr, "kuvomixerbench: %zu windows open\n", mixers.size());
    for (int i = 0; ok && i < 20; ++i) {
        Pump();
        ::Sleep(10);
    }
    const double perWindow = requestRate(seconds, mixers.size());

    std::fprintf(stderr, "kuvomixerbench: %.1f meter requests per second per window\n", perWindow);
    // Busy time per tick: every window's meter update and the paints it causes, driven
    // here tick by tick (the timers stay out of the way: each tick is well under 20 ms
    // apart from the last one measured). The floor: the same 32 requests issued bare. The
    // two alternate which goes first, so that a machine growing busier or quieter during
    // the run weighs on both alike.
    for (const auto& mixer : mixers) {
        ::KillTimer(*mixer, FormMixer::kMeterTimerId);
    }
    std::vector<double> busy, bare, updates;
    busy.reserve(static_cast<size_t>(ticks));
    bare.reserve(static_cast<size_t>(ticks));
    updates.reserve(static_cast<size_t>(ticks));
    std::vector<OxluneMeterEntry> outputs(FormMixer::kMaxOutputs), inputs(FormMixer::kMaxInputs);
    auto tick = [&] {
        const LONGLONG t0 = Now();
        LONGLONG inUpdates = 0;
        for (const auto& mixer : mixers) {
            const LONGLONG u0 = Now();
            mixer->UpdateMeters();
            inUpdates += Now() - u0;
            // The paints the update caused, at once (the timer's loop would run them next).
            ::UpdateWindow(*mixer);
        }
        busy.push_back(Micros(Now() - t0));
        updates.push_back(Micros(inUpdates));
    };
    auto bareRequests = [&] {
        const LONGLONG t0 = Now();
        for (const auto& mixer : mixers) {
            OxluneDevice* device = client.FindDevice(mixer->Key());
            for (uint32_t k = 0; k < mixer->OutputMeterCount(); ++k) {
                outputs[k] = mixer->OutputMeter(k);
            }
            for (uint32_t k = 0; k < mixer->InputMeterCount(); ++k) {
                inputs[k] = mixer->InputMeter(k);
            }
            ok = ok && device != nullptr &&
                 device->GetOutputMeters(outputs.data(), mixer->OutputMeterCount()) == 0 &&
                 device->GetInputMeters(inputs.data(), mixer->InputMeterCount()) == 0;
        }
        bare.push_back(Micros(Now() - t0));
    };
    for (int t = 0; ok && t < ticks; ++t) {
        if (t % 2 == 0) {
            tick();
            bareRequests();
        } else {
            bareRequests();
            tick();
        }
        Pump();
        ::Sleep(20);
    }
    if (!ok) {
        std::fprintf(stderr, "kuvomixerbench: B6 failed to set up or to read the meters\n");
    }
    const double figure = Median(busy);
    const double baseline = Median(bare);
    const double ratio = baseline > 0 ? figure / baseline : 0.0;
    // Where a tick's time goes: the 16 updates (their two requests each and the meters'
    // invalidation) and the paints after them.
    std::fprintf(stderr,
                 "kuvomixerbench: per tick (medians) %.1f us busy = %.1f us in the updates + %.1f us painting; "
                 "%.1f us for the 32 requests bare (%.1f us each)\n",
                 figure, Median(updates), figure - Median(updates), baseline, baseline / 32.0);
    // One GUI thread serves all 16 windows: when their ticks together take longer than the
    // 20 ms period, the timers fall behind (a timer that is due again before its message
    // was handled fires once), whatever the windows draw.
    const double ceiling = figure > 0 ? std::min(100.0, 100.0 * 20000.0 / figure) : 0.0;
    const double floorCeiling = baseline > 0 ? std::min(100.0, 100.0 * 20000.0 / baseline) : 0.0;
    std::printf("B6 meter tick, 16 mixer windows (us)|%.1f|%.1f|%.2f|<= 1.5|%s\n", figure, baseline, ratio,
                ok && ratio <= 1.5 ? "met" : "missed");
    // The rate's floor is its ceiling: 100 per second, or fewer when the 32 bare requests of
    // a tick alone take longer than the 20 ms period (the simulator's pipe round trip; a
    // kernel driver answers in microseconds).
    const double rateRatio = floorCeiling > 0 ? perWindow / floorCeiling : 0.0;
    std::printf("B6 meter requests/s per window (floor: ceiling)|%.1f|%.1f|%.2f|>= 0.95|%s\n", perWindow,
                floorCeiling, rateRatio, ok && rateRatio >= 0.95 ? "met" : "missed");
    std::printf("B6 most requests/s per window: ticks, bare|%.1f|%.1f|-|report|-\n", ceiling, floorCeiling);
    std::printf("B6 requests/s per window, 2 windows open|%.1f|100.0|%.2f|report|-\n", perWindowOfOneDevice,
                perWindowOfOneDevice / 100.0);
    std::fflush(stdout);
    mixers.clear();
    if (owner != nullptr) {
        ::DestroyWindow(owner);
    }
    client.Disconnect();
    sim.Stop();
    return ok ? 0 : 1;
}
