/*
 * Brings up the served simulator, replays recorded request paths against it in echo mode to
 * measure their floor, and tabulates recorded paths. Start must run first: it installs the
 * recorder, starts the simulator, plugs the devices and waits for the service to stream. Replay
 * then reuses one probe connection and adds every trip to m_trips by shape, and BareTrips reduces
 * those to medians. PathBreakdown collects runs through Add. In Print it keeps only the runs that
 * match the most common signature, so each row of the table lines up with the same request across
 * runs.
 */
#include "tools/bench/BenchServedSimulator.h"

#include "tools/bench/BenchClock.h"

#include "driverlib/OxluneDriver.h"
#include "simulator/SimKernel.h"

#include <algorithm>
#include <set>

bool ServedSimulator::Start(const wchar_t* purpose, int devices, bool demand)
{
    // The recorder wraps the simulator's handlers here, before the simulator starts, so no request
    // from the service or the client escapes it.
    recorder.Install(sim);
    name = SimUniqueName(purpose);
    if (sim.Start(name) != 0) {
        std::fprintf(stderr, "kuvobench: the simulator did not start\n");
        return false;
    }
    sim.Kernel().SetHardwareTimeMs(0);
    for (int i = 1; i <= devices; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof(serial), "KB%06d", i);
        // A device counts as plugged only when the simulator's reply begins with "ok", since rfind
        // at position 0 is a prefix test. With 8 devices the serials run from KB000001 to
        // KB000008.
        if (sim.Command(std::string("plug ") + serial).rfind("ok", 0) != 0) {
            std::fprintf(stderr, "kuvobench: plugging the devices failed\n");
            return false;
        }
    }
    if (demand && sim.Command("counts demand=1").rfind("ok", 0) != 0) {
        std::fprintf(stderr, "kuvobench: raising the stream demand failed\n");
        return false;
    }
    // Streaming runs once the service has registered (or, without a demand, stands ready).
    const uint32_t wanted = demand ? OXLUNE_STREAMING_RUNNING : OXLUNE_STREAMING_READY;
    world.UseSimulator(sim, name);
    // Both waits are bounded at 60000 ms. The predicate reads the simulator's own streaming state,
    // so Start succeeds only once streaming has reached the state chosen above.
    if (world.StartService(WorldService::Console, 60000) != 0 ||
        world.WaitServing(60000, [&] { return sim.Kernel().StreamingStatus().state == wanted; }) != 0) {
        std::fprintf(stderr, "kuvobench: kuvosvc did not register and stream: %s\n", world.Failure().c_str());
        return false;
    }
    return true;
}

double ServedSimulator::Replay(const std::vector<RequestEvent>& events)
{
    // Connected before the echo: the driver's version must be read to connect.
    if (!m_probe.IsOpen() && m_probe.Connect(name.c_str(), false, false) != 0) {
        std::fprintf(stderr, "kuvobench: the round-trip probe did not connect\n");
        return 0.0;
    }
    // While echo is on, every request, the service's included, is answered at once with zeros. It
    // is switched off again before returning.
    recorder.Echo(true);
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    const LONGLONG start = Now();
    for (const RequestEvent& event : events) {
        const RequestShape& shape = event.shape;
        in.assign(shape.inSize, 0);
        out.assign(shape.outCapacity + 1, 0);
        // t0 is taken after the buffers are filled, so each trip in m_trips leaves out the buffer
        // setup, while the total measured from start includes it.
        const LONGLONG t0 = Now();
        uint32_t returned = 0;
        // An echoed request succeeds; its status tells nothing the time does not.
        (void)m_probe.IoControl(shape.code, in.empty() ? nullptr : in.data(), shape.inSize,
                                shape.outCapacity == 0 ? nullptr : out.data(), shape.outCapacity, &returned);
        // Trips accumulate across every Replay call, so BareTrips gives each shape its median over
        // all replays so far.
        m_trips[shape].push_back(Micros(Now() - t0));
    }
    const double total = Micros(Now() - start);
    recorder.Echo(false);
    return total;
}

std::map<RequestShape, double> ServedSimulator::BareTrips() const
{
    std::map<RequestShape, double> trips;
    for (const auto& [shape, times] : m_trips) {
        trips[shape] = Median(times);
    }
    return trips;
}

ServedSimulator::~ServedSimulator()
{
    // The probe and the service both talk to the simulator, so they are taken down before it
    // stops.
    m_probe.Disconnect();
    world.Stop();
    sim.Stop();
}

double SimulatorTime(const std::vector<RequestEvent>& events)
{
    double total = 0.0;
    for (const RequestEvent& event : events) {
        // Each event adds its handler time (done minus arrived) in microseconds. An empty list
        // gives 0.
        total += Micros(event.done - event.arrived);
    }
    return total;
}

std::vector<RequestShape> ShapesOf(const std::vector<RequestEvent>& events)
{
    std::set<RequestShape> seen;
    std::vector<RequestShape> shapes;
    for (const RequestEvent& event : events) {
        // The set only rejects repeats, and the vector keeps the order of first appearance: shapes
        // A, B, A give A, B.
        if (seen.insert(event.shape).second) {
            shapes.push_back(event.shape);
        }
    }
    return shapes;
}

