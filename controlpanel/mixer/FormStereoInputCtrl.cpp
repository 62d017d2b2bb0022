#include "controlpanel/mixer/FormStereoInputCtrl.h"

#include <oleacc.h>

LRESULT FormStereoInputCtrl::OnInitDialog(WPARAM, LPARAM)
{
    StereoMeters::SetRanges(m_hWnd);
    SetDlgItemText(IDC_STRIP_LABEL, m_label.c_str());
    m_meters.Attach(m_hWnd, m_label + L", ");
    // Unnamed, the strip still works; a screen reader only says less.
    (void)m_access.Attach(m_hWnd, m_label, {}, ROLE_SYSTEM_GROUPING);
    return 0;
}
