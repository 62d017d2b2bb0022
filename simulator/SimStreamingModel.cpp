/*
 * Models the streaming side of the driver for the simulator: the streaming state machine, sample
 * rate, buffer sizes, channel lists, demand counts, error counters and policy. All of it lives in
 * m_settings, guarded by the recursive mutex the caller shares with the rest of the simulator;
 * each read takes that lock and returns a copy. The constructor registers request handlers with
 * the host. Each handler checks buffer sizes and that the caller is the server, then changes
 * settings under the lock and tells the panel or server through the router. State transitions are
 * gathered in a StateChanges list while the lock is held and handed to state listeners only after
 * it is released; rate changes go out through PublishRate under a separate publication mutex.
 * Requests that model hardware work take m_hardware and sleep for the configured hardware time
 * before they act.
 */
#include "simulator/SimStreamingModel.h"

#include "driverlib/OxluneSampleRate.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimRequestIo.h"
#include "winsupport/WnText.h"

#include <algorithm>
#include <iterator>

// The handlers registered here capture this, so the model must outlive the host's use of them. The
// mutex is the caller's, so locks taken here also serialize against whoever else holds it.
SimStreamingModel::SimStreamingModel(SimHost& host, std::recursive_mutex& mutex, SimMessageRouter& router,
                                     SimDeviceTable& devices)
    : m_mutex(mutex), m_router(router), m_devices(devices)
{
    // From here on the host routes the channel, rate, buffer, status, error, policy and
    // streaming-state requests to this model.
    RegisterHandlers(host);
}

// ---------------------------------------------------------------------------------------
// Driver-wide reads

OxluneStreamingStatus SimStreamingModel::StreamingStatus()
{
    // Every field is taken under one lock so the status is consistent. The mode comes from the
    // device table rather than from m_settings.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneStreamingStatus status{};
    status.state = m_settings.state;
    status.mode = m_devices.Mode();
    status.sampleRate = m_settings.rate;
    status.streamDemandCount = m_settings.counts.demand;
    status.exclusiveUseCount = m_settings.counts.exclusive;
    status.changeLockCount = m_settings.counts.lock;
    status.secondStreamDemandCount = m_settings.counts.demand2;
    status.streamDemandFlag = m_settings.counts.flag;
    return status;
}

SimStreamingModel::Settings SimStreamingModel::Snapshot()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings;
}

uint32_t SimStreamingModel::State()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.state;
}

uint32_t SimStreamingModel::CurrentRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.rate;
}

// Whether DSD is active is decided by the current rate alone, not by the devices.
bool SimStreamingModel::DsdActive()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return OxluneIsDsdRate(m_settings.rate);
}

uint32_t SimStreamingModel::Policy()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.policy;
}

OxluneErrorCounters SimStreamingModel::ErrorCounters()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.errors;
}

// Takes no lock itself; every caller in this file holds m_mutex. DSD rates are appended only when
// at least one selected device has dsd set. Because they come after the PCM rates, truncation to
// kOxluneMaxSampleRates drops DSD rates first, so the result always fits the fixed array of
// OxluneSampleRates.
std::vector<uint32_t> SimStreamingModel::RateList()
{
    std::vector<uint32_t> rates = m_settings.pcmRates;
    const auto& devices = m_devices.All();
    const bool dsdDevice = std::any_of(devices.begin(), devices.end(), [&](const std::unique_ptr<SimDevice>& d) {
        return d->Config().dsd && m_devices.IsSelected(*d);
    });
    if (dsdDevice) {
        rates.insert(rates.end(), m_settings.dsdRates.begin(), m_settings.dsdRates.end());
    }
    if (rates.size() > kOxluneMaxSampleRates) {
        rates.resize(kOxluneMaxSampleRates);
    }
    return rates;
}

OxluneSampleRates SimStreamingModel::SampleRates()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneSampleRates rates{};
    rates.current = m_settings.rate;
    // RateList has already capped the count, so the copy below cannot overrun rates.rates.
    const std::vector<uint32_t> list = RateList();
    rates.count = static_cast<uint32_t>(list.size());
    std::copy(list.begin(), list.end(), rates.rates);
    return rates;
}

