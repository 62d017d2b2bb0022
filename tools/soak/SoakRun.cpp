/*
 * Builds and drives one soak run. The constructor seeds the generator and names the supervisor and
 * the second client. Run then sets up the simulator, devices, service, host and panel, and draws
 * weighted step kinds until the time is up. After each step it runs the checks, closes leftover
 * windows and restarts whatever ended. The plugged flags in m_devices model the simulator:
 * PlugDevice and UnplugDevice keep them in step, and every simulator restart clears them. Check
 * collects failures per step into per-kind and per-invariant tallies, which PrintReport prints as
 * tables with a replay command.
 */
#include "tools/soak/SoakRun.h"

#include "simulator/SimDriver.h"
#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"
#include "tools/soak/SoakPanel.h"
#include "tools/soak/SoakWorld.h"

#include <cstdio>

using namespace soakpanel;

namespace {
// The four devices: the first two small enough that their mixer windows fit the screen, the
// second with the echo plug-in, the third on a USB 1.1 port, the fourth a full-size one.
const SoakDevice kDevices[] = {
    {"KV000001", "noecho analog=4 spdif=2", false},
    {"KV000002", "analog=4 spdif=2", false},
    {"KV000003", "noecho usb1 analog=4", false},
    {"KV000004", "noecho", false},
};
} // namespace

// Members initialize in declaration order, so m_supervisor exists before m_client takes its name.
// m_random is seeded from options.seed, so one seed gives one sequence of draws.
SoakRun::SoakRun(const SoakOptions& options)
    : m_options(options), m_random(options.seed), m_supervisor(SimUniqueName(L"soak"), options.logFolder, options.serviceLog),
      m_client(m_supervisor.Name()), m_devices(std::begin(kDevices), std::end(kDevices))
{
}

bool SoakRun::PlugDevice(SoakDevice& device)
{
    // Plugged only when the reply starts with "ok" (rfind at position 0 tests the prefix): "ok
    // ..." counts, anything else, an empty reply included, does not.
    const std::string answer = m_supervisor.Sim(std::string("plug ") + device.serial + " " + device.options);
    device.plugged = answer.rfind("ok", 0) == 0;
    return device.plugged;
}

void SoakRun::UnplugDevice(SoakDevice& device)
{
    (void)m_supervisor.Sim(std::string("unplug ") + device.serial); // one already gone is gone
    // The model marks the device unplugged whatever the simulator replied.
    device.plugged = false;
}

void SoakRun::PlugAll()
{
    // Only devices the model holds unplugged are plugged, so a device that is already in is not
    // plugged twice.
    for (SoakDevice& device : m_devices) {
        if (!device.plugged) {
            (void)PlugDevice(device); // a failed plug shows in the tree check
        }
    }
}

// Order matters. The environment is set before any child starts, so each one inherits it. The
// simulator starts before devices are plugged, and devices are in before the service is set up.
// Host and panel come last. The first failure prints why and returns false.
bool SoakRun::SetUp()
{
    // Our programs run with Wine's heap checks: a freed block is filled, so a use after free
    // faults instead of reading stale data that still looks right. The service gets the
    // same checks from its program's GlobalFlag (it inherits no environment).
    ::SetEnvironmentVariableW(L"WINEDEBUG", L"warn+heap");
    ::SetEnvironmentVariableW(L"KUVO_CPL_DEVICE", m_supervisor.Name().c_str());
    std::printf("soak: run %ls, seed %u, %.1f minutes\n", m_supervisor.Name().c_str(), m_options.seed, m_options.minutes);
    if (!m_supervisor.StartSimulator()) {
        std::printf("soak: the simulator did not start\n");
        return false;
    }
    PlugAll();
    if (!m_supervisor.SetUpService()) {
        std::printf("soak: kuvosvc did not install, start and register\n");
        return false;
    }
    // Read once, after the service's first start; PrintReport shows it.
    m_serviceGlobalFlag = m_supervisor.ServiceGlobalFlag();
    if (!m_supervisor.StartHost()) {
        std::printf("soak: the ASIO host did not start\n");
        return false;
    }
    if (!m_supervisor.StartPanel(false)) {
        std::printf("soak: kuvocpl did not start\n");
        return false;
    }
    return true;
}

void SoakRun::CloseLeftovers()
{
    // A process id of 0 means no panel runs, so there is nothing to close.
    const DWORD panel = m_supervisor.PanelId();
    if (panel == 0) {
        return;
    }
    (void)AnswerBoxes(panel);
    if (const HWND dialog = FindWeightDialog(panel); dialog != nullptr) {
        (void)PressControlButton(dialog, IDOK);
        (void)PollUntil([&] { return !::IsWindow(dialog); }, 3000, 50);
    }
    for (const wchar_t* caption : {kInputsMixer, kOutputsMixer}) {
        // Up to eight windows per caption, each sent WM_CLOSE and given 2 s to stop being visible.
        for (int i = 0; i < 8; ++i) {
            const HWND mixer = FindWindowOf(panel, caption);
            if (mixer == nullptr) {
                break;
            }
            ::PostMessageW(mixer, WM_CLOSE, 0, 0);
            (void)PollUntil([&] { return !::IsWindowVisible(mixer); }, 2000, 50);
        }
    }
    // Hiding a window keeps the panel's thread in Wine's wait for a window manager (see
    // CheckResponsive); the next step starts once it answers again.
    if (const HWND frame = FindCplWindow(panel); frame != nullptr) {
        DWORD_PTR answer = 0;
        (void)::SendMessageTimeoutW(frame, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer); // a hang shows in the checks
    }
}

