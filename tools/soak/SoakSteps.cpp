// The steps of the soak run: the table of kinds with their weights, and one function per
// kind. A step does what a person, another program or the world does; the checks that
// follow every step are in SoakInvariants.cpp.
#include "tools/soak/SoakRun.h"

#include "controlpanel/resource.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneSampleRate.h"
#include "driverlib/OxluneStatus.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"
#include "tools/soak/SoakPanel.h"
#include "tools/soak/SoakWorld.h"
#include "simulator/SimProcess.h"
#include "winsupport/WnChildProcess.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

using namespace soakpanel;

// Run walks this table in order, subtracting weights, so adding, removing or reordering a row
// changes which kinds a seed draws. With every kind chosen the weights add up to 62, so
// unplug-replug comes up 8 times in 62. The names are what --kinds matches.
const SoakRun::Kind SoakRun::kKinds[] = {
    {"unplug-replug", 8, &SoakRun::StepUnplugReplug},
    {"unplug-streaming", 4, &SoakRun::StepUnplugStreaming},
    {"unplug-mixers-open", 3, &SoakRun::StepUnplugMixersOpen},
    {"unplug-weight-dialog", 3, &SoakRun::StepUnplugWeightDialog},
    {"unplug-all", 2, &SoakRun::StepUnplugAll},
    {"simulator-restart", 2, &SoakRun::StepSimulatorRestart},
    {"simulator-restart-empty", 1, &SoakRun::StepSimulatorRestartEmpty},
    {"service-stop-start", 2, &SoakRun::StepServiceStopStart},
    {"service-kill", 1, &SoakRun::StepServiceKill},
    {"panel-kill", 1, &SoakRun::StepPanelKill},
    {"panel-exit", 2, &SoakRun::StepPanelExit},
    {"rate-panel", 4, &SoakRun::StepRatePanel},
    {"rate-client", 4, &SoakRun::StepRateClient},
    {"rate-refused", 2, &SoakRun::StepRateRefused},
    {"buffer-panel", 3, &SoakRun::StepBufferPanel},
    {"streaming-mode", 2, &SoakRun::StepStreamingMode},
    {"pins-weight-dialog", 2, &SoakRun::StepPinsWeightDialog},
    {"mixer-clicks", 5, &SoakRun::StepMixerClicks},
    {"notify-panel", 3, &SoakRun::StepNotifyPanel},
    {"notify-service", 3, &SoakRun::StepNotifyService},
    {"stall", 2, &SoakRun::StepStall},
    {"presets", 3, &SoakRun::StepPresets},
};
const size_t SoakRun::kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

namespace {
// The rates the run moves between: every device has them, PCM only (the host streams PCM).
constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000};
// A stall the panel must sit out without hanging: below the 2 s that a window may take to
// answer, above what a request normally takes.
constexpr uint32_t kStallMs = 1500;
// A notification's payload is at most 512 bytes.
constexpr uint32_t kMaxPayloadWords = 128;

// The rate as OxluneFormatRate writes it; ChooseAndApply looks this text up among the combo's
// entries.
std::wstring RateText(uint32_t rate)
{
    return OxluneFormatRate(rate).text;
}

// Upper-case hex with a 0x prefix; the widest value, "0xFFFFFFFF", needs 11 of the 16 characters.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}
} // namespace

// Each call with a nonzero bound takes exactly one number from m_random, while Draw(0) takes none.
// A replay matches only if the same calls happen in the same order.
uint32_t SoakRun::Draw(uint32_t below)
{
    return below == 0 ? 0 : static_cast<uint32_t>(m_random() % below);
}

// Inclusive range: Pause(200, 3000) draws from 2801 values and sleeps between 200 and 3000 ms.
// maxMs must not be below minMs.
void SoakRun::Pause(DWORD minMs, DWORD maxMs)
{
    ::Sleep(minMs + Draw(maxMs - minMs + 1));
}

