#pragma once
// kuvosvc.exe's command line (-install, -start, -stop, -uninstall, ...) run to its end from
// this program's folder, as an administrator's script would run it.
#include "winsupport/WnChildProcess.h"

#include <windows.h>

#include <cstdint>
#include <string>

struct ServiceCommandResult {
    // The exit code; the Win32 error when it could not start; WAIT_TIMEOUT when it did not
    // end within the guard (it was then ended by its handle).
    uint32_t exitCode = WAIT_TIMEOUT;
    std::string output; // with WnChildStd::Pipe: what it printed
};

struct ServiceCommandOptions {
    WnChildStd std = WnChildStd::Pipe;
    const wchar_t* file = nullptr; // with WnChildStd::File
    DWORD guardMs = 120000;
};

ServiceCommandResult RunServiceCommand(const std::wstring& arguments, const ServiceCommandOptions& options = {});
