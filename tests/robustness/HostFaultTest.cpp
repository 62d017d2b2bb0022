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
    // What the host does inside its answer to a reset request, as hosts do that set up
    // again at once.
    enum class OnReset { Nothing, DisposeBuffers, Release, ReleaseAndUnload };
    std::atomic<int> switches{0};
    std::atomic<int> resetRequests{0};
    std::atomic<OnReset> onReset{OnReset::Nothing};
    IASIO* driver = nullptr;
    // The driver's library when the host loaded it itself, and its DllCanUnloadNow.
    HMODULE library = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
    std::atomic<bool> libraryFreed{false};
    std::atomic<int> actionsDone{0};
    // Taken at the action: a switch that arrives later reached a host that took its
    // buffers away.
    std::atomic<int> switchesAtAction{0};
    // Made right after the buffers went, signalled: they take the handle values just freed,
    // the switch event's among them, as a host's own objects would.
    WnEvent lures[512];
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
            const FaultHost::OnReset action = host->onReset.exchange(FaultHost::OnReset::Nothing);
            if (action != FaultHost::OnReset::Nothing && host->driver != nullptr) {
                host->switchesAtAction = host->switches.load();
                if (action == FaultHost::OnReset::DisposeBuffers) {
                    host->driver->disposeBuffers();
                } else {
                    host->driver->Release();
                    host->driver = nullptr;
                }
                // A host that frees unused libraries at once (CoFreeUnusedLibraries does
                // so whenever DllCanUnloadNow says yes).
                if (action == FaultHost::OnReset::ReleaseAndUnload && host->canUnloadNow() == S_OK) {
                    ::FreeLibrary(host->library);
                    host->libraryFreed = true;
                }
                for (WnEvent& lure : host->lures) {
                    // A lure that cannot be made only makes the fault less likely to show.
                    (void)lure.Create(true, true);
                }
                ++host->actionsDone;
            }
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
        ASSERT_TRUE(PollUntil([&] { return StateValue(sim->Command("state"), "server") != 0; }));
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
        driver->replaceCustom(std::make_unique<NamedCustom>(name));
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
        ASSERT_TRUE(PollUntil([&] { return host.switches.load() >= seen + 4; })) << "switches while running";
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

    // Pinned before the kill: a reset request from before it does not count.
    const int resetsBefore = host.resetRequests.load();
    sim->Kill();
    // Nothing signals the switch event again: a driver that only waited on it would leave
    // its host streaming silence for good (the soak run found hosts that never came back).
    EXPECT_TRUE(PollUntil([&] { return host.resetRequests.load() > resetsBefore; }))
        << "the host hears that its driver went";
    loop->SignalDeviceChange(); // the removal, as the service hears of it
    ASSERT_TRUE(PollUntil([&] { return !server->IsOpen(); }));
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
    ASSERT_TRUE(PollUntil([&] {
        loop->SignalDeviceChange(); // the arrival (repeated until the server has it)
        return StateValue(sim->Command("state"), "server") != 0;
    }));
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_EQ(ASE_OK, asio->disposeBuffers());
}

// The simulator dies and the host answers the driver's reset request, on the switch
// thread, by taking the buffers away or by dropping its last reference. The thread must
// leave at once: the switch event is closed (its handle value taken by the host's next
// object, signalled), the switch block freed, the object perhaps destroyed. Run under
// Wine's heap checks, a freed object read again faults.
TEST_F(HostFaultTest, ResetAnsweredOnTheSwitchThreadEndsTheThreadCleanly)
{
    struct Case {
        const char* what;
        FaultHost::OnReset action;
    } cases[] = {{"disposeBuffers in the reset request", FaultHost::OnReset::DisposeBuffers},
                 {"the last Release in the reset request", FaultHost::OnReset::Release}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (sim == nullptr) {
            ASSERT_NO_FATAL_FAILURE(StartSimulator());
            ASSERT_TRUE(PollUntil([&] {
                loop->SignalDeviceChange();
                return StateValue(sim->Command("state"), "server") != 0;
            }));
        }
        ASSERT_NO_FATAL_FAILURE(CreateDriver());
        ASSERT_NO_FATAL_FAILURE(StartStreaming());
        const LONG objectsBefore = ComLiveObjectCount();
        host.driver = asio;
        const int actionsBefore = host.actionsDone.load();
        host.onReset = c.action;
        sim->Kill();
        sim.reset();
        ASSERT_TRUE(PollUntil([&] { return host.actionsDone.load() > actionsBefore; }))
            << "the driver's watchdog asks the host to reset";
        // Longer than the watchdog's silence: a thread that went on would have switched.
        ::Sleep(2500);
        EXPECT_EQ(host.switchesAtAction.load(), host.switches.load()) << "no switch after the host's answer";
        for (WnEvent& lure : host.lures) {
            lure.Close();
        }
        if (c.action == FaultHost::OnReset::Release) {
            EXPECT_EQ(objectsBefore - 1, ComLiveObjectCount()) << "the object is gone";
            asio = nullptr;
            driver = nullptr;
        } else {
            host.driver = nullptr;
            ASIOError result = ASE_NotPresent;
            Returns("stop", [&] { result = asio->stop(); });
            EXPECT_EQ(ASE_OK, result);
            EXPECT_FALSE(driver->switchThreadRunning());
            EXPECT_EQ(AsioStateInitialized, driver->currentState());
            ReleaseDriver();
        }
        loop->SignalDeviceChange(); // the removal, as the service hears of it
        ASSERT_TRUE(PollUntil([&] { return !server->IsOpen(); }));
    }
}