SoakDevice* SoakRun::PickPlugged()
{
    std::vector<SoakDevice*> plugged;
    for (SoakDevice& device : m_devices) {
        if (device.plugged) {
            plugged.push_back(&device);
        }
    }
    // Drawn even when there is none, so a replay draws the same numbers.
    const uint32_t pick = Draw(static_cast<uint32_t>(plugged.size()));
    return plugged.empty() ? nullptr : plugged[pick];
}

// The plugged device whose serial matches what SoakStreamingSerial reports; null when none
// matches.
SoakDevice* SoakRun::StreamingDevice()
{
    const std::string serial = SoakStreamingSerial(m_supervisor);
    for (SoakDevice& device : m_devices) {
        if (device.plugged && serial == device.serial) {
            return &device;
        }
    }
    return nullptr;
}

// The device's position in the simulator's own list, or -1 when the simulator does not have it.
int SoakRun::PluggedIndex(const SoakDevice& device) const
{
    const std::vector<SoakSimDevice> devices = SoakSimDevices(m_supervisor);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].serial == device.serial) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

HWND SoakRun::OpenMixer(Step& step, SoakDevice& device, bool inputs)
{
    const DWORD panel = m_supervisor.PanelId();
    const int index = PluggedIndex(device);
    const HWND page = index >= 0 ? ShowPage(panel, L"Kuvo", index) : nullptr;
    const wchar_t* caption = inputs ? kInputsMixer : kOutputsMixer;
    HWND window = nullptr;
    // Every failure, from no page through a missing button to no window within 10 s, ends in the
    // same note in the step's detail.
    if (page == nullptr || !PressControlButton(page, inputs ? IDC_HW_INPUTS_MIXER : IDC_SW_OUTPUTS_MIXER) ||
        !PollUntil([&] { return (window = FindWindowOf(panel, caption)) != nullptr; }, 10000, 50)) {
        step.detail += std::string(" (the ") + (inputs ? "inputs" : "outputs") + " mixer of " + device.serial +
                       " did not open)";
        return nullptr;
    }
    return window;
}

HWND SoakRun::OpenWeightDialog(Step& step, HWND mixer)
{
    const DWORD panel = m_supervisor.PanelId();
    // The cell is drawn before the null check, so the number of draws does not depend on whether
    // the mixer opened.
    const int cell = IDC_WEIGHT_A + static_cast<int>(Draw(4));
    HWND dialog = nullptr;
    if (mixer == nullptr) {
        return nullptr; // OpenMixer said why
    }
    // Told apart in the report: a mixer built without cells (its connections could not be
    // read) is another fault than a click that opened nothing.
    if (!ClickControlStatic(mixer, cell)) {
        step.detail += " (no weight cell to click in the mixer)";
        return nullptr;
    }
    if (!PollUntil([&] { return (dialog = FindWeightDialog(panel)) != nullptr; }, 10000, 50)) {
        step.detail += " (no weight dialog opened)";
        return nullptr;
    }
    return dialog;
}

void SoakRun::StepUnplugReplug(Step& step)
{
    SoakDevice* device = PickPlugged();
    // With nothing plugged, the step plugs every device instead and checks nothing itself.
    if (device == nullptr) {
        step.detail = "none plugged: plug all";
        PlugAll();
        return;
    }
    step.detail = device->serial;
    UnplugDevice(*device);
    Pause(200, 3000);
    // Probed while the device is away; the replug follows whatever the probe found.
    CheckResponsive(step, "while a device is away");
    (void)PlugDevice(*device);
}

