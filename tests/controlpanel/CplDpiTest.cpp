// The panel at 96, 144 and 192 DPI: every page, the status bar, the page tree and a mixer
// window, checked as a person would see them: no text wider (or taller) than its control,
// measured in the control's own font, and no two controls of a page on top of each other.
//
// A program reads the DPI when it starts, so the test sets the prefix's DPI (the user's
// LogPixels, as the display settings do) and runs this program again for each DPI, with
// KUVO_CPL_DPI naming the DPI the child must find. The setting is put back afterwards.
#include "CplTestSupport.h"
#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/MainFrame.h"
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/HandleOwners.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnRegistryKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kDpiVariable[] = L"KUVO_CPL_DPI";
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out += c < 128 ? static_cast<char>(c) : '?';
    }
    return out;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[512] = {};
    ::GetWindowTextW(window, text, 512);
    return text;
}

// A window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<HWND> VisibleChildren(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (::IsWindowVisible(child)) {
            children.push_back(child);
        }
    }
    return children;
}

// The size a text takes in the window's font: one line, or broken into lines of width.
SIZE TextSize(HWND window, const std::wstring& text, UINT format, int width = 0)
{
    const WindowDcScope dc(window);
    if (dc.Dc() == nullptr) {
        return SIZE{};
    }
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    SelectObjectScope select(dc.Dc(), font != nullptr ? static_cast<HGDIOBJ>(font) : ::GetStockObject(SYSTEM_FONT));
    RECT rect{0, 0, width, 0};
    ::DrawTextW(dc.Dc(), text.c_str(), -1, &rect, format | DT_CALCRECT);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Collects what a person would see as faults, with the place where each was found.
class LayoutCheck {
public:
    explicit LayoutCheck(UINT dpi) : m_dpi(dpi) {}

    // Each control's text inside the control, and no two controls on top of each other.
    void Window(const std::wstring& where, HWND parent)
    {
        const std::vector<HWND> children = VisibleChildren(parent);
        for (HWND child : children) {
            Control(where, child);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            for (size_t j = i + 1; j < children.size(); ++j) {
                Overlap(where, children[i], children[j]);
            }
        }
    }

    void Fault(const std::wstring& where, HWND control, const std::string& what)
    {
        m_faults.push_back(Narrow(where) + ": control " + std::to_string(::GetDlgCtrlID(control)) + " (" +
                           Narrow(ClassOf(control)) + " \"" + Narrow(TextOf(control)) + "\"): " + what);
    }
    void Fault(const std::wstring& where, const std::string& what) { m_faults.push_back(Narrow(where) + ": " + what); }

    const std::vector<std::string>& Faults() const { return m_faults; }
    int Px(int pixels) const { return ScaleForDpi(pixels, m_dpi); }

private:
    static std::string Sizes(SIZE text, int width, int height)
    {
        return "text " + std::to_string(text.cx) + " x " + std::to_string(text.cy) + " in " + std::to_string(width) +
               " x " + std::to_string(height);
    }

    void Control(const std::wstring& where, HWND control)
    {
        const std::wstring name = ClassOf(control);
        const std::wstring text = TextOf(control);
        RECT client{};
        ::GetClientRect(control, &client);
        const int width = client.right;
        const int height = client.bottom;
        const auto style = static_cast<DWORD>(::GetWindowLongW(control, GWL_STYLE));
        if (_wcsicmp(name.c_str(), L"Static") == 0 && !text.empty()) {
            const DWORD type = style & SS_TYPEMASK;
            if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP &&
                type != SS_SIMPLE) {
                return; // icons, bitmaps, frames
            }
            const UINT prefix = (style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
            const bool wraps = (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) && (style & SS_CENTERIMAGE) == 0;
            const SIZE size = wraps ? TextSize(control, text, DT_WORDBREAK | DT_EXPANDTABS | prefix, width)
                                    : TextSize(control, text, DT_SINGLELINE | prefix);
            if (size.cx > width || size.cy > height) {
                Fault(where, control, Sizes(size, width, height));
            }
        } else if (_wcsicmp(name.c_str(), L"Button") == 0 && !text.empty()) {
            const DWORD type = style & BS_TYPEMASK;
            if (type == BS_GROUPBOX) {
                // The caption starts a little in from the frame and keeps clear of its end.
                const SIZE size = TextSize(control, text, DT_SINGLELINE);
                if (size.cx + Px(16) > width) {
                    Fault(where, control, "group caption: " + Sizes(size, width - Px(16), height));
                }
                return;
            }
            const bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                             type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE;
            const bool pushLike = !box || (style & BS_PUSHLIKE) != 0;
            // A push button keeps its edges clear; a box's text stands beside the box.
            const int room = pushLike ? width - 2 * Px(3) : width - Px(13) - Px(4);
            const SIZE size = (style & BS_MULTILINE) != 0 ? TextSize(control, text, DT_WORDBREAK, room)
                                                         : TextSize(control, text, DT_SINGLELINE);
            if (size.cx > room || size.cy > height) {
                Fault(where, control, Sizes(size, room, height));
            }
        } else if (_wcsicmp(name.c_str(), L"ComboBox") == 0) {
            // Every choice in the closed box beside its arrow.
            const int room = width - SystemMetricForDpi(SM_CXVSCROLL, m_dpi) - Px(4);
            const auto count = static_cast<int>(::SendMessageW(control, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < count && i < 64; ++i) {
                wchar_t item[256] = {};
                if (::SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= 255) {
                    continue;
                }
                ::SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
                const SIZE size = TextSize(control, item, DT_SINGLELINE);
                if (size.cx > room) {
                    Fault(where, control, "choice \"" + Narrow(item) + "\": " + Sizes(size, room, height));
                }
            }
        } else if (name == WC_LISTVIEWW) {
            // The column headings inside their columns.
            HWND header = ListView_GetHeader(control);
            const int columns = header != nullptr ? Header_GetItemCount(header) : 0;
            for (int c = 0; c < columns; ++c) {
                wchar_t heading[128] = {};
                LVCOLUMNW column{};
                column.mask = LVCF_TEXT | LVCF_WIDTH;
                column.pszText = heading;
                column.cchTextMax = 128;
                if (!ListView_GetColumn(control, c, &column)) {
                    continue;
                }
                const SIZE size = TextSize(header, heading, DT_SINGLELINE);
                if (size.cx + Px(12) > column.cx) {
                    Fault(where, control, "heading \"" + Narrow(heading) + "\": " + Sizes(size, column.cx - Px(12), 0));
                }
                // And every cell's text in its column, beside the cell's margins.
                const int rows = ListView_GetItemCount(control);
                for (int row = 0; row < rows && row < 64; ++row) {
                    wchar_t cell[256] = {};
                    ListView_GetItemText(control, row, c, cell, 256);
                    const SIZE cellSize = TextSize(control, cell, DT_SINGLELINE);
                    if (cell[0] != L'\0' && cellSize.cx + Px(6) > column.cx) {
                        Fault(where, control, "cell \"" + Narrow(cell) + "\": " + Sizes(cellSize, column.cx - Px(6), 0));
                    }
                }
            }
        }
    }

    void Overlap(const std::wstring& where, HWND a, HWND b)
    {
        const RECT ra = RectInParent(a);
        const RECT rb = RectInParent(b);
        RECT both{};
        if (!::IntersectRect(&both, &ra, &rb)) {
            return;
        }
        // A group box frames the controls inside it.
        auto frames = [](HWND outer, const RECT& ro, const RECT& ri) {
            const auto style = static_cast<DWORD>(::GetWindowLongW(outer, GWL_STYLE));
            return _wcsicmp(ClassOf(outer).c_str(), L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX &&
                   ri.left >= ro.left && ri.right <= ro.right && ri.top >= ro.top && ri.bottom <= ro.bottom;
        };
        if (frames(a, ra, rb) || frames(b, rb, ra)) {
            return;
        }
        Fault(where, a,
              "overlaps control " + std::to_string(::GetDlgCtrlID(b)) + " (" + Narrow(ClassOf(b)) + " \"" +
                  Narrow(TextOf(b)) + "\")");
    }

    UINT m_dpi;
    std::vector<std::string> m_faults;
};

std::optional<UINT> ChildDpi()
{
    wchar_t text[16] = {};
    const DWORD length = ::GetEnvironmentVariableW(kDpiVariable, text, 16);
    if (length == 0 || length >= 16) {
        return std::nullopt;
    }
    return static_cast<UINT>(std::wcstoul(text, nullptr, 10));
}

// Run by the test below in a process of its own, one per DPI.
TEST(CplDpiLayout, EveryPageFitsAtThisProcessesDpi)
{
    const std::optional<UINT> expected = ChildDpi();
    if (!expected) {
        GTEST_SKIP() << "runs in the process that CplDpiLayout.EveryPageFitsAt96And144And192Dpi starts";
    }
    const std::wstring name = SimUniqueName(L"cpldpi");
    SimDriver sim;
    ASSERT_EQ(0u, sim.Start(name));
    sim.Kernel().SetHardwareTimeMs(0);
    // As the pictures show them: one device with a small mixer, one with the effect, one on a
    // USB 1.1 port, error counters raised.
    for (const char* line : {"plug KV000001 noecho analog=4 spdif=2", "plug KV000002", "plug KV000003 noecho usb1",
                             "errors fifo=3 asio=1"}) {
        ASSERT_EQ(0u, sim.Command(line).rfind("ok", 0)) << line;
    }
    DeleteCplSettings();
    CplContext context;
    context.deviceName = name;
    context.noTray = true;
    auto frame = std::make_unique<MainFrame>(context);
    ASSERT_NE(nullptr, frame->CreateMainWindow(DefaultWindowRect()));
    frame->ShowWindow(SW_SHOW);
    HWND tree = frame->Selection().Tree();
    ASSERT_TRUE(PumpUntil([&] { return TreeTexts(tree).size() == 11; })) << "three devices, one with the effect";

    EXPECT_EQ(*expected, frame->Dpi()) << "the window is laid out at the prefix's DPI";
    LayoutCheck check(*expected);
    // The smallest size the user can give the window (the screen here may be smaller still).
    MINMAXINFO limits{};
    ::SendMessageW(frame->Get(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(check.Px(550), limits.ptMinTrackSize.x);
    EXPECT_EQ(check.Px(420), limits.ptMinTrackSize.y);
    EXPECT_GE(frame->StatusBar().GetPaneWidth(MainFrame::kStatePane), check.Px(220));
    EXPECT_GE(frame->StatusBar().GetPaneWidth(MainFrame::kRatePane), check.Px(190));
    EXPECT_GE(frame->Splitter().GetSplitterPos(), check.Px(150));

    // Every page of the tree, as selected by a person.
    const std::vector<std::wstring> entries = TreeTexts(tree);
    std::vector<int> seen(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::wstring entry = entries[i];
        entry.erase(0, entry.find_first_not_of(L' '));
        int occurrence = 0;
        for (size_t k = 0; k < i; ++k) {
            std::wstring before = entries[k];
            before.erase(0, before.find_first_not_of(L' '));
            occurrence += before == entry ? 1 : 0;
        }
        ASSERT_TRUE(SelectTreeText(tree, entry, occurrence)) << Narrow(entry);
        PumpFor(100);
        ASSERT_NE(nullptr, frame->CurrentPage());
        check.Window(entry + L" #" + std::to_wstring(occurrence), frame->CurrentPage()->GetPageWindow());

        // The page tree shows each root entry whole.
        RECT treeClient{};
        ::GetClientRect(tree, &treeClient);
        for (HTREEITEM item = TreeView_GetRoot(tree); item != nullptr; item = TreeView_GetNextSibling(tree, item)) {
            RECT itemRect{};
            if (TreeView_GetItemRect(tree, item, &itemRect, TRUE) && itemRect.right > treeClient.right) {
                check.Fault(L"page tree", "entry \"" + Narrow(TreeItemText(tree, item)) + "\" ends at " +
                                              std::to_string(itemRect.right) + " of " +
                                              std::to_string(treeClient.right));
            }
        }
    }

    // The status bar's panes hold their texts.
    HWND bar = frame->StatusBar().Get();
    for (int pane : {MainFrame::kStatePane, MainFrame::kRatePane}) {
        RECT part{};
        const int index = frame->StatusBar().PaneIndex(pane);
        ASSERT_TRUE(::SendMessageW(bar, SB_GETRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&part)));
        const std::wstring text = frame->StatusBar().GetPaneText(pane);
        const SIZE size = TextSize(bar, text, DT_SINGLELINE);
        if (size.cx > part.right - part.left || size.cy > part.bottom - part.top) {
            check.Fault(L"status bar", "pane " + std::to_string(pane) + " \"" + Narrow(text) + "\": text " +
                                           std::to_string(size.cx) + " in " + std::to_string(part.right - part.left));
        }
    }

    // The first device's hardware inputs mixer: each strip and cell inside, and none of
    // them on top of another.
    ASSERT_FALSE(frame->Mixers().empty());
    FormMixer& mixer = *frame->Mixers().front();
    mixer.OpenMixer();
    PumpFor(200);
    ASSERT_TRUE(mixer.IsWindowVisible());
    std::vector<HWND> parts;
    for (HWND child : VisibleChildren(mixer.Get())) {
        if (ClassOf(child) == L"#32770") {
            check.Window(L"mixer part", child);
            parts.push_back(child);
        }
    }
    EXPECT_GT(parts.size(), 4u) << "input rows, cells and output strips";
    for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = i + 1; j < parts.size(); ++j) {
            const RECT a = RectInParent(parts[i]);
            const RECT b = RectInParent(parts[j]);
            RECT both{};
            if (::IntersectRect(&both, &a, &b)) {
                check.Fault(L"mixer", parts[i], "overlaps another strip or cell");
            }
        }
    }
    ::SendMessageW(mixer.Get(), WM_CLOSE, 0, 0);

    for (const std::string& fault : check.Faults()) {
        ADD_FAILURE() << "at " << *expected << " DPI, " << fault;
    }
    frame.reset();
    DeleteCplSettings();
    sim.Stop();
}

// The user's DPI for the length of a test, put back as it was.
class DpiSetting {
public:
    DpiSetting()
    {
        WnRegistryKey key;
        uint32_t value = 0;
        if (key.Open(HKEY_CURRENT_USER, kDesktopKey, KEY_READ) == 0 && key.ReadDword(L"LogPixels", &value) == 0) {
            m_old = value;
        }
    }
    ~DpiSetting()
    {
        WnRegistryKey key;
        if (key.Open(HKEY_CURRENT_USER, kDesktopKey, KEY_READ | KEY_WRITE) != 0) {
            return;
        }
        if (m_old) {
            (void)key.WriteDword(L"LogPixels", *m_old); // nothing more to do if it fails
        } else {
            (void)key.DeleteValue(L"LogPixels"); // it was not there
        }
    }
    DpiSetting(const DpiSetting&) = delete;
    DpiSetting& operator=(const DpiSetting&) = delete;

    static bool Set(UINT dpi)
    {
        WnRegistryKey key;
        return key.Create(HKEY_CURRENT_USER, kDesktopKey, KEY_READ | KEY_WRITE) == 0 &&
               key.WriteDword(L"LogPixels", dpi) == 0;
    }

private:
    std::optional<uint32_t> m_old;
};

TEST(CplDpiLayout, EveryPageFitsAt96And144And192Dpi)
{
    if (ChildDpi()) {
        GTEST_SKIP() << "the child runs only the test of its own DPI";
    }
    wchar_t self[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    const DpiSetting restore;
    for (UINT dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        ASSERT_TRUE(DpiSetting::Set(dpi));
        ::SetEnvironmentVariableW(kDpiVariable, std::to_wstring(dpi).c_str());
        std::string output;
        const DWORD code = WnRunProgram(std::wstring(L"\"") + self +
                                            L"\" --gtest_filter=CplDpiLayout.EveryPageFitsAtThisProcessesDpi",
                                        &output, 240000);
        ::SetEnvironmentVariableW(kDpiVariable, nullptr);
        EXPECT_EQ(0u, code) << output;
        EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
    }
}

} // namespace
