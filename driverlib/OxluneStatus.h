#pragma once
#include <cstdint>
#include <type_traits>

// Status: 0 success, 0xE00000xx the driver's and the library's own codes, any other
// value a system error code passed through unchanged.
//
// A class type, not a plain integer, so that [[nodiscard]] holds for every function that
// returns one, virtual members included (GCC warns about a dropped [[nodiscard]] virtual
// call only through the type). It converts to and from the 32-bit value both ways: records
// and the wire carry that value, and the code compares and switches on it as before.
class [[nodiscard]] OxluneStatus {
public:
    constexpr OxluneStatus() = default;
    constexpr OxluneStatus(uint32_t value) : m_value(value) {}
    constexpr operator uint32_t() const { return m_value; }

private:
    // Left as a plain uint32_t is: a record that holds one stays trivial, and is cleared
    // and copied as bytes.
    uint32_t m_value;
};
static_assert(sizeof(OxluneStatus) == sizeof(uint32_t) && std::is_trivial_v<OxluneStatus>);

#define OXLUNE_STATUS_LIST(X) \
    X(SUCCESS, 0x00000000) X(FAILED, 0xE0000001) X(INTERNAL_ERROR, 0xE0000002) X(NO_MEMORY, 0xE0000003) \
    X(NO_RESOURCES, 0xE0000004) X(TIMEOUT, 0xE0000005) X(ABORTED, 0xE0000006) X(NO_MORE_ITEMS, 0xE0000007) \
    X(NEW_ENUM_EXPECTED, 0xE0000008) X(NO_FIRMWARE, 0xE0000009) X(NOT_SUPPORTED, 0xE0000010) \
    X(NOT_POSSIBLE, 0xE0000011) X(NOT_ALLOWED, 0xE0000012) X(NOT_OPENED, 0xE0000013) \
    X(VERSION_MISMATCH, 0xE0000014) X(LENGTH_MISMATCH, 0xE0000015) X(MAGIC_MISMATCH, 0xE0000016) \
    X(CRC_MISMATCH, 0xE0000017) X(NOT_IN_HIGH_SPEED_MODE, 0xE0000018) X(REJECTED, 0xE0000020) \
    X(ALREADY_DONE, 0xE0000021) X(WRONG_DIRECTION, 0xE0000022) X(REGISTRY_ACCESS_FAILED, 0xE0000023) \
    X(IN_ERROR_STATE, 0xE0000024) X(NO_SERVER, 0xE0000025) X(INITIATOR_NOT_FOUND, 0xE0000026) \
    X(NO_DEVICES, 0xE0000027) X(NO_STREAMING_DEVICE, 0xE0000028) X(INVALID_PARAMETER, 0xE0000030) \
    X(INVALID_BUFFER_SIZE, 0xE0000031) X(INVALID_SAMPLE_SIZE, 0xE0000032) X(INVALID_TYPE, 0xE0000033) \
    X(INVALID_SAMPLE_RATE, 0xE0000034) X(INVALID_IOCTL, 0xE0000035) X(INVALID_INBUFFER_SIZE, 0xE0000036) \
    X(INVALID_OUTBUFFER_SIZE, 0xE0000037) X(INVALID_LENGTH, 0xE0000038) X(INVALID_COMMAND, 0xE0000039) \
    X(INVALID_STATE, 0xE000003A) X(OBJECT_NOT_FOUND, 0xE0000040) X(IN_USE, 0xE0000041) \
    X(NO_SUCH_IF, 0xE0000042) X(NO_SUCH_EP, 0xE0000043) X(CHANNEL_CONFIG_CHANGED, 0xE0000044) \
    X(INVALID_MSG_TYPE, 0xE0000050) X(UNEXPECTED_MSG_CODE, 0xE0000051) X(INVALID_MSG_SIZE, 0xE0000052) \
    X(INVALID_HD_SIZE, 0xE0000053) X(DEVICE_REMOVED, 0xE0000060) X(NO_DEVICE, 0xE0000061) \
    X(ALLOC_BUFFER_FAILED, 0xE0000070) X(ALLOC_IRPRES_FAILED, 0xE0000071) X(SUBMIT_BUFFER_FAILED, 0xE0000072) \
    X(START_CHANNEL_FAILED, 0xE0000073) X(STREAMS_STARTUP_FAILED, 0xE0000074) \
    X(UNSUPPORTED_SAMPLE_RATE, 0xE0000080) X(SOUND_DEVICE_IN_USE, 0xE0000090) X(PENDING, 0xE0000100)

#define OXLUNE_STATUS_DECLARE(name, value) constexpr uint32_t OXLUNE_STATUS_##name = value;
OXLUNE_STATUS_LIST(OXLUNE_STATUS_DECLARE)
#undef OXLUNE_STATUS_DECLARE

// Whether a failed request failed in the transport (a system error: the control device
// or its pipe is gone) rather than with one of the driver's statuses. A connection that
// fails so is dead for good: it must be closed and opened again.
constexpr bool OxluneIsTransportFailure(OxluneStatus status)
{
    return status != 0 && (status & 0xFFFFF000u) != 0xE0000000u;
}

// The code's name from the table; "???" for any other value, system codes included.
const char* StatusName(OxluneStatus status);

// The text shown to the user for a failed operation: "<sentence> (Status=<name>)." and,
// for three codes, a new line with an explanation. Always terminated; cut to capacity.
void FormatStatusText(wchar_t* buffer, uint32_t capacity, const wchar_t* sentence, OxluneStatus status);