void SoakRun::StepUnplugStreaming(Step& step)
{
    SoakDevice* device = StreamingDevice();
    if (device == nullptr) {
        step.detail = "no streaming device";
        return;
    }
    step.detail = device->serial;
    const SoakHostStatus* host = m_supervisor.Host();
    // Read before the unplug: the host only has to notice the loss if it was streaming at that
    // moment.
    const bool streaming = host != nullptr && host->streaming.load() != 0;
    UnplugDevice(*device);
    if (streaming) {
        // The host learns that its device went: a reset request, a failed call, or (a fault)
        // a silent driver.
        const bool told = PollUntil([&] {
            // Any of the three counters moving since the step began counts as the host having
            // noticed.
            return host->resetRequests.load() != step.resetsBefore || host->failedCalls.load() != step.failedBefore ||
                   host->silentStalls.load() != step.stallsBefore;
        }, 10000, 50);
        // Passes only if the host noticed by a reset request or a failed call; a new silent stall
        // fails with its own detail.
        Check(step, "host told of its device's loss", told && host->silentStalls.load() == step.stallsBefore,
              told ? "the driver went silent" : "no reset request and no failed call within 10 s");
    }
    Pause(200, 2000);
    (void)PlugDevice(*device);
}

void SoakRun::StepUnplugMixersOpen(Step& step)
{
    SoakDevice* device = PickPlugged();
    if (device == nullptr) {
        step.detail = "none plugged";
        return;
    }
    step.detail = device->serial;
    // Both mixers are tried even if the first fails; OpenMixer has already noted each failure in
    // the detail.
    const bool inputs = OpenMixer(step, *device, true) != nullptr;
    const bool outputs = OpenMixer(step, *device, false) != nullptr;
    Check(step, "mixer windows open", inputs && outputs, step.detail);
    UnplugDevice(*device);
    Pause(300, 1500);
    // The 2 tells the probe that two windows may be hidden at this point.
    CheckResponsive(step, "after the device of open mixer windows went", 2);
    (void)PlugDevice(*device);
}

void SoakRun::StepUnplugWeightDialog(Step& step)
{
    SoakDevice* device = PickPlugged();
    if (device == nullptr) {
        step.detail = "none plugged";
        return;
    }
    step.detail = device->serial;
    // A failed mixer gives null, and OpenWeightDialog passes that through without a further note.
    const HWND dialog = OpenWeightDialog(step, OpenMixer(step, *device, true));
    Check(step, "weight dialog open", dialog != nullptr, step.detail);
    UnplugDevice(*device);
    Pause(300, 1500);
    CheckResponsive(step, "after the weight dialog's device went", 2);
    // The dialog may have closed itself when its device went, so the slider is moved only if it
    // still exists.
    if (dialog != nullptr && ::IsWindow(dialog)) {
        // Moving the slider of a dialog whose connection is gone must change nothing else.
        (void)MoveTrackbar(dialog, IDC_WEIGHT_SLIDER, static_cast<int>(Draw(100)), SB_THUMBPOSITION);
        ::Sleep(200);
    }
    (void)PlugDevice(*device);
}

void SoakRun::StepUnplugAll(Step& step)
{
    step.detail = "unplug all";
    (void)m_supervisor.Sim("unplug all"); // the model below follows either way
    for (SoakDevice& device : m_devices) {
        device.plugged = false;
    }
    // Settling is checked with no device at all, before PlugAll brings them back.
    CheckSettled(step);
    PlugAll();
}

void SoakRun::StepSimulatorRestart(Step& step)
{
    step.detail = "with its devices";
    // The model is cleared because a restarted simulator starts with no devices.
    m_supervisor.KillSimulator();
    for (SoakDevice& device : m_devices) {
        device.plugged = false;
    }
    Pause(100, 1500);
    Check(step, "simulator starts", m_supervisor.StartSimulator());
    PlugAll();
}

void SoakRun::StepSimulatorRestartEmpty(Step& step)
{
    // A kernel driver is restarted by the PnP manager, which removes its devices first; so
    // does this step. (Ended with its devices and started with none, the panel would get no
    // event at all and learn of the restart only at its next request.)
    step.detail = "devices removed, ended, started without devices, then plugged";
    (void)m_supervisor.Sim("unplug all"); // the model below follows either way
    for (SoakDevice& device : m_devices) {
        device.plugged = false;
    }
    Pause(500, 1500);
    m_supervisor.KillSimulator();
    for (SoakDevice& device : m_devices) {
        device.plugged = false;
    }
    // Started with no devices and checked for settling before anything is plugged.
    Check(step, "simulator starts", m_supervisor.StartSimulator());
    CheckSettled(step);
    PlugAll();
}

