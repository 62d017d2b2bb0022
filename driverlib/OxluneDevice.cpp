/*
 * Per-device requests sent over the object's own control handle. Open stores the name and record,
 * opens the handle, binds it to the record's key and then runs the OnOpened hook, and it closes
 * again on any failure. The entry-list methods share Entries, which bounds the buffer size and
 * passes one buffer as both input and output. Getters write their out-parameters only on success.
 * Two static helpers convert levels between 16.16 fixed-point decibels and hundredths of a
 * decibel, clamping the results.
 */
#include "driverlib/OxluneDevice.h"

#include "driverlib/OxluneReplyCheck.h"
#include "driverlib/OxluneRequests.h"
#include "winsupport/WnText.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr uint32_t kNameCapacity = 100;
// Limit for HundredthsFromFixed in hundredths of a decibel: results are clamped to -9000..9000,
// that is ±90 dB.
constexpr int64_t kLevelLimit = 9000;
// Largest entry list of one request; far above any mixer's size, it keeps count * size in range.
constexpr uint32_t kMaxEntryBytes = 64 * 1024;
} // namespace

OxluneDevice::OxluneDevice()
{
    // Zeroed so that Key and ControlDeviceName give defined values before the first Open.
    std::memset(&m_record, 0, sizeof(m_record));
    std::memset(m_name, 0, sizeof(m_name));
}

OxluneDevice::~OxluneDevice()
{
    Close();
}

OxluneStatus OxluneDevice::OnOpened()
{
    return 0;
}

OxluneStatus OxluneDevice::Open(const wchar_t* name, const OxluneDeviceRecord& record)
{
    if (name == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    OxluneLockGuard guard(*this);
    // An open object stays bound to its device: its name and record are not replaced.
    if (IsOpen()) {
        return OXLUNE_STATUS_REJECTED;
    }
    // kNameCapacity matches the 100 wchar_t of m_name.
    CopyText(m_name, name, kNameCapacity);
    m_record = record;
    OxluneStatus status = OxluneApiContext::Open(m_name);
    if (status != 0) {
        return status;
    }
    // The key comes from the record just stored, so the handle is bound to the device this call
    // names.
    const OxluneDeviceKey key = Key();
    status = IoControl(OXLUNE_IOCTL_BIND_DEVICE, &key, sizeof(key), nullptr, 0);
    if (status == 0) {
        status = OnOpened();
        if (status == 0) {
            return 0;
        }
    }
    // Whether binding or the hook failed, the handle is closed again and IsOpen is false; the new
    // name and record stay.
    Close();
    return status;
}

OxluneStatus OxluneDevice::Entries(uint32_t code, void* entries, uint32_t count, uint32_t entrySize)
{
    // Dividing the limit instead of multiplying keeps the check itself from overflowing: with an
    // 8-byte entry at most 8192 entries pass, so count * entrySize is at most 65536. A zero count
    // with a null buffer is allowed and sends an empty request.
    if (count > kMaxEntryBytes / entrySize || (count != 0 && entries == nullptr)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    const uint32_t size = count * entrySize;
    // The same buffer is input and output, so the driver's answer overwrites the caller's entries
    // in place.
    return IoControl(code, entries, size, entries, size);
}

OxluneStatus OxluneDevice::GetStreamFormats(OxluneStreamFormatList* list)
{
    if (list == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_STREAM_FORMATS, nullptr, 0, list, sizeof(*list), &returned);
    // Only formats that arrived whole count, and never more than the table holds.
    return OxluneClampList(status, returned, &list->count, kOxluneMaxStreamFormats, sizeof(OxluneStreamFormatRecord));
}

OxluneStatus OxluneDevice::InitChannelLevels(const OxluneChannelLevels& record)
{
    return IoControl(OXLUNE_IOCTL_INIT_CHANNEL_LEVELS, &record, sizeof(record), nullptr, 0);
}

OxluneStatus OxluneDevice::SetEndpointChannels(const OxluneEndpointChannelTable& table)
{
    return IoControl(OXLUNE_IOCTL_SET_ENDPOINT_CHANNELS, &table, sizeof(table), nullptr, 0);
}

OxluneStatus OxluneDevice::SetEndpointPairs(const OxluneEndpointPairTable& table)
{
    return IoControl(OXLUNE_IOCTL_SET_ENDPOINT_PAIRS, &table, sizeof(table), nullptr, 0);
}

OxluneStatus OxluneDevice::GetInputMeters(OxluneMeterEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_GET_INPUT_METERS, entries, count, sizeof(OxluneMeterEntry));
}

OxluneStatus OxluneDevice::GetOutputMeters(OxluneMeterEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_GET_OUTPUT_METERS, entries, count, sizeof(OxluneMeterEntry));
}

OxluneStatus OxluneDevice::GetMixerPins(uint32_t selector, OxluneMixerPoint* points, uint32_t capacity,
                                        uint32_t* count)
{
    // The same byte limit as Entries bounds capacity, so capacity * sizeof(OxluneMixerPoint)
    // cannot overflow.
    if (count == nullptr || capacity > kMaxEntryBytes / sizeof(OxluneMixerPoint) ||
        (capacity != 0 && points == nullptr)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_MIXER_PINS, &selector, sizeof(selector), points,
                                          capacity * static_cast<uint32_t>(sizeof(OxluneMixerPoint)), &returned);
    if (status != 0) {
        return status;
    }
    // A byte count that is not a multiple of the point size is rounded down, and the result never
    // exceeds capacity.
    const uint32_t n = returned / static_cast<uint32_t>(sizeof(OxluneMixerPoint));
    *count = n < capacity ? n : capacity;
    return 0;
}

