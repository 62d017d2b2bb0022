// kuvopreset as a script runs it: a process against the test's own simulator and preset
// folder, judged by its exit status and its lines.
#include "LibFixture.h"
#include "service/ChildProcess.h"

#include "driverlib/OxlunePresetStore.h"

#include <atomic>

namespace {

// Each test gets its own preset folder, handed to the command-line program through the
// KUVO_PRESET_FOLDER variable, which is set in this process before any Run.
class PresetCommandLineTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        wchar_t temp[MAX_PATH];
        const DWORD length = ::GetTempPathW(MAX_PATH, temp);
        // GetTempPathW's result ends in a backslash, so the name is appended directly; the process
        // id and tick count keep the folders of concurrent runs apart.
        folder = std::wstring(temp, length) + L"kuvo-preset-cli-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64());
        ASSERT_TRUE(::SetEnvironmentVariableW(L"KUVO_PRESET_FOLDER", folder.c_str()));
    }
    // export.json is deleted first because RemoveAll keeps the folder when a file not its own lies
    // beside the device folders.
    void TearDown() override
    {
        ::SetEnvironmentVariableW(L"KUVO_PRESET_FOLDER", nullptr);
        ::DeleteFileW((folder + L"\\export.json").c_str());
        (void)OxlunePresetStore(folder).RemoveAll(); // what a test leaves behind is only a temporary folder
    }
    RunResult Run(const std::wstring& arguments)
    {
        // Passing --device with the fixture's unique name ties every run to this test's simulator.
        return RunProgram(TestFolder() + L"kuvopreset.exe", L"--device " + name + L" " + arguments);
    }

    std::wstring folder;
};

TEST_F(PresetCommandLineTest, ExitStatusesAndLinesAScriptCanUse)
{
    Plug("KVCLI1");
    // A second device with two analog channels and no SPDIF, for the skipped-channels case below.
    Plug("KVCLI2", nullptr, nullptr, "analog=2 spdif=0");
    Command("mixer-output KVCLI1 0 0 -700 mute");
    // The mixer after -700 mute on output 0:0; loading Recording must bring back exactly this
    // text.
    const std::string saved = sim.Command("mixer KVCLI1");
    ASSERT_EQ(0u, Run(L"save KVCLI1 Recording").exitCode);
    Command("mixer-output KVCLI1 0 0 -2000");
    ASSERT_EQ(0u, Run(L"save KVCLI1 Streaming").exitCode);
    ASSERT_EQ(0u, Run(L"export \"" + folder + L"\\export.json\"").exitCode);

    struct Case {
        const wchar_t* arguments;
        uint32_t exit;
        const char* says; // in its output, standard error included
    };
    // The exit codes in these cases are 1 for usage, 2 for an unknown device, 3 for a refused
    // preset operation and 0 for success. The cases run in order, and the check after the loop
    // relies on the last load being Recording.
    const Case cases[] = {
        {L"", 1, "usage: kuvopreset"},
        {L"load KVCLI1", 1, "usage: kuvopreset"},
        {L"frobnicate KVCLI1 x", 1, "usage: kuvopreset"},
        {L"devices", 0, "KVCLI1\t"},
        {L"list KVCLI1", 0, "First connection\t"},
        {L"load KVNONE Recording", 2, "error: No device with the serial number \"KVNONE\""},
        {L"load KVCLI1 Nothing", 3, "error: Nothing was loaded: There is no preset \"Nothing\""},
        {L"load KVCLI1 a/b", 3, "cannot contain"},
        {L"save KVCLI1 Recording", 3, "exists already"},
        {L"delete KVCLI1 \"First connection\"", 3, "cannot be deleted"},
        {L"load KVCLI1 Recording", 0, "ok loaded \"Recording\" on KVCLI1"},
        {L"import \"export.json.missing\"", 3, "does not exist"},
    };
    for (const Case& c : cases) {
        // The argument is narrowed by cutting each wide character to a byte, which is enough for
        // these ASCII arguments.
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        const RunResult result = Run(c.arguments);
        EXPECT_EQ(c.exit, result.exitCode) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
    EXPECT_EQ(saved, sim.Command("mixer KVCLI1")) << "the last load put Recording back";
    const RunResult list = Run(L"list KVCLI1");
    // Streaming was saved after Recording, so it must appear earlier in the list.
    EXPECT_LT(list.output.find("Streaming\t"), list.output.find("Recording\t")) << "most recent first: " << list.output;

    // The preset on a device with fewer channels: applied where it matches, exit 5.
    std::wstring copy = folder + L"\\KVCLI2";
    ::CreateDirectoryW(copy.c_str(), nullptr);
    // The program reads KVCLI2's presets from its own subfolder, so a copy there offers KVCLI1's
    // Recording to the smaller device.
    ASSERT_TRUE(::CopyFileW((folder + L"\\KVCLI1\\Recording.preset.json").c_str(),
                            (copy + L"\\Recording.preset.json").c_str(), FALSE));
    const RunResult skipped = Run(L"load KVCLI2 Recording");
    EXPECT_EQ(5u, skipped.exitCode) << skipped.output;
    EXPECT_NE(std::string::npos, skipped.output.find("Skipped, the device lacks: Analog Out 3")) << skipped.output;
    EXPECT_EQ(0u, sim.Command("mixer KVCLI2").find("ok bypass=0 bypass-mute=0\n0:0 -700 mute"));

    // A request that fails: exit 4 and the part named.
    Command("fail-next 0x80882D14 0xE0000060");
    const RunResult failed = Run(L"load KVCLI1 Streaming");
    EXPECT_EQ(4u, failed.exitCode) << failed.output;
    EXPECT_NE(std::string::npos, failed.output.find("Not applied: weights (Status=OXLUNE_STATUS_DEVICE_REMOVED)")) << failed.output;
    // Undo returns to the state before the failed load, which is still Recording's, so the mixer
    // matches the saved text.
    EXPECT_EQ(0u, Run(L"undo KVCLI1").exitCode);
    EXPECT_EQ(saved, sim.Command("mixer KVCLI1"));
}

} // namespace
