#include "controlpanel/FormSampleRate.h"

#include "controlpanel/CplStrings.h"
#include "controlpanel/ShowStatusError.h"
#include "controlpanel/toolkit/ComboData.h"
#include "driverlib/OxluneSampleRate.h"

#include <algorithm>

LRESULT FormSampleRate::OnInitDialog(WPARAM, LPARAM)
{
    m_rates = Window(GetDlgItem(IDC_RATE_COMBO));
    m_apply = Window(GetDlgItem(IDC_RATE_APPLY));
    m_dsdLine = Window(GetDlgItem(IDC_RATE_DSD));
    NameControl(IDC_RATE_COMBO, L"Sample Rate", IDC_RATE_COMBO);
    return 0;
}

bool FormSampleRate::ProcessPageMessage(WindowMessage& m)
{
    if (IsCommand(m, IDC_RATE_APPLY) && HIWORD(m.wParam) == BN_CLICKED) {
        OnApply();
        return true;
    }
    return false;
}

void FormSampleRate::Refresh()
{
    OxluneSampleRates rates{};
    m_rates.SendMessage(CB_RESETCONTENT);
    if (!m_driver.IsOpen() || m_driver.GetSampleRates(&rates) != 0) {
        // The DSD line keeps what it showed: without the driver nothing is known either way.
        m_rates.EnableWindow(false);
        m_apply.EnableWindow(false);
        return;
    }
    const uint32_t count = std::min(rates.count, kOxluneMaxSampleRates);
    for (uint32_t i = 0; i < count; ++i) {
        const OxluneRateText text = OxluneFormatRate(rates.rates[i]);
        const LRESULT index = m_rates.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.text));
        if (index >= 0) {
            m_rates.SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(rates.rates[i]));
        }
    }
    m_rates.EnableWindow(true);
    m_apply.EnableWindow(true);
    // The entry is found by its text; a current rate without one leaves no selection.
    const OxluneRateText current = OxluneFormatRate(rates.current);
    m_rates.SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(current.text));
    m_dsdLine.ShowWindow(OxluneIsDsdRate(rates.current) ? SW_SHOW : SW_HIDE);
}

void FormSampleRate::OnApply()
{
    if (!m_driver.IsOpen()) {
        return;
    }
    const std::optional<uint32_t> selected = SelectedComboData(m_rates.Get());
    if (!selected) {
        return;
    }
    const uint32_t rate = *selected;
    if (OxluneIsDsdRate(rate)) {
        Refresh();
        const std::wstring caption = LoadResourceString(IDR_MAINFRAME);
        // The warning has only OK. It comes last: its message loop may end the program
        // (Exit) or rebuild the pages, and nothing of this page is touched after it.
        (void)::MessageBoxW(m_hWnd,
                            L"Changing to this the sample rate prohibited.\n"
                            L"It sample rate can be installed only from ASIO host for DSD mode.",
                            caption.c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    const OxluneStatus status = m_driver.SetSampleRate(rate, kOxluneDefaultRequestTimeoutMs);
    Refresh();
    if (status != 0) {
        ShowStatusError(m_hWnd, L"Changing the sample rate failed.", status); // last, as above
    }
}
