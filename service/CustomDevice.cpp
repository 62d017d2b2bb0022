/*
 * Tells the driver how one particular device lays out its endpoints and routing, and keeps its
 * output levels in step. OnOpened fixes the order of steps: it loads the WDM configuration from
 * the registry, routes playback 1 and 2 into the virtual inputs, sends the channel table and then
 * the pair table, primes switches 0 and 2, and starts the timer. The first failing step stops the
 * rest. m_pairs, built by SendEndpointPairs, is the state that OnDeviceEvent and OnDeviceNotice2
 * read when they copy levels. OnDeviceEvent copies from the device's output controls to the render
 * endpoints, and OnDeviceNotice2 copies the other way. Levels convert between centi-dB and dB
 * scaled by 65536.
 */
#include "service/CustomDevice.h"

#include "winsupport/WnText.h"

#include <cstring>
#include <cwchar>

// The count is read from a raw byte offset with memcpy, so alignment does not matter. It is capped
// at kMaxPairsPerEntry, so callers can fill fixed arrays of 2 * kMaxPairsPerEntry controls without
// overrunning them.
uint32_t PairCount(const OxluneEndpointPairEntry& entry)
{
    uint32_t count = 0;
    std::memcpy(&count, reinterpret_cast<const uint8_t*>(&entry) + kPairCountOffset, 4);
    return count < kMaxPairsPerEntry ? count : kMaxPairsPerEntry;
}

// A slot at or past kMaxPairsPerEntry gives pair 0 instead of reading outside the entry.
uint32_t PairNumber(const OxluneEndpointPairEntry& entry, uint32_t slot)
{
    uint32_t pair = 0;
    if (slot < kMaxPairsPerEntry) {
        std::memcpy(&pair, reinterpret_cast<const uint8_t*>(&entry) + kPairNumbersOffset + slot * 4, 4);
    }
    return pair;
}

// The value is returned unchecked; OnDeviceEvent only compares it with kVolumeModeExcluded.
uint32_t VolumeMode(const OxluneEndpointPairEntry& entry)
{
    uint32_t mode = 0;
    std::memcpy(&mode, reinterpret_cast<const uint8_t*>(&entry) + kVolumeModeOffset, 4);
    return mode;
}

namespace {
void SetPairEntry(OxluneEndpointPairEntry* entry, uint32_t type, uint32_t pair, uint32_t configuration,
                  uint32_t position, uint32_t levelWord)
{
    // The entry is zeroed first, so the name and every field not set here start out empty.
    std::memset(entry, 0, sizeof(*entry));
    entry->type = type;
    entry->one = 1; // pair count: one pair number used
    entry->pair = pair;
    entry->configuration = configuration;
    entry->position = position;
    entry->levelWord = levelWord;
}

void AppendChannel(OxluneEndpointChannelList* list, uint32_t type, uint32_t pair, uint32_t channel,
                   const wchar_t* format, uint32_t number)
{
    // Once the list is full, further channels are dropped without an error.
    if (list->count >= kOxluneMaxEndpoints) {
        return;
    }
    OxluneEndpointChannelEntry& entry = list->entries[list->count++];
    entry.type = type;
    entry.pair = pair;
    entry.channel = channel;
    FormatText(entry.name, 41, format, number);
}

bool HasDsdFormat(const OxluneStreamFormatList& list)
{
    // A count larger than the array is capped. Both the first and second set of each format are
    // scanned, 16 entries each.
    const uint32_t count = list.count < kOxluneMaxStreamFormats ? list.count : kOxluneMaxStreamFormats;
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = 0; j < 16; ++j) {
            if (list.formats[i].first[j].sampleFormat == OXLUNE_SAMPLE_FORMAT_DSD ||
                list.formats[i].second[j].sampleFormat == OXLUNE_SAMPLE_FORMAT_DSD) {
                return true;
            }
        }
    }
    return false;
}
} // namespace

CustomDevice::CustomDevice(const wchar_t* registryPath)
{
    // A null path becomes an empty one. m_pairs starts zeroed, so the event handlers see no
    // entries until SendEndpointPairs has run.
    CopyText(m_registryPath, registryPath != nullptr ? registryPath : L"", 128);
    std::memset(&m_pairs, 0, sizeof(m_pairs));
    m_timerForwarder.Set(this, &CustomDevice::OnTimer);
}

CustomDevice::~CustomDevice()
{
    // The timer is cancelled before its handle is closed, so that its routine is not left pending
    // on a closed timer.
    m_timer.Cancel();
    m_timer.Close();
}