// The driver library as a host loads it: its last reference dropped in the reset request
// on the switch thread, and the library freed as soon as DllCanUnloadNow allows (from the
// callback itself if it allows it there). The switch thread must hold the library until it
// has left; a thread that returned into a freed library faults.
TEST_F(HostFaultTest, ALibraryReleasedFromItsResetRequestStaysUntilTheSwitchThreadLeft)
{
    const std::wstring path = SimModuleFolder() + L"kuvoasio.dll";
    ASSERT_EQ(nullptr, ::GetModuleHandleW(L"kuvoasio.dll"));
    ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", name.c_str());
    host.library = ::LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, host.library);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(::GetProcAddress(host.library, "DllGetClassObject")));
    host.canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void (*)()>(::GetProcAddress(host.library, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, getClassObject);
    ASSERT_NE(nullptr, host.canUnloadNow);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(S_OK, getClassObject(CLSID_KuvoAsio, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    IASIO* driverFace = nullptr;
    const HRESULT created = factory->CreateInstance(nullptr, CLSID_KuvoAsio, reinterpret_cast<void**>(&driverFace));
    factory->Release();
    ASSERT_EQ(S_OK, created);
    ASSERT_EQ(ASIOTrue, driverFace->init(nullptr));
    ASSERT_EQ(ASE_OK, driverFace->createBuffers(buffers, 4, 64, &callbacks));
    ASSERT_EQ(ASE_OK, driverFace->start());
    const int seen = host.switches.load();
    ASSERT_TRUE(PollUntil([&] { return host.switches.load() >= seen + 4; })) << "switches while running";

    host.driver = driverFace;
    host.onReset = FaultHost::OnReset::ReleaseAndUnload;
    sim->Kill();
    ASSERT_TRUE(PollUntil([&] { return host.actionsDone.load() > 0; })) << "the driver's watchdog asks the host to reset";
    if (!host.libraryFreed) {
        ASSERT_TRUE(PollUntil([&] { return host.canUnloadNow() == S_OK; })) << "the object went";
        ::FreeLibrary(host.library);
    }
    // The library goes once the switch thread has left it.
    EXPECT_TRUE(PollUntil([] { return ::GetModuleHandleW(L"kuvoasio.dll") == nullptr; }, 10000));
    ::Sleep(1500);
    for (WnEvent& lure : host.lures) {
        lure.Close();
    }
    ::SetEnvironmentVariableW(L"KUVO_ASIO_DEVICE", nullptr);
}

TEST_F(HostFaultTest, AllDevicesUnpluggedWhileStreamingSendsTheHostAResetRequest)
{
    ASSERT_NO_FATAL_FAILURE(CreateDriver());
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    EXPECT_EQ(0, host.resetRequests.load());

    Command("unplug all");
    loop->SignalDeviceChange();
    EXPECT_TRUE(PollUntil([&] { return host.resetRequests.load() > 0; })) << "the host hears of the change";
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
    ASSERT_TRUE(PollUntil([&] {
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
    (void)PollUntil([&] { return (after = OwnHandleCount()) <= before; }, 5000); // the check below tells
    EXPECT_EQ(before, after);
}

} // namespace
