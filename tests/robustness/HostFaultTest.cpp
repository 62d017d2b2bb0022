// Faults seen from an ASIO host: the driver object in this process, the library's server
// loop on a thread, and the simulator in a process of its own so that it can die as a
// crash would. Every call of the host returns, nothing hangs, and streaming comes back
// when the missing piece does. The host process keeps its handle count over buffer cycles.
#include "RobustSupport.h"

#include "asio/AsioDriver.h"

#include <atomic>
#include <memory>

namespace {

// Opens the simulator's control device instead of the kernel driver's.
class NamedCustom : public AsioCustom {
public:
    explicit NamedCustom(std::wstring name) : m_name(std::move(name)) {}
    const wchar_t* interfaceName() override { return m_name.c_str(); }

private:
    std::wstring m_name;
};

// The host behind the plain callbacks: counts switches and the messages it is sent.
struct FaultHost {
    std::atomic<int> switches{0};
    std::atomic<int> resetRequests{0};
};
FaultHost* g_faultHost = nullptr;

void HostBufferSwitch(long, ASIOBool)
{
    if (FaultHost* host = g_faultHost) {
        ++host->switches;
    }
}

ASIOTime* HostBufferSwitchTimeInfo(ASIOTime*, long index, ASIOBool direct)
{
    HostBufferSwitch(index, direct);
    return nullptr;
}

void HostSampleRateDidChange(ASIOSampleRate) {}

long HostMessage(long selector, long value, void*, double*)
{
    if (selector == kAsioSelectorSupported) {
        return value == kAsioResetRequest ? 1 : 0;
    }
    if (selector == kAsioResetRequest) {
        if (FaultHost* host = g_faultHost) {
            ++host->resetRequests;
        }
        return 1;
    }
    return 0;
}

// Runs call on a thread of its own; false when it did not return within the guard. A call
// that hangs ends the program, since nothing can be cleaned up behind it.
bool Returns(const char* what, const std::function<void()>& call)
{
    WnEvent done;
    done.Create(true, false);
    std::thread thread([&] {
        call();
        done.Set();
    });
    if (::WaitForSingleObject(done.Get(), kGuardMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "%s did not return: the host hangs\n", what);
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    thread.join();
    return true;
}

class HostFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_faultHost = &host;
        name = SimUniqueName(L"robust-host");
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        server = std::make_unique<OxluneNamedServer>(name);
        loop = std::make_unique<ServerLoop>(*server);
        loop->Start();
        ASSERT_TRUE(WaitUntil([&] { return StateValue(sim->Command("state"), "server") != 0; }));
        callbacks.bufferSwitch = &HostBufferSwitch;
        callbacks.sampleRateDidChange = &HostSampleRateDidChange;
        callbacks.asioMessage = &HostMessage;
        callbacks.bufferSwitchTimeInfo = &HostBufferSwitchTimeInfo;
    }
    void TearDown() override
    {
        ReleaseDriver();
        loop.reset();
        server.reset();
        sim.reset();
        g_faultHost = nullptr;
    }

