// Handle counts of the run's processes (apart from the supervisor: winternl.h, which the
// supervisor needs, names a value ProcessHandleCount too).
#include "tools/soak/SoakSupervisor.h"

#include "tests/common/ProcessHandleCount.h"

uint32_t SoakHandleCount(HANDLE process, DWORD processId)
{
    DWORD count = 0;
    if (process != nullptr && ::GetProcessHandleCount(process, &count) && count != 0) {
        return count;
    }
    // Wine answers GetProcessHandleCount only for the calling process.
    return processId != 0 ? ProcessHandleCount(processId) : 0;
}
