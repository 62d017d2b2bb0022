// kuvoping: the baseline of the switch-latency benchmark. One process sets an event, a
// time-critical thread of another process wakes on it and takes a timestamp, under the
// same conditions as the ASIO switch path: both at time-critical priority with a 1 ms timer
// period, the setter paced like the simulator's clock (absolute deadlines, a short sleep
// and a spin to each), the waiter acknowledging in shared memory as the driver does, so
// that no further system call of either side falls into the measured stretch.
//   kuvoping [--count N] [--period-us P] [--late-us L]
//   prints "p50_us p99_us max_us count late", late: the pings that took longer than L
//   (default P), the ones that would have missed a switch due every P.
#include "tools/bench/BenchClock.h"

#include "winsupport/WnChildProcess.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnTimerPeriod.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Shared {
    volatile LONG64 signalled;    // QPC ticks right before SetEvent
    volatile LONG64 woke;         // QPC ticks when the waiter woke
    volatile LONG acknowledged;   // pings the waiter has taken
    volatile LONG stop;
};

using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

// The simulator's clock wait: a relative sleep of ntdll until a quarter millisecond before
// the deadline, then a spin.
void WaitUntil(LONG64 deadline, LONG64 frequency)
{
    static const DelayExecution delay = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        FARPROC proc = ntdll != nullptr ? ::GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
        return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(proc));
    }();
    const LONG64 spin = frequency / 4000;
    for (;;) {
        const LONG64 left = deadline - Now();
        if (left <= 0) {
            return;
        }
        if (left > spin && delay != nullptr) {
            LARGE_INTEGER relative;
            relative.QuadPart = -((left - spin) * 10000000 / frequency);
            delay(FALSE, &relative);
        } else {
            ::SwitchToThread();
        }
    }
}

int Waiter(const std::wstring& name, long count)
{
    WnHandle mapping(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, (name + L"-map").c_str()));
    WnHandle go(::OpenEventW(SYNCHRONIZE, FALSE, (name + L"-go").c_str()));
    WnHandle ack(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-ack").c_str()));
    if (mapping.Get() == nullptr || go.Get() == nullptr || ack.Get() == nullptr) {
        return 2;
    }
    auto* shared = static_cast<Shared*>(::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
    if (shared == nullptr) {
        return 2;
    }
    WnTimerPeriod timerPeriod;
    (void)timerPeriod.Begin(1); // a refused period only makes the pings later, which they measure
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    ::SetEvent(ack.Get());
    for (long i = 0; i < count && shared->stop == 0; ++i) {
        if (::WaitForSingleObject(go.Get(), 10000) != WAIT_OBJECT_0) {
            break;
        }
        shared->woke = Now();
        ::InterlockedIncrement(&shared->acknowledged);
    }
    timerPeriod.Reset();
    ::UnmapViewOfFile(shared);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    long count = 20000;
    long periodUs = 1000;
    long lateUs = 0;
    std::wstring waitName;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--count") == 0 && i + 1 < argc) {
            count = std::wcstol(argv[++i], nullptr, 10);
        } else if (std::wcscmp(argv[i], L"--period-us") == 0 && i + 1 < argc) {
            periodUs = std::wcstol(argv[++i], nullptr, 10);
        } else if (std::wcscmp(argv[i], L"--late-us") == 0 && i + 1 < argc) {
            lateUs = std::wcstol(argv[++i], nullptr, 10);
        } else if (std::wcscmp(argv[i], L"--wait") == 0 && i + 1 < argc) {
            waitName = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kuvoping [--count N] [--period-us P] [--late-us L]\n");
            return 2;
        }
    }
    if (!waitName.empty()) {
        return Waiter(waitName, count);
    }

    const std::wstring name = L"kuvoping-" + std::to_wstring(::GetCurrentProcessId());
    WnHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared),
                                          (name + L"-map").c_str()));
    WnHandle go(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-go").c_str()));
    WnHandle ack(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-ack").c_str()));
    if (mapping.Get() == nullptr || go.Get() == nullptr || ack.Get() == nullptr) {
        return 1;
    }
    auto* shared = static_cast<Shared*>(::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
    if (shared == nullptr) {
        return 1;
    }

    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    WnChildOptions options;
    options.program = self;
    WnChildProcess waiter;
    if (waiter.Start(L"\"" + std::wstring(self) + L"\" --wait " + name + L" --count " + std::to_wstring(count),
                     options) != 0) {
        return 1;
    }
    WnTimerPeriod timerPeriod;
    (void)timerPeriod.Begin(1); // a refused period only makes the pings later, which they measure
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    ::WaitForSingleObject(ack.Get(), 20000); // the waiter is ready

    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    const LONG64 period = std::max<LONG64>(1, frequency.QuadPart * periodUs / 1000000);
    std::vector<double> latencies;
    latencies.reserve(count);
    const LONG64 start = Now();
    for (long i = 0; i < count; ++i) {
        WaitUntil(start + (i + 1) * period, frequency.QuadPart);
        if (i > 0) {
            // The last ping's wake-up, once taken (a late one only delays this one).
            const LONG64 giveUp = Now() + frequency.QuadPart * 10;
            while (shared->acknowledged < i && Now() < giveUp) {
                ::SwitchToThread();
            }
            if (shared->acknowledged < i) {
                break;
            }
            latencies.push_back(Micros(shared->woke - shared->signalled));
        }
        shared->signalled = Now();
        ::SetEvent(go.Get());
    }
    const LONG64 giveUp = Now() + frequency.QuadPart * 10;
    while (shared->acknowledged < static_cast<LONG>(latencies.size()) + 1 && Now() < giveUp) {
        ::SwitchToThread();
    }
    if (shared->acknowledged == static_cast<LONG>(latencies.size()) + 1) {
        latencies.push_back(Micros(shared->woke - shared->signalled));
    }
    shared->stop = 1;
    ::SetEvent(go.Get());
    timerPeriod.Reset();
    // A waiter that has not ended by then is ended with the object.
    (void)waiter.Wait(10000);
    if (latencies.empty()) {
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
    const double late = static_cast<double>(lateUs > 0 ? lateUs : periodUs);
    const size_t over = static_cast<size_t>(latencies.end() - std::upper_bound(latencies.begin(), latencies.end(), late));
    std::printf("%.1f %.1f %.1f %zu %zu\n", at(0.5), at(0.99), latencies.back(), latencies.size(), over);
    return 0;
}
