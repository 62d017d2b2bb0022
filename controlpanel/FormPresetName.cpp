/*
 * Runs the preset-name dialog: it opens with the given caption and name, the edit capped at the
 * store's maximum length and the whole name selected, and on OK accepts the text only when
 * OxluneCheckPresetName approves it.
 */
#include "controlpanel/FormPresetName.h"

#include "driverlib/OxlunePreset.h"

LRESULT FormPresetName::OnInitDialog(WPARAM, LPARAM)
{
    ::SetWindowTextW(m_hWnd, m_caption.c_str());
    ::SendDlgItemMessageW(m_hWnd, IDC_PRESET_NAME, EM_LIMITTEXT, kOxlunePresetMaxName, 0);
    ::SetDlgItemTextW(m_hWnd, IDC_PRESET_NAME, m_name.c_str());
    ::SendDlgItemMessageW(m_hWnd, IDC_PRESET_NAME, EM_SETSEL, 0, -1);
    ::SetFocus(GetDlgItem(IDC_PRESET_NAME));
    return FALSE; // the focus is set: in the name, all of it selected
}

bool FormPresetName::ProcessPageMessage(WindowMessage& m)
{
    if (m.message != WM_COMMAND) {
        return false;
    }
    switch (LOWORD(m.wParam)) {
    case IDOK: {
        // One character beyond the limit fits, so an overlong text reaches the check rather than
        // being cut down to an acceptable one.
        wchar_t text[kOxlunePresetMaxName + 2] = {};
        ::GetDlgItemTextW(m_hWnd, IDC_PRESET_NAME, text, static_cast<int>(std::size(text)));
        const OxlunePresetResult check = OxluneCheckPresetName(text);
        if (!check.Ok()) {
            ::SetDlgItemTextW(m_hWnd, IDC_PRESET_NAME_PROBLEM, check.message.c_str());
            ::SetFocus(GetDlgItem(IDC_PRESET_NAME));
            return true;
        }
        // Only an accepted OK changes m_name; after Cancel, Name() still returns the starting
        // name.
        m_name = text;
        EndDialog(IDOK);
        return true;
    }
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return true;
    default:
        return false;
    }
}
