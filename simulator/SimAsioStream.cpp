#include "simulator/SimAsioStream.h"

#include "driverlib/OxluneSampleRate.h"
#include "driverlib/OxluneStatus.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
constexpr uint32_t kAcknowledgeWaitMs = 2000;
constexpr uint8_t kDsdSilence = 0x96;
constexpr int16_t kSilenceLevel = -6000;

int64_t Now()
{
    LARGE_INTEGER value;
    ::QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t Frequency()
{
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return value.QuadPart;
}

// ntdll's relative sleep in 100 ns units.
using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

using MapViewOfSection = LONG(NTAPI*)(HANDLE section, HANDLE process, PVOID* base, ULONG_PTR zeroBits,
                                      SIZE_T commitSize, PLARGE_INTEGER offset, PSIZE_T viewSize, DWORD inherit,
                                      ULONG allocationType, ULONG protect);
using UnmapViewOfSection = LONG(NTAPI*)(HANDLE process, PVOID base);

FARPROC NtFunction(const char* name)
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? ::GetProcAddress(ntdll, name) : nullptr;
}

DelayExecution FindDelayExecution()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    FARPROC proc = ntdll != nullptr ? ::GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
    return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(proc));
}

// Peak of a PCM half in hundredths of a dB (full scale 0).
int16_t PeakLevel(const uint8_t* data, uint32_t bytes)
{
    int64_t peak = 0;
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        int32_t sample;
        std::memcpy(&sample, data + i, 4);
        peak = std::max<int64_t>(peak, sample < 0 ? -int64_t{sample} : int64_t{sample});
    }
    if (peak == 0) {
        return kSilenceLevel;
    }
    const double db = 20.0 * std::log10(static_cast<double>(peak) / 2147483648.0);
    return static_cast<int16_t>(std::max(-6000.0, std::min(0.0, db * 100.0)));
}
} // namespace

std::wstring SimAsioSignalMappingName(DWORD processId)
{
    return L"Local\\KuvoAsioSignal-" + std::to_wstring(processId);
}

SimAsioStream::SimAsioStream(SimKernel& kernel, uint32_t connectionId, HANDLE process)
    : m_kernel(kernel), m_connectionId(connectionId)
{
    m_rateSubscription = m_kernel.SubscribeRate([this](uint32_t rate) { m_rate.store(rate, std::memory_order_release); });
    if (process != nullptr) {
        HANDLE duplicate = nullptr;
        if (::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                              DUPLICATE_SAME_ACCESS)) {
            m_process.Attach(duplicate);
        }
    }
}

SimAsioStream::~SimAsioStream()
{
    Stop();
    // The client is gone or closed its handle: it may still run, so its memory stays
    // where it is (shared) rather than vanish for a moment under it.
    UnshareAll(false);
}

uint32_t SimAsioStream::Enable(uint32_t key0, uint32_t key1)
{
    OxluneChannelInfo info{};
    if (!m_kernel.FindChannel(key0, key1, &info)) {
        return OXLUNE_STATUS_OBJECT_NOT_FOUND;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Buffer& buffer = m_buffers[{key0, key1}];
    buffer.enabled = true;
    buffer.input = info.direction == OXLUNE_CHANNEL_DIRECTION_INPUT;
    buffer.dsd = info.sampleFormat == OXLUNE_SAMPLE_FORMAT_DSD;
    return 0;
}

uint32_t SimAsioStream::Disable(uint32_t key0, uint32_t key1)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Key key{key0, key1};
    auto it = m_buffers.find(key);
    if (it == m_buffers.end()) {
        return OXLUNE_STATUS_OBJECT_NOT_FOUND;
    }
    if (it->second.local != nullptr) {
        Unshare(it->second.address, true);
    }
    m_buffers.erase(it);
    m_attachOrder.erase(std::remove(m_attachOrder.begin(), m_attachOrder.end(), key), m_attachOrder.end());
    return 0;
}