int32_t CustomDevice::ToFixedDb(int16_t centiDb)
{
    // Turns hundredths of a dB into dB scaled by 65536, truncating toward zero. For example, -600
    // (-6.00 dB) gives -600 * 65536 / 100 = -393216.
    return static_cast<int32_t>(static_cast<int64_t>(centiDb) * 65536 / 100);
}

int16_t CustomDevice::ToCentiDb(int32_t fixedDb)
{
    // INT32_MIN is taken as the floor, -90.00 dB. As a worked example, -393216 gives back -600,
    // and -10000000 gives -15258, which is then clamped to -9000.
    if (fixedDb == INT32_MIN) {
        return -9000;
    }
    // Limited before narrowing, so that a level far out of range cannot wrap around.
    int64_t centi = static_cast<int64_t>(fixedDb) * 100 / 65536;
    if (centi < -9000) {
        centi = -9000;
    } else if (centi > 9000) {
        centi = 9000;
    }
    return static_cast<int16_t>(centi);
}

uint32_t CustomDevice::OpenRegistryKey(WnRegistryKey* key)
{
    // The serial number comes from the driver: at most 19 characters, and never a path.
    const wchar_t* serial = GetSerial();
    wchar_t name[20];
    // The copy stops at 19 characters. An empty serial or one with a backslash is refused, so the
    // name is always a single key below Devices.
    CopyText(name, serial != nullptr ? serial : L"", 20);
    if (name[0] == L'\0' || std::wcschr(name, L'\\') != nullptr) {
        return ERROR_INVALID_NAME;
    }
    WnRegistryKey settings;
    // The key is opened in three steps: HKLM, then the settings path, then Devices, then the
    // serial. The first error returns at once.
    uint32_t error = settings.Create(HKEY_LOCAL_MACHINE, m_registryPath, KEY_READ | KEY_WRITE);
    if (error != 0) {
        return error;
    }
    WnRegistryKey devices;
    error = devices.Create(settings.Get(), L"Devices", KEY_READ | KEY_WRITE);
    if (error != 0) {
        return error;
    }
    return key->Create(devices.Get(), name, KEY_READ | KEY_WRITE);
}

uint32_t CustomDevice::LoadWdmConfiguration()
{
    WnRegistryKey key;
    const uint32_t error = OpenRegistryKey(&key);
    // If the key cannot be opened, both members keep their current values.
    if (error != 0) {
        return error;
    }
    // Only a 4-byte REG_DWORD is taken; anything else leaves the member as it is.
    key.ReadDword(L"WdmRenderSoundDeviceConfiguration", &renderConfiguration);
    key.ReadDword(L"WdmCaptureSoundDeviceConfiguration", &captureConfiguration);
    return 0;
}

uint32_t CustomDevice::SaveWdmConfiguration()
{
    WnRegistryKey key;
    // The results of the writes are ignored; once the key is open, 0 is returned.
    const uint32_t error = OpenRegistryKey(&key);
    if (error != 0) {
        return error;
    }
    key.WriteDword(L"WdmRenderSoundDeviceConfiguration", renderConfiguration);
    key.WriteDword(L"WdmCaptureSoundDeviceConfiguration", captureConfiguration);
    return 0;
}

OxluneStatus CustomDevice::OnOpened()
{
    // The result is ignored, so a missing key leaves the current configuration values. Loading
    // must come before SendEndpointPairs, which reads them.
    LoadWdmConfiguration();
    OxluneStatus status = SetupRouting();
    if (status != 0) {
        return status;
    }
    status = SendEndpointChannels();
    if (status != 0) {
        return status;
    }
    status = SendEndpointPairs();
    if (status != 0) {
        return status;
    }
    status = PrimeSwitches();
    if (status != 0) {
        return status;
    }
    // The timer's routine runs as an APC on this thread, the server's, in its alertable wait.
    if (m_timer.Create(false, nullptr, nullptr) != 0 || m_timer.Set(3000, &m_timerForwarder, false) != 0) {
        // A timer that cannot be created or set fails the open, even after every device step has
        // succeeded.
        return OXLUNE_STATUS_FAILED;
    }
    return 0;
}

OxluneStatus CustomDevice::SetupRouting()
{
    OxluneChannelLevels levels{};
    levels.direction = OXLUNE_ENDPOINT_DIRECTION_CAPTURE;
    // The capture levels at index 40 are initialised before the connections are set. If that
    // fails, no connection is sent.
    levels.index = 40;
    OxluneStatus status = InitChannelLevels(levels);
    if (status != 0) {
        return status;
    }
    // Out 1 and Out 2 feed Virtual In 1 and 2 at 0.00 dB.
    OxluneConnectionEntry connections[2]{};
    for (uint8_t channel = 0; channel < 2; ++channel) {
        connections[channel].destination.kind = OXLUNE_POINT_VIRTUAL_INPUT;
        connections[channel].destination.channel = channel;
        connections[channel].source.kind = OXLUNE_POINT_PLAYBACK;
        connections[channel].source.channel = channel;
        connections[channel].level = 0;
        connections[channel].flags = OXLUNE_CONNECTION_FLAG_CONNECTED;
    }
    status = SetConnections(connections, 2);
    return status;
}

