/*
 * Models the kernel driver behind the simulated control device: per-connection clients with their
 * message and notification queues, the list of plugged devices, and the driver-wide streaming
 * settings (state, mode, rate, demand counts, buffer classes, error counters). The constructor
 * registers the request handlers and control commands with the SimHost and hooks connection close,
 * so all traffic reaches this class through the host. Every public method takes the recursive
 * m_mutex; it is recursive because locked methods call other locking ones, as Plug calls
 * NotifyServer and AdjustStreamDemand calls SetCounts. Private helpers such as FindClient,
 * RateList and BuildChannels take no lock and expect the caller to hold it. State and device-count
 * listeners are collected while locked and fired only after the lock is released.
 */
#include "simulator/SimKernel.h"

#include "driverlib/OxluneSampleRate.h"
#include "driverlib/OxluneStatus.h"
#include "winsupport/WnText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// The registrations go through the host, so the kernel has to be built before the driver starts
// serving. The close hook captures this, so the hook must not run once the kernel is destroyed.
SimKernel::SimKernel(SimHost& host) : m_host(host)
{
    RegisterMessageHandlers();
    RegisterDeviceHandlers();
    RegisterStreamingHandlers();
    RegisterCommands();
    m_host.AddCloseHook([this](SimConnection& connection) { OnClose(connection); });
}

SimKernel::~SimKernel() = default;

// ---------------------------------------------------------------------------------------
// Clients

SimClient& SimKernel::ClientFor(SimConnection& connection)
{
    // A client is created on the first request of a connection. Its cookie comes from a linear
    // congruential step (from 0 it gives 12345), and the low bit is forced on so a cookie is never
    // 0. OnClose compares this cookie with the one stored in a pending request before it answers
    // that request.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_clients.find(connection.id);
    if (it == m_clients.end()) {
        auto client = std::make_unique<SimClient>();
        client->id = connection.id;
        client->processId = connection.processId;
        m_nextCookie = m_nextCookie * 1103515245u + 12345u;
        client->cookie = m_nextCookie | 1u;
        it = m_clients.emplace(connection.id, std::move(client)).first;
    }
    return *it->second;
}

// Takes no lock; callers hold m_mutex. Returns null for an unknown id.
SimClient* SimKernel::FindClient(uint32_t id)
{
    auto it = m_clients.find(id);
    return it != m_clients.end() ? it->second.get() : nullptr;
}

// m_serverId 0 means no connection holds the server role.
SimClient* SimKernel::ServerClient()
{
    return m_serverId != 0 ? FindClient(m_serverId) : nullptr;
}

uint32_t SimKernel::ServerConnectionId()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_serverId;
}

// An unknown connection reads as kUnregistered, the same as one that has not registered.
int SimKernel::RoleOf(uint32_t connectionId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient* client = FindClient(connectionId);
    return client != nullptr ? client->role : SimClient::kUnregistered;
}

// Runs through the host's close hook for every closed connection, including ones that never sent a
// request and so have no client.
void SimKernel::OnClose(SimConnection& connection)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_clients.find(connection.id);
    if (it == m_clients.end()) {
        return;
    }
    // The client is moved out before the erase, so it stays alive until this function returns.
    std::unique_ptr<SimClient> client = std::move(it->second);
    m_clients.erase(it);
    // Its own unanswered requests can never be answered now.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const PendingRequest& p) { return p.clientId == connection.id; }),
                    m_pending.end());
    // Closing a connection that is not the server only drops that connection's own pending
    // requests.
    if (m_serverId != connection.id) {
        return;
    }
    // The server went away: the role is free again, and every request it had not
    // answered is answered here so that its client does not wait for its time-out.
    m_serverId = 0;
    // Swapping m_pending empty first means each leftover request is answered once here and none
    // stays queued for a later server.
    std::vector<PendingRequest> pending;
    pending.swap(m_pending);
    for (const PendingRequest& request : pending) {
        SimClient* requester = FindClient(request.clientId);
        // A requester that has already gone, or whose cookie no longer matches, gets no reply.
        if (requester == nullptr || requester->cookie != request.cookie) {
            continue;
        }
        OxluneMessage reply;
        BuildMessage(&reply, OXLUNE_MSG_TYPE_REPLY, OXLUNE_MSG_REPLY, nullptr, 0);
        reply.sequence = request.sequence;
        reply.initiator0 = request.clientId;
        reply.initiator1 = request.cookie;
        reply.result = OXLUNE_STATUS_NO_SERVER;
        // The result of the push is not checked, so a reply to a client with a full message queue
        // is dropped.
        bool queued = false;
        QueueMessage(*requester, reply, &queued);
    }
}

