#include "controlpanel/FormDrvInfo.h"

#include "winsupport/WnText.h"

LRESULT FormDrvInfo::OnInitDialog(WPARAM, LPARAM)
{
    m_text = Window(GetDlgItem(IDC_DRVINFO_TEXT));
    return 0;
}

void FormDrvInfo::Refresh()
{
    OxluneVersionInfo info{};
    if (!m_driver.IsOpen() || m_driver.GetVersionInfo(&info) != 0) {
        return; // the text stays as it was
    }
    wchar_t text[192];
    // Room for five numbers of at most ten digits each and the fixed words.
    FormatText(text, L"\nDriver version: \t  %u.%u.%u\nBuild type: \t  %s %s\n\nInterface version: %u.%u\n",
                     info.driverMajor, info.driverMinor, info.driverBuild,
                     (info.flags & OXLUNE_VERSION_FLAG_DEBUG) != 0 ? L"debug" : L"release", L"",
                     info.interfaceMajor, info.interfaceMinor);
    m_text.SetWindowText(text);
}
