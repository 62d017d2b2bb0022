// The bench build's count of the system calls the ASIO switch path makes: the module's
// import table entries of the heap, lock, wait and I/O functions are pointed at counting
// stand-ins, which count a call only on the thread that is on the switch path at the time
// and then call the system's function. The heap and locks of the runtime library are
// covered too, since its malloc and free are imports of the module as well. Only this
// module's calls are counted, not the host's, whose callbacks run on the same thread.
#include "driverlib/OxluneSwitchPathCounters.h"

#if KUVO_BENCH
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<DWORD> g_switchThread{0};
// Holds the critical section that CountImports names. Calls on this section are passed through
// without being counted as locks.
std::atomic<const void*> g_timeLock{nullptr};
std::atomic<uint64_t> g_heap{0};
std::atomic<uint64_t> g_locks{0};
std::atomic<uint64_t> g_waits{0};
std::atomic<uint64_t> g_io{0};

// True only while a Scope is open and the caller is the thread that opened it. A relaxed load is
// enough: the thread that stored its own id is the one that reads it back, and any other thread
// sees 0 or a different id, both of which give false.
inline bool OnSwitchPath()
{
    const DWORD thread = g_switchThread.load(std::memory_order_relaxed);
    return thread != 0 && thread == ::GetCurrentThreadId();
}

// A relaxed add suffices, because the totals publish no other data and are read only through the
// exchanges in TakeImportCounts.
inline void Count(std::atomic<uint64_t>& counter)
{
    if (OnSwitchPath()) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

// One counting stand-in per function: the system's function's type and address, and a
// stand-in that counts and calls it.
#define KUVO_COUNTED(counter, result, convention, name, parameters, arguments)                                      \
    using name##Function = result(convention*) parameters;                                                           \
    name##Function g_##name = nullptr;                                                                              \
    result convention Counted##name parameters                                                                       \
    {                                                                                                                \
        Count(counter);                                                                                              \
        return g_##name arguments;                                                                                   \
    }

KUVO_COUNTED(g_heap, LPVOID, WINAPI, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T size), (heap, flags, size))
KUVO_COUNTED(g_heap, LPVOID, WINAPI, HeapReAlloc, (HANDLE heap, DWORD flags, LPVOID block, SIZE_T size),
             (heap, flags, block, size))
KUVO_COUNTED(g_heap, BOOL, WINAPI, HeapFree, (HANDLE heap, DWORD flags, LPVOID block), (heap, flags, block))
KUVO_COUNTED(g_heap, void*, __cdecl, malloc, (size_t size), (size))
KUVO_COUNTED(g_heap, void*, __cdecl, calloc, (size_t count, size_t size), (count, size))
KUVO_COUNTED(g_heap, void*, __cdecl, realloc, (void* block, size_t size), (block, size))
KUVO_COUNTED(g_heap, void, __cdecl, free, (void* block), (block))
KUVO_COUNTED(g_locks, void, WINAPI, AcquireSRWLockExclusive, (PSRWLOCK lock), (lock))
KUVO_COUNTED(g_locks, void, WINAPI, AcquireSRWLockShared, (PSRWLOCK lock), (lock))
KUVO_COUNTED(g_waits, DWORD, WINAPI, WaitForSingleObject, (HANDLE handle, DWORD ms), (handle, ms))
KUVO_COUNTED(g_waits, DWORD, WINAPI, WaitForSingleObjectEx, (HANDLE handle, DWORD ms, BOOL alertable),
             (handle, ms, alertable))
KUVO_COUNTED(g_waits, DWORD, WINAPI, WaitForMultipleObjects, (DWORD count, const HANDLE* handles, BOOL all, DWORD ms),
             (count, handles, all, ms))
KUVO_COUNTED(g_waits, DWORD, WINAPI, WaitForMultipleObjectsEx,
             (DWORD count, const HANDLE* handles, BOOL all, DWORD ms, BOOL alertable),
             (count, handles, all, ms, alertable))
KUVO_COUNTED(g_waits, DWORD, WINAPI, SignalObjectAndWait, (HANDLE signal, HANDLE wait, DWORD ms, BOOL alertable),
             (signal, wait, ms, alertable))
KUVO_COUNTED(g_waits, void, WINAPI, Sleep, (DWORD ms), (ms))
KUVO_COUNTED(g_waits, DWORD, WINAPI, SleepEx, (DWORD ms, BOOL alertable), (ms, alertable))
KUVO_COUNTED(g_io, BOOL, WINAPI, DeviceIoControl,
             (HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
              LPOVERLAPPED overlapped),
             (device, code, in, inSize, out, outSize, returned, overlapped))
KUVO_COUNTED(g_io, BOOL, WINAPI, ReadFile,
             (HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped),
             (file, buffer, size, read, overlapped))
KUVO_COUNTED(g_io, BOOL, WINAPI, WriteFile,
             (HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped),
             (file, buffer, size, written, overlapped))
KUVO_COUNTED(g_io, BOOL, WINAPI, TransactNamedPipe,
             (HANDLE pipe, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
              LPOVERLAPPED overlapped),
             (pipe, in, inSize, out, outSize, read, overlapped))
KUVO_COUNTED(g_io, BOOL, WINAPI, GetOverlappedResult,
             (HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait),
             (file, overlapped, transferred, wait))
#undef KUVO_COUNTED

// The driver's time lock is the one lock the switch path may take.
using EnterCriticalSectionFunction = void(WINAPI*)(LPCRITICAL_SECTION);
using TryEnterCriticalSectionFunction = BOOL(WINAPI*)(LPCRITICAL_SECTION);
// These two are written out by hand instead of with the macro, because they must skip the count
// for the time lock.
EnterCriticalSectionFunction g_EnterCriticalSection = nullptr;
TryEnterCriticalSectionFunction g_TryEnterCriticalSection = nullptr;