// ---------------------------------------------------------------------------------------
// Queues and notifications

void SimKernel::BuildMessage(OxluneMessage* message, uint32_t type, uint32_t code, const void* payload, uint32_t size)
{
    // A payload larger than kOxluneMessageMaxPayload is cut to that size. With no payload, length
    // keeps whatever Init set.
    message->Init(type, code);
    if (size > kOxluneMessageMaxPayload) {
        size = kOxluneMessageMaxPayload;
    }
    if (payload != nullptr && size != 0) {
        std::memcpy(message->payload, payload, size);
        message->length = size;
    }
}

// The client's message event is set only when the push succeeded and the client has supplied an
// event.
void SimKernel::QueueMessage(SimClient& client, const OxluneMessage& message, bool* queued)
{
    *queued = client.messages.Push(message);
    if (*queued && client.messageEvent.Get() != nullptr) {
        ::SetEvent(client.messageEvent.Get());
    }
}

// A full notification queue loses its oldest entries rather than the new one. The growth of the
// queue's Dropped counter is added to the driver-wide count, e.g. 5 before and 6 after adds 1. The
// event is set even when something was dropped.
void SimKernel::QueueNotification(SimClient& client, const OxluneMessage& message)
{
    const uint32_t dropped = client.notifications.Dropped();
    client.notifications.PushDroppingOldest(message);
    m_settings.droppedNotifications += client.notifications.Dropped() - dropped;
    if (client.notificationEvent.Get() != nullptr) {
        ::SetEvent(client.notificationEvent.Get());
    }
}

// Without a registered server the notification is discarded, not kept for later.
void SimKernel::NotifyServer(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient* server = ServerClient();
    if (server == nullptr) {
        return; // nobody to tell; the server refreshes everything when it registers
    }
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    QueueNotification(*server, message);
}

// Every client whose role is panel gets its own copy of the message.
void SimKernel::NotifyPanel(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    for (auto& [id, client] : m_clients) {
        if (client->role == OXLUNE_ROLE_PANEL) {
            QueueNotification(*client, message);
        }
    }
}

