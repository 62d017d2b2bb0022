// The preset store on its own: files a person or a crash may have damaged, names a file
// system refuses, writers that race, and export and import. No device is involved.
#include "driverlib/OxluneAtomicFile.h"
#include "driverlib/OxlunePresetFile.h"
#include "driverlib/OxlunePresetStore.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Joins the temp path, the purpose, the process id, a per-process counter and the tick count, so
// the folders of separate tests and runs do not meet.
std::wstring UniqueFolder(const wchar_t* what)
{
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    static std::atomic<int> counter{0};
    return std::wstring(temp, length) + L"kuvo-presets-" + what + L"-" + std::to_wstring(::GetCurrentProcessId()) +
           L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
}

// Works depth first: files and subfolders go before the folder itself, since RemoveDirectoryW
// removes only an empty folder. Failures are ignored, and the . and .. entries are skipped so the
// walk does not climb or loop.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found{};
    WnFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search.Get(), &found));
    }
    ::RemoveDirectoryW(folder.c_str());
}

// Returns the names of the plain files directly in the folder; subfolders are neither listed nor
// entered.
std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    WnFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (search) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                files.push_back(found.cFileName);
            }
        } while (::FindNextFileW(search.Get(), &found));
    }
    return files;
}

void WriteRaw(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS replaces any earlier file, so each case starts from exactly these bytes.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
}

std::string ReadRaw(const std::wstring& path)
{
    std::string bytes;
    // Reading is capped at 1 << 24 bytes, 16 MiB; on failure the test is marked failed and goes
    // on.
    EXPECT_TRUE(OxluneReadWholeFile(path, 1 << 24, &bytes).Ok());
    return bytes;
}

// Four outputs and four connections on channels 0 to 3, all at level. Only output 3 is muted, and
// every connection, from point 0:c to 2:c, is on. The one echo entry has a 120 ms delay and
// amplification 500, which the tests below look for.
OxlunePreset SamplePreset(const std::wstring& name, int16_t level = -600)
{
    OxlunePreset preset;
    preset.name = name;
    preset.serial = L"KV000001";
    preset.model = L"Kuvo";
    preset.vendorId = 0x1234;
    preset.productId = 7;
    preset.volumeBypass = true;
    for (uint8_t c = 0; c < 4; ++c) {
        preset.outputs.push_back({OxluneMixerPoint{0, c, {}}, level, c == 3});
        preset.connections.push_back({OxluneMixerPoint{0, c, {}}, OxluneMixerPoint{2, c, {}}, level, true});
    }
    preset.hasEcho = true;
    preset.echo.push_back({0, 120, 500});
    return preset;
}

// Each clock tick is a later time, so that "most recent first" does not hang on the
// wall clock's resolution.
OxlunePresetStore::Clock CountingClock()
{
    // All copies of the clock share this counter. Its seconds field is the tick modulo 60, so
    // times rise strictly for the first 60 calls.
    auto tick = std::make_shared<int>(0);
    return [tick] {
        wchar_t text[40];
        ::swprintf(text, 40, L"2026-01-01T00:00:%02d.000Z", (*tick)++ % 60);
        return std::wstring(text);
    };
}

class PresetStoreTest : public ::testing::Test {
protected:
    void SetUp() override { folder = UniqueFolder(L"store"); }
    void TearDown() override { RemoveTree(folder); }

    std::wstring folder;
    // The store keeps each serial's presets in a subfolder named after the serial.
    std::wstring serialFolder() const { return folder + L"\\KV000001"; }
};