void SoakRun::StepServiceStopStart(Step& step)
{
    step.detail = "kuvosvc -stop, -start";
    // Stopping and starting are separate checks, so the report tells which of the two failed.
    Check(step, "service stops", m_supervisor.StopService());
    Pause(200, 2000);
    CheckResponsive(step, "while the service is stopped");
    Check(step, "service starts", m_supervisor.StartService());
}

void SoakRun::StepServiceKill(Step& step)
{
    step.detail = "ended by its id, then kuvosvc -start";
    Check(step, "service process ends", m_supervisor.KillService());
    Pause(100, 1000);
    Check(step, "service starts", m_supervisor.StartService());
}

void SoakRun::StepPanelKill(Step& step)
{
    // Half the restarts are hidden, as chosen by the draw; ShowPage later brings a hidden frame
    // into view.
    const bool hide = Draw(2) == 0;
    step.detail = hide ? "started again with -hide" : "started again";
    m_supervisor.KillPanel();
    Check(step, "panel starts", m_supervisor.StartPanel(hide));
}

void SoakRun::StepPanelExit(Step& step)
{
    const bool hide = Draw(2) == 0;
    step.detail = hide ? "kuvocpl -exit, started again with -hide" : "kuvocpl -exit, started again";
    // The panel must end through its own -exit before it starts again.
    Check(step, "kuvocpl -exit ends the panel", m_supervisor.ExitPanel());
    Check(step, "panel starts", m_supervisor.StartPanel(hide));
}

void SoakRun::StepRatePanel(Step& step)
{
    // One of the four PCM rates, possibly the one already set; the check then waits for the
    // simulator to report it.
    const uint32_t rate = kRates[Draw(std::size(kRates))];
    step.detail = std::to_string(rate) + " Hz on the Sample Rate page";
    const HWND page = ShowPage(m_supervisor.PanelId(), L"Sample Rate");
    if (page == nullptr) {
        step.detail += " (no page: no device)";
        return;
    }
    // A device on a USB 1.1 port cannot stream: with it selected, the change ends with the
    // driver's refusal to stream (a box), whatever the state was before.
    const bool slowPort = SoakSlowPortSelected(m_supervisor);
    const bool chosen = ChooseAndApply(page, IDC_RATE_COMBO, RateText(rate), IDC_RATE_APPLY);
    // Waits up to 20 s for the simulator's rate to equal the chosen one. With a USB 1.1 device
    // selected, a message box from the panel is accepted instead.
    Check(step, "panel applies a rate",
          chosen && PollUntil([&] {
              return SoakSimRate(m_supervisor) == rate || (slowPort && FindBox(m_supervisor.PanelId()) != nullptr);
          }, 20000, 50),
          chosen ? "the simulator's rate did not follow" : "the rate could not be chosen");
}

void SoakRun::StepRateClient(Step& step)
{
    const uint32_t rate = kRates[Draw(std::size(kRates))];
    step.detail = std::to_string(rate) + " Hz from the other client";
    // With no device in the simulator, no request is made and nothing is checked.
    if (SoakSimDevices(m_supervisor).empty()) {
        step.detail += " (no device)";
        return;
    }
    // A device on a USB 1.1 port cannot stream: with it selected, the service still applies
    // the rate but bringing streaming up again fails, and that is the answer (also when
    // streaming was down before the change, so the state alone does not tell).
    const bool slowPort = SoakSlowPortSelected(m_supervisor);
    const OxluneStatus status = m_client.SetSampleRate(rate);
    const uint32_t now = SoakSimRate(m_supervisor);
    // The refusal only counts as the expected answer when the status is exactly that one and the
    // rate was still applied.
    const bool refusedBySlowPort = slowPort && status == OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE && now == rate;
    Check(step, "other client's rate change", status == 0 || refusedBySlowPort,
          std::string("status ") + StatusName(status) + (slowPort ? ", a USB 1.1 device selected" : "") +
              ", the simulator's rate " + std::to_string(now));
}