// Reaches ASIO and panel clients, plus unregistered clients that have set a notification event.
// The server role is not among them.
void SimKernel::NotifyClients(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    for (auto& [id, client] : m_clients) {
        const bool registeredClient = client->role == OXLUNE_ROLE_ASIO || client->role == OXLUNE_ROLE_PANEL;
        const bool listener = client->role == SimClient::kUnregistered && client->notificationEvent.Get() != nullptr;
        if (registeredClient || listener) {
            QueueNotification(*client, message);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Devices

SimDevice* SimKernel::FindDevice(uint32_t key0, uint32_t key1)
{
    // A linear search that returns the first device whose keys match.
    for (auto& device : m_devices) {
        if (device->HasKey(key0, key1)) {
            return device.get();
        }
    }
    return nullptr;
}

SimDevice* SimKernel::FindDeviceBySerial(const std::wstring& serial)
{
    for (auto& device : m_devices) {
        if (device->Config().serial == serial) {
            return device.get();
        }
    }
    return nullptr;
}

SimDevice* SimKernel::StreamingDevice()
{
    // Null both when no streaming device is set and when the stored keys no longer match a plugged
    // device.
    return m_settings.hasStreamingDevice ? FindDevice(m_settings.streamKey0, m_settings.streamKey1) : nullptr;
}

// In the "all" streaming mode every device is selected; otherwise only the device holding the
// streaming keys is.
bool SimKernel::IsSelected(const SimDevice& device)
{
    if (m_settings.mode == OXLUNE_STREAMING_MODE_ALL) {
        return true;
    }
    return m_settings.hasStreamingDevice && device.HasKey(m_settings.streamKey0, m_settings.streamKey1);
}

// Keeps the current streaming device if it is still plugged. Otherwise the front of m_devices, the
// earliest plugged device still present, takes over. With no devices left the flag is cleared and
// the old keys stay as they were.
void SimKernel::ChooseStreamingDeviceAfterRemoval()
{
    if (StreamingDevice() != nullptr) {
        return;
    }
    m_settings.hasStreamingDevice = !m_devices.empty();
    if (m_settings.hasStreamingDevice) {
        m_settings.streamKey0 = m_devices.front()->Key0();
        m_settings.streamKey1 = m_devices.front()->Key1();
    }
}

uint32_t SimKernel::Plug(const SimDeviceConfig& requested, uint32_t* key0, uint32_t* key1)
{
    // Validated on a copy, because key generation below fills in the copy's keys. The rules:
    // serial of 1 to 19 characters, name of at most 41, an even analog count from 2 to 16, and
    // S/PDIF either 0 or 2.
    SimDeviceConfig config = requested;
    if (config.serial.empty() || config.serial.size() > 19 || config.name.size() > 41 || config.analog < 2 ||
        config.analog > 16 || config.analog % 2 != 0 || (config.spdif != 0 && config.spdif != 2)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    size_t before = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        before = m_devices.size();
        if (m_devices.size() >= kMaxDevices) {
            return OXLUNE_STATUS_NO_RESOURCES;
        }
        if (FindDeviceBySerial(config.serial) != nullptr) {
            return OXLUNE_STATUS_IN_USE;
        }
        // Both keys 0 means "choose for me". Each attempt takes the next counter value n: key0 =
        // 0x00C00000 + n, and key1 = 0x4B560000 plus the low 16 bits of n * 0x9E37. For n = 2 that
        // gives key0 0x00C00002 and key1 0x4B563C6E (0x13C6E cut to 0x3C6E). The loop retries
        // while a device already has those keys, such as one plugged with explicit keys.
        if (config.key0 == 0 && config.key1 == 0) {
            do {
                const uint32_t n = m_nextKey++;
                config.key0 = 0x00C00000u + n;
                config.key1 = 0x4B560000u + ((n * 0x9E37u) & 0xFFFFu);
            } while (FindDevice(config.key0, config.key1) != nullptr);
        } else if (FindDevice(config.key0, config.key1) != nullptr) {
            return OXLUNE_STATUS_IN_USE;
        }
        m_devices.push_back(std::make_unique<SimDevice>(config));
        // The new device becomes the streaming device when there was none, or when the stored keys
        // no longer match any device.
        if (StreamingDevice() == nullptr) {
            m_settings.hasStreamingDevice = true;
            m_settings.streamKey0 = config.key0;
            m_settings.streamKey1 = config.key1;
        }
        if (key0 != nullptr) {
            *key0 = config.key0;
        }
        if (key1 != nullptr) {
            *key1 = config.key1;
        }
        // Notifying while still locked relies on m_mutex being recursive.
        NotifyServer(OXLUNE_MSG_DEVICES_CHANGED);
    }
    // Listeners run after the lock is released, from copies of the listener lists.
    FireStateChanges(changes);
    FireDeviceCount(before, before + 1);
    return 0;
}

uint32_t SimKernel::Unplug(const std::wstring& serial)
{
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    size_t before = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        before = m_devices.size();
        auto it = std::find_if(m_devices.begin(), m_devices.end(),
                               [&](const std::unique_ptr<SimDevice>& d) { return d->Config().serial == serial; });
        if (it == m_devices.end()) {
            return OXLUNE_STATUS_NO_DEVICE;
        }
        // Read before the erase, because the erase and the new choice of streaming device would
        // change the answer.
        const bool wasSelected = IsSelected(**it);
        m_devices.erase(it);
        ChooseStreamingDeviceAfterRemoval();
        const uint32_t state = m_settings.state;
        // Losing the last device always takes streaming down, whatever its state. Losing a
        // selected device while ready, prepared or running counts a streaming error and moves to
        // the error state. Removing a device that is not selected leaves the state alone.
        if (m_devices.empty()) {
            SetState(OXLUNE_STREAMING_DOWN, &changes);
        } else if (wasSelected && (state == OXLUNE_STREAMING_READY || state == OXLUNE_STREAMING_PREPARED ||
                                   state == OXLUNE_STREAMING_RUNNING)) {
            // Streaming lost a device under its feet.
            ++m_settings.errors.streaming;
            SetState(OXLUNE_STREAMING_ERROR, &changes);
        }
        NotifyServer(OXLUNE_MSG_DEVICES_CHANGED);
    }
    FireStateChanges(changes);
    // before is at least 1 here, since a device was found and removed.
    FireDeviceCount(before, before - 1);
    return 0;
}

void SimKernel::AddDeviceCountListener(DeviceCountListener listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_deviceCountListeners.push_back(std::move(listener));
}

void SimKernel::FireDeviceCount(size_t before, size_t after)
{
    // The listener list is copied under the lock and called without it, so a listener added during
    // the calls is first called on the next change.
    std::vector<DeviceCountListener> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        listeners = m_deviceCountListeners;
    }
    for (const DeviceCountListener& listener : listeners) {
        listener(before, after);
    }
}

void SimKernel::UnplugAll()
{
    // The serials are taken as a snapshot, and each Unplug locks and notifies separately, so
    // listeners hear one change per device. A serial that is already gone just gets NO_DEVICE
    // back, which is ignored.
    std::vector<std::wstring> serials;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto& device : m_devices) {
            serials.push_back(device->Config().serial);
        }
    }
    for (const std::wstring& serial : serials) {
        Unplug(serial);
    }
}

