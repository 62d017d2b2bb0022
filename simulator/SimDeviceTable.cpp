/*
 * Keeps the simulated devices, which device streams and the streaming mode, and answers the
 * per-device driver requests on behalf of the host. The constructor registers one handler per
 * request code, and each handler captures this table. Most handlers check buffer sizes first
 * without the lock, then take the shared recursive mutex and resolve the connection's bound device
 * through BoundDevice. A client must send the bind request before any per-device request, or it
 * gets NO_DEVICE; it gets DEVICE_REMOVED once its device has been removed. State changes are
 * announced through the router to the server, the panel, or both, depending on the request.
 */
#include "simulator/SimDeviceTable.h"

#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimRequestIo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// An in/out array of fixed-size entries: a whole, non-empty number of entries in, and
// room for all of them out. Set requests may pass no output and get nothing back.
uint32_t CheckEntries(const SimRequest& request, uint32_t entrySize, uint32_t maxEntries, bool outputOptional)
{
    // An empty, partial or oversized input fails. With an entry size of 8 bytes, an inSize of 20
    // fails because 20 % 8 = 4, while an inSize of 16 passes as 2 entries.
    if (request.inSize == 0 || request.in == nullptr || request.inSize % entrySize != 0 ||
        request.inSize / entrySize > maxEntries) {
        return OXLUNE_STATUS_INVALID_INBUFFER_SIZE;
    }
    // A set request with no output buffer passes here, and its handler then skips the copy-back
    // because outCapacity is 0.
    if (outputOptional && request.outCapacity == 0) {
        return 0;
    }
    // The output must hold exactly as many bytes as came in, because the handlers copy the entries
    // back one for one.
    return SimCheckOutput(request, request.inSize);
}

// Caps the entries in one request, which bounds the vectors the handlers allocate from the input
// size.
constexpr uint32_t kMaxEntries = 1024;
} // namespace