namespace {
// Streaming buffer lengths by class, in microseconds.
constexpr uint32_t kStreamingMicroseconds[] = {1000, 2000, 4000, 8000, 16000, 32000};
// ASIO buffer lengths by class, in samples at 44.1 or 48 kHz; class 0 is SetAsioMinimum's.
constexpr uint32_t kAsioSamples[] = {64, 128, 256, 512};
} // namespace

// Only 16, 32 or 64 are accepted. Any other value returns false before the lock is taken, and the
// previous minimum is kept.
bool SimStreamingModel::SetAsioMinimum(uint32_t samples)
{
    if (samples != 16 && samples != 32 && samples != 64) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_asioMinimum = samples;
    return true;
}

uint32_t SimStreamingModel::AsioMinimum()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_asioMinimum;
}

// Asio class 0 takes its sample count from m_asioMinimum; classes 1 to 3 take it from
// kAsioSamples. The count then scales with the rate. Example: asio class 2 at 96000 Hz gives 256·2
// = 512 samples and 512·1000000/96000 = 5333 µs after integer division.
OxluneBufferSizes SimStreamingModel::BufferSizes()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneBufferSizes sizes{};
    sizes.streamingClass = m_settings.streamingClass;
    sizes.asioClass = m_settings.asioClass;
    sizes.third = m_settings.third;
    // Forced lengths bypass the whole computation, including the rate factor, but the forced
    // classes are still reported.
    if (m_settings.lengthsForced) {
        sizes.streamingMicroseconds = m_settings.forcedStreamingMicroseconds;
        sizes.asioMicroseconds = m_settings.forcedAsioMicroseconds;
        sizes.asioSamples = m_settings.forcedAsioSamples;
        return sizes;
    }
    // A class forced by a test ("buffer-sizes streaming-class=7") has no length of its own.
    sizes.streamingMicroseconds =
        m_settings.streamingClass < std::size(kStreamingMicroseconds) ? kStreamingMicroseconds[m_settings.streamingClass] : 0;
    // An asio class outside the table leaves asioSamples and asioMicroseconds at zero, while the
    // streaming length above is still filled.
    if (m_settings.asioClass >= std::size(kAsioSamples)) {
        return sizes;
    }
    // A rate of 0 counts as 48000, so the division below never divides by zero.
    const uint32_t rate = m_settings.rate != 0 ? m_settings.rate : 48000;
    // The ASIO buffer keeps its length in time as the rate doubles; a DSD buffer counts
    // bytes of 8 one-bit samples, 64 of which make one sample at the base rate.
    uint32_t factor = 1;
    if (!OxluneIsDsdRate(rate)) {
        // 44100 and 48000 give factor 1, 88200 and 96000 give 2, and 176400 and above give 4.
        factor = rate >= 176400 ? 4 : rate >= 88200 ? 2 : 1;
    }
    sizes.asioSamples = (m_settings.asioClass == 0 ? m_asioMinimum : kAsioSamples[m_settings.asioClass]) * factor;
    // The sum is done in 64 bits because samples·64·1000000 overflows 32 bits. For a DSD rate R,
    // class 1 gives 128 bytes, counted as 8192 one-bit samples, so the length is 8192·1000000/R
    // µs.
    const uint64_t samplesAtRate = OxluneIsDsdRate(rate) ? uint64_t{sizes.asioSamples} * 64 : sizes.asioSamples;
    sizes.asioMicroseconds = static_cast<uint32_t>(samplesAtRate * 1000000u / rate);
    return sizes;
}