TEST_F(PresetStoreTest, DamagedFilesGiveAClearMessageAndTouchNoOtherPreset)
{
    // Each case edits this valid text at one spot, so the fault it checks is the only one.
    const std::string good = OxlunePresetToText(SamplePreset(L"Bad"));
    // Replaces the first occurrence only; the EXPECT marks the case if the pattern is not in the
    // text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string text;
        OxluneStatus status;
        const wchar_t* says;
    };
    // The truncated case cuts at the last line break before the middle, so it ends on a whole
    // line. The channel case depends on the serializer's tab-indented point arrays. Levels must
    // lie from -9000 to 600, and a name may hold at most 64 characters, as the next test shows.
    const Case cases[] = {
        {"empty", "", OXLUNE_STATUS_INVALID_LENGTH, L"damaged or cut short"},
        {"truncated", good.substr(0, good.rfind('\n', good.size() / 2) + 1), OXLUNE_STATUS_INVALID_LENGTH,
         L"end of input"},
        {"garbage", "\x7f" "ELF\x01\x02", OXLUNE_STATUS_INVALID_LENGTH, L"damaged or cut short"},
        {"not an object", "[1, 2, 3]", OXLUNE_STATUS_INVALID_PARAMETER, L"is not an object"},
        {"newer format", replaced("\"format\": 1", "\"format\": 2"), OXLUNE_STATUS_VERSION_MISMATCH,
         L"newer version (format 2"},
        {"another kind", replaced("kuvo-mixer-preset", "kuvo-settings"), OXLUNE_STATUS_INVALID_PARAMETER,
         L"preset.kind"},
        {"level too high", replaced("\"level\": -600", "\"level\": 601"), OXLUNE_STATUS_INVALID_PARAMETER,
         L"preset.connections[0].level: is 601, outside -9000 to 600"},
        {"level too low", replaced("\"level\": -600", "\"level\": -40000"), OXLUNE_STATUS_INVALID_PARAMETER,
         L"outside -9000 to 600"},
        {"level not a number", replaced("\"level\": -600", "\"level\": \"loud\""), OXLUNE_STATUS_INVALID_PARAMETER,
         L"is not a whole number"},
        {"fractional level", replaced("\"level\": -600", "\"level\": -6.5"), OXLUNE_STATUS_INVALID_PARAMETER,
         L"is not a whole number"},
        {"channel beyond a byte", replaced("[\n\t\t\t\t0,\n\t\t\t\t0\n", "[\n0,\n256\n"),
         OXLUNE_STATUS_INVALID_PARAMETER, L"channel: is 256"},
        {"amplification too high", replaced("\"amplification\": 500", "\"amplification\": 1001"),
         OXLUNE_STATUS_INVALID_PARAMETER, L"amplification: is 1001"},
        {"mute not a switch", replaced("\"mute\": false", "\"mute\": 0"), OXLUNE_STATUS_INVALID_PARAMETER,
         L"is not true or false"},
        {"no outputs", replaced("\"outputs\"", "\"outputz\""), OXLUNE_STATUS_INVALID_PARAMETER,
         L"has no \"outputs\""},
        {"name not UTF-8", replaced("\"name\": \"Bad\"", "\"name\": \"B\xff\xfe\""), OXLUNE_STATUS_INVALID_LENGTH,
         L"damaged"},
        {"name too long", replaced("\"name\": \"Bad\"", "\"name\": \"" + std::string(65, 'n') + "\""),
         OXLUNE_STATUS_INVALID_PARAMETER, L"too long"},
    };
    // Keep is saved first, so every damaged case also checks that it stays readable, listed and
    // byte-for-byte the same.
    OxlunePresetStore store(folder, CountingClock());
    ASSERT_TRUE(store.Save(L"KV000001", SamplePreset(L"Keep", -1200), false).Ok());
    const std::string kept = ReadRaw(serialFolder() + L"\\Keep.preset.json");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRaw(serialFolder() + L"\\Bad.preset.json", c.text);
        // Prefilled so that a Read that fails partway would show as a changed name.
        OxlunePreset read = SamplePreset(L"untouched", 77);
        const OxlunePresetResult result = store.Read(L"KV000001", L"Bad", &read);
        EXPECT_EQ(c.status, result.status);
        EXPECT_NE(std::wstring::npos, result.message.find(c.says)) << std::string(result.message.begin(), result.message.end());
        EXPECT_NE(std::wstring::npos, result.message.find(L"\"Bad\"")) << "names the preset";
        EXPECT_EQ(L"untouched", read.name) << "nothing is taken from a file that fails";

        std::vector<OxlunePresetInfo> list;
        std::vector<std::wstring> problems;
        // List succeeds despite the damaged file, lists only Keep and reports Bad once among the
        // problems.
        ASSERT_TRUE(store.List(L"KV000001", &list, &problems).Ok());
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(L"Keep", list[0].name);
        ASSERT_EQ(1u, problems.size());
        EXPECT_NE(std::wstring::npos, problems[0].find(L"\"Bad\""));

        OxlunePreset keep;
        ASSERT_TRUE(store.Read(L"KV000001", L"Keep", &keep).Ok());
        EXPECT_EQ(-1200, keep.outputs[0].level);
        EXPECT_EQ(kept, ReadRaw(serialFolder() + L"\\Keep.preset.json"));
    }
}

