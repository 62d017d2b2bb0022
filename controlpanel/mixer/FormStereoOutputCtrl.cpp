/*
 * Drives one stereo output pair: two faders mapped through MixerLevels, plus the Link, mute and 0
 * dB buttons. Every action first writes the level or mute flag into the two control entries it was
 * given. It then sends each changed entry on its own with SendOneEntry, left before right, and
 * redraws the value texts from those entries. m_linked and m_muted copy the button check states
 * through ReadButtons or ShowControls. The keyboard and wheel entry points (MoveFaderBy,
 * SetFaderLevel, ZeroFader) place the thumb and then go through OnFaderMoved, so they behave
 * exactly like a drag.
 */
#include "controlpanel/mixer/FormStereoOutputCtrl.h"

#include "controlpanel/mixer/MixerLevels.h"
#include "controlpanel/mixer/SendOneEntry.h"
#include "controlpanel/mixer/TrackbarScroll.h"
#include "winsupport/WnText.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <iterator>

namespace {
bool Muted(const OxluneControlEntry& entry)
{
    return (entry.flags & OXLUNE_CONTROL_FLAG_MUTE) != 0;
}
} // namespace

LRESULT FormStereoOutputCtrl::OnInitDialog(WPARAM, LPARAM)
{
    // Both faders share one range; FaderPosition and FaderLevel convert between positions and
    // levels in hundredths of a dB.
    for (int id : {IDC_FADER_LEFT, IDC_FADER_RIGHT}) {
        ::SendDlgItemMessageW(m_hWnd, id, TBM_SETRANGEMIN, FALSE, 0);
        ::SendDlgItemMessageW(m_hWnd, id, TBM_SETRANGEMAX, TRUE, MixerLevels::kFaderRange);
        ::SendDlgItemMessageW(m_hWnd, id, TBM_SETLINESIZE, 0, MixerLevels::kFaderLineStep);
        ::SendDlgItemMessageW(m_hWnd, id, TBM_SETPAGESIZE, 0, MixerLevels::kFaderPageStep);
    }
    StereoMeters::SetRanges(m_hWnd);
    SetDlgItemText(IDC_STRIP_LABEL, m_label.c_str());
    // Without a tooltip the strip works the same; its buttons only lose their hints.
    if (m_toolTip.Create(m_hWnd)) {
        (void)m_toolTip.AddTool(IDC_LINK, L"Link L and R"); // a missing hint changes nothing else
        (void)m_toolTip.AddTool(IDC_MUTE, L"Mute");
        (void)m_toolTip.AddTool(IDC_ZERO_DB, L"Set gain to 0dB");
    }
    ::CheckDlgButton(m_hWnd, IDC_LINK, BST_CHECKED);
    ::CheckDlgButton(m_hWnd, IDC_MUTE, BST_UNCHECKED);
    m_meters.Attach(m_hWnd, m_label + L", ");
    NameControls();
    return 0;
}

void FormStereoOutputCtrl::NameControls()
{
    const std::wstring prefix = m_label + L", ";
    // An unnamed control still works; a screen reader only says less.
    (void)m_access[0].Attach(GetDlgItem(IDC_FADER_LEFT), prefix + L"left level",
                             [this] { return SpokenFader(*m_leftControl, IDC_VALUE_LEFT); });
    (void)m_access[1].Attach(GetDlgItem(IDC_FADER_RIGHT), prefix + L"right level",
                             [this] { return SpokenFader(*m_rightControl, IDC_VALUE_RIGHT); });
    (void)m_access[2].Attach(GetDlgItem(IDC_LINK), prefix + L"Link L and R");
    (void)m_access[3].Attach(GetDlgItem(IDC_MUTE), prefix + L"Mute");
    (void)m_access[4].Attach(GetDlgItem(IDC_ZERO_DB), prefix + L"Set gain to 0dB");
    (void)m_access[5].Attach(m_hWnd, m_label, {}, ROLE_SYSTEM_GROUPING);
}

// ShowUnavailable writes "n/a" into the value text, so the spoken value follows what is on screen
// rather than a stale entry.
std::wstring FormStereoOutputCtrl::SpokenFader(const OxluneControlEntry& entry, int valueId) const
{
    wchar_t shown[16] = {};
    ::GetDlgItemTextW(m_hWnd, valueId, shown, 16);
    if (lstrcmpW(shown, L"n/a") == 0) {
        return L"not available";
    }
    return SpokenLevel(entry.level) + (Muted(entry) ? L", muted" : L"");
}

