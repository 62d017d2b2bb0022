#pragma once
// A program started by this process: its handles owned, its standard handles chosen, its
// output collected when asked, and ended by its handle (never by name).
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <string>

// Where a started program's standard handles go.
enum class WnChildStd {
    Own,     // none given or inherited: the program opens its own (a console of its own, if any)
    Shared,  // this process's standard handles, inherited as they are
    Null,    // the null device: nothing the program starts can hold this process's output open
    Pipe,    // output and errors into a pipe that Output() and Wait() read; input on the null device
    File,    // output and errors appended to WnChildOptions::file; input on the null device. A helper
             // the program starts may keep the file open, which holds up no reader (unlike a pipe)
};

struct WnChildOptions {
    WnChildStd std = WnChildStd::Own;
    // With Pipe: false sends the errors to the null device and only the output to the pipe.
    bool pipeErrors = true;
    // The program and everything it starts live in a job: Kill and the end of the object end
    // them all (an installer or host may start helpers that would otherwise outlive it).
    bool job = false;
    // With File: the file that output and errors are appended to (created when missing).
    const wchar_t* file = nullptr;
    // The executable's path; null takes the command line's first word.
    const wchar_t* program = nullptr;
    DWORD creationFlags = 0;
};

class WnChildProcess {
public:
    WnChildProcess() = default;
    // Ends a program that still runs, unless Release let it go.
    ~WnChildProcess();
    WnChildProcess(const WnChildProcess&) = delete;
    WnChildProcess& operator=(const WnChildProcess&) = delete;

    // Starts the command line; 0 or the Win32 error. A program this object still holds is
    // ended first.
    [[nodiscard]] DWORD Start(std::wstring commandLine, const WnChildOptions& options = {});
    // Waits up to timeoutMs for the end, reading the output meanwhile; false on time-out.
    [[nodiscard]] bool Wait(DWORD timeoutMs);
    // The hang guard: waits up to guardMs, then ends a program that still runs (with its
    // job) as Kill does. True when it ended by itself.
    [[nodiscard]] bool WaitOrKill(DWORD guardMs);
    // Whether the program was started and has not ended yet.
    bool Running() const;
    // The exit code once ended (STILL_ACTIVE before, and when none was started).
    DWORD ExitCode() const;
    // What has arrived on the pipe so far, read without blocking.
    const std::string& Output();
    // Waits until the output holds text; false on time-out or when the program ended without it.
    [[nodiscard]] bool WaitForOutput(const std::string& text, DWORD timeoutMs);
    // Ends the program (with its job) as a crash would, and waits until it is gone.
    void Kill(UINT exitCode = 1);
    // Lets the program run on after this object (a job first loses its kill limit); its
    // handles are closed.
    void Release();

    HANDLE Process() const { return m_process.Get(); }
    DWORD ProcessId() const { return m_processId; }

private:
    void Drain();
    void Reset();

    WnHandle m_process;
    WnHandle m_job;
    WnHandle m_read;
    DWORD m_processId = 0;
    std::string m_output;
};

// Runs a command line to its end and returns its exit code: 0xFFFFFFFF when it could not
// start or hit the hang guard, after which it and the processes it started are ended
// through their job. Without output the program shares this process's console; with
// output its standard output and errors are read into it as they come.
DWORD WnRunProgram(std::wstring commandLine, std::string* output = nullptr, DWORD guardMs = 120000,
                   const wchar_t* program = nullptr);