TEST_F(PresetStoreTest, NamesAFileSystemRefusesAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        std::wstring name;
        bool ok;
    };
    // Reserved device names are refused in any case and with an extension, but com10 and CONSOLE
    // are not reserved. Also refused are path and wildcard characters, control characters, a
    // trailing dot or blank, a leading blank, and the first-connection name in any case.
    const Case cases[] = {
        {L"", false},
        {std::wstring(65, L'x'), false},
        {std::wstring(64, L'x'), true},
        {L"CON", false},
        {L"nul.txt", false},
        {L"com1", false},
        {L"LPT9", false},
        {L"com10", true},
        {L"CONSOLE", true},
        {L"Rec/Mix", false},
        {L"Rec\\Mix", false},
        {L"Rec:Mix", false},
        {L"Rec?", false},
        {L"Rec*", false},
        {L"Rec\"Mix\"", false},
        {L"<Rec>", false},
        {L"a|b", false},
        {L"Tab\there", false},
        {L"ends with a dot.", false},
        {L"ends with a blank ", false},
        {L" starts with a blank", false},
        {L"first CONNECTION", false},
        {L"Streaming, 2 mics", true},
        {L"Rückkehr \x266B", true},
    };
    OxlunePresetStore store(folder, CountingClock());
    // With replace false, each good name must create a file that reads back with the same name.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        const OxlunePresetResult result = store.Save(L"KV000001", SamplePreset(c.name), false);
        EXPECT_EQ(c.ok, result.Ok()) << std::string(result.message.begin(), result.message.end());
        if (!c.ok) {
            EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, result.status);
            EXPECT_FALSE(result.message.empty());
        } else {
            OxlunePreset read;
            EXPECT_TRUE(store.Read(L"KV000001", c.name, &read).Ok());
            EXPECT_EQ(c.name, read.name);
        }
    }
    std::vector<OxlunePresetInfo> list;
    std::vector<std::wstring> problems;
    ASSERT_TRUE(store.List(L"KV000001", &list, &problems).Ok());
    // The five accepted names are the 64 x's, com10, CONSOLE, the comma name and the non-ASCII
    // name.
    EXPECT_EQ(5u, list.size()) << "only the good names left files";
    // No extra file was left, such as a first-connection state or a temporary file.
    EXPECT_EQ(list.size(), FilesIn(serialFolder()).size()) << "and no other file";

    // The serial becomes a folder name, so a serial with a separator is refused too.
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, store.Save(L"..\\evil", SamplePreset(L"x"), false).status)
        << "a serial never leaves the store's folder";
}