uint32_t SimAsioStream::Register(uint64_t block, uint64_t event, uint32_t halfSamples)
{
    if (Streaming()) {
        return OXLUNE_STATUS_IN_USE;
    }
    if (halfSamples == 0 || halfSamples > 1u << 20) {
        return OXLUNE_STATUS_INVALID_BUFFER_SIZE;
    }
    uint8_t probe[8];
    SIZE_T read = 0;
    if (m_process.Get() == nullptr || block == 0 || block > UINTPTR_MAX ||
        !::ReadProcessMemory(m_process.Get(), reinterpret_cast<const void*>(static_cast<uintptr_t>(block)), probe,
                             sizeof(probe), &read) ||
        read != sizeof(probe)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    HANDLE duplicate = nullptr;
    if (event == 0 || event > UINTPTR_MAX ||
        !::DuplicateHandle(m_process.Get(), reinterpret_cast<HANDLE>(static_cast<uintptr_t>(event)), ::GetCurrentProcess(),
                           &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    UnshareAll(true);
    m_switchEvent.Attach(duplicate);
    m_block = block;
    m_blockLocal = reinterpret_cast<volatile LONG*>(Share(block, 8));
    m_halfSamples = halfSamples;
    for (auto& [key, buffer] : m_buffers) {
        buffer.address = 0;
        buffer.local = nullptr;
    }
    m_attachOrder.clear();
    return 0;
}

uint32_t SimAsioStream::Unregister()
{
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_block == 0) {
        return OXLUNE_STATUS_NOT_POSSIBLE;
    }
    UnshareAll(true);
    m_block = 0;
    m_blockLocal = nullptr;
    m_halfSamples = 0;
    m_switchEvent.Close();
    for (auto& [key, buffer] : m_buffers) {
        buffer.address = 0;
        buffer.local = nullptr;
    }
    m_attachOrder.clear();
    return 0;
}

uint32_t SimAsioStream::Attach(uint32_t key0, uint32_t key1, uint32_t halfBytes, uint32_t width, uint64_t address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_block == 0) {
        return OXLUNE_STATUS_NOT_POSSIBLE;
    }
    auto it = m_buffers.find({key0, key1});
    if (it == m_buffers.end() || !it->second.enabled) {
        return OXLUNE_STATUS_NOT_ALLOWED;
    }
    Buffer& buffer = it->second;
    if (width != 4) {
        return OXLUNE_STATUS_INVALID_SAMPLE_SIZE;
    }
    // PCM: 4-byte words; DSD: the host's samples are 64 times ours, one bit each.
    const uint64_t expected = uint64_t{m_halfSamples} * (buffer.dsd ? 8u : 4u);
    if (halfBytes != expected) {
        return OXLUNE_STATUS_INVALID_BUFFER_SIZE;
    }
    uint8_t probe = 0;
    SIZE_T read = 0;
    const uint64_t last = address + 2ull * halfBytes - 1;
    if (address == 0 || last > UINTPTR_MAX || last < address ||
        !::ReadProcessMemory(m_process.Get(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &probe, 1,
                             &read) ||
        !::ReadProcessMemory(m_process.Get(), reinterpret_cast<const void*>(static_cast<uintptr_t>(last)), &probe, 1,
                             &read)) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    if (buffer.address == 0) {
        m_attachOrder.push_back({key0, key1});
    } else if (buffer.local != nullptr) {
        Unshare(buffer.address, true);
    }
    buffer.address = address;
    buffer.halfBytes = halfBytes;
    buffer.local = Share(address, 2ull * halfBytes);
    return 0;
}

uint32_t SimAsioStream::Start()
{
    if (Streaming()) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_block == 0) {
            return OXLUNE_STATUS_NOT_POSSIBLE;
        }
        size_t bytes = 0;
        for (const Key& key : m_attachOrder) {
            bytes = std::max<size_t>(bytes, m_buffers[key].halfBytes);
        }
        m_scratch.assign(bytes * (m_attachOrder.size() + 1), 0);
        m_silence.assign(bytes, 0);
        m_outputs.clear();
        m_inputs.clear();
        m_outputs.reserve(m_attachOrder.size());
        m_inputs.reserve(m_attachOrder.size());
        m_readings.clear();
        m_readings.reserve(m_attachOrder.size());
    }
    if (m_stop.Get() == nullptr && m_stop.Create(true, false) != 0) {
        return OXLUNE_STATUS_NO_RESOURCES;
    }
    m_stop.Reset();
    m_stopping = false;
    m_frequency = Frequency();
    m_signalMapping.Attach(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, SimAsioSignalMappingName(::GetProcessId(m_process.Get())).c_str()));
    if (m_signalMapping.Get() != nullptr) {
        m_signalTimes = static_cast<SimAsioSignalTimes*>(
            ::MapViewOfFile(m_signalMapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(SimAsioSignalTimes)));
    }
    m_thread = std::thread([this] { Clock(); });
    return 0;
}

