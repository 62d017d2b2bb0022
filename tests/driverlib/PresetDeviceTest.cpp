// Presets on a simulated device: what is saved is what a load puts back, through the
// device's own requests; what another layout lacks is skipped by name; a failed request
// is reported part by part and "Undo load" still works once the device is back.
#include "LibFixture.h"

#include "driverlib/OxluneDevice.h"
#include "driverlib/OxlunePresetDevice.h"
#include "driverlib/OxlunePresetStore.h"

#include <atomic>

namespace {

// Cuts each wide character to its low byte; it is used only to make failure messages of ASCII text
// readable.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Each test gets a simulator and a preset store in its own temporary folder, which TearDown
// removes again.
class PresetDeviceTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        wchar_t temp[MAX_PATH];
        const DWORD length = ::GetTempPathW(MAX_PATH, temp);
        // The counter keeps two SetUps in the same process and the same tick from sharing a
        // folder.
        static std::atomic<int> counter{0};
        folder = std::wstring(temp, length) + L"kuvo-preset-device-" + std::to_wstring(::GetCurrentProcessId()) +
                 L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
        store = std::make_unique<OxlunePresetStore>(folder);
    }
    void TearDown() override
    {
        (void)store->RemoveAll(); // what a test leaves behind is only a temporary folder
    }

    // Plugs and opens a device.
    void Open(const std::string& serial, OxluneDevice* device, const std::string& options = "")
    {
        // The plug answer's two key words identify the new device among the kernel's records, and
        // the record found is what Open takes.
        uint32_t key0 = 0, key1 = 0;
        Plug(serial, &key0, &key1, options);
        for (const OxluneDeviceRecord& r : sim.Kernel().Devices()) {
            if (r.key0 == key0 && r.key1 == key1) {
                ASSERT_EQ(0u, device->Open(name.c_str(), r));
                return;
            }
        }
        // Reached only when no record carries the key that plug returned.
        FAIL() << "not plugged: " << serial;
    }

    std::string Connection(const std::string& serial, const std::string& output, const std::string& input)
    {
        // Returns the simulator's raw answer for one output-input pair, which the tests compare as
        // text before and after.
        return sim.Command("mixer-connection " + serial + " " + output + " " + input);
    }
    std::string Echo(const std::string& serial, int channel)
    {
        return sim.Command("echo " + serial + " " + std::to_string(channel));
    }

    // A state unlike the simulator's first one in every kind of value.
    void ChangeEverything(OxluneDevice& device, const std::string& serial, int16_t level)
    {
        // Every value follows level. With -1200, output 0:0 gets -1200 muted, output 5:1 gets
        // -1300, the two connections get -1200 off and -1250 on, and the echo value is 120. Since
        // -1200 % 200 is 0, bypass is on and bypass mute is off; with -900 it is the reverse.
        Command("mixer-output " + serial + " 0 0 " + std::to_string(level) + " mute");
        Command("mixer-output " + serial + " 5 1 " + std::to_string(level - 100));
        Command("mixer-connect " + serial + " 0:0 2:0 " + std::to_string(level) + " off");
        Command("mixer-connect " + serial + " 5:1 0:3 " + std::to_string(level - 50) + " on");
        // An ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_EQ(0u, device.SetVolumeBypass(level % 200 == 0));
        ASSERT_EQ(0u, device.SetBypassMute(level % 200 != 0));
        OxluneEffectParameters block{};
        block.parameter = OXLUNE_EFFECT_PARAMETER_ECHO_A;
        block.count = 1;
        block.values[0] = {1, static_cast<uint32_t>(-level / 10)};
        ASSERT_EQ(0u, device.SetEffectParameters(&block, sizeof(block)));
    }

    std::wstring folder;
    std::unique_ptr<OxlunePresetStore> store;
};