std::vector<OxluneDeviceRecord> SimKernel::Devices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<OxluneDeviceRecord> records;
    for (auto& device : m_devices) {
        // Each record carries whether the device is selected for streaming under the current mode.
        records.push_back(device->Record(IsSelected(*device)));
    }
    return records;
}

std::vector<OxluneDeviceRecord> SimKernel::SelectedDevices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<OxluneDeviceRecord> records;
    for (auto& device : m_devices) {
        if (IsSelected(*device)) {
            records.push_back(device->Record(true));
        }
    }
    return records;
}

uint32_t SimKernel::ChangeEndpointVolume(const std::wstring& serial, uint32_t index, int32_t level1616, bool mute,
                                         uint32_t channels)
{
    // The record is read first, so only the first `channels` render channels of endpoint `index`
    // get the new level and mute flag, and the rest keep their values. `channels` must be from 1
    // to kOxluneChannelLevelCount.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = FindDeviceBySerial(serial);
    if (device == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    OxluneChannelLevels record{};
    if (channels == 0 || channels > kOxluneChannelLevelCount ||
        !device->GetChannelLevels(OXLUNE_ENDPOINT_DIRECTION_RENDER, index, &record)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    for (uint32_t i = 0; i < channels; ++i) {
        record.levels[i] = level1616;
        record.flags[i] = mute ? OXLUNE_CHANNEL_LEVEL_FLAG_MUTE : 0;
    }
    device->SetChannelLevels(record);
    const OxluneDeviceNoticePayload notice{device->Key0(), device->Key1(), OXLUNE_DEVICE_NOTICE_KIND_VOLUME, index};
    NotifyServer(OXLUNE_MSG_DEVICE_NOTICE, &notice, sizeof(notice));
    return 0;
}

uint32_t SimKernel::ChangeOutputControl(const std::wstring& serial, const OxluneMixerPoint& point, int16_t level,
                                        bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = FindDeviceBySerial(serial);
    if (device == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    int16_t applied = 0;
    bool changed = false;
    // SetControl reports the level it applied and whether anything changed. The server and every
    // panel are told only on a real change.
    if (!device->Mixer().SetControl(point, level, mute, &applied, &changed)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    if (changed) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        NotifyServer(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
        NotifyPanel(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Driver-wide reads

OxluneStreamingStatus SimKernel::StreamingStatus()
{
    // All fields are copied under one lock, so the snapshot is consistent.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneStreamingStatus status{};
    status.state = m_settings.state;
    status.mode = m_settings.mode;
    status.sampleRate = m_settings.rate;
    status.streamDemandCount = m_settings.counts.demand;
    status.exclusiveUseCount = m_settings.counts.exclusive;
    status.changeLockCount = m_settings.counts.lock;
    status.secondStreamDemandCount = m_settings.counts.demand2;
    status.streamDemandFlag = m_settings.counts.flag;
    return status;
}

uint32_t SimKernel::CurrentRate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.rate;
}

bool SimKernel::DsdActive()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return OxluneIsDsdRate(m_settings.rate);
}

uint32_t SimKernel::Policy()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.policy;
}

OxluneErrorCounters SimKernel::ErrorCounters()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.errors;
}

std::vector<uint32_t> SimKernel::RateList()
{
    // Takes no lock; callers hold m_mutex. The PCM rates come first; the DSD rates are appended
    // only when a selected device supports DSD. The combined list is cut to kOxluneMaxSampleRates.
    std::vector<uint32_t> rates = m_settings.pcmRates;
    const bool dsdDevice = std::any_of(m_devices.begin(), m_devices.end(), [&](const std::unique_ptr<SimDevice>& d) {
        return d->Config().dsd && IsSelected(*d);
    });
    if (dsdDevice) {
        rates.insert(rates.end(), m_settings.dsdRates.begin(), m_settings.dsdRates.end());
    }
    if (rates.size() > kOxluneMaxSampleRates) {
        rates.resize(kOxluneMaxSampleRates);
    }
    return rates;
}

OxluneSampleRates SimKernel::SampleRates()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneSampleRates rates{};
    rates.current = m_settings.rate;
    const std::vector<uint32_t> list = RateList();
    rates.count = static_cast<uint32_t>(list.size());
    // RateList's truncation keeps this copy within kOxluneMaxSampleRates entries.
    std::copy(list.begin(), list.end(), rates.rates);
    return rates;
}

namespace {
// Streaming buffer lengths by class, in microseconds.
constexpr uint32_t kStreamingMicroseconds[] = {1000, 2000, 4000, 8000, 16000, 32000};
// ASIO buffer lengths by class, in samples at 44.1 or 48 kHz; class 0 is SetAsioMinimum's.
constexpr uint32_t kAsioSamples[] = {64, 128, 256, 512};
} // namespace

bool SimKernel::SetAsioMinimum(uint32_t samples)
{
    // Only 16, 32 or 64 samples are accepted. The value is checked before locking, so a rejected
    // call changes nothing.
    if (samples != 16 && samples != 32 && samples != 64) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_asioMinimum = samples;
    return true;
}

uint32_t SimKernel::AsioMinimum()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_asioMinimum;
}

OxluneBufferSizes SimKernel::BufferSizes()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneBufferSizes sizes{};
    sizes.streamingClass = m_settings.streamingClass;
    sizes.asioClass = m_settings.asioClass;
    sizes.third = m_settings.third;
    // Lengths forced by a test replace all three computed lengths; the classes are still reported
    // as set.
    if (m_settings.lengthsForced) {
        sizes.streamingMicroseconds = m_settings.forcedStreamingMicroseconds;
        sizes.asioMicroseconds = m_settings.forcedAsioMicroseconds;
        sizes.asioSamples = m_settings.forcedAsioSamples;
        return sizes;
    }
    // A class forced by a test ("buffer-sizes streaming-class=7") has no length of its own.
    sizes.streamingMicroseconds =
        m_settings.streamingClass < std::size(kStreamingMicroseconds) ? kStreamingMicroseconds[m_settings.streamingClass] : 0;
    // An ASIO class outside the table leaves asioSamples and asioMicroseconds at 0.
    if (m_settings.asioClass >= std::size(kAsioSamples)) {
        return sizes;
    }
    // The samples per class are multiplied by 1, 2 or 4 for base, double and quadruple PCM rates;
    // DSD rates keep factor 1. A rate of 0 is treated as 48000. For example, class 1 at 96000
    // gives 128 * 2 = 256 samples and 256,000,000 / 96000 = 2666 microseconds. Class 0 at 44100
    // with a minimum of 32 gives 32 samples and 725 microseconds.
    const uint32_t rate = m_settings.rate != 0 ? m_settings.rate : 48000;
    // The ASIO buffer keeps its length in time as the rate doubles; a DSD buffer counts
    // bytes of 8 one-bit samples, 64 of which make one sample at the base rate.
    uint32_t factor = 1;
    if (!OxluneIsDsdRate(rate)) {
        factor = rate >= 176400 ? 4 : rate >= 88200 ? 2 : 1;
    }
    sizes.asioSamples = (m_settings.asioClass == 0 ? m_asioMinimum : kAsioSamples[m_settings.asioClass]) * factor;
    // 64-bit arithmetic, because samples * 64 * 1000000 overflows 32 bits.
    const uint64_t samplesAtRate = OxluneIsDsdRate(rate) ? uint64_t{sizes.asioSamples} * 64 : sizes.asioSamples;
    sizes.asioMicroseconds = static_cast<uint32_t>(samplesAtRate * 1000000u / rate);
    return sizes;
}

