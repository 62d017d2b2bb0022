#pragma once
// The bench's control device: the simulator in this process with its devices, its requests
// recorded, and the device control service kuvosvc, in console mode in a process of its
// own as in production, serving it with its own server and devices (started, awaited and
// ended by the world).
#include "tools/bench/BenchRecorder.h"

#include "driverlib/OxluneDriver.h"
#include "simulator/SimDriver.h"
#include "testsupport/TestWorld.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct ServedSimulator {
    SimDriver sim;
    RequestRecorder recorder;
    TestWorld world; // kuvosvc in console mode, serving sim
    std::wstring name;

    // Plugs the devices (KB000001...), with a stream demand when asked (streaming then runs
    // before anything is measured), and waits until the service serves and streams.
    bool Start(const wchar_t* purpose, int devices, bool demand = true);
    // The floor of one run, measured right after it: the same requests in the same order,
    // issued bare on a connection of this process while the simulator answers at once.
    // Returns their time; each request's own time is kept for BareTrips.
    double Replay(const std::vector<RequestEvent>& events);
    // The median bare round trip of every shape replayed so far.
    std::map<RequestShape, double> BareTrips() const;
    ~ServedSimulator();

private:
    OxluneDriver m_probe;
    std::map<RequestShape, std::vector<double>> m_trips;
};

// The time along one path, repeated: for every request of the path the time from the
// previous request's arrival (or the path's start) to its arrival, beside the bare round
// trip of that request. Runs whose sequence of requests differs from the most common one
// are left out of the steps (their count is printed).
class PathBreakdown {
public:
    void Add(const std::vector<RequestEvent>& events, LONGLONG start, LONGLONG end);
    // The most common sequence.
    std::vector<RequestEvent> Sequence() const;
    // Writes the table; who names a process (the service, the client, ...; 0 names any
    // other).
    void Print(std::FILE* out, const char* title, const std::map<RequestShape, double>& trips,
               const std::map<DWORD, std::string>& who, const char* endText) const;

private:
    struct Run {
        std::vector<RequestEvent> events;
        LONGLONG start;
        LONGLONG end;
    };
    std::string Signature(const std::vector<RequestEvent>& events) const;
    std::vector<Run> m_runs;
};

// The simulator's own time in its handlers for these requests: the work of the stand-in
// for the kernel driver (the ASIO engine maps a client's buffers into its own process, for
// one), which a kernel driver does in microseconds and which is not the caller's.
double SimulatorTime(const std::vector<RequestEvent>& events);

// The shapes of a list of requests, each once.
std::vector<RequestShape> ShapesOf(const std::vector<RequestEvent>& events);
