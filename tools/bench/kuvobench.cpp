// kuvobench: the control-path benchmarks through the device control service itself: the
// simulator runs in this process and kuvosvc, in console mode in a process of its own as
// in production, serves it with its own server and devices (CustomServer, CustomDevice).
// Each figure is a ratio against a floor measured in the same run, so that load from other
// processes affects both alike and cancels out.
//   B3  a client's SetSampleRate through the service, hardware time 0, against the sum of
//       the pipe round trips of the requests on the path from the request to its reply:
//       the client's, and the service's up to and including its reply (not what the
//       service does after it, such as its next receive). Each shape (code and sizes) is
//       counted during the changes, and its round trip measured on the same pipe while
//       the simulator answers at once.
//   B5  Down to Running with 8 devices, inside a buffer-size request to the service: from
//       the end of the kernel's apply to the end of the command that starts streaming
//       (the service's status reads, state commands and its devices' two switch requests
//       each), against 4 state-command round trips measured the same way.
//   kuvobench [--reps N] [--csv FILE]    prints one line per figure:
//   "NAME|figure_us|baseline_us|ratio|goal|verdict"
#include "tools/bench/BenchClock.h"

#include "driverlib/OxluneClient.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxluneRequests.h"
#include "service/ServiceConfiguration.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimProcess.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnRegistryKey.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// What a request looked like on the control device: code, input size, output capacity.
struct RequestShape {
    uint32_t code;
    uint32_t inSize;
    uint32_t outCapacity;
    bool operator<(const RequestShape& other) const
    {
        return std::tie(code, inSize, outCapacity) < std::tie(other.code, other.inSize, other.outCapacity);
    }
};

// The message type of a send request's message; 0 when the input is too short to hold one.
uint32_t SentMessageType(const SimRequest& request)
{
    uint32_t type = 0;
    if (request.code == OXLUNE_IOCTL_SEND_MESSAGE && request.in != nullptr && request.inSize >= 12) {
        std::memcpy(&type, request.in + 8, sizeof(type));
    }
    return type;
}

// Wraps every handler of the simulator. While counting, it counts the requests on the path
// of one client request by shape: every request until the server sends its reply, and
// after that only the requester's (it still has to receive the reply). While echoing, it
// answers at once with zeros (the pure transport round trip). It also notes when the
// kernel finished applying buffer sizes and when it finished the command that starts
// streaming, for B5.
class RequestCounter {
public:
    void Install(SimDriver& sim)
    {
        for (uint32_t function = 0x800; function <= 0xFFF; ++function) {
            const uint32_t code = OxluneIoctlCode(function);
            SimDriver::RequestHandler inner = sim.Handler(code);
            if (!inner) {
                continue;
            }
            sim.SetHandler(code, [this, inner](SimConnection& connection, SimRequest& request) -> uint32_t {
                if (m_echo.load()) {
                    std::fill(request.out, request.out + request.outCapacity, uint8_t{0});
                    request.bytesReturned = request.outCapacity;
                    return 0;
                }
                Note(connection, request);
                const uint32_t status = inner(connection, request);
                if (request.code == OXLUNE_IOCTL_APPLY_BUFFER_SIZES) {
                    m_applied.store(Now());
                } else if (request.code == OXLUNE_IOCTL_SET_STREAMING_STATE && request.inSize >= 4) {
                    uint32_t command = 0;
                    std::memcpy(&command, request.in, sizeof(command));
                    if (command == OXLUNE_STREAMING_CMD_PREPARED_TO_RUNNING) {
                        m_running.store(Now());
                    }
                }
                return status;
            });
        }
    }
    void Count(bool on)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counting = on;
        m_requester = 0;
        m_replied = false;
    }
    void Echo(bool on) { m_echo.store(on); }
    std::map<RequestShape, uint32_t> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<RequestShape, uint32_t> counts;
        counts.swap(m_counts);
        return counts;
    }
    // The B5 marks: cleared before a request, both set once its bring-up has run.
    void ClearMarks()
    {
        m_applied.store(0);
        m_running.store(0);
    }
    LONGLONG Applied() const { return m_applied.load(); }
    LONGLONG Running() const { return m_running.load(); }

private:
    void Note(const SimConnection& connection, const SimRequest& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_counting) {
            return;
        }
        const uint32_t type = SentMessageType(request);
        if (type == OXLUNE_MSG_TYPE_REQUEST) {
            m_requester = connection.id;
        }
        if (m_replied && connection.id != m_requester) {
            return; // the server's work after its reply is off the path
        }
        ++m_counts[RequestShape{request.code, request.inSize, request.outCapacity}];
        if (type == OXLUNE_MSG_TYPE_REPLY) {
            m_replied = true;
        }
    }

    std::atomic<bool> m_echo{false};
    std::atomic<LONGLONG> m_applied{0};
    std::atomic<LONGLONG> m_running{0};
    std::mutex m_mutex;
    bool m_counting = false;
    uint32_t m_requester = 0;
    bool m_replied = false;
    std::map<RequestShape, uint32_t> m_counts;
};

