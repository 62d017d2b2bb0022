// kuvosim: serves a control device name the way the kernel driver serves its control
// device, for tests, the demo and development on machines without the hardware.
#include "driverlib/OxluneIoctl.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimPnPAnnouncer.h"
#include "simulator/SimProcess.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {
// Prints the usage text with the default control device name in place of its %ls. Both --help
// (exit 0) and every bad command line (exit 2) show it.
void PrintUsage()
{
    std::printf(
        "Usage:\n"
        "  kuvosim [--name NAME] [--version MAJOR.MINOR] [--devices N] [--dsd] [--hardware-time MS]\n"
        "          [--asio-minimum 16|32|64]\n"
        "      Serve the control device NAME (default %ls) on \\\\.\\pipe\\NAME until\n"
        "      \"quit\" arrives on its control interface \\\\.\\pipe\\NAME.control.\n"
        "      --devices N plugs N devices (serials KV000001...; at most 8), --dsd gives them a\n"
        "      DSD format, --hardware-time sets how long state and rate changes take (ms),\n"
        "      --asio-minimum the samples of the smallest ASIO buffer size at 44.1/48 kHz (64).\n"
        "  kuvosim ctl NAME COMMAND [ARGUMENTS...]\n"
        "      Send one command to a running simulator and print its answer.\n"
        "  kuvosim --help\n"
        "Commands: ping, name, quit, version MAJOR MINOR [DRIVER_MAJOR DRIVER_MINOR BUILD FLAGS],\n"
        "  complete CODE|* now|delay MS|fail STATUS, and those of the kernel model: plug, unplug,\n"
        "  devices, state, set-state, counts, rates, dsd-rates, endpoint-volume, mixer-output,\n"
        "  notify, fault, fail-next, delay-next, ... (\"kuvosim ctl NAME help\" lists them all).\n"
        "Clients use the simulator only while HKLM\\Software\\BRAKMOOR\\kuvo\\DeviceSimulator is 1.\n",
        kOxluneControlDeviceName);
}

// Keeps only the low byte of each wide character, so plain ASCII arguments pass through unchanged:
// L"64" becomes "64".
std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text != L'\0'; ++text) {
        result.push_back(static_cast<char>(*text & 0xFF));
    }
    return result;
}
} // namespace

// Three modes, chosen by the first argument: help, a one-shot "ctl" client, or serving the control
// device until quit.
int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && (std::wcscmp(argv[1], L"--help") == 0 || std::wcscmp(argv[1], L"-h") == 0 ||
                      std::wcscmp(argv[1], L"/?") == 0)) {
        PrintUsage();
        return 0;
    }
    if (argc >= 2 && std::wcscmp(argv[1], L"ctl") == 0) {
        // The client needs at least a name and one command word. "kuvosim ctl NAME" alone prints
        // the usage and returns 2.
        if (argc < 4) {
            PrintUsage();
            return 2;
        }
        std::string command;
        // The words from argv[3] on are joined with single spaces, so "kuvosim ctl X set-state 2"
        // sends "set-state 2".
        for (int i = 3; i < argc; ++i) {
            if (i > 3) {
                command += ' ';
            }
            command += Narrow(argv[i]);
        }
        const std::string answer = SimSendCommand(argv[2], command);
        std::printf("%s\n", answer.c_str());
        // rfind with position 0 is a prefix test, so any answer that starts with "ok" (for example
        // "ok 3") gives exit code 0, and every other answer gives 1.
        return answer.rfind("ok", 0) == 0 ? 0 : 1;
    }
    std::wstring name = kOxluneControlDeviceName;
    std::string versionCommand;
    std::vector<std::string> setupCommands;
    uint32_t devices = 0;
    bool dsd = false;
    // Options that take a value also require i + 1 < argc. Without a value, "--name" as the last
    // argument falls through to the unknown-argument branch and exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--name") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (std::wcscmp(argv[i], L"--version") == 0 && i + 1 < argc) {
            std::string v = Narrow(argv[++i]);
            const size_t dot = v.find('.');
            // "2.5" becomes "version 2 5", and "3" without a dot becomes "version 3 0".
            versionCommand = "version " + v.substr(0, dot) + " " + (dot == std::string::npos ? "0" : v.substr(dot + 1));
        } else if (std::wcscmp(argv[i], L"--devices") == 0 && i + 1 < argc) {
            // A count that does not parse, or one above 8, stops the program before any driver
            // exists.
            if (!SimParseNumber(Narrow(argv[++i]), &devices) || devices > 8) {
                std::fprintf(stderr, "kuvosim: --devices takes 0 to 8\n");
                return 2;
            }
        } else if (std::wcscmp(argv[i], L"--dsd") == 0) {
            dsd = true;
        } else if (std::wcscmp(argv[i], L"--hardware-time") == 0 && i + 1 < argc) {
            // Hardware time and ASIO minimum are only queued as text here. The driver judges their
            // values when the queued commands run after it is built.
            setupCommands.push_back("hardware-time " + Narrow(argv[++i]));
        } else if (std::wcscmp(argv[i], L"--asio-minimum") == 0 && i + 1 < argc) {
            setupCommands.push_back("asio minimum " + Narrow(argv[++i]));
        } else {
            std::fprintf(stderr, "kuvosim: unknown argument %s\n", Narrow(argv[i]).c_str());
            PrintUsage();
            return 2;
        }
    }
    SimDriver driver;
    // The version command runs before every other setup command and must answer exactly "ok". The
    // later commands only need an answer that starts with "ok".
    if (!versionCommand.empty()) {
        const std::string answer = driver.Command(versionCommand);
        if (answer != "ok") {
            std::fprintf(stderr, "kuvosim: %s\n", answer.c_str());
            return 2;
        }
    }
    // The plug commands are appended after the queued option commands, so hardware time and ASIO
    // minimum apply first. --devices 2 --dsd queues "plug KV000001 dsd" and "plug KV000002 dsd".
    for (uint32_t n = 1; n <= devices; ++n) {
        char serial[16];
        // KV, six zero-padded digits and the terminator take 9 bytes, well inside 16.
        std::snprintf(serial, sizeof(serial), "KV%06u", static_cast<unsigned>(n));
        setupCommands.push_back(std::string("plug ") + serial + (dsd ? " dsd" : ""));
    }
    for (const std::string& command : setupCommands) {
        const std::string answer = driver.Command(command);
        if (answer.rfind("ok", 0) != 0) {
            std::fprintf(stderr, "kuvosim: %s: %s\n", command.c_str(), answer.c_str());
            return 2;
        }
    }
    // Serving starts only after every setup command has answered, so the first client connection
    // already sees the plugged devices.
    const uint32_t error = driver.Start(name);
    if (error != 0) {
        std::fprintf(stderr, "kuvosim: cannot serve %s (error %lu)\n", Narrow(name.c_str()).c_str(),
                     static_cast<unsigned long>(error));
        return 1;
    }
    // Stand in for the PnP manager: announce the control device interface's arrival and removal.
    SimPnPAnnouncer announcer(driver.Kernel(), name);
    announcer.Start();
    // Blocks until "quit" arrives on the control interface.
    driver.WaitForQuit(INFINITE);
    // Let the quit's answer reach the caller before the pipes go away.
    ::Sleep(20);
    driver.Stop();
    return 0;
}
