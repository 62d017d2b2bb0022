#include "controlpanel/FormBufferSettings.h"

#include "controlpanel/ShowStatusError.h"
#include "winsupport/WnText.h"

#include <iterator>

namespace {
constexpr const wchar_t* kStreamingClasses[] = {L"Minimum", L"ExtraSmall", L"Small", L"Large", L"ExtraLarge", L"Safe"};
constexpr const wchar_t* kAsioClasses[] = {L"Minimum", L"Small", L"Large", L"Maximum"};

template <size_t N>
const wchar_t* ClassName(const wchar_t* const (&names)[N], uint32_t sizeClass)
{
    return sizeClass < N ? names[sizeClass] : L"unknown";
}

template <size_t N>
void FillClasses(const Window& combo, const wchar_t* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i) {
        const LRESULT index = combo.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
        if (index >= 0) {
            combo.SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(i));
        }
    }
}

// The selected entry's class; false without a selection.
bool SelectedClass(const Window& combo, uint32_t* sizeClass)
{
    const LRESULT selected = combo.SendMessage(CB_GETCURSEL);
    if (selected == CB_ERR) {
        return false;
    }
    const LRESULT data = combo.SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(selected));
    if (data == CB_ERR) {
        return false;
    }
    *sizeClass = static_cast<uint32_t>(data);
    return true;
}
} // namespace

const wchar_t* FormBufferSettings::StreamingClassName(uint32_t sizeClass)
{
    return ClassName(kStreamingClasses, sizeClass);
}

const wchar_t* FormBufferSettings::AsioClassName(uint32_t sizeClass)
{
    return ClassName(kAsioClasses, sizeClass);
}

LRESULT FormBufferSettings::OnInitDialog(WPARAM, LPARAM)
{
    m_streaming = Window(GetDlgItem(IDC_STREAM_BUFFER_COMBO));
    m_streamingLength = Window(GetDlgItem(IDC_STREAM_BUFFER_LENGTH));
    m_asio = Window(GetDlgItem(IDC_ASIO_BUFFER_COMBO));
    m_asioLength = Window(GetDlgItem(IDC_ASIO_BUFFER_LENGTH));
    m_apply = Window(GetDlgItem(IDC_BUFFER_APPLY));
    FillClasses(m_streaming, kStreamingClasses);
    FillClasses(m_asio, kAsioClasses);
    return 0;
}

bool FormBufferSettings::ProcessPageMessage(WindowMessage& m)
{
    if (IsCommand(m, IDC_BUFFER_APPLY) && HIWORD(m.wParam) == BN_CLICKED) {
        OnApply();
        return true;
    }
    return false;
}

void FormBufferSettings::EnableControls(bool enable)
{
    for (const Window* control : {&m_streaming, &m_streamingLength, &m_asio, &m_asioLength, &m_apply}) {
        control->EnableWindow(enable);
    }
}

void FormBufferSettings::Refresh()
{
    OxluneBufferSizes sizes{};
    if (!m_driver.IsOpen() || m_driver.GetBufferSizes(&sizes) != 0) {
        EnableControls(false);
        return;
    }
    // A class without an entry ("unknown") finds nothing and leaves the selection.
    m_streaming.SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(StreamingClassName(sizes.streamingClass)));
    m_asio.SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(AsioClassName(sizes.asioClass)));
    EnableControls(true);
    // The tenth of a millisecond is cut, not rounded. Both texts always fit.
    wchar_t text[64];
    (void)FormatText(text, 64, L"%u.%1u millisecs\n", sizes.streamingMicroseconds / 1000,
                     (sizes.streamingMicroseconds % 1000) / 100);
    m_streamingLength.SetWindowText(text);
    (void)FormatText(text, 64, L"%u.%1u millisecs\n%u samples", sizes.asioMicroseconds / 1000,
                     (sizes.asioMicroseconds % 1000) / 100, sizes.asioSamples);
    m_asioLength.SetWindowText(text);
}

void FormBufferSettings::OnApply()
{
    if (!m_driver.IsOpen()) {
        return;
    }
    OxluneBufferSizes sizes{};
    if (const OxluneStatus status = m_driver.GetBufferSizes(&sizes); status != 0) {
        Refresh();
        // Last: the box's message loop may end the program (Exit) or rebuild the pages,
        // and nothing of this page is touched after it.
        ShowStatusError(m_hWnd, L"Get the buffer sizes failed.", status);
        return;
    }
    uint32_t streamingClass = 0;
    uint32_t asioClass = 0;
    OxluneStatus status = 0;
    // A list without a selection (the driver reported a class the page has no entry for)
    // has no class to send: the combo box's error value is not one.
    if (SelectedClass(m_streaming, &streamingClass) && SelectedClass(m_asio, &asioClass)) {
        status = m_driver.SetBufferSizes(streamingClass, asioClass, sizes.third);
    }
    Refresh();
    if (status != 0) {
        ShowStatusError(m_hWnd, L"Changing the buffer sizes failed.", status); // last, as above
    }
}
