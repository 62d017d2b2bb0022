// The presets dialog in process, worked from a second thread as a person works it while
// its modal loop runs on the test's thread: names typed into the name dialog, buttons
// pressed, the list and the last-loaded line read, the confirmation answered; the
// simulator's mixer shows what reached the device.
#include "PageTestSupport.h"
#include "controlpanel/FormDevice.h"
#include "controlpanel/FormPresets.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxlunePresetDevice.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the text with a timed WM_GETTEXT rather than a plain send, because the window's thread may
// be busy in the dialog's modal loop; after 5 s the zeroed buffer comes back as an empty string,
// and texts over 511 characters are cut at 511.
std::wstring Text(HWND window)
{
    wchar_t text[512] = {};
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &ignored);
    return text;
}

// Polls for a top-level dialog (class #32770) with exactly this caption and waits until it is also
// visible; the value returned is whatever the last poll found.
HWND FindDialog(const std::wstring& caption)
{
    HWND found = nullptr;
    PollUntil([&] {
        found = ::FindWindowW(L"#32770", caption.c_str());
        return found != nullptr && ::IsWindowVisible(found);
    });
    return found;
}

// Returns the list box's strings in list order; a count of LB_ERR leaves the vector empty.
std::vector<std::wstring> ListItems(HWND list)
{
    std::vector<std::wstring> items;
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        // LB_GETTEXTLEN leaves out the terminator, so only texts of at most 126 characters are
        // copied into the 128-character buffer; a longer one is kept as an empty string.
        if (::SendMessageW(list, LB_GETTEXTLEN, i, 0) < 127) {
            ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        }
        items.push_back(text);
    }
    return items;
}

// Posted, not sent: the button's handler may open a modal name dialog or message box, and a send
// would wait until it closed, leaving this thread unable to find and answer it. The lParam carries
// the button's handle, as a real click does.
void Press(HWND dialog, int id)
{
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// Each test gets its own preset folder and a simulator with one plugged device, KVDLG1, to which
// the client is connected before the test body runs.
class PresetDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is unique per process and tick count, so parallel or repeated runs do not
        // share presets.
        wchar_t temp[MAX_PATH];
        const DWORD length = ::GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp, length) + L"kuvo-preset-dialog-" + std::to_wstring(::GetCurrentProcessId()) +
                 L"-" + std::to_wstring(::GetTickCount64());
        // The store takes its folder from this variable; the next assertion checks that
        // DefaultFolder really follows it.
        ASSERT_TRUE(::SetEnvironmentVariableW(L"KUVO_PRESET_FOLDER", folder.c_str()));
        ASSERT_EQ(OxlunePresetStore::DefaultFolder(), folder) << "the simulator is enabled in the test prefix";
        name = SimUniqueName(L"presets");
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
        // The simulator answers "ok" followed by the two hex halves of the new device's key.
        const std::string answer = sim.Command("plug KVDLG1");
        unsigned long k0 = 0, k1 = 0;
        ASSERT_EQ(2, std::sscanf(answer.c_str(), "ok %lx %lx", &k0, &k1)) << answer;
        key = OxluneDeviceKey{static_cast<uint32_t>(k0), static_cast<uint32_t>(k1)};
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        bool changed = false;
        // Without a refresh the client would not list the device just plugged, and FindDevice and
        // the dialog would not see it.
        ASSERT_EQ(0u, client.RefreshDevices(&changed));
    }
    // The client is disconnected before the simulator stops, and the variable is cleared so later
    // tests get the default folder again.
    void TearDown() override
    {
        client.Disconnect();
        sim.Stop();
        ::SetEnvironmentVariableW(L"KUVO_PRESET_FOLDER", nullptr);
        (void)OxlunePresetStore(folder).RemoveAll(); // what a test leaves behind is only a temporary folder
    }

    // The simulator's mixer state of the device as text; the tests only compare these strings for
    // equality.
    std::string Mixer() { return sim.Command("mixer KVDLG1"); }

    std::wstring folder;
    std::wstring name;
    SimDriver sim;
    OxluneCplClient client;
    OxluneDeviceKey key{};
};