TEST_F(PresetDeviceTest, SaveChangeLoadPutsEveryKindOfValueBackAndUndoReturnsTheChange)
{
    OxluneDevice device;
    Open("KVP1", &device);
    ChangeEverything(device, "KVP1", -1200);
    const std::string savedMixer = sim.Command("mixer KVP1");
    const std::string savedWeightA = Connection("KVP1", "0:0", "2:0");
    const std::string savedWeightB = Connection("KVP1", "5:1", "0:3");
    const std::string savedEcho = Echo("KVP1", 1);
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(*store, device, L"Monday", false).Ok());

    ChangeEverything(device, "KVP1", -3000);
    const std::string changedMixer = sim.Command("mixer KVP1");
    // These checks make sure the second change really differs, or the checks after Load would
    // prove nothing.
    ASSERT_NE(savedMixer, changedMixer);
    ASSERT_NE(savedWeightB, Connection("KVP1", "5:1", "0:3"));
    ASSERT_NE(savedEcho, Echo("KVP1", 1));

    OxlunePresetApplyReport report;
    // Load also records the state it replaced, which ReadLastLoad and UndoLoad use below.
    const OxlunePresetResult loaded = OxlunePresetDevice::Load(*store, device, L"Monday", &report);
    ASSERT_TRUE(loaded.Ok()) << Narrow(loaded.message);
    EXPECT_TRUE(report.skipped.empty()) << Narrow(report.Text());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(savedMixer, sim.Command("mixer KVP1"));
    EXPECT_EQ(savedWeightA, Connection("KVP1", "0:0", "2:0"));
    EXPECT_EQ(savedWeightB, Connection("KVP1", "5:1", "0:3"));
    EXPECT_EQ(savedEcho, Echo("KVP1", 1));

    OxluneLastLoad lastLoad;
    ASSERT_TRUE(store->ReadLastLoad(L"KVP1", &lastLoad).Ok());
    EXPECT_EQ(L"Monday", lastLoad.name);
    OxlunePreset first;
    EXPECT_TRUE(store->ReadFirstConnection(L"KVP1", &first).Ok()) << "a load keeps the state a device never kept";

    // Undo brings back the -3000 state that was current just before Load.
    ASSERT_TRUE(OxlunePresetDevice::UndoLoad(*store, device, &report).Ok());
    EXPECT_EQ(changedMixer, sim.Command("mixer KVP1"));
    EXPECT_NE(savedWeightB, Connection("KVP1", "5:1", "0:3"));
    EXPECT_NE(savedEcho, Echo("KVP1", 1));
}

TEST_F(PresetDeviceTest, ALoadOnAnotherLayoutAppliesWhatMatchesAndNamesWhatItSkipped)
{
    OxluneDevice big;
    Open("KVBIG", &big);
    ChangeEverything(big, "KVBIG", -900);
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(*store, big, L"Studio", false).Ok());
    OxlunePreset preset;
    ASSERT_TRUE(store->Read(L"KVBIG", L"Studio", &preset).Ok());

    OxluneDevice small;
    // Four analog channels, no SPDIF and no echo give fewer channels than the preset was saved
    // from.
    Open("KVSMALL", &small, "analog=4 spdif=0 noecho");
    const std::string before = sim.Command("mixer KVSMALL");
    OxlunePresetApplyReport report;
    // Apply takes the preset straight from memory, not through the store.
    const OxlunePresetResult applied = OxlunePresetDevice::Apply(small, preset, &report);
    ASSERT_TRUE(applied.Ok()) << Narrow(applied.message);
    EXPECT_NE(before, sim.Command("mixer KVSMALL"));
    // -900 % 200 is -100, so bypass is off and bypass mute on; output 0:0 at -900 muted exists on
    // the small device.
    EXPECT_EQ(0u, sim.Command("mixer KVSMALL").find("ok bypass=0 bypass-mute=1\n0:0 -900 mute"))
        << sim.Command("mixer KVSMALL");
    // The second connection from ChangeEverything, at -900 - 50 = -950 and on, is applied.
    EXPECT_EQ("ok -950 on", Connection("KVSMALL", "5:1", "0:3"));

    const std::wstring text = report.Text();
    // Every channel and part the small device lacks must be named in the report.
    for (const wchar_t* lacks : {L"Analog Out 5", L"Analog Out 16", L"SPDIF Out 1", L"Analog In 5", L"SPDIF In 2",
                                 L", Out 5", L", SPDIF 1", L"the effect plug-in"}) {
        EXPECT_NE(std::wstring::npos, text.find(lacks)) << Narrow(lacks) << " in " << Narrow(text);
    }
    // Channels the small device does have must not appear among the lacking ones.
    for (const wchar_t* has : {L"Analog Out 4,", L"Analog In 4,", L"Virtual In 1"}) {
        EXPECT_EQ(std::wstring::npos, text.find(has)) << Narrow(has) << " is on the device";
    }
    EXPECT_NE(std::wstring::npos, text.find(L"Applied: output levels and mutes, weights"));
}