bool FormStereoOutputCtrl::ProcessPageMessage(WindowMessage& m)
{
    // The message is only relayed to the tooltip; returning false lets the page go on to handle
    // the mouse message itself.
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MBUTTONDBLCLK) {
        m_toolTip.RelayEvent(m.window, m.message, m.wParam, m.lParam);
        return false;
    }
    if (m.message == WM_VSCROLL) {
        // A null lParam means the scroll came from a window scroll bar and not from a trackbar, so
        // nothing is changed.
        if (TrackbarMoved(m.wParam) && m.lParam != 0) {
            OnFaderMoved(reinterpret_cast<HWND>(m.lParam));
        }
        return true;
    }
    if (m.message != WM_COMMAND || HIWORD(m.wParam) != BN_CLICKED) {
        return false;
    }
    switch (LOWORD(m.wParam)) {
    case IDC_LINK:
        OnLink();
        return true;
    case IDC_MUTE:
        OnMute();
        return true;
    case IDC_ZERO_DB:
        OnZeroDb();
        return true;
    default:
        return false;
    }
}

void FormStereoOutputCtrl::ReadButtons()
{
    // Both flags are taken from the current check states before any action uses them.
    m_linked = ::IsDlgButtonChecked(m_hWnd, IDC_LINK) == BST_CHECKED;
    m_muted = ::IsDlgButtonChecked(m_hWnd, IDC_MUTE) == BST_CHECKED;
}

void FormStereoOutputCtrl::Send(OxluneControlEntry* entry)
{
    SendOneEntry(m_driver, m_key, &OxluneDevice::SetOutputControls, entry);
}

void FormStereoOutputCtrl::SetFaders(int16_t left, int16_t right)
{
    ::SendDlgItemMessageW(m_hWnd, IDC_FADER_LEFT, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(left));
    ::SendDlgItemMessageW(m_hWnd, IDC_FADER_RIGHT, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(right));
}

void FormStereoOutputCtrl::ShowValueTexts()
{
    for (const auto& [id, entry] : {std::pair{IDC_VALUE_LEFT, m_leftControl}, std::pair{IDC_VALUE_RIGHT, m_rightControl}}) {
        // A muted entry shows "M"; otherwise the level is shown in whole dB, cut toward zero, so
        // -1250 shows "-12".
        wchar_t text[16] = L"M";
        if (!Muted(*entry)) {
            FormatText(text, L"%i", entry->level / 100);
        }
        SetDlgItemText(id, text);
    }
}

void FormStereoOutputCtrl::ShowControls()
{
    SetFaders(m_leftControl->level, m_rightControl->level);
    ShowValueTexts();
    // If either entry is muted, the pair shows as muted and both faders are disabled. m_linked is
    // not stored in the entries, so it keeps its last value.
    m_muted = Muted(*m_leftControl) || Muted(*m_rightControl);
    ::CheckDlgButton(m_hWnd, IDC_LINK, m_linked ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_MUTE, m_muted ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(GetDlgItem(IDC_FADER_LEFT), m_muted ? FALSE : TRUE);
    ::EnableWindow(GetDlgItem(IDC_FADER_RIGHT), m_muted ? FALSE : TRUE);
}

void FormStereoOutputCtrl::ShowUnavailable()
{
    ::SendDlgItemMessageW(m_hWnd, IDC_FADER_LEFT, TBM_SETPOS, TRUE, 0);
    ::SendDlgItemMessageW(m_hWnd, IDC_FADER_RIGHT, TBM_SETPOS, TRUE, 0);
    SetDlgItemText(IDC_VALUE_LEFT, L"n/a");
    SetDlgItemText(IDC_VALUE_RIGHT, L"n/a");
}

void FormStereoOutputCtrl::OnLink()
{
    ReadButtons();
    // Unlinking sends nothing. Linking brings both faders to the mean of their current levels.
    if (!m_linked) {
        return;
    }
    const int left = MixerLevels::FaderLevel(
        static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADER_LEFT, TBM_GETPOS, 0, 0)));
    const int right = MixerLevels::FaderLevel(
        static_cast<int>(::SendDlgItemMessageW(m_hWnd, IDC_FADER_RIGHT, TBM_GETPOS, 0, 0)));
    // Integer division truncates toward zero: -10.01 dB and -10.00 dB meet at -10.00 dB.
    const auto level = static_cast<int16_t>((left + right) / 2);
    SetFaders(level, level);
    m_leftControl->level = level;
    m_rightControl->level = level;
    Send(m_leftControl);
    Send(m_rightControl);
    ShowValueTexts();
}

