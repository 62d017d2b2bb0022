/*
 * Works the panel's windows from outside its process. Pages are shown by selecting tree items in
 * the frame. Combo boxes, check boxes and trackbars are set directly, and then the parent gets the
 * notification a click or drag would post. Message boxes are answered, and top-level windows are
 * probed with WM_NULL to tell a slow thread from a hung one. Nothing is kept between calls: every
 * function looks its windows up again, by the panel's process id or from a page handle, so a
 * window rebuilt since the last step is found anew.
 */
#include "tools/soak/SoakPanel.h"

#include "tools/cplprobe/CplProbe.h"
#include "tools/cplprobe/CplProbeActions.h"

#include <commctrl.h>

namespace soakpanel {
namespace {
// How long ShowPage waits for the frame to paint; running out does not fail the call.
constexpr DWORD kPaintGuardMs = 5000;
constexpr LRESULT kMaxEntries = 100;

// State for CollectTop, passed through the LPARAM of EnumWindows: the process id to match and the
// windows found so far.
struct TopSearch {
    DWORD panel;
    std::vector<HWND> windows;
};

// Keeps each top-level window whose process id equals the panel's; returning TRUE every time lets
// the enumeration cover all windows.
BOOL CALLBACK CollectTop(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<TopSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->panel) {
        search->windows.push_back(window);
    }
    return TRUE;
}

// InternalGetWindowText reads the caption without sending a message to the window, so describing a
// hung window cannot block here; captions longer than 127 characters are cut.
std::wstring Describe(HWND window)
{
    wchar_t caption[128] = {};
    ::InternalGetWindowText(window, caption, 128);
    return std::wstring(L"\"") + caption + L"\" (" + WindowClassText(window) + L")";
}

// Posts rather than sends, so a hung panel thread cannot stall the soak; lParam carries the
// control's handle, as notifications do. False when the control has no parent or the post fails.
bool Notify(HWND control, UINT message, WPARAM wParam)
{
    const HWND owner = ::GetParent(control);
    return owner != nullptr && ::PostMessageW(owner, message, wParam, reinterpret_cast<LPARAM>(control)) != 0;
}
} // namespace

HWND ShowPage(DWORD panel, const std::wstring& text, int occurrence)
{
    const HWND frame = FindCplWindow(panel);
    if (frame != nullptr && !::IsWindowVisible(frame)) {
        // A panel started with -hide, or closed to the notification area: opened as the
        // icon's menu does, before a person can work its pages.
        constexpr WPARAM kRestoreCommand = 32775;
        ::PostMessageW(frame, WM_COMMAND, kRestoreCommand, 0);
        (void)PollUntil([&] { return ::IsWindowVisible(frame) != FALSE; }, 5000, 50); // a hidden page is not found below
    }
    // occurrence picks among items with the same text; OpenMixer passes the device's index in the
    // simulator's list as the occurrence of the "Kuvo" item.
    if (frame == nullptr || !SelectCplTreeItem(frame, text, occurrence)) {
        return nullptr;
    }
    // A page that is slow to paint is still the page.
    (void)WaitCplPainted(frame, kPaintGuardMs);
    return FindCplCurrentPage(frame);
}

bool ChooseAndApply(HWND page, int comboId, const std::wstring& entry, int applyId)
{
    return page != nullptr && ChooseComboText(page, comboId, entry) && PressControlButton(page, applyId);
}

std::vector<std::wstring> ComboEntries(HWND page, int comboId)
{
    std::vector<std::wstring> entries;
    const HWND combo = FindDescendantControl(page, comboId, WC_COMBOBOXW);
    LRESULT count = 0;
    if (combo == nullptr || !SendCplMessage(combo, CB_GETCOUNT, 0, 0, &count)) {
        return entries;
    }
    for (LRESULT i = 0; i < count && i < kMaxEntries; ++i) {
        LRESULT length = 0;
        // An entry whose length cannot be read or lies outside 0..256 is skipped, not the rest of
        // the list, so positions in the result can differ from the combo's own indices.
        if (!SendCplMessage(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0, &length) || length < 0 || length > 256) {
            continue;
        }
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        LRESULT copied = 0;
        if (SendCplMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()), &copied) &&
            copied >= 0 && copied <= length) {
            text.resize(static_cast<size_t>(copied));
            entries.push_back(text);
        }
    }
    return entries;
}

bool SetCheck(HWND parent, int id, bool checked)
{
    // A disabled button is left as it is and reported false, as a click on it would change
    // nothing.
    const HWND button = FindDescendantControl(parent, id, WC_BUTTONW);
    if (button == nullptr || !::IsWindowEnabled(button) ||
        !SendCplMessage(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0, nullptr)) {
        return false;
    }
    return Notify(button, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED));
}

