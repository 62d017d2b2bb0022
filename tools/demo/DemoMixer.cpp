#include "DemoMixer.h"

#include "asio/AsioDriver.h"
#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/mixer/FormPlugin.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneNamedServer.h"
#include "driverlib/OxluneServerThread.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

void PumpFor(DWORD ms)
{
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (::GetTickCount64() < end) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// A plain window that owns the mixer window and holds the echo page, as the main window does.
class DemoOwner {
public:
    DemoOwner()
    {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        info.lpszClassName = L"Kuvo.DemoMixerOwner";
        ::RegisterClassExW(&info); // a second registration fails harmlessly
        m_window = ::CreateWindowExW(0, info.lpszClassName, L"Kuvo mixer demo", WS_OVERLAPPEDWINDOW, 0, 0, 480, 420,
                                     nullptr, nullptr, info.hInstance, nullptr);
    }
    ~DemoOwner()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    DemoOwner(const DemoOwner&) = delete;
    DemoOwner& operator=(const DemoOwner&) = delete;
    HWND Get() const { return m_window; }

private:
    HWND m_window = nullptr;
};

// The weight dialog among the thread's windows: the one with the weight slider.
BOOL CALLBACK FindWeightDialog(HWND window, LPARAM found)
{
    if (::GetDlgItem(window, IDC_WEIGHT_SLIDER) != nullptr && ::IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// The weight dialog is modal: what the person does in it runs inside its own loop.
std::function<void(HWND)> g_weightAction;

void CALLBACK DriveWeightDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dialog = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindWeightDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog == nullptr) {
        return;
    }
    ::KillTimer(nullptr, id);
    g_weightAction(dialog);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// What the meters of the first output strip and the first input row show, in dB
// (-60.00 is the bottom of a meter).
void PrintMeters(const FormMixer& mixer, const char* when)
{
    auto shown = [](HWND strip, int id) {
        return (static_cast<int>(::SendDlgItemMessageW(strip, id, PBM_GETPOS, 0, 0)) - 6000) / 100.0;
    };
    HWND output = *mixer.OutputStrips().front();
    HWND input = *mixer.InputStrips().front();
    std::printf("  meters %s: Analog Out 1/2 %.2f %.2f dB, Analog In 1/2 %.2f %.2f dB\n", when,
                shown(output, IDC_STRIP_METER_LEFT), shown(output, IDC_STRIP_METER_RIGHT),
                shown(input, IDC_STRIP_METER_LEFT), shown(input, IDC_STRIP_METER_RIGHT));
}

class DemoCustom : public AsioCustom {
public:
    explicit DemoCustom(std::wstring name) : m_name(std::move(name)) {}
    const wchar_t* interfaceName() override { return m_name.c_str(); }

private:
    std::wstring m_name;
};

// The host's side of the driver's callbacks: a square wave on outputs 1 and 2 whose level
// glides from -6 dB down to -35 dB and up again once every few seconds, written into the
// half that each switch hands over.
constexpr long kHostSamples = 256;
void* g_hostOutputs[2][2] = {};
std::atomic<uint32_t> g_hostSwitches{0};

void OnHostSwitch(long index, ASIOBool)
{
    if (index < 0 || index > 1 || g_hostOutputs[0][index] == nullptr || g_hostOutputs[1][index] == nullptr) {
        return;
    }
    const uint32_t step = (g_hostSwitches++ / 19) % 58; // about 0.1 s per dB at 48 kHz
    const double decibels = -6.0 - (step < 29 ? step : 58 - step);
    const auto amplitude = static_cast<int32_t>(std::pow(10.0, decibels / 20.0) * 2147483647.0);
    for (void* half : {g_hostOutputs[0][index], g_hostOutputs[1][index]}) {
        for (long i = 0; i < kHostSamples; ++i) {
            const int32_t value = i % 2 == 0 ? amplitude : -amplitude;
            std::memcpy(static_cast<uint8_t*>(half) + 4 * i, &value, 4);
        }
    }
}
void OnHostRate(ASIOSampleRate) {}
long OnHostMessage(long, long, void*, double*)
{
    return 0;
}

// The ASIO driver (kuvoasio's code, in this process) opened as a host opens it; stopped,
// its buffers given back and released when the host closes it.
class DemoHost {
public:
    ~DemoHost() { Close(); }
    bool Play(const std::wstring& device)
    {
        // Deleted here until its first reference is taken; released through it from then on.
        auto driver = std::make_unique<AsioDriver>(nullptr);
        driver->replaceCustom(std::make_unique<DemoCustom>(device));
        void* face = nullptr;
        if (driver->innerQueryInterface(CLSID_KuvoAsio, &face) != S_OK) {
            return false;
        }
        (void)driver.release(); // owned by its reference count now
        m_asio = static_cast<IASIO*>(face);
        ASIOBufferInfo buffers[4] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}, {ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
        m_callbacks = ASIOCallbacks{&OnHostSwitch, &OnHostRate, &OnHostMessage, nullptr};
        if (m_asio->init(nullptr) != ASIOTrue || m_asio->createBuffers(buffers, 4, kHostSamples, &m_callbacks) != ASE_OK) {
            return false;
        }
        for (int channel = 0; channel < 2; ++channel) {
            for (int half = 0; half < 2; ++half) {
                g_hostOutputs[channel][half] = buffers[channel].buffers[half];
            }
        }
        OnHostSwitch(0, ASIOTrue);
        OnHostSwitch(1, ASIOTrue);
        return m_asio->start() == ASE_OK;
    }
    void Close()
    {
        if (m_asio != nullptr) {
            (void)m_asio->stop(); // the host is leaving: nothing to do about a failure
            (void)m_asio->disposeBuffers();
            m_asio->Release();
            m_asio = nullptr;
        }
        std::memset(g_hostOutputs, 0, sizeof(g_hostOutputs));
    }

private:
    IASIO* m_asio = nullptr;
    ASIOCallbacks m_callbacks{};
};

} // namespace

int RunMixerDemo()
{
    std::printf("Mixer: a hardware-inputs mixer window and the echo page in this process, while a host\n"
                "plays through the ASIO driver (its code in this process, as a host loads it).\n");
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    SimDriver sim;
    const std::wstring name = SimUniqueName(L"demo-mixer");
    if (sim.Start(name) != 0) {
        std::printf("  the simulator did not start\n");
        return 1;
    }
    sim.Kernel().SetHardwareTimeMs(0);
    const std::string plug = sim.Command("plug KD000001 analog=4 spdif=0");
    // The device control service's part for the simulator: the library's server, which
    // brings streaming up for an ASIO client, run on a thread of its own.
    OxluneNamedServer server(name);
    OxluneServerThread serverLoop(server);
    OxluneCplClient client;
    bool changed = false;
    DemoOwner owner;
    bool registered = false;
    if (plug.rfind("ok", 0) == 0 && serverLoop.Start() == 0) {
        for (int i = 0; i < 500 && !registered; ++i) {
            registered = sim.Kernel().ServerConnectionId() != 0;
            ::Sleep(registered ? 0 : 20);
        }
    }
    if (!registered || client.ConnectPanel(name.c_str()) != 0 || client.RefreshDevices(&changed) != 0 ||
        client.GetDeviceCount() != 1 || owner.Get() == nullptr) {
        std::printf("  setting up the device failed\n");
        return 1;
    }
    const OxluneDevice* device = client.GetDevice(0);
    int result = 0;
    {
        FormMixer mixer(client, device->Key(), FormMixer::kHardwareInputs);
        if (mixer.Create(owner.Get()) == nullptr) {
            std::printf("  the mixer window could not be created\n");
            return 1;
        }
        mixer.OpenMixer();
        wchar_t title[64] = {};
        ::GetWindowTextW(mixer, title, 64);
        std::printf("  \"%ls\": %zu input rows, %zu output strips, %zu connection cells\n", title,
                    mixer.InputStrips().size(), mixer.OutputStrips().size(), mixer.Cells().size());
        if (mixer.OutputStrips().empty() || mixer.InputStrips().empty()) {
            std::printf("  the window has no strips\n");
            return 1;
        }
        PumpFor(300);
        PrintMeters(mixer, "before the host plays");
        DemoHost host;
        if (!host.Play(name)) {
            std::printf("  the host could not start streaming through the driver\n");
            return 1;
        }
        // The outputs are looped back to the inputs by the simulator: both rows move.
        PumpFor(1000);
        PrintMeters(mixer, "while the host plays");
        PumpFor(500);
        PrintMeters(mixer, "0.5 s later");
        if (mixer.Cells().empty()) {
            std::printf("  no connection cell\n");
            result = 1;
        } else {
            HWND cell = *mixer.Cells().front();
            HWND weight = ::GetDlgItem(cell, IDC_WEIGHT_A);
            g_weightAction = [](HWND dialog) {
                ::SendMessageW(::GetDlgItem(dialog, IDC_WEIGHT_CONNECTED), BM_CLICK, 0, 0);
            };
            ::SetTimer(nullptr, 0, 10, &DriveWeightDialog);
            // The person clicks the top-left weight (analog in 1 to analog out 1) and ticks it.
            ::SendMessageW(cell, WM_COMMAND, MAKEWPARAM(IDC_WEIGHT_A, STN_CLICKED), reinterpret_cast<LPARAM>(weight));
            wchar_t text[16] = {};
            ::GetWindowTextW(weight, text, 16);
            std::printf("  cell after ticking the weight: \"%ls\"; simulator's connection 0:0 -> 0:0: %s\n", text,
                        sim.Command("mixer-connection KD000001 0:0 0:0").c_str());
        }
        host.Close();
        PumpFor(1000);
        PrintMeters(mixer, "after the host stopped");
        mixer.SendMessage(WM_CLOSE);
    }

    FormPlugin page(client, owner.Get(), device->Key());
    if (page.Create(owner.Get()) == nullptr) {
        std::printf("  the echo page could not be created\n");
        return 1;
    }
    page.Show();
    HWND window = page.GetPageWindow();
    HWND delay = ::GetDlgItem(window, IDC_PLUGIN_DELAY);
    const int position = static_cast<int>(page.DelayMaximum()) - 120;
    ::SendMessageW(delay, TBM_SETPOS, TRUE, position);
    ::SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(delay));
    wchar_t text[32] = {};
    ::GetDlgItemTextW(window, IDC_PLUGIN_DELAY_TEXT, text, 32);
    std::printf("  echo page: delay of Channel 01/02 set to \"%ls\"; simulator: channel 0 %s, channel 1 %s\n", text,
                sim.Command("echo KD000001 0").c_str(), sim.Command("echo KD000001 1").c_str());
    client.Disconnect();
    serverLoop.Stop();
    sim.Stop();
    return result;
}