// Takes no lock; callers hold m_mutex. Devices are walked in plug order, and only the selected
// ones contribute. `number` is a device's 1-based position among the selected devices.
void SimKernel::BuildChannels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
{
    inputs->clear();
    outputs->clear();
    std::vector<SimDevice*> selected;
    for (auto& device : m_devices) {
        if (IsSelected(*device)) {
            selected.push_back(device.get());
        }
    }
    const bool dsd = OxluneIsDsdRate(m_settings.rate);
    uint32_t number = 0;
    for (SimDevice* device : selected) {
        ++number;
        auto add = [&](std::vector<OxluneChannelInfo>* list, uint32_t direction, uint32_t kind, uint32_t index,
                       uint32_t format, const wchar_t* label) {
            // Each list stops at kOxluneMaxChannels, and later channels are silently left out.
            if (list->size() >= kOxluneMaxChannels) {
                return;
            }
            OxluneChannelInfo info{};
            info.key0 = device->Key0();
            // key1 packs direction, kind and index into one word, e.g. direction 2, kind 9 and
            // index 1 give 0x00020901. key0 is the device's own key0, so the pair is unique only
            // together with the device.
            info.key1 = direction << 16 | kind << 8 | index;
            info.deviceKey0 = device->Key0();
            info.deviceKey1 = device->Key1();
            info.direction = direction;
            info.sampleFormat = format;
            // With several selected devices the name carries the device number, e.g. "2: Analog In
            // 3" for the third analog input of the second device; a single device gives "Analog In
            // 3". The name buffer holds 42 characters.
            if (selected.size() > 1) {
                FormatText(info.name, 42, L"%u: %s %u", number, label, index + 1);
            } else {
                FormatText(info.name, 42, L"%s %u", label, index + 1);
            }
            list->push_back(info);
        };
        const SimDeviceConfig& config = device->Config();
        // At a DSD rate there are no inputs at all, and devices without DSD contribute nothing.
        if (dsd) {
            // In DSD mode only DSD devices stream, and only their two DSD outputs.
            if (config.dsd) {
                for (uint32_t i = 0; i < 2; ++i) {
                    add(outputs, 2, 9, i, OXLUNE_SAMPLE_FORMAT_DSD, L"DSD Out");
                }
            }
            continue;
        }
        // The order within each list is analog channels and then S/PDIF channels, for each device
        // in turn.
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

void SimKernel::Channels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    BuildChannels(inputs, outputs);
}

// The channel list is rebuilt on every call, so a channel's keys hold only while the selection,
// mode and rate stay the same.
bool SimKernel::FindChannel(uint32_t key0, uint32_t key1, OxluneChannelInfo* info)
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

bool SimKernel::Needed(const Counts& counts)
{
    // Streaming is needed while anything asks for it: a stream demand, an exclusive use, or the
    // demand flag.
    return counts.demand > 0 || counts.exclusive > 0 || counts.flag != 0;
}

// Only transitions notify the server: bring-up when streaming becomes needed, stop-when-idle when
// it no longer is. Setting the same counts twice is silent. The second demand count has its own
// pair of messages, whose payload carries the new second demand and exclusive counts.
void SimKernel::RaiseDemandChanges(const Counts& before, const Counts& after)
{
    if (!Needed(before) && Needed(after)) {
        NotifyServer(OXLUNE_MSG_BRING_UP);
    } else if (Needed(before) && !Needed(after)) {
        NotifyServer(OXLUNE_MSG_STOP_WHEN_IDLE);
    }
    const OxluneTwoWordsPayload words{after.demand2, after.exclusive};
    if (before.demand2 == 0 && after.demand2 > 0) {
        NotifyServer(OXLUNE_MSG_BRING_UP_FOR, &words, sizeof(words));
    } else if (before.demand2 > 0 && after.demand2 == 0) {
        NotifyServer(OXLUNE_MSG_STOP_WHEN_IDLE_FOR, &words, sizeof(words));
    }
}

// Replaces all counts at once and notifies based on the old and new values.
void SimKernel::SetCounts(const Counts& counts)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Counts before = m_settings.counts;
    m_settings.counts = counts;
    RaiseDemandChanges(before, counts);
}

