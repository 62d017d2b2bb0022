#include "controlpanel/CAboutDlg.h"

#include "winsupport/WnText.h"

#include <algorithm>

bool CAboutDlg::ProcessWindowMessage(WindowMessage& m)
{
    if (m.message == WM_INITDIALOG) {
        OnInitDialog();
        m.result = TRUE; // the default focus
        return true;
    }
    if (m.message == WM_COMMAND && (LOWORD(m.wParam) == IDOK || LOWORD(m.wParam) == IDCANCEL)) {
        EndDialog(LOWORD(m.wParam));
        return true;
    }
    return false;
}

void CAboutDlg::OnInitDialog()
{
    CenterOverOwner();
    wchar_t text[160];
    // Room for the fixed words and three small numbers.
    FormatText(text, L"Brakmoor Device Driver\nVersion %u.%u.%u\nCopyright Brakmoor. All rights reserved.",
                     kVersionMajor, kVersionMinor, kVersionBuild);
    SetDlgItemText(IDC_ABOUT_TEXT, text);
    if (m_link.SubclassWindow(GetDlgItem(IDC_ABOUT_LINK))) {
        m_link.SetHyperLink(kWebAddress);
        m_link.SetLabel(kWebAddress);
    }
}

void CAboutDlg::CenterOverOwner()
{
    const RECT dialog = GetWindowRect();
    const int width = dialog.right - dialog.left;
    const int height = dialog.bottom - dialog.top;

    // The work area of the monitor the dialog is on (or nearest to).
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT work{};
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        work = monitor.rcWork;
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        return; // stays where the system put it
    }

    // An owner that is hidden or minimised is no place to centre on.
    RECT area = work;
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    }
    int x = area.left + ((area.right - area.left) - width) / 2;
    int y = area.top + ((area.bottom - area.top) - height) / 2;
    // Kept on the work area, so that an owner near an edge does not push it off screen.
    x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - width));
    y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - height));
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
