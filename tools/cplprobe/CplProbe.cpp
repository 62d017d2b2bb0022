#include "tools/cplprobe/CplProbe.h"

#include "testsupport/KuvoContracts.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRemoteMemory.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

namespace {

// Bounds against a tree that changes under the walk or answers with nonsense.
constexpr size_t kMaxTreeItems = 1000;
constexpr int kMaxTreeDepth = 32;
constexpr size_t kMaxItemText = 260;
constexpr size_t kMaxControlText = 32768;
// A status bar has at most 256 parts.
constexpr int kMaxStatusParts = 256;
// SB_GETTEXTW takes no capacity: the pane text is copied whole. Its length travels in a
// WORD, so a buffer of 65536 characters holds every text the bar can report, even one
// that grew between asking for the length and asking for the text.
constexpr size_t kStatusTextCapacity = 65536;

// The process that owns a window, opened for reading and writing its memory.
class RemoteProcess {
public:
    bool Open(HWND window)
    {
        DWORD processId = 0;
        if (::GetWindowThreadProcessId(window, &processId) == 0 || processId == 0) {
            return false;
        }
        m_handle.Attach(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                          PROCESS_QUERY_LIMITED_INFORMATION,
                                      FALSE, processId));
        if (m_handle.Get() == nullptr) {
            return false;
        }
        // The records we place there have our layout; a process of the other bitness
        // would read them wrongly.
        BOOL ownWow = FALSE;
        BOOL theirWow = FALSE;
        if (!::IsWow64Process(::GetCurrentProcess(), &ownWow) || !::IsWow64Process(m_handle.Get(), &theirWow) ||
            ownWow != theirWow) {
            m_handle.Close();
            return false;
        }
        return true;
    }
    HANDLE Get() const { return m_handle.Get(); }

private:
    WnHandle m_handle;
};

// Committed memory in another process, released with the object, with bounded reads and
// writes.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, size_t size)
    {
        // A block that could not be committed shows as !Valid().
        (void)m_memory.Allocate(process, size);
    }

    bool Valid() const { return m_memory.Get() != nullptr; }
    // The address in the other process, for a message's pointer argument.
    uintptr_t Address(size_t offset = 0) const { return reinterpret_cast<uintptr_t>(m_memory.Get()) + offset; }

    bool Write(size_t offset, const void* data, size_t size)
    {
        if (!Fits(offset, size)) {
            return false;
        }
        SIZE_T written = 0;
        return ::WriteProcessMemory(m_memory.Process(), reinterpret_cast<void*>(Address(offset)), data, size,
                                    &written) &&
               written == size;
    }
    bool Read(size_t offset, void* data, size_t size) const
    {
        if (!Fits(offset, size)) {
            return false;
        }
        SIZE_T read = 0;
        return ::ReadProcessMemory(m_memory.Process(), reinterpret_cast<const void*>(Address(offset)), data, size,
                                   &read) &&
               read == size;
    }

private:
    bool Fits(size_t offset, size_t size) const
    {
        return Valid() && offset <= m_memory.Size() && size <= m_memory.Size() - offset;
    }

    WnRemoteMemory m_memory;
};

// Text up to the first terminator within the characters given.
std::wstring Terminated(const wchar_t* text, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && text[length] != L'\0') {
        ++length;
    }
    return std::wstring(text, length);
}

struct TreeEntry {
    HTREEITEM item;
    CplTreeItem shown;
};

// Reads one item's text through the buffer: a TVITEMW followed by its text buffer.
bool ReadTreeItemText(HWND tree, HANDLE process, RemoteBuffer& buffer, HTREEITEM item, std::wstring* text)
{
    const size_t textOffset = sizeof(TVITEMW);
    TVITEMW record{};
    record.mask = TVIF_TEXT | TVIF_HANDLE;
    record.hItem = item;
    record.pszText = reinterpret_cast<LPWSTR>(buffer.Address(textOffset));
    record.cchTextMax = static_cast<int>(kMaxItemText);
    const wchar_t empty = L'\0';
    LRESULT ok = 0;
    if (!buffer.Write(0, &record, sizeof(record)) || !buffer.Write(textOffset, &empty, sizeof(empty)) ||
        !SendCplMessage(tree, TVM_GETITEMW, 0, static_cast<LPARAM>(buffer.Address()), &ok) || ok == 0) {
        return false;
    }
    TVITEMW answer{};
    if (!buffer.Read(0, &answer, sizeof(answer))) {
        return false;
    }
    wchar_t chars[kMaxItemText];
    if (answer.pszText == record.pszText) {
        if (!buffer.Read(textOffset, chars, sizeof(chars))) {
            return false;
        }
    } else {
        // The control may point at text of its own (a callback item): read it there, no
        // further than our own capacity.
        SIZE_T read = 0;
        if (answer.pszText == nullptr || answer.pszText == LPSTR_TEXTCALLBACKW ||
            !::ReadProcessMemory(process, answer.pszText, chars, sizeof(chars), &read) || read != sizeof(chars)) {
            return false;
        }
    }
    *text = Terminated(chars, kMaxItemText);
    return true;
}