// kuvosvc.exe from this program's folder in console mode, serving the control device name
// that it reads from the registry at start; ended by its handle, and the name removed.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool Start(const std::wstring& name)
    {
        if (!SetDeviceName(name)) {
            std::fprintf(stderr, "kuvobench: writing the service's simulator setting failed\n");
            return false;
        }
        m_nameWritten = true;
        const std::wstring program = SimModuleFolder() + L"kuvosvc.exe";
        WnChildOptions options;
        options.program = program.c_str();
        options.creationFlags = CREATE_NEW_CONSOLE;
        if (const DWORD error = m_process.Start(L"\"" + program + L"\" -console", options); error != 0) {
            std::fprintf(stderr, "kuvobench: starting kuvosvc failed (%lu)\n", error);
            return false;
        }
        return true;
    }
    void Stop()
    {
        // A benchmark's service has nothing to save: ended at once, by its handle.
        m_process.Kill(0);
        if (m_nameWritten) {
            m_nameWritten = false;
            if (!SetDeviceName(L"")) {
                std::fprintf(stderr, "kuvobench: removing the service's simulator setting failed\n");
            }
        }
    }
    DWORD ProcessId() const { return m_process.ProcessId(); }
    bool Alive() const { return m_process.Running(); }

private:
    static bool SetDeviceName(const std::wstring& name)
    {
        WnRegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, kServiceSettingsKey, KEY_READ | KEY_WRITE) != 0) {
            return false;
        }
        if (name.empty()) {
            const uint32_t error = key.DeleteValue(kSimulatorDeviceNameValue);
            return error == 0 || error == ERROR_FILE_NOT_FOUND;
        }
        return key.WriteString(kSimulatorDeviceNameValue, name.c_str(), REG_SZ) == 0;
    }

    WnChildProcess m_process;
    bool m_nameWritten = false;
};

// Until the service process has registered as the server and streaming runs; a hang guard.
bool WaitServing(SimDriver& sim, const ServiceProcess& service)
{
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (::GetTickCount64() < end && service.Alive()) {
        const uint32_t server = sim.Kernel().ServerConnectionId();
        const std::shared_ptr<SimConnection> connection = server != 0 ? sim.FindConnection(server) : nullptr;
        if (connection != nullptr && connection->processId == service.ProcessId() &&
            sim.Kernel().StreamingStatus().state == OXLUNE_STREAMING_RUNNING) {
            return true;
        }
        ::Sleep(10);
    }
    std::fprintf(stderr, "kuvobench: kuvosvc did not register and stream\n");
    return false;
}

struct Figure {
    const char* name;
    double figure;
    double baseline;
    const char* goal;
    double limit; // the ratio must be at most this
};

// The median round trip of one request shape on a connection, while the simulator echoes.
double ShapeRoundTrip(OxluneApiContext& context, const RequestShape& shape, int reps)
{
    std::vector<uint8_t> in(shape.inSize, 0);
    std::vector<uint8_t> out(shape.outCapacity + 1, 0);
    std::vector<double> times;
    times.reserve(reps);
    for (int i = 0; i < reps; ++i) {
        const LONGLONG t0 = Now();
        uint32_t returned = 0;
        // An echoed request succeeds; its status tells nothing the time does not.
        (void)context.IoControl(shape.code, in.empty() ? nullptr : in.data(), shape.inSize,
                                shape.outCapacity == 0 ? nullptr : out.data(), shape.outCapacity, &returned);
        times.push_back(Micros(Now() - t0));
    }
    return Median(times);
}

bool PlugDevices(SimDriver& sim, int count)
{
    for (int i = 1; i <= count; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof(serial), "KB%06d", i);
        if (sim.Command(std::string("plug ") + serial).rfind("ok", 0) != 0) {
            return false;
        }
    }
    return true;
}

// The simulator in this process with devices and a stream demand, and kuvosvc serving it.
struct ServedSimulator {
    SimDriver sim;
    RequestCounter counter;
    ServiceProcess service;
    std::wstring name;

