#pragma once
// Runs a program to its end for the ASIO tests that drive regsvr32 and the test host.
#include <windows.h>

#include <string>

// Runs a command line; its exit code (0xFFFFFFFF when it could not start or hit the hang
// guard, after which it and the processes it started are ended through their job), and
// its standard output when asked for, read as it comes.
DWORD RunProgram(std::wstring commandLine, std::string* output = nullptr, DWORD guardMs = 120000);
