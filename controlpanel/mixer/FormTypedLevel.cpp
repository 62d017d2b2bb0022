/*
 * Runs the typed-level dialog. On init, the caption shows the subject and the edit box shows the
 * current level, selected. OK ends the dialog only on a level TypedLevel::Parse accepts, and
 * Cancel leaves m_level as it was given.
 */
#include "controlpanel/mixer/FormTypedLevel.h"

#include "controlpanel/mixer/FormWeightCtrl.h"
#include "controlpanel/mixer/TypedLevel.h"

#include <iterator>

bool FormTypedLevel::ProcessWindowMessage(WindowMessage& m)
{
    if (m.message == WM_INITDIALOG) {
        SetWindowText(m_subject.c_str());
        FormWeightCtrl::LevelText text{};
        // Hundredths become dB text, so -1250 shows as "-12.50" and the box starts from the
        // current level.
        FormWeightCtrl::FormatLevel(text, m_level);
        SetDlgItemText(IDC_TYPED_LEVEL_EDIT, text);
        ::SendDlgItemMessageW(m_hWnd, IDC_TYPED_LEVEL_EDIT, EM_SETLIMITTEXT, 15, 0);
        ::SendDlgItemMessageW(m_hWnd, IDC_TYPED_LEVEL_EDIT, EM_SETSEL, 0, -1);
        // The edit box first, its text selected: typing replaces it.
        ::SetFocus(GetDlgItem(IDC_TYPED_LEVEL_EDIT));
        // FALSE tells the dialog manager that the focus is already set; TRUE would move it to the
        // first control.
        m.result = FALSE;
        return true;
    }
    if (m.message == WM_COMMAND && LOWORD(m.wParam) == IDOK) {
        OnOk();
        return true;
    }
    if (m.message == WM_COMMAND && LOWORD(m.wParam) == IDCANCEL) {
        EndDialog(IDCANCEL);
        return true;
    }
    return false;
}

void FormTypedLevel::OnOk()
{
    wchar_t text[32] = {};
    ::GetDlgItemTextW(m_hWnd, IDC_TYPED_LEVEL_EDIT, text, static_cast<int>(std::size(text)));
    int16_t level = 0;
    // Parsing works in hundredths against -6000..600: "-6.5" gives -650, while "7" gives 700 and
    // is refused as out of range.
    switch (TypedLevel::Parse(text, kMinimum, kMaximum, &level)) {
    case TypedLevel::Result::Ok:
        m_level = level;
        EndDialog(IDOK);
        return;
    case TypedLevel::Result::NotANumber:
        SetDlgItemText(IDC_TYPED_LEVEL_REFUSAL, L"That is not a number.");
        break;
    case TypedLevel::Result::OutOfRange:
        SetDlgItemText(IDC_TYPED_LEVEL_REFUSAL, L"The level must be from -60 to 6 dB.");
        break;
    }
    ::MessageBeep(MB_ICONWARNING);
    HWND edit = GetDlgItem(IDC_TYPED_LEVEL_EDIT);
    ::SetFocus(edit);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
}
