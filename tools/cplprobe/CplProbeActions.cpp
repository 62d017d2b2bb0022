/*
 * Finds the panel's top-level windows and acts on their controls from another process. Each
 * top-level search is one EnumWindows walk (FindTop with VisitTop) that takes a match function and
 * stops at the first visible window that passes it, so the window found is the first in
 * enumeration order. Texts are read with WM_GETTEXT and combo messages sent through
 * SendCplMessage, so a hung panel makes a read fail instead of blocking. Actions are WM_COMMAND
 * notifications posted by PostCommand, which return before the panel has handled them.
 */
#include "tools/cplprobe/CplProbeActions.h"

#include "tools/cplprobe/CplProbe.h"
#include "testsupport/KuvoContracts.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// A message box's text and a combo entry are short; the bounds guard against nonsense.
constexpr size_t kMaxText = 4096;
// Caps the scan in ChooseComboText, so a combo box reporting a huge count still ends; entries past
// the first 1000 are never compared.
constexpr LRESULT kMaxComboEntries = 1000;
// The message text of a message box.
constexpr int kMessageBoxTextId = 0xFFFF;

// The caption as the window manager keeps it: no message is sent, so a window whose
// thread is busy in a request still answers.
std::wstring Caption(HWND window)
{
    wchar_t text[256] = {};
    // InternalGetWindowText writes at most 255 characters plus the terminator and returns the
    // count copied; the clamp keeps a 0 or out-of-range return from building a string of the wrong
    // length.
    const int length = ::InternalGetWindowText(window, text, 256);
    return std::wstring(text, static_cast<size_t>(std::clamp(length, 0, 255)));
}

// State of one EnumWindows walk: the process filter (0 for any), the match test with the caption
// it may compare, and the first window that matched.
struct TopSearch {
    DWORD processId;
    bool (*match)(HWND, const TopSearch&);
    std::wstring caption;
    HWND found;
};

BOOL CALLBACK VisitTop(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<TopSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Windows of other processes, hidden windows and those the match rejects are skipped;
    // returning FALSE on the first match ends EnumWindows, so later candidates are not looked at.
    if ((search->processId != 0 && owner != search->processId) || !::IsWindowVisible(window) ||
        !search->match(window, *search)) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND FindTop(DWORD processId, bool (*match)(HWND, const TopSearch&), const std::wstring& caption = {})
{
    TopSearch search{processId, match, caption, nullptr};
    ::EnumWindows(VisitTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsDialogWindow(HWND window)
{
    // #32770 is the system dialog class, used by message boxes and by dialogs made from templates.
    return WindowClassText(window) == L"#32770";
}

// A direct child with this id; GetDlgItem across processes reads only the window tree.
HWND Child(HWND parent, int id)
{
    return parent != nullptr ? ::GetDlgItem(parent, id) : nullptr;
}

bool ReadText(HWND window, std::wstring* text)
{
    // WM_GETTEXT is told the buffer holds kMaxText characters, so it copies at most kMaxText - 1
    // plus a terminator; the resize then trims to what was copied.
    std::wstring chars(kMaxText, L'\0');
    LRESULT copied = 0;
    if (!SendCplMessage(window, WM_GETTEXT, kMaxText, reinterpret_cast<LPARAM>(chars.data()), &copied) || copied < 0) {
        return false;
    }
    chars.resize(std::min(static_cast<size_t>(copied), kMaxText - 1));
    *text = chars;
    return true;
}

// One entry of a combo box; CB_GETLBTEXT is marshalled between processes.
bool ReadComboEntry(HWND combo, LRESULT index, std::wstring* text)
{
    LRESULT length = 0;
    // Entries of kMaxText characters or more are refused, which also bounds the buffer allocated
    // below.
    if (!SendCplMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0, &length) || length < 0 ||
        static_cast<size_t>(length) >= kMaxText) {
        return false;
    }
    // One extra character for the terminator that CB_GETLBTEXT writes.
    std::wstring chars(static_cast<size_t>(length) + 1, L'\0');
    LRESULT copied = 0;
    if (!SendCplMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(chars.data()), &copied) ||
        copied < 0 || copied > length) {
        return false;
    }
    chars.resize(static_cast<size_t>(copied));
    *text = chars;
    return true;
}

HWND FindCombo(HWND parent, int id)
{
    return FindDescendantControl(parent, id, WC_COMBOBOXW);
}

// A command notification to a control's owner, as the control itself sends it.
bool PostCommand(HWND control, WORD code)
{
    const HWND owner = ::GetParent(control);
    // The control's id goes in the low word and the code in the high word, with the control's
    // handle in lParam, as a dialog procedure reads WM_COMMAND.
    return owner != nullptr &&
           ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(control), code),
                          reinterpret_cast<LPARAM>(control)) != 0;
}

struct StaticSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchClickableStatic(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<StaticSearch*>(parameter);
    // Class names compare without case; a static without SS_NOTIFY does not report clicks to its
    // owner, so it is passed over like a hidden one.
    if (::GetDlgCtrlID(window) != search->id || !::IsWindowVisible(window) ||
        _wcsicmp(WindowClassText(window).c_str(), WC_STATICW) != 0 ||
        (::GetWindowLongPtrW(window, GWL_STYLE) & SS_NOTIFY) == 0) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}
} // namespace