bool ToggleCheck(HWND parent, int id)
{
    const HWND button = FindDescendantControl(parent, id, WC_BUTTONW);
    LRESULT state = 0;
    // Any state other than BST_CHECKED, indeterminate included, becomes checked; checked becomes
    // unchecked.
    return button != nullptr && SendCplMessage(button, BM_GETCHECK, 0, 0, &state) &&
           SetCheck(parent, id, state != BST_CHECKED);
}

bool TrackbarRange(HWND parent, int id, int* low, int* high)
{
    const HWND bar = FindDescendantControl(parent, id, TRACKBAR_CLASSW);
    LRESULT min = 0, max = 0;
    if (bar == nullptr || !SendCplMessage(bar, TBM_GETRANGEMIN, 0, 0, &min) ||
        !SendCplMessage(bar, TBM_GETRANGEMAX, 0, 0, &max)) {
        return false;
    }
    *low = static_cast<int>(min);
    *high = static_cast<int>(max);
    return true;
}

bool MoveTrackbar(HWND parent, int id, int position, int code)
{
    const HWND bar = FindDescendantControl(parent, id, TRACKBAR_CLASSW);
    if (bar == nullptr || !SendCplMessage(bar, TBM_SETPOS, TRUE, position, nullptr)) {
        return false;
    }
    const UINT message = (::GetWindowLongPtrW(bar, GWL_STYLE) & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
    // The position rides in the high word only for the thumb codes; SB_ENDSCROLL follows, as when
    // a drag or key ends. For example, SB_TOP posts (SB_TOP, 0) and then (SB_ENDSCROLL, 0).
    return Notify(bar, message, MAKEWPARAM(code, code == SB_THUMBPOSITION || code == SB_THUMBTRACK ? position : 0)) &&
           Notify(bar, message, MAKEWPARAM(SB_ENDSCROLL, 0));
}

HWND FindWindowOf(DWORD panel, const std::wstring& caption)
{
    return FindCplTopWindow(caption, panel);
}

HWND FindWeightDialog(DWORD panel)
{
    return FindCplWeightDialog(panel);
}

HWND FindBox(DWORD panel)
{
    return FindCplMessageBox(kCaption, panel);
}

// At most five rounds. Each round finds a box by the panel's caption, answers it and waits up to 3
// s for it to go. Only answers that AnswerMessageBox reports as done are counted.
int AnswerBoxes(DWORD panel)
{
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
        const HWND box = FindBox(panel);
        if (box == nullptr) {
            break;
        }
        if (AnswerMessageBox(box)) {
            ++answered;
        }
        (void)PollUntil([&] { return !::IsWindow(box); }, 3000, 50); // a box that stays is found again
    }
    return answered;
}

std::vector<HWND> TopWindows(DWORD panel)
{
    TopSearch search{panel, {}};
    ::EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

// Each window first gets timeoutMs to answer WM_NULL; one that does not is probed again with 1 s
// sends for up to 30 s more. Example: with timeoutMs 2000 and allowanceMs 1000, an answer after
// 700 ms more gives waited 2700, within 3000, and an empty result. An answer after 5000 ms more
// reports 7000 ms. At most one window is reported.
std::vector<std::wstring> UnansweringWindows(DWORD panel, UINT timeoutMs, DWORD allowanceMs)
{
    std::vector<std::wstring> silent;
    for (HWND window : TopWindows(panel)) {
        DWORD_PTR answer = 0;
        // An answer in time, or a window already gone, is not a finding.
        if (::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &answer) != 0 || !::IsWindow(window)) {
            continue;
        }
        // How long it took after all tells a slow thread from a hung one. The window may go
        // meanwhile (a rebuilt mixer window): its thread still answers through the main window.
        const std::wstring what = Describe(window);
        const ULONGLONG start = ::GetTickCount64();
        bool late = false;
        while (!late && ::GetTickCount64() - start < 30000) {
            // Falls back to the frame once the window is destroyed; with no frame either, the wait
            // ends unanswered.
            const HWND target = ::IsWindow(window) ? window : FindCplWindow(panel);
            if (target == nullptr) {
                break;
            }
            late = ::SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer) != 0;
        }
        const ULONGLONG waited = ::GetTickCount64() - start + timeoutMs;
        // A late answer inside the allowance ends the whole check with nothing reported, leaving
        // the remaining windows unprobed.
        if (late && waited <= timeoutMs + allowanceMs) {
            break;
        }
        silent.push_back(what + (late ? L" answered after " + std::to_wstring(waited) + L" ms"
                                      : L" did not answer within 32 s"));
        // One thread serves them all: a second wait would only say the same again.
        break;
    }
    return silent;
}
} // namespace soakpanel
