#include "DemoMixer.h"

#include "controlpanel/mixer/FormMixer.h"
#include "controlpanel/mixer/FormPlugin.h"
#include "driverlib/OxluneCplClient.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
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

void PrintMeters(const FormMixer& mixer, const char* when)
{
    std::printf("  meters %s: outputs", when);
    for (uint32_t i = 0; i < mixer.OutputMeterCount(); ++i) {
        std::printf(" %.2f", mixer.OutputMeter(i).level / 100.0);
    }
    std::printf(" dB; inputs");
    for (uint32_t i = 0; i < mixer.InputMeterCount(); ++i) {
        std::printf(" %.2f", mixer.InputMeter(i).level / 100.0);
    }
    std::printf(" dB\n");
}

} // namespace

int RunMixerDemo()
{
    std::printf("Mixer: a hardware-inputs mixer window and the echo page in this process.\n");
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
    // Streaming: the device's meters follow the audio.
    const std::string state = sim.Command("set-state 4");
    OxluneCplClient client;
    bool changed = false;
    DemoOwner owner;
    if (plug.rfind("ok", 0) != 0 || state.rfind("ok", 0) != 0 || client.ConnectPanel(name.c_str()) != 0 ||
        client.RefreshDevices(&changed) != 0 || client.GetDeviceCount() != 1 || owner.Get() == nullptr) {
        std::printf("  setting up the device failed\n");
        return 1;
    }
    const OxluneDevice* device = client.GetDevice(0);
    int result = 0;
    {
        FormMixer mixer(client, device->Key0(), device->Key1(), FormMixer::kHardwareInputs);
        if (mixer.Create(owner.Get()) == nullptr) {
            std::printf("  the mixer window could not be created\n");
            return 1;
        }
        mixer.OpenMixer();
        wchar_t title[64] = {};
        ::GetWindowTextW(mixer, title, 64);
        std::printf("  \"%ls\": %zu input rows, %zu output strips, %zu connection cells\n", title,
                    mixer.InputStrips().size(), mixer.OutputStrips().size(), mixer.Cells().size());
        PumpFor(300);
        PrintMeters(mixer, "now");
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
        mixer.SendMessage(WM_CLOSE);
    }

    FormPlugin page(client, owner.Get(), device->Key0(), device->Key1());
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
    sim.Stop();
    return result;
}