// One person's session in a single dialog: refused name, save, load, undo, rename and delete, each
// step checked after the dialog closes.
TEST_F(PresetDialogTest, SaveLoadUndoRenameDeleteAsAPersonDoesThem)
{
    // A known state before the save, so that the later change and the load can be told apart.
    sim.Command("mixer-output KVDLG1 0 0 -1200 mute");
    const std::string monday = Mixer();

    // What the person sees and the device has at each step, read on the working thread
    // and checked here once the dialog is closed.
    std::vector<std::wstring> lists;
    std::vector<std::wstring> lastLines;
    std::wstring nameProblem;
    std::string afterLoad;
    std::string afterUndo;
    std::string changed;
    std::atomic<bool> finished{false};
    // Started before the dialog opens; it answers the delete confirmation with Yes and keeps its
    // text.
    BoxWatcher confirmations(L"Kuvo Control Panel", IDYES);

    // Every captured result is written only on this thread and read only after the join, which
    // orders the writes before the reads.
    std::thread person([&] {
        HWND dialog = FindDialog(L"Mixer Presets - KVDLG1");
        if (dialog == nullptr) {
            return;
        }
        HWND list = ::GetDlgItem(dialog, IDC_PRESET_LIST);
        HWND last = ::GetDlgItem(dialog, IDC_PRESET_LAST);
        // Records the list joined with ";" and the last-loaded line together, so lists and
        // lastLines grow in step.
        auto snapshot = [&] {
            std::wstring joined;
            for (const std::wstring& item : ListItems(list)) {
                joined += item + L";";
            }
            lists.push_back(joined);
            lastLines.push_back(Text(last));
        };
        // Returns the name dialog so the caller can read its problem line, or a null handle if it
        // never appeared.
        auto typeName = [&](const wchar_t* caption, const wchar_t* text) {
            HWND ask = FindDialog(caption);
            if (ask == nullptr) {
                return HWND{};
            }
            ::SendMessageW(::GetDlgItem(ask, IDC_PRESET_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
            Press(ask, IDOK);
            return ask;
        };
        snapshot(); // 0: nothing saved yet

        Press(dialog, IDC_PRESET_SAVE);
        // The colon is refused, so the name dialog stays open showing the problem and the second
        // typeName finds the same dialog and retypes the name.
        HWND ask = typeName(L"Save Preset", L"Mon:day");
        PollUntil([&] { return !Text(::GetDlgItem(ask, IDC_PRESET_NAME_PROBLEM)).empty(); });
        nameProblem = Text(::GetDlgItem(ask, IDC_PRESET_NAME_PROBLEM));
        typeName(L"Save Preset", L"Monday");
        PollUntil([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1; });
        snapshot(); // 1: saved

        sim.Command("mixer-output KVDLG1 0 0 -3000");
        changed = Mixer();
        ::SendMessageW(list, LB_SETCURSEL, 0, 0);
        Press(dialog, IDC_PRESET_LOAD);
        PollUntil([&] { return Text(last) == L"Last loaded: Monday"; });
        afterLoad = Mixer();
        snapshot(); // 2: loaded

        Press(dialog, IDC_PRESET_UNDO);
        PollUntil([&] { return Text(last) == L"Last loaded: none"; });
        afterUndo = Mixer();

        Press(dialog, IDC_PRESET_RENAME);
        typeName(L"Rename Preset", L"Tuesday");
        PollUntil([&] { return ListItems(list) == std::vector<std::wstring>{L"Tuesday"}; });
        snapshot(); // 3: renamed

        // The watcher answers Yes; the list then empties.
        Press(dialog, IDC_PRESET_DELETE); // the confirmation is answered Yes
        PollUntil([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 0; });
        snapshot(); // 4: deleted
        // Closing the dialog ends FormPresets::Run on the test thread; finished is set only when
        // every step was reached.
        Press(dialog, IDCANCEL);
        finished = true;
    });
    // Runs the modal loop on the test's thread until the person thread presses Cancel.
    FormPresets::Run(client, key, nullptr);
    person.join();

    ASSERT_TRUE(finished.load());
    ASSERT_EQ(5u, lists.size());
    EXPECT_EQ(L"", lists[0]);
    EXPECT_EQ(L"Last loaded: none", lastLines[0]);
    EXPECT_NE(std::wstring::npos, nameProblem.find(L"cannot contain")) << "a name a file cannot hold is refused";
    EXPECT_EQ(L"Monday;", lists[1]);
    EXPECT_NE(monday, changed);
    EXPECT_EQ(monday, afterLoad);
    EXPECT_EQ(L"Last loaded: Monday", lastLines[2]);
    EXPECT_EQ(changed, afterUndo);
    EXPECT_EQ(L"Tuesday;", lists[3]);
    EXPECT_EQ(L"", lists[4]);
    // Exactly one box: the delete confirmation, with the preset's current name.
    const std::vector<std::wstring> boxes = confirmations.Take();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Delete the preset \"Tuesday\"?", boxes[0]);
}

// The first-connection state is kept, then the mixer is changed so that restoring it is visible.
TEST_F(PresetDialogTest, RestoreFirstConnectionAsksFirstAndAnUnpluggedDeviceIsSaidSo)
{
    const std::string first = Mixer();
    OxlunePresetStore store(folder);
    OxluneDevice* device = client.FindDevice(key);
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(OxlunePresetDevice::KeepFirstConnection(store, *device).Ok());
    sim.Command("mixer-output KVDLG1 0 1 -2500 mute");
    const std::string later = Mixer();
    ASSERT_NE(first, later);

    std::string afterNo;
    std::string afterYes;
    std::vector<std::wstring> said;
    std::thread person([&] {
        HWND dialog = FindDialog(L"Mixer Presets - KVDLG1");
        if (dialog == nullptr) {
            return;
        }
        {
            // Each watcher lives only for its step, so a box is answered by the one watcher whose
            // answer that step needs; the destructor stops and joins its thread.
            BoxWatcher no(L"Kuvo Control Panel", IDNO);
            Press(dialog, IDC_PRESET_FIRST);
            // Loops until the question has been read and answered No; said then holds its text.
            PollUntil([&] {
                std::vector<std::wstring> texts = no.Take();
                said.insert(said.end(), texts.begin(), texts.end());
                return !said.empty();
            });
        }
        afterNo = Mixer();
        {
            BoxWatcher yes(L"Kuvo Control Panel", IDYES);
            Press(dialog, IDC_PRESET_FIRST);
            PollUntil([&] { return Text(::GetDlgItem(dialog, IDC_PRESET_LAST)) == L"Last loaded: First connection"; });
            afterYes = Mixer();
        }
        // The device is unplugged while the dialog is open; the client still lists its object.
        sim.Command("unplug KVDLG1");
        {
            // The default watcher answers OK, for the error box that the failed undo shows.
            BoxWatcher ok;
            Press(dialog, IDC_PRESET_UNDO);
            PollUntil([&] {
                std::vector<std::wstring> texts = ok.Take();
                said.insert(said.end(), texts.begin(), texts.end());
                return said.size() >= 2;
            });
        }
        Press(dialog, IDCANCEL);
    });
    FormPresets::Run(client, key, nullptr);
    person.join();

    // Two texts: the restore question and the failure message.
    ASSERT_EQ(2u, said.size());
    EXPECT_EQ(0u, said[0].find(L"Put back the mixer state KVDLG1 had when it was first connected"));
    EXPECT_EQ(later, afterNo) << "No changes nothing";
    EXPECT_EQ(first, afterYes);
    // The device object is still listed (no refresh ran), but its requests fail.
    EXPECT_NE(std::wstring::npos, said[1].find(L"Nothing was undone")) << std::string(said[1].begin(), said[1].end());
}

// The device page opens the presets dialog from its button, and once the dialog closes it shows
// the name loaded there.
TEST_F(PresetDialogTest, TheDevicePageShowsTheNameLoadedInTheDialogItOpened)
{
    PageHost host;
    ASSERT_NE(nullptr, host.Get());
    FormDevice page(client, host.Get(), key, nullptr, nullptr);
    ASSERT_NE(nullptr, page.Create(host.Get()));
    page.Show();
    HWND label = ::GetDlgItem(page.GetPageWindow(), IDC_DEVICE_LAST_PRESET);
    EXPECT_EQ(L"Last loaded: none", Text(label));

    std::thread person([&] {
        HWND dialog = FindDialog(L"Mixer Presets - KVDLG1");
        if (dialog == nullptr) {
            return;
        }
        Press(dialog, IDC_PRESET_SAVE);
        HWND ask = FindDialog(L"Save Preset");
        if (ask == nullptr) {
            return;
        }
        ::SendMessageW(::GetDlgItem(ask, IDC_PRESET_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Evening"));
        Press(ask, IDOK);
        HWND list = ::GetDlgItem(dialog, IDC_PRESET_LIST);
        PollUntil([&] { return ::SendMessageW(list, LB_GETCOUNT, 0, 0) == 1; });
        ::SendMessageW(list, LB_SETCURSEL, 0, 0);
        Press(dialog, IDC_PRESET_LOAD);
        PollUntil([&] { return Text(::GetDlgItem(dialog, IDC_PRESET_LAST)) == L"Last loaded: Evening"; });
        Press(dialog, IDCANCEL);
    });
    // The page's button, as a click sends it; the dialog's loop runs inside.
    ::SendMessageW(page.GetPageWindow(), WM_COMMAND, MAKEWPARAM(IDC_DEVICE_PRESETS, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(page.GetPageWindow(), IDC_DEVICE_PRESETS)));
    person.join();
    // What the page posted itself once the dialog closed.
    MSG message;
    // The page updates its label through a message it posts itself, so this thread pumps its queue
    // for up to 2 s until the label changes.
    const ULONGLONG end = ::GetTickCount64() + 2000;
    while (::GetTickCount64() < end && Text(label) != L"Last loaded: Evening") {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
    EXPECT_EQ(L"Last loaded: Evening", Text(label));
}

} // namespace
