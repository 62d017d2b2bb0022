#pragma once
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"

// The About box, modal, centred over its owner.
class CAboutDlg : public DialogImpl<CAboutDlg> {
public:
    enum { IDD = IDD_ABOUTBOX };

    bool ProcessWindowMessage(WindowMessage& m)
    {
        if (m.message == WM_COMMAND && (LOWORD(m.wParam) == IDOK || LOWORD(m.wParam) == IDCANCEL)) {
            EndDialog(LOWORD(m.wParam));
            return true;
        }
        return false;
    }
};
