#include "winsupport/WnRunProgram.h"

#include "winsupport/WnHandle.h"

DWORD WnRunProgram(std::wstring commandLine, std::string* output, DWORD guardMs, const wchar_t* program)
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
    // The program and whatever it starts (the ASIO test host starts a simulator) live in a job
    // that ends them all when the guard gives up on the program.
    WnHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.Get() != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // Without the limit the guard still ends the job's processes by TerminateJobObject.
        (void)::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(program, commandLine.data(), nullptr, nullptr, output != nullptr,
                                          CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    writeEnd.Close(); // the pipe ends when the child's copy closes
    if (!started) {
        return 0xFFFFFFFF;
    }
    WnHandle process(info.hProcess);
    WnHandle thread(info.hThread);
    if (job.Get() != nullptr) {
        ::AssignProcessToJobObject(job.Get(), process.Get());
    }
    ::ResumeThread(thread.Get());
    // The output is read as it comes, so that a program that hangs still shows how far it
    // got when the guard ends it.
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    bool ended = false;
    for (;;) {
        if (output != nullptr) {
            DWORD available = 0;
            while (::PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
                char buffer[4096];
                DWORD read = 0;
                if (!::ReadFile(readEnd.Get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read,
                                nullptr) ||
                    read == 0) {
                    break;
                }
                output->append(buffer, read);
            }
        }
        if (ended) {
            break;
        }
        ended = ::WaitForSingleObject(process.Get(), 20) == WAIT_OBJECT_0; // one more read after the end
        if (!ended && ::GetTickCount64() >= end) {
            if (job.Get() == nullptr || !::TerminateJobObject(job.Get(), 1)) {
                ::TerminateProcess(process.Get(), 1);
            }
            ::WaitForSingleObject(process.Get(), 10000);
            if (output != nullptr) {
                output->append("\n[ended by the test's hang guard]\n");
            }
            return 0xFFFFFFFF;
        }
    }
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.Get(), &code);
    return code;
}
