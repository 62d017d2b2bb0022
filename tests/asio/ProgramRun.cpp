/*
 * Starts a command line as a child process and, when output is given, captures the child's
 * standard output and error together through one anonymous pipe. The pipe is read until it reports
 * no more data, and only then does the guarded wait for exit begin. A process still running when
 * the guard expires is terminated.
 */
#include "ProgramRun.h"

#include "winsupport/WnHandle.h"

DWORD RunProgram(std::wstring commandLine, std::string* output, DWORD guardMs)
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    WnHandle readEnd;
    WnHandle writeEnd;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (output != nullptr) {
        HANDLE readRaw = nullptr;
        HANDLE writeRaw = nullptr;
        if (!::CreatePipe(&readRaw, &writeRaw, &inherit, 0)) {
            return 0xFFFFFFFF;
        }
        readEnd.Attach(readRaw);
        writeEnd.Attach(writeRaw);
        ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd.Get();
        startup.hStdError = writeEnd.Get();
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
                                          nullptr, &startup, &info);
    writeEnd.Close(); // the pipe ends when the child's copy closes
    if (!started) {
        return 0xFFFFFFFF;
    }
    WnHandle process(info.hProcess);
    WnHandle thread(info.hThread);
    if (output != nullptr) {
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(readEnd.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            output->append(buffer, read);
        }
    }
    DWORD code = 0xFFFFFFFF;
    // On a timeout or a failed wait, code stays 0xFFFFFFFF, and the process is terminated with
    // exit code 1 and given up to 10 seconds to go.
    if (::WaitForSingleObject(process.Get(), guardMs) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.Get(), &code);
    } else {
        ::TerminateProcess(process.Get(), 1);
        ::WaitForSingleObject(process.Get(), 10000);
    }
    return code;
}