void SoakRun::StepRateRefused(Step& step)
{
    const uint32_t current = SoakSimRate(m_supervisor);
    uint32_t rate = kRates[Draw(std::size(kRates))];
    // The drawn rate must differ from the current one, or an unchanged rate would prove nothing.
    // Current 48000 drawn again becomes 44100; any other repeat becomes 48000.
    if (rate == current) {
        rate = rate == 48000 ? 44100 : 48000;
    }
    step.detail = std::to_string(rate) + " Hz refused by the driver";
    const DWORD panel = m_supervisor.PanelId();
    const HWND page = ShowPage(panel, L"Sample Rate");
    if (page == nullptr) {
        step.detail += " (no page: no device)";
        return;
    }
    (void)m_supervisor.Sim("fail-next " + Hex(OXLUNE_IOCTL_APPLY_SAMPLE_RATE) + " " + Hex(OXLUNE_STATUS_NOT_POSSIBLE));
    HWND box = nullptr;
    // The box must appear within 20 s of Apply; no box, or a rate that could not be chosen, fails
    // this check.
    const bool shown = ChooseAndApply(page, IDC_RATE_COMBO, RateText(rate), IDC_RATE_APPLY) &&
                       PollUntil([&] { return (box = FindBox(panel)) != nullptr; }, 20000, 50);
    Check(step, "refusal shown in a box", shown, "no message box appeared");
    if (shown) {
        // The panel must keep answering while its own box is up; the box is then answered.
        CheckResponsive(step, "while the message box is up");
        (void)AnswerBoxes(panel);
    }
    // A fail-next that found no request must not hit a later step's.
    (void)m_supervisor.Sim("complete " + Hex(OXLUNE_IOCTL_APPLY_SAMPLE_RATE) + " now");
    // The simulator is read twice, once for the test and once for the detail, so the detail shows
    // a second reading.
    Check(step, "refused rate left unchanged", SoakSimRate(m_supervisor) == current,
          "the simulator's rate is " + std::to_string(SoakSimRate(m_supervisor)));
}

void SoakRun::StepBufferPanel(Step& step)
{
    const DWORD panel = m_supervisor.PanelId();
    const HWND page = ShowPage(panel, L"Buffer Settings");
    if (page == nullptr) {
        step.detail = "no page: no device";
        return;
    }
    const std::vector<std::wstring> entries = ComboEntries(page, IDC_ASIO_BUFFER_COMBO);
    const std::wstring current = ReadComboSelection(page, IDC_ASIO_BUFFER_COMBO);
    // Drawn before the size check; with no entries, Draw(0) takes no number.
    const uint32_t pick = Draw(static_cast<uint32_t>(entries.size()));
    if (entries.size() < 2) {
        step.detail = "fewer than two ASIO buffer sizes";
        return;
    }
    std::wstring entry = entries[pick];
    if (entry == current) {
        // If the drawn entry is already selected, the next one is used, wrapping round: with 3
        // entries and pick 2 current, entries[0] is chosen.
        entry = entries[(pick + 1) % entries.size()];
    }
    step.detail = "ASIO buffer size entry " + std::to_string(pick) + " while the host streams";
    // The state field is compared as text; any change in it passes.
    const std::string before = SoakSimStateField(m_supervisor, "asio-class");
    const bool chosen = ChooseAndApply(page, IDC_ASIO_BUFFER_COMBO, entry, IDC_BUFFER_APPLY);
    Check(step, "panel applies a buffer size",
          chosen && PollUntil([&] { return SoakSimStateField(m_supervisor, "asio-class") != before; }, 20000, 50),
          chosen ? "the simulator's ASIO buffer class did not change" : "the size could not be chosen");
}

