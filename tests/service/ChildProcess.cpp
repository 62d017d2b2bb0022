/*
 * Helpers for tests that run another program and read what it prints. Start builds a command line
 * with the program path quoted and asks for piped standard streams. RunProgram waits up to 120 s,
 * then turns CR LF into LF in the output. TestFolder finds helper programs that sit next to the
 * running test executable.
 */
#include "ChildProcess.h"

uint32_t ChildProcess::Start(const std::wstring& program, const std::wstring& arguments, uint32_t creationFlags)
{
    WnChildOptions options;
    options.std = WnChildStd::Pipe;
    options.program = program.c_str();
    options.creationFlags = creationFlags;
    // Quoting keeps a path with blanks as one token. For example, program C:\a b\x.exe with
    // arguments -start gives "C:\a b\x.exe" -start, with the path in quotes. Empty arguments add
    // no trailing blank.
    return WnChildProcess::Start(L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments), options);
}

std::string ToLf(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped, so "a\r\nb\r" becomes "a\nb\r": a lone or
        // final CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result.push_back(text[i]);
    }
    return result;
}

RunResult RunProgram(const std::wstring& program, const std::wstring& arguments)
{
    RunResult result;
    ChildProcess child;
    // A failed start leaves exitCode at 0xFFFFFFFF and output empty.
    if (child.Start(program, arguments) != 0) {
        return result;
    }
    // No job: a start or stop command may cause the service manager itself to start, which
    // must outlive the command.
    if (!child.WaitOrKill(120000)) {
        // A hung child keeps the default exit code, and its raw output is not passed through ToLf.
        result.output = "(hung) " + child.Output();
        return result;
    }
    result.exitCode = child.ExitCode();
    result.output = ToLf(child.Output());
    return result;
}

std::wstring TestFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // With no separator found, npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}
