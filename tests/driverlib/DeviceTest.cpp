/*
 * Checks OxluneDevice against the simulated kernel: binding by key words, the state a failed Open
 * leaves behind, pin counts taken from reply length, the fixed-point and hundredths conversions,
 * and a round trip of mixer, bypass, channel-level and switch requests. Each test starts from one
 * plugged device whose full record is read back from the kernel model.
 */
#include "LibFixture.h"

#include "driverlib/OxluneDevice.h"

#include <cstring>

namespace {

class DeviceTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Plug fills only the two key words of record; CopyRecord then replaces it with the kernel
        // model's entry carrying those words.
        Plug("KVD1", &record.key0, &record.key1);
        CopyRecord();
    }
    // Copies the listed device whose two key words both match; if none does, record keeps its keys
    // and zeroed rest.
    void CopyRecord()
    {
        for (const OxluneDeviceRecord& r : sim.Kernel().Devices()) {
            if (r.key0 == record.key0 && r.key1 == record.key1) {
                record = r;
            }
        }
    }
    OxluneDeviceRecord record{};
};

// Open hook that always fails, counting its calls, to show Open returns the hook's status and
// stays closed.
class FailingOpenHook : public OxluneDevice {
public:
    OxluneStatus OnOpened() override
    {
        ++calls;
        return OXLUNE_STATUS_NOT_SUPPORTED;
    }
    int calls = 0;
};

TEST_F(DeviceTest, OpenBindsByKeyAndAFailureLeavesTheObjectClosed)
{
    OxluneDevice device;
    ASSERT_EQ(0u, device.Open(name.c_str(), record));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_STREQ(L"KVD1", device.Record().serialNumber);
    // A second Open on an open object, with a key one higher, is rejected and changes neither the
    // bound key nor the name.
    OxluneDeviceRecord other = record;
    other.key0 += 1;
    EXPECT_EQ(OXLUNE_STATUS_REJECTED, device.Open(L"another-name", other));
    EXPECT_EQ(record.key0, device.Key().word0) << "still bound to its own device";
    EXPECT_STREQ(name.c_str(), device.ControlDeviceName());

    // A key 1000 higher names no device: Open fails but still stores the record and name it was
    // given, and a get on the closed object leaves its output alone.
    OxluneDeviceRecord unknown = record;
    unknown.key0 += 1000;
    OxluneDevice stranger;
    EXPECT_EQ(OXLUNE_STATUS_NO_DEVICE, stranger.Open(name.c_str(), unknown));
    EXPECT_FALSE(stranger.IsOpen());
    EXPECT_EQ(unknown.key0, stranger.Key().word0) << "record kept";
    EXPECT_STREQ(name.c_str(), stranger.ControlDeviceName()) << "name kept";
    bool on = true;
    EXPECT_EQ(OXLUNE_STATUS_NOT_OPENED, stranger.GetVolumeBypass(&on));
    EXPECT_TRUE(on);

    FailingOpenHook hooked;
    EXPECT_EQ(OXLUNE_STATUS_NOT_SUPPORTED, hooked.Open(name.c_str(), record));
    EXPECT_EQ(1, hooked.calls);
    EXPECT_FALSE(hooked.IsOpen());

    // A name with no simulator behind it gives the system's file-not-found code, not an Oxlune
    // status.
    OxluneDevice missing;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.Open(L"kuvo-no-such-simulator", record));
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(DeviceTest, MixerPinCountIsTheReplyLengthInWholePoints)
{
    // The 104-byte reply giving 26 points means a point is 4 bytes, so 10 bytes give 2 points with
    // 2 bytes dropped, and 0 bytes give 0.
    struct Case {
        uint32_t replyBytes;
        uint32_t capacity;
        uint32_t expected;
    } cases[] = {{10, 26, 2}, {0, 26, 0}, {8, 18, 2}, {104, 26, 26}};
    OxluneDevice device;
    ASSERT_EQ(0u, device.Open(name.c_str(), record));
    for (const Case& c : cases) {
        const uint32_t replyBytes = c.replyBytes;
        sim.SetHandler(OXLUNE_IOCTL_GET_MIXER_PINS, [replyBytes](SimConnection&, SimRequest& r) -> uint32_t {
            // The reply is clamped to the buffer the library offers, so capacity also bounds the
            // count.
            const uint32_t n = replyBytes < r.outCapacity ? replyBytes : r.outCapacity;
            std::memset(r.out, 0x01, n);
            r.bytesReturned = n;
            return 0;
        });
        OxluneMixerPoint points[26];
        uint32_t count = 99;
        ASSERT_EQ(0u, device.GetMixerPins(OXLUNE_PINS_OUTPUTS, points, c.capacity, &count)) << c.replyBytes;
        EXPECT_EQ(c.expected, count) << c.replyBytes;
    }
}