void SimAsioStream::Stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_stopping = true;
    m_stop.Set();
    m_thread.join();
    if (m_signalTimes != nullptr) {
        ::UnmapViewOfFile(const_cast<SimAsioSignalTimes*>(m_signalTimes));
        m_signalTimes = nullptr;
    }
    m_signalMapping.Close();
}

SimAsioStream::Stats SimAsioStream::GetStats()
{
    Stats stats;
    stats.switches = m_switches.load();
    stats.missed = m_missed.load();
    stats.lateSignals = m_lateSignals.load();
    stats.missedAfterLate = m_missedAfterLate.load();
    stats.inputPeak = m_inputPeak.load();
    stats.outputPeak = m_outputPeak.load();
    stats.moves = m_moves.load();
    const uint64_t frequency = static_cast<uint64_t>(Frequency());
    stats.moveMicroseconds = m_moveTicks.load() * 1000000u / frequency;
    stats.moveMaxMicroseconds = m_moveMaxTicks.load() * 1000000u / frequency;
    return stats;
}

bool SimAsioStream::WaitUntil(int64_t tick, bool precise)
{
    // Wine sleeps a thread for a relative time in microseconds (a plain timed wait takes a
    // whole millisecond or more); the last quarter millisecond is spun.
    static const DelayExecution delay = FindDelayExecution();
    const int64_t frequency = m_frequency;
    const int64_t spin = frequency / 4000;
    for (;;) {
        if (m_stopping.load(std::memory_order_relaxed)) {
            return false;
        }
        const int64_t left = tick - Now();
        if (left <= 0 || (!precise && left <= spin)) {
            return true;
        }
        if (left > frequency * 3 / 1000) {
            const DWORD ms = static_cast<DWORD>(std::min<int64_t>(left * 1000 / frequency - 2, 1000));
            if (::WaitForSingleObject(m_stop.Get(), ms) == WAIT_OBJECT_0) {
                return false;
            }
        } else if (left > spin && delay != nullptr) {
            LARGE_INTEGER relative;
            relative.QuadPart = -((left - spin) * 10000000 / frequency);
            delay(FALSE, &relative);
        } else {
            ::SwitchToThread();
        }
    }
}

bool SimAsioStream::ReadAcknowledgeCount(LONG* count)
{
    if (m_blockLocal != nullptr) {
        *count = ::InterlockedCompareExchange(m_blockLocal + 1, 0, 0);
        return true;
    }
    SIZE_T read = 0;
    return ::ReadProcessMemory(m_process.Get(), reinterpret_cast<const void*>(static_cast<uintptr_t>(m_block + 4)), count,
                               sizeof(*count), &read) &&
           read == sizeof(*count);
}

