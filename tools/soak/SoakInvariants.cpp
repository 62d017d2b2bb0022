// The invariants the soak run checks after every step, each recorded under its name with
// the seed and step number of every failure.
#include "tools/soak/SoakRun.h"

#include "driverlib/OxluneSampleRate.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/soak/SoakPanel.h"
#include "tools/soak/SoakSettle.h"
#include "tools/soak/SoakWait.h"
#include "tools/soak/SoakWorld.h"

#include <algorithm>
#include <cstdio>

using namespace soakpanel;
using soak::Narrow;

namespace {
// How long the world may take to settle after a step: the panel rebuilt, the service
// registered again, the host streaming again. A hang guard more than a timing: a restarted
// simulator, service and panel need a few seconds under Wine on a loaded machine.
constexpr DWORD kSettleMs = 30000;
// A top-level window of the panel answers WM_NULL within this time, message box or not.
constexpr UINT kAnswerMs = 2000;
// Wine's X11 driver waits up to 2 s for a window manager to confirm that a top-level window
// it hides (or shows again) is withdrawn; the private display runs none, so every visible
// window that a step hides costs the panel's thread that long here, and nothing on Windows.
// A check right after a step that hid windows allows that much more (and says so).
constexpr DWORD kWindowManagerWaitMs = 2200;
// How much the handle counts of one process instance (and the simulator's connections) may
// grow above their first settled reading over the whole run. A leak of one handle per
// step passes these within a few dozen steps and shows in a long run.
constexpr uint32_t kServiceHandleGrowth = 40;
constexpr uint32_t kPanelHandleGrowth = 80;
constexpr uint32_t kConnectionGrowth = 4;

std::wstring RateText(uint32_t rate)
{
    return std::wstring(L"Current sampling rate: ") + OxluneFormatRate(rate).text;
}

const wchar_t* StateText(uint32_t state)
{
    static const wchar_t* const kStates[] = {
        L"Streaming state: Undefined", L"Streaming state: Down",    L"Streaming state: Ready",
        L"Streaming state: Prepared",  L"Streaming state: Running", L"Streaming state: Error",
        L"Streaming not supported on USB 1.1 port.",
    };
    return state < std::size(kStates) ? kStates[state] : L"?";
}
} // namespace

void SoakRun::Check(Step& step, const char* invariant, bool held, const std::string& detail)
{
    Tally& tally = m_invariants[invariant];
    ++tally.steps;
    if (held) {
        return;
    }
    ++tally.failed;
    const std::string line = "seed " + std::to_string(m_options.seed) + " step " + std::to_string(step.number) + " (" +
                             step.kind + "): " + invariant + (detail.empty() ? "" : ": " + detail);
    step.failures.push_back(line);
    m_failures.push_back(line);
    std::printf("    FAIL %s\n", line.c_str());
}

void SoakRun::NotMeasured(const char* invariant)
{
    ++m_invariants[invariant].notMeasured;
}

void SoakRun::CheckProcesses(Step& step)
{
    std::vector<std::string> ends;
    m_supervisor.CollectUnexpectedEnds(&ends);
    Check(step, "no unexpected process end", ends.empty(), ends.empty() ? "" : ends.front());
    for (size_t i = 1; i < ends.size(); ++i) {
        Check(step, "no unexpected process end", false, ends[i]);
    }
    std::vector<std::string> crashes;
    m_supervisor.CollectCrashLines(&crashes);
    Check(step, "no crash line on a captured stderr", crashes.empty(), crashes.empty() ? "" : crashes.front());
    for (size_t i = 1; i < crashes.size() && i < 5; ++i) {
        Check(step, "no crash line on a captured stderr", false, crashes[i]);
    }
}

void SoakRun::CheckResponsive(Step& step, const char* when, int hiddenWindows)
{
    const DWORD panel = m_supervisor.PanelId();
    if (panel == 0) {
        return;
    }
    const std::vector<std::wstring> silent =
        UnansweringWindows(panel, kAnswerMs, static_cast<DWORD>(hiddenWindows) * kWindowManagerWaitMs);
    Check(step, "panel windows answer WM_NULL within 2 s", silent.empty(),
          silent.empty() ? "" : std::string(when) + ": " + Narrow(silent.front()));
}

