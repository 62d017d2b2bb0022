/*
 * Implements the shared ASIO test harness: a recording host that sits behind plain C callbacks,
 * and a fixture that runs a simulator, a server loop and one driver object. Because the callbacks
 * carry no context, they reach the host through g_host, which SetUp sets and TearDown clears. The
 * buffer switch callback logs each switch and then runs hooks that call stop or disposeBuffers
 * back into the driver, so tests can drive the driver from its own thread. The message callback
 * counts every message and replies from the host's fields. The fixture can replace the kernel's
 * replies for the channel map, stream info and streaming status with handlers that read state
 * stored under its own mutex.
 */
#include "AsioTestSupport.h"

#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneRequests.h"

#include <cstring>
#include <memory>

// The only route from the callbacks to the current test's host. While it is null the callbacks
// record nothing.
RecordingHost* g_host = nullptr;

namespace {
// The plain switch gets no time information, so the position comes from getSamplePosition. Hooks
// compare switchCount before the increment at the end, which numbers switches from 0.
void OnBufferSwitch(long index, ASIOBool)
{
    RecordingHost* host = g_host;
    if (host == nullptr) {
        return;
    }
    RecordingHost::Switch entry;
    entry.index = index;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    if (host->driver != nullptr) {
        host->driver->getSamplePosition(&position, &stamp);
    }
    // Joins the two halves into one value, e.g. hi 1, lo 64 gives 4294967360.
    entry.position = (uint64_t{position.hi} << 32) | position.lo;
    entry.thread = ::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(host->mutex);
        host->switches.push_back(entry);
    }
    if (host->switchCount.load() == host->lateSwitch) {
        ::Sleep(host->lateMs);
    }
    // stop and disposeBuffers are called on the driver's own switch thread, which is the case the
    // tests exercise.
    if (host->switchCount.load() == host->stopAtSwitch && host->driver != nullptr) {
        host->driver->stop();
        ++host->stopsInCallback;
    }
    if (host->switchCount.load() == host->disposeAtSwitch && host->driver != nullptr) {
        host->driver->disposeBuffers();
        ++host->disposesInCallback;
    }
    // Incremented last, so a waiter that sees the new count also sees the entry and the hooks'
    // effects.
    ++host->switchCount;
}

// Records the position from the time info the driver passes. This path runs no late, stop or
// dispose hook.
ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* params, long index, ASIOBool)
{
    RecordingHost* host = g_host;
    if (host == nullptr) {
        return nullptr;
    }
    RecordingHost::Switch entry;
    entry.index = index;
    entry.timeInfo = true;
    entry.position = (uint64_t{params->timeInfo.samplePosition.hi} << 32) | params->timeInfo.samplePosition.lo;
    entry.flags = params->timeInfo.flags;
    entry.speed = params->timeInfo.speed;
    entry.rate = params->timeInfo.sampleRate;
    entry.thread = ::GetCurrentThreadId();
    {
        std::lock_guard<std::mutex> lock(host->mutex);
        host->switches.push_back(entry);
    }
    ++host->switchCount;
    return nullptr;
}

void OnSampleRateDidChange(ASIOSampleRate) {}

long OnAsioMessage(long selector, long value, void*, double*)
{
    RecordingHost* host = g_host;
    if (host == nullptr) {
        return 0;
    }
    // The flag is cleared first so the dispose happens once. It runs before the mutex is taken, so
    // the lock is not held while the driver tears down streaming.
    if (selector == kAsioResetRequest && host->disposeOnReset && host->driver != nullptr) {
        host->disposeOnReset = false;
        host->driver->disposeBuffers();
        ++host->disposesInCallback;
    }
    std::lock_guard<std::mutex> lock(host->mutex);
    // Every call is counted under its selector, including support queries, which are also counted
    // by value.
    ++host->messages[selector];
    if (selector == kAsioSelectorSupported) {
        ++host->supportedAsked[value];
        // Support replies: reset and buffer-size change come from the host's fields, engine
        // version is claimed, and anything else is denied.
        switch (value) {
        case kAsioResetRequest:
            return host->supportsReset;
        case kAsioBufferSizeChange:
            return host->supportsBufferSizeChange;
        case kAsioEngineVersion:
            return 1;
        default:
            return 0;
        }
    }
    // Other selectors: time info comes from supportsTimeInfo, engine version gets 2, and every
    // other message is acknowledged with 1.
    switch (selector) {
    case kAsioSupportsTimeInfo:
        return host->supportsTimeInfo;
    case kAsioEngineVersion:
        return 2;
    default:
        return 1;
    }
}
} // namespace

// bufferSwitch is always set. The time info and message callbacks can each be left null to model
// hosts without them.
ASIOCallbacks RecordingHost::Callbacks(bool withTimeInfo, bool withMessage)
{
    ASIOCallbacks callbacks{};
    callbacks.bufferSwitch = &OnBufferSwitch;
    callbacks.sampleRateDidChange = &OnSampleRateDidChange;
    callbacks.asioMessage = withMessage ? &OnAsioMessage : nullptr;
    callbacks.bufferSwitchTimeInfo = withTimeInfo ? &OnBufferSwitchTimeInfo : nullptr;
    return callbacks;
}

