#include "driverlib/OxluneSwitchPathCounters.h"

#include "winsupport/WnHandle.h"

#if KUVO_BENCH
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace OxluneSwitchPath {

ThreadState& Current()
{
    // Plain data: no constructor runs on first use, so an allocation counter may use it.
    static thread_local ThreadState state;
    return state;
}

void Report()
{
    ThreadState& state = Current();
    const OxluneSwitchPathCounts counts = state.counts;
    state.counts = OxluneSwitchPathCounts{};
    const ImportCounts imports = TakeImportCounts();
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"KUVO_BENCH_SWITCH_COST", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || counts.switches == 0) {
        return;
    }
    const WnHandle file(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        return;
    }
    char line[240];
    const int size = std::snprintf(
        line, sizeof(line),
        "switches=%llu allocations=%llu locks=%llu requests=%llu heap=%llu syslocks=%llu waits=%llu io=%llu\n",
        static_cast<unsigned long long>(counts.switches), static_cast<unsigned long long>(counts.allocations),
        static_cast<unsigned long long>(counts.locks), static_cast<unsigned long long>(counts.requests),
        static_cast<unsigned long long>(imports.heap), static_cast<unsigned long long>(imports.locks),
        static_cast<unsigned long long>(imports.waits), static_cast<unsigned long long>(imports.io));
    DWORD written = 0;
    if (size > 0) {
        // A line that could not be written is missing from the benchmark's sums; the
        // benchmark reports what it finds.
        (void)::WriteFile(file.Get(), line, static_cast<DWORD>(size), &written, nullptr);
    }
}

} // namespace OxluneSwitchPath

// The module's allocations go through these (the ones of the runtime library are replaced
// at link time); the matching deletes of the runtime free what malloc gave.
void* operator new(std::size_t size)
{
    OxluneSwitchPath::CountAllocation();
    for (;;) {
        if (void* block = std::malloc(size != 0 ? size : 1)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    OxluneSwitchPath::CountAllocation();
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}
#endif
