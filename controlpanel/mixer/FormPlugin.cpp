/*
 * Reads and sets an echo effect's delay and amplification for one output channel pair through the
 * driver. OnInitDialog takes the delay maximum from the device and sets up both trackbars. Refresh
 * fills the channel list first, because every read and write below needs a selected pair and a
 * device found by m_key; without either, nothing is read or sent. A trackbar move is written to
 * both channels of the pair and then shown again from what the driver reports, so the page never
 * shows a value the driver did not return.
 */
#include "controlpanel/mixer/FormPlugin.h"

#include "controlpanel/mixer/TrackbarScroll.h"
#include "controlpanel/toolkit/ComboData.h"
#include "winsupport/WnText.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <iterator>

namespace {
constexpr uint32_t kParameterChannels = 0;
constexpr uint32_t kParameterDelayMaximum = 1;
} // namespace

LRESULT FormPlugin::OnInitDialog(WPARAM, LPARAM)
{
    // Set before the query, so a missing device or a failed read leaves the default of 100 in
    // place.
    m_delayMaximum = kDefaultDelayMaximum;
    if (OxluneDevice* device = m_driver.FindDevice(m_key); device != nullptr) {
        OxluneEffectParameters block{};
        block.parameter = kParameterDelayMaximum;
        // A return of 0 is taken as success; the block's count is then used as the delay maximum.
        if (device->GetEffectParameters(&block, sizeof(block)) == 0) {
            // A trackbar's range is an int.
            m_delayMaximum = std::min<uint32_t>(block.count, INT_MAX);
        }
    }
    HWND delay = GetDlgItem(IDC_PLUGIN_DELAY);
    ::SendMessageW(delay, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(m_delayMinimum));
    ::SendMessageW(delay, TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(m_delayMaximum));
    ::SendMessageW(delay, TBM_SETPOS, TRUE, 0);
    // A maximum below 10 still gets a tick per step rather than none.
    ::SendMessageW(delay, TBM_SETTICFREQ, std::max<uint32_t>(m_delayMaximum / 10, 1), 0);
    m_amplificationMaximum = kAmplificationMaximum;
    HWND amplification = GetDlgItem(IDC_PLUGIN_AMP);
    ::SendMessageW(amplification, TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(m_amplificationMinimum));
    ::SendMessageW(amplification, TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(m_amplificationMaximum));
    ::SendMessageW(amplification, TBM_SETPOS, TRUE, 0);
    ::SendMessageW(amplification, TBM_SETTICFREQ, 100, 0);
    NameControl(IDC_PLUGIN_CHANNEL, L"Echo Effect for Mixer Output Channels", IDC_PLUGIN_CHANNEL);
    NameControl(IDC_PLUGIN_DELAY, L"Delay", IDC_PLUGIN_DELAY_TEXT);
    NameControl(IDC_PLUGIN_AMP, L"Amplification", IDC_PLUGIN_AMP_TEXT);
    return 0;
}

void FormPlugin::Refresh()
{
    // The channels go first, because ShowDelay and ShowAmplification read their values for the
    // current selection.
    FillChannels();
    ShowDelay();
    ShowAmplification();
}

bool FormPlugin::ProcessPageMessage(WindowMessage& m)
{
    if (m.message == WM_VSCROLL) {
        // The message is still consumed, but nothing is sent when TrackbarMoved reports no move.
        if (!TrackbarMoved(m.wParam)) {
            return true;
        }
        const auto control = reinterpret_cast<HWND>(m.lParam);
        const auto position = static_cast<int>(::SendMessageW(control, TBM_GETPOS, 0, 0));
        if (control == GetDlgItem(IDC_PLUGIN_DELAY)) {
            // The position is turned upside down so the largest delay sits at the top: with a
            // maximum of 100, position 30 sends 70. The 64-bit arithmetic keeps the difference
            // from wrapping as an unsigned value.
            SetDelay(static_cast<uint32_t>(std::clamp<int64_t>(int64_t{m_delayMaximum} - position, 0, m_delayMaximum)));
            ShowDelay();
        } else if (control == GetDlgItem(IDC_PLUGIN_AMP)) {
            // Inverted the same way over 0..1000: position 250 sends 750.
            SetAmplification(static_cast<uint32_t>(std::clamp(1000 - position, 0, 1000)));
            ShowAmplification();
        }
        return true;
    }
    // A new pair has its own values, so both are read back from the driver.
    if (m.message == WM_COMMAND && LOWORD(m.wParam) == IDC_PLUGIN_CHANNEL && HIWORD(m.wParam) == CBN_SELCHANGE) {
        ShowDelay();
        ShowAmplification();
        return true;
    }
    return false;
}

