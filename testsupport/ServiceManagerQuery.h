#pragma once
// What the service control manager reports about the installed service kuvosvc.
#include <windows.h>

// False when the manager or the service cannot be opened (not installed) or the query fails.
[[nodiscard]] bool QueryKuvoService(SERVICE_STATUS_PROCESS* status);
// The process id the manager reports for the service; 0 when it does not run. The manager
// may go on reporting the id of a process that has ended: open it with WnOpenProcessRunning.
DWORD KuvoServiceProcessId();