void SimAsioStream::Clock()
{
    const bool periodSet = ::timeBeginPeriod(1) == TIMERR_NOERROR;
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const int64_t frequency = m_frequency;
    uint32_t rate = 0;
    int64_t start = Now();
    int64_t period = 0;
    uint64_t base = 0;     // switch number at which start was taken
    int64_t moveCost = 0;  // running estimate, in counter ticks
    bool previousLate = false; // the last switch was signalled late
    int64_t lastSignal = 0;    // when the last switch was signalled
    auto move = [&](uint64_t switchNumber) {
        const int64_t begin = Now();
        MoveHalf(static_cast<uint32_t>(switchNumber & 1));
        const int64_t cost = Now() - begin;
        moveCost = moveCost == 0 ? cost : (moveCost * 7 + cost) / 8;
        ++m_moves;
        m_moveTicks += static_cast<uint64_t>(cost);
        if (static_cast<uint64_t>(cost) > m_moveMaxTicks.load()) {
            m_moveMaxTicks = static_cast<uint64_t>(cost);
        }
    };
    // Both halves are the client's before the first switch: the first one moves at once.
    move(0);
    for (uint64_t k = 0;; ++k) {
        const uint32_t current = m_rate.load(std::memory_order_acquire);
        if (current != rate && current != 0) {
            // A new rate runs from here on.
            rate = current;
            m_clockRate.store(rate, std::memory_order_relaxed);
            const uint64_t samples = uint64_t{m_halfSamples} * (OxluneIsDsdRate(rate) ? 64u : 1u);
            period = std::max<int64_t>(1, static_cast<int64_t>(samples * static_cast<uint64_t>(frequency) / rate));
            start = Now();
            base = k;
        }
        const int64_t due = start + static_cast<int64_t>(k - base + 1) * period;
        if (!WaitUntil(due, true)) {
            break;
        }
        // This clock's own wake-up, late by more than a quarter period (counted for the
        // report: the platform's lateness, not the client's).
        const bool signalLate = Now() - due > period / 4;
        if (k > 0) {
            // By now the client must have acknowledged every switch signalled so far.
            LONG acknowledged = 0;
            auto late = [&] {
                return ReadAcknowledgeCount(&acknowledged) &&
                       static_cast<int32_t>(static_cast<uint32_t>(k) - static_cast<uint32_t>(acknowledged)) > 0;
            };
            // The client has a whole period from the signal it answers. When this clock
            // signalled the last switch late (its own sleep overran), that window ends as
            // much later: measured from the due time instead, a late clock counted as the
            // client's missed switch, and most of the missed switches were that.
            if (late() && !WaitUntil(lastSignal + period, true)) {
                break;
            }
            if (late()) {
                ++m_missed;
                m_missedAfterLate += previousLate ? 1 : 0;
                OxluneErrorCounters add{};
                add.asio = 1;
                m_kernel.AddErrors(add);
                // Late is not lost: this switch goes out once the client is done with the last
                // one, and the clock goes on from there.
                const int64_t deadline = Now() + frequency * kAcknowledgeWaitMs / 1000;
                while (late() && Now() < deadline) {
                    if (::WaitForSingleObject(m_stop.Get(), 1) == WAIT_OBJECT_0) {
                        goto stopped;
                    }
                }
                start = Now() - period;
                base = k;
            }
        }
        m_lateSignals += signalLate ? 1 : 0;
        previousLate = signalLate;
        lastSignal = Now();
        Signal(k);
        // The client is done with the other half (it acknowledged switch k - 1): move it
        // shortly before it is due, or at once when the copies take about a period.
        const int64_t next = start + static_cast<int64_t>(k - base + 2) * period;
        const int64_t lead = moveCost * 3 / 2 + frequency / 2000;
        if (!WaitUntil(next - lead, false)) {
            break;
        }
        move(k + 1);
    }
stopped:
    if (periodSet) {
        ::timeEndPeriod(1);
    }
}

