/*
 * Counts the handles that a given process id owns by walking the system-wide handle table, which
 * NtQuerySystemInformation fills. The function is looked up in ntdll at run time, and the buffer
 * grows until the table fits.
 */
#pragma once
// The number of handles another process holds. GetProcessHandleCount answers only for the
// calling process under Wine; the system's handle table (SystemHandleInformation) lists
// every process's handles there and on Windows.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace process_handles {
// One handle record as the table lists it. Only ownerPid is read.
struct Entry {
    ULONG ownerPid;
    UCHAR objectType;
    UCHAR flags;
    USHORT handleValue;
    PVOID object;
    ACCESS_MASK access;
};
struct Table {
    ULONG count;
    Entry entries[1];
};
using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
} // namespace process_handles

// 0 when the table cannot be read.
inline uint32_t ProcessHandleCount(DWORD processId)
{
    using namespace process_handles;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll != nullptr
                     ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                     : nullptr;
    if (query == nullptr) {
        return 0;
    }
    std::vector<uint8_t> buffer(1 << 16);
    // The table can grow between calls, so the query is retried up to 8 times. If it never fits, 0
    // is returned.
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            // The buffer doubles unless doubling still falls short of what the call reports it
            // needs. For example, 65536 doubled is 131072, which does not exceed a reported
            // 200000, so the size becomes 204096.
            buffer.resize(buffer.size() * 2 > needed ? buffer.size() * 2 : needed + 4096);
            continue;
        }
        if (status < 0 || buffer.size() < sizeof(ULONG)) {
            return 0;
        }
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        // The count is clamped to the entries the buffer can hold, so the loop never reads past
        // its end.
        const size_t capacity = (buffer.size() - offsetof(Table, entries)) / sizeof(Entry);
        const size_t count = table->count < capacity ? table->count : capacity;
        uint32_t owned = 0;
        for (size_t i = 0; i < count; ++i) {
            if (table->entries[i].ownerPid == processId) {
                ++owned;
            }
        }
        return owned;
    }
    return 0;
}