void FormStereoOutputCtrl::OnMute()
{
    ReadButtons();
    // Mute always applies to both entries, whatever the Link state.
    for (OxluneControlEntry* entry : {m_leftControl, m_rightControl}) {
        entry->flags = static_cast<uint8_t>(m_muted ? entry->flags | OXLUNE_CONTROL_FLAG_MUTE
                                                    : entry->flags & ~OXLUNE_CONTROL_FLAG_MUTE);
    }
    ::EnableWindow(GetDlgItem(IDC_FADER_LEFT), m_muted ? FALSE : TRUE);
    ::EnableWindow(GetDlgItem(IDC_FADER_RIGHT), m_muted ? FALSE : TRUE);
    Send(m_leftControl);
    Send(m_rightControl);
    ShowValueTexts();
}

void FormStereoOutputCtrl::OnZeroDb()
{
    ReadButtons();
    m_leftControl->level = 0;
    m_rightControl->level = 0;
    Send(m_leftControl);
    Send(m_rightControl);
    // Only the levels change, and the mute flags stay as they were. ShowControls then redraws the
    // faders, texts, buttons and enabled state from the entries.
    ShowControls();
}

void FormStereoOutputCtrl::OnFaderMoved(HWND fader)
{
    HWND left = GetDlgItem(IDC_FADER_LEFT);
    HWND right = GetDlgItem(IDC_FADER_RIGHT);
    if (fader != left && fader != right) {
        return;
    }
    const int position = static_cast<int>(::SendMessageW(fader, TBM_GETPOS, 0, 0));
    const int16_t level = MixerLevels::FaderLevel(position);
    // When linked, the other thumb takes the same position and both entries get the same level.
    // Two requests are sent, left first.
    if (m_linked) {
        ::SendMessageW(fader == left ? right : left, TBM_SETPOS, TRUE, position);
        m_leftControl->level = level;
        m_rightControl->level = level;
        Send(m_leftControl);
        Send(m_rightControl);
    } else {
        OxluneControlEntry* entry = fader == left ? m_leftControl : m_rightControl;
        entry->level = level;
        Send(entry);
    }
    ShowValueTexts();
}

bool FormStereoOutputCtrl::MoveFaderBy(HWND control, int change)
{
    if (control == nullptr || (control != GetDlgItem(IDC_FADER_LEFT) && control != GetDlgItem(IDC_FADER_RIGHT))) {
        return false;
    }
    const int position = static_cast<int>(::SendMessageW(control, TBM_GETPOS, 0, 0));
    // The change starts from the level under the thumb, not from the entry: at -1000 a change of
    // +50 asks for -950.
    return SetFaderLevel(control, MixerLevels::FaderLevel(position) + change);
}

bool FormStereoOutputCtrl::SetFaderLevel(HWND control, int level)
{
    if (control == nullptr || (control != GetDlgItem(IDC_FADER_LEFT) && control != GetDlgItem(IDC_FADER_RIGHT))) {
        return false;
    }
    // A disabled fader belongs to a muted pair. Returning true still counts the control as
    // handled.
    if (!::IsWindowEnabled(control)) {
        return true; // a muted pair's faders do not move
    }
    ::SendMessageW(control, TBM_SETPOS, TRUE, MixerLevels::FaderPosition(std::clamp(level, -6000, 600)));
    OnFaderMoved(control);
    return true;
}

bool FormStereoOutputCtrl::FaderLevelOf(HWND control, int16_t* level, std::wstring* subject) const
{
    const bool left = control != nullptr && control == GetDlgItem(IDC_FADER_LEFT);
    if (!left && (control == nullptr || control != GetDlgItem(IDC_FADER_RIGHT))) {
        return false;
    }
    // A muted pair offers no level to set.
    if (!::IsWindowEnabled(control)) {
        return false;
    }
    *level = (left ? m_leftControl : m_rightControl)->level;
    *subject = m_label + (left ? L", left level" : L", right level");
    return true;
}

bool FormStereoOutputCtrl::ZeroFader(HWND control)
{
    if (control == nullptr || (control != GetDlgItem(IDC_FADER_LEFT) && control != GetDlgItem(IDC_FADER_RIGHT))) {
        return false;
    }
    // Goes through SetFaderLevel, so a linked pair goes to 0 dB together and a muted pair stays
    // where it is.
    return SetFaderLevel(control, 0);
}