    bool Start(const wchar_t* purpose, int devices)
    {
        counter.Install(sim);
        name = SimUniqueName(purpose);
        if (sim.Start(name) != 0) {
            std::fprintf(stderr, "kuvobench: the simulator did not start\n");
            return false;
        }
        sim.Kernel().SetHardwareTimeMs(0);
        if (!PlugDevices(sim, devices) || sim.Command("counts demand=1").rfind("ok", 0) != 0) {
            std::fprintf(stderr, "kuvobench: plugging the devices failed\n");
            return false;
        }
        return service.Start(name) && WaitServing(sim, service);
    }
    // The floor of a set of shapes: each one's echoed round trip times its count.
    double Floor(const std::map<RequestShape, double>& counts, int reps, const char* figure)
    {
        // Connected first: every request echoes, the connection's own among them.
        OxluneDriver probe;
        double floor = 0.0;
        if (probe.Connect(name.c_str(), false, false) != 0) {
            std::fprintf(stderr, "kuvobench: %s's probe did not connect\n", figure);
            return 0.0;
        }
        counter.Echo(true);
        for (const auto& [shape, count] : counts) {
            const double trip = ShapeRoundTrip(probe, shape, std::max(20, reps));
            std::fprintf(stderr, "kuvobench: %s request 0x%08lx in %lu out %lu: %.2f each, %.1f us\n", figure,
                         static_cast<unsigned long>(shape.code), static_cast<unsigned long>(shape.inSize),
                         static_cast<unsigned long>(shape.outCapacity), count, trip);
            floor += count * trip;
        }
        counter.Echo(false);
        return floor;
    }
    ~ServedSimulator()
    {
        service.Stop();
        sim.Stop();
    }
};

// B3: SetSampleRate through the service against the sum of its path's round trips.
bool RunB3(int reps, Figure* figure)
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
    std::vector<double> changes;
    std::map<RequestShape, double> perChange; // the path's requests of one change, averaged
    for (int i = 0; ok && i < reps; ++i) {
        (void)served.counter.Take(); // whatever came between two changes is not counted
        served.counter.Count(true);
        const LONGLONG t0 = Now();
        const OxluneStatus status = client.SetSampleRate(rates[i % 2], 10000);
        const LONGLONG t1 = Now();
        served.counter.Count(false);
        if (status != 0) {
            std::fprintf(stderr, "kuvobench: SetSampleRate failed: 0x%08lx\n", static_cast<unsigned long>(status));
            ok = false;
            break;
        }
        changes.push_back(Micros(t1 - t0));
        for (const auto& [shape, count] : served.counter.Take()) {
            perChange[shape] += static_cast<double>(count) / reps;
        }
        // The service's notifications after the reply and the client's drain settle first.
        ::Sleep(5);
        OxluneMessage notification;
        while (client.ReceiveNotification(&notification) == 0) {
        }
    }
    const double floor = ok ? served.Floor(perChange, reps, "B3") : 0.0;
    client.Disconnect();
    *figure = Figure{"B3 SetSampleRate via kuvosvc (us)", Median(changes), floor, "<= 1.5", 1.5};
    return ok && floor > 0.0;
}

// B5: the service's bring-up from Down with 8 devices, inside a buffer-size request that
// changes nothing, against 4 state-command round trips.
bool RunB5(int reps, Figure* figure)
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
    std::vector<double> bringUps;
    for (int i = 0; ok && i < reps; ++i) {
        served.counter.ClearMarks();
        const OxluneStatus status = client.SetBufferSizes(sizes.streamingClass, sizes.asioClass, sizes.third);
        const LONGLONG applied = served.counter.Applied();
        const LONGLONG running = served.counter.Running();
        if (status != 0 || applied == 0 || running <= applied) {
            std::fprintf(stderr, "kuvobench: B5 request failed (0x%08lx) or did not walk Down to Running\n",
                         static_cast<unsigned long>(status));
            ok = false;
            break;
        }
        bringUps.push_back(Micros(running - applied));
        ::Sleep(5);
        OxluneMessage notification;
        while (client.ReceiveNotification(&notification) == 0) {
        }
    }
    const OxluneStreamingStateInput command{OXLUNE_STREAMING_CMD_TO_READY, 0};
    const std::map<RequestShape, double> four = {
        {RequestShape{OXLUNE_IOCTL_SET_STREAMING_STATE, sizeof(command), 0}, 4.0}};
    const double floor = ok ? served.Floor(four, reps, "B5") : 0.0;
    client.Disconnect();
    *figure = Figure{"B5 Down to Running via kuvosvc, 8 devices (us)", Median(bringUps), floor, "<= 2", 2.0};
    return ok && floor > 0.0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int reps = 200;
    std::wstring csv;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--reps") == 0 && i + 1 < argc) {
            reps = std::max(1, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
        } else if (std::wcscmp(argv[i], L"--csv") == 0 && i + 1 < argc) {
            csv = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kuvobench [--reps N] [--csv FILE]\n");
            return 2;
        }
    }
    ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    std::vector<Figure> figures;
    bool ok = true;
    Figure figure{};
    if (RunB3(reps, &figure)) {
        figures.push_back(figure);
    } else {
        ok = false;
    }
    if (RunB5(reps, &figure)) {
        figures.push_back(figure);
    } else {
        ok = false;
    }
    for (const Figure& f : figures) {
        const double ratio = f.baseline > 0 ? f.figure / f.baseline : 0.0;
        std::printf("%s|%.1f|%.1f|%.2f|%s|%s\n", f.name, f.figure, f.baseline, ratio, f.goal,
                    ratio <= f.limit ? "met" : "missed");
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