// Takes no lock itself; callers hold m_mutex. Lists are rebuilt from scratch each time, device by
// device in table order, and only selected devices contribute. Inputs list analog then SPDIF;
// outputs list analog then SPDIF.
void SimStreamingModel::BuildChannels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
{
    inputs->clear();
    outputs->clear();
    std::vector<SimDevice*> selected;
    for (auto& device : m_devices.All()) {
        if (m_devices.IsSelected(*device)) {
            selected.push_back(device.get());
        }
    }
    const bool dsd = OxluneIsDsdRate(m_settings.rate);
    uint32_t number = 0;
    for (SimDevice* device : selected) {
        ++number;
        auto add = [&](std::vector<OxluneChannelInfo>* list, uint32_t direction, uint32_t kind, uint32_t index,
                       uint32_t format, const wchar_t* label) {
            // Once a list holds kOxluneMaxChannels entries, later channels are silently dropped;
            // the other list keeps filling.
            if (list->size() >= kOxluneMaxChannels) {
                return;
            }
            OxluneChannelInfo info{};
            info.key0 = device->Key0();
            // Packs direction, point kind and index into one word. For example, output direction
            // 2, kind 9, index 1 gives 0x020901. With key0 set to the device's Key0, the pair
            // identifies the channel uniquely.
            info.key1 = direction << 16 | kind << 8 | index;
            info.deviceKey0 = device->Key0();
            info.deviceKey1 = device->Key1();
            info.direction = direction;
            info.sampleFormat = format;
            // With several selected devices, names carry the device's position among them, e.g.
            // "2: Analog In 3"; a single device gives "Analog In 3". Indexes are shown one-based.
            if (selected.size() > 1) {
                FormatText(info.name, 42, L"%u: %s %u", number, label, index + 1);
            } else {
                FormatText(info.name, 42, L"%s %u", label, index + 1);
            }
            list->push_back(info);
        };
        const SimDeviceConfig& config = device->Config();
        // At a DSD rate the input list stays empty, and non-DSD devices contribute nothing at all.
        if (dsd) {
            // In DSD mode only DSD devices stream, and only their two DSD outputs.
            if (config.dsd) {
                for (uint32_t i = 0; i < 2; ++i) {
                    add(outputs, 2, 9, i, OXLUNE_SAMPLE_FORMAT_DSD, L"DSD Out");
                }
            }
            continue;
        }
        for (uint32_t i = 0; i < config.analog; ++i) {
            add(inputs, OXLUNE_CHANNEL_DIRECTION_INPUT, OXLUNE_POINT_ANALOG, i, 1, L"Analog In");
        }
        for (uint32_t i = 0; i < config.spdif; ++i) {
            add(inputs, OXLUNE_CHANNEL_DIRECTION_INPUT, OXLUNE_POINT_SPDIF, i, 1, L"SPDIF In");
        }
        for (uint32_t i = 0; i < config.analog; ++i) {
            add(outputs, 2, OXLUNE_POINT_ANALOG, i, 1, L"Analog Out");
        }
        for (uint32_t i = 0; i < config.spdif; ++i) {
            add(outputs, 2, OXLUNE_POINT_SPDIF, i, 1, L"SPDIF Out");
        }
    }
}

void SimStreamingModel::Channels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BuildChannels(inputs, outputs);
}

// Channels are rebuilt on every lookup, so a key matches only a channel that exists under the
// current rate and selection. Inputs are searched before outputs.
bool SimStreamingModel::FindChannel(uint32_t key0, uint32_t key1, OxluneChannelInfo* info)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<OxluneChannelInfo> inputs, outputs;
    BuildChannels(&inputs, &outputs);
    for (const auto* list : {&inputs, &outputs}) {
        for (const OxluneChannelInfo& channel : *list) {
            if (channel.key0 == key0 && channel.key1 == key1) {
                *info = channel;
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Counts, state, listeners

bool SimStreamingModel::Needed(const Counts& counts)
{
    // demand2 is not part of this test; it has its own messages in RaiseDemandChanges.
    return counts.demand > 0 || counts.exclusive > 0 || counts.flag != 0;
}

// Messages are sent only on crossings between needed and not needed. For example, demand going 0→1
// sends BRING_UP, while 1→2 sends nothing. The second-stream pair is decided independently and
// carries demand2 and exclusive as its payload.
void SimStreamingModel::RaiseDemandChanges(const Counts& before, const Counts& after)
{
    if (!Needed(before) && Needed(after)) {
        m_router.NotifyServer(OXLUNE_MSG_BRING_UP);
    } else if (Needed(before) && !Needed(after)) {
        m_router.NotifyServer(OXLUNE_MSG_STOP_WHEN_IDLE);
    }
    const OxluneTwoWordsPayload words{after.demand2, after.exclusive};
    if (before.demand2 == 0 && after.demand2 > 0) {
        m_router.NotifyServer(OXLUNE_MSG_BRING_UP_FOR, &words, sizeof(words));
    } else if (before.demand2 > 0 && after.demand2 == 0) {
        m_router.NotifyServer(OXLUNE_MSG_STOP_WHEN_IDLE_FOR, &words, sizeof(words));
    }
}

// The counts are replaced as a whole and compared with the old ones. Setting identical counts
// sends no message because no crossing occurs.
void SimStreamingModel::SetCounts(const Counts& counts)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Counts before = m_settings.counts;
    m_settings.counts = counts;
    RaiseDemandChanges(before, counts);
}

SimStreamingModel::Counts SimStreamingModel::GetCounts()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.counts;
}

// The sum is computed in 64 bits and clamped at zero. Example: demand 1 with delta -3 gives -2,
// which is stored as 0. SetCounts then sends STOP_WHEN_IDLE if nothing else keeps streaming
// needed.
void SimStreamingModel::AdjustStreamDemand(int32_t delta)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Counts counts = m_settings.counts;
    const int64_t value = int64_t{counts.demand} + delta;
    counts.demand = value < 0 ? 0 : static_cast<uint32_t>(value);
    // The recursive mutex lets SetCounts lock again while this lock is held.
    SetCounts(counts);
}