HTREEITEM NextItem(HWND tree, UINT relation, HTREEITEM item)
{
    LRESULT result = 0;
    if (!SendCplMessage(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item), &result)) {
        return nullptr;
    }
    return reinterpret_cast<HTREEITEM>(result);
}

// Every item with its handle, depth-first in display order.
bool WalkTree(HWND frame, std::vector<TreeEntry>* entries)
{
    entries->clear();
    const HWND tree = FindCplTreeControl(frame);
    RemoteProcess process;
    if (tree == nullptr || !process.Open(tree)) {
        return false;
    }
    RemoteBuffer buffer(process.Get(), sizeof(TVITEMW) + kMaxItemText * sizeof(wchar_t));
    if (!buffer.Valid()) {
        return false;
    }
    const HTREEITEM selected = NextItem(tree, TVGN_CARET, nullptr);

    struct Pending {
        HTREEITEM item;
        int depth;
    };
    std::vector<Pending> stack;
    if (HTREEITEM root = NextItem(tree, TVGN_ROOT, nullptr); root != nullptr) {
        stack.push_back({root, 0});
    }
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        if (entries->size() >= kMaxTreeItems) {
            return false;
        }
        TreeEntry entry{at.item, {L"", at.depth, at.item == selected}};
        if (!ReadTreeItemText(tree, process.Get(), buffer, at.item, &entry.shown.text)) {
            return false;
        }
        entries->push_back(std::move(entry));
        // The sibling goes below the child on the stack, so the child's subtree comes first.
        if (HTREEITEM next = NextItem(tree, TVGN_NEXT, at.item); next != nullptr) {
            stack.push_back({next, at.depth});
        }
        if (HTREEITEM child = NextItem(tree, TVGN_CHILD, at.item); child != nullptr && at.depth + 1 < kMaxTreeDepth) {
            stack.push_back({child, at.depth + 1});
        }
    }
    return true;
}

struct DescendantSearch {
    int id;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK MatchDescendant(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<DescendantSearch*>(parameter);
    if (::GetDlgCtrlID(window) != search->id) {
        return TRUE;
    }
    if (search->className != nullptr && _wcsicmp(WindowClassText(window).c_str(), search->className) != 0) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

BOOL CALLBACK CollectDescendant(HWND window, LPARAM parameter)
{
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

bool IsDialog(HWND window)
{
    return WindowClassText(window) == L"#32770";
}

// The text of a window through WM_GETTEXT, which Windows marshals between processes.
bool ReadWindowText(HWND window, std::wstring* text)
{
    LRESULT length = 0;
    if (!SendCplMessage(window, WM_GETTEXTLENGTH, 0, 0, &length) || length < 0) {
        return false;
    }
    // The text may grow between the two messages; the capacity bounds the copy.
    const size_t capacity = std::min(static_cast<size_t>(length), kMaxControlText) + 1;
    std::wstring chars(capacity, L'\0');
    LRESULT copied = 0;
    if (!SendCplMessage(window, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(chars.data()), &copied) || copied < 0) {
        return false;
    }
    *text = Terminated(chars.data(), capacity);
    return true;
}
} // namespace

// A panel that hangs must not hang the probe: every message is sent with a time-out.
bool SendCplMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    constexpr UINT kSendTimeoutMs = 5000;
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendTimeoutMs,
                              &answer) == 0) {
        return false;
    }
    if (result != nullptr) {
        *result = static_cast<LRESULT>(answer);
    }
    return true;
}

