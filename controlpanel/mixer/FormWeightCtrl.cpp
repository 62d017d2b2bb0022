#include "controlpanel/mixer/FormWeightCtrl.h"

#include "controlpanel/mixer/MixerLevels.h"
#include "controlpanel/mixer/TrackbarScroll.h"
#include "winsupport/WnText.h"

#include <commctrl.h>

#include <cstdlib>
#include <iterator>

void FormWeightCtrl::FormatLevel(wchar_t* text, uint32_t capacity, int level)
{
    (void)FormatText(text, capacity, L"%s%i.%02i", level < 0 ? L"-" : L"", std::abs(level / 100),
                     std::abs(level % 100)); // a 16-bit level fits in a few characters
}

LRESULT FormWeightCtrl::OnInitDialog(WPARAM, LPARAM)
{
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETRANGEMIN, FALSE, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETRANGEMAX, TRUE, MixerLevels::kFaderRange);
    const RECT rect = GetWindowRect();
    ::SetWindowPos(m_hWnd, nullptr, m_x, m_y, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_SHOWWINDOW);
    m_connected = (m_entry->flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0;
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(m_entry->level));
    ::EnableWindow(GetDlgItem(IDC_WEIGHT_SLIDER), m_connected ? TRUE : FALSE);
    ShowValue();
    ::CheckDlgButton(m_hWnd, IDC_WEIGHT_CONNECTED, m_connected ? BST_CHECKED : BST_UNCHECKED);
    return 0;
}

void FormWeightCtrl::SubjectGone()
{
    m_entry = nullptr;
    if (m_hWnd != nullptr) {
        // A window that is already being destroyed with its owner ends its loop anyway.
        (void)EndDialog(IDCANCEL);
    }
}

bool FormWeightCtrl::ProcessPageMessage(WindowMessage& m)
{
    if (m_entry == nullptr && (m.message == WM_VSCROLL || m.message == WM_COMMAND)) {
        // Between SubjectGone and the end of the loop nothing reaches the device.
        return true;
    }
    if (m.message == WM_VSCROLL) {
        if (TrackbarMoved(m.wParam) && reinterpret_cast<HWND>(m.lParam) == GetDlgItem(IDC_WEIGHT_SLIDER)) {
            OnSliderMoved();
        }
        return true;
    }
    if (m.message != WM_COMMAND) {
        return false;
    }
    switch (LOWORD(m.wParam)) {
    case IDC_WEIGHT_CONNECTED:
        if (HIWORD(m.wParam) == BN_CLICKED) {
            OnConnectedClicked();
        }
        return true;
    case IDOK:
    case IDCANCEL: // Esc closes it like the button: every change is already sent
        EndDialog(LOWORD(m.wParam));
        return true;
    default:
        return false;
    }
}

void FormWeightCtrl::ShowValue()
{
    wchar_t text[16] = {};
    FormatLevel(text, static_cast<uint32_t>(std::size(text)), m_entry->level);
    SetDlgItemText(IDC_WEIGHT_VALUE, text);
}

void FormWeightCtrl::Send()
{
    OxluneDevice* device = m_driver.FindDevice(m_key0, m_key1);
    if (device == nullptr) {
        return;
    }
    // A failing set is not reported: the next refresh from the driver shows what it has.
    (void)device->SetConnections(m_entry, 1);
}

void FormWeightCtrl::OnConnectedClicked()
{
    m_connected = ::IsDlgButtonChecked(m_hWnd, IDC_WEIGHT_CONNECTED) == BST_CHECKED;
    if (m_connected) {
        m_entry->flags = static_cast<uint8_t>(m_entry->flags | OXLUNE_CONNECTION_FLAG_CONNECTED);
        m_entry->level = 0;
    } else {
        // The level stays stored; switching on again starts from 0 dB.
        m_entry->flags = static_cast<uint8_t>(m_entry->flags & ~OXLUNE_CONNECTION_FLAG_CONNECTED);
    }
    ShowValue();
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(m_entry->level));
    ::CheckDlgButton(m_hWnd, IDC_WEIGHT_CONNECTED, m_connected ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(GetDlgItem(IDC_WEIGHT_SLIDER), m_connected ? TRUE : FALSE);
    Send();
}

void FormWeightCtrl::OnSliderMoved()
{
    const int position = static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_GETPOS, 0, 0));
    m_entry->level = MixerLevels::FaderLevel(position);
    Send();
    ShowValue();
}