// Adds each counter to the running totals; SetErrors replaces them instead.
void SimStreamingModel::AddErrors(const OxluneErrorCounters& add)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.errors.streaming += add.streaming;
    m_settings.errors.fifo += add.fifo;
    m_settings.errors.asio += add.asio;
    m_settings.errors.wdmAudio += add.wdmAudio;
    m_settings.errors.wdmMidi += add.wdmMidi;
}

void SimStreamingModel::SetErrors(const OxluneErrorCounters& errors)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.errors = errors;
}

void SimStreamingModel::SetPolicy(uint32_t policy)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The panel hears of the policy only when it actually changes.
    if (m_settings.policy != policy) {
        m_settings.policy = policy;
        m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
    }
}

// Replaces the PCM or the DSD list. If the current rate is no longer offered, it moves to the
// first rate of the combined list. An empty combined list leaves the rate as it was. The panel is
// told even when nothing else changed.
void SimStreamingModel::SetRateList(const std::vector<uint32_t>& rates, bool dsd)
{
    bool rateChanged = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        (dsd ? m_settings.dsdRates : m_settings.pcmRates) = rates;
        const std::vector<uint32_t> list = RateList();
        if (std::find(list.begin(), list.end(), m_settings.rate) == list.end() && !list.empty()) {
            m_settings.rate = list.front();
            rateChanged = true;
        }
        m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
    }
    // Published after the inner block has released m_mutex, so rate listeners run without the
    // model's lock held.
    if (rateChanged) {
        PublishRate();
    }
}

// Classes are always replaced. Lengths are forced only when lengths is true, and passing false
// does not undo earlier forcing; only ReleaseBufferLengths does that.
void SimStreamingModel::ForceBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third, bool lengths,
                                         uint32_t streamingMicroseconds, uint32_t asioMicroseconds,
                                         uint32_t asioSamples)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.streamingClass = streamingClass;
    m_settings.asioClass = asioClass;
    m_settings.third = third;
    if (lengths) {
        m_settings.lengthsForced = true;
        m_settings.forcedStreamingMicroseconds = streamingMicroseconds;
        m_settings.forcedAsioMicroseconds = asioMicroseconds;
        m_settings.forcedAsioSamples = asioSamples;
    }
    m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
}

void SimStreamingModel::ReleaseBufferLengths()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.lengthsForced = false;
    m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
}

// Caller holds m_mutex and later publishes changes. Setting the current state again records
// nothing and notifies nobody. Each selected device gets its own DEVICE_STATE_CHANGED message.
void SimStreamingModel::SetState(uint32_t state, StateChanges* changes)
{
    if (m_settings.state != state) {
        changes->emplace_back(m_settings.state, state);
        m_settings.state = state;
        // The devices that stream changed their state with it; the panel's status bar shows
        // that state and hears of it only through 3040.
        for (const auto& device : m_devices.All()) {
            if (m_devices.IsSelected(*device)) {
                const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
                m_router.NotifyPanel(OXLUNE_MSG_DEVICE_STATE_CHANGED, &key, sizeof(key));
            }
        }
    }
}