    void StartSimulator()
    {
        sim = std::make_unique<SimProcess>();
        ASSERT_EQ(0u, sim->Start(name, L"--hardware-time 0"));
        Command("plug KH000001 analog=2 spdif=0");
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim->Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // A driver object as a host creates it, initialized against the simulator.
    void CreateDriver()
    {
        driver = new AsioDriver(nullptr);
        driver->replaceCustom(new NamedCustom(name));
        void* face = nullptr;
        ASSERT_EQ(S_OK, driver->innerQueryInterface(CLSID_KuvoAsio, &face));
        asio = static_cast<IASIO*>(face);
        ASSERT_EQ(ASIOTrue, asio->init(nullptr));
    }
    void ReleaseDriver()
    {
        if (asio != nullptr) {
            Returns("Release", [&] { asio->Release(); });
            asio = nullptr;
            driver = nullptr;
        }
    }
    // Buffers for two inputs and two outputs, started; true once the kernel's switches
    // (after the two prefill switches) reach the host.
    void StartStreaming()
    {
        ASSERT_EQ(ASE_OK, asio->createBuffers(buffers, 4, 64, &callbacks));
        ASSERT_EQ(ASE_OK, asio->start());
        const int seen = host.switches.load();
        ASSERT_TRUE(WaitUntil([&] { return host.switches.load() >= seen + 4; })) << "switches while running";
    }

    FaultHost host;
    std::wstring name;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<OxluneNamedServer> server;
    std::unique_ptr<ServerLoop> loop;
    AsioDriver* driver = nullptr;
    IASIO* asio = nullptr;
    ASIOCallbacks callbacks{};
    ASIOBufferInfo buffers[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
};

TEST_F(HostFaultTest, SimulatorKilledWhileStreamingStopDisposeAndReleaseReturn)
{
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());

    sim->Kill();
    // Nothing signals the switch event again: a driver that only waited on it would leave
    // its host streaming silence for good (the soak run found hosts that never came back).
    EXPECT_TRUE(WaitUntil([&] { return host.resetRequests.load() > 0; })) << "the host hears that its driver went";
    loop->SignalDeviceChange(); // the removal, as the service hears of it
    ASSERT_TRUE(WaitUntil([&] { return !server->IsOpen(); }));
    ASIOError result = ASE_NotPresent;
    Returns("stop", [&] { result = asio->stop(); });
    EXPECT_EQ(ASE_OK, result);
    EXPECT_FALSE(driver->switchThreadRunning());
    Returns("disposeBuffers", [&] { result = asio->disposeBuffers(); });
    EXPECT_EQ(ASE_OK, result);
    EXPECT_EQ(AsioStateInitialized, driver->currentState());
    ReleaseDriver();

    // The simulator comes back: the server connects again and a new driver object streams.
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_TRUE(WaitUntil([&] {
        loop->SignalDeviceChange(); // the arrival (repeated until the server has it)
        return StateValue(sim->Command("state"), "server") != 0;
    }));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
}

TEST_F(HostFaultTest, AllDevicesUnpluggedWhileStreamingSendsTheHostAResetRequest)
{
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_EQ(0, host.resetRequests.load());

    Command("unplug all");
    loop->SignalDeviceChange();
    EXPECT_TRUE(WaitUntil([&] { return host.resetRequests.load() > 0; })) << "the host hears of the change";
    // The host answers a reset request as hosts do: stop, dispose, release, and create the
    // driver anew (the channels of the devices to come are not known yet).
    ASIOError result = ASE_NotPresent;
    Returns("stop", [&] { result = asio->stop(); });
    EXPECT_EQ(ASE_OK, result);
    Returns("disposeBuffers", [&] { result = asio->disposeBuffers(); });
    EXPECT_EQ(ASE_OK, result);
    ReleaseDriver();

    // A device returns: the server connects again, and a new driver object streams.
    Command("plug KH000002 analog=2 spdif=0");
    ASSERT_TRUE(WaitUntil([&] {
        loop->SignalDeviceChange();
        return StateValue(sim->Command("state"), "server") != 0;
    }));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
}

TEST_F(HostFaultTest, BufferCyclesLeaveNoHandleInTheHostProcess)
{
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    // One cycle first, so that whatever is made once per process is there before counting.
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    ASSERT_EQ(ASE_OK, asio->disposeBuffers());
    const DWORD before = OwnHandleCount();
    ASSERT_NE(0u, before);
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(ASE_OK, asio->createBuffers(buffers, 4, 64, &callbacks)) << "cycle " << cycle;
        if (cycle % 10 == 0) {
            ASSERT_EQ(ASE_OK, asio->start()) << "cycle " << cycle;
            ASSERT_EQ(ASE_OK, asio->stop()) << "cycle " << cycle;
        }
        ASSERT_EQ(ASE_OK, asio->disposeBuffers()) << "cycle " << cycle;
    }
    // The server thread may hold a handle for a moment while it answers the last stop: a
    // leak stays, a passing handle goes.
    DWORD after = 0;
    WaitUntil([&] { return (after = OwnHandleCount()) <= before; }, 5000);
    EXPECT_EQ(before, after);
}

} // namespace