// Each restart is itself recorded as a check. A new simulator has no devices, so the flags are
// cleared before PlugAll brings all four back.
void SoakRun::Repair(Step& step)
{
    // What an unexpected end took away comes back, so the run goes on; the end itself has
    // been counted as a failure.
    if (!m_supervisor.SimulatorRunning()) {
        for (SoakDevice& device : m_devices) {
            device.plugged = false;
        }
        Check(step, "repair: simulator starts", m_supervisor.StartSimulator());
        PlugAll();
    }
    if (!m_supervisor.ServiceRunning()) {
        Check(step, "repair: service starts", m_supervisor.StartService());
    }
    if (!m_supervisor.HostRunning()) {
        Check(step, "repair: host starts", m_supervisor.StartHost());
    }
    if (m_supervisor.PanelId() == 0) {
        Check(step, "repair: panel starts", m_supervisor.StartPanel(false));
    }
}

int SoakRun::Run()
{
    // Set-up is reported as step 0; drawn steps number from 1.
    Step setUp;
    setUp.kind = "set-up";
    const bool ready = SetUp();
    Check(setUp, "system starts", ready);
    if (ready) {
        // The invariant checks run only on a system that came up.
        CheckAfterStep(setUp);
    }
    std::printf("step 0 set-up: %s\n", setUp.failures.empty() ? "ok" : "FAILED");
    std::vector<int> weights;
    int totalWeight = 0;
    for (size_t i = 0; i < kKindCount; ++i) {
        // Commas wrap both the list and the name, so only whole names match: kinds
        // "rate-panel,stall" becomes ",rate-panel,stall," and contains ",stall,". If no name
        // matches, totalWeight stays 0 and no step runs.
        const bool chosen = m_options.kinds.empty() || ("," + m_options.kinds + ",").find(std::string(",") +
                                                                                         kKinds[i].name + ",") !=
                                                           std::string::npos;
        weights.push_back(chosen ? kKinds[i].weight : 0);
        totalWeight += weights.back();
    }
    const ULONGLONG begin = ::GetTickCount64();
    const ULONGLONG end = begin + static_cast<ULONGLONG>(m_options.minutes * 60000.0);
    while (ready && totalWeight > 0 && ::GetTickCount64() < end) {
        // Weighted choice over the table in its order. With all kinds chosen, Draw(62) returning
        // 10 passes unplug-replug (10 - 8 = 2) and stops at unplug-streaming, since 2 < 4. A
        // weight of 0 is never stopped at, because pick is never negative.
        int pick = static_cast<int>(Draw(static_cast<uint32_t>(totalWeight)));
        size_t kind = 0;
        while (pick >= weights[kind]) {
            pick -= weights[kind];
            ++kind;
        }
        Step step;
        step.number = ++m_stepNumber;
        step.kind = kKinds[kind].name;
        // Host counters as the step begins; the steps and CheckHostAudio compare against them.
        if (const SoakHostStatus* host = m_supervisor.Host(); host != nullptr) {
            step.lostBefore = host->lostSamples.load();
            step.gapsBefore = host->positionGaps.load();
            step.resetsBefore = host->resetRequests.load();
            step.failedBefore = host->failedCalls.load();
            step.stallsBefore = host->silentStalls.load();
        }
        const ULONGLONG started = ::GetTickCount64();
        std::printf("step %u %s\n", step.number, step.kind);
        (this->*kKinds[kind].run)(step);
        // Checks come before CloseLeftovers and Repair, so a process that ended during the step is
        // counted before it is restarted.
        CheckAfterStep(step);
        CloseLeftovers();
        Repair(step);
        Tally& tally = m_kinds[step.kind];
        ++tally.steps;
        // A step counts once as failed, however many of its checks failed.
        tally.failed += step.failures.empty() ? 0 : 1;
        std::printf("  %s: %s (%.1f s)\n", step.detail.c_str(), step.failures.empty() ? "ok" : "FAILED",
                    static_cast<double>(::GetTickCount64() - started) / 1000.0);
    }
    const double minutes = static_cast<double>(::GetTickCount64() - begin) / 60000.0;
    // The end of the run: everything stopped, then one more look for crashes on the way out.
    Step shutdown;
    shutdown.number = ++m_stepNumber;
    shutdown.kind = "shutdown";
    // Crash lines are gathered after Shutdown, so what the processes write on their way out is
    // included.
    m_supervisor.Shutdown();
    std::vector<std::string> crashes;
    m_supervisor.CollectCrashLines(&crashes);
    // Only the first crash line goes into the failure's detail.
    Check(shutdown, "no crash line on a captured stderr", crashes.empty(), crashes.empty() ? "" : crashes.front());
    PrintReport(minutes);
    // 1 when set-up failed, even if no invariant was recorded as failed.
    return m_failures.empty() && ready ? 0 : 1;
}