// Called after the caller's lock is released, so listeners run without m_mutex held. Transitions
// are handed on in the order they were recorded.
void SimStreamingModel::PublishStateChanges(const StateChanges& changes)
{
    if (changes.empty()) {
        return;
    }
    for (const auto& [from, to] : changes) {
        m_stateListeners.Publish(from, to);
    }
}

// The caller publishes the collected changes. An empty table always brings the state DOWN. Losing
// a selected device while READY, PREPARED or RUNNING counts one streaming error and moves to
// ERROR. Other removals leave the state alone.
void SimStreamingModel::AfterRemoval(bool wasSelected, StateChanges* changes)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint32_t state = m_settings.state;
    if (m_devices.All().empty()) {
        SetState(OXLUNE_STREAMING_DOWN, changes);
    } else if (wasSelected && (state == OXLUNE_STREAMING_READY || state == OXLUNE_STREAMING_PREPARED ||
                               state == OXLUNE_STREAMING_RUNNING)) {
        // Streaming lost a device under its feet.
        ++m_settings.errors.streaming;
        SetState(OXLUNE_STREAMING_ERROR, changes);
    }
}

// Counts the error, enters ERROR and asks the server for a restart, all under one lock. Listeners
// are told afterwards.
void SimStreamingModel::Fault()
{
    StateChanges changes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_settings.errors.streaming;
        SetState(OXLUNE_STREAMING_ERROR, &changes);
        m_router.NotifyServer(OXLUNE_MSG_BRING_UP_RESTART);
    }
    PublishStateChanges(changes);
}

// While stuck, a RESET from ERROR or USB11 still succeeds but leaves the state unchanged.
void SimStreamingModel::SetStuck(bool stuck)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.stuck = stuck;
}

// The new listener first hears the current rate. The publication lock is held until it has been
// added, so no PublishRate can slip in between and the subscriber misses no change.
SimStreamingModel::RateListeners::Subscription SimStreamingModel::SubscribeRate(RateListeners::Listener listener)
{
    std::lock_guard<std::recursive_mutex> publication(m_ratePublication);
    listener(CurrentRate());
    return RateListeners::Subscription(m_rateListeners, m_rateListeners.Add(std::move(listener)));
}

void SimStreamingModel::PublishRate()
{
    // The same lock as SubscribeRate serializes publications with subscriptions. CurrentRate takes
    // m_mutex only briefly, so listeners run without it.
    std::lock_guard<std::recursive_mutex> publication(m_ratePublication);
    m_rateListeners.Publish(CurrentRate());
}

void SimStreamingModel::ForceState(uint32_t state)
{
    StateChanges changes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        SetState(state, &changes);
    }
    PublishStateChanges(changes);
}

void SimStreamingModel::SetHardwareTimeMs(uint32_t ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hardwareTimeMs = ms;
}

uint32_t SimStreamingModel::HardwareTimeMs()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hardwareTimeMs;
}

// The time is read under the lock, but the sleep happens outside it, so status reads continue
// during the simulated hardware work. A time of 0 means no delay.
void SimStreamingModel::HardwareDelay()
{
    const uint32_t ms = HardwareTimeMs();
    if (ms != 0) {
        ::Sleep(ms);
    }
}