// The mutex and router are shared by reference and not owned. The streamingRunning callback is
// asked on each meter request. Every handler captures this, so the table must outlive any call the
// host makes to them.
SimDeviceTable::SimDeviceTable(SimHost& host, std::recursive_mutex& mutex, SimMessageRouter& router,
                               SimAudioMeters& meters, std::function<bool()> streamingRunning)
    : m_mutex(mutex), m_router(router), m_audioMeters(meters), m_streamingRunning(std::move(streamingRunning))
{
    host.SetHandler(OXLUNE_IOCTL_QUERY_DEVICES, [this](SimConnection&, SimRequest& r) -> uint32_t {
        if (const uint32_t status = SimNoInput(r); status != 0) {
            return status;
        }
        OxluneDeviceList list{};
        // Devices() takes the lock itself, so this handler does not lock.
        const std::vector<OxluneDeviceRecord> records = Devices();
        for (const OxluneDeviceRecord& record : records) {
            list.devices[list.count++] = record;
        }
        return SimWriteOutput(r, list);
    });
    host.SetHandler(OXLUNE_IOCTL_BIND_DEVICE, [this](SimConnection& c, SimRequest& r) { return OnBind(c, r); });
    host.SetHandler(OXLUNE_IOCTL_GET_STREAM_FORMATS, [this](SimConnection& c, SimRequest& r) -> uint32_t {
        if (const uint32_t status = SimNoInput(r); status != 0) {
            return status;
        }
        if (const uint32_t status = SimCheckOutput(r, sizeof(OxluneStreamFormatList)); status != 0) {
            return status;
        }
        // The size checks run before the lock, so malformed requests are refused without touching
        // device state.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        SimDevice* device = nullptr;
        if (const uint32_t status = BoundDevice(c, &device); status != 0) {
            return status;
        }
        OxluneStreamFormatList list;
        device->StreamFormats(&list);
        return SimWriteOutput(r, list);
    });
    host.SetHandler(OXLUNE_IOCTL_GET_INPUT_METERS,
                      [this](SimConnection& c, SimRequest& r) { return OnMeters(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_METERS,
                      [this](SimConnection& c, SimRequest& r) { return OnMeters(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_MIXER_PINS, [this](SimConnection& c, SimRequest& r) { return OnMixerPins(c, r); });
    host.SetHandler(OXLUNE_IOCTL_GET_OUTPUT_CONTROLS,
                      [this](SimConnection& c, SimRequest& r) { return OnControls(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_SET_OUTPUT_CONTROLS,
                      [this](SimConnection& c, SimRequest& r) { return OnControls(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_CONNECTIONS,
                      [this](SimConnection& c, SimRequest& r) { return OnConnections(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_SET_CONNECTIONS,
                      [this](SimConnection& c, SimRequest& r) { return OnConnections(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_SET_VOLUME_BYPASS,
                      [this](SimConnection& c, SimRequest& r) { return OnBypass(c, r, false, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_VOLUME_BYPASS,
                      [this](SimConnection& c, SimRequest& r) { return OnBypass(c, r, false, false); });
    host.SetHandler(OXLUNE_IOCTL_SET_BYPASS_MUTE,
                      [this](SimConnection& c, SimRequest& r) { return OnBypass(c, r, true, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_BYPASS_MUTE,
                      [this](SimConnection& c, SimRequest& r) { return OnBypass(c, r, true, false); });
    // The three channel-level codes share one handler, which tells them apart by the code captured
    // with it.
    for (uint32_t code : {OXLUNE_IOCTL_INIT_CHANNEL_LEVELS, OXLUNE_IOCTL_GET_CHANNEL_LEVELS,
                          OXLUNE_IOCTL_SET_CHANNEL_LEVELS}) {
        host.SetHandler(code, [this, code](SimConnection& c, SimRequest& r) { return OnChannelLevels(c, r, code); });
    }
    host.SetHandler(OXLUNE_IOCTL_SET_ENDPOINT_CHANNELS,
                      [this](SimConnection& c, SimRequest& r) { return OnEndpointTable(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_SET_ENDPOINT_PAIRS,
                      [this](SimConnection& c, SimRequest& r) { return OnEndpointTable(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_SET_EFFECT_PARAMETERS,
                      [this](SimConnection& c, SimRequest& r) { return OnEffect(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_GET_EFFECT_PARAMETERS,
                      [this](SimConnection& c, SimRequest& r) { return OnEffect(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_SET_SWITCH_PARAMETER,
                      [this](SimConnection& c, SimRequest& r) { return OnSwitch(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_SET_SWITCH, [this](SimConnection& c, SimRequest& r) { return OnSwitch(c, r, false); });
}

// ---------------------------------------------------------------------------------------
// The table and the selection

SimDevice* SimDeviceTable::Find(uint32_t key0, uint32_t key1)
{
    // This is a linear scan for the first match, and it returns null when no device matches. Add
    // refuses duplicate key pairs, so at most one device can match.
    for (auto& device : m_devices) {
        if (device->HasKey(key0, key1)) {
            return device.get();
        }
    }
    return nullptr;
}

SimDevice* SimDeviceTable::FindBySerial(const std::wstring& serial)
{
    for (auto& device : m_devices) {
        if (device->Config().serial == serial) {
            return device.get();
        }
    }
    return nullptr;
}

// Returns null both when no streaming device is set and when the stored keys no longer match any
// device. Add and Remove use this to notice that the streaming device is gone.
SimDevice* SimDeviceTable::StreamingDevice()
{
    return m_hasStreamingDevice ? Find(m_streamKey0, m_streamKey1) : nullptr;
}

bool SimDeviceTable::IsSelected(const SimDevice& device)
{
    // In ALL mode every device is selected. Any other mode value selects only the device whose
    // keys equal the stored streaming key.
    if (m_mode == OXLUNE_STREAMING_MODE_ALL) {
        return true;
    }
    return m_hasStreamingDevice && device.HasKey(m_streamKey0, m_streamKey1);
}

uint32_t SimDeviceTable::Add(const SimDeviceConfig& requested, uint32_t* key0, uint32_t* key1)
{
    SimDeviceConfig config = requested;
    // A serial must be 1 to 19 characters and a name at most 41. The analog count must be even and
    // between 2 and 16, and spdif must be 0 or 2. These checks need no lock.
    if (config.serial.empty() || config.serial.size() > 19 || config.name.size() > 41 || config.analog < 2 ||
        config.analog > 16 || config.analog % 2 != 0 || (config.spdif != 0 && config.spdif != 2)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_devices.size() >= kMaxDevices) {
        return OXLUNE_STATUS_NO_RESOURCES;
    }
    if (FindBySerial(config.serial) != nullptr) {
        return OXLUNE_STATUS_IN_USE;
    }
    // Both keys zero asks for generated keys. The counter advances on every try, including tries
    // skipped for a collision with explicitly given keys.
    if (config.key0 == 0 && config.key1 == 0) {
        do {
            const uint32_t n = m_nextKey++;
            // For n = 1 this gives key0 0x00C00001 and key1 0x4B569E37. For n = 2, 2 * 0x9E37 =
            // 0x13C6E is masked to 0x3C6E, which gives key1 0x4B563C6E.
            config.key0 = 0x00C00000u + n;
            config.key1 = 0x4B560000u + ((n * 0x9E37u) & 0xFFFFu);
        } while (Find(config.key0, config.key1) != nullptr);
    } else if (Find(config.key0, config.key1) != nullptr) {
        return OXLUNE_STATUS_IN_USE;
    }
    m_devices.push_back(std::make_unique<SimDevice>(config));
    // The first device added becomes the streaming device, as does any device added while the
    // stored key matches nothing. SetStreamingDevice locks again, which works because the mutex is
    // recursive.
    if (StreamingDevice() == nullptr) {
        SetStreamingDevice(config.key0, config.key1);
    }
    // Both key outputs are optional, and a null pointer skips the write.
    if (key0 != nullptr) {
        *key0 = config.key0;
    }
    if (key1 != nullptr) {
        *key1 = config.key1;
    }
    return 0;
}

uint32_t SimDeviceTable::Remove(const std::wstring& serial, bool* wasSelected)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [&](const std::unique_ptr<SimDevice>& d) { return d->Config().serial == serial; });
    if (it == m_devices.end()) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    *wasSelected = IsSelected(**it);
    m_devices.erase(it);
    // Another device streams when the streaming device went.
    if (StreamingDevice() == nullptr) {
        m_hasStreamingDevice = !m_devices.empty();
        if (m_hasStreamingDevice) {
            m_streamKey0 = m_devices.front()->Key0();
            m_streamKey1 = m_devices.front()->Key1();
        }
    }
    return 0;
}

std::vector<std::wstring> SimDeviceTable::Serials()
{
    // Returns a copy taken under the lock, in table order, which is the same order SelectionFlags
    // and Devices use.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::wstring> serials;
    for (auto& device : m_devices) {
        serials.push_back(device->Config().serial);
    }
    return serials;
}

size_t SimDeviceTable::Count()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_devices.size();
}

std::vector<bool> SimDeviceTable::SelectionFlags()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<bool> flags;
    for (auto& device : m_devices) {
        flags.push_back(IsSelected(*device));
    }
    return flags;
}

uint32_t SimDeviceTable::Mode()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mode;
}

void SimDeviceTable::SetMode(uint32_t mode)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The value is stored as given; any value other than ALL acts as single-device selection in
    // IsSelected.
    m_mode = mode;
}

void SimDeviceTable::SetStreamingDevice(uint32_t key0, uint32_t key1)
{
    // The keys are not checked. Unknown keys leave no device selected outside ALL mode, and the
    // next Add replaces them.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hasStreamingDevice = true;
    m_streamKey0 = key0;
    m_streamKey1 = key1;
}

bool SimDeviceTable::StreamingDeviceKey(uint32_t* key0, uint32_t* key1)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *key0 = m_streamKey0;
    *key1 = m_streamKey1;
    return m_hasStreamingDevice;
}

std::vector<OxluneDeviceRecord> SimDeviceTable::Devices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<OxluneDeviceRecord> records;
    for (auto& device : m_devices) {
        // Each record carries its device's current selection flag.
        records.push_back(device->Record(IsSelected(*device)));
    }
    return records;
}

std::vector<OxluneDeviceRecord> SimDeviceTable::SelectedDevices()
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

uint32_t SimDeviceTable::ChangeEndpointVolume(const std::wstring& serial, uint32_t index, int32_t level1616, bool mute,
                                         uint32_t channels)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = FindBySerial(serial);
    if (device == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    OxluneChannelLevels record{};
    // The channel count must be between 1 and the record's capacity. The index must name a render
    // record the device already has.
    if (channels == 0 || channels > kOxluneChannelLevelCount ||
        !device->GetChannelLevels(OXLUNE_ENDPOINT_DIRECTION_RENDER, index, &record)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // Only the first channels slots are overwritten, and the rest keep the values read from the
    // device.
    for (uint32_t i = 0; i < channels; ++i) {
        record.levels[i] = level1616;
        record.flags[i] = mute ? OXLUNE_CHANNEL_LEVEL_FLAG_MUTE : 0;
    }
    device->SetChannelLevels(record);
    const OxluneDeviceNoticePayload notice{device->Key0(), device->Key1(), OXLUNE_DEVICE_NOTICE_KIND_VOLUME, index};
    // The server is notified on every call, even when the values did not change.
    m_router.NotifyServer(OXLUNE_MSG_DEVICE_NOTICE, &notice, sizeof(notice));
    return 0;
}

uint32_t SimDeviceTable::ChangeOutputControl(const std::wstring& serial, const OxluneMixerPoint& point, int16_t level,
                                        bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = FindBySerial(serial);
    if (device == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    int16_t applied = 0;
    bool changed = false;
    if (!device->Mixer().SetControl(point, level, mute, &applied, &changed)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // Notices go to both the server and the panel, and only when the mixer reports a change.
    if (changed) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        m_router.NotifyServer(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
        m_router.NotifyPanel(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Per-device requests

uint32_t SimDeviceTable::OnBind(SimConnection& connection, SimRequest& request)
{
    OxluneTwoWordsPayload key{};
    if (const uint32_t status = SimReadInput(request, &key); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An unknown key fails and leaves any earlier binding in place.
    if (Find(key.word0, key.word1) == nullptr) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    // The binding lives on the router's client record for this connection. A later bind replaces
    // it.
    SimClient& client = m_router.ClientFor(connection);
    client.bound = true;
    client.boundKey0 = key.word0;
    client.boundKey1 = key.word1;
    return 0;
}

// Caller holds the lock.
uint32_t SimDeviceTable::BoundDevice(SimConnection& connection, SimDevice** device)
{
    SimClient& client = m_router.ClientFor(connection);
    // A connection that never bound gets NO_DEVICE. One bound to keys no longer in the table gets
    // DEVICE_REMOVED, so the client can tell the two cases apart.
    if (!client.bound) {
        return OXLUNE_STATUS_NO_DEVICE;
    }
    *device = Find(client.boundKey0, client.boundKey1);
    return *device != nullptr ? 0 : OXLUNE_STATUS_DEVICE_REMOVED;
}

uint32_t SimDeviceTable::OnMeters(SimConnection& connection, SimRequest& request, bool outputs)
{
    if (const uint32_t status = CheckEntries(request, sizeof(OxluneMeterEntry), kMaxEntries, false); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    const uint32_t count = request.inSize / sizeof(OxluneMeterEntry);
    // The input is copied out, because the entries are rewritten in place and then copied back as
    // the reply.
    std::vector<OxluneMeterEntry> entries(count);
    std::memcpy(entries.data(), request.in, request.inSize);
    // Every point is checked before any meter is read, so one bad point fails the whole request.
    for (const OxluneMeterEntry& entry : entries) {
        if (outputs ? !device->Mixer().IsOutput(entry.point) : !device->Mixer().IsInput(entry.point)) {
            return OXLUNE_STATUS_INVALID_PARAMETER;
        }
    }
    // Meters count as running only while streaming runs and this device is selected. One tick is
    // shared by all entries.
    const bool running = m_streamingRunning() && IsSelected(*device);
    const uint32_t tick = ::GetTickCount();
    for (OxluneMeterEntry& entry : entries) {
        entry.level = outputs ? device->Mixer().OutputMeter(entry.point, running, tick)
                              : device->Mixer().InputMeter(entry.point, running, tick);
        // While ASIO streams, the meters show its audio; an output's level and mute apply.
        int16_t audio = 0;
        // A level from the audio meters replaces the mixer's meter. For outputs, mute forces
        // silence; otherwise the control level is added and clamped to between kSilence and 0.
        // Audio -10 with level -6 gives -16, and audio -4 with level 10 gives 0.
        if (running && m_audioMeters.Get(device->Key0(), outputs, entry.point, tick, &audio)) {
            int16_t level = 0;
            bool mute = false;
            if (outputs && device->Mixer().GetControl(entry.point, &level, &mute)) {
                audio = mute ? SimMixer::kSilence
                             : static_cast<int16_t>(std::clamp<int32_t>(audio + level, SimMixer::kSilence, 0));
            }
            entry.level = audio;
        }
        entry.reserved = 0;
    }
    // CheckEntries made the output capacity at least inSize, so this copy fits.
    std::memcpy(request.out, entries.data(), request.inSize);
    request.bytesReturned = request.inSize;
    return 0;
}

uint32_t SimDeviceTable::OnMixerPins(SimConnection& connection, SimRequest& request)
{
    uint32_t selector = 0;
    if (const uint32_t status = SimReadInput(request, &selector); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    std::vector<OxluneMixerPoint> points;
    // An unknown selector fails here. The reply size is known only after the lookup, so the output
    // check comes after the lock.
    if (!device->Mixer().Pins(selector, &points)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    const uint32_t size = static_cast<uint32_t>(points.size() * sizeof(OxluneMixerPoint));
    if (const uint32_t status = SimCheckOutput(request, size); status != 0) {
        return status;
    }
    std::memcpy(request.out, points.data(), size);
    request.bytesReturned = size;
    return 0;
}

uint32_t SimDeviceTable::OnControls(SimConnection& connection, SimRequest& request, bool set)
{
    if (const uint32_t status = CheckEntries(request, sizeof(OxluneControlEntry), kMaxEntries, set); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    const uint32_t count = request.inSize / sizeof(OxluneControlEntry);
    std::vector<OxluneControlEntry> entries(count);
    std::memcpy(entries.data(), request.in, request.inSize);
    for (const OxluneControlEntry& entry : entries) {
        if (!device->Mixer().IsOutput(entry.point)) {
            return OXLUNE_STATUS_INVALID_PARAMETER; // nothing is changed
        }
    }
    bool anyChange = false;
    for (OxluneControlEntry& entry : entries) {
        bool mute = (entry.flags & OXLUNE_CONTROL_FLAG_MUTE) != 0;
        if (set) {
            bool changed = false;
            int16_t applied = 0;
            // The result of SetControl is not checked, because every point was validated above.
            // The level the mixer reports as applied is written back, so the caller sees what took
            // effect.
            device->Mixer().SetControl(entry.point, entry.level, mute, &applied, &changed);
            entry.level = applied;
            anyChange = anyChange || changed;
        } else {
            int16_t level = 0;
            device->Mixer().GetControl(entry.point, &level, &mute);
            entry.level = level;
            // A get rebuilds the flags, so only the mute bit can come back set.
            entry.flags = mute ? OXLUNE_CONTROL_FLAG_MUTE : 0;
        }
    }
    // Set requests may pass no output buffer, and then nothing is copied back.
    if (request.outCapacity != 0) {
        std::memcpy(request.out, entries.data(), request.inSize);
        request.bytesReturned = request.inSize;
    }
    // The server and the panel each get one notice per request when any entry changed, not one per
    // entry.
    if (anyChange) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        m_router.NotifyServer(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
        m_router.NotifyPanel(OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED, &key, sizeof(key));
    }
    return 0;
}

uint32_t SimDeviceTable::OnConnections(SimConnection& connection, SimRequest& request, bool set)
{
    if (const uint32_t status = CheckEntries(request, sizeof(OxluneConnectionEntry), kMaxEntries, set); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    const uint32_t count = request.inSize / sizeof(OxluneConnectionEntry);
    std::vector<OxluneConnectionEntry> entries(count);
    std::memcpy(entries.data(), request.in, request.inSize);
    for (const OxluneConnectionEntry& entry : entries) {
        // The destination must be a mixer output and the source a mixer input.
        if (!device->Mixer().IsOutput(entry.destination) || !device->Mixer().IsInput(entry.source)) {
            return OXLUNE_STATUS_INVALID_PARAMETER; // nothing is changed
        }
    }
    bool anyChange = false;
    for (OxluneConnectionEntry& entry : entries) {
        bool connected = (entry.flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0;
        int16_t level = 0;
        if (set) {
            bool changed = false;
            device->Mixer().SetConnection(entry.destination, entry.source, entry.level, connected, &level, &changed);
            anyChange = anyChange || changed;
        } else {
            device->Mixer().GetConnection(entry.destination, entry.source, &level, &connected);
        }
        // Set and get both report the resulting level and connected state, and the zero field is
        // cleared.
        entry.level = level;
        entry.flags = connected ? OXLUNE_CONNECTION_FLAG_CONNECTED : 0;
        entry.zero = 0;
    }
    if (request.outCapacity != 0) {
        std::memcpy(request.out, entries.data(), request.inSize);
        request.bytesReturned = request.inSize;
    }
    if (anyChange) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        // Only the panel is told about connection changes, whereas control changes also go to the
        // server.
        m_router.NotifyPanel(OXLUNE_MSG_CONNECTIONS_CHANGED, &key, sizeof(key));
    }
    return 0;
}

uint32_t SimDeviceTable::OnBypass(SimConnection& connection, SimRequest& request, bool mute, bool set)
{
    uint8_t on = 0;
    // A set reads a single byte. A get takes no input and needs one byte of output.
    if (set) {
        if (const uint32_t status = SimReadInput(request, &on); status != 0) {
            return status;
        }
    } else {
        if (const uint32_t status = SimNoInput(request); status != 0) {
            return status;
        }
        if (const uint32_t status = SimCheckOutput(request, 1); status != 0) {
            return status;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    if (!set) {
        const uint8_t value = (mute ? device->Mixer().BypassMute() : device->Mixer().Bypass()) ? 1 : 0;
        return SimWriteOutput(request, value);
    }
    // Only 0 and 1 are accepted. This is checked after binding, so an unbound client gets
    // NO_DEVICE even with a bad value.
    if (on > 1) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    const bool changed = mute ? device->Mixer().SetBypassMute(on != 0) : device->Mixer().SetBypass(on != 0);
    // The panel gets a device-state notice only when the mixer reports a change.
    if (changed) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        m_router.NotifyPanel(OXLUNE_MSG_DEVICE_STATE_CHANGED, &key, sizeof(key));
    }
    return 0;
}

uint32_t SimDeviceTable::OnChannelLevels(SimConnection& connection, SimRequest& request, uint32_t code)
{
    OxluneChannelLevels record{};
    // All three codes read a full record. For a get, only its direction and index matter, and the
    // device fills in the rest.
    if (const uint32_t status = SimReadInput(request, &record); status != 0) {
        return status;
    }
    const bool get = code == OXLUNE_IOCTL_GET_CHANNEL_LEVELS;
    if (get) {
        if (const uint32_t status = SimCheckOutput(request, sizeof(record)); status != 0) {
            return status;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    if (get) {
        if (!device->GetChannelLevels(record.direction, record.index, &record)) {
            return OXLUNE_STATUS_INVALID_PARAMETER;
        }
        return SimWriteOutput(request, record);
    }
    // INIT and SET both store the record; INIT also bumps the device's init counter.
    if (!device->SetChannelLevels(record)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    if (code == OXLUNE_IOCTL_INIT_CHANNEL_LEVELS) {
        device->CountInitChannelLevels();
    }
    return 0;
}

uint32_t SimDeviceTable::OnEndpointTable(SimConnection& connection, SimRequest& request, bool pairs)
{
    const uint32_t size = pairs ? sizeof(OxluneEndpointPairTable) : sizeof(OxluneEndpointChannelTable);
    // The input must be exactly one table, with no partial or longer buffers.
    if (request.inSize != size || request.in == nullptr) {
        return OXLUNE_STATUS_INVALID_INBUFFER_SIZE;
    }
    // Both lists hold at most 32 entries; the first word of each list is its count.
    const uint32_t listSize = size / 2;
    for (uint32_t offset : {0u, listSize}) {
        uint32_t count = 0;
        // The table is read as two equal halves, each starting with its count word. memcpy avoids
        // an unaligned read, and any count above kOxluneMaxEndpoints fails before the device is
        // touched.
        std::memcpy(&count, request.in + offset, sizeof(count));
        if (count > kOxluneMaxEndpoints) {
            return OXLUNE_STATUS_INVALID_PARAMETER;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    if (pairs) {
        device->SetEndpointPairs(request.in, request.inSize);
    } else {
        device->SetEndpointChannels(request.in, request.inSize);
    }
    return 0;
}

uint32_t SimDeviceTable::OnEffect(SimConnection& connection, SimRequest& request, bool set)
{
    OxluneEffectParameters block{};
    if (const uint32_t status = SimReadInput(request, &block); status != 0) {
        return status;
    }
    if (!set) {
        if (const uint32_t status = SimCheckOutput(request, sizeof(block)); status != 0) {
            return status;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    SimMixer& mixer = device->Mixer();
    // A device without echo refuses every effect parameter, including the queries for parameters 0
    // and 1.
    if (!mixer.HasEcho()) {
        return OXLUNE_STATUS_NOT_SUPPORTED;
    }
    // A get of parameter 0 reports the echo channel count in count, and a get of parameter 1
    // reports kEchoMaxDelayMs there.
    if (!set && block.parameter == 0) {
        block.count = mixer.ReportedEchoChannels();
        return SimWriteOutput(request, block);
    }
    if (!set && block.parameter == 1) {
        block.count = SimMixer::kEchoMaxDelayMs;
        return SimWriteOutput(request, block);
    }
    if (block.parameter != OXLUNE_EFFECT_PARAMETER_ECHO_A && block.parameter != OXLUNE_EFFECT_PARAMETER_ECHO_B) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    if (block.count > kOxluneMaxEffectValues) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // Every channel is checked before any value is applied. The bound used is EchoChannels, which
    // is a separate call from the ReportedEchoChannels sent for parameter 0.
    for (uint32_t i = 0; i < block.count; ++i) {
        if (block.values[i].channel >= mixer.EchoChannels()) {
            return OXLUNE_STATUS_INVALID_PARAMETER; // nothing is changed
        }
    }
    for (uint32_t i = 0; i < block.count; ++i) {
        if (set) {
            mixer.SetEffect(block.parameter, block.values[i].channel, block.values[i].value);
        } else {
            mixer.GetEffect(block.parameter, block.values[i].channel, &block.values[i].value);
        }
    }
    // A set returns no output, and a get returns the block with its values filled in.
    return set ? 0 : SimWriteOutput(request, block);
}

uint32_t SimDeviceTable::OnSwitch(SimConnection& connection, SimRequest& request, bool parameter)
{
    OxluneSwitchInput input{};
    if (const uint32_t status = SimReadInput(request, &input); status != 0) {
        return status;
    }
    // The selector may equal kMaxSwitchSelector. SET_SWITCH accepts only 0 or 1, while
    // SET_SWITCH_PARAMETER stores any value.
    if (input.selector > SimDevice::kMaxSwitchSelector || (!parameter && input.value > 1)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimDevice* device = nullptr;
    if (const uint32_t status = BoundDevice(connection, &device); status != 0) {
        return status;
    }
    SimDevice::Switch& entry = device->SwitchAt(input.selector);
    if (parameter) {
        entry.parameter = input.value;
    } else {
        entry.value = input.value;
        // Only switch sets are counted; parameter writes leave sets unchanged.
        ++entry.sets;
    }
    return 0;
}