OxluneStatus CustomDevice::SendEndpointChannels()
{
    OxluneStreamFormatList formats{};
    // A failed GetStreamFormats counts as no DSD. When any format is DSD, the 16 physical render
    // and 16 physical capture channels are left out, and only the two virtual inputs are sent.
    const bool dsd = GetStreamFormats(&formats) == 0 && HasDsdFormat(formats);
    OxluneEndpointChannelTable table{};
    if (!dsd) {
        for (uint32_t i = 0; i < 16; ++i) {
            // Channel i goes to pair i / 2, side i % 2. For example, i = 5 gives pair 2, side 1,
            // named "Kuvo Out 6".
            AppendChannel(&table.render, OXLUNE_ENDPOINT_TYPE_PHYSICAL, i / 2, i % 2, L"Kuvo Out %u", i + 1);
        }
        for (uint32_t i = 0; i < 16; ++i) {
            AppendChannel(&table.capture, OXLUNE_ENDPOINT_TYPE_PHYSICAL, i / 2, i % 2, L"Kuvo Analog In %u", i + 1);
        }
    }
    for (uint32_t k = 0; k < 2; ++k) {
        AppendChannel(&table.capture, OXLUNE_ENDPOINT_TYPE_VIRTUAL, 0, k, L"Kuvo Virtual In %u", k + 1);
    }
    return SetEndpointChannels(table);
}

OxluneStatus CustomDevice::SendEndpointPairs()
{
    // The tables are rebuilt from zero on every call, so ApplyWdmConfiguration can send them
    // again. A configuration of 0 gives eight stereo pairs in that direction; any other value
    // gives none.
    std::memset(&m_pairs, 0, sizeof(m_pairs));
    if (renderConfiguration == 0) {
        for (uint32_t i = 0; i < 8; ++i) {
            OxluneEndpointPairEntry& entry = m_pairs.render.entries[m_pairs.render.count++];
            // The position equals the entry's index, 0 to 7, which OnDeviceNotice2 relies on.
            SetPairEntry(&entry, OXLUNE_ENDPOINT_TYPE_PHYSICAL, i, 3, i, OXLUNE_ENDPOINT_PAIR_LEVEL_PHYSICAL);
            FormatText(entry.name, 41, L"Kuvo Out %u/%u", 2 * i + 1, 2 * i + 2);
        }
    }
    if (captureConfiguration == 0) {
        for (uint32_t i = 0; i < 8; ++i) {
            OxluneEndpointPairEntry& entry = m_pairs.capture.entries[m_pairs.capture.count++];
            SetPairEntry(&entry, OXLUNE_ENDPOINT_TYPE_PHYSICAL, i, 3, i, OXLUNE_ENDPOINT_PAIR_LEVEL_PHYSICAL);
            FormatText(entry.name, 41, L"Kuvo Analog In %u/%u", 2 * i + 1, 2 * i + 2);
        }
    }
    // The virtual pair always comes last in capture. Its position is the count before it: 8 when
    // the capture configuration is 0, and 0 otherwise.
    const uint32_t position = m_pairs.capture.count;
    OxluneEndpointPairEntry& entry = m_pairs.capture.entries[m_pairs.capture.count++];
    SetPairEntry(&entry, OXLUNE_ENDPOINT_TYPE_VIRTUAL, 0, 0, position, 0);
    FormatText(entry.name, 41, L"Kuvo Virtual In %u/%u", 1u, 2u);
    return SetEndpointPairs(m_pairs);
}

OxluneStatus CustomDevice::PrimeSwitches()
{
    OxluneStatus result = 0;
    // Each selector is switched off and then given parameter 8. Both selectors are tried even if
    // the first fails, and the first nonzero status is returned.
    for (uint32_t selector : {0u, 2u}) {
        OxluneStatus status = SetSwitch(selector, false);
        if (status == 0) {
            status = SetSwitchParameter(selector, 8);
        }
        if (result == 0) {
            result = status;
        }
    }
    return result;
}

