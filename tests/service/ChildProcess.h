#pragma once
#include "winsupport/WnChildProcess.h"

#include <windows.h>

#include <cstdint>
#include <string>

// A program started by a test, with its standard output and errors collected through a
// pipe. Ended by its handle (never by name) when the object goes away.
class ChildProcess : public WnChildProcess {
public:
    // program is a full path; arguments follow the quoted program on the command line.
    // 0 or the Win32 error.
    [[nodiscard]] uint32_t Start(const std::wstring& program, const std::wstring& arguments,
                                 uint32_t creationFlags = 0);
};

// Runs a program to its end (hang guard 120 s); output with CR LF turned into LF.
struct RunResult {
    uint32_t exitCode = 0xFFFFFFFF;
    std::string output;
};
RunResult RunProgram(const std::wstring& program, const std::wstring& arguments);

// The folder of the running test program, with a trailing backslash.
std::wstring TestFolder();
// text with every CR LF turned into LF.
std::string ToLf(const std::string& text);
