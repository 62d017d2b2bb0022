// kuvosoak: the soak run. Starts the simulator with four devices, the service through the
// service control manager, the control panel and an ASIO host, then for the given minutes
// draws steps from the seed (unplugs, restarts, clicks, refused and stalled requests,
// odd notifications) and checks after each that nothing crashed, hung, leaked or went
// silent. "./kuvo soak" runs it in the project's prefix on the private display.
#include "tools/soak/SoakHost.h"
#include "tools/soak/SoakRun.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {
void Usage()
{
    std::printf("Usage: kuvosoak [--minutes N] [--seed S] [--kinds K,K...] [--logs FOLDER] [--service-log FILE]\n"
                "  Runs the soak run for N minutes (default 2) with the seed S (default: from the clock),\n"
                "  prints every step and a report; exit code 0 when no invariant failed.\n"
                "  --kinds K,K...     only these step kinds (to look into one fault)\n"
                "  --logs FOLDER      where the programs' output goes (default: the current folder)\n"
                "  --service-log FILE the standard error that the service control manager's services\n"
                "                     inherit, watched for crash lines\n"
                "kuvosoak host RUN DEVICE\n"
                "  The run's ASIO host (started by the run itself).\n");
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::wcscmp(argv[1], L"host") == 0) {
        return RunSoakHost(argv[2], argv[3]);
    }
    SoakOptions options;
    options.seed = ::GetTickCount() % 100000;
    wchar_t folder[MAX_PATH];
    options.logFolder = std::wstring(folder, ::GetCurrentDirectoryW(MAX_PATH, folder));
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--minutes" && i + 1 < argc) {
            options.minutes = std::wcstod(argv[++i], nullptr);
        } else if (arg == L"--seed" && i + 1 < argc) {
            options.seed = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (arg == L"--kinds" && i + 1 < argc) {
            for (const wchar_t* c = argv[++i]; *c != L'\0'; ++c) {
                options.kinds.push_back(static_cast<char>(*c & 0x7F));
            }
        } else if (arg == L"--logs" && i + 1 < argc) {
            options.logFolder = argv[++i];
        } else if (arg == L"--service-log" && i + 1 < argc) {
            options.serviceLog = argv[++i];
        } else {
            Usage();
            return arg == L"--help" || arg == L"-h" ? 0 : 2;
        }
    }
    if (options.minutes <= 0 || options.minutes > 24 * 60) {
        Usage();
        return 2;
    }
    // A folder that is there already is fine; one that cannot be made shows in the logs' absence.
    (void)::CreateDirectoryW(options.logFolder.c_str(), nullptr);
    SoakRun run(options);
    return run.Run();
}
