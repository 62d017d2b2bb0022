/*
 * Times a host opening the ASIO driver through to the first buffer switch the kernel signalled,
 * and closing it, then compares both with a floor built from replaying the same requests. The
 * callbacks and OpenAndClose share the globals below. OpenAndClose resets them before each open,
 * and g_signalled wakes it once the third switch arrives. RunAsioOpen must set the device override
 * and create the event before any open. It runs one warm round that is not counted, then brackets
 * each timed round with the recorder's Begin and End. Between splits that round's requests into an
 * opening window and a closing window.
 */
#include "tools/bench/BenchAsioOpen.h"

#include "tools/bench/BenchClock.h"
#include "tools/bench/BenchServedSimulator.h"

#include "asio/AsioCustom.h"
#include "asio/AsioInterface.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>

namespace {
// The host's side: its callbacks count the switches and note when the first came and when
// the first that the kernel signalled came (the driver calls the host twice itself before
// the kernel streams, so that both output halves are filled).
std::atomic<long> g_switches{0};
std::atomic<LONGLONG> g_firstCall{0};
std::atomic<LONGLONG> g_firstSignalled{0};
// Manual-reset event created in RunAsioOpen. OpenAndClose resets it before each open and waits on
// it for at most 10 s.
HANDLE g_signalled = nullptr;

void BufferSwitch(long, ASIOBool)
{
    // Counting restarts at 1 after the reset in OpenAndClose, so the second call records nothing
    // and the third marks the first switch the kernel signalled.
    const long n = ++g_switches;
    if (n == 1) {
        g_firstCall.store(Now());
    } else if (n == 3) {
        g_firstSignalled.store(Now());
        ::SetEvent(g_signalled);
    }
}

void SampleRateDidChange(ASIOSampleRate) {}

long Message(long, long, void*, double*)
{
    return 0; // supports nothing beyond the plain buffer switch
}

// Routes the time-info form of the callback into the same count, so the count holds whichever of
// the two the driver calls.
ASIOTime* BufferSwitchTimeInfo(ASIOTime*, long index, ASIOBool direct)
{
    BufferSwitch(index, direct);
    return nullptr;
}

struct OpenTimes {
    LONGLONG start = 0, firstCall = 0, firstSignalled = 0;
    LONGLONG closeStart = 0, closed = 0;
    double halfMicros = 0.0;
};

// One open and close as a host does it on a settings change: every channel at the
// preferred size.
bool OpenAndClose(OpenTimes* times)
{
    // This stays on the frame until after stop and disposeBuffers, so the driver's pointers to the
    // callbacks are valid for every switch of the round.
    ASIOCallbacks callbacks{&BufferSwitch, &SampleRateDidChange, &Message, &BufferSwitchTimeInfo};
    // Without this reset, a second round would start counting at the previous round's total and
    // would never hit 1 or 3.
    g_switches.store(0);
    ::ResetEvent(g_signalled);
    times->start = Now();
    IASIO* asio = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_KuvoAsio, nullptr, CLSCTX_INPROC_SERVER, CLSID_KuvoAsio,
                                  reinterpret_cast<void**>(&asio))) ||
        asio == nullptr) {
        std::fprintf(stderr, "kuvobench: CoCreateInstance of the driver failed (is kuvoasio.dll registered?)\n");
        return false;
    }
    bool ok = asio->init(nullptr) == ASIOTrue;
    long inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ok = ok && asio->getChannels(&inputs, &outputs) == ASE_OK &&
         asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK;
    std::vector<ASIOBufferInfo> buffers;
    // With 2 inputs and 4 outputs, i = 0..1 gives input channels 0 and 1, and i = 2..5 gives
    // output channels 0..3, in the order createBuffers receives them.
    for (long i = 0; ok && i < inputs + outputs; ++i) {
        ASIOBufferInfo info{};
        info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
        info.channelNum = i < inputs ? i : i - inputs;
        buffers.push_back(info);
    }
    // The chain stops at the first failure, so a failed createBuffers skips start and the wait.
    // The wait gives up after 10000 ms without the third switch.
    ok = ok && asio->createBuffers(buffers.data(), static_cast<long>(buffers.size()), preferred, &callbacks) == ASE_OK &&
         asio->start() == ASE_OK && ::WaitForSingleObject(g_signalled, 10000) == WAIT_OBJECT_0;
    // After a failed wait these hold 0, or only the first call's time.
    times->firstCall = g_firstCall.load();
    times->firstSignalled = g_firstSignalled.load();
    ASIOSampleRate rate = 0.0;
    if (asio->getSampleRate(&rate) == ASE_OK && rate > 0.0) {
        // One half-buffer period in microseconds, for example 1e6 × 256 / 48000 = 5333.3 µs for a
        // 256-sample buffer at 48 kHz.
        times->halfMicros = 1e6 * static_cast<double>(preferred) / rate;
    }
    // The close is timed and done whether the open succeeded or not, so the driver object is
    // always released here.
    times->closeStart = Now();
    asio->stop();
    asio->disposeBuffers();
    asio->Release();
    times->closed = Now();
    if (!ok) {
        std::fprintf(stderr, "kuvobench: the host's open failed (%ld inputs, %ld outputs, buffer %ld)\n", inputs,
                     outputs, preferred);
    }
    return ok;
}