bool SoakRun::TreeMatches(std::string* detail)
{
    const HWND frame = FindCplWindow(m_supervisor.PanelId());
    std::vector<CplTreeItem> items;
    if (frame == nullptr || !ReadCplTree(frame, &items)) {
        *detail = "the page tree cannot be read";
        return false;
    }
    const std::vector<SoakSimDevice> devices = SoakSimDevices(m_supervisor);
    std::vector<std::wstring> expected, shown;
    // A plug-in page is numbered by its device's place when the tree was built; a device
    // that comes back at once keeps the tree (same devices), so only "Plugin" is compared.
    for (const SoakSimDevice& device : devices) {
        expected.push_back(L"Kuvo");
        if ((device.flags & 0x100) != 0) {
            expected.push_back(L"Plugin");
        }
    }
    for (const CplTreeItem& item : items) {
        if (item.text == L"Kuvo") {
            shown.push_back(item.text);
        } else if (item.text.rfind(L"Plugin", 0) == 0) {
            shown.push_back(L"Plugin");
        }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(shown.begin(), shown.end());
    const bool emptyWhenNone = !devices.empty() || items.empty();
    if (expected == shown && emptyWhenNone) {
        return true;
    }
    auto join = [](const std::vector<std::wstring>& texts) {
        std::string line;
        for (const std::wstring& text : texts) {
            line += (line.empty() ? "" : " ") + Narrow(text);
        }
        return line.empty() ? std::string("nothing") : line;
    };
    *detail = "the tree shows " + join(shown) + " (" + std::to_string(items.size()) + " entries), the simulator has " +
              join(expected);
    return false;
}

bool SoakRun::StatusBarMatches(std::string* detail)
{
    const HWND frame = FindCplWindow(m_supervisor.PanelId());
    std::vector<std::wstring> panes;
    if (frame == nullptr || !ReadCplStatusBar(frame, &panes)) {
        *detail = "the status bar cannot be read";
        return false;
    }
    const bool devices = !SoakSimDevices(m_supervisor).empty();
    std::vector<std::wstring> expected;
    if (devices) {
        expected = {StateText(SoakSimNumber(m_supervisor, "state")), RateText(SoakSimRate(m_supervisor))};
    } else {
        expected = {L"Driver not available."};
    }
    const bool held = std::all_of(expected.begin(), expected.end(), [&](const std::wstring& text) {
        return std::find(panes.begin(), panes.end(), text) != panes.end();
    });
    if (!held) {
        *detail = "the status bar shows \"" + Narrow(FormatCplStatusBar(panes)) + "\", expected \"" +
                  Narrow(expected.front()) + (expected.size() > 1 ? " | " + Narrow(expected.back()) : "") + "\"";
    }
    return held;
}

bool SoakRun::ServerRegistered(std::string* detail)
{
    // Without a device the control device's interface is gone, and the service lets its
    // connection go until the next arrival.
    if (SoakSimDevices(m_supervisor).empty()) {
        return true;
    }
    bool registered = false;
    (void)SoakSimConnections(m_supervisor, &registered);
    if (!registered) {
        *detail = "no connection in role 0";
    }
    return registered;
}

bool SoakRun::HostStreams(std::string* detail)
{
    const SoakHostStatus* host = m_supervisor.Host();
    if (host == nullptr) {
        *detail = "no host";
        return false;
    }
    // Nothing to stream on without a device, or with one on a USB 1.1 port selected.
    if (SoakSimDevices(m_supervisor).empty() || SoakSlowPortSelected(m_supervisor)) {
        return true;
    }
    const uint64_t before = host->switches.load();
    ::Sleep(150);
    if (host->streaming.load() != 0 && host->switches.load() != before) {
        return true;
    }
    *detail = "the host does not stream (sessions " + std::to_string(host->sessions.load()) + ", failed calls " +
              std::to_string(host->failedCalls.load()) + ", " + SoakSimStateField(m_supervisor, "state") + ")";
    return false;
}

bool SoakRun::PanelConnectedNow(std::string* detail)
{
    // After a restarted simulator, a replugged device or a panel that lost its connection,
    // a tree and a status bar can match by themselves (same devices, same rate): what tells
    // a panel that came back from one that never did is its connections in the simulator of
    // now. A restarted simulator lists only connections opened to it, and a replugged device
    // has new key words, so none of these can be left over from before the step.
    const DWORD panel = m_supervisor.PanelId();
    const std::string answer = m_supervisor.Sim("connections");
    const std::string self = " pid=" + std::to_string(panel) + " ";
    bool client = false;
    std::vector<std::string> bound;
    size_t begin = 0;
    while (begin < answer.size()) {
        size_t end = answer.find('\n', begin);
        if (end == std::string::npos) {
            end = answer.size();
        }
        const std::string line = answer.substr(begin, end - begin) + " ";
        begin = end + 1;
        if (line.find(self) == std::string::npos) {
            continue;
        }
        client = client || line.find(" role=2 ") != std::string::npos;
        const size_t at = line.find(" bound=");
        if (at != std::string::npos) {
            bound.push_back(line.substr(at + 7, line.find(' ', at + 7) - (at + 7)));
        }
    }
    const std::vector<SoakSimDevice> devices = SoakSimDevices(m_supervisor);
    if (!client && !devices.empty()) {
        *detail = "the panel has no connection in role 2 to this simulator";
        return false;
    }
    for (const SoakSimDevice& device : devices) {
        if (std::find(bound.begin(), bound.end(), device.key) == bound.end()) {
            *detail = "the panel has no connection bound to " + device.serial + " (" + device.key + ")";
            return false;
        }
    }
    return true;
}

bool SoakRun::ServerIsTheServiceOfNow(std::string* detail)
{
    // A restarted service must be the server again: the connection in role 0 is the new
    // process's, not one that the simulator still lists for the old.
    if (SoakSimDevices(m_supervisor).empty()) {
        return true;
    }
    const DWORD service = m_supervisor.ServiceId();
    const std::string answer = m_supervisor.Sim("connections");
    const std::string server = " pid=" + std::to_string(service) + " role=0 ";
    if (service != 0 && answer.find(server) != std::string::npos) {
        return true;
    }
    *detail = "no connection in role 0 from the service's process " + std::to_string(service);
    return false;
}

void SoakRun::CheckSettled(Step& step)
{
    struct Item {
        const char* invariant;
        bool (SoakRun::*holds)(std::string*);
        bool needsPanel;
    };
    const Item items[] = {
        {"panel tree lists the simulator's devices", &SoakRun::TreeMatches, true},
        {"panel status bar shows the simulator's state and rate", &SoakRun::StatusBarMatches, true},
        {"panel connected to the simulator and devices of now", &SoakRun::PanelConnectedNow, true},
        {"service registered as the server", &SoakRun::ServerRegistered, false},
        {"the server is the service process of now", &SoakRun::ServerIsTheServiceOfNow, false},
        {"host streams after the world settled", &SoakRun::HostStreams, false},
        {"other client's requests answered", &SoakRun::OtherClientAnswered, false},
    };
    const bool panel = m_supervisor.PanelId() != 0;
    std::vector<const Item*> checked;
    for (const Item& item : items) {
        if (panel || !item.needsPanel) {
            checked.push_back(&item);
        }
    }
    // Every item on every poll; the step passes only on a poll in which all hold together.
    SoakSettle settle;
    (void)PollUntil([&] {
        std::vector<SoakSettleReading> readings;
        for (const Item* item : checked) {
            SoakSettleReading reading;
            reading.held = (this->*item->holds)(&reading.detail);
            readings.push_back(reading);
        }
        return settle.Poll(readings);
    }, kSettleMs, 50);
    const std::vector<SoakSettleReading>& last = settle.Last();
    for (size_t i = 0; i < checked.size(); ++i) {
        const bool held = settle.Settled() || (i < last.size() && last[i].held);
        Check(step, checked[i]->invariant, held, i < last.size() ? last[i].detail : "not read");
    }
    if (!settle.Settled()) {
        // Each item held in some poll, perhaps, but never all in the same one.
        Check(step, "the world settles: all items in one poll", false, "not within 30 s");
    } else {
        Check(step, "the world settles: all items in one poll", true);
    }
}

bool SoakRun::OtherClientAnswered(std::string* detail)
{
    // Asked only once the server is there: its request would wait for one.
    if (SoakSimDevices(m_supervisor).empty()) {
        return true;
    }
    bool registered = false;
    (void)SoakSimConnections(m_supervisor, &registered);
    if (!registered) {
        *detail = "no server yet";
        return false;
    }
    return m_client.Answered(detail);
}

void SoakRun::CheckHostAudio(Step& step)
{
    const SoakHostStatus* host = m_supervisor.Host();
    if (host == nullptr) {
        return;
    }
    // The host itself stops checking from a reset request to its restart (the only
    // stretch in which a driver may drop or shift samples): everything it counted is
    // outside that stretch, and a reset request elsewhere in the step excuses none of it.
    const uint64_t lost = host->lostSamples.load() - step.lostBefore;
    const uint64_t gaps = host->positionGaps.load() - step.gapsBefore;
    Check(step, "host loses no samples outside a reset", lost == 0 && gaps == 0,
          std::to_string(lost) + " lost or shifted samples and " + std::to_string(gaps) +
              " position gaps while the host was checking (" +
              std::to_string(host->resetRequests.load() - step.resetsBefore) + " reset requests in the step)");
    const uint64_t stalls = host->silentStalls.load() - step.stallsBefore;
    Check(step, "driver never goes silent", stalls == 0,
          std::to_string(stalls) + " sessions stopped receiving switches without a reset request");
}

void SoakRun::CheckHandles(Step& step)
{
    auto track = [&](Handles& handles, DWORD processId, HANDLE process, uint32_t growth, const char* invariant) {
        if (processId == 0) {
            return; // no such process in this world (the panel between a kill and its restart)
        }
        const uint32_t count = SoakHandleCount(process, processId);
        if (count == 0) {
            // A count that could not be read is no bounded count: the report shows the
            // invariant as not measured for this step instead of leaving it out.
            NotMeasured(invariant);
            return;
        }
        if (handles.processId != processId) {
            handles.processId = processId;
            handles.first = count;
            handles.most = count;
            if (handles.runFirst == 0) {
                handles.runFirst = count;
            }
        }
        handles.last = count;
        handles.most = std::max(handles.most, count);
        Check(step, invariant, count <= handles.first + growth,
              std::to_string(count) + " handles, " + std::to_string(handles.first) + " when this process settled first");
    };
    track(m_serviceHandles, m_supervisor.ServiceId(), m_supervisor.ServiceProcess(), kServiceHandleGrowth,
          "service handle count bounded");
    track(m_panelHandles, m_supervisor.PanelId(), m_supervisor.PanelProcess(), kPanelHandleGrowth,
          "panel handle count bounded");
    if (const HANDLE panel = m_supervisor.PanelProcess(); panel != nullptr && m_supervisor.PanelId() != 0) {
        m_guiObjects = std::max<uint32_t>(m_guiObjects, ::GetGuiResources(panel, GR_GDIOBJECTS));
    }
    bool registered = false;
    const uint32_t connections = SoakSimConnections(m_supervisor, &registered);
    if (m_connectionsFirst == 0) {
        m_connectionsFirst = connections;
    }
    m_connectionsLast = connections;
    m_connectionsMost = std::max(m_connectionsMost, connections);
    Check(step, "simulator's open connections bounded", connections <= m_connectionsFirst + kConnectionGrowth,
          std::to_string(connections) + " open connections, " + std::to_string(m_connectionsFirst) + " at the start");
}

void SoakRun::CheckAfterStep(Step& step)
{
    CheckProcesses(step);
    CheckResponsive(step, "after the step");
    CheckSettled(step);
    CheckHostAudio(step);
    CheckHandles(step);
    CheckProcesses(step);
}
