/*
 * Starts a program with CreateProcessW and owns its process, optional job and optional pipe read
 * end. Start resets first, so each object holds at most one program. Drain reads only what the
 * pipe already holds, and Output, Wait, WaitForOutput and Kill all call it into m_output. Kill
 * ends the job when there is one and otherwise the process alone. Release lets the program go on
 * running. WnRunProgram combines Start, WaitOrKill and Output into a single guarded run.
 */
#include "winsupport/WnChildProcess.h"

WnChildProcess::~WnChildProcess()
{
    Kill();
}

// The program is ended before its handles close, and the output is dropped, so a restarted program
// shows none of the last one's text.
void WnChildProcess::Reset()
{
    Kill();
    m_process.Close();
    m_job.Close();
    m_read.Close();
    m_processId = 0;
    m_output.clear();
}

DWORD WnChildProcess::Start(std::wstring commandLine, const WnChildOptions& options)
{
    Reset();
    // Every handle made with these attributes can be inherited, which is how NUL, the pipe's write
    // end and the file reach the child.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    WnHandle null;
    WnHandle writeEnd;
    // Null, Pipe and File start with all three handles on NUL; Pipe and File then replace output
    // and errors. With pipeErrors false, errors stay on NUL.
    if (options.std == WnChildStd::Null || options.std == WnChildStd::Pipe || options.std == WnChildStd::File) {
        null.Attach(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
        if (null.Get() == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null.Get();
        startup.hStdOutput = null.Get();
        startup.hStdError = null.Get();
    }
    if (options.std == WnChildStd::Pipe) {
        HANDLE readRaw = nullptr;
        HANDLE writeRaw = nullptr;
        if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) {
            return ::GetLastError();
        }
        m_read.Attach(readRaw);
        writeEnd.Attach(writeRaw);
        // Only the child's copy of the write end may keep the pipe open.
        (void)::SetHandleInformation(m_read.Get(), HANDLE_FLAG_INHERIT, 0);
        startup.hStdOutput = writeEnd.Get();
        if (options.pipeErrors) {
            startup.hStdError = writeEnd.Get();
        }
    }
    WnHandle file;
    if (options.std == WnChildStd::File) {
        // A File request without a path fails here, before the file or any job is made.
        if (options.file == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        // Appends only: the lines of several programs (and of runs before) stay whole.
        file.Attach(::CreateFileW(options.file, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Get() == INVALID_HANDLE_VALUE) {
            return ::GetLastError();
        }
        startup.hStdOutput = file.Get();
        startup.hStdError = file.Get();
    }
    if (options.job) {
        m_job.Attach(::CreateJobObjectW(nullptr, nullptr));
        // When the job cannot be created, the program runs without one and is not started
        // suspended.
        if (m_job.Get() != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            // Without the limit Kill still ends the job's processes by TerminateJobObject.
            (void)::SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
    }
    // Own passes nothing on. Shared inherits this process's handles without setting
    // STARTF_USESTDHANDLES.
    const BOOL inheritHandles = options.std != WnChildStd::Own ? TRUE : FALSE;
    // Starting suspended keeps the program from running, or starting helpers, before it is in the
    // job.
    const DWORD flags = options.creationFlags | (m_job.Get() != nullptr ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(options.program, commandLine.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                          nullptr, &startup, &info)) {
        // The error is read before the Close calls can change it. The pipe's read end is closed so
        // no half-made pipe stays.
        const DWORD error = ::GetLastError();
        m_read.Close();
        m_job.Close();
        return error != 0 ? error : ERROR_INVALID_FUNCTION;
    }
    m_process.Attach(info.hProcess);
    // The thread handle is only needed to resume the program and closes at the end of this scope.
    WnHandle thread(info.hThread);
    m_processId = info.dwProcessId;
    if (m_job.Get() != nullptr) {
        if (!::AssignProcessToJobObject(m_job.Get(), m_process.Get())) {
            m_job.Close(); // a program already in a job the system does not let nest: Kill ends it alone
        }
        (void)::ResumeThread(thread.Get()); // a thread that could not resume shows as a hang at Wait
    }
    return 0;
}

void WnChildProcess::Drain()
{
    if (m_read.Get() == nullptr) {
        return;
    }
    // Each turn reads at most 4096 bytes. The loop stops when the pipe is empty, when it has
    // broken after the writer ended and nothing is left, or on an error.
    for (;;) {
        DWORD available = 0;
        // Reading no more than PeekNamedPipe reports keeps ReadFile from blocking.
        if (!::PeekNamedPipe(m_read.Get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!::ReadFile(m_read.Get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer), &got,
                        nullptr) ||
            got == 0) {
            return;
        }
        m_output.append(buffer, got);
    }
}

const std::string& WnChildProcess::Output()
{
    Drain();
    return m_output;
}

bool WnChildProcess::Running() const
{
    return m_process.Get() != nullptr && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT;
}

DWORD WnChildProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    // No program, or an exit code that cannot be read, gives STILL_ACTIVE, the same value as a
    // running program.
    if (m_process.Get() == nullptr || !::GetExitCodeProcess(m_process.Get(), &code)) {
        return STILL_ACTIVE;
    }
    return code;
}

bool WnChildProcess::Wait(DWORD timeoutMs)
{
    if (m_process.Get() == nullptr) {
        return true;
    }
    // The output is read while waiting: a program whose pipe fills would never end, and one
    // that hangs still shows how far it got.
    if (m_read.Get() == nullptr) {
        return ::WaitForSingleObject(m_process.Get(), timeoutMs) == WAIT_OBJECT_0;
    }
    // The wait runs in 20 ms slices with a read after each, so a 1000 ms time-out takes about 50
    // rounds. The 64-bit tick count does not wrap.
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        const bool ended = ::WaitForSingleObject(m_process.Get(), 20) == WAIT_OBJECT_0;
        Drain(); // one more read after the end
        if (ended) {
            return true;
        }
        if (::GetTickCount64() >= end) {
            return false;
        }
    }
}

bool WnChildProcess::WaitOrKill(DWORD guardMs)
{
    if (Wait(guardMs)) {
        return true;
    }
    Kill();
    return false;
}

bool WnChildProcess::WaitForOutput(const std::string& text, DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        Drain();
        if (m_output.find(text) != std::string::npos) {
            return true;
        }
        // After the end, one last read picks up what the program wrote just before it ended.
        if (!Running()) {
            Drain();
            return m_output.find(text) != std::string::npos;
        }
        // The time is checked after the read, so text that arrives in the last slice still counts.
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(20);
    }
}

void WnChildProcess::Kill(UINT exitCode)
{
    if (!Running()) {
        return;
    }
    // Ending the job also ends everything the program started. Without a job, or when
    // TerminateJobObject fails, only the program itself is ended.
    if (m_job.Get() == nullptr || !::TerminateJobObject(m_job.Get(), exitCode)) {
        (void)::TerminateProcess(m_process.Get(), exitCode); // one that ended meanwhile is what was asked
    }
    ::WaitForSingleObject(m_process.Get(), 10000);
    // The wait above lasts at most 10 s; whatever arrived meanwhile is kept in m_output.
    Drain();
}

void WnChildProcess::Release()
{
    if (m_job.Get() != nullptr) {
        // Closing a job with the kill limit would end the program after all.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Zeroed limits clear JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, so closing the job below leaves
        // the program running.
        if (!::SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            return; // still owned: the object's end ends it, as it would without Release
        }
    }
    // m_output is kept, but with the read end closed nothing more is collected.
    m_process.Close();
    m_job.Close();
    m_read.Close();
    m_processId = 0;
}

DWORD WnRunProgram(std::wstring commandLine, std::string* output, DWORD guardMs, const wchar_t* program)
{
    WnChildOptions options;
    // Without an output string the program gets Own handles; with one, output and errors go to a
    // pipe.
    options.std = output != nullptr ? WnChildStd::Pipe : WnChildStd::Own;
    options.job = true;
    options.program = program;
    WnChildProcess child;
    if (child.Start(std::move(commandLine), options) != 0) {
        // A program that could not start gives the same 0xFFFFFFFF as one stopped by the hang
        // guard.
        return 0xFFFFFFFF;
    }
    const bool ended = child.WaitOrKill(guardMs);
    if (output != nullptr) {
        *output += child.Output();
        // The note marks output that was cut off by the guard rather than by the program's own
        // end.
        if (!ended) {
            *output += "\n[ended by the test's hang guard]\n";
        }
    }
    // The real exit code is returned only for a program that ended by itself.
    return ended ? child.ExitCode() : 0xFFFFFFFF;
}