void FormPlugin::FillChannels()
{
    HWND list = GetDlgItem(IDC_PLUGIN_CHANNEL);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    OxluneDevice* device = m_driver.FindDevice(m_key);
    if (device == nullptr) {
        return;
    }
    OxluneEffectParameters block{};
    block.parameter = kParameterChannels;
    if (device->GetEffectParameters(&block, sizeof(block)) != 0) {
        return;
    }
    // An odd count drops its last channel: 5 channels give the pairs 01/02 and 03/04. A count of 0
    // or 1 leaves the list empty with nothing selected.
    const uint32_t channels = std::min(block.count, kMaxChannels);
    if (channels <= 1) {
        return;
    }
    for (uint32_t k = 0; k < channels / 2; ++k) {
        wchar_t text[32] = {};
        FormatText(text, L"Channel %02u/%02u", 2 * k + 1, 2 * k + 2);
        const auto index = ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        // Each item keeps the index of its pair's first channel, so "Channel 03/04" carries 2.
        if (index >= 0) {
            ::SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(2 * k));
        }
    }
    ::SendMessageW(list, CB_SETCURSEL, 0, 0);
}

std::optional<uint32_t> FormPlugin::GetSelectedChannel() const
{
    return SelectedComboData(GetDlgItem(IDC_PLUGIN_CHANNEL));
}

std::optional<uint32_t> FormPlugin::GetParameter(uint32_t parameter) const
{
    const std::optional<uint32_t> channel = GetSelectedChannel();
    // Without a selection, the device is not looked up at all.
    OxluneDevice* device = channel ? m_driver.FindDevice(m_key) : nullptr;
    if (device == nullptr) {
        return std::nullopt;
    }
    OxluneEffectParameters block{};
    block.parameter = parameter;
    block.count = 1;
    block.values[0] = OxluneEffectValue{*channel, 0};
    if (device->GetEffectParameters(&block, sizeof(block)) != 0) {
        return std::nullopt;
    }
    return block.values[0].value;
}

void FormPlugin::ShowDelay()
{
    const std::optional<uint32_t> value = GetParameter(OXLUNE_EFFECT_PARAMETER_ECHO_A);
    if (!value) {
        return;
    }
    // A value above the maximum puts the thumb at the top, while the text still shows the real
    // value: 150 with a maximum of 100 gives position 0 and "150 ms".
    const int64_t position = std::clamp<int64_t>(int64_t{m_delayMaximum} - *value, 0, m_delayMaximum);
    ::SendDlgItemMessageW(m_hWnd, IDC_PLUGIN_DELAY, TBM_SETPOS, TRUE, static_cast<LPARAM>(position));
    wchar_t text[32] = {};
    FormatText(text, L"%u ms", *value);
    SetDlgItemText(IDC_PLUGIN_DELAY_TEXT, text);
}

void FormPlugin::ShowAmplification()
{
    const std::optional<uint32_t> value = GetParameter(OXLUNE_EFFECT_PARAMETER_ECHO_B);
    if (!value) {
        return;
    }
    const int64_t position = std::clamp<int64_t>(int64_t{1000} - *value, 0, 1000);
    ::SendDlgItemMessageW(m_hWnd, IDC_PLUGIN_AMP, TBM_SETPOS, TRUE, static_cast<LPARAM>(position));
    wchar_t text[32] = {};
    // The value is read as thousandths, shown with two decimals and cut rather than rounded: 1234
    // shows "1.23" and 5 shows "0.00".
    FormatText(text, L"%u.%02u", *value / 1000, (*value % 1000) / 10);
    SetDlgItemText(IDC_PLUGIN_AMP_TEXT, text);
}

void FormPlugin::SetParameter(uint32_t parameter, uint32_t value)
{
    const std::optional<uint32_t> channel = GetSelectedChannel();
    OxluneDevice* device = channel ? m_driver.FindDevice(m_key) : nullptr;
    if (device == nullptr) {
        return;
    }
    OxluneEffectParameters block{};
    block.parameter = parameter;
    // One request sets the same value for both channels of the pair, the first channel and the one
    // after it.
    block.count = 2;
    block.values[0] = OxluneEffectValue{*channel, value};
    block.values[1] = OxluneEffectValue{*channel + 1, value};
    // Not looked at: the show that follows reads back what the driver has.
    (void)device->SetEffectParameters(&block, sizeof(block));
}

void FormPlugin::SetDelay(uint32_t value)
{
    SetParameter(OXLUNE_EFFECT_PARAMETER_ECHO_A, value);
}

void FormPlugin::SetAmplification(uint32_t value)
{
    SetParameter(OXLUNE_EFFECT_PARAMETER_ECHO_B, value);
}
