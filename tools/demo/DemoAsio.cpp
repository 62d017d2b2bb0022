/*
 * Registers the ASIO driver DLL from the program's folder with regsvr32 and prints its registry
 * entry. It then runs the ASIO test host through the driver and unregisters the DLL, printing the
 * entry again. Returns 0 only when the host and both regsvr32 runs exited with 0; a failed
 * registration returns 1 before the host runs.
 */
#include "DemoAsio.h"

#include "simulator/SimProcess.h"
#include "winsupport/WnRegistryKey.h"
#include "winsupport/WnChildProcess.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {
// Runs a program of this folder (or regsvr32) with our console; its exit code, not 0 when
// it could not start or ran past five minutes.
DWORD Run(const std::wstring& commandLine)
{
    return WnRunProgram(commandLine, nullptr, 300000);
}

void ShowEntry()
{
    WnRegistryKey key;
    // KEY_WOW64_64KEY reads the 64-bit registry view, so a 32-bit build of the demo looks at the
    // same key as a 64-bit one.
    if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO\\Kuvo ASIO", KEY_READ | KEY_WOW64_64KEY) != 0) {
        std::printf("  HKLM\\SOFTWARE\\ASIO\\Kuvo ASIO: not present\n");
        return;
    }
    // The read results are not checked; the zero-filled buffers are what prints for a value that
    // is not written.
    wchar_t clsid[100] = {};
    wchar_t description[100] = {};
    key.ReadString(L"CLSID", clsid, 100);
    key.ReadString(L"Description", description, 100);
    std::printf("  HKLM\\SOFTWARE\\ASIO\\Kuvo ASIO: CLSID %ls, Description \"%ls\"\n", clsid, description);
}
} // namespace

int RunAsioDemo()
{
    std::printf("\n== ASIO driver ==\n");
    const std::wstring folder = SimModuleFolder();
    const std::wstring dll = L"\"" + folder + L"kuvoasio.dll\"";
    DWORD code = Run(L"regsvr32.exe /s " + dll);
    std::printf("regsvr32 kuvoasio.dll: %s\n", code == 0 ? "registered" : "FAILED");
    // The entry is shown whether or not registration worked, so a failed run still prints the
    // registry state.
    ShowEntry();
    if (code != 0) {
        return 1;
    }
    std::printf("Streaming 5 seconds through the driver with the ASIO test host (48 kHz, 256 samples), through\n"
                "the device control service kuvosvc that the host installs on its own simulator, changing the\n"
                "rate to 44100 Hz, then switching to DSD and back while streaming:\n");
    // Flushed so that these lines come before the child's output on the shared console.
    std::fflush(stdout);
    const DWORD host = Run(L"\"" + folder + L"kuvoasiohost.exe\" --seconds 5 --buffer 256 --rate-change 44100 --dsd");
    // Unregistration runs whatever the host's result, so a failed stream does not leave the driver
    // registered.
    code = Run(L"regsvr32.exe /s /u " + dll);
    std::printf("regsvr32 /u kuvoasio.dll: %s\n", code == 0 ? "unregistered" : "FAILED");
    ShowEntry();
    return host == 0 && code == 0 ? 0 : 1;
}