void SimStreamingModel::RegisterHandlers(SimHost& host)
{
    // Shared by both channel-list requests. The request must carry no input, and only the keys of
    // at most kOxluneMaxChannels channels are returned.
    auto channelList = [this](SimRequest& r, bool inputs) -> uint32_t {
        if (const uint32_t status = SimNoInput(r); status != 0) {
            return status;
        }
        std::vector<OxluneChannelInfo> in, out;
        Channels(&in, &out);
        const std::vector<OxluneChannelInfo>& source = inputs ? in : out;
        OxluneChannelList list{};
        for (const OxluneChannelInfo& info : source) {
            if (list.count < kOxluneMaxChannels) {
                list.channels[list.count++] = OxluneChannelKey{info.key0, info.key1};
            }
        }
        return SimWriteOutput(r, list);
    };
    host.SetHandler(OXLUNE_IOCTL_GET_INPUT_CHANNELS,
                      [channelList](SimConnection&, SimRequest& r) { return channelList(r, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS,
                      [channelList](SimConnection&, SimRequest& r) { return channelList(r, false); });
    host.SetHandler(OXLUNE_IOCTL_GET_CHANNEL_INFO, [this](SimConnection&, SimRequest& r) -> uint32_t {
        OxluneChannelKey key{};
        if (const uint32_t status = SimReadInput(r, &key); status != 0) {
            return status;
        }
        // Output capacity is checked before the lookup, so a buffer that is too small fails with
        // the size status even for an unknown key.
        if (const uint32_t status = SimCheckOutput(r, sizeof(OxluneChannelInfo)); status != 0) {
            return status;
        }
        OxluneChannelInfo info{};
        if (!FindChannel(key.key0, key.key1, &info)) {
            return OXLUNE_STATUS_OBJECT_NOT_FOUND;
        }
        return SimWriteOutput(r, info);
    });
    // Registers a request that takes no input and returns one record produced by read. Each
    // handler keeps its own copy of read; host is used only while registering.
    auto query = [&host](uint32_t code, auto read) {
        host.SetHandler(code, [read](SimConnection&, SimRequest& r) -> uint32_t {
            if (const uint32_t status = SimNoInput(r); status != 0) {
                return status;
            }
            return SimWriteOutput(r, read());
        });
    };
    query(OXLUNE_IOCTL_GET_SAMPLE_RATES, [this] { return SampleRates(); });
    query(OXLUNE_IOCTL_GET_BUFFER_SIZES, [this] { return BufferSizes(); });
    query(OXLUNE_IOCTL_GET_STREAMING_STATUS, [this] { return StreamingStatus(); });
    query(OXLUNE_IOCTL_GET_ERROR_COUNTERS, [this] { return ErrorCounters(); });
    query(OXLUNE_IOCTL_GET_POLICY, [this] { return Policy(); });

    host.SetHandler(OXLUNE_IOCTL_SET_STREAMING_STATE,
                      [this](SimConnection& c, SimRequest& r) { return OnSetStreamingState(c, r); });
    host.SetHandler(OXLUNE_IOCTL_APPLY_SAMPLE_RATE,
                      [this](SimConnection& c, SimRequest& r) { return OnApplySampleRate(c, r); });
    host.SetHandler(OXLUNE_IOCTL_APPLY_BUFFER_SIZES,
                      [this](SimConnection& c, SimRequest& r) { return OnApplyBufferSizes(c, r); });
    host.SetHandler(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE,
                      [this](SimConnection& c, SimRequest& r) { return OnApplyStreamingDevice(c, r); });
    // Only records the announced rate, after checking that it is currently offered. The current
    // rate stays unchanged and no listener is told.
    host.SetHandler(OXLUNE_IOCTL_ANNOUNCE_SAMPLE_RATE, [this](SimConnection& c, SimRequest& r) -> uint32_t {
        uint32_t rate = 0;
        if (const uint32_t status = SimReadInput(r, &rate); status != 0) {
            return status;
        }
        if (const uint32_t status = m_router.RequireServer(c); status != 0) {
            return status;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::vector<uint32_t> rates = RateList();
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            return OXLUNE_STATUS_INVALID_SAMPLE_RATE;
        }
        m_settings.announcedRate = rate;
        return 0;
    });
    // Same effect as SetPolicy, but only for the server connection, and after the input size is
    // checked.
    host.SetHandler(OXLUNE_IOCTL_APPLY_POLICY, [this](SimConnection& c, SimRequest& r) -> uint32_t {
        uint32_t policy = 0;
        if (const uint32_t status = SimReadInput(r, &policy); status != 0) {
            return status;
        }
        if (const uint32_t status = m_router.RequireServer(c); status != 0) {
            return status;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_settings.policy != policy) {
            m_settings.policy = policy;
            m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
        }
        return 0;
    });
}

namespace {
// READY is not active, so rate, buffer sizes and streaming device may still change in READY but
// not in PREPARED or RUNNING.
bool StreamingActive(uint32_t state)
{
    return state == OXLUNE_STREAMING_PREPARED || state == OXLUNE_STREAMING_RUNNING;
}
} // namespace

// Checks run in this order: input size, server connection, command range, then the hardware lock
// and delay. The state is read only after the delay, so the command is judged against the state at
// that moment. Every early return leaves changes empty.
uint32_t SimStreamingModel::OnSetStreamingState(SimConnection& connection, SimRequest& request)
{
    OxluneStreamingStateInput input{};
    if (const uint32_t status = SimReadInput(request, &input); status != 0) {
        return status;
    }
    if (const uint32_t status = m_router.RequireServer(connection); status != 0) {
        return status;
    }
    if (input.command < OXLUNE_STREAMING_CMD_RESET || input.command > OXLUNE_STREAMING_CMD_TO_READY) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // The hardware works first; the state follows when it is done.
    std::lock_guard<std::mutex> hardware(m_hardware);
    HardwareDelay();
    StateChanges changes;
    uint32_t result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const uint32_t state = m_settings.state;
        if (input.command == OXLUNE_STREAMING_CMD_RESET) {
            // RESET is allowed only from ERROR or USB11. Any other command is refused in those two
            // states.
            if (state != OXLUNE_STREAMING_ERROR && state != OXLUNE_STREAMING_USB11) {
                return OXLUNE_STATUS_NOT_POSSIBLE;
            }
            if (!m_settings.stuck) {
                SetState(OXLUNE_STREAMING_DOWN, &changes);
            }
        } else if (state == OXLUNE_STREAMING_ERROR) {
            return OXLUNE_STATUS_IN_ERROR_STATE;
        } else if (state == OXLUNE_STREAMING_USB11) {
            return OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE;
        } else {
            switch (input.command) {
            // Requires at least one device, and at least one of them selected. If any selected
            // device is not high speed, the state becomes USB11 and the error status is returned
            // even though the state changed.
            case OXLUNE_STREAMING_CMD_DOWN_TO_READY: {
                if (state != OXLUNE_STREAMING_DOWN) {
                    return OXLUNE_STATUS_NOT_POSSIBLE;
                }
                if (m_devices.All().empty()) {
                    return OXLUNE_STATUS_NO_DEVICES;
                }
                bool anySelected = false;
                bool slowSelected = false;
                for (auto& device : m_devices.All()) {
                    if (m_devices.IsSelected(*device)) {
                        anySelected = true;
                        slowSelected = slowSelected || !device->Config().highSpeed;
                    }
                }
                if (!anySelected) {
                    return OXLUNE_STATUS_NO_STREAMING_DEVICE;
                }
                // The argument is kept only by DOWN_TO_READY and READY_TO_DOWN.
                m_settings.lastRestartFlag = input.argument;
                if (slowSelected) {
                    SetState(OXLUNE_STREAMING_USB11, &changes);
                    result = OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE;
                } else {
                    SetState(OXLUNE_STREAMING_READY, &changes);
                }
                break;
            }
            case OXLUNE_STREAMING_CMD_READY_TO_DOWN:
                if (state != OXLUNE_STREAMING_READY) {
                    return OXLUNE_STATUS_NOT_POSSIBLE;
                }
                m_settings.lastRestartFlag = input.argument;
                SetState(OXLUNE_STREAMING_DOWN, &changes);
                break;
            case OXLUNE_STREAMING_CMD_READY_TO_PREPARED:
                if (state != OXLUNE_STREAMING_READY) {
                    return OXLUNE_STATUS_NOT_POSSIBLE;
                }
                SetState(OXLUNE_STREAMING_PREPARED, &changes);
                break;
            case OXLUNE_STREAMING_CMD_PREPARED_TO_RUNNING:
                if (state != OXLUNE_STREAMING_PREPARED) {
                    return OXLUNE_STATUS_NOT_POSSIBLE;
                }
                SetState(OXLUNE_STREAMING_RUNNING, &changes);
                break;
            // Allowed from PREPARED or RUNNING only.
            case OXLUNE_STREAMING_CMD_TO_READY:
                if (!StreamingActive(state)) {
                    return OXLUNE_STATUS_NOT_POSSIBLE;
                }
                SetState(OXLUNE_STREAMING_READY, &changes);
                break;
            default:
                return OXLUNE_STATUS_INVALID_PARAMETER;
            }
        }
    }
    PublishStateChanges(changes);
    return result;
}

// The rate is checked against RateList, and the state must not be active. The check happens under
// m_mutex, which is then released for the hardware delay; the rate is stored afterwards and
// published once both locks on settings are gone.
uint32_t SimStreamingModel::OnApplySampleRate(SimConnection& connection, SimRequest& request)
{
    uint32_t rate = 0;
    if (const uint32_t status = SimReadInput(request, &rate); status != 0) {
        return status;
    }
    if (const uint32_t status = m_router.RequireServer(connection); status != 0) {
        return status;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const std::vector<uint32_t> rates = RateList();
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            return OXLUNE_STATUS_INVALID_SAMPLE_RATE;
        }
        if (StreamingActive(m_settings.state)) {
            return OXLUNE_STATUS_NOT_POSSIBLE;
        }
    }
    std::lock_guard<std::mutex> hardware(m_hardware);
    HardwareDelay();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_settings.rate = rate;
    }
    PublishRate();
    return 0;
}

