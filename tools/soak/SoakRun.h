#pragma once
// The soak run: the system of simulator, service, panel, ASIO host and a second client, and
// a sequence of steps drawn from a seed, each followed by the invariant checks.
#include "tools/soak/SoakClient.h"
#include "tools/soak/SoakSupervisor.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

struct SoakOptions {
    uint32_t seed = 1;
    double minutes = 2;
    std::wstring logFolder;
    std::wstring serviceLog;
    // Only these step kinds (comma-separated names), for looking into one fault; empty: all.
    std::string kinds;
};

// A simulated device of the run: how it is plugged, and whether it is now.
struct SoakDevice {
    const char* serial;
    const char* options;
    bool plugged;
};

class SoakRun {
public:
    explicit SoakRun(const SoakOptions& options);
    // Sets the system up, runs steps until the time is over, checks after each, prints the
    // report. 0 when no invariant failed.
    int Run();

private:
    // One step while it runs: its number and kind, and what it found.
    struct Step {
        uint32_t number = 0;
        const char* kind = "";
        std::string detail;
        std::vector<std::string> failures;
        // Host counters when the step began.
        uint64_t lostBefore = 0, gapsBefore = 0, resetsBefore = 0, failedBefore = 0, stallsBefore = 0;
    };
    struct Kind {
        const char* name;
        int weight;
        void (SoakRun::*run)(Step&);
    };
    static const Kind kKinds[];
    static const size_t kKindCount;

    // Set-up and the world's repair after a step.
    bool SetUp();
    void PlugAll();
    bool PlugDevice(SoakDevice& device);
    void UnplugDevice(SoakDevice& device);
    void Repair(Step& step);
    void CloseLeftovers();

    // The steps, one per kind.
    void StepUnplugReplug(Step& step);
    void StepUnplugStreaming(Step& step);
    void StepUnplugMixersOpen(Step& step);
    void StepUnplugWeightDialog(Step& step);
    void StepUnplugAll(Step& step);
    void StepSimulatorRestart(Step& step);
    void StepSimulatorRestartEmpty(Step& step);
    void StepServiceStopStart(Step& step);
    void StepServiceKill(Step& step);
    void StepPanelKill(Step& step);
    void StepPanelExit(Step& step);
    void StepRatePanel(Step& step);
    void StepRateClient(Step& step);
    void StepRateRefused(Step& step);
    void StepBufferPanel(Step& step);
    void StepStreamingMode(Step& step);
    void StepPinsWeightDialog(Step& step);
    void StepMixerClicks(Step& step);
    void StepPresets(Step& step);
    void StepNotifyPanel(Step& step);
    void StepNotifyService(Step& step);
    void StepStall(Step& step);

    // Helpers of the steps.
    SoakDevice* PickPlugged();
    SoakDevice* StreamingDevice();
    int PluggedIndex(const SoakDevice& device) const;
    HWND OpenMixer(Step& step, SoakDevice& device, bool inputs);
    HWND OpenWeightDialog(Step& step, HWND mixer);
    std::vector<std::string> NotificationPayload();
    uint32_t Draw(uint32_t below);
    void Pause(DWORD minMs, DWORD maxMs);

    // The invariants, each recorded under its name.
    void Check(Step& step, const char* invariant, bool held, const std::string& detail = {});
    // The invariant could not be checked after this step (its reading failed).
    void NotMeasured(const char* invariant);
    void CheckProcesses(Step& step);
    void CheckResponsive(Step& step, const char* when, int hiddenWindows = 0);
    void CheckSettled(Step& step);
    bool TreeMatches(std::string* detail);
    bool StatusBarMatches(std::string* detail);
    bool ServerRegistered(std::string* detail);
    bool HostStreams(std::string* detail);
    bool PanelConnectedNow(std::string* detail);
    bool ServerIsTheServiceOfNow(std::string* detail);
    bool OtherClientAnswered(std::string* detail);
    void CheckHostAudio(Step& step);
    void CheckHandles(Step& step);
    void CheckAfterStep(Step& step);

    void PrintReport(double minutes) const;

    SoakOptions m_options;
    std::mt19937 m_random;
    SoakSupervisor m_supervisor;
    SoakClient m_client;
    std::vector<SoakDevice> m_devices;

    // What the run counted.
    struct Tally {
        uint32_t steps = 0;
        uint32_t failed = 0;
        uint32_t notMeasured = 0;
    };
    std::map<std::string, Tally> m_kinds;
    std::map<std::string, Tally> m_invariants;
    std::vector<std::string> m_failures;
    // Handle counts: the first settled reading of each process instance, the last, the most.
    struct Handles {
        DWORD processId = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t most = 0;
        uint32_t runFirst = 0;
    };
    Handles m_serviceHandles;
    Handles m_panelHandles;
    uint32_t m_connectionsFirst = 0;
    uint32_t m_connectionsLast = 0;
    uint32_t m_connectionsMost = 0;
    uint32_t m_guiObjects = 0;
    uint32_t m_serviceGlobalFlag = 0xFFFFFFFF;
    uint32_t m_stepNumber = 0;
};
