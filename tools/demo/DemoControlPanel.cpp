#include "DemoControlPanel.h"

#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TestWorld.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"
#include "winsupport/WnChildProcess.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {
const wchar_t kDeviceVariable[] = L"KUVO_CPL_DEVICE";
const wchar_t kNoDeviceText[] = L"There is no Brakmoor device connected.";
const wchar_t kCaption[] = L"Kuvo Control Panel";
// Sample Rate, Buffer Settings, Devices with Kuvo, Kuvo and Plugin1, the two ASIO channel
// pages, Status Info and Driver Info.
constexpr size_t kFullTreeItems = 10;
// Hang guards, never timings: a step that takes longer has failed (kGuardMs for the rest).
constexpr DWORD kProgramGuardMs = 60000;

bool Poll(const std::function<bool()>& condition, DWORD guardMs = kGuardMs)
{
    return PollUntil(condition, guardMs, 20);
}

// A program of this folder that the demo started, ended by its handle if it is still
// running when the object goes. Standard handles on the null device: the panel and the
// service commands start no helper that would keep the demo's output open.
class DemoProcess : public WnChildProcess {
public:
    bool Start(const wchar_t* program, const std::wstring& arguments)
    {
        const std::wstring path = SimModuleFolder() + program;
        WnChildOptions options;
        options.std = WnChildStd::Null;
        options.program = path.c_str();
        return WnChildProcess::Start(L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments), options) ==
               0;
    }
    // The exit code once the process ended within the guard.
    bool EndedWithin(DWORD guardMs, DWORD* code)
    {
        if (!Wait(guardMs)) {
            return false;
        }
        *code = ExitCode();
        return true;
    }
};

bool PlugDevices(const SimProcess& simulator)
{
    // The first without the effect plug-in, the second with it.
    return simulator.Command("plug KV000001 noecho").rfind("ok", 0) == 0 &&
           simulator.Command("plug KV000002").rfind("ok", 0) == 0;
}

std::vector<CplTreeItem> Tree(HWND frame)
{
    std::vector<CplTreeItem> items;
    if (!ReadCplTree(frame, &items)) {
        items.clear();
    }
    return items;
}

std::vector<std::wstring> Status(HWND frame)
{
    std::vector<std::wstring> panes;
    if (!ReadCplStatusBar(frame, &panes)) {
        panes.clear();
    }
    return panes;
}

bool FullTree(HWND frame)
{
    return IsCplTreeEnabled(frame) && Tree(frame).size() == kFullTreeItems;
}

bool NoDevicePage(HWND frame)
{
    return !IsCplTreeEnabled(frame) && Tree(frame).empty() &&
           ReadControlText(FindCplCurrentPage(frame), IDC_STATICTEXT_TEXT) == kNoDeviceText;
}

bool RatePane(HWND frame, const std::wstring& text)
{
    const std::vector<std::wstring> panes = Status(frame);
    return panes.size() == 3 && panes[2] == text;
}

void PrintTree(HWND frame)
{
    const std::vector<CplTreeItem> items = Tree(frame);
    std::printf("  page tree%s:\n", IsCplTreeEnabled(frame) ? "" : " (disabled)");
    if (items.empty()) {
        std::printf("      (empty)\n");
    }
    for (const std::wstring& line : FormatCplTree(items)) {
        std::printf("    %ls\n", line.c_str());
    }
}

void PrintStatus(HWND frame)
{
    std::printf("  status bar: %ls\n", FormatCplStatusBar(Status(frame)).c_str());
}

// Starts the panel against the demo's control device; the variable counts only while the
// simulator is enabled, as it is in the demo's prefix.
bool StartPanel(DemoProcess& panel, const std::wstring& deviceName)
{
    ::SetEnvironmentVariableW(kDeviceVariable, deviceName.c_str());
    const bool started = panel.Start(L"kuvocpl.exe", L"");
    ::SetEnvironmentVariableW(kDeviceVariable, nullptr);
    return started;
}

// One word of the simulator's "state" answer, such as "rate=44100".
std::string SimState(const SimProcess& simulator, const std::string& key)
{
    std::istringstream words(simulator.Command("state"));
    std::string word;
    while (words >> word) {
        if (word.rfind(key + "=", 0) == 0) {
            return word;
        }
    }
    return key + "=?";
}

// A page chosen in the tree, as a person clicks it; the page once the panel painted it.
HWND ShowPage(HWND frame, const wchar_t* text)
{
    if (!SelectCplTreeItem(frame, text) || !WaitCplPainted(frame, kGuardMs)) {
        return nullptr;
    }
    return FindCplCurrentPage(frame);
}