// Polls every 5 ms until the absolute count is reached. Unsigned subtraction keeps the timeout
// right across a tick wrap.
bool RecordingHost::WaitForSwitches(int count, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (switchCount.load() < count) {
        if (::GetTickCount() - start > timeoutMs) {
            return false;
        }
        ::Sleep(5);
    }
    return true;
}

// A selector never seen counts as 0.
int RecordingHost::MessageCount(long selector)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = messages.find(selector);
    return it != messages.end() ? it->second : 0;
}

void AsioFixture::SetUp()
{
    // One name serves the simulator, the server and TestCustom's interface for this test.
    name = SimUniqueName(L"asio");
    g_host = &host;
}

void AsioFixture::TearDown()
{
    // The driver is released before g_host is cleared, so a callback still running during release
    // finds a valid host.
    ReleaseDriver();
    g_host = nullptr;
    serverLoop.reset(); // stops the loop before its server goes
    server.reset();
    sim.Stop();
}

void AsioFixture::StartSimulator(const std::string& plugOptions)
{
    // rfind with position 0 tests that the reply begins with "ok".
    ASSERT_EQ(0u, sim.Command("hardware-time 0").rfind("ok", 0));
    ASSERT_EQ(0, sim.Command("plug KV000001 " + plugOptions).rfind("ok", 0)) << plugOptions;
    ASSERT_EQ(0u, sim.Start(name));
    server = std::make_unique<RecordingServer>(name);
    serverLoop = std::make_unique<ServerLoop>(*server);
    serverLoop->Start();
    // Waits until the kernel sees the server's connection, so the driver's first requests have a
    // service to reach.
    ASSERT_TRUE(PollUntil([this] { return sim.Kernel().ServerConnectionId() != 0; })) << "the server registers";
}

void AsioFixture::CreateDriver()
{
    driver = new AsioDriver(nullptr);
    // The driver opens the simulator's device by name instead of the real kernel driver's.
    driver->replaceCustom(std::make_unique<TestCustom>(name));
    void* face = nullptr;
    ASSERT_EQ(S_OK, driver->innerQueryInterface(CLSID_KuvoAsio, &face));
    asio = static_cast<IASIO*>(face);
    // Lets the callbacks' stop and dispose hooks reach this driver.
    host.driver = asio;
}

void AsioFixture::ReleaseDriver()
{
    if (asio != nullptr) {
        // The host's pointer is cleared before Release, so no callback calls into a driver being
        // released. driver is only nulled, because Release owns the object.
        host.driver = nullptr;
        asio->Release();
        asio = nullptr;
        driver = nullptr;
    }
}

void AsioFixture::RealChannels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
{
    sim.Kernel().Channels(inputs, outputs);
}

void AsioFixture::UseChannelMap(const std::vector<OxluneChannelKey>& inputs,
                                const std::vector<OxluneChannelKey>& outputs)
{
    {
        // The keys are stored under m_mutex, so a later call changes the answers of the handler
        // already installed.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inputs = inputs;
        m_outputs = outputs;
    }
    sim.SetHandler(OXLUNE_IOCTL_GET_ASIO_CHANNEL_MAP, [this](SimConnection&, SimRequest& request) -> uint32_t {
        AsioChannelMap map{};
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const OxluneChannelKey& key : m_inputs) {
            // Each request builds the map from the current keys, inputs then outputs, before
            // checking the output size.
            map.inputs.channels[map.inputs.count++] = key;
        }
        for (const OxluneChannelKey& key : m_outputs) {
            map.outputs.channels[map.outputs.count++] = key;
        }
        if (request.outCapacity < sizeof(map)) {
            return OXLUNE_STATUS_INVALID_OUTBUFFER_SIZE;
        }
        std::memcpy(request.out, &map, sizeof(map));
        request.bytesReturned = sizeof(map);
        return 0;
    });
}

void AsioFixture::UseStreamInfo(const AsioStreamInfo& info)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The record is copied under m_mutex, so the handler never reads it half-replaced.
        m_streamInfo = info;
    }
    sim.SetHandler(OXLUNE_IOCTL_GET_ASIO_STREAM_INFO, [this](SimConnection&, SimRequest& request) -> uint32_t {
        if (request.outCapacity < sizeof(AsioStreamInfo)) {
            return OXLUNE_STATUS_INVALID_OUTBUFFER_SIZE;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(request.out, &m_streamInfo, sizeof(m_streamInfo));
        request.bytesReturned = sizeof(m_streamInfo);
        return 0;
    });
}

void AsioFixture::UseStreamingState(uint32_t state)
{
    sim.SetHandler(OXLUNE_IOCTL_GET_STREAMING_STATUS, [this, state](SimConnection& c, SimRequest& request) -> uint32_t {
        // Counts only requests from the ASIO-role connection, leaving the service's polling out of
        // StatusRequests.
        if (sim.Kernel().RoleOf(c.id) == static_cast<int>(OXLUNE_ROLE_ASIO)) {
            ++m_statusRequests; // the driver's, not the service's
        }
        OxluneStreamingStatus status = sim.Kernel().StreamingStatus();
        // All other fields come from the kernel's real status; only the state is forced.
        status.state = state;
        if (request.outCapacity < sizeof(status)) {
            return OXLUNE_STATUS_INVALID_OUTBUFFER_SIZE;
        }
        std::memcpy(request.out, &status, sizeof(status));
        request.bytesReturned = sizeof(status);
        return 0;
    });
}