TEST_F(PresetStoreTest, ListIsMostRecentFirstAndRenameDeleteKeepTheOthers)
{
    OxlunePresetStore store(folder, CountingClock());
    // With the counting clock these get successive times: Monday, then Recording, then Streaming.
    for (const wchar_t* name : {L"Monday", L"Recording", L"Streaming"}) {
        ASSERT_TRUE(store.Save(L"KV000001", SamplePreset(name), false).Ok());
    }
    // Names are compared without regard to case, so recording clashes with Recording when replace
    // is false.
    EXPECT_EQ(OXLUNE_STATUS_IN_USE, store.Save(L"KV000001", SamplePreset(L"recording", 0), false).status)
        << "names differ by case only on no file system here";
    // Replacing gives Monday a later time than Streaming, so Monday leads the list.
    ASSERT_TRUE(store.Save(L"KV000001", SamplePreset(L"Monday", -300), true).Ok()) << "replaced, now the newest";

    auto names = [&] {
        std::vector<OxlunePresetInfo> list;
        std::vector<std::wstring> problems;
        EXPECT_TRUE(store.List(L"KV000001", &list, &problems).Ok());
        std::wstring joined;
        for (const OxlunePresetInfo& info : list) {
            joined += info.name + L";";
        }
        return joined;
    };
    EXPECT_EQ(L"Monday;Streaming;Recording;", names());

    EXPECT_EQ(OXLUNE_STATUS_IN_USE, store.Rename(L"KV000001", L"Recording", L"Streaming").status);
    ASSERT_TRUE(store.Rename(L"KV000001", L"Recording", L"Tracking").Ok());
    // Tracking keeps Recording's time and so keeps its last place.
    EXPECT_EQ(L"Monday;Streaming;Tracking;", names()) << "a rename keeps the saved time";
    OxlunePreset read;
    ASSERT_TRUE(store.Read(L"KV000001", L"Tracking", &read).Ok());
    EXPECT_EQ(L"Tracking", read.name);
    EXPECT_EQ(OXLUNE_STATUS_OBJECT_NOT_FOUND, store.Read(L"KV000001", L"Recording", &read).status);
    EXPECT_EQ(OXLUNE_STATUS_INVALID_PARAMETER, store.Rename(L"KV000001", L"Tracking", L"a/b").status);
    EXPECT_EQ(OXLUNE_STATUS_OBJECT_NOT_FOUND, store.Rename(L"KV000001", L"Nothing", L"Else").status);

    ASSERT_TRUE(store.Delete(L"KV000001", L"Streaming").Ok());
    EXPECT_EQ(OXLUNE_STATUS_OBJECT_NOT_FOUND, store.Delete(L"KV000001", L"Streaming").status);
    EXPECT_EQ(L"Monday;Tracking;", names());

    // Only the first SaveFirstConnection writes; the second returns ALREADY_DONE and leaves -100
    // in place.
    ASSERT_TRUE(store.SaveFirstConnection(L"KV000001", SamplePreset(L"x", -100)).Ok());
    EXPECT_EQ(OXLUNE_STATUS_ALREADY_DONE, store.SaveFirstConnection(L"KV000001", SamplePreset(L"x", -200)).status);
    ASSERT_TRUE(store.ReadFirstConnection(L"KV000001", &read).Ok());
    EXPECT_EQ(-100, read.outputs[0].level) << "the first one is kept";
    // The first-connection state cannot be deleted under its reserved name, and List never shows
    // it.
    EXPECT_EQ(OXLUNE_STATUS_NOT_ALLOWED, store.Delete(L"KV000001", kOxluneFirstConnectionName).status);
    EXPECT_TRUE(store.ReadFirstConnection(L"KV000001", &read).Ok());
    EXPECT_EQ(L"Monday;Tracking;", names()) << "the first-connection state is not one of the presets";
}

TEST_F(PresetStoreTest, RemoveAllTakesEveryDeviceAndSaysWhatStays)
{
    OxlunePresetStore store(folder, CountingClock());
    for (const wchar_t* serial : {L"KV000001", L"KV000002"}) {
        ASSERT_TRUE(store.Save(serial, SamplePreset(L"Monday"), false).Ok());
        ASSERT_TRUE(store.SaveFirstConnection(serial, SamplePreset(L"x")).Ok());
    }
    // notes.txt lies in a device folder, while export.json sits at the top level beside the device
    // folders.
    WriteRaw(folder + L"\\KV000002\\notes.txt", "not a preset");
    WriteRaw(folder + L"\\export.json", "{}");

    // Something of someone else's beside the devices: the devices go, the folder stays.
    const OxlunePresetResult kept = store.RemoveAll();
    // The status is nonzero because export.json is not the store's; the devices are still removed
    // and the folder is kept.
    EXPECT_NE(0u, kept.status);
    EXPECT_NE(std::wstring::npos, kept.message.find(folder)) << "the message names what stays";
    EXPECT_TRUE(store.Serials().empty());
    EXPECT_EQ(std::vector<std::wstring>{L"export.json"}, FilesIn(folder));

    ASSERT_TRUE(::DeleteFileW((folder + L"\\export.json").c_str()));
    // With nothing foreign left, RemoveAll also takes the top folder.
    EXPECT_TRUE(store.RemoveAll().Ok());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(folder.c_str())) << "the folder itself is gone";
    EXPECT_TRUE(store.RemoveAll().Ok()) << "nothing left to remove is no failure";
}

