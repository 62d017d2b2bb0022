#include "controlpanel/FormDevice.h"

#include "controlpanel/FormPresets.h"
#include "controlpanel/RecordFieldText.h"
#include "controlpanel/ShowStatusError.h"
#include "driverlib/OxlunePresetDevice.h"
#include "winsupport/WnText.h"

#include <iterator>
#include <string>

LRESULT FormDevice::OnInitDialog(WPARAM, LPARAM)
{
    Refresh();
    // Without the timer the state is kept at the first load or save instead.
    (void)m_firstConnectionTimer.Start(m_hWnd, kFirstConnectionTimer, 2000);
    return 0;
}

void FormDevice::OnTimer(UINT_PTR id)
{
    if (id != kFirstConnectionTimer) {
        return;
    }
    m_firstConnectionTimer.Stop();
    if (OxluneDevice* device = m_driver.FindDevice(m_key); device != nullptr) {
        OxlunePresetStore store(OxlunePresetStore::DefaultFolder());
        // Kept already, or a device that does not answer now: the next load or save of a
        // preset tries again.
        (void)OxlunePresetDevice::KeepFirstConnection(store, *device);
    }
}

bool FormDevice::ProcessPageMessage(WindowMessage& m)
{
    if (m.message != WM_COMMAND || HIWORD(m.wParam) != BN_CLICKED) {
        return false;
    }
    switch (LOWORD(m.wParam)) {
    case IDC_HW_INPUTS_MIXER:
        if (m_inputsMixer != nullptr) {
            m_inputsMixer->OpenMixer();
        }
        return true;
    case IDC_SW_OUTPUTS_MIXER:
        if (m_outputsMixer != nullptr) {
            m_outputsMixer->OpenMixer();
        }
        return true;
    case IDC_VOLUME_BYPASS:
        OnBypassClicked();
        return true;
    case IDC_FORBID_RATE_CHANGE:
        OnForbidClicked();
        return true;
    case IDC_DEVICE_PRESETS: {
        // The dialog's loop may rebuild the pages: of this one only its window handle is
        // used after it, to have a page that is still there show the name last loaded.
        const HWND page = m_hWnd;
        FormPresets::Run(m_driver, m_key, m_mainWindow);
        if (::IsWindow(page)) {
            ::PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_DEVICE_LAST_PRESET, BN_CLICKED), 0);
        }
        return true;
    }
    case IDC_DEVICE_LAST_PRESET:
        Refresh();
        return true;
    default:
        return false;
    }
}

void FormDevice::Refresh()
{
    OxluneDevice* device = m_driver.FindDevice(m_key);
    if (device == nullptr) {
        // The device has gone; the switches keep what they showed until the page goes.
        m_text[0] = L'\0';
    } else {
        const OxluneDeviceRecord& record = device->Record();
        const wchar_t* state = (record.flags & OXLUNE_DEVICE_FLAG_HIGH_SPEED) == 0
                                   ? L"Connected to USB 1.1 port. CANNOT stream audio!"
                               : (record.flags & OXLUNE_DEVICE_FLAG_STREAMING) != 0
                                   ? L"This device is selected for streaming."
                                   : L"This device is not streaming.";
        const std::wstring serial = RecordFieldText(record.serialNumber);
        // Room for a serial of at most 20 characters and the longest sentence.
        FormatText(m_text, L"Kuvo\nSerial: %s\n\n%s", serial.c_str(), state);
        // A failed read keeps the switch as it was.
        if (bool on = false; device->GetVolumeBypass(&on) == 0) {
            m_bypass = on;
        }
        if (uint32_t policy = 0; m_driver.GetPolicy(&policy) == 0) {
            m_forbid = (policy & OXLUNE_POLICY_FORBID_RATE_CHANGE) != 0;
        }
    }
    ShowState();
    std::wstring serial;
    if (device != nullptr) {
        serial = OxlunePresetDevice::Serial(*device);
    }
    SetDlgItemText(IDC_DEVICE_LAST_PRESET,
                   FormPresets::LastLoadedText(OxlunePresetStore(OxlunePresetStore::DefaultFolder()), serial).c_str());
}

void FormDevice::ShowState()
{
    SetDlgItemText(IDC_DEVICE_INFO, m_text);
    ::CheckDlgButton(m_hWnd, IDC_VOLUME_BYPASS, m_bypass ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_FORBID_RATE_CHANGE, m_forbid ? BST_CHECKED : BST_UNCHECKED);
}

void FormDevice::ReadCheckBoxes()
{
    m_bypass = ::IsDlgButtonChecked(m_hWnd, IDC_VOLUME_BYPASS) == BST_CHECKED;
    m_forbid = ::IsDlgButtonChecked(m_hWnd, IDC_FORBID_RATE_CHANGE) == BST_CHECKED;
}

void FormDevice::OnBypassClicked()
{
    ReadCheckBoxes();
    OxluneDevice* device = m_driver.FindDevice(m_key);
    if (device == nullptr) {
        return;
    }
    if (const OxluneStatus status = device->SetVolumeBypass(m_bypass); status != 0) {
        // The box shows what the device has after the failure, not merely "off": the
        // device may well still bypass. Without an answer "off" is the safe guess.
        bool on = false;
        m_bypass = device->GetVolumeBypass(&on) == 0 && on;
        ShowState();
        // The error box comes last: its message loop handles the driver's notifications,
        // and the usual cause of the failure, an unplug, rebuilds the pages there and
        // destroys this page and the device. Nothing of either is touched after it.
        ShowStatusError(m_hWnd, L"Set Bypass volume failed.", status);
    }
}

void FormDevice::OnForbidClicked()
{
    ReadCheckBoxes();
    uint32_t policy = 0;
    if (m_driver.GetPolicy(&policy) != 0) {
        policy = 0;
    }
    policy = m_forbid ? (policy | OXLUNE_POLICY_FORBID_RATE_CHANGE) : (policy & ~OXLUNE_POLICY_FORBID_RATE_CHANGE);
    if (const OxluneStatus status = m_driver.SetPolicy(policy, kOxluneDefaultRequestTimeoutMs); status != 0) {
        // As for the bypass: the driver's word decides what the box shows, and the error
        // box comes last.
        uint32_t actual = 0;
        m_forbid = m_driver.GetPolicy(&actual) == 0 && (actual & OXLUNE_POLICY_FORBID_RATE_CHANGE) != 0;
        ShowState();
        ShowStatusError(m_hWnd, L"Changing the policy failed.", status);
    }
}