// A text as one line: its line feeds shown as " / ".
std::wstring OneLine(std::wstring text)
{
    while (!text.empty() && text.back() == L'\n') {
        text.pop_back();
    }
    for (size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', at)) {
        text.replace(at, 1, L" / ");
    }
    return text;
}

std::vector<std::vector<std::wstring>> Counters(HWND page)
{
    std::vector<std::vector<std::wstring>> rows;
    if (!ReadCplListView(FindDescendantControl(page, IDC_COUNTER_LIST), 2, &rows)) {
        rows.clear();
    }
    return rows;
}

bool Step(bool ok, const char* failure)
{
    if (!ok) {
        std::printf("  FAILED: %s\n", failure);
    }
    return ok;
}

int RunWithService(SimProcess& simulator)
{
    DemoProcess panel;
    if (!Step(StartPanel(panel, simulator.Name()), "kuvocpl.exe did not start")) {
        return 1;
    }
    HWND frame = nullptr;
    const bool shown = Poll([&] {
        frame = FindCplWindow(panel.ProcessId());
        return frame != nullptr && ::IsWindowVisible(frame);
    });
    if (!Step(shown, "no control panel window appeared")) {
        return 1;
    }
    std::printf("kuvocpl started (process %lu); its window \"Kuvo Control Panel\" is shown.\n",
                static_cast<unsigned long>(panel.ProcessId()));
    if (!Step(Poll([&] { return FullTree(frame); }), "the tree did not show both devices")) {
        PrintTree(frame);
        return 1;
    }
    PrintTree(frame);
    PrintStatus(frame);

    std::printf("Unplugging all devices:\n");
    simulator.Command("unplug all");
    if (!Step(Poll([&] { return NoDevicePage(frame); }), "the no-device page did not appear")) {
        PrintTree(frame);
        return 1;
    }
    std::printf("  page: %ls\n", ReadControlText(FindCplCurrentPage(frame), IDC_STATICTEXT_TEXT).c_str());
    PrintTree(frame);
    PrintStatus(frame);

    std::printf("Plugging both devices in again:\n");
    if (!Step(PlugDevices(simulator), "the simulator refused the devices") ||
        !Step(Poll([&] { return FullTree(frame); }), "the tree did not come back")) {
        PrintTree(frame);
        return 1;
    }
    PrintTree(frame);
    PrintStatus(frame);

    // The Sample Rate page: a rate chosen in its list and applied goes to the service.
    std::printf("On the Sample Rate page, choosing 44.100 kHz and pressing Apply:\n");
    HWND page = ShowPage(frame, L"Sample Rate");
    if (!Step(page != nullptr && ChooseComboText(page, IDC_RATE_COMBO, L"44.100 kHz") &&
                  PressControlButton(page, IDC_RATE_APPLY),
              "the rate could not be chosen") ||
        !Step(Poll([&] {
                  return SimState(simulator, "rate") == "rate=44100" &&
                         RatePane(frame, L"Current sampling rate: 44.100 kHz");
              }),
              "the rate did not reach the device and the status bar")) {
        PrintStatus(frame);
        return 1;
    }
    std::printf("  simulator: %s; the page shows %ls\n", SimState(simulator, "rate").c_str(),
                ReadComboSelection(page, IDC_RATE_COMBO).c_str());
    PrintStatus(frame);

    // The Buffer Settings page: both size classes chosen, the third setting kept.
    std::printf("On the Buffer Settings page, choosing \"Large\" for both buffers and pressing Apply:\n");
    page = ShowPage(frame, L"Buffer Settings");
    if (!Step(page != nullptr && ChooseComboText(page, IDC_STREAM_BUFFER_COMBO, L"Large") &&
                  ChooseComboText(page, IDC_ASIO_BUFFER_COMBO, L"Large") && PressControlButton(page, IDC_BUFFER_APPLY),
              "the buffer sizes could not be chosen") ||
        !Step(Poll([&] {
                  return SimState(simulator, "streaming-class") == "streaming-class=3" &&
                         SimState(simulator, "asio-class") == "asio-class=2" &&
                         ReadComboSelection(page, IDC_ASIO_BUFFER_COMBO) == L"Large";
              }),
              "the buffer sizes did not reach the device")) {
        return 1;
    }
    // The page refreshes itself after its request; its texts follow the new classes.
    Poll([&] { return !ReadControlText(page, IDC_ASIO_BUFFER_LENGTH).empty(); });
    std::printf("  simulator: %s %s; the page shows streaming buffer \"%ls\", ASIO buffer \"%ls\"\n",
                SimState(simulator, "streaming-class").c_str(), SimState(simulator, "asio-class").c_str(),
                OneLine(ReadControlText(page, IDC_STREAM_BUFFER_LENGTH)).c_str(),
                OneLine(ReadControlText(page, IDC_ASIO_BUFFER_LENGTH)).c_str());

    // A request the device refuses: the panel says so in a message box.
    std::printf("The simulator refuses the next sample rate change; choosing 96.000 kHz and Apply:\n");
    char failNext[64];
    std::snprintf(failNext, sizeof(failNext), "fail-next 0x%X 0x%X", static_cast<unsigned>(OXLUNE_IOCTL_APPLY_SAMPLE_RATE),
                  static_cast<unsigned>(OXLUNE_STATUS_NOT_POSSIBLE));
    HWND box = nullptr;
    page = ShowPage(frame, L"Sample Rate");
    if (!Step(simulator.Command(failNext) == "ok", "the simulator refused fail-next") ||
        !Step(page != nullptr && ChooseComboText(page, IDC_RATE_COMBO, L"96.000 kHz") &&
                  PressControlButton(page, IDC_RATE_APPLY),
              "the rate could not be chosen") ||
        !Step(Poll([&] { return (box = FindCplMessageBox(kCaption, panel.ProcessId())) != nullptr; }),
              "no message box appeared")) {
        return 1;
    }
    std::printf("  message box \"%ls\": %ls\n", kCaption, ReadMessageBoxText(box).c_str());
    if (!Step(AnswerMessageBox(box) && Poll([&] { return !::IsWindow(box); }), "OK did not close the box") ||
        !Step(Poll([&] { return ReadComboSelection(page, IDC_RATE_COMBO) == L"44.100 kHz"; }),
              "the page did not show the rate the device kept")) {
        return 1;
    }
    std::printf("  OK pressed; simulator: %s; the page shows %ls again\n", SimState(simulator, "rate").c_str(),
                ReadComboSelection(page, IDC_RATE_COMBO).c_str());

    // An error counter raised in the device shows on the Status Info page at its next
    // one-second refresh.
    std::printf("The simulator raises the FIFO error counter to 1; the Status Info page:\n");
    page = ShowPage(frame, L"Status Info");
    if (!Step(simulator.Command("errors fifo=1").rfind("ok", 0) == 0, "the simulator refused the counter") ||
        !Step(page != nullptr && Poll([&] {
                  const auto rows = Counters(page);
                  return rows.size() == 5 && rows[1][1] == L"1";
              }),
              "the page did not show the counter")) {
        return 1;
    }
    for (const std::vector<std::wstring>& row : Counters(page)) {
        std::printf("    %-24ls %ls\n", row[0].c_str(), row[1].c_str());
    }
    // "unplug all" takes the devices in turn, the streaming one first: its stream broke
    // while the other device was still there, which the device counts as a streaming error.
    std::printf("  (the streaming error is the unplugging's: the streaming device went first, while the other\n"
                "   was still connected)\n");

    DemoProcess closer;
    DWORD code = 1;
    const bool closed = closer.Start(L"kuvocpl.exe", L"-exit") && closer.EndedWithin(kProgramGuardMs, &code);
    std::printf("kuvocpl -exit: exit code %lu\n", static_cast<unsigned long>(code));
    DWORD panelCode = 0;
    const bool ended = panel.EndedWithin(kGuardMs, &panelCode);
    std::printf("the panel %s\n", ended ? "ended" : "was still running and was ended by its process id");
    return closed && code == 0 && ended ? 0 : 1;
}
} // namespace

int RunControlPanelDemo()
{
    std::printf("\n== Control panel ==\n");
    if (::GetFileAttributesW((SimModuleFolder() + L"kuvocpl.exe").c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("kuvocpl.exe is not built.\n");
        return 1;
    }
    TestWorld world;
    if (world.StartSimulator(L"democpl", L"--devices 0") != 0 || !PlugDevices(world.Simulator())) {
        std::printf("Starting the simulator with two devices failed.\n");
        return 1;
    }
    std::printf("Simulator %ls with KV000001 and KV000002 (the second with the effect plug-in).\n",
                world.Name().c_str());
    int result = 1;
    const bool serving = world.StartService(WorldService::Installed) == 0;
    if (Step(serving, world.Failure().c_str())) {
        std::printf("kuvosvc runs against the simulator.\n");
        result = RunWithService(world.Simulator());
    }
    world.Stop();
    std::printf("control panel demo %s\n", result == 0 ? "done" : "FAILED");
    return result;
}