TEST_F(PresetStoreTest, WritersRacingLoseNothingAndLeaveNoHalfFile)
{
    // Two writers replace the same preset and each writes its own; a reader reads the
    // shared one all the while. Every read must find a whole preset by one of them.
    OxlunePresetStore first(folder);
    // Two separate store objects on one folder, both with the default clock.
    OxlunePresetStore second(folder);
    ASSERT_TRUE(first.Save(L"KV000001", SamplePreset(L"Shared", 0), true).Ok());
    constexpr int kRounds = 150;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> badReads{0};
    std::mutex mutex;
    std::string firstFailure;
    auto writer = [&](OxlunePresetStore* store, int16_t level, const wchar_t* own) {
        for (int i = 0; i < kRounds; ++i) {
            OxlunePreset shared = SamplePreset(L"Shared", level);
            // One to four outputs, so consecutive files differ in length.
            shared.outputs.resize(1 + i % 4); // the files' lengths differ, so a torn one shows
            // Each round replaces Shared and adds one preset named after the writer and the round,
            // A0 to A149 and B0 to B149.
            for (const OxlunePresetResult& r : {store->Save(L"KV000001", shared, true),
                                                store->Save(L"KV000001", SamplePreset(own + std::to_wstring(i), level),
                                                            false)}) {
                if (!r.Ok()) {
                    ++failures;
                    // The lock guards only the text; the counter is atomic.
                    std::lock_guard<std::mutex> lock(mutex);
                    const std::string text(r.message.begin(), r.message.end());
                    if (firstFailure.find(text) == std::string::npos) {
                        firstFailure += text + "\n";
                    }
                }
            }
        }
    };
    std::thread reader([&] {
        while (!done) {
            OxlunePreset read;
            const OxlunePresetResult result = first.Read(L"KV000001", L"Shared", &read);
            // Every read must give a whole preset, either the starting one (level 0) or one from a
            // writer (-100 or -200).
            if (!result.Ok() || (read.outputs[0].level != -100 && read.outputs[0].level != -200 &&
                                 read.outputs[0].level != 0)) {
                ++badReads;
            }
            ::Sleep(1); // a panel reads now and then, it does not spin on the file

        }
    });
    std::thread a(writer, &first, int16_t(-100), L"A");
    std::thread b(writer, &second, int16_t(-200), L"B");
    a.join();
    b.join();
    // Set only after both writers have finished, so the reader runs through the whole race.
    done = true;
    reader.join();
    EXPECT_EQ(0, failures.load()) << firstFailure;
    EXPECT_EQ(0, badReads.load());

    std::vector<OxlunePresetInfo> list;
    std::vector<std::wstring> problems;
    ASSERT_TRUE(first.List(L"KV000001", &list, &problems).Ok());
    // 150 rounds times two writers, plus Shared, gives 301.
    EXPECT_EQ(2u * kRounds + 1, list.size()) << "every preset of both writers is there";
    EXPECT_TRUE(problems.empty());
    for (const std::wstring& file : FilesIn(serialFolder())) {
        EXPECT_EQ(std::wstring::npos, file.find(L".tmp")) << "left behind: " << std::string(file.begin(), file.end());
    }
}

