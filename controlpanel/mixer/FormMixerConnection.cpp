#include "controlpanel/mixer/FormMixerConnection.h"

#include "controlpanel/mixer/FormWeightCtrl.h"
#include "winsupport/WnText.h"

#include <iterator>

namespace {
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

bool Connected(const OxluneConnectionEntry& entry)
{
    return (entry.flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0;
}
} // namespace

FormMixerConnection::FormMixerConnection(OxluneCplClient& driver, uint32_t key0, uint32_t key1,
                                         OxluneConnectionEntry* a, OxluneConnectionEntry* b,
                                         OxluneConnectionEntry* c, OxluneConnectionEntry* d)
    : m_driver(driver), m_key0(key0), m_key1(key1), m_entries{a, b, c, d}, m_white(::CreateSolidBrush(kWhite)),
      m_green(::CreateSolidBrush(kGreen))
{
}

FormMixerConnection::~FormMixerConnection()
{
    // A rebuild (a new pin layout), an unplug or the end of the program destroys the cells
    // while a weight dialog's loop runs; its entry goes with them.
    if (m_weightDialog != nullptr) {
        m_weightDialog->SubjectGone();
    }
}

LRESULT FormMixerConnection::OnInitDialog(WPARAM, LPARAM)
{
    for (int i = 0; i < 4; ++i) {
        m_statics[i] = GetDlgItem(kIds[i]);
    }
    return 0;
}

int FormMixerConnection::WeightIndex(HWND control) const
{
    for (int i = 0; i < 4; ++i) {
        if (control != nullptr && control == m_statics[i]) {
            return i;
        }
    }
    return -1;
}

bool FormMixerConnection::ProcessPageMessage(WindowMessage& m)
{
    if (m.message == WM_CTLCOLORSTATIC) {
        const int index = WeightIndex(reinterpret_cast<HWND>(m.lParam));
        if (index < 0) {
            return false;
        }
        const bool connected = Connected(*m_entries[index]);
        ::SetBkColor(reinterpret_cast<HDC>(m.wParam), connected ? kGreen : kWhite);
        m.result = reinterpret_cast<LRESULT>(connected ? m_green.Get() : m_white.Get());
        return true;
    }
    if (m.message == WM_COMMAND && HIWORD(m.wParam) == STN_CLICKED) {
        const int index = WeightIndex(reinterpret_cast<HWND>(m.lParam));
        if (index < 0) {
            return false;
        }
        OnClicked(index);
        return true;
    }
    return false;
}

void FormMixerConnection::ShowWeight(int index)
{
    const OxluneConnectionEntry& entry = *m_entries[index];
    wchar_t text[16] = L"x";
    if (Connected(entry)) {
        (void)FormatText(text, static_cast<uint32_t>(std::size(text)), L"%i", entry.level / 100); // fits
    }
    ::SetWindowTextW(m_statics[index], text);
    // The colour follows the flag even when the text stays the same ("0" on and off).
    ::InvalidateRect(m_statics[index], nullptr, TRUE);
}

void FormMixerConnection::ShowWeights()
{
    for (int i = 0; i < 4; ++i) {
        ShowWeight(i);
    }
}

void FormMixerConnection::ShowUnavailable()
{
    for (HWND control : m_statics) {
        ::SetWindowTextW(control, L"n/a");
    }
}

void FormMixerConnection::OnClicked(int index)
{
    if (m_weightDialog != nullptr) {
        return; // one weight dialog per cell
    }
    RECT rect{};
    ::GetWindowRect(m_statics[index], &rect);
    FormWeightCtrl dialog(m_driver, m_key0, m_key1, rect.left, rect.top, m_entries[index]);
    HWND owner = ::GetActiveWindow();
    if (owner == nullptr) {
        owner = ::GetAncestor(m_hWnd, GA_ROOT);
    }
    // A dialog that cannot be created leaves the weight as it was.
    m_weightDialog = &dialog;
    (void)dialog.DoModal(owner);
    if (dialog.Orphaned()) {
        return; // this cell was destroyed while the dialog ran: nothing of it is left
    }
    m_weightDialog = nullptr;
    ShowWeight(index);
}
