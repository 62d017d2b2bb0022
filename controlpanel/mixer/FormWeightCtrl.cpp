#include "controlpanel/mixer/FormWeightCtrl.h"

#include "controlpanel/mixer/MixerLevels.h"
#include "controlpanel/mixer/SendOneEntry.h"
#include "controlpanel/mixer/TrackbarScroll.h"
#include "winsupport/WnText.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

void FormWeightCtrl::FormatLevel(LevelText& text, int level)
{
    FormatText(text, L"%s%i.%02i", level < 0 ? L"-" : L"", std::abs(level / 100), std::abs(level % 100));
}

LRESULT FormWeightCtrl::OnInitDialog(WPARAM, LPARAM)
{
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETRANGEMIN, FALSE, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETRANGEMAX, TRUE, MixerLevels::kFaderRange);
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETLINESIZE, 0, MixerLevels::kFaderLineStep);
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETPAGESIZE, 0, MixerLevels::kFaderPageStep);
    // Unnamed, the controls still work; a screen reader only says less.
    (void)m_dialogName.Attach(m_hWnd, m_name, {}, ROLE_SYSTEM_DIALOG);
    // A screen reader may ask between SubjectGone and the end of the loop: the entry is gone.
    (void)m_sliderName.Attach(GetDlgItem(IDC_WEIGHT_SLIDER), m_name, [this] {
        return m_entry != nullptr ? SpokenLevel(m_entry->level) : std::wstring(L"not available");
    });
    (void)m_connectedName.Attach(GetDlgItem(IDC_WEIGHT_CONNECTED), m_name + L" connected");
    const RECT rect = GetWindowRect();
    ::SetWindowPos(m_hWnd, nullptr, m_x, m_y, rect.right - rect.left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_SHOWWINDOW);
    m_connected = (m_entry->flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0;
    ::SendDlgItemMessageW(m_hWnd, IDC_WEIGHT_SLIDER, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(m_entry->level));
    ::EnableWindow(GetDlgItem(IDC_WEIGHT_SLIDER), m_connected ? TRUE : FALSE);
    // Without it the slider still takes the wheel, by its own steps.
    (void)::SetWindowSubclass(GetDlgItem(IDC_WEIGHT_SLIDER), &FormWeightCtrl::SliderWheelProc, 1,
                              reinterpret_cast<DWORD_PTR>(this));
    ShowValue();
    ::CheckDlgButton(m_hWnd, IDC_WEIGHT_CONNECTED, m_connected ? BST_CHECKED : BST_UNCHECKED);
    // The system gives the first control the focus: opened with a key, the dialog is
    // worked with keys.
    return TRUE;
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
    FormatLevel(text, m_entry->level);
    SetDlgItemText(IDC_WEIGHT_VALUE, text);
}

void FormWeightCtrl::Send()
{
    SendOneEntry(m_driver, m_key, &OxluneDevice::SetConnections, m_entry);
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

LRESULT CALLBACK FormWeightCtrl::SliderWheelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                 DWORD_PTR data)
{
    auto* self = reinterpret_cast<FormWeightCtrl*>(data);
    if (message == WM_MOUSEWHEEL) {
        // Off (a disabled slider) or orphaned, the weight does not move.
        if (self->m_entry != nullptr && ::IsWindowEnabled(window)) {
            const int change = self->m_wheel.Turn(GET_WHEEL_DELTA_WPARAM(wParam),
                                                  (GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) != 0,
                                                  LevelWheel::SystemScrollLines());
            if (change != 0) {
                const int position = static_cast<int>(::SendMessageW(window, TBM_GETPOS, 0, 0));
                const int level = std::clamp(MixerLevels::FaderLevel(position) + change, -6000, 600);
                ::SendMessageW(window, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(level));
                self->OnSliderMoved();
            }
        }
        return 0;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, &FormWeightCtrl::SliderWheelProc, id);
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}
