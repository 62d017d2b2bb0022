#pragma once
#include "winsupport/WnHandle.h"

#include <windows.h>

// Opens a process that another party named by its id (the service control manager, a
// window) only when it still runs the program the caller expects. Process ids are reused:
// Wine hands a freed id to a new process after a few hundred others, and its control
// manager goes on reporting a killed service's old id for a while. An id read earlier may
// therefore name an unrelated program started since, and ending or waiting on it would
// reach that program instead. The returned handle pins the process: while it is open, its
// id passes to no one else. `imageFileName` is the file name of the program ("kuvosvc.exe"),
// compared without regard to case; the handle is empty when the id is 0, the process has
// gone, or it runs another program. PROCESS_QUERY_LIMITED_INFORMATION is added to `access`.
WnHandle WnOpenProcessRunning(DWORD processId, DWORD access, const wchar_t* imageFileName);