void SoakRun::StepStreamingMode(Step& step)
{
    const DWORD panel = m_supervisor.PanelId();
    const HWND page = ShowPage(panel, L"Devices");
    if (page == nullptr) {
        step.detail = "no page: no device";
        return;
    }
    const std::string before = SoakSimStateField(m_supervisor, "mode");
    // The field's text includes its name, so "mode=0" switches to all devices and any other value
    // switches to one device.
    const bool toAll = before == "mode=0";
    step.detail = toAll ? "all devices stream" : "one device streams";
    (void)SetCheck(page, toAll ? IDC_MODE_SINGLE : IDC_MODE_ALL, false); // the radio group's other button
    // The other button of the group was cleared just before, so this tick is the group's only one,
    // as after a click.
    const bool clicked = SetCheck(page, toAll ? IDC_MODE_ALL : IDC_MODE_SINGLE, true);
    Check(step, "panel changes the streaming mode",
          clicked && PollUntil([&] { return SoakSimStateField(m_supervisor, "mode") != before; }, 20000, 50),
          clicked ? "the simulator's mode did not change" : "the mode could not be chosen");
}

void SoakRun::StepPinsWeightDialog(Step& step)
{
    SoakDevice* device = PickPlugged();
    if (device == nullptr) {
        step.detail = "none plugged";
        return;
    }
    step.detail = std::string(device->serial) + ": hardware inputs replaced while the weight dialog is open";
    const HWND dialog = OpenWeightDialog(step, OpenMixer(step, *device, true));
    Check(step, "weight dialog open", dialog != nullptr, step.detail);
    // One of four pin lists, drawn per step; the empty one sends nothing after the " 1 ".
    const char* pins[] = {"0:0 0:1", "0:0", "", "1:0 1:1 0:0 0:1"};
    (void)m_supervisor.Sim(std::string("mixer-pins ") + device->serial + " 1 " + pins[Draw(std::size(pins))]);
    Pause(300, 1500);
    CheckResponsive(step, "after a pin change under the weight dialog", 2);
    if (dialog != nullptr && ::IsWindow(dialog)) {
        (void)MoveTrackbar(dialog, IDC_WEIGHT_SLIDER, static_cast<int>(Draw(100)), SB_THUMBPOSITION);
        ::Sleep(200);
    }
    // Dialog and mixer are closed before the unplug and replug that bring the device's own pins
    // back.
    CloseLeftovers();
    // The device's own pins come back with a new plug.
    UnplugDevice(*device);
    (void)PlugDevice(*device);
}

void SoakRun::StepMixerClicks(Step& step)
{
    SoakDevice* device = PickPlugged();
    if (device == nullptr) {
        step.detail = "none plugged";
        return;
    }
    // Draw(2) chooses between the inputs and outputs mixer.
    const bool inputs = Draw(2) == 0;
    step.detail = std::string(device->serial) + (inputs ? " inputs mixer:" : " outputs mixer:");
    const HWND mixer = OpenMixer(step, *device, inputs);
    Check(step, "mixer window open", mixer != nullptr, step.detail);
    if (mixer == nullptr) {
        return;
    }
    const DWORD panel = m_supervisor.PanelId();
    // Between 3 and 8 actions. The loop stops early once the mixer window is gone.
    const uint32_t actions = 3 + Draw(6);
    for (uint32_t i = 0; i < actions && ::IsWindow(mixer); ++i) {
        // Draw(5) weights the actions: 0 or 1 moves a fader (2 in 5), 2 toggles mute, 3 toggles
        // link, 4 opens a weight cell.
        switch (Draw(5)) {
        case 0:
        case 1: {
            // A fader: dragged, or moved with Home or End (scroll codes 6 and 7).
            static const int kCodes[] = {SB_THUMBPOSITION, SB_TOP, SB_BOTTOM, SB_LINEUP, SB_PAGEDOWN};
            const int code = kCodes[Draw(std::size(kCodes))];
            const int fader = Draw(2) == 0 ? IDC_FADER_LEFT : IDC_FADER_RIGHT;
            int low = 0, high = 0;
            // If the range cannot be read or is empty, the fader is not moved, but the detail
            // still names the code.
            if (TrackbarRange(mixer, fader, &low, &high) && high > low) {
                // SB_TOP goes to low, SB_BOTTOM to high, and every other code to a drawn point: a
                // range of 0..100 draws from 101 values.
                const int position = code == SB_TOP ? low : code == SB_BOTTOM ? high : low + static_cast<int>(Draw(static_cast<uint32_t>(high - low + 1)));
                (void)MoveTrackbar(mixer, fader, position, code);
            }
            step.detail += " fader(" + std::to_string(code) + ")";
            break;
        }
        case 2:
            (void)ToggleCheck(mixer, IDC_MUTE);
            step.detail += " mute";
            break;
        case 3:
            (void)ToggleCheck(mixer, IDC_LINK);
            step.detail += " link";
            break;
        default: {
            step.detail += " cell";
            // A dialog that opens is possibly toggled, has its slider moved, and is closed with OK
            // within 5 s, so the next action starts with the mixer alone.
            if (const HWND dialog = OpenWeightDialog(step, mixer); dialog != nullptr) {
                if (Draw(2) == 0) {
                    (void)ToggleCheck(dialog, IDC_WEIGHT_CONNECTED);
                }
                (void)MoveTrackbar(dialog, IDC_WEIGHT_SLIDER, static_cast<int>(Draw(100)),
                                   Draw(2) == 0 ? SB_THUMBPOSITION : SB_BOTTOM);
                ::Sleep(100);
                (void)PressControlButton(dialog, IDOK);
                (void)PollUntil([&] { return !::IsWindow(dialog); }, 5000, 50);
            }
            break;
        }
        }
        ::Sleep(100 + Draw(300));
    }
    CheckResponsive(step, "after the mixer clicks", 1);
    (void)panel;
}