HWND FindCplWindow(DWORD processId)
{
    HWND window = nullptr;
    while ((window = ::FindWindowExW(nullptr, window, kuvo_contract::kPanelWindowClass, nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (processId == 0 || owner == processId) {
            return window;
        }
    }
    return nullptr;
}

std::wstring WindowClassText(HWND window)
{
    wchar_t name[256];
    const int length = ::GetClassNameW(window, name, 256);
    return length > 0 ? std::wstring(name, static_cast<size_t>(length)) : std::wstring();
}

HWND FindDescendantControl(HWND parent, int id, const wchar_t* className)
{
    if (parent == nullptr) {
        return nullptr;
    }
    DescendantSearch search{id, className, nullptr};
    ::EnumChildWindows(parent, MatchDescendant, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindCplTreeControl(HWND frame)
{
    return FindDescendantControl(frame, IDC_PAGE_TREE, WC_TREEVIEWW);
}

HWND FindCplStatusBar(HWND frame)
{
    return FindDescendantControl(frame, IDW_STATUSBAR, STATUSCLASSNAMEW);
}

bool ReadCplTree(HWND frame, std::vector<CplTreeItem>* items)
{
    items->clear();
    std::vector<TreeEntry> entries;
    if (!WalkTree(frame, &entries)) {
        return false;
    }
    for (TreeEntry& entry : entries) {
        items->push_back(std::move(entry.shown));
    }
    return true;
}

bool IsCplTreeEnabled(HWND frame)
{
    const HWND tree = FindCplTreeControl(frame);
    return tree != nullptr && ::IsWindowEnabled(tree);
}

bool ReadCplStatusBar(HWND frame, std::vector<std::wstring>* panes)
{
    panes->clear();
    const HWND bar = FindCplStatusBar(frame);
    RemoteProcess process;
    if (bar == nullptr || !process.Open(bar)) {
        return false;
    }
    RemoteBuffer parts(process.Get(), kMaxStatusParts * sizeof(int));
    RemoteBuffer text(process.Get(), kStatusTextCapacity * sizeof(wchar_t));
    LRESULT count = 0;
    if (!parts.Valid() || !text.Valid() ||
        !SendCplMessage(bar, SB_GETPARTS, kMaxStatusParts, static_cast<LPARAM>(parts.Address()), &count) || count <= 0 ||
        count > kMaxStatusParts) {
        return false;
    }
    for (int i = 0; i < static_cast<int>(count); ++i) {
        LRESULT info = 0;
        if (!SendCplMessage(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(i), 0, &info)) {
            return false;
        }
        if ((HIWORD(info) & SBT_OWNERDRAW) != 0) {
            // An owner-drawn pane keeps a value of its owner, not a text.
            panes->emplace_back();
            continue;
        }
        const size_t length = LOWORD(info);
        const wchar_t empty = L'\0';
        if (!text.Write(0, &empty, sizeof(empty)) ||
            !SendCplMessage(bar, SB_GETTEXTW, static_cast<WPARAM>(i), static_cast<LPARAM>(text.Address()), &info)) {
            return false;
        }
        // The pane may have changed in between: read what the answer says, within our buffer.
        const size_t answered = std::min<size_t>(std::max<size_t>(length, LOWORD(info)), kStatusTextCapacity - 1);
        std::wstring chars(answered + 1, L'\0');
        if (!text.Read(0, chars.data(), (answered + 1) * sizeof(wchar_t))) {
            return false;
        }
        panes->push_back(Terminated(chars.data(), answered + 1));
    }
    return true;
}

bool SelectCplTreeItem(HWND frame, const std::wstring& text, int occurrence)
{
    std::vector<TreeEntry> entries;
    if (occurrence < 0 || !WalkTree(frame, &entries)) {
        return false;
    }
    const HWND tree = FindCplTreeControl(frame);
    int seen = 0;
    for (const TreeEntry& entry : entries) {
        if (entry.shown.text != text || seen++ != occurrence) {
            continue;
        }
        LRESULT ok = 0;
        return SendCplMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(entry.item), &ok) && ok != 0;
    }
    return false;
}

HWND FindCplCurrentPage(HWND frame)
{
    // The tree sits in the left pane's dialog; the pages are that dialog's siblings.
    const HWND tree = FindCplTreeControl(frame);
    const HWND treePage = tree != nullptr ? ::GetParent(tree) : nullptr;
    const HWND panes = treePage != nullptr ? ::GetParent(treePage) : nullptr;
    if (panes == nullptr) {
        return nullptr;
    }
    for (HWND child = ::GetWindow(panes, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child != treePage && ::IsWindowVisible(child) && IsDialog(child)) {
            return child;
        }
    }
    return nullptr;
}

std::wstring ReadControlText(HWND parent, int id)
{
    std::wstring text;
    const HWND control = FindDescendantControl(parent, id);
    if (control == nullptr || !ReadWindowText(control, &text)) {
        return {};
    }
    return text;
}

bool ReadPageControls(HWND page, std::vector<CplControlText>* controls)
{
    controls->clear();
    if (page == nullptr || !::IsWindow(page)) {
        return false;
    }
    // A dialog's children stand in tab order.
    for (HWND child = ::GetWindow(page, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!::IsWindowVisible(child)) {
            continue;
        }
        CplControlText control{::GetDlgCtrlID(child), WindowClassText(child), L""};
        if (!ReadWindowText(child, &control.text)) {
            control.text.clear();
        }
        controls->push_back(std::move(control));
    }
    return true;
}

bool ReadCplListView(HWND list, int columns, std::vector<std::vector<std::wstring>>* rows)
{
    rows->clear();
    RemoteProcess process;
    LRESULT count = 0;
    if (list == nullptr || columns <= 0 || !process.Open(list) || !SendCplMessage(list, LVM_GETITEMCOUNT, 0, 0, &count) ||
        count < 0 || static_cast<size_t>(count) > kMaxTreeItems) {
        return false;
    }
    // An LVITEMW followed by its text buffer, in the list's process.
    const size_t textOffset = sizeof(LVITEMW);
    RemoteBuffer buffer(process.Get(), textOffset + kMaxItemText * sizeof(wchar_t));
    if (!buffer.Valid()) {
        return false;
    }
    for (int row = 0; row < static_cast<int>(count); ++row) {
        std::vector<std::wstring> cells;
        for (int column = 0; column < columns; ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = reinterpret_cast<LPWSTR>(buffer.Address(textOffset));
            item.cchTextMax = static_cast<int>(kMaxItemText);
            const wchar_t empty = L'\0';
            LRESULT length = 0;
            wchar_t chars[kMaxItemText];
            if (!buffer.Write(0, &item, sizeof(item)) || !buffer.Write(textOffset, &empty, sizeof(empty)) ||
                !SendCplMessage(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), static_cast<LPARAM>(buffer.Address()),
                      &length) ||
                !buffer.Read(textOffset, chars, sizeof(chars))) {
                return false;
            }
            cells.push_back(Terminated(chars, kMaxItemText));
        }
        rows->push_back(std::move(cells));
    }
    return true;
}

std::vector<std::wstring> FormatCplTree(const std::vector<CplTreeItem>& items)
{
    std::vector<std::wstring> lines;
    for (const CplTreeItem& item : items) {
        std::wstring line = item.selected ? L"* " : L"  ";
        line.append(static_cast<size_t>(std::max(0, item.depth)) * 2, L' ');
        line += item.text;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::wstring FormatCplStatusBar(const std::vector<std::wstring>& panes)
{
    std::wstring line;
    for (size_t i = 0; i < panes.size(); ++i) {
        if (i > 0) {
            line += L" | ";
        }
        line += panes[i];
    }
    return line;
}

bool WaitCplPainted(HWND frame, DWORD timeoutMs)
{
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        // Once this returns, every message sent before it has been handled; what is left
        // to do is painting, which the thread does when its queue is empty.
        if (!SendCplMessage(frame, WM_NULL, 0, 0, nullptr)) {
            return false;
        }
        std::vector<HWND> windows{frame};
        ::EnumChildWindows(frame, CollectDescendant, reinterpret_cast<LPARAM>(&windows));
        const bool pending = std::any_of(windows.begin(), windows.end(), [](HWND window) {
            return ::IsWindowVisible(window) && ::GetUpdateRect(window, nullptr, FALSE);
        });
        if (!pending) {
            return true;
        }
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::Sleep(20);
    }
}
