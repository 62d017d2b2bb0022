#pragma once
// What the ASIO switch path costs, counted only in the bench build (KUVO_BENCH): memory
// allocations (every operator new of the module), lock acquisitions other than the
// driver's time lock, and control requests, each counted while the calling thread is
// on the switch path. The switch thread marks the stretch from its wake-up to the
// acknowledgement; the counts are the thread's own, so nothing is shared or locked.
#include <cstdint>

struct OxluneSwitchPathCounts {
    uint64_t switches = 0;
    uint64_t allocations = 0;
    uint64_t locks = 0;
    uint64_t requests = 0;
};

#if KUVO_BENCH
namespace OxluneSwitchPath {
// The calling thread's counts; "active" while it is on the switch path.
struct ThreadState {
    bool active = false;
    OxluneSwitchPathCounts counts;
};
ThreadState& Current();

inline void CountAllocation()
{
    ThreadState& state = Current();
    state.counts.allocations += state.active ? 1 : 0;
}
inline void CountLock()
{
    ThreadState& state = Current();
    state.counts.locks += state.active ? 1 : 0;
}
inline void CountRequest()
{
    ThreadState& state = Current();
    state.counts.requests += state.active ? 1 : 0;
}

// The system calls of the module on the switch path (OxluneSwitchPathImports.cpp): heap
// calls (HeapAlloc and friends, malloc and free), lock acquisitions other than the time
// lock (critical sections, slim reader/writer locks), waits and sleeps, and I/O (device
// requests, pipe reads and writes).
struct ImportCounts {
    uint64_t heap = 0;
    uint64_t locks = 0;
    uint64_t waits = 0;
    uint64_t io = 0;
};
// Points the module's imports of those functions at counting stand-ins (once per process)
// and names the time lock, the one lock the switch path may take.
void CountImports(const void* timeLock);
void EnterImportScope();
void LeaveImportScope();
// The counts since the last call, and starts them from zero.
ImportCounts TakeImportCounts();

// Marks one switch on the calling thread for its lifetime.
class Scope {
public:
    Scope()
    {
        ThreadState& state = Current();
        state.active = true;
        ++state.counts.switches;
        EnterImportScope();
    }
    ~Scope()
    {
        LeaveImportScope();
        Current().active = false;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Appends the calling thread's counts and the import counts as one line "switches=N
// allocations=A locks=L requests=R heap=H syslocks=S waits=W io=I" to the file the environment variable KUVO_BENCH_SWITCH_COST names, if any,
// and starts them from zero.
void Report();
} // namespace OxluneSwitchPath
#endif