TEST_F(PresetDeviceTest, AFileThatFailsAppliesNothingAndKeepsTheUndoState)
{
    OxluneDevice device;
    Open("KVF1", &device);
    ChangeEverything(device, "KVF1", -600);
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(*store, device, L"Good", false).Ok());
    ChangeEverything(device, "KVF1", -2000);
    OxlunePresetApplyReport report;
    ASSERT_TRUE(OxlunePresetDevice::Load(*store, device, L"Good", &report).Ok());
    OxluneLastLoad undoBefore;
    ASSERT_TRUE(store->ReadLastLoad(L"KVF1", &undoBefore).Ok());

    // A newer writer's file in the device's folder.
    const std::wstring path = folder + L"\\KVF1\\Newer.preset.json";
    // The file is written directly, not through the store, the way a file from a newer format
    // would arrive.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const char text[] = "{\"format\": 2, \"kind\": \"kuvo-mixer-preset\"}";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, text, sizeof(text) - 1, &written, nullptr));
    ::CloseHandle(file);

    const std::string mixer = sim.Command("mixer KVF1");
    // The format 2 file is refused as a version mismatch.
    const OxlunePresetResult loaded = OxlunePresetDevice::Load(*store, device, L"Newer", &report);
    EXPECT_EQ(OXLUNE_STATUS_VERSION_MISMATCH, loaded.status);
    EXPECT_EQ(0u, loaded.message.find(L"Nothing was loaded")) << Narrow(loaded.message);
    // The mixer text is unchanged, so no part was applied.
    EXPECT_EQ(mixer, sim.Command("mixer KVF1"));
    OxluneLastLoad undoAfter;
    ASSERT_TRUE(store->ReadLastLoad(L"KVF1", &undoAfter).Ok());
    EXPECT_EQ(L"Good", undoAfter.name) << "the failed load did not take the undo state's place";
}

TEST_F(PresetDeviceTest, ADeviceThatGoesAwayMidLoadIsReportedAndUndoWorksWhenItIsBack)
{
    // Held by pointer so the object can be destroyed before the device is unplugged.
    auto device = std::make_unique<OxluneDevice>();
    Open("KVGONE", device.get());
    ChangeEverything(*device, "KVGONE", -1500);
    ASSERT_TRUE(OxlunePresetDevice::SaveCurrent(*store, *device, L"Night", false).Ok());
    ChangeEverything(*device, "KVGONE", -400);
    const std::string beforeLoad = sim.Command("mixer KVGONE");
    const std::string weightBeforeLoad = Connection("KVGONE", "5:1", "0:3");

    // The weights' request is the one the device does not answer any more; every request
    // after it fails as well.
    Command("fail-next 0x80882D14 0xE0000060");
    Command("fail-next 0x80882D18 0xE0000060");
    Command("fail-next 0x80882D20 0xE0000060");
    Command("fail-next 0x80882E40 0xE0000060 2");
    OxlunePresetApplyReport report;
    const OxlunePresetResult loaded = OxlunePresetDevice::Load(*store, *device, L"Night", &report);
    EXPECT_EQ(OXLUNE_STATUS_DEVICE_REMOVED, loaded.status);
    // Only the output levels and mutes went through before the weights request failed.
    EXPECT_EQ(std::vector<std::wstring>{L"output levels and mutes"}, report.applied);
    ASSERT_EQ(5u, report.failed.size()) << Narrow(report.Text());
    EXPECT_EQ(L"weights (Status=OXLUNE_STATUS_DEVICE_REMOVED)", report.failed[0]);
    EXPECT_NE(std::wstring::npos, loaded.message.find(L"Not applied: weights")) << Narrow(loaded.message);

    device.reset();
    Command("unplug KVGONE");
    auto back = std::make_unique<OxluneDevice>();
    Open("KVGONE", back.get()); // a replugged simulator device starts afresh
    // The fresh device differs from the state before the load, so the undo below has something to
    // change.
    ASSERT_NE(beforeLoad, sim.Command("mixer KVGONE"));
    // The undo state saved before the failed load stays stored under the serial, so the new device
    // object can use it.
    ASSERT_TRUE(OxlunePresetDevice::UndoLoad(*store, *back, &report).Ok()) << Narrow(report.Text());
    EXPECT_EQ(beforeLoad, sim.Command("mixer KVGONE"));
    EXPECT_EQ(weightBeforeLoad, Connection("KVGONE", "5:1", "0:3"));
}

} // namespace