uint32_t SimStreamingModel::OnApplyBufferSizes(SimConnection& connection, SimRequest& request)
{
    OxluneBufferSizesPayload sizes{};
    if (const uint32_t status = SimReadInput(request, &sizes); status != 0) {
        return status;
    }
    if (const uint32_t status = m_router.RequireServer(connection); status != 0) {
        return status;
    }
    // Only the range of each class is checked here; whether third is valid is not checked.
    if (sizes.streamingClass > OXLUNE_STREAM_BUFFER_SAFE || sizes.asioClass > OXLUNE_ASIO_BUFFER_MAXIMUM) {
        return OXLUNE_STATUS_INVALID_BUFFER_SIZE;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Forced lengths stay in force, because only the classes are replaced.
    if (StreamingActive(m_settings.state)) {
        return OXLUNE_STATUS_NOT_POSSIBLE;
    }
    const bool changed = m_settings.streamingClass != sizes.streamingClass || m_settings.asioClass != sizes.asioClass ||
                         m_settings.third != sizes.third;
    m_settings.streamingClass = sizes.streamingClass;
    m_settings.asioClass = sizes.asioClass;
    m_settings.third = sizes.third;
    if (changed) {
        m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
    }
    return 0;
}

// A key of (0,0) changes only the mode. A non-zero key must name a known device. Selection flags
// and the rate list are taken before the change and compared afterwards.
uint32_t SimStreamingModel::OnApplyStreamingDevice(SimConnection& connection, SimRequest& request)
{
    OxluneStreamingDevicePayload payload{};
    if (const uint32_t status = SimReadInput(request, &payload); status != 0) {
        return status;
    }
    if (const uint32_t status = m_router.RequireServer(connection); status != 0) {
        return status;
    }
    if (payload.mode > OXLUNE_STREAMING_MODE_ALL) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool keyGiven = payload.key0 != 0 || payload.key1 != 0;
    if (keyGiven && m_devices.Find(payload.key0, payload.key1) == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    if (StreamingActive(m_settings.state)) {
        return OXLUNE_STATUS_NOT_POSSIBLE;
    }
    const std::vector<bool> before = m_devices.SelectionFlags();
    const std::vector<uint32_t> ratesBefore = RateList();
    m_devices.SetMode(payload.mode);
    if (keyGiven) {
        m_devices.SetStreamingDevice(payload.key0, payload.key1);
    }
    const auto& devices = m_devices.All();
    bool flagsChanged = false;
    for (size_t i = 0; i < devices.size(); ++i) {
        // Indexes before by position, which relies on SelectionFlags giving one flag per device in
        // the order of All().
        if (before[i] != m_devices.IsSelected(*devices[i])) {
            const OxluneTwoWordsPayload key{devices[i]->Key0(), devices[i]->Key1()};
            m_router.NotifyPanel(OXLUNE_MSG_DEVICE_STATE_CHANGED, &key, sizeof(key));
            flagsChanged = true;
        }
    }
    if (flagsChanged) {
        // The device records changed: the server has the clients refresh their lists.
        m_router.NotifyServer(OXLUNE_MSG_REFRESH_CLIENTS);
    }
    // Selecting or deselecting a DSD device adds or removes the DSD rates, so the panel is told to
    // re-read its settings.
    if (RateList() != ratesBefore) {
        m_router.NotifyPanel(OXLUNE_MSG_SETTINGS_CHANGED);
    }
    return 0;
}
