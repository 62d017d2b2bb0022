/*
 * Runs one streaming session at a time against a driver. Start reads the channels and the
 * preferred buffer size, creates buffers on every channel and starts the driver. The driver's
 * static callbacks reach the object through g_session and pass each switch to Process. Process
 * counts the switch and compares the driver's position with the host's own count. It times the
 * switch from the signal tick in a shared mapping, checks the inputs against what the outputs
 * played two halves earlier, and refills the outputs. Message flags reset requests, which the main
 * thread answers with Finish and a new Start.
 */
#include "tools/asiohost/AsioHostSession.h"

#include <cstdio>
#include <cstring>

namespace {
// The constructor sets this and the destructor clears it, because the plain callback functions
// have no context pointer of their own.
AsioHostSession* g_session = nullptr;
// Room for 1,048,576 latency samples; once it is full, later switches are not measured.
constexpr size_t kMaxLatencies = 1u << 20;

// The value output channel ch carries at element e: never 0, so silence shows.
int32_t Generated(long channel, uint64_t element)
{
    // Channel + 1 goes in the top byte and the element in the low 24 bits. Channel 0, element 5
    // gives 0x01000005, so the top byte is never zero. Elements wrap every 16,777,216.
    return static_cast<int32_t>((static_cast<uint32_t>(channel + 1) << 24) | (element & 0xFFFFFFu));
}
} // namespace

AsioHostSession::AsioHostSession()
{
    // Filled to full size here, so Process only writes into it and never allocates on the switch
    // thread.
    m_latencies.resize(kMaxLatencies);
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    // Counter ticks per second, which Process uses to turn tick differences into microseconds.
    m_frequency = frequency.QuadPart;
    // A page-file mapping named from this process id, from which Process reads the tick slots. If
    // creation or mapping fails, m_signalTimes stays null and no latencies are measured.
    m_signalMapping.Attach(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                sizeof(SimAsioSignalTimes),
                                                SimAsioSignalMappingName(::GetCurrentProcessId()).c_str()));
    if (m_signalMapping.Get() != nullptr) {
        m_signalTimes = static_cast<SimAsioSignalTimes*>(
            ::MapViewOfFile(m_signalMapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(SimAsioSignalTimes)));
    }
    m_callbacks.bufferSwitch = &BufferSwitch;
    m_callbacks.sampleRateDidChange = &SampleRateDidChange;
    m_callbacks.asioMessage = &Message;
    m_callbacks.bufferSwitchTimeInfo = &BufferSwitchTimeInfo;
    // The session constructed last is the one the callbacks serve.
    g_session = this;
}

AsioHostSession::~AsioHostSession()
{
    // Streaming stops before g_session is cleared, so no switch arrives without its session.
    Finish();
    g_session = nullptr;
    if (m_signalTimes != nullptr) {
        ::UnmapViewOfFile(const_cast<SimAsioSignalTimes*>(m_signalTimes));
    }
}

ASIOError AsioHostSession::Start(IASIO* asio)
{
    // Ending any running session first lets the main loop call Start again after a reset request.
    Finish();
    m_asio = asio;
    m_resetRequested = false;
    m_closing = false;
    m_sessionSwitches = 0;
    if (m_signalTimes != nullptr) {
        // Old signal times are cleared so a slot from the previous session is not read as a new
        // signal; Process skips slots that are still zero.
        std::memset(const_cast<uint64_t*>(m_signalTimes->ticks), 0, sizeof(m_signalTimes->ticks));
    }
    asio->getChannels(&m_inputs, &m_outputs);
    long minSize = 0, maxSize = 0, granularity = 0;
    asio->getBufferSize(&minSize, &maxSize, &m_bufferSize, &granularity);
    m_buffers.clear();
    m_dsd = false;
    // Inputs come first, then outputs. With 2 inputs and 2 outputs the entries are in0, in1, out0,
    // out1. Process indexes m_buffers by this order.
    for (long i = 0; i < m_inputs + m_outputs; ++i) {
        ASIOBufferInfo info{};
        info.isInput = i < m_inputs ? ASIOTrue : ASIOFalse;
        info.channelNum = i < m_inputs ? i : i - m_inputs;
        m_buffers.push_back(info);
        ASIOChannelInfo channel{};
        channel.channel = info.channelNum;
        channel.isInput = info.isInput;
        // The session counts as DSD if any channel reports the one-bit DSD type.
        if (asio->getChannelInfo(&channel) == ASE_OK && channel.type == ASIOSTDSDInt8MSB1) {
            m_dsd = true;
        }
    }
    ASIOError result = asio->createBuffers(m_buffers.data(), static_cast<long>(m_buffers.size()), m_bufferSize,
                                           &m_callbacks);
    if (result != ASE_OK) {
        return result;
    }
    // The session is counted and snapshotted only once the buffers exist, and Finish subtracts
    // this snapshot for its per-session line.
    ++m_totals.sessions;
    m_sessionStart = m_totals;
    // Set before start(), so Finish still stops the driver and disposes the buffers if start
    // fails.
    m_running = true;
    result = asio->start();
    return result;
}