// The count comes before the call, so a call that then blocks is still counted exactly once. The
// time lock passes through uncounted, and any other section is counted only on the switch thread.
void WINAPI CountedEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (section != g_timeLock.load(std::memory_order_relaxed)) {
        Count(g_locks);
    }
    g_EnterCriticalSection(section);
}

// An attempt is counted whether or not it enters the section.
BOOL WINAPI CountedTryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (section != g_timeLock.load(std::memory_order_relaxed)) {
        Count(g_locks);
    }
    return g_TryEnterCriticalSection(section);
}

struct Replacement {
    const char* name;
    void* standIn;
    void** original;
};

#define KUVO_REPLACEMENT(name) {#name, reinterpret_cast<void*>(&Counted##name), reinterpret_cast<void**>(&g_##name)}
const Replacement kReplacements[] = {
    KUVO_REPLACEMENT(HeapAlloc),
    KUVO_REPLACEMENT(HeapReAlloc),
    KUVO_REPLACEMENT(HeapFree),
    KUVO_REPLACEMENT(malloc),
    KUVO_REPLACEMENT(calloc),
    KUVO_REPLACEMENT(realloc),
    KUVO_REPLACEMENT(free),
    KUVO_REPLACEMENT(EnterCriticalSection),
    KUVO_REPLACEMENT(TryEnterCriticalSection),
    KUVO_REPLACEMENT(AcquireSRWLockExclusive),
    KUVO_REPLACEMENT(AcquireSRWLockShared),
    KUVO_REPLACEMENT(WaitForSingleObject),
    KUVO_REPLACEMENT(WaitForSingleObjectEx),
    KUVO_REPLACEMENT(WaitForMultipleObjects),
    KUVO_REPLACEMENT(WaitForMultipleObjectsEx),
    KUVO_REPLACEMENT(SignalObjectAndWait),
    KUVO_REPLACEMENT(Sleep),
    KUVO_REPLACEMENT(SleepEx),
    KUVO_REPLACEMENT(DeviceIoControl),
    KUVO_REPLACEMENT(ReadFile),
    KUVO_REPLACEMENT(WriteFile),
    KUVO_REPLACEMENT(TransactNamedPipe),
    KUVO_REPLACEMENT(GetOverlappedResult),
};
#undef KUVO_REPLACEMENT

// Searches the 23 entries in order, using an exact and case-sensitive name match. Any other name
// gives nullptr, which leaves that slot alone. This runs once per named import while the slots are
// replaced, not on the switch path.
const Replacement* FindReplacement(const char* name)
{
    for (const Replacement& replacement : kReplacements) {
        if (std::strcmp(replacement.name, name) == 0) {
            return &replacement;
        }
    }
    return nullptr;
}

// Points the module's import slots of the functions above at their stand-ins. The
// original is stored before the slot changes, so a call that takes the new slot at once
// finds it.
void ReplaceImports(HMODULE module)
{
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return;
    }
    // e_lfanew is the offset of the NT headers. IMAGE_NT_HEADERS has the layout of the build's own
    // bitness, which matches here because the module is this one.
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A module with no import directory has nothing to replace.
    if (directory.VirtualAddress == 0) {
        return;
    }
    // The descriptor array ends with a zeroed entry, and a Name of 0 stops the walk there.
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) {
            continue; // no names left to read: the loader has overwritten the only table
        }
        // The names table and the slots advance in step, so entry n of the names describes slot n.
        // The slots are the addresses the loader wrote.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to match, so it is skipped.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const Replacement* replacement = FindReplacement(reinterpret_cast<const char*>(byName->Name));
            if (replacement == nullptr || reinterpret_cast<void*>(slots->u1.Function) == replacement->standIn) {
                continue;
            }
            DWORD protection = 0;
            // The slot is made writable for the two stores, and its previous protection is
            // restored afterwards. If VirtualProtect fails, the slot keeps the system function and
            // that import goes uncounted.
            if (!::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection)) {
                continue;
            }
            *replacement->original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement->standIn);
            DWORD ignored = 0;
            ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &ignored);
        }
    }
}

} // namespace

namespace OxluneSwitchPath {

// The time lock is stored on every call, but only the first call replaces the imports: exchange
// returns false once and true after that. If the module cannot be found, nothing is replaced, and
// no later call tries again.
void CountImports(const void* timeLock)
{
    static std::atomic<bool> replaced{false};
    g_timeLock.store(timeLock);
    if (replaced.exchange(true)) {
        return;
    }
    HMODULE module = nullptr;
    // FROM_ADDRESS with the address of g_heap finds this module, not the host. With
    // UNCHANGED_REFCOUNT, no FreeLibrary is needed afterwards.
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&g_heap), &module)) {
        ReplaceImports(module);
    }
}

// Called from the Scope constructor after the thread-local state is marked. From here on, this
// thread's imported calls are counted.
void EnterImportScope()
{
    g_switchThread.store(::GetCurrentThreadId(), std::memory_order_relaxed);
}

// Clears the mark whichever thread calls it, so counting stops for every thread.
void LeaveImportScope()
{
    g_switchThread.store(0, std::memory_order_relaxed);
}

// Each exchange reads and zeroes its counter in one step, so an increment lands in exactly one
// Take. The four counters are taken one after another, not as one snapshot.
ImportCounts TakeImportCounts()
{
    ImportCounts counts;
    counts.heap = g_heap.exchange(0);
    counts.locks = g_locks.exchange(0);
    counts.waits = g_waits.exchange(0);
    counts.io = g_io.exchange(0);
    return counts;
}

} // namespace OxluneSwitchPath
#endif