void SoakRun::PrintReport(double minutes) const
{
    const SoakSupervisor::Restarts& restarts = m_supervisor.Counts();
    // Subtracting 1 leaves out the shutdown step: with n drawn steps, shutdown took number n + 1.
    std::printf("\nSoak report: seed %u, %.1f minutes, %u steps\n\n", m_options.seed, minutes, m_stepNumber - 1);
    std::printf("| Step kind | Steps | Steps with a failure |\n|---|---|---|\n");
    for (size_t i = 0; i < kKindCount; ++i) {
        const auto it = m_kinds.find(kKinds[i].name);
        // A kind that was never drawn prints with zeros.
        const Tally tally = it != m_kinds.end() ? it->second : Tally{};
        std::printf("| %s (weight %d) | %u | %u |\n", kKinds[i].name, kKinds[i].weight, tally.steps, tally.failed);
    }
    std::printf("\n| Invariant | Checked | Failed | Not measured |\n|---|---|---|---|\n");
    // std::map orders the invariants by name.
    for (const auto& [name, tally] : m_invariants) {
        std::printf("| %s | %u | %u | %u |\n", name.c_str(), tally.steps, tally.failed, tally.notMeasured);
    }
    std::printf("\n| Process | Restarts by steps and repairs |\n|---|---|\n");
    std::printf("| kuvosim | %u |\n| kuvosvc | %u |\n| kuvocpl | %u |\n| ASIO host | %u |\n", restarts.simulator,
                restarts.service, restarts.panel, restarts.host);
    std::printf("\n| Count | At the start | At the end | Most |\n|---|---|---|---|\n");
    std::printf("| kuvosvc handles (last process: first settled reading) | %u (%u) | %u | %u |\n",
                m_serviceHandles.runFirst, m_serviceHandles.first, m_serviceHandles.last, m_serviceHandles.most);
    std::printf("| kuvocpl handles (last process: first settled reading) | %u (%u) | %u | %u |\n",
                m_panelHandles.runFirst, m_panelHandles.first, m_panelHandles.last, m_panelHandles.most);
    std::printf("| simulator's open connections | %u | %u | %u |\n", m_connectionsFirst, m_connectionsLast,
                m_connectionsMost);
    std::printf("| kuvocpl GDI objects (GetGuiResources) | %s | | |\n",
                m_guiObjects == 0 ? "0: not counted by Wine" : std::to_string(m_guiObjects).c_str());
    if (const SoakHostStatus* host = m_supervisor.Host(); host != nullptr) {
        std::printf("\nASIO host: %llu sessions, %llu switches, %llu samples checked, %llu lost or shifted, %llu position "
                    "gaps, %llu reset requests, %llu failed calls, %llu silent stalls\n",
                    static_cast<unsigned long long>(host->sessions.load()),
                    static_cast<unsigned long long>(host->switches.load()),
                    static_cast<unsigned long long>(host->checkedSamples.load()),
                    static_cast<unsigned long long>(host->lostSamples.load()),
                    static_cast<unsigned long long>(host->positionGaps.load()),
                    static_cast<unsigned long long>(host->resetRequests.load()),
                    static_cast<unsigned long long>(host->failedCalls.load()),
                    static_cast<unsigned long long>(host->silentStalls.load()));
    }
    // 0xFFFFFFFF is the value before any reading; "(on)" needs a reading with all bits of the 0x70
    // mask set.
    std::printf("kuvosvc heap checks: NtGlobalFlag 0x%X at its first start%s\n", m_serviceGlobalFlag,
                m_serviceGlobalFlag != 0xFFFFFFFF && (m_serviceGlobalFlag & 0x70) == 0x70 ? " (on)" : " (NOT on)");
    std::printf("kuvosvc's standard error: %s\n", m_supervisor.ServiceLogWatched()
                                                      ? "watched (the services' inherited stderr file)"
                                                      : "not captured (no --service-log given)");
    std::printf("\nFailures: %zu\n", m_failures.size());
    for (const std::string& failure : m_failures) {
        std::printf("  %s\n", failure.c_str());
    }
    // Minutes are rounded by %.0f and raised to at least 1: 0.5 replays as 1, 2.4 as 2.
    std::printf("Replay: ./kuvo soak --seed %u --minutes %.0f\n", m_options.seed, m_options.minutes < 1 ? 1 : m_options.minutes);
}