void AsioHostSession::Finish()
{
    // Only a session whose buffers were created has anything to stop or dispose. A repeated Finish
    // does nothing, because m_running is already false.
    if (m_running && m_asio != nullptr) {
        m_asio->stop();
        m_asio->disposeBuffers();
        std::printf("  session %llu: %llu switches, %llu position gaps, %llu lost or shifted samples\n",
                    static_cast<unsigned long long>(m_totals.sessions),
                    static_cast<unsigned long long>(m_totals.switches - m_sessionStart.switches),
                    static_cast<unsigned long long>(m_totals.positionGaps - m_sessionStart.positionGaps),
                    static_cast<unsigned long long>(m_totals.lostSamples - m_sessionStart.lostSamples));
    }
    m_running = false;
}

std::vector<uint32_t> AsioHostSession::Latencies() const
{
    // Copies only the filled part of the reserved vector.
    return std::vector<uint32_t>(m_latencies.begin(), m_latencies.begin() + static_cast<long>(m_latencyCount));
}

void AsioHostSession::BufferSwitch(long index, ASIOBool)
{
    AsioHostSession* session = g_session;
    if (session == nullptr || session->m_asio == nullptr) {
        return;
    }
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    // Without time info, the position is asked of the driver itself.
    session->m_asio->getSamplePosition(&position, &stamp);
    session->Process(index, (uint64_t{position.hi} << 32) | position.lo);
}

ASIOTime* AsioHostSession::BufferSwitchTimeInfo(ASIOTime* params, long index, ASIOBool)
{
    AsioHostSession* session = g_session;
    if (session != nullptr && params != nullptr) {
        session->Process(index, (uint64_t{params->timeInfo.samplePosition.hi} << 32) |
                                    params->timeInfo.samplePosition.lo);
    }
    return nullptr;
}

void AsioHostSession::SampleRateDidChange(ASIOSampleRate) {}

long AsioHostSession::Message(long selector, long value, void*, double*)
{
    AsioHostSession* session = g_session;
    if (session == nullptr) {
        return 0;
    }
    // Selectors 0 to 31 are counted in the fixed array; other selectors are answered but not
    // counted.
    if (selector >= 0 && selector < 32) {
        ++session->m_totals.messages[selector];
    }
    switch (selector) {
    case kAsioSelectorSupported:
        // Claims support for exactly the selectors that are handled below.
        return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioEngineVersion ||
                       value == kAsioSupportsTimeInfo || value == kAsioResyncRequest ||
                       value == kAsioLatenciesChanged
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return 1;
    case kAsioResetRequest:
    case kAsioBufferSizeChange:
        // Done on the main thread: stop, dispose and create the buffers again.
        session->m_closing = true;
        // m_closing turns off the checks at once, because the halves before the restart may no
        // longer follow the host's count.
        session->m_resetRequested = true;
        session->m_live.resetRequests.fetch_add(1, std::memory_order_relaxed);
        return 1;
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
        return 1;
    default:
        return 0;
    }
}