SimKernel::Counts SimKernel::GetCounts()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings.counts;
}

void SimKernel::AdjustStreamDemand(int32_t delta)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Counts counts = m_settings.counts;
    // Widening to 64 bits lets a negative delta clamp at 0, e.g. demand 1 with delta -3 gives 0
    // instead of wrapping.
    const int64_t value = int64_t{counts.demand} + delta;
    counts.demand = value < 0 ? 0 : static_cast<uint32_t>(value);
    SetCounts(counts);
}

// Adds the given counters to the driver-wide ones.
void SimKernel::AddErrors(const OxluneErrorCounters& add)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings.errors.streaming += add.streaming;
    m_settings.errors.fifo += add.fifo;
    m_settings.errors.asio += add.asio;
    m_settings.errors.wdmAudio += add.wdmAudio;
    m_settings.errors.wdmMidi += add.wdmMidi;
}

// Expects the caller to hold m_mutex. Setting the same state again does nothing. Each transition
// is appended to `changes` for FireStateChanges, to run after the lock is released.
void SimKernel::SetState(uint32_t state, std::vector<std::pair<uint32_t, uint32_t>>* changes)
{
    if (m_settings.state != state) {
        changes->emplace_back(m_settings.state, state);
        m_settings.state = state;
        // The devices that stream changed their state with it; the panel's status bar shows
        // that state and hears of it only through 3040.
        for (const auto& device : m_devices) {
            if (IsSelected(*device)) {
                const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
                NotifyPanel(OXLUNE_MSG_DEVICE_STATE_CHANGED, &key, sizeof(key));
            }
        }
    }
}

