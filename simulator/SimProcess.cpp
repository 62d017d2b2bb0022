#include "simulator/SimProcess.h"

#include "winsupport/WnHandle.h"

#include <vector>

std::string SimSendCommand(const std::wstring& name, const std::string& command)
{
    const std::wstring path = L"\\\\.\\pipe\\" + name + L".control";
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50; ++attempt) {
        opened = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (opened != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) {
            break;
        }
        ::WaitNamedPipeW(path.c_str(), 100);
    }
    if (opened == INVALID_HANDLE_VALUE) {
        return "error " + std::to_string(::GetLastError());
    }
    WnHandle owner(opened);
    const HANDLE pipe = owner.Get();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
    std::vector<char> answer(4096);
    DWORD read = 0;
    std::string result;
    if (::TransactNamedPipe(pipe, const_cast<char*>(command.data()), static_cast<DWORD>(command.size()),
                            answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr) ||
        ::GetLastError() == ERROR_MORE_DATA) {
        result.assign(answer.data(), read);
    } else {
        // Some pipe implementations lack transact; write and read instead.
        DWORD written = 0;
        if (::WriteFile(pipe, command.data(), static_cast<DWORD>(command.size()), &written, nullptr) &&
            (::ReadFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &read, nullptr) ||
             ::GetLastError() == ERROR_MORE_DATA)) {
            result.assign(answer.data(), read);
        } else {
            result = "error " + std::to_string(::GetLastError());
        }
    }
    return result;
}

std::wstring SimModuleFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

uint32_t SimProcess::Start(const std::wstring& name, const std::wstring& extraArguments,
                           const std::wstring& simulatorPath)
{
    Stop();
    m_name = name;
    const std::wstring program = simulatorPath.empty() ? SimModuleFolder() + L"kuvosim.exe" : simulatorPath;
    std::wstring commandLine = L"\"" + program + L"\" --name " + name;
    if (!extraArguments.empty()) {
        commandLine += L" " + extraArguments;
    }
    // Standard handles on the null device: the simulator announces device arrivals to the
    // desktop's windows, and the desktop process that Wine starts for the first of them
    // would otherwise inherit (and keep open) the output of whoever started the simulator.
    WnChildOptions options;
    options.std = WnChildStd::Null;
    options.program = program.c_str();
    if (const DWORD error = m_process.Start(std::move(commandLine), options); error != 0) {
        return error;
    }
    // Wait until the control interface answers (or the process ended).
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (Command("ping") == "ok") {
            return 0;
        }
        if (m_process.Wait(10)) {
            break;
        }
    }
    Kill();
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

void SimProcess::Stop()
{
    if (m_process.Process() == nullptr) {
        return;
    }
    (void)Command("quit"); // one that does not answer is ended below
    (void)m_process.WaitOrKill(5000); // ended either way
    m_process.Release(); // it has ended: only its handle goes
}

void SimProcess::Kill()
{
    if (m_process.Process() == nullptr) {
        return;
    }
    m_process.Kill();
    m_process.Release(); // it has ended: only its handle goes
}
