#pragma once
// Runs a program to its end: the one way the tools and tests start a program they wait for.
#include <windows.h>

#include <string>

// Runs a command line (program, when given, names the executable; otherwise the command
// line's first word does) and returns its exit code: 0xFFFFFFFF when it could not start
// or hit the hang guard, after which it and the processes it started are ended through
// their job. Without output the program shares this process's console; with output its
// standard output and error are read into it as they come.
DWORD WnRunProgram(std::wstring commandLine, std::string* output = nullptr, DWORD guardMs = 120000,
                   const wchar_t* program = nullptr);