// Each recorded transition goes, in order, to every listener, using a list copied under the lock.
void SimKernel::FireStateChanges(const std::vector<std::pair<uint32_t, uint32_t>>& changes)
{
    if (changes.empty()) {
        return;
    }
    std::vector<StateListener> listeners;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        listeners = m_stateListeners;
    }
    for (const auto& [from, to] : changes) {
        for (auto& listener : listeners) {
            listener(from, to);
        }
    }
}

// Goes through SetState, so selected devices and listeners hear of the forced state as they would
// of a real one.
void SimKernel::ForceState(uint32_t state)
{
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        SetState(state, &changes);
    }
    FireStateChanges(changes);
}

void SimKernel::SetHardwareTimeMs(uint32_t ms)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hardwareTimeMs = ms;
}

uint32_t SimKernel::HardwareTimeMs()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hardwareTimeMs;
}

void SimKernel::HardwareDelay()
{
    // The delay is read under the lock but slept without it, so other requests are not blocked
    // meanwhile. 0 means no delay.
    const uint32_t ms = HardwareTimeMs();
    if (ms != 0) {
        ::Sleep(ms);
    }
}

// Forwards to the host, which keeps one handler per code.
void SimKernel::AddRequestHandler(uint32_t code, SimHost::RequestHandler handler)
{
    m_host.SetHandler(code, std::move(handler));
}

// Forwards to the host's list of close hooks.
void SimKernel::AddCloseHook(SimHost::ConnectionHook hook)
{
    m_host.AddCloseHook(std::move(hook));
}

// Forwards to the host's table of control commands.
void SimKernel::AddCommand(const std::string& name, SimHost::CommandHandler handler)
{
    m_host.SetCommand(name, std::move(handler));
}

void SimKernel::AddStateListener(StateListener listener)
{
    // Listeners are called by FireStateChanges for every transition after this call.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stateListeners.push_back(std::move(listener));
}