TEST_F(PresetStoreTest, ExportImportRoundTripIntoAFreshFolder)
{
    OxlunePresetStore store(folder, CountingClock());
    ASSERT_TRUE(store.Save(L"KV000001", SamplePreset(L"Recording", -300), false).Ok());
    ASSERT_TRUE(store.Save(L"KV000001", SamplePreset(L"Streaming", -400), false).Ok());
    ASSERT_TRUE(store.Save(L"KV000002", SamplePreset(L"Live", -500), false).Ok());
    // The first-connection state of KV000002, at -700 and with an empty name.
    ASSERT_TRUE(store.SaveFirstConnection(L"KV000002", SamplePreset(L"", -700)).Ok());
    // A damaged preset in KV000001's folder, to check that Export names it and goes on.
    WriteRaw(serialFolder() + L"\\Broken.preset.json", "{\"format\": 1,");
    const std::wstring exported = folder + L"\\export.json";
    std::vector<std::wstring> problems;
    ASSERT_TRUE(store.Export(exported, &problems).Ok());
    ASSERT_EQ(1u, problems.size()) << "the damaged preset is named, the rest exported";
    EXPECT_NE(std::wstring::npos, problems[0].find(L"Broken"));

    const std::wstring otherFolder = UniqueFolder(L"import");
    OxlunePresetStore fresh(otherFolder, CountingClock());
    std::vector<OxluneSettingsDevice> held;
    // Inspect reads the export's two devices without writing anything into the fresh store.
    ASSERT_TRUE(fresh.Inspect(exported, &held).Ok());
    ASSERT_EQ(2u, held.size());
    EXPECT_TRUE(fresh.Serials().empty()) << "inspecting changes nothing";

    OxlunePresetResult imported = fresh.Import(exported);
    ASSERT_TRUE(imported.Ok()) << std::string(imported.message.begin(), imported.message.end());
    // Three presets over two devices and one first-connection state; the broken preset was never
    // exported.
    EXPECT_EQ(L"Imported 3 presets for 2 devices and 1 first-connection states.", imported.message);
    OxlunePreset read;
    ASSERT_TRUE(fresh.Read(L"KV000001", L"Streaming", &read).Ok());
    // Connection 3 at -400 and connected, output 3 muted and a delay of 120 show that
    // SamplePreset's values survived the round trip.
    EXPECT_EQ(-400, read.connections[3].level);
    EXPECT_TRUE(read.connections[3].connected);
    EXPECT_TRUE(read.outputs[3].mute);
    ASSERT_EQ(1u, read.echo.size());
    EXPECT_EQ(120u, read.echo[0].delayMs);
    ASSERT_TRUE(fresh.ReadFirstConnection(L"KV000002", &read).Ok());
    EXPECT_EQ(-700, read.outputs[0].level);

    // Importing the same file again clashes with every name, so each preset gets " (2)" and the
    // message says which.
    imported = fresh.Import(exported);
    ASSERT_TRUE(imported.Ok());
    EXPECT_NE(std::wstring::npos, imported.message.find(L"KV000001: \"Recording\" as \"Recording (2)\""));
    EXPECT_TRUE(fresh.Exists(L"KV000002", L"Live (2)"));

    // A damaged export adds nothing, not even the devices before the fault.
    std::string text = ReadRaw(exported);
    // An entry "level": v becomes "level": 9999, "x": v, which puts the level above 600 and moves
    // the old value to another key.
    const size_t last = text.rfind("\"level\"");
    text.replace(last, 7, "\"level\": 9999, \"x\"");
    WriteRaw(exported, text);
    const std::wstring emptyFolder = UniqueFolder(L"import-bad");
    OxlunePresetStore untouched(emptyFolder);
    imported = untouched.Import(exported);
    EXPECT_FALSE(imported.Ok());
    EXPECT_NE(std::wstring::npos, imported.message.find(L"9999"))
        << std::string(imported.message.begin(), imported.message.end());
    // The whole file is checked before anything is written, so damage near its end still leaves
    // the store empty.
    EXPECT_TRUE(untouched.Serials().empty());
    // TearDown removes only the fixture's folder, so the two import folders are removed here.
    RemoveTree(otherFolder);
    RemoveTree(emptyFolder);
}

} // namespace