std::vector<std::string> SoakRun::NotificationPayload()
{
    std::vector<std::string> words;
    // Draw(4) picks one of four payload shapes: none, short, full, or odd values.
    switch (Draw(4)) {
    case 0: // none
        break;
    case 1: // short: a device key's worth
        // 0, 1 or 2 random words; 0 gives an empty payload, like the none case.
        for (uint32_t i = Draw(3); i > 0; --i) {
            words.push_back(Hex(m_random()));
        }
        break;
    case 2: // as long as a message holds
        // 128 words of 4 bytes each fill the 512 bytes a notification can hold.
        for (uint32_t i = 0; i < kMaxPayloadWords; ++i) {
            words.push_back(Hex(m_random()));
        }
        break;
    default: { // nonsense that looks like a device key or a count
        // Between 1 and 12 words, each one drawn from the table of odd values.
        const uint32_t count = 1 + Draw(12);
        for (uint32_t i = 0; i < count; ++i) {
            static const uint32_t kOdd[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 512, 8, 9};
            words.push_back(Hex(kOdd[Draw(std::size(kOdd))]));
        }
        break;
    }
    }
    return words;
}

void SoakRun::StepNotifyPanel(Step& step)
{
    static const uint32_t kCodes[] = {3001, 3040, 3050, 3051, 3052, 3010, 3011, 3030, 0, 0xFFFFFFFF};
    // Draw(4) comes first: 0 gives a raw 32-bit number from m_random, anything else a code from
    // the table, which takes a second draw.
    const uint32_t code = Draw(4) == 0 ? static_cast<uint32_t>(m_random()) : kCodes[Draw(std::size(kCodes))];
    // The code goes in decimal and each payload word in hex, separated by spaces.
    std::string command = "notify panel " + std::to_string(code);
    const std::vector<std::string> words = NotificationPayload();
    for (const std::string& word : words) {
        command += " " + word;
    }
    step.detail = "code " + std::to_string(code) + ", " + std::to_string(words.size()) + " words";
    (void)m_supervisor.Sim(command); // no device or no panel connection: nothing to deliver
    Pause(100, 800);
}