void SimAsioStream::MoveHalf(uint32_t half)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputs.clear();
    m_inputs.clear();
    for (const Key& key : m_attachOrder) {
        auto it = m_buffers.find(key);
        if (it != m_buffers.end() && it->second.address != 0) {
            (it->second.input ? m_inputs : m_outputs).push_back({key, &it->second});
        }
    }
    m_readings.clear();
    const size_t stride = m_silence.size();
    int16_t outputPeak = kSilenceLevel;
    for (size_t j = 0; j < m_outputs.size(); ++j) {
        const Buffer& buffer = *m_outputs[j].second;
        uint8_t* target = m_scratch.data() + j * stride;
        SIZE_T read = 0;
        if (buffer.local != nullptr) {
            std::memcpy(target, buffer.local + uint64_t{half} * buffer.halfBytes, buffer.halfBytes);
        } else if (!::ReadProcessMemory(m_process.Get(),
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(buffer.address +
                                                                                      uint64_t{half} * buffer.halfBytes)),
                                 target, buffer.halfBytes, &read)) {
            std::memset(target, buffer.dsd ? kDsdSilence : 0, buffer.halfBytes);
        }
        if (!buffer.dsd) {
            const int16_t peak = PeakLevel(target, buffer.halfBytes);
            outputPeak = std::max(outputPeak, peak);
            m_readings.push_back({m_outputs[j].first.first, m_outputs[j].first.second, peak});
        }
    }
    const bool loopback = m_source.load() == Source::Loopback;
    int16_t inputPeak = kSilenceLevel;
    uint8_t* generated = m_scratch.data() + m_outputs.size() * stride;
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        const Buffer& buffer = *m_inputs[i].second;
        const uint8_t* source = nullptr;
        if (loopback) {
            if (i < m_outputs.size() && m_outputs[i].second->dsd == buffer.dsd &&
                m_outputs[i].second->halfBytes == buffer.halfBytes) {
                source = m_scratch.data() + i * stride;
            } else {
                std::memset(generated, buffer.dsd ? kDsdSilence : 0, buffer.halfBytes);
                source = generated;
            }
        } else {
            // A 1 kHz tone at -6 dB (at 48 kHz), or the DSD idle pattern.
            if (buffer.dsd) {
                std::memset(generated, 0x69, buffer.halfBytes);
            } else {
                const uint32_t samples = buffer.halfBytes / 4;
                for (uint32_t s = 0; s < samples; ++s) {
                    const double phase = static_cast<double>((m_signalPhase + s) % 48) / 48.0;
                    const int32_t value = static_cast<int32_t>(std::sin(phase * 6.283185307179586) * 1073741824.0);
                    std::memcpy(generated + s * 4, &value, 4);
                }
            }
            source = generated;
        }
        if (!buffer.dsd) {
            const int16_t peak = PeakLevel(source, buffer.halfBytes);
            inputPeak = std::max(inputPeak, peak);
            m_readings.push_back({m_inputs[i].first.first, m_inputs[i].first.second, peak});
        }
        if (buffer.local != nullptr) {
            std::memcpy(buffer.local + uint64_t{half} * buffer.halfBytes, source, buffer.halfBytes);
            continue;
        }
        SIZE_T written = 0;
        ::WriteProcessMemory(m_process.Get(),
                             reinterpret_cast<void*>(static_cast<uintptr_t>(buffer.address + uint64_t{half} * buffer.halfBytes)),
                             source, buffer.halfBytes, &written);
    }
    m_signalPhase += m_halfSamples;
    m_inputPeak = inputPeak;
    m_outputPeak = outputPeak;
    m_kernel.AudioMeters().Post(m_readings.data(), m_readings.size(), ::GetTickCount());
}

void SimAsioStream::Signal(uint64_t switchNumber)
{
    const uint32_t index = static_cast<uint32_t>(switchNumber & 1);
    if (m_blockLocal != nullptr) {
        ::InterlockedExchange(m_blockLocal, static_cast<LONG>(index));
    } else {
        SIZE_T written = 0;
        ::WriteProcessMemory(m_process.Get(), reinterpret_cast<void*>(static_cast<uintptr_t>(m_block)), &index,
                             sizeof(index), &written);
    }
    if (m_signalTimes != nullptr) {
        m_signalTimes->ticks[switchNumber % SimAsioSignalTimes::kSlots] = static_cast<uint64_t>(Now());
    }
    ++m_switches;
    m_switchEvent.Set();
}