void PathBreakdown::Add(const std::vector<RequestEvent>& events, LONGLONG start, LONGLONG end)
{
    m_runs.push_back(Run{events, start, end});
}

std::string PathBreakdown::Signature(const std::vector<RequestEvent>& events) const
{
    // The signature joins each request's log name with ";". Two runs match only when they have the
    // same number of requests, with the same names, in the same order.
    std::string text;
    for (const RequestEvent& event : events) {
        text += RequestName(event) + ";";
    }
    return text;
}

std::vector<RequestEvent> PathBreakdown::Sequence() const
{
    std::map<std::string, size_t> counts;
    for (const Run& run : m_runs) {
        ++counts[Signature(run.events)];
    }
    std::string best;
    size_t most = 0;
    // The map iterates signatures in ascending order, and only a strictly larger count replaces
    // the best, so a tie goes to the smallest signature. With no runs, best stays empty and an
    // empty sequence comes back.
    for (const auto& [signature, count] : counts) {
        if (count > most) {
            most = count;
            best = signature;
        }
    }
    for (const Run& run : m_runs) {
        if (Signature(run.events) == best) {
            return run.events;
        }
    }
    return {};
}

void PathBreakdown::Print(std::FILE* out, const char* title, const std::map<RequestShape, double>& trips,
                          const std::map<DWORD, std::string>& who, const char* endText) const
{
    const std::vector<RequestEvent> sequence = Sequence();
    const std::string signature = Signature(sequence);
    // There is one slot per request plus a final slot for the time from the last arrival to the
    // run's end. Matching signatures ensure that each kept run has exactly sequence.size() events,
    // so the indices stay in range.
    std::vector<std::vector<double>> steps(sequence.size() + 1);
    std::vector<std::vector<double>> served(sequence.size() + 1);
    size_t used = 0;
    for (const Run& run : m_runs) {
        if (Signature(run.events) != signature) {
            continue;
        }
        ++used;
        LONGLONG previous = run.start;
        for (size_t i = 0; i < run.events.size(); ++i) {
            // Steps chain from arrival to arrival. With start 0, arrivals at 10 and 25 us, and end
            // 40 us, the steps are 10, 15 and 15.
            steps[i].push_back(Micros(run.events[i].arrived - previous));
            served[i].push_back(Micros(run.events[i].done - run.events[i].arrived));
            previous = run.events[i].arrived;
        }
        steps[sequence.size()].push_back(Micros(run.end - previous));
    }
    std::fprintf(out, "%s: %zu requests; %zu of %zu runs had this sequence (us; each step from the arrival of the "
                 "previous request, median, mean and max over the runs)\n",
                 title, sequence.size(), used, m_runs.size());
    std::fprintf(out, "  %3s  %-9s %-34s %9s %9s %9s %10s %9s\n", "#", "by", "request", "median", "mean", "max",
                 "bare trip", "in sim");
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0.0;
        for (double value : values) {
            sum += value;
        }
        return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    };
    const auto most = [](const std::vector<double>& values) {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    };
    double sumMedians = 0.0;
    double sumMeans = 0.0;
    double sumTrips = 0.0;
    double sumServed = 0.0;
    for (size_t i = 0; i <= sequence.size(); ++i) {
        const bool end = i == sequence.size();
        // A process missing from who falls back to the entry for 0, and to the label "other" when
        // that is missing too. The end row has no process.
        auto name = end ? who.end() : who.find(sequence[i].processId);
        if (!end && name == who.end()) {
            name = who.find(0); // the label of every other process, when given
        }
        const auto trip = end ? trips.end() : trips.find(sequence[i].shape);
        const double bare = trip != trips.end() ? trip->second : 0.0;
        sumMedians += Median(steps[i]);
        sumMeans += mean(steps[i]);
        sumTrips += bare;
        char number[8] = "";
        if (!end) {
            std::snprintf(number, sizeof(number), "%zu", i + 1);
        }
        sumServed += Median(served[i]);
        // Adding 0.5 before the cast rounds to the nearest microsecond: a bare trip of 12.6 us
        // prints as 13.
        std::fprintf(out, "  %3s  %-9s %-34s %9.1f %9.1f %9.1f %10s %9s\n", number,
                     end ? "" : name != who.end() ? name->second.c_str() : "other",
                     end ? endText : RequestName(sequence[i]).c_str(), Median(steps[i]), mean(steps[i]), most(steps[i]),
                     end ? "" : std::to_string(static_cast<long>(bare + 0.5)).c_str(),
                     end ? "" : std::to_string(static_cast<long>(Median(served[i]) + 0.5)).c_str());
    }
    // Every kept run fills every slot, so the sum of the step means equals the mean of the whole
    // path. The sum of the medians is generally not the median of the whole path.
    std::fprintf(out,
                 "  sums: medians %.1f, means %.1f (the mean of the whole path), bare round trips %.1f, the "
                 "simulator's own time in its handlers (medians) %.1f\n",
                 sumMedians, sumMeans, sumTrips, sumServed);
}
