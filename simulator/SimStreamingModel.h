#pragma once
// The streaming model of the kernel driver: the streaming state machine and the server's
// commands that drive it, the sample rate and its lists, the buffer sizes, the stream
// demand counts, the error counters, the policy word, the channel lists of the selected
// devices and the driver-wide queries. It publishes every state change and every rate
// change to its listeners, outside the model's lock.
//
//  - Commands 2 to 6 only from their states (else OXLUNE_STATUS_NOT_POSSIBLE; in Error
//    OXLUNE_STATUS_IN_ERROR_STATE; in state 6 OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE). Down to
//    Ready needs a device (OXLUNE_STATUS_NO_DEVICES) and a selected one
//    (OXLUNE_STATUS_NO_STREAMING_DEVICE); a selected device on a USB 1.1 port leads to
//    state 6 with OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE. Command 1 resets Error and 6 to
//    Down (unless "fault stuck on"). Rate, buffer and device changes are refused while
//    Prepared or Running (OXLUNE_STATUS_NOT_POSSIBLE).
//  - State transitions and rate changes take the hardware time (default 2 ms; 0 makes
//    them instant), slept outside the lock, one hardware operation at a time.
//  - The server hears 3003 when the stream demand count, exclusive use count or demand
//    flag becomes non-zero, 3004 when all are 0 again; 3015 and 3016 (words: second demand
//    count, exclusive use count) likewise for the second demand count.
//
// Every member takes the model's lock (shared by the parts of the kernel model,
// recursive), except those that say the caller holds it.
#include "driverlib/OxluneRecords.h"
#include "simulator/SimDeviceTable.h"
#include "simulator/SimHost.h"
#include "simulator/SimListeners.h"
#include "simulator/SimMessageRouter.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class SimStreamingModel {
public:
    struct Counts {
        uint32_t demand = 0;
        uint32_t exclusive = 0;
        uint32_t lock = 0;
        uint32_t demand2 = 0;
        uint32_t flag = 0;
    };
    struct Settings {
        uint32_t state = OXLUNE_STREAMING_DOWN;
        uint32_t rate = 48000;
        uint32_t announcedRate = 0;
        Counts counts;
        uint32_t streamingClass = OXLUNE_STREAM_BUFFER_SMALL;
        uint32_t asioClass = OXLUNE_ASIO_BUFFER_SMALL;
        uint32_t third = 0;
        uint32_t policy = 0;
        uint32_t lastRestartFlag = 0;
        OxluneErrorCounters errors{};
        std::vector<uint32_t> pcmRates{44100, 48000, 88200, 96000, 176400, 192000};
        std::vector<uint32_t> dsdRates{2822400, 5644800};
        bool stuck = false; // the reset command leaves Error and USB 1.1 alone
        // Buffer lengths a test forced ("buffer-sizes"); they stand until "buffer-sizes auto".
        bool lengthsForced = false;
        uint32_t forcedStreamingMicroseconds = 0;
        uint32_t forcedAsioMicroseconds = 0;
        uint32_t forcedAsioSamples = 0;
    };
    // State changes (from, to) as they happened, for the listeners.
    using StateChanges = std::vector<std::pair<uint32_t, uint32_t>>;
    using StateListeners = SimListeners<uint32_t, uint32_t>;
    using RateListeners = SimListeners<uint32_t>;

    static constexpr uint32_t kDefaultHardwareTimeMs = 2;

    SimStreamingModel(SimHost& host, std::recursive_mutex& mutex, SimMessageRouter& router, SimDeviceTable& devices);
    SimStreamingModel(const SimStreamingModel&) = delete;
    SimStreamingModel& operator=(const SimStreamingModel&) = delete;


    // Reads.
    Settings Snapshot();
    OxluneStreamingStatus StreamingStatus();
    uint32_t State();
    uint32_t CurrentRate();
    bool DsdActive();
    OxluneBufferSizes BufferSizes();
    OxluneSampleRates SampleRates();
    uint32_t Policy();
    OxluneErrorCounters ErrorCounters();
    Counts GetCounts();
    void Channels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs);
    bool FindChannel(uint32_t key0, uint32_t key1, OxluneChannelInfo* info);
    uint32_t HardwareTimeMs();
    uint32_t AsioMinimum();

    // Changes.
    void SetCounts(const Counts& counts);
    void AdjustStreamDemand(int32_t delta);
    void AddErrors(const OxluneErrorCounters& add);
    void SetErrors(const OxluneErrorCounters& errors);
    void ForceState(uint32_t state);
    void SetHardwareTimeMs(uint32_t ms);
    // Samples of ASIO class 0 ("Minimum") at 44.1 or 48 kHz: 16, 32 or 64 (the default).
    bool SetAsioMinimum(uint32_t samples);
    // Replaces the PCM or DSD rate list; a current rate that left the list becomes the
    // first of it. Raises 3001.
    void SetRateList(const std::vector<uint32_t>& rates, bool dsd);
    // Forced buffer classes, and forced lengths when lengths is true; raises 3001.
    void ForceBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third, bool lengths,
                          uint32_t streamingMicroseconds, uint32_t asioMicroseconds, uint32_t asioSamples);
    // The lengths follow the classes again; raises 3001.
    void ReleaseBufferLengths();
    void SetPolicy(uint32_t policy);
    void SetStuck(bool stuck);
    // Streaming fails: Error, and 3006 to the server.
    void Fault();

    // A device went: the state follows (Down when it was the last one, Error when it
    // streamed). Caller holds the lock; it publishes the changes after releasing it.
    void AfterRemoval(bool wasSelected, StateChanges* changes);
    void PublishStateChanges(const StateChanges& changes);

    // Listeners of the state, called after every change with (from, to).
    StateListeners& StateChangesListeners() { return m_stateListeners; }
    // Listeners of the rate: the subscription hands the current rate to the listener at
    // once, then every new rate; ends when the subscription goes.
    RateListeners::Subscription SubscribeRate(RateListeners::Listener listener);

private:
    void RegisterHandlers(SimHost& host);
    uint32_t OnSetStreamingState(SimConnection& connection, SimRequest& request);
    uint32_t OnApplySampleRate(SimConnection& connection, SimRequest& request);
    uint32_t OnApplyBufferSizes(SimConnection& connection, SimRequest& request);
    uint32_t OnApplyStreamingDevice(SimConnection& connection, SimRequest& request);
    void HardwareDelay();
    std::vector<uint32_t> RateList();
    void BuildChannels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs);
    void SetState(uint32_t state, StateChanges* changes);
    static bool Needed(const Counts& counts);
    void RaiseDemandChanges(const Counts& before, const Counts& after);
    // Hands the current rate to the rate listeners; called without the model's lock after
    // every change of the rate.
    void PublishRate();

    std::recursive_mutex& m_mutex;
    SimMessageRouter& m_router;
    SimDeviceTable& m_devices;
    std::mutex m_hardware; // one simulated hardware operation at a time
    Settings m_settings;
    uint32_t m_hardwareTimeMs = kDefaultHardwareTimeMs;
    uint32_t m_asioMinimum = 64;
    StateListeners m_stateListeners;
    // Publications of the rate one at a time, each with the rate current when it runs, so
    // the last one a listener hears is the current rate even when two changes race.
    std::recursive_mutex m_ratePublication;
    RateListeners m_rateListeners;
};
