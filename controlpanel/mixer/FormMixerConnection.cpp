#include "controlpanel/mixer/FormMixerConnection.h"

#include "controlpanel/mixer/FormWeightCtrl.h"
#include "controlpanel/mixer/SendOneEntry.h"
#include "winsupport/WnText.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <iterator>

namespace {
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

bool Connected(const OxluneConnectionEntry& entry)
{
    return (entry.flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0;
}
} // namespace

FormMixerConnection::FormMixerConnection(OxluneCplClient& driver, const OxluneDeviceKey& key,
                                         OxluneConnectionEntry* a, OxluneConnectionEntry* b,
                                         OxluneConnectionEntry* c, OxluneConnectionEntry* d)
    : m_driver(driver), m_key(key), m_entries{a, b, c, d}, m_white(::CreateSolidBrush(kWhite)),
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
        // Without it the weight still opens with a click.
        (void)::SetWindowSubclass(m_statics[i], &FormMixerConnection::WeightKeysProc, 1,
                                  reinterpret_cast<DWORD_PTR>(this));
    }
    return 0;
}

void FormMixerConnection::SetNames(std::wstring cellName, std::array<std::wstring, 4> weightNames)
{
    m_weightNames = std::move(weightNames);
    // Unnamed, a weight is still there; a screen reader only says less.
    (void)m_cellName.Attach(m_hWnd, std::move(cellName), [this] {
        std::wstring all;
        for (int i = 0; i < 4; ++i) {
            all += (i == 0 ? L"" : L"; ") + SpokenWeight(i);
        }
        return all;
    }, ROLE_SYSTEM_GROUPING);
    for (int i = 0; i < 4; ++i) {
        (void)m_weightAccess[i].Attach(m_statics[i], m_weightNames[i], [this, i] { return SpokenWeight(i); },
                                       ROLE_SYSTEM_PUSHBUTTON);
    }
}

std::wstring FormMixerConnection::SpokenWeight(int index) const
{
    wchar_t text[16] = {};
    if (::GetWindowTextW(m_statics[index], text, 16) > 0 && lstrcmpW(text, L"n/a") == 0) {
        return L"not available";
    }
    const OxluneConnectionEntry& entry = *m_entries[index];
    return Connected(entry) ? SpokenLevel(entry.level) : L"off";
}

LRESULT CALLBACK FormMixerConnection::WeightKeysProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                     UINT_PTR id, DWORD_PTR data)
{
    auto* self = reinterpret_cast<FormMixerConnection*>(data);
    switch (message) {
    case WM_GETDLGCODE: {
        // Characters for Space, and Enter rather than the dialog's default button.
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        LRESULT code = DLGC_WANTCHARS;
        if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) {
            code |= DLGC_WANTMESSAGE;
        }
        return code;
    }
    case WM_CHAR:
        if (wParam == L' ' || wParam == L'\r') {
            if (const int index = self->WeightIndex(window); index >= 0) {
                self->OnClicked(index);
            }
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_UPDATEUISTATE:
        ::InvalidateRect(window, nullptr, TRUE);
        break;
    case WM_PAINT:
        // The frame only where focus cues are shown (after a key, not after a click).
        if (::GetFocus() == window && (::SendMessageW(window, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0) {
            // The text and colour as usual, then the focus frame around them.
            const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
            WindowDcScope dc(window);
            RECT rect{};
            ::GetClientRect(window, &rect);
            if (dc.Dc() != nullptr) {
                ::DrawFocusRect(dc.Dc(), &rect);
            }
            return result;
        }
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, &FormMixerConnection::WeightKeysProc, id);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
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
        FormatText(text, L"%i", entry.level / 100);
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
    FormWeightCtrl dialog(m_driver, m_key, rect.left, rect.top, m_entries[index],
                          m_weightNames[index].empty() ? std::wstring(L"weight") : m_weightNames[index]);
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

bool FormMixerConnection::MoveWeightBy(HWND control, int change)
{
    const int index = WeightIndex(control);
    return index >= 0 && SetWeightLevel(control, m_entries[index]->level + change);
}

bool FormMixerConnection::SetWeightLevel(HWND control, int level)
{
    const int index = WeightIndex(control);
    if (index < 0) {
        return false;
    }
    OxluneConnectionEntry& entry = *m_entries[index];
    // The wheel and a typed level do not switch a weight on (its dialog does): a level
    // that cannot be heard or seen is not moved blindly.
    if (!Connected(entry)) {
        return true;
    }
    entry.level = static_cast<int16_t>(std::clamp(level, -6000, 600));
    SendOneEntry(m_driver, m_key, &OxluneDevice::SetConnections, &entry);
    ShowWeight(index);
    return true;
}

bool FormMixerConnection::WeightLevelOf(HWND control, int16_t* level, std::wstring* subject) const
{
    const int index = WeightIndex(control);
    if (index < 0 || !Connected(*m_entries[index])) {
        return false;
    }
    *level = m_entries[index]->level;
    *subject = m_weightNames[index].empty() ? std::wstring(L"weight") : m_weightNames[index];
    return true;
}