OxluneStatus CustomDevice::ApplyWdmConfiguration(const OxluneWdmConfigurationPayload& record)
{
    // Only zero for both values is accepted. Any other value is refused before any state changes.
    if (record.renderConfiguration != 0 || record.captureConfiguration != 0) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    renderConfiguration = 0;
    captureConfiguration = 0;
    // The result of saving is ignored; the pairs are sent again either way.
    SaveWdmConfiguration();
    return SendEndpointPairs();
}

OxluneStatus CustomDevice::BeforeTransition(uint32_t current, uint32_t target, uint32_t)
{
    bool on = false;
    // Going to READY turns the switches off only when coming from PREPARED or RUNNING; from any
    // other state it changes nothing. Going to RUNNING turns them on from any state.
    if (target == OXLUNE_STREAMING_READY &&
        (current == OXLUNE_STREAMING_PREPARED || current == OXLUNE_STREAMING_RUNNING)) {
        on = false;
    } else if (target == OXLUNE_STREAMING_RUNNING) {
        on = true;
    } else {
        return 0;
    }
    const OxluneStatus first = SetSwitch(0, on);
    const OxluneStatus second = SetSwitch(2, on);
    // Both switches are set even when the first fails, and the first error is the one reported.
    return first != 0 ? first : second;
}

uint8_t CustomDevice::PointKind(const OxluneEndpointPairEntry& entry)
{
    // A physical pair maps to analog points, and every other type maps to S/PDIF.
    return entry.type == OXLUNE_ENDPOINT_TYPE_PHYSICAL ? OXLUNE_POINT_ANALOG : OXLUNE_POINT_SPDIF;
}

void CustomDevice::OnDeviceEvent()
{
    // The loop stops at the first failed read or write, so later endpoints keep their previous
    // levels.
    const uint32_t count = m_pairs.render.count < kOxluneMaxEndpoints ? m_pairs.render.count : kOxluneMaxEndpoints;
    for (uint32_t e = 0; e < count; ++e) {
        const OxluneEndpointPairEntry& entry = m_pairs.render.entries[e];
        if (VolumeMode(entry) == kVolumeModeExcluded) {
            continue;
        }
        const uint32_t pairs = PairCount(entry);
        OxluneControlEntry controls[2 * kMaxPairsPerEntry]{};
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint32_t pair = PairNumber(entry, k);
            for (uint32_t side = 0; side < 2; ++side) {
                controls[2 * k + side].point.kind = PointKind(entry);
                // Pair p maps to channels 2p and 2p + 1. For example, pair 3 gives channels 6 and
                // 7.
                controls[2 * k + side].point.channel = static_cast<uint8_t>(2 * pair + side);
            }
        }
        if (GetOutputControls(controls, 2 * pairs) != 0) {
            return;
        }
        OxluneChannelLevels levels{};
        levels.direction = OXLUNE_ENDPOINT_DIRECTION_RENDER;
        levels.index = entry.position;
        for (uint32_t i = 0; i < 2 * pairs; ++i) {
            levels.levels[i] = ToFixedDb(controls[i].level);
            levels.flags[i] = controls[i].flags & OXLUNE_CONTROL_FLAG_MUTE;
        }
        if (SetChannelLevels(levels) != 0) {
            return;
        }
    }
}

void CustomDevice::OnDeviceNotice2(uint32_t index)
{
    // Any index outside the render pairs is ignored. Because render positions equal their indices,
    // the index names both the driver's levels and the entry.
    if (index >= m_pairs.render.count || index >= kOxluneMaxEndpoints) {
        return;
    }
    OxluneChannelLevels levels{};
    if (GetChannelLevels(OXLUNE_ENDPOINT_DIRECTION_RENDER, index, &levels) != 0) {
        return;
    }
    const OxluneEndpointPairEntry& entry = m_pairs.render.entries[index];
    const uint32_t pairs = PairCount(entry);
    OxluneControlEntry controls[2 * kMaxPairsPerEntry]{};
    for (uint32_t k = 0; k < pairs; ++k) {
        const uint32_t pair = PairNumber(entry, k);
        for (uint32_t side = 0; side < 2; ++side) {
            OxluneControlEntry& control = controls[2 * k + side];
            control.point.kind = PointKind(entry);
            control.point.channel = static_cast<uint8_t>(2 * pair + side);
            control.flags = static_cast<uint8_t>(levels.flags[2 * k + side] & OXLUNE_CHANNEL_LEVEL_FLAG_MUTE);
            // The level is clamped to ±90.00 dB before it is narrowed, so an out-of-range level
            // cannot wrap around.
            control.level = ToCentiDb(levels.levels[2 * k + side]);
        }
    }
    (void)SetOutputControls(controls, 2 * pairs); // the result is ignored
}