TEST_F(DeviceTest, LevelConversionsAtTheirEdges)
{
    // The table implies 65536 fixed units per 100 hundredths (393216 gives 600). Results truncate
    // toward zero, so 655 and -655 give 0 and 656 gives 1, and clamp to 9000 either way: -5897585,
    // 655 above -5898240, gives -8999.
    struct FromFixed {
        int32_t fixed;
        int32_t hundredths;
    } fromFixed[] = {
        {INT32_MIN, -9000}, {INT32_MAX, 9000}, {-393216, -600}, {393216, 600}, {-6553600, -9000},
        {6553600, 9000},    {655, 0},          {-655, 0},       {656, 1},      {0, 0},
        {-5898240, -9000},  {-5897585, -8999},
    };
    for (const FromFixed& c : fromFixed) {
        EXPECT_EQ(c.hundredths, OxluneDevice::HundredthsFromFixed(c.fixed)) << c.fixed;
    }
    // The reverse is not clamped: 9500 gives 95 times 65536. It truncates toward zero, 1 giving
    // 655 of 655.36, and 32767 and -32768 give 21474181 and -21474836.
    struct ToFixed {
        int32_t hundredths;
        int32_t fixed;
    } toFixed[] = {
        {9500, 6225920}, {-600, -393216}, {600, 393216}, {1, 655}, {-1, -655}, {0, 0}, {-9000, -5898240},
        {32767, 21474181}, {-32768, -21474836},
    };
    for (const ToFixed& c : toFixed) {
        EXPECT_EQ(c.fixed, OxluneDevice::FixedFromHundredths(c.hundredths)) << c.hundredths;
    }
}

TEST_F(DeviceTest, MixerRequestsRoundTripThroughTheDriver)
{
    OxluneDevice device;
    ASSERT_EQ(0u, device.Open(name.c_str(), record));

    OxluneMixerPoint outputs[kOxluneMaxOutputPins];
    uint32_t count = 0;
    ASSERT_EQ(0u, device.GetMixerPins(OXLUNE_PINS_OUTPUTS, outputs, kOxluneMaxOutputPins, &count));
    ASSERT_GT(count, 0u);

    // Level 600 with mute is sent as it is; the driver writes back what it applied.
    OxluneControlEntry set{};
    set.point = outputs[0];
    set.flags = OXLUNE_CONTROL_FLAG_MUTE;
    set.level = 600;
    ASSERT_EQ(0u, device.SetOutputControls(&set, 1));
    OxluneControlEntry got{};
    got.point = outputs[0];
    ASSERT_EQ(0u, device.GetOutputControls(&got, 1));
    EXPECT_EQ(OXLUNE_CONTROL_FLAG_MUTE, got.flags & OXLUNE_CONTROL_FLAG_MUTE);
    EXPECT_EQ(set.level, got.level);

    OxluneMeterEntry meter{};
    meter.point = outputs[0];
    EXPECT_EQ(0u, device.GetOutputMeters(&meter, 1));

    bool on = false;
    ASSERT_EQ(0u, device.SetVolumeBypass(true));
    ASSERT_EQ(0u, device.GetVolumeBypass(&on));
    EXPECT_TRUE(on);
    ASSERT_EQ(0u, device.SetBypassMute(false));
    // Set to true first so that a get that wrote nothing could not pass as false.
    on = true;
    ASSERT_EQ(0u, device.GetBypassMute(&on));
    EXPECT_FALSE(on);

    // A failing get leaves the caller's value alone.
    Command("fail-next 0x80882D1C 0xE0000002");
    on = false;
    EXPECT_EQ(OXLUNE_STATUS_INTERNAL_ERROR, device.GetVolumeBypass(&on));
    EXPECT_FALSE(on);

    // Only channel 0's level and channel 1's mute flag are set; the get must return them and the
    // direction in the same places.
    OxluneChannelLevels levels{};
    levels.direction = OXLUNE_ENDPOINT_DIRECTION_RENDER;
    levels.index = 0;
    levels.levels[0] = -393216;
    levels.flags[1] = OXLUNE_CHANNEL_LEVEL_FLAG_MUTE;
    ASSERT_EQ(0u, device.SetChannelLevels(levels));
    OxluneChannelLevels back{};
    ASSERT_EQ(0u, device.GetChannelLevels(OXLUNE_ENDPOINT_DIRECTION_RENDER, 0, &back));
    EXPECT_EQ(OXLUNE_ENDPOINT_DIRECTION_RENDER, back.direction);
    EXPECT_EQ(-393216, back.levels[0]);
    EXPECT_EQ(OXLUNE_CHANNEL_LEVEL_FLAG_MUTE, back.flags[1]);

    EXPECT_EQ(0u, device.SetSwitch(0, true));
    EXPECT_EQ(0u, device.SetSwitchParameter(0, 8));

    // Sizes the library refuses before asking the driver.
    OxluneEffectParameters block{};
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, device.GetEffectParameters(&block, sizeof(block) + 1));
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, device.GetOutputControls(nullptr, 1));
    OxluneConnectionEntry connection{};
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, device.SetConnections(&connection, 0x40000000));
}

} // namespace
