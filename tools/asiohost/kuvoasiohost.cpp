// kuvoasiohost: loads the ASIO driver the way a host does (HKLM\SOFTWARE\ASIO, its
// CLSID, CoCreateInstance with the CLSID as interface id), runs a session against it and
// prints a report. Without --device it starts a simulator and the device control service
// kuvosvc on it itself, and takes them down again at the end.
#include "asio/AsioCustom.h"
#include "asio/AsioInterface.h"
#include "driverlib/OxluneApiContext.h"
#include "driverlib/OxluneRecords.h"
#include "driverlib/OxluneRequests.h"
#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"
#include "tools/asiohost/AsioHostSession.h"
#include "tools/asiohost/AsioHostBackend.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnRegistryKey.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {
// The parsed command line. An empty device means the host runs its own simulator and service.
struct Options {
    std::wstring device;
    std::wstring driver = L"Kuvo ASIO";
    double seconds = 5;
    // 0 means no rate change during the run.
    uint32_t rateChange = 0;
    // 0 means no buffer size request is sent.
    uint32_t buffer = 0;
    bool dsd = false;
};

void Usage()
{
    std::printf("Usage: kuvoasiohost [--seconds N] [--buffer 16|32|64|128|256|512] [--rate-change HZ] [--dsd]\n"
                "                    [--device NAME] [--driver NAME]\n"
                "  Streams through the registered ASIO driver for N seconds (default 5) with a known\n"
                "  signal on every output, checks the inputs in loopback and prints a report.\n"
                "  --buffer N        the ASIO buffer size (at 44.1/48 kHz), set through the service;\n"
                "                    16 and 32 start the simulator with that ASIO minimum size\n"
                "  --rate-change HZ  changes the sample rate through the driver a fifth of the way in\n"
                "  --dsd             switches to DSD at two fifths and back to PCM at three fifths\n"
                "  --device NAME     uses a running control device and its service instead of starting\n"
                "                    a simulator and the service\n"
                "  --driver NAME     the entry under HKLM\\SOFTWARE\\ASIO (default \"Kuvo ASIO\")\n");
}

const char* SelectorName(int selector)
{
    // A name's position in the table is the selector value counted by the session.
    static const char* names[] = {"?",
                                  "kAsioSelectorSupported",
                                  "kAsioEngineVersion",
                                  "kAsioResetRequest",
                                  "kAsioBufferSizeChange",
                                  "kAsioResyncRequest",
                                  "kAsioLatenciesChanged",
                                  "kAsioSupportsTimeInfo",
                                  "kAsioSupportsTimeCode",
                                  "kAsioMMCCommand",
                                  "kAsioSupportsInputMonitor",
                                  "kAsioSupportsInputGain",
                                  "kAsioSupportsInputMeter",
                                  "kAsioSupportsOutputGain",
                                  "kAsioSupportsOutputMeter",
                                  "kAsioOverload"};
    // Selectors 16 to 31, which the session also counts, print as "other".
    return selector >= 0 && selector < 16 ? names[selector] : "other";
}

// The ASIO buffer size class for a size at 44.1/48 kHz: 64 to 512 are the classes 0 to 3;
// 16 and 32 are class 0 ("Minimum") of a simulator started with that minimum. -1: none.
int AsioClassOf(uint32_t size)
{
    // 16 and 32 share class 0 with 64, because for them the simulator is started with that
    // minimum.
    switch (size) {
    case 16:
    case 32:
    case 64:
        return 0;
    case 128:
        return 1;
    case 256:
        return 2;
    case 512:
        return 3;
    default:
        return -1;
    }
}

