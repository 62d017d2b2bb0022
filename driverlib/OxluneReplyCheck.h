#pragma once
// Checks of a reply's byte count, for every request whose reply the caller reads: the
// count comes from the kernel driver and is untrusted like the record itself.
#include "driverlib/OxluneApiContext.h"
#include "driverlib/OxluneStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// A count from the driver, limited to the table and to the entries that arrived whole
// in the returned bytes (header bytes before the first entry).
inline uint32_t OxluneClampCount(uint32_t count, uint32_t table, uint32_t returned, size_t header, size_t entry)
{
    const uint32_t arrived = returned < header ? 0 : static_cast<uint32_t>((returned - header) / entry);
    return std::min(count, std::min(table, arrived));
}

// A list reply: its count field must have arrived; the count is clamped as above.
[[nodiscard]] inline OxluneStatus OxluneClampList(OxluneStatus status, uint32_t returned, uint32_t* count,
                                                  uint32_t table, size_t entry, size_t header = sizeof(uint32_t))
{
    if (status != 0) {
        return status;
    }
    if (returned < header) {
        *count = 0;
        return OXLUNE_STATUS_LENGTH_MISMATCH;
    }
    *count = OxluneClampCount(*count, table, returned, header, entry);
    return 0;
}

// A fixed record: a reply shorter than the record would leave stale fields behind.
[[nodiscard]] inline OxluneStatus OxluneWholeRecord(OxluneStatus status, uint32_t returned, size_t size)
{
    return status == 0 && returned < size ? OxluneStatus(OXLUNE_STATUS_LENGTH_MISMATCH) : status;
}

// A request answered with one fixed record (in: optional input bytes).
template <typename Record>
[[nodiscard]] OxluneStatus OxluneQueryRecord(OxluneApiContext& context, uint32_t code, Record* record,
                                             const void* in = nullptr, uint32_t inSize = 0)
{
    if (record == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    // The request completes before its byte count is read.
    const OxluneStatus result = context.IoControl(code, in, inSize, record, sizeof(*record), &returned);
    return OxluneWholeRecord(result, returned, sizeof(*record));
}