uint8_t* SimAsioStream::Share(uint64_t address, uint64_t length)
{
    for (SharedRegion& region : m_shared) {
        if (address >= region.base && address - region.base + length <= region.size) {
            ++region.users;
            return region.local + (address - region.base);
        }
    }
    static const auto map = reinterpret_cast<MapViewOfSection>(reinterpret_cast<void*>(NtFunction("NtMapViewOfSection")));
    if (map == nullptr || m_process.Get() == nullptr || address == 0 || address > UINTPTR_MAX || length == 0) {
        return nullptr;
    }
    // Only a whole private allocation of the client that holds the range, and nothing else.
    void* base = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQueryEx(m_process.Get(), base, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT ||
        info.Type != MEM_PRIVATE || info.Protect != PAGE_READWRITE || info.AllocationBase != info.BaseAddress) {
        return nullptr;
    }
    const uint64_t regionBase = reinterpret_cast<uintptr_t>(info.BaseAddress);
    const uint64_t size = info.RegionSize;
    if (address - regionBase + length > size) {
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION after{};
    if (::VirtualQueryEx(m_process.Get(), static_cast<uint8_t*>(info.BaseAddress) + size, &after, sizeof(after)) ==
            sizeof(after) &&
        after.State != MEM_FREE && after.AllocationBase == info.AllocationBase) {
        return nullptr;
    }
    SharedRegion region;
    region.base = regionBase;
    region.size = size;
    region.section.Attach(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                               static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
    if (region.section.Get() == nullptr) {
        return nullptr;
    }
    region.local = static_cast<uint8_t*>(::MapViewOfFile(region.section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, size));
    SIZE_T read = 0;
    // The client's pages make way for a view of the section at the same address: this
    // releases the client's allocation, which no object of ours owns, and the client's own
    // release later ends the view.
    if (region.local == nullptr ||
        !::ReadProcessMemory(m_process.Get(), info.BaseAddress, region.local, size, &read) || read != size ||
        !::VirtualFreeEx(m_process.Get(), info.BaseAddress, 0, MEM_RELEASE)) {
        if (region.local != nullptr) {
            ::UnmapViewOfFile(region.local);
        }
        return nullptr;
    }
    PVOID view = info.BaseAddress;
    SIZE_T viewSize = 0;
    const LONG status = map(region.section.Get(), m_process.Get(), &view, 0, 0, nullptr, &viewSize, 2 /* ViewUnmap */, 0,
                            PAGE_READWRITE);
    if (status < 0 || view != info.BaseAddress) {
        // Put the client's memory back as it was; the copies then go the long way.
        static const auto unmap =
            reinterpret_cast<UnmapViewOfSection>(reinterpret_cast<void*>(NtFunction("NtUnmapViewOfSection")));
        if (status >= 0 && unmap != nullptr) {
            unmap(m_process.Get(), view);
        }
        SIZE_T written = 0;
        if (::VirtualAllocEx(m_process.Get(), info.BaseAddress, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) != nullptr) {
            ::WriteProcessMemory(m_process.Get(), info.BaseAddress, region.local, size, &written);
        }
        ::UnmapViewOfFile(region.local);
        return nullptr;
    }
    region.users = 1;
    uint8_t* const local = region.local;
    m_shared.push_back(std::move(region));
    return local + (address - regionBase);
}

void SimAsioStream::Unshare(uint64_t address, bool giveBack)
{
    for (auto it = m_shared.begin(); it != m_shared.end(); ++it) {
        SharedRegion& region = *it;
        if (address < region.base || address - region.base >= region.size) {
            continue;
        }
        if (--region.users > 0) {
            return;
        }
        static const auto unmap =
            reinterpret_cast<UnmapViewOfSection>(reinterpret_cast<void*>(NtFunction("NtUnmapViewOfSection")));
        void* base = reinterpret_cast<void*>(static_cast<uintptr_t>(region.base));
        if (giveBack && unmap != nullptr && unmap(m_process.Get(), base) >= 0) {
            // Private memory again, with the content it had, so that the client frees it as
            // it allocated it.
            SIZE_T written = 0;
            if (::VirtualAllocEx(m_process.Get(), base, static_cast<SIZE_T>(region.size), MEM_COMMIT | MEM_RESERVE,
                                 PAGE_READWRITE) != nullptr) {
                ::WriteProcessMemory(m_process.Get(), base, region.local, static_cast<SIZE_T>(region.size), &written);
            }
        }
        ::UnmapViewOfFile(region.local);
        m_shared.erase(it); // closes the section
        return;
    }
}

void SimAsioStream::UnshareAll(bool giveBack)
{
    while (!m_shared.empty()) {
        m_shared.back().users = 1;
        Unshare(m_shared.back().base, giveBack);
    }
}