HWND FindCplTopWindow(const std::wstring& caption, DWORD processId)
{
    return FindTop(
        processId,
        [](HWND window, const TopSearch& search) {
            // The caption must match exactly; a dialog qualifies by its class, any other window
            // only if it is the panel's main window under the same process filter.
            return Caption(window) == search.caption &&
                   (IsDialogWindow(window) || FindCplWindow(search.processId) == window);
        },
        caption);
}

HWND FindCplWeightDialog(DWORD processId)
{
    return FindTop(processId, [](HWND window, const TopSearch&) {
        // The weight dialog is told apart by its slider child, not by its caption.
        return IsDialogWindow(window) && Child(window, IDC_WEIGHT_SLIDER) != nullptr;
    });
}

HWND FindCplMessageBox(const std::wstring& caption, DWORD processId)
{
    return FindTop(
        processId,
        [](HWND window, const TopSearch& search) {
            return IsDialogWindow(window) && Caption(window) == search.caption &&
                   Child(window, kMessageBoxTextId) != nullptr;
        },
        caption);
}

std::wstring ReadMessageBoxText(HWND box)
{
    std::wstring text;
    const HWND label = Child(box, kMessageBoxTextId);
    if (label == nullptr || !ReadText(label, &text)) {
        return {};
    }
    return text;
}

bool AnswerMessageBox(HWND box, int button)
{
    // lParam is the button's handle, nullptr if the box has no child with that id; posting lets
    // the box close in the panel's own loop.
    return box != nullptr && ::IsWindow(box) &&
           ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                          reinterpret_cast<LPARAM>(Child(box, button))) != 0;
}

bool ChooseComboText(HWND parent, int id, const std::wstring& text)
{
    const HWND combo = FindCombo(parent, id);
    LRESULT count = 0;
    if (combo == nullptr || !::IsWindowEnabled(combo) || !SendCplMessage(combo, CB_GETCOUNT, 0, 0, &count) || count < 0) {
        return false;
    }
    // Only the first entry equal to text is tried; if selecting it fails, false is returned
    // without looking at later entries with the same text.
    for (LRESULT i = 0; i < std::min(count, kMaxComboEntries); ++i) {
        std::wstring entry;
        if (!ReadComboEntry(combo, i, &entry) || entry != text) {
            continue;
        }
        LRESULT selected = 0;
        // CB_SETCURSEL returns the new index on success and does not notify the owner, so
        // CBN_SELCHANGE is posted afterwards, as a mouse choice would send it.
        return SendCplMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0, &selected) && selected == i &&
               PostCommand(combo, CBN_SELCHANGE);
    }
    return false;
}

std::wstring ReadComboSelection(HWND parent, int id)
{
    const HWND combo = FindCombo(parent, id);
    // CB_ERR is negative, so a combo box with no selection fails the selected < 0 test.
    LRESULT selected = CB_ERR;
    std::wstring text;
    if (combo == nullptr || !SendCplMessage(combo, CB_GETCURSEL, 0, 0, &selected) || selected < 0 ||
        !ReadComboEntry(combo, selected, &text)) {
        return {};
    }
    return text;
}

bool PressControlButton(HWND parent, int id)
{
    const HWND button = FindDescendantControl(parent, id, WC_BUTTONW);
    // Visibility and enabled state come from the window manager, so checking them sends the panel
    // no message.
    if (button == nullptr || !::IsWindowVisible(button) || !::IsWindowEnabled(button)) {
        return false;
    }
    return PostCommand(button, BN_CLICKED);
}

bool ClickControlStatic(HWND parent, int id)
{
    StaticSearch search{id, nullptr};
    ::EnumChildWindows(parent, MatchClickableStatic, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr && PostCommand(search.found, STN_CLICKED);
}

bool MoveCplWindow(HWND window, int x, int y)
{
    // Handled by the window's own thread, which the call waits for.
    return window != nullptr &&
           ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

std::wstring WindowGeometry(HWND window)
{
    RECT rect{};
    if (window == nullptr || !::GetWindowRect(window, &rect)) {
        return {};
    }
    wchar_t text[64];
    // For example, a window from (100, 50) to (740, 530) gives 640x480+100+50.
    std::swprintf(text, 64, L"%ldx%ld+%ld+%ld", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
    return text;
}

std::wstring ClientGeometry(HWND window)
{
    RECT rect{};
    POINT origin{0, 0};
    // GetClientRect's rectangle starts at 0, 0, so right and bottom are width and height; the
    // client area's screen position comes from converting the point 0, 0.
    if (window == nullptr || !::GetClientRect(window, &rect) || !::ClientToScreen(window, &origin)) {
        return {};
    }
    wchar_t text[64];
    std::swprintf(text, 64, L"%ldx%ld+%ld+%ld", rect.right, rect.bottom, origin.x, origin.y);
    return text;
}

// GetPropW gives nullptr when the window has no such property, which comes back as 0.
unsigned long long WineXWindow(HWND window)
{
    // Wine's X11 driver keeps the X window of a top-level window in this property.
    return reinterpret_cast<uintptr_t>(::GetPropW(window, L"__wine_x11_whole_window"));
}