// Keeps only this process's requests that arrived within from..to, both ends included, in the
// order of the input.
std::vector<RequestEvent> Between(const std::vector<RequestEvent>& events, LONGLONG from, LONGLONG to)
{
    std::vector<RequestEvent> part;
    const DWORD self = ::GetCurrentProcessId();
    for (const RequestEvent& event : events) {
        if (event.processId == self && event.arrived >= from && event.arrived <= to) {
            part.push_back(event);
        }
    }
    return part;
}
} // namespace

bool RunAsioOpen(int reps, std::vector<Figure>* figures)
{
    ServedSimulator served;
    // The simulator serves 8 devices.
    if (!served.Start(L"bench-b8", 8)) {
        return false;
    }
    ::SetEnvironmentVariableW(kAsioDeviceOverrideVariable, served.name.c_str());
    g_signalled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // S_FALSE also counts as success, so each successful call here is matched by the
    // CoUninitialize below.
    const HRESULT com = ::CoInitialize(nullptr);
    PathBreakdown open;
    PathBreakdown close;
    std::vector<double> opens, closes, firstCalls, openFloors, closeFloors;
    double half = 0.0;
    bool ok = true;
    // The first round loads the library; a host that reopens the driver has it loaded.
    OpenTimes warm;
    // A failed warm round stops the run before any timed round.
    ok = OpenAndClose(&warm);
    for (int i = 0; ok && i < reps; ++i) {
        ::Sleep(20); // the service's and the kernel's work after a close settles first
        OpenTimes times;
        served.recorder.Begin();
        ok = OpenAndClose(&times);
        const std::vector<RequestEvent> events = served.recorder.End();
        if (!ok) {
            break;
        }
        half = times.halfMicros;
        // Open time runs from before CoCreateInstance to the first signalled switch. The priming
        // first call is kept apart and only printed.
        opens.push_back(Micros(times.firstSignalled - times.start));
        firstCalls.push_back(Micros(times.firstCall - times.start));
        closes.push_back(Micros(times.closed - times.closeStart));
        const std::vector<RequestEvent> opening = Between(events, times.start, times.firstSignalled);
        const std::vector<RequestEvent> closing = Between(events, times.closeStart, times.closed);
        open.Add(opening, times.start, times.firstSignalled);
        close.Add(closing, times.closeStart, times.closed);
        // Floor = the replayed bare trips of the opening's requests, plus the simulator's own
        // time, plus one half-buffer period (the wait for the first signalled switch). The closing
        // floor is built the same way.
        openFloors.push_back(served.Replay(opening) + SimulatorTime(opening) + half);
        closeFloors.push_back(served.Replay(closing) + SimulatorTime(closing) + half);
    }
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    ::CloseHandle(g_signalled);
    g_signalled = nullptr;
    if (!ok) {
        return false;
    }
    const std::map<RequestShape, double> trips = served.BareTrips();
    const std::map<DWORD, std::string> who{{::GetCurrentProcessId(), "driver"}};
    open.Print(stderr, "B8 open: CoCreateInstance to the first switch the kernel signalled", trips, who,
               "the first signalled bufferSwitch");
    close.Print(stderr, "B8 close: stop, disposeBuffers, Release", trips, who, "Release returns");
    std::fprintf(stderr, "B8 half-buffer period %.1f us; first (priming) bufferSwitch after %.1f us\n", half,
                 Median(firstCalls));
    figures->push_back(
        RatioFigure("B8 ASIO open to first switch (us)", Median(opens), Median(openFloors), "<= 1.5", 1.5));
    figures->push_back(
        RatioFigure("B8 ASIO stop, dispose, Release (us)", Median(closes), Median(closeFloors), "<= 1.5", 1.5));
    return true;
}