bool FindDriver(const std::wstring& entry, CLSID* clsid, std::wstring* text)
{
    WnRegistryKey key;
    // Opens the named entry for reading; a missing key means the driver is not registered under
    // that name.
    if (key.Open(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\ASIO\\" + entry).c_str(), KEY_READ) != 0) {
        return false;
    }
    wchar_t value[100] = {};
    // Fails when the value is missing or its text is not a valid CLSID.
    if (key.ReadString(L"CLSID", value, 100) != 0 || FAILED(::CLSIDFromString(value, clsid))) {
        return false;
    }
    *text = value;
    return true;
}

// Registers the driver beside this program, as an installation would.
bool RegisterBesideUs()
{
    // Looks for the driver DLL in the folder SimModuleFolder returns. It is registered with
    // regsvr32 silently, waiting up to 60 seconds; a non-zero exit counts as failure.
    const std::wstring path = SimModuleFolder() + L"kuvoasio.dll";
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    return WnRunProgram(L"regsvr32.exe /s \"" + path + L"\"", nullptr, 60000) == 0;
}

bool ReadErrors(const std::wstring& device, OxluneErrorCounters* counters)
{
    OxluneApiContext context;
    // If the device cannot be opened or the control call fails, the report shows "not readable".
    if (context.Open(device.c_str()) != 0) {
        return false;
    }
    return context.IoControl(OXLUNE_IOCTL_GET_ERROR_COUNTERS, nullptr, 0, counters, sizeof(*counters)) == 0;
}

// Takes the vector by value, so sorting leaves the caller's copy untouched.
uint32_t Percentile(std::vector<uint32_t> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank by rounding: 0.99 of 200 values gives 0.99 * 199 + 0.5 = 197.51, so index 197,
    // the 198th smallest.
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    // The min keeps the index in range for fractions at or above 1.
    return values[std::min(index, values.size() - 1)];
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    // An option that needs a value but comes last falls through to Usage with exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--seconds" && i + 1 < argc) {
            options.seconds = std::wcstod(argv[++i], nullptr);
        } else if (arg == L"--rate-change" && i + 1 < argc) {
            options.rateChange = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (arg == L"--buffer" && i + 1 < argc) {
            options.buffer = static_cast<uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
            // Only sizes that have a buffer class are accepted.
            if (AsioClassOf(options.buffer) < 0) {
                Usage();
                return 2;
            }
        } else if (arg == L"--dsd") {
            options.dsd = true;
        } else if (arg == L"--device" && i + 1 < argc) {
            options.device = argv[++i];
        } else if (arg == L"--driver" && i + 1 < argc) {
            options.driver = argv[++i];
        } else {
            Usage();
            // --help and -h exit with 0; any other unknown argument exits with 2.
            return arg == L"--help" || arg == L"-h" ? 0 : 2;
        }
    }
    // The run length must be above 0 and at most 3600 seconds.
    if (options.seconds <= 0 || options.seconds > 3600) {
        Usage();
        return 2;
    }
    // Unbuffered, so progress lines appear at once while the session streams.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The control device: a running one with its service, or a simulator of our own with
    // the service installed on it.
    AsioHostBackend backend;
    std::wstring device = options.device;
    if (device.empty()) {
        std::printf("Kuvo ASIO test host, through the device control service kuvosvc\n");
        // One simulated device with DSD. For buffer sizes 16 and 32 the matching ASIO minimum is
        // added.
        std::wstring simulatorOptions = L"--devices 1 --dsd";
        if (options.buffer == 16 || options.buffer == 32) {
            simulatorOptions += L" --asio-minimum " + std::to_wstring(options.buffer);
        }
        if (!backend.Start(simulatorOptions)) {
            std::printf("Starting the simulator and the service failed: %s.\nResult: FAIL\n", backend.Failure().c_str());
            return 1;
        }
        device = backend.Device();
        std::printf("Simulator: control device %ls, process %lu; service kuvosvc installed and started: %s\n",
                    device.c_str(), static_cast<unsigned long>(backend.SimulatorProcessId()),
                    backend.ServerConnection().c_str());
        // Every run starts at 48 kHz.
        const uint32_t startRate = backend.CurrentSampleRate();
        // A rate that cannot be read comes back as 0, which also leads to setting 48000.
        if (startRate != 48000) {
            const OxluneStatus status = backend.SetSampleRate(48000);
            if (status != 0) {
                std::printf("Setting 48000 Hz through the service failed (%s).\nResult: FAIL\n", StatusName(status));
                return 1;
            }
        }
    } else {
        std::printf("Kuvo ASIO test host, through the service on control device %ls\n", device.c_str());
    }
    // The class request goes to whichever device is in use, our own or the named one.
    if (options.buffer != 0) {
        // Request 1002 to the service, as the control panel sends it.
        const OxluneStatus status =
            AsioHostBackend::SetAsioBufferClass(device, static_cast<uint32_t>(AsioClassOf(options.buffer)));
        if (status != 0) {
            std::printf("Setting the ASIO buffer size %lu through the service failed (%s).\nResult: FAIL\n",
                        static_cast<unsigned long>(options.buffer), StatusName(status));
            return 1;
        }
    }
    ::SetEnvironmentVariableW(kAsioDeviceOverrideVariable, device.c_str());

    CLSID clsid{};
    std::wstring clsidText;
    // If the entry is missing, the DLL beside this program is registered once and the lookup is
    // tried again.
    if (!FindDriver(options.driver, &clsid, &clsidText)) {
        if (!RegisterBesideUs() || !FindDriver(options.driver, &clsid, &clsidText)) {
            std::printf("No driver \"%ls\" under HKLM\\SOFTWARE\\ASIO.\n", options.driver.c_str());
            return 1;
        }
        std::printf("The driver was not registered: registered kuvoasio.dll from this folder.\n");
    }
    ::CoInitialize(nullptr);
    IASIO* asio = nullptr;
    // The CLSID doubles as the interface id, so the returned pointer is used directly as IASIO.
    HRESULT created = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&asio));
    if (FAILED(created) || asio == nullptr) {
        std::printf("CoCreateInstance of %ls failed (0x%08lX).\n", clsidText.c_str(), static_cast<unsigned long>(created));
        ::CoUninitialize();
        return 1;
    }
    int exitCode = 0;
    // No window handle is passed. On failure the driver's message is printed and the driver
    // released before exiting.
    if (asio->init(nullptr) != ASIOTrue) {
        char message[124] = {};
        asio->getErrorMessage(message);
        std::printf("init failed: %s\n", message);
        asio->Release();
        ::CoUninitialize();
        return 1;
    }
    char name[32] = {};
    asio->getDriverName(name);
    std::printf("Driver: %s, version %ld, CLSID %ls\n", name, asio->getDriverVersion(), clsidText.c_str());
    long inputs = 0, outputs = 0;
    asio->getChannels(&inputs, &outputs);
    long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
    ASIOSampleRate rate = 0;
    asio->getSampleRate(&rate);
    std::printf("Channels: %ld inputs, %ld outputs; buffer size min %ld, max %ld, preferred %ld, granularity %ld; "
                "rate %.0f Hz\n",
                inputs, outputs, minSize, maxSize, preferred, granularity, rate);
    std::printf("Rates:");
    // Probes eight candidate rates and prints only the ones canSampleRate accepts.
    for (double candidate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 2822400.0, 5644800.0}) {
        if (asio->canSampleRate(candidate) == ASE_OK) {
            std::printf(" %.0f", candidate);
        }
    }
    std::printf("\n");

    OxluneErrorCounters before{};
    // Counters before the run; the missed-switch figure is the difference after it, and only when
    // both reads succeed.
    const bool haveErrors = ReadErrors(device, &before);

    AsioHostSession session;
    // Starts a session and prints what it streams. The reason text tells the first start from a
    // restart after a reset request.
    auto startSession = [&](const char* why) {
        const ASIOError result = session.Start(asio);
        ASIOSampleRate current = 0;
        asio->getSampleRate(&current);
        std::printf("Session %llu (%s): %.0f Hz, %s, %ld samples, %ld inputs, %ld outputs: %s\n",
                    static_cast<unsigned long long>(session.totals().sessions), why, current,
                    session.dsd() ? "DSD" : "PCM", session.bufferSize(), session.inputs(), session.outputs(),
                    result == ASE_OK ? "streaming" : "failed");
        return result == ASE_OK;
    };
    if (!startSession("start")) {
        exitCode = 1;
    }
    // The elapsed time is taken by unsigned DWORD subtraction, which stays correct across a tick
    // counter wrap.
    const DWORD begin = ::GetTickCount();
    const DWORD total = static_cast<DWORD>(options.seconds * 1000);
    bool rateChanged = false, toDsd = false, backToPcm = false;
    // Polls every 10 ms and stops early once a session fails to start.
    while (exitCode == 0 && ::GetTickCount() - begin < total) {
        ::Sleep(10);
        const DWORD elapsed = ::GetTickCount() - begin;
        // A reset request is answered here on the main thread: Finish, then a new Start that reads
        // channels, size and format again. The scheduled steps wait for the next pass.
        if (session.ResetRequested()) {
            session.Finish();
            if (!startSession("after the driver's reset request")) {
                exitCode = 1;
            }
            continue;
        }
        // Each step runs at most once. The rate change comes at a fifth of the run, DSD at two
        // fifths and PCM at three fifths; with 5 seconds that is 1000, 2000 and 3000 ms.
        if (options.rateChange != 0 && !rateChanged && elapsed >= total / 5) {
            rateChanged = true;
            const ASIOError result = asio->setSampleRate(options.rateChange);
            std::printf("setSampleRate(%lu) while streaming: %ld\n", static_cast<unsigned long>(options.rateChange),
                        static_cast<long>(result));
        }
        if (options.dsd && !toDsd && elapsed >= total * 2 / 5) {
            toDsd = true;
            ASIOIoFormat format{};
            format.FormatType = kASIODSDFormat;
            const ASIOError result = asio->future(kAsioSetIoFormat, &format);
            std::printf("future(kAsioSetIoFormat, DSD) while streaming: %s\n",
                        result == ASE_SUCCESS ? "ASE_SUCCESS" : "failed");
        }
        // The switch back to PCM is sent only after the DSD request went out.
        if (options.dsd && toDsd && !backToPcm && elapsed >= total * 3 / 5) {
            backToPcm = true;
            ASIOIoFormat format{};
            format.FormatType = kASIOPCMFormat;
            const ASIOError result = asio->future(kAsioSetIoFormat, &format);
            std::printf("future(kAsioSetIoFormat, PCM) while streaming: %s\n",
                        result == ASE_SUCCESS ? "ASE_SUCCESS" : "failed");
        }
    }
    // The last session is stopped before the driver is released.
    session.Finish();
    asio->Release();
    ::CoUninitialize();

    OxluneErrorCounters after{};
    // Read after streaming, and only when the first read worked.
    const bool haveAfter = haveErrors && ReadErrors(device, &after);
    // Our own simulator's clock: how often it signalled late itself (only when we run it).
    const std::string clock = options.device.empty() ? backend.SimulatorCommand("asio stats") : std::string();
    // Takes down what Start brought up, before the report is printed.
    backend.Stop();

    const AsioHostSession::Totals& totals = session.totals();
    const std::vector<uint32_t> latencies = session.Latencies();
    std::printf("Report\n");
    std::printf("  Switches received: %llu in %llu sessions\n", static_cast<unsigned long long>(totals.switches),
                static_cast<unsigned long long>(totals.sessions));
    std::printf("  Sample positions: %s (%llu gaps)\n", totals.positionGaps == 0 ? "continuous" : "NOT continuous",
                static_cast<unsigned long long>(totals.positionGaps));
    std::printf("  Loopback: %llu samples checked, %llu lost or shifted\n",
                static_cast<unsigned long long>(totals.checkedSamples),
                static_cast<unsigned long long>(totals.lostSamples));
    if (latencies.empty()) {
        std::printf("  Latency signal to callback: not measured\n");
    } else {
        std::printf("  Latency signal to callback: p50 %lu us, p99 %lu us, max %lu us (%zu switches)\n",
                    static_cast<unsigned long>(Percentile(latencies, 0.5)),
                    static_cast<unsigned long>(Percentile(latencies, 0.99)),
                    static_cast<unsigned long>(*std::max_element(latencies.begin(), latencies.end())),
                    latencies.size());
    }
    if (haveAfter) {
        std::printf("  Missed switches (ASIO error counter): %lu\n",
                    static_cast<unsigned long>(after.asio - before.asio));
    } else {
        std::printf("  Missed switches (ASIO error counter): not readable\n");
    }
    if (clock.rfind("ok ", 0) == 0) {
        // Skips the three-character "ok " prefix of the answer.
        std::printf("  Simulator clock: %s\n", clock.c_str() + 3);
    }
    std::printf("  asioMessage selectors:");
    // Each selector that was received, with its count, in selector order.
    for (int selector = 0; selector < 32; ++selector) {
        if (totals.messages[selector] != 0) {
            std::printf(" %s x%u", SelectorName(selector), totals.messages[selector]);
        }
    }
    std::printf("\n");
    // Passes only when no session failed to start, at least one switch arrived, and no loopback or
    // position check failed. The latencies and the missed-switch counter are reported but do not
    // decide the result.
    const bool pass = exitCode == 0 && totals.switches > 0 && totals.lostSamples == 0 && totals.positionGaps == 0;
    std::printf("Result: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