void SoakRun::StepNotifyService(Step& step)
{
    static const uint32_t kCodes[] = {3003, 3004, 3005, 3006, 3015, 3016, 3020, 3051, 3060, 0, 0xFFFFFFFF};
    // Same shape as StepNotifyPanel, with its own table of codes, sent to the server instead of
    // the panel.
    const uint32_t code = Draw(4) == 0 ? static_cast<uint32_t>(m_random()) : kCodes[Draw(std::size(kCodes))];
    std::string command = "notify server " + std::to_string(code);
    const std::vector<std::string> words = NotificationPayload();
    for (const std::string& word : words) {
        command += " " + word;
    }
    step.detail = "code " + std::to_string(code) + ", " + std::to_string(words.size()) + " words";
    (void)m_supervisor.Sim(command);
    Pause(100, 800);
}

void SoakRun::StepStall(Step& step)
{
    const DWORD panel = m_supervisor.PanelId();
    // The page reads the counters every second; the status bar reads the streaming status.
    const bool counters = Draw(2) == 0;
    // Which request to stall follows from the draw above, so the page shown next is the one that
    // makes that request.
    const uint32_t code = counters ? OXLUNE_IOCTL_GET_ERROR_COUNTERS : OXLUNE_IOCTL_GET_STREAMING_STATUS;
    step.detail = std::string(counters ? "error counters" : "streaming status") + " stalled " +
                  std::to_string(kStallMs) + " ms";
    (void)m_supervisor.Sim("delay-next " + Hex(code) + " " + std::to_string(kStallMs) + " 2");
    (void)ShowPage(panel, counters ? L"Status Info" : L"Sample Rate");
    // Three probes 300 ms apart cover the time the stall lasts.
    for (int i = 0; i < 3; ++i) {
        CheckResponsive(step, "while a request stalls");
        ::Sleep(300);
    }
    (void)m_supervisor.Sim("complete " + Hex(code) + " now"); // what the panel did not use up
}

// A script's presets beside the panel: a save, then a load of which one request may fail
// (as when the device goes in the middle), then an undo. Each must end with an exit status
// that says what happened, inside its guard; the panel stays responsive throughout.
void SoakRun::StepPresets(Step& step)
{
    SoakDevice* device = PickPlugged();
    // Drawn before the null check, so the number of draws does not depend on whether a device is
    // plugged.
    const bool failing = Draw(2) == 1;
    if (device == nullptr) {
        step.detail = "presets (no device)";
        return;
    }
    step.detail = std::string("presets on ") + device->serial + (failing ? ", the weights' request failing" : "");
    // Each char is widened as it stands; the serials in kDevices are plain ASCII.
    const std::wstring serial(device->serial, device->serial + std::strlen(device->serial));
    // Runs kuvopreset.exe from the simulator's module folder against this run's device name, with
    // a 60 s limit, and returns its exit status.
    auto run = [&](const std::wstring& arguments, std::string* output) {
        return WnRunProgram(L"\"" + SimModuleFolder() + L"kuvopreset.exe\" --device " + m_supervisor.Name() + L" " +
                                arguments,
                            output, 60000);
    };
    std::string output;
    // --replace lets the save overwrite a "soak" preset left by an earlier step.
    const DWORD saved = run(L"save " + serial + L" soak --replace", &output);
    Check(step, "preset saved", saved == 0, "exit " + std::to_string(saved) + ": " + output);
    if (failing) {
        (void)m_supervisor.Sim("fail-next " + Hex(OXLUNE_IOCTL_SET_CONNECTIONS) + " " + Hex(OXLUNE_STATUS_DEVICE_REMOVED));
    }
    const DWORD loaded = run(L"load " + serial + L" soak", &output);
    // With the failure armed, only exit status 4 passes; otherwise only 0. The output goes into
    // the detail either way.
    Check(step, "preset load's exit status", failing ? loaded == 4 : loaded == 0,
          "exit " + std::to_string(loaded) + ": " + output);
    const DWORD undone = run(L"undo " + serial, &output);
    Check(step, "undo load", undone == 0, "exit " + std::to_string(undone) + ": " + output);
    // The panel must still answer after the preset program has run beside it.
    CheckResponsive(step, "after the presets");
}
