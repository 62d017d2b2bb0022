#pragma once
// One ASIO client's streaming as the kernel driver runs it: the switch block and event it
// registered, the channel buffers it attached, and the clock thread. The clock keeps
// absolute deadlines from the performance counter: at each one it writes the half's index
// into the client's switch block and signals its switch event; it then moves the audio of
// the next half (reads the outputs the client wrote, writes the inputs) shortly before
// that half is due, so that the client's wake-up is not crowded by the copies. A switch
// counts as missed when the client's acknowledgement count has not advanced by the time
// the next half is due; the peaks of the audio feed the meters. The model's rate reaches
// the clock through a rate listener; a new rate runs from the next switch on.
#include "simulator/SimKernel.h"
#include "winsupport/WnEvent.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Published by a host that wants to measure the switch latency: a named mapping
// "Local\KuvoAsioSignal-<host process id>" of this layout; the engine stores the
// performance counter at which it signalled switch k into ticks[k % kSlots].
struct SimAsioSignalTimes {
    static constexpr uint32_t kSlots = 4096;
    volatile uint64_t ticks[kSlots];
};
std::wstring SimAsioSignalMappingName(DWORD processId);

class SimAsioStream {
public:
    enum class Source { Loopback, TestSignal };
    struct Stats {
        uint64_t switches = 0;
        uint64_t missed = 0;
        int16_t inputPeak = -6000;  // hundredths of a dB, last half
        int16_t outputPeak = -6000;
        uint64_t moves = 0;          // halves moved
        uint64_t moveMicroseconds = 0; // their total time: the copies to and from the client
        uint64_t moveMaxMicroseconds = 0;
        uint64_t lateSignals = 0;     // signalled more than a quarter period after the deadline
        uint64_t missedAfterLate = 0; // missed switches whose window a late signal had shortened
    };

    SimAsioStream(SimKernel& kernel, uint32_t connectionId, HANDLE process);
    ~SimAsioStream();
    SimAsioStream(const SimAsioStream&) = delete;
    SimAsioStream& operator=(const SimAsioStream&) = delete;

    uint32_t Enable(uint32_t key0, uint32_t key1);
    uint32_t Disable(uint32_t key0, uint32_t key1);
    uint32_t Register(uint64_t block, uint64_t event, uint32_t halfSamples);
    uint32_t Unregister();
    uint32_t Attach(uint32_t key0, uint32_t key1, uint32_t halfBytes, uint32_t width, uint64_t buffer);
    uint32_t Start();
    void Stop();

    bool Streaming() const { return m_thread.joinable(); }
    // The rate the clock runs at: the one it took at its last switch (0 before the first).
    uint32_t ClockRate() const { return m_clockRate.load(std::memory_order_relaxed); }
    Stats GetStats();
    void SetSource(Source source) { m_source = source; }

private:
    struct Buffer {
        bool enabled = false;
        bool input = false;
        bool dsd = false;
        uint64_t address = 0; // 0 until attached
        uint32_t halfBytes = 0;
        uint8_t* local = nullptr; // the buffer in our own view of it, when shared
    };
    using Key = std::pair<uint32_t, uint32_t>;

    // A client allocation that we share with the client the way a kernel driver maps the
    // pages it was given: its content moves into a section mapped at the same address in
    // the client and into our own view, so that a half is a plain copy instead of a trip
    // through the system for every channel. Given back as private memory with the same
    // content when the client lets go of it (unregister, disable, attach elsewhere).
    struct SharedRegion {
        uint64_t base = 0;
        uint64_t size = 0;
        WnHandle section;
        uint8_t* local = nullptr;
        uint32_t users = 0;
    };
    // Our view of [address, address + length) of the client, or nullptr (then the
    // copies go through ReadProcessMemory and WriteProcessMemory).
    uint8_t* Share(uint64_t address, uint64_t length);
    void Unshare(uint64_t address, bool giveBack);
    void UnshareAll(bool giveBack);

    void Clock();
    // Waits until the performance counter reaches tick; false when stopped. Precise: the
    // last stretch is slept in short steps and spun, for halves of a third of a millisecond.
    bool WaitUntil(int64_t tick, bool precise);
    void MoveHalf(uint32_t half);
    void Signal(uint64_t switchNumber);
    bool ReadAcknowledgeCount(LONG* count);

    SimKernel& m_kernel;
    uint32_t m_connectionId;
    WnHandle m_process; // our own duplicate
    std::mutex m_mutex;
    std::map<Key, Buffer> m_buffers;
    std::vector<Key> m_attachOrder;
    uint64_t m_block = 0;
    volatile LONG* m_blockLocal = nullptr; // the shared switch block: index, acknowledgements
    std::vector<SharedRegion> m_shared;
    WnEvent m_switchEvent; // duplicate of the client's event
    uint32_t m_halfSamples = 0;
    std::atomic<Source> m_source{Source::Loopback};

    std::thread m_thread;
    WnEvent m_stop;
    std::atomic<bool> m_stopping{false};
    int64_t m_frequency = 1;
    // Clock-thread state, sized by Start so that a half allocates nothing.
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_silence;
    std::vector<std::pair<Key, const Buffer*>> m_outputs;
    std::vector<std::pair<Key, const Buffer*>> m_inputs;
    std::vector<SimAudioMeters::Reading> m_readings;
    SimAsioSignalTimes* m_signalTimes = nullptr;
    WnHandle m_signalMapping;
    std::atomic<uint64_t> m_switches{0};
    std::atomic<uint64_t> m_missed{0};
    std::atomic<uint64_t> m_lateSignals{0};
    std::atomic<uint64_t> m_missedAfterLate{0};
    std::atomic<int16_t> m_inputPeak{-6000};
    std::atomic<int16_t> m_outputPeak{-6000};
    std::atomic<uint64_t> m_moves{0};
    std::atomic<uint64_t> m_moveTicks{0};
    std::atomic<uint64_t> m_moveMaxTicks{0};
    uint64_t m_signalPhase = 0;
    // The model's rate as its listener hears it; the clock reads it at every switch
    // without asking the model (which would take the model's lock on every half).
    std::atomic<uint32_t> m_rate{0};
    std::atomic<uint32_t> m_clockRate{0};
    // Last: ends before the members the listener writes go.
    SimKernel::RateSubscription m_rateSubscription;
};