OxluneStatus OxluneDevice::GetOutputControls(OxluneControlEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_GET_OUTPUT_CONTROLS, entries, count, sizeof(OxluneControlEntry));
}

OxluneStatus OxluneDevice::GetConnections(OxluneConnectionEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_GET_CONNECTIONS, entries, count, sizeof(OxluneConnectionEntry));
}

OxluneStatus OxluneDevice::SetOutputControls(OxluneControlEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_SET_OUTPUT_CONTROLS, entries, count, sizeof(OxluneControlEntry));
}

OxluneStatus OxluneDevice::SetConnections(OxluneConnectionEntry* entries, uint32_t count)
{
    return Entries(OXLUNE_IOCTL_SET_CONNECTIONS, entries, count, sizeof(OxluneConnectionEntry));
}

OxluneStatus OxluneDevice::SetVolumeBypass(bool on)
{
    const uint8_t value = on ? 1 : 0;
    return IoControl(OXLUNE_IOCTL_SET_VOLUME_BYPASS, &value, sizeof(value), nullptr, 0);
}

OxluneStatus OxluneDevice::GetVolumeBypass(bool* on)
{
    if (on == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint8_t value = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_VOLUME_BYPASS, nullptr, 0, &value, sizeof(value));
    // Any non-zero byte reads as true; on failure *on keeps its old value.
    if (status == 0) {
        *on = value != 0;
    }
    return status;
}

OxluneStatus OxluneDevice::SetBypassMute(bool on)
{
    const uint8_t value = on ? 1 : 0;
    return IoControl(OXLUNE_IOCTL_SET_BYPASS_MUTE, &value, sizeof(value), nullptr, 0);
}

OxluneStatus OxluneDevice::GetBypassMute(bool* on)
{
    if (on == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint8_t value = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_BYPASS_MUTE, nullptr, 0, &value, sizeof(value));
    if (status == 0) {
        *on = value != 0;
    }
    return status;
}

OxluneStatus OxluneDevice::GetChannelLevels(uint32_t direction, uint32_t index, OxluneChannelLevels* record)
{
    if (record == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    OxluneChannelLevels levels;
    // Zeroed so that only direction and index carry meaning in the request.
    std::memset(&levels, 0, sizeof(levels));
    levels.direction = direction;
    levels.index = index;
    uint32_t returned = 0;
    const OxluneStatus status =
        IoControl(OXLUNE_IOCTL_GET_CHANNEL_LEVELS, &levels, sizeof(levels), &levels, sizeof(levels), &returned);
    // Copied out only on success, so the caller's record is untouched when the request fails.
    if (status == 0) {
        *record = levels;
    }
    return status;
}

OxluneStatus OxluneDevice::SetChannelLevels(const OxluneChannelLevels& record)
{
    return IoControl(OXLUNE_IOCTL_SET_CHANNEL_LEVELS, &record, sizeof(record), nullptr, 0);
}

OxluneStatus OxluneDevice::SetEffectParameters(const OxluneEffectParameters* block, uint32_t size)
{
    // A smaller size sends only the block's leading bytes; a size of 0 passes the check.
    if (block == nullptr || size > sizeof(OxluneEffectParameters)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    return IoControl(OXLUNE_IOCTL_SET_EFFECT_PARAMETERS, block, size, nullptr, 0);
}

OxluneStatus OxluneDevice::GetEffectParameters(OxluneEffectParameters* block, uint32_t size)
{
    if (block == nullptr || size > sizeof(OxluneEffectParameters)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // The block is both input and output, so the driver overwrites its first size bytes.
    return IoControl(OXLUNE_IOCTL_GET_EFFECT_PARAMETERS, block, size, block, size);
}

OxluneStatus OxluneDevice::SetSwitchParameter(uint32_t selector, uint32_t value)
{
    const OxluneSwitchInput input{selector, value};
    return IoControl(OXLUNE_IOCTL_SET_SWITCH_PARAMETER, &input, sizeof(input), nullptr, 0);
}

OxluneStatus OxluneDevice::SetSwitch(uint32_t selector, bool on)
{
    const OxluneSwitchInput input{selector, on ? 1u : 0u};
    return IoControl(OXLUNE_IOCTL_SET_SWITCH, &input, sizeof(input), nullptr, 0);
}

int32_t OxluneDevice::HundredthsFromFixed(int32_t fixed)
{
    // The most negative input maps straight to the lower limit, -9000.
    if (fixed == INT32_MIN) {
        return -static_cast<int32_t>(kLevelLimit);
    }
    // Multiplying before dividing keeps precision, and the division truncates toward zero: 98304
    // (1.5 dB in 16.16) gives 98304 * 100 / 65536 = 150, while -1 gives 0.
    int64_t value = static_cast<int64_t>(fixed) * 100 / 65536;
    if (value < -kLevelLimit) {
        value = -kLevelLimit;
    } else if (value > kLevelLimit) {
        value = kLevelLimit;
    }
    return static_cast<int32_t>(value);
}

int32_t OxluneDevice::FixedFromHundredths(int32_t hundredths)
{
    // Computed in 64 bits so that no input overflows before the division.
    const int64_t value = static_cast<int64_t>(hundredths) * 65536 / 100;
    // Only inputs beyond about ±3,276,800 hundredths reach these bounds; 150 gives 150 * 65536 /
    // 100 = 98304.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}
