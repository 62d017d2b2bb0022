#pragma once
// Looks at the running control panel from another process, as a person would: the page
// tree, the status bar, the page on the right and the texts of its controls.
//
// Tree view and status bar messages carry pointers that Windows does not marshal between
// processes, so their buffers are allocated in the panel's process. That only works between
// processes of the same bitness; a probe of the other bitness gets false from the readers.
#include <windows.h>

#include <string>
#include <vector>

struct CplTreeItem {
    std::wstring text;
    int depth;
    bool selected;
};

// Sends a message to a window of the panel with a time-out, so that a hung panel cannot
// hang the probe; false when the send failed or timed out.
bool SendCplMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// The panel's main window (of that process if processId is not 0), nullptr if none.
HWND FindCplWindow(DWORD processId = 0);
// Every item of the page tree, depth-first, in display order. False when the tree cannot be
// read (no tree, a panel that does not answer, another bitness).
bool ReadCplTree(HWND frame, std::vector<CplTreeItem>* items);
bool IsCplTreeEnabled(HWND frame);
// The texts of the status bar's panes, left to right.
bool ReadCplStatusBar(HWND frame, std::vector<std::wstring>* panes);
// Selects the occurrence-th item (from 0) with this text in the tree; the panel shows its page
// before this returns.
bool SelectCplTreeItem(HWND frame, const std::wstring& text, int occurrence = 0);
// The visible page dialog in the right pane, nullptr if none.
HWND FindCplCurrentPage(HWND frame);
// WM_GETTEXT of the first descendant of parent with this control id; empty if none.
std::wstring ReadControlText(HWND parent, int id);

// Further helpers of the probe program, the demo and the tests.

// The page tree control (IDC_PAGE_TREE) and the status bar (IDW_STATUSBAR), nullptr if none.
HWND FindCplTreeControl(HWND frame);
HWND FindCplStatusBar(HWND frame);
// The first descendant of parent with this control id (and window class, when not null).
HWND FindDescendantControl(HWND parent, int id, const wchar_t* className = nullptr);
// The window class name of any window, empty when it is gone.
std::wstring WindowClassText(HWND window);

// A visible control of a page as the person sees it: its id, class and text.
struct CplControlText {
    int id;
    std::wstring className;
    std::wstring text;
};
// The visible controls of a page in their tab order, with their texts.
bool ReadPageControls(HWND page, std::vector<CplControlText>* controls);

// The rows of a list view in report view (such as the Status Info page's counters), each
// with the texts of its first columns cells. False when the list cannot be read.
bool ReadCplListView(HWND list, int columns, std::vector<std::vector<std::wstring>>* rows);

// The tree as lines: two blanks of indent per level, "* " before the selected item, "  "
// before the others. An empty tree gives no lines.
std::vector<std::wstring> FormatCplTree(const std::vector<CplTreeItem>& items);
// The panes joined by " | ".
std::wstring FormatCplStatusBar(const std::vector<std::wstring>& panes);

// Waits (bounded) until the panel has painted what it was asked to show: no window of the
// frame has an update region left, and its thread has handled every message sent before.
bool WaitCplPainted(HWND frame, DWORD timeoutMs);