void AsioHostSession::Process(long index, uint64_t position)
{
    ++m_totals.switches;
    const uint64_t switchNumber = m_sessionSwitches++;
    // Read once per switch; once a reset is requested, checks stay off until the next Start.
    const bool checking = !m_closing.load();
    // The host's own count places every half: switch n carries the elements from n times
    // the buffer size on, whatever the driver reports. A driver position that disagrees is
    // counted, and a half the driver drops, repeats or hands over in the wrong buffer
    // shows in the loopback below, since what is expected there comes from the count too.
    const uint64_t n = static_cast<uint64_t>(m_bufferSize);
    // With buffer size 64, switch 3 carries elements 192 to 255 and expects the driver to report
    // position 192.
    const uint64_t first = switchNumber * n;
    if (checking && position != first) {
        ++m_totals.positionGaps;
    }

    // The two prefill switches come before the kernel driver runs; switch k of the
    // kernel driver is the host's switch k + 2.
    if (m_signalTimes != nullptr && switchNumber >= 2 && m_latencyCount < m_latencies.size()) {
        // The ring holds kSlots entries, so host switch k + 2 reads slot k modulo kSlots. A slot
        // still at zero, or a tick later than now, is skipped.
        const uint64_t signalled = m_signalTimes->ticks[(switchNumber - 2) % SimAsioSignalTimes::kSlots];
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        if (signalled != 0 && static_cast<uint64_t>(now.QuadPart) >= signalled) {
            // The tick difference scaled to microseconds: 30,000 ticks at 10,000,000 per second
            // give 3,000 us.
            m_latencies[m_latencyCount++] =
                static_cast<uint32_t>((static_cast<uint64_t>(now.QuadPart) - signalled) * 1000000u /
                                      static_cast<uint64_t>(m_frequency));
        }
    }

    // Only the low bit of the driver's index picks the half.
    const size_t half = static_cast<size_t>(index & 1);
    // Published at the end, after this half's loopback check.
    struct Publish {
        // The destructor runs on every return path, including the DSD return, so the watcher
        // always sees this switch.
        AsioHostSession& s;
        ~Publish()
        {
            s.m_live.switches.store(s.m_totals.switches, std::memory_order_relaxed);
            s.m_live.checkedSamples.store(s.m_totals.checkedSamples, std::memory_order_relaxed);
            s.m_live.lostSamples.store(s.m_totals.lostSamples, std::memory_order_relaxed);
            s.m_live.positionGaps.store(s.m_totals.positionGaps, std::memory_order_relaxed);
        }
    } publish{*this};
    if (m_dsd) {
        // One bit per sample: the host's samples, eight to a byte.
        const uint64_t bytes = n / 8;
        for (long o = 0; o < m_outputs; ++o) {
            auto* out = static_cast<uint8_t*>(m_buffers[static_cast<size_t>(m_inputs + o)].buffers[half]);
            for (uint64_t j = 0; j < bytes; ++j) {
                out[j] = static_cast<uint8_t>(Generated(o, first / 8 + j));
            }
        }
        // DSD sessions only fill the outputs; their inputs are never checked.
        return;
    }
    // In loopback input i carries what output i played two halves earlier.
    const long pairs = m_inputs < m_outputs ? m_inputs : m_outputs;
    if (checking) {
        for (long i = 0; i < pairs; ++i) {
            const auto* in = static_cast<const int32_t*>(m_buffers[static_cast<size_t>(i)].buffers[half]);
            for (uint64_t j = 0; j < n; ++j) {
                const uint64_t element = first + j;
                // Element e should hold what output i generated at e - 2n, and the first 2n
                // elements should be 0 because nothing has looped back yet. With n = 64, element
                // 130 expects Generated(i, 2).
                const int32_t expected = element >= 2 * n ? Generated(i, element - 2 * n) : 0;
                ++m_totals.checkedSamples;
                if (in[j] != expected) {
                    ++m_totals.lostSamples;
                }
            }
        }
    }
    // The outputs are written after the inputs are read, into the same half.
    for (long o = 0; o < m_outputs; ++o) {
        auto* out = static_cast<int32_t*>(m_buffers[static_cast<size_t>(m_inputs + o)].buffers[half]);
        for (uint64_t j = 0; j < n; ++j) {
            out[j] = Generated(o, first + j);
        }
    }
}
