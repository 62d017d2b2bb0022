// The layout of every record that crosses the control device, the simulator's pipe and the
// host's ASIO interface, checked by the running program: the same table in the 32-bit and
// the 64-bit build, so a record whose size or field offset depends on the target (a pointer,
// a long, a double's alignment, packing) shows here by name in the build that runs it.
#include "asio/AsioInterface.h"
#include "driverlib/OxluneApiContext.h"
#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneDeviceKey.h"
#include "driverlib/OxluneMessage.h"
#include "driverlib/OxluneRecords.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneSimulatorWire.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

namespace {
// One checked fact: a label, the value measured in this build, and the value each target must
// give. A row whose layout does not depend on the target carries the same number twice.
struct LayoutRow {
    const char* what;
    size_t actual;
    size_t expected32;
    size_t expected64;
};

// The type name is stringized to form the label, and the one number n is expected on both targets.
#define SIZE(T, n) LayoutRow{#T, sizeof(T), n, n}
// String-literal concatenation labels an offset row as "Type.field", for example
// "OxluneMessage.payload".
#define OFFSET(T, f, n) LayoutRow{#T "." #f, offsetof(T, f), n, n}
// A record of the host's interface that holds pointers: its size follows the target.
#define SIZE_BY_TARGET(T, n32, n64) LayoutRow{#T, sizeof(T), n32, n64}
// An offset that differs between targets gets its own 32-bit and 64-bit expectation, like
// SIZE_BY_TARGET for sizes.
#define OFFSET_BY_TARGET(T, f, n32, n64) LayoutRow{#T "." #f, offsetof(T, f), n32, n64}

// The numbers must agree with one another as well as with the compiler. OxluneMessage is 544 bytes
// with payload at 32, which leaves 512 bytes of payload. AsioChannelMap at 1544 is two 772-byte
// halves, outputs starting at 772 and matching OxluneChannelList's 772. The endpoint tables are
// twice their lists (6152 = 2 × 3076, 9480 = 2 × 4740). ASIOTime is 16 bytes of header, then the
// 48-byte AsioTimeInfo to 64, then the 84-byte ASIOTimeCode, ending at 148. OxluneDeviceList is 4
// + 8 × 140 = 1124.
const LayoutRow kRows[] = {
    SIZE(OxluneVersionInfo, 24),
    OFFSET(OxluneVersionInfo, interfaceMinor, 4),
    OFFSET(OxluneVersionInfo, driverMajor, 8),
    OFFSET(OxluneVersionInfo, driverBuild, 16),
    OFFSET(OxluneVersionInfo, flags, 20),
    SIZE(AsioStreamInfo, 60),
    OFFSET(AsioStreamInfo, rateCount, 4),
    OFFSET(AsioStreamInfo, rates, 8),
    OFFSET(AsioStreamInfo, bufferSize, 56),
    SIZE(AsioChannelMap, 1544),
    OFFSET(AsioChannelMap, outputs, 772),
    SIZE(AsioLatencyInfo, 8),
    OFFSET(AsioLatencyInfo, output, 4),
    SIZE(AsioSwitchBlock, 8),
    OFFSET(AsioSwitchBlock, acknowledgeCount, 4),
    SIZE(AsioSwitchRegistration, 20),
    OFFSET(AsioSwitchRegistration, event, 8),
    OFFSET(AsioSwitchRegistration, halfSamples, 16),
    SIZE(AsioChannelBufferInfo, 24),
    OFFSET(AsioChannelBufferInfo, halfBytes, 8),
    OFFSET(AsioChannelBufferInfo, sampleWidth, 12),
    OFFSET(AsioChannelBufferInfo, buffer, 16),
    SIZE(OxluneDeviceKey, 8),
    SIZE(OxluneMessage, 544),
    OFFSET(OxluneMessage, length, 4),
    OFFSET(OxluneMessage, type, 8),
    OFFSET(OxluneMessage, code, 12),
    OFFSET(OxluneMessage, sequence, 16),
    OFFSET(OxluneMessage, initiator0, 20),
    OFFSET(OxluneMessage, initiator1, 24),
    OFFSET(OxluneMessage, result, 28),
    OFFSET(OxluneMessage, payload, 32),
    SIZE(OxluneDeviceRecord, 140),
    OFFSET(OxluneDeviceRecord, key1, 4),
    OFFSET(OxluneDeviceRecord, vendorId, 8),
    OFFSET(OxluneDeviceRecord, productId, 10),
    OFFSET(OxluneDeviceRecord, serialNumber, 12),
    OFFSET(OxluneDeviceRecord, name, 52),
    OFFSET(OxluneDeviceRecord, flags, 136),
    SIZE(OxluneDeviceList, 1124),
    OFFSET(OxluneDeviceList, devices, 4),
    SIZE(OxluneMessageHeader, 32),
    OFFSET(OxluneMessageHeader, length, 4),
    OFFSET(OxluneMessageHeader, type, 8),
    OFFSET(OxluneMessageHeader, code, 12),
    OFFSET(OxluneMessageHeader, sequence, 16),
    OFFSET(OxluneMessageHeader, initiator0, 20),
    OFFSET(OxluneMessageHeader, initiator1, 24),
    OFFSET(OxluneMessageHeader, result, 28),
    SIZE(OxluneBufferSizesPayload, 12),
    SIZE(OxluneStreamingDevicePayload, 12),
    SIZE(OxluneTwoWordsPayload, 8),
    SIZE(OxluneDeviceNoticePayload, 16),
    OFFSET(OxluneDeviceNoticePayload, kind, 8),
    SIZE(OxluneWdmConfigurationPayload, 16),
    SIZE(OxluneStreamingStatus, 36),
    OFFSET(OxluneStreamingStatus, mode, 4),
    OFFSET(OxluneStreamingStatus, sampleRate, 8),
    OFFSET(OxluneStreamingStatus, streamDemandCount, 12),
    OFFSET(OxluneStreamingStatus, exclusiveUseCount, 16),
    OFFSET(OxluneStreamingStatus, changeLockCount, 20),
    OFFSET(OxluneStreamingStatus, secondStreamDemandCount, 24),
    OFFSET(OxluneStreamingStatus, streamDemandFlag, 28),
    SIZE(OxluneBufferSizes, 32),
    OFFSET(OxluneBufferSizes, third, 8),
    OFFSET(OxluneBufferSizes, streamingMicroseconds, 12),
    OFFSET(OxluneBufferSizes, asioMicroseconds, 16),
    OFFSET(OxluneBufferSizes, asioSamples, 20),
    SIZE(OxluneSampleRates, 56),
    OFFSET(OxluneSampleRates, rates, 8),
    SIZE(OxluneErrorCounters, 20),
    OFFSET(OxluneErrorCounters, wdmMidi, 16),
    SIZE(OxluneChannelList, 772),
    SIZE(OxluneChannelInfo, 108),
    OFFSET(OxluneChannelInfo, deviceKey0, 8),
    OFFSET(OxluneChannelInfo, direction, 16),
    OFFSET(OxluneChannelInfo, sampleFormat, 20),
    OFFSET(OxluneChannelInfo, name, 24),
    SIZE(OxluneSetEventsInput, 16),
    OFFSET(OxluneSetEventsInput, notificationEvent, 8),
    SIZE(OxluneStreamingStateInput, 8),
    SIZE(OxluneMixerPoint, 4),
    SIZE(OxluneMeterEntry, 8),
    OFFSET(OxluneMeterEntry, level, 4),
    SIZE(OxluneControlEntry, 8),
    OFFSET(OxluneControlEntry, flags, 5),
    OFFSET(OxluneControlEntry, level, 6),
    SIZE(OxluneConnectionEntry, 12),
    OFFSET(OxluneConnectionEntry, source, 4),
    OFFSET(OxluneConnectionEntry, level, 8),
    OFFSET(OxluneConnectionEntry, flags, 10),
    SIZE(OxluneChannelLevels, 136),
    OFFSET(OxluneChannelLevels, levels, 8),
    OFFSET(OxluneChannelLevels, flags, 72),
    SIZE(OxluneEffectParameters, 520),
    OFFSET(OxluneEffectParameters, values, 8),
    SIZE(OxluneEndpointChannelEntry, 96),
    OFFSET(OxluneEndpointChannelEntry, name, 12),
    SIZE(OxluneEndpointChannelList, 3076),
    SIZE(OxluneEndpointChannelTable, 6152),
    SIZE(OxluneEndpointPairEntry, 148),
    OFFSET(OxluneEndpointPairEntry, pair, 8),
    OFFSET(OxluneEndpointPairEntry, zero2, 40),
    OFFSET(OxluneEndpointPairEntry, configuration, 44),
    OFFSET(OxluneEndpointPairEntry, name, 48),
    OFFSET(OxluneEndpointPairEntry, position, 136),
    OFFSET(OxluneEndpointPairEntry, levelWord, 140),
    OFFSET(OxluneEndpointPairEntry, zero3, 144),
    SIZE(OxluneEndpointPairList, 4740),
    SIZE(OxluneEndpointPairTable, 9480),
    SIZE(OxluneStreamFormatEntry, 8),
    SIZE(OxluneStreamFormatRecord, 296),
    OFFSET(OxluneStreamFormatRecord, first, 4),
    OFFSET(OxluneStreamFormatRecord, second, 132),
    SIZE(OxluneStreamFormatList, 3624),
    OFFSET(OxluneStreamFormatList, formats, 4),
    SIZE(OxluneSwitchInput, 8),
    SIZE(OxluneWireRequest, 16),
    OFFSET(OxluneWireRequest, outCapacity, 8),
    SIZE(OxluneWireReply, 8),
    OFFSET(OxluneWireReply, bytesReturned, 4),
    // The host's interface: the records a 32-bit host and a 64-bit host hand the driver.
    SIZE(ASIOSamples, 8),
    SIZE(ASIOTimeStamp, 8),
    SIZE(ASIOClockSource, 48),
    SIZE(ASIOChannelInfo, 52),
    SIZE_BY_TARGET(ASIOBufferInfo, 16, 24),
    OFFSET(ASIOBufferInfo, buffers, 8),
    SIZE(AsioTimeInfo, 48),
    OFFSET(AsioTimeInfo, sampleRate, 24),
    OFFSET(AsioTimeInfo, flags, 32),
    SIZE(ASIOTimeCode, 84),
    OFFSET(ASIOTime, timeInfo, 16),
    OFFSET(ASIOTime, timeCode, 64),
    SIZE(ASIOTime, 148),
    SIZE(ASIOIoFormat, 512),
    SIZE_BY_TARGET(ASIOCallbacks, 16, 32),
};

#undef SIZE
#undef OFFSET
#undef SIZE_BY_TARGET
#undef OFFSET_BY_TARGET

// Every row is compared, and every row is printed whether it matches or not. The output therefore
// lists the whole measured layout of this build, which can be set beside the other target's run.
TEST(RecordLayout, EveryRecordHasItsWireLayoutOnThisTarget)
{
    // The pointer size decides which expectation applies. ASIOBufferInfo shows why: its buffers
    // begin at 8, and two pointers end it at 16 on a 32-bit target and at 24 on a 64-bit one.
    // ASIOCallbacks likewise gives 16 or 32.
    const bool is32 = sizeof(void*) == 4;
    std::printf("target: %d-bit\n", is32 ? 32 : 64);
    for (const LayoutRow& row : kRows) {
        const size_t expected = is32 ? row.expected32 : row.expected64;
        // EXPECT_EQ does not stop the loop, so every mismatched row is reported in one run, each
        // under its label.
        EXPECT_EQ(expected, row.actual) << row.what;
        // The label is left-aligned in 52 columns and the size is right-aligned in 5. The size_t
        // is cast to unsigned to match %u on both targets.
        std::printf("  %-52s %5u\n", row.what, static_cast<unsigned>(row.actual));
    }
}
} // namespace
