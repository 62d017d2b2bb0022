// The control panel's window toolkit, driven in process: real windows on the private
// display, messages sent the way the system and the user would send them.
#include "controlpanel/toolkit/CommandBar.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "controlpanel/toolkit/DialogResize.h"
#include "controlpanel/toolkit/FrameWindowImpl.h"
#include "controlpanel/toolkit/Hyperlink.h"
#include "controlpanel/toolkit/Splitter.h"
#include "controlpanel/toolkit/StatusBar.h"
#include "testsupport/PollUntil.h"
#include "controlpanel/ToolkitTestResources.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

// Runs the thread's messages until the condition holds or the hang guard expires.
bool PumpUntil(const std::function<bool()>& condition, DWORD guardMs = kGuardMs)
{
    // Drains the queue before each check, so the condition sees what the messages did; a condition
    // that holds when the guard expires still counts, because it is checked first.
    const ULONGLONG end = ::GetTickCount64() + guardMs;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (condition()) {
            return true;
        }
        // Between passes MsgWaitForMultipleObjects waits at most 10 ms, and wakes as soon as input
        // arrives, instead of spinning.
        if (::GetTickCount64() >= end) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The condition is already true, so this is exactly one drain of the queue.
void PumpPending()
{
    (void)PumpUntil([] { return true; }); // one pass over what is queued
}

// A top-level window without a frame, so that its client area is its window rectangle;
// its messages go to a handler the test sets. Hidden: Wine waits up to 2 s for a window
// manager to withdraw a shown top-level window when it is destroyed, and Xvfb has none.
class TestHost : public WindowImpl<TestHost> {
public:
    // The window is destroyed with the object, so a test's windows never outlive it.
    ~TestHost() override { DestroyWindow(); }
    static const wchar_t* WindowClassName() { return L"Kuvo.ToolkitTestHost"; }
    // WS_POPUP has no border or caption, so a child sized to the client area gets the full cx by
    // cy.
    HWND Create(int cx, int cy)
    {
        const RECT rect{40, 40, 40 + cx, 40 + cy};
        return WindowImpl::Create(nullptr, &rect, L"Toolkit test", WS_POPUP | WS_CLIPCHILDREN, 0);
    }
    // Without a handler every message gets the default handling.
    bool ProcessWindowMessage(WindowMessage& m) { return handler && handler(m); }

    std::function<bool(WindowMessage&)> handler;
};

// The child's screen rectangle, mapped into its parent's client coordinates through the
// rectangle's two corner points.
RECT ChildRect(HWND child)
{
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

::testing::AssertionResult SameRect(const RECT& actual, const RECT& expected)
{
    // EqualRect compares all four edges; on failure both rectangles are printed.
    if (::EqualRect(&actual, &expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << actual.left << "," << actual.top << "," << actual.right << ","
                                         << actual.bottom << ") instead of (" << expected.left << "," << expected.top
                                         << "," << expected.right << "," << expected.bottom << ")";
}

// ---------------------------------------------------------------------------------------
// Frame window

// A frame whose own map takes WM_SIZE and WM_SETFOCUS for itself, as a frame that does
// something of its own on a resize or a focus would.
class ClaimingFrame : public FrameWindowImpl<ClaimingFrame> {
public:
    // Destroys the frame window with the object, as TestHost does.
    ~ClaimingFrame() override { DestroyWindow(); }
    static const wchar_t* WindowClassName() { return L"Kuvo.ToolkitTestFrame"; }
    HWND Create(int cx, int cy)
    {
        const RECT rect{40, 40, 40 + cx, 40 + cy};
        return WindowImpl::Create(nullptr, &rect, L"Frame test", WS_POPUP | WS_CLIPCHILDREN, 0);
    }
    // Names the child window that the frame is expected to fill and pass its focus to.
    void SetClient(HWND client) { m_client = client; }
    // Claims WM_SIZE and WM_SETFOCUS with result 0 and records them; the test expects the frame's
    // layout and focus to happen even though this returns true for both.
    bool ProcessAfterFrame(WindowMessage& m)
    {
        if (m.message != WM_SIZE && m.message != WM_SETFOCUS) {
            return false;
        }
        claimed.push_back(m.message);
        m.result = 0;
        return true;
    }

    std::vector<UINT> claimed;
};

// The frame's own map takes WM_SIZE and WM_SETFOCUS, yet the client is still laid out and focused.
TEST(FrameWindowTest, LayoutAndFocusHappenThoughTheFramesOwnMapTakesTheirMessages)
{
    ClaimingFrame frame;
    ASSERT_NE(frame.Create(300, 200), nullptr);
    HWND client = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame.Get(), nullptr,
                                    nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    frame.SetClient(client);
    // Creation may already have sent both messages; only what the resize and the focus bring
    // counts.
    frame.claimed.clear();

    ::SetWindowPos(frame.Get(), nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // 320 by 240 is the new window size, which for a popup without a frame is also its client
    // area.
    EXPECT_TRUE(SameRect(ChildRect(client), RECT{0, 0, 320, 240})) << "the client fills the resized frame";
    ::SendMessageW(frame.Get(), WM_SETFOCUS, 0, 0);
    EXPECT_EQ(::GetFocus(), client) << "the frame passes its focus to the client";
    // Activating the hidden frame on the way may bring it more of either.
    for (UINT message : {WM_SIZE, WM_SETFOCUS}) {
        EXPECT_NE(std::find(frame.claimed.begin(), frame.claimed.end(), message), frame.claimed.end())
            << message << ": the frame's own map sees it too";
    }
}

// ---------------------------------------------------------------------------------------
// Dialog resize map

class ResizePage : public DialogImpl<ResizePage>, public DialogResize<ResizePage> {
public:
    // The entry 4242 has no control in the template, so the map yields 5 controls; a missing id is
    // skipped.
    enum { IDD = IDD_TEST_PAGE };
    static std::span<const ResizeEntry> ResizeMap()
    {
        static const ResizeEntry map[] = {
            {IDC_TEST_LIST, kSizeX | kSizeY},          {IDC_TEST_BOTTOM_BUTTON, kMoveY},
            {IDC_TEST_CORNER_BUTTON, kMoveX | kMoveY}, {IDC_TEST_WIDE_EDIT, kSizeX | kMoveY},
            {IDC_TEST_GROUP, kSizeX},                  {4242, kSizeX}, // not in the template
        };
        return map;
    }
    bool ProcessWindowMessage(WindowMessage& m)
    {
        // The initial places are recorded when the dialog is created; returning false leaves the
        // message to the dialog's other handling.
        if (m.message == WM_INITDIALOG) {
            DlgResizeInit(m.window);
            return false;
        }
        // Every other message is offered to the resize handling.
        return ProcessResizeMessage(m);
    }
};

class SizableDialog : public DialogImpl<SizableDialog>, public DialogResize<SizableDialog> {
public:
    enum { IDD = IDD_TEST_SIZABLE };
    static std::span<const ResizeEntry> ResizeMap()
    {
        // Only the list and the corner button follow the size here.
        static const ResizeEntry map[] = {{IDC_TEST_LIST, kSizeX | kSizeY}, {IDC_TEST_CORNER_BUTTON, kMoveX | kMoveY}};
        return map;
    }
    bool ProcessWindowMessage(WindowMessage& m)
    {
        if (m.message == WM_INITDIALOG) {
            // Unlike the page, this dialog is initialised with both flags set, and the test below
            // expects from it its initial size as a minimum and a size grip.
            DlgResizeInit(m.window, true, true);
            return false;
        }
        return ProcessResizeMessage(m);
    }
};

// Each case sets the size from the initial one, not from the previous case, and shrinking never
// moves a control above or left of where it started.
TEST(DialogResizeTest, ControlsFollowTheSizeChangeAndNeverGoBelowTheirInitialPlace)
{
    TestHost host;
    ASSERT_NE(host.Create(800, 600), nullptr);
    ResizePage page;
    ASSERT_NE(page.Create(host), nullptr);

    struct Control {
        int id;
        unsigned flags;
        RECT initial;
    };
    std::vector<Control> controls;
    // Initial places are read only for controls that exist, so the unknown id drops out.
    for (const auto& entry : ResizePage::ResizeMap()) {
        if (HWND control = page.GetDlgItem(entry.id); control != nullptr) {
            controls.push_back({entry.id, entry.flags, ChildRect(control)});
        }
    }
    ASSERT_EQ(controls.size(), 5u);
    const RECT fixedInitial = ChildRect(page.GetDlgItem(IDC_TEST_FIXED));
    // The starting client size; each case adds its change to it.
    const RECT client = page.GetClientRect();
    const int cx = client.right;
    const int cy = client.bottom;
    ASSERT_GT(cx, 100);
    ASSERT_GT(cy, 100);

    const struct {
        int dx;
        int dy;
    } cases[] = {{60, 40}, {60, 0}, {0, 40}, {-40, -30}, {-40, 30}, {25, -30}, {0, 0}, {200, 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size change " << c.dx << " x " << c.dy);
        ASSERT_TRUE(page.SetWindowPos(nullptr, 0, 0, cx + c.dx, cy + c.dy, SWP_NOZORDER | SWP_NOACTIVATE));
        // A shrink counts as no change: for the case -40 by 30 a control with kSizeX keeps its
        // initial width, while one with kMoveY moves down 30.
        const int dx = std::max(0, c.dx);
        const int dy = std::max(0, c.dy);
        for (const Control& control : controls) {
            SCOPED_TRACE(testing::Message() << "control " << control.id);
            RECT expected = control.initial;
            // On one axis a move wins over a size: a control with kMoveX keeps its width and only
            // shifts.
            if (control.flags & ResizePage::kMoveX) {
                ::OffsetRect(&expected, dx, 0);
            } else if (control.flags & ResizePage::kSizeX) {
                expected.right += dx;
            }
            if (control.flags & ResizePage::kMoveY) {
                ::OffsetRect(&expected, 0, dy);
            } else if (control.flags & ResizePage::kSizeY) {
                expected.bottom += dy;
            }
            EXPECT_TRUE(SameRect(ChildRect(page.GetDlgItem(control.id)), expected));
        }
        // IDC_TEST_FIXED is not in the map and keeps its place in every case.
        EXPECT_TRUE(SameRect(ChildRect(page.GetDlgItem(IDC_TEST_FIXED)), fixedInitial)) << "a control not in the map";
    }
}

// A top-level dialog reports its initial window size as the minimum track size and keeps a size
// grip in the client's bottom-right corner.
TEST(DialogResizeTest, TopLevelDialogHasItsInitialSizeAsMinimumAndAGripInTheCorner)
{
    TestHost host;
    ASSERT_NE(host.Create(200, 200), nullptr);
    SizableDialog dialog;
    ASSERT_NE(dialog.Create(host), nullptr);
    const RECT window = dialog.GetWindowRect();

    MINMAXINFO info{};
    // A small preset value, so the assertions see what the dialog wrote over it.
    info.ptMinTrackSize = POINT{1, 1};
    dialog.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, window.right - window.left);
    EXPECT_EQ(info.ptMinTrackSize.y, window.bottom - window.top);

    // The size grip is a child window of the ScrollBar class.
    HWND grip = ::FindWindowExW(dialog, nullptr, L"ScrollBar", nullptr);
    ASSERT_NE(grip, nullptr);
    const RECT client = dialog.GetClientRect();
    const RECT gripRect = ChildRect(grip);
    // The grip's right and bottom edges meet the client's.
    EXPECT_EQ(gripRect.right, client.right);
    EXPECT_EQ(gripRect.bottom, client.bottom);

    // Growing by 30 by 20 moves the grip by the same amounts.
    ASSERT_TRUE(dialog.SetWindowPos(nullptr, 0, 0, window.right - window.left + 30, window.bottom - window.top + 20,
                                    SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE));
    const RECT moved = ChildRect(grip);
    EXPECT_EQ(moved.left, gripRect.left + 30);
    EXPECT_EQ(moved.top, gripRect.top + 20);
}

// ---------------------------------------------------------------------------------------
// Vertical splitter

class SplitterTest : public ::testing::Test {
protected:
    // The splitter fills the host; both panes are STATIC children of the splitter, placed by
    // SetPane.
    void SetUp() override
    {
        ASSERT_NE(host.Create(kWidth, kHeight), nullptr);
        ASSERT_NE(splitter.Create(host, RECT{0, 0, kWidth, kHeight}, WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0xE900),
                  nullptr);
        for (HWND& pane : panes) {
            pane = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, splitter, nullptr,
                                     nullptr, nullptr);
            ASSERT_NE(pane, nullptr);
        }
        splitter.SetPane(0, panes[0]);
        splitter.SetPane(1, panes[1]);
    }

    // Both panes beside the bar, together covering the width.
    void ExpectPanesBesideBar()
    {
        // The left pane runs from 0 to the position, the right pane from the bar's right edge to
        // the client's right; std::max keeps the expected rectangle from inverting when the window
        // is narrower than position plus bar.
        const int pos = splitter.GetSplitterPos();
        const RECT client = splitter.GetClientRect();
        EXPECT_TRUE(SameRect(ChildRect(panes[0]), RECT{0, 0, pos, client.bottom}));
        const int right = pos + VerticalSplitter::kBarWidth;
        EXPECT_TRUE(SameRect(ChildRect(panes[1]), RECT{right, 0, std::max<LONG>(right, client.right), client.bottom}));
    }

    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;
    TestHost host;
    VerticalSplitter splitter;
    HWND panes[2]{};
};

// Panes are read back by index, moving reports whether the bar moved, and placing a pane changes
// its place but not its visibility.
TEST_F(SplitterTest, PanesArePlacedBesideTheBar)
{
    EXPECT_EQ(splitter.GetPane(0), panes[0]);
    EXPECT_EQ(splitter.GetPane(1), panes[1]);
    // Only indexes 0 and 1 name panes.
    EXPECT_EQ(splitter.GetPane(2), nullptr);
    EXPECT_TRUE(splitter.SetSplitterPos(150));
    EXPECT_EQ(splitter.GetSplitterPos(), 150);
    ExpectPanesBesideBar();
    // SetSplitterPos returns false when the position is already 150.
    EXPECT_FALSE(splitter.SetSplitterPos(150)) << "no move";
    for (HWND pane : panes) {
        EXPECT_TRUE(::GetWindowLongPtrW(pane, GWL_STYLE) & WS_VISIBLE) << "placing shows or hides nothing";
    }
    // Created without WS_VISIBLE, to show that SetPane places a pane without showing it.
    const HWND hidden = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, splitter, nullptr, nullptr, nullptr);
    splitter.SetPane(1, hidden);
    EXPECT_FALSE(::GetWindowLongPtrW(hidden, GWL_STYLE) & WS_VISIBLE);
    // 155 is the position 150 plus kBarWidth, which this literal takes as 5; the pane reaches the
    // right and bottom edges.
    EXPECT_TRUE(SameRect(ChildRect(hidden), RECT{155, 0, kWidth, kHeight}));
}

// Each requested position is clamped so both panes keep the minimum width; when the window cannot
// hold both minimums the bar goes to the middle, and when it cannot hold the bar the position is
// 0.
TEST_F(SplitterTest, BarIsClampedInsideTheWindow)
{
    const int minimum = splitter.GetMinPaneWidth();
    const int bar = VerticalSplitter::kBarWidth;
    const struct {
        int width;
        int requested;
        int expected;
    } cases[] = {
        {kWidth, -50, minimum},
        {kWidth, 0, minimum},
        {kWidth, 10000, kWidth - bar - minimum},
        {kWidth, kWidth - bar - minimum + 1, kWidth - bar - minimum},
        {kWidth, 300, 300},
        {40, 30, (40 - bar) / 2}, // narrower than both minimums: the middle
        {3, 30, 0},               // narrower than the bar itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", asked " << c.requested);
        // Proportional mode is off in every case, so the width change itself does not rescale the
        // position.
        splitter.SetProportional(false);
        ASSERT_TRUE(splitter.SetWindowPos(nullptr, 0, 0, c.width, kHeight, SWP_NOZORDER | SWP_NOMOVE));
        (void)splitter.SetSplitterPos(c.requested); // moved or not, the position is checked below
        EXPECT_EQ(splitter.GetSplitterPos(), c.expected);
        // A window narrower than the bar cannot hold it; the check is only made where it can.
        if (c.width >= bar) {
            EXPECT_LE(splitter.GetSplitterPos() + bar, c.width) << "the bar stays in the window";
        }
        ExpectPanesBesideBar();
    }
}

// In proportional mode the bar keeps its share of the width that is not the bar, and the share
// survives a clamp.
TEST_F(SplitterTest, ProportionalModeKeepsTheShareOnResize)
{
    splitter.SetProportional(true);
    (void)splitter.SetSplitterPos(150); // the share is what is checked
    // The share at the start: 150 of the 600 pixels less the bar.
    const double share = 150.0 / (kWidth - VerticalSplitter::kBarWidth);
    for (int width : {1200, 900, 300, kWidth}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        ASSERT_TRUE(splitter.SetWindowPos(nullptr, 0, 0, width, kHeight, SWP_NOZORDER | SWP_NOMOVE));
        // Within 1 pixel, for rounding to whole pixels.
        EXPECT_NEAR(splitter.GetSplitterPos(), share * (width - VerticalSplitter::kBarWidth), 1.0);
        ExpectPanesBesideBar();
    }
    // Back at 600 the position is exactly 150 again, so the share was kept rather than recomputed
    // from a rounded position.
    EXPECT_EQ(splitter.GetSplitterPos(), 150) << "back at the first width, back at the first position";

    // Squeezed below the minimum and grown again: the share survives the clamping.
    ASSERT_TRUE(splitter.SetWindowPos(nullptr, 0, 0, 60, kHeight, SWP_NOZORDER | SWP_NOMOVE));
    ASSERT_TRUE(splitter.SetWindowPos(nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOMOVE));
    EXPECT_EQ(splitter.GetSplitterPos(), 150);

    // With proportional mode off the position stays at 150 pixels from the left edge.
    splitter.SetProportional(false);
    ASSERT_TRUE(splitter.SetWindowPos(nullptr, 0, 0, 1000, kHeight, SWP_NOZORDER | SWP_NOMOVE));
    EXPECT_EQ(splitter.GetSplitterPos(), 150) << "not proportional: the distance from the left edge stays";
}

// A drag starts only from a press on the bar, keeps the grab offset, moves the panes while it
// lasts, and ends with the release.
TEST_F(SplitterTest, DraggingTheBarMovesItAndTheMouseElsewhereDoesNot)
{
    (void)splitter.SetSplitterPos(150); // a known start
    const int y = 100;
    // A press beside the bar starts nothing.
    splitter.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, y));
    splitter.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(160, y));
    splitter.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(160, y));
    EXPECT_EQ(splitter.GetSplitterPos(), 150);

    // Grabbed 2 pixels into the bar, moved, released: the bar keeps the grab offset.
    splitter.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(152, y));
    EXPECT_TRUE(splitter.IsDragging());
    splitter.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, y));
    // 198 is the mouse at 200 less the 2-pixel grab offset.
    EXPECT_EQ(splitter.GetSplitterPos(), 198) << "full drag: the panes follow during the move";
    ExpectPanesBesideBar();
    // Cast through WORD so that the lParam carries x = -400, a point left of the window, as
    // coordinates come under mouse capture.
    splitter.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-400), y));
    EXPECT_EQ(splitter.GetSplitterPos(), splitter.GetMinPaneWidth()) << "dragged out of the window: clamped";
    // The release at 262 puts the bar at 260, 262 less the offset, and ends the drag.
    splitter.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(262, y));
    EXPECT_FALSE(splitter.IsDragging());
    EXPECT_EQ(splitter.GetSplitterPos(), 260);
    // The mouse capture taken for the drag is given back.
    EXPECT_NE(::GetCapture(), splitter.Get());
    ExpectPanesBesideBar();

    // Moves after the release do nothing.
    splitter.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(300, y));
    EXPECT_EQ(splitter.GetSplitterPos(), 260);
}

// The resize cursor is shown only over the bar, and a WM_SETCURSOR for a pane is left to the pane.
TEST_F(SplitterTest, ResizeCursorOnlyOverTheBar)
{
    (void)splitter.SetSplitterPos(150); // a known start
    // With no left pane, the splitter itself is the window under the cursor there.
    splitter.SetPane(0, nullptr);       // nothing over the left area: the splitter answers there
    HCURSOR resize = ::LoadCursorW(nullptr, IDC_SIZEWE);
    // WM_SETCURSOR carries the hit-test code and the mouse message but no position, so the cursor
    // is really moved and the splitter reads where it is.
    const LPARAM overClient = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);

    POINT onBar{152, 100};
    ::ClientToScreen(splitter, &onBar);
    ASSERT_TRUE(::SetCursorPos(onBar.x, onBar.y));
    ::SetCursor(nullptr);
    EXPECT_EQ(splitter.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(splitter.Get()), overClient), TRUE);
    EXPECT_EQ(::GetCursor(), resize);

    POINT beside{60, 100};
    ::ClientToScreen(splitter, &beside);
    ASSERT_TRUE(::SetCursorPos(beside.x, beside.y));
    ::SetCursor(nullptr);
    splitter.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(splitter.Get()), overClient);
    EXPECT_NE(::GetCursor(), resize);

    // A pane's own WM_SETCURSOR that reaches the splitter first is the pane's to answer.
    ASSERT_TRUE(::SetCursorPos(onBar.x, onBar.y));
    // The window named in wParam is a pane, so the splitter answers FALSE and leaves the cursor to
    // the default handling.
    EXPECT_EQ(splitter.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(panes[1]), overClient), FALSE);
}

// The splitter passes its panes' WM_COMMAND and WM_NOTIFY on to its parent, and the parent's
// result back to the sender.
TEST_F(SplitterTest, PaneCommandsAndNotificationsReachTheFrame)
{
    std::vector<UINT> seen;
    // idFrom 1002 and a tree-view selection code, only to check that the header reaches the frame
    // unchanged.
    NMHDR header{panes[1], 1002, static_cast<UINT>(TVN_SELCHANGEDW)};
    host.handler = [&](WindowMessage& m) {
        if (m.message == WM_COMMAND || m.message == WM_NOTIFY) {
            seen.push_back(m.message);
            m.result = m.message == WM_NOTIFY ? 1234 : 0;
            if (m.message == WM_NOTIFY) {
                // The frame gets the same NMHDR pointer, not a copy.
                EXPECT_EQ(reinterpret_cast<NMHDR*>(m.lParam), &header);
            } else {
                EXPECT_EQ(LOWORD(m.wParam), 77);
                EXPECT_EQ(HIWORD(m.wParam), BN_CLICKED);
            }
            return true;
        }
        return false;
    };
    // As a pane's control would send them to its parent, the splitter.
    ::SendMessageW(splitter, WM_COMMAND, MAKEWPARAM(77, BN_CLICKED), reinterpret_cast<LPARAM>(panes[0]));
    // 1234 is the frame's answer, returned through the splitter.
    EXPECT_EQ(::SendMessageW(splitter, WM_NOTIFY, 1002, reinterpret_cast<LPARAM>(&header)), 1234)
        << "the frame's answer goes back to the pane";
    EXPECT_EQ(seen, (std::vector<UINT>{WM_COMMAND, WM_NOTIFY}));
}

// ---------------------------------------------------------------------------------------
// Multi-pane status bar

class StatusBarTest : public ::testing::Test {
protected:
    // Panes 0, 1 and 2; pane 0 is the default pane, which takes the width left by 220 for pane 1
    // and 190 for pane 2.
    void SetUp() override
    {
        ASSERT_NE(host.Create(700, 300), nullptr);
        ASSERT_NE(bar.Create(host, L"Ready", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                             0xE801),
                  nullptr);
        const int ids[] = {0, 1, 2};
        ASSERT_TRUE(bar.SetPanes(ids, 3));
        ASSERT_TRUE(bar.SetPaneWidth(1, 220));
        ASSERT_TRUE(bar.SetPaneWidth(2, 190));
    }

    // SB_GETPARTS with 0 returns the part count; the second call fills each part's right edge.
    std::vector<int> Edges()
    {
        std::vector<int> edges(static_cast<size_t>(bar.SendMessage(SB_GETPARTS, 0, 0)));
        bar.SendMessage(SB_GETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
        return edges;
    }

    TestHost host;
    MultiPaneStatusBar bar;
};

// The default pane takes what remains and the size grip widens the last pane.
TEST_F(StatusBarTest, DefaultPaneTakesTheRestAndTheOthersKeepTheirWidths)
{
    // The grip's width; with a 17-pixel scroll bar and a 2-pixel edge it is 19, and at 700 the
    // edges are 271, 491 and 700.
    const int grip = ::GetSystemMetrics(SM_CXVSCROLL) + ::GetSystemMetrics(SM_CXEDGE);
    for (int width : {700, 900, 500}) {
        SCOPED_TRACE(testing::Message() << "frame width " << width);
        ASSERT_TRUE(host.SetWindowPos(nullptr, 0, 0, width, 300, SWP_NOZORDER | SWP_NOMOVE));
        // The host has no handler that lays the bar out, so the layout is asked for after each
        // resize.
        bar.UpdateLayout();
        const RECT barRect = ChildRect(bar);
        EXPECT_EQ(barRect.right - barRect.left, width) << "the bar spans the frame";
        EXPECT_EQ(barRect.bottom, 300) << "along the bottom edge";
        const std::vector<int> edges = Edges();
        ASSERT_EQ(edges.size(), 3u);
        EXPECT_EQ(edges[2], width);
        EXPECT_EQ(edges[2] - edges[1], 190 + grip) << "the grip is drawn inside the last pane";
        EXPECT_EQ(edges[1] - edges[0], 220);
        EXPECT_EQ(edges[0], width - 220 - 190 - grip);
    }
    // Pane 0 takes the rest and has no width of its own; index 7 does not exist, and -1 is not a
    // width; pane 1 keeps 220.
    EXPECT_FALSE(bar.SetPaneWidth(0, 100)) << "the default pane has no width of its own";
    EXPECT_FALSE(bar.SetPaneWidth(7, 100)) << "no such pane";
    EXPECT_FALSE(bar.SetPaneWidth(1, -1));
    EXPECT_EQ(bar.GetPaneWidth(1), 220);

    // Too narrow for the fixed panes: no edge goes left of the one before it.
    ASSERT_TRUE(host.SetWindowPos(nullptr, 0, 0, 200, 300, SWP_NOZORDER | SWP_NOMOVE));
    bar.UpdateLayout();
    const std::vector<int> edges = Edges();
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_GE(edges[0], 0);
    EXPECT_LE(edges[0], edges[1]);
    EXPECT_LE(edges[1], edges[2]);
}

// Pane texts are read back by index, and entering and leaving simple mode leaves them as they were
// set.
TEST_F(StatusBarTest, PaneTextsAndSimpleModeForMenuPrompts)
{
    // The text given at creation belongs to pane 0.
    EXPECT_EQ(bar.GetPaneText(0), L"Ready") << "the creation text is the default pane's";
    EXPECT_TRUE(bar.SetPaneText(1, L"Streaming state: Running"));
    EXPECT_TRUE(bar.SetPaneText(2, L"Current sampling rate: 44.100 kHz"));
    // Index 3 does not exist: setting fails and getting returns an empty string.
    EXPECT_FALSE(bar.SetPaneText(3, L"no such pane"));
    EXPECT_EQ(bar.GetPaneText(1), L"Streaming state: Running");
    EXPECT_EQ(bar.GetPaneText(2), L"Current sampling rate: 44.100 kHz");
    EXPECT_EQ(bar.GetPaneText(3), L"");

    EXPECT_FALSE(bar.IsSimple());
    // Simple mode shows one text across the bar, such as a menu prompt.
    bar.SetSimple(true);
    EXPECT_TRUE(bar.IsSimple());
    EXPECT_TRUE(bar.SetSimpleText(L"Quit the application"));
    EXPECT_EQ(bar.GetSimpleText(), L"Quit the application");
    // Pane texts survive simple mode and can still be changed while it lasts.
    EXPECT_EQ(bar.GetPaneText(1), L"Streaming state: Running") << "panes keep their texts while simple";
    // A notification that rewrites a pane while a menu is open.
    EXPECT_TRUE(bar.SetPaneText(1, L"Streaming state: Down"));
    bar.SetSimple(false);
    EXPECT_FALSE(bar.IsSimple());
    EXPECT_EQ(bar.GetPaneText(0), L"Ready");
    EXPECT_EQ(bar.GetPaneText(1), L"Streaming state: Down");
}

// Destroying the parent destroys the control; the wrapper notices, clears its handle, and later
// calls fail.
TEST_F(StatusBarTest, ParentDestroyedFirstLeavesNoStaleHandle)
{
    HWND control = bar.Get();
    ASSERT_TRUE(host.DestroyWindow());
    EXPECT_FALSE(::IsWindow(control));
    EXPECT_EQ(bar.Get(), nullptr);
    EXPECT_FALSE(bar.SetPaneText(1, L"late"));
}

// ---------------------------------------------------------------------------------------
// Command bar

// A frame with the File and Help menus of the panel; it records what a frame receives
// from the popups.
class CommandBarTest : public ::testing::Test {
protected:
    // The timer id for the guard that ends a menu nobody closed.
    static constexpr UINT_PTR kGuardTimer = 77;

    // The bar is a child of the host with CCS_NORESIZE and CCS_NOPARENTALIGN, so it does not size
    // or align itself to the host; File holds Exit and Help holds About.
    void SetUp() override
    {
        ASSERT_NE(host.Create(500, 300), nullptr);
        host.handler = [this](WindowMessage& m) { return OnFrameMessage(m); };
        ASSERT_NE(bar.Create(host, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_FLAT |
                                       TBSTYLE_LIST | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN),
                  nullptr);
        HMENU menu = ::CreateMenu();
        HMENU file = ::CreatePopupMenu();
        HMENU help = ::CreatePopupMenu();
        ASSERT_TRUE(menu && file && help);
        ::AppendMenuW(file, MF_STRING, ID_TEST_EXIT, L"E&xit");
        ::AppendMenuW(help, MF_STRING, ID_TEST_ABOUT, L"&About");
        ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
        ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
        // The bar keeps the menu: attaching another destroys it, as the next test shows.
        ASSERT_TRUE(bar.AttachMenu(menu));
        // Kept to compare with the popups that WM_INITMENUPOPUP names.
        filePopup = file;
        helpPopup = help;
    }

    bool OnFrameMessage(WindowMessage& m)
    {
        // As the panel's frame does: the popups' owner chains their owner-draw messages.
        if (bar.ProcessOwnerDrawMessage(m)) {
            return true;
        }
        switch (m.message) {
        case WM_INITMENUPOPUP:
            // A high word of FALSE means the popup is not the window menu; onPopup lets a test
            // post keys or moves into the open menu.
            if (HIWORD(m.lParam) == FALSE) {
                popups.push_back(reinterpret_cast<HMENU>(m.wParam));
                if (onPopup) {
                    onPopup(reinterpret_cast<HMENU>(m.wParam));
                }
            }
            return false;
        // A 10-second guard for each menu loop, killed when the loop ends.
        case WM_ENTERMENULOOP:
            ::SetTimer(host, kGuardTimer, 10000, nullptr);
            return false;
        case WM_EXITMENULOOP:
            ::KillTimer(host, kGuardTimer);
            // WaitForMenus counts these.
            ++menuLoopsEnded;
            return false;
        case WM_TIMER:
            if (m.wParam == kGuardTimer) {
                // A menu nobody closed: end it so that the test fails instead of hanging.
                ::KillTimer(host, kGuardTimer);
                // guardFired lets a test fail if its menus had to be ended this way.
                guardFired = true;
                ::EndMenu();
                return true;
            }
            return false;
        // Counted so a test can check that the frame sees selection changes, which feed its menu
        // prompts.
        case WM_MENUSELECT:
            ++menuSelects;
            return false;
        // Chosen commands are recorded and claimed.
        case WM_COMMAND:
            commands.push_back(LOWORD(m.wParam));
            return true;
        default:
            return false;
        }
    }

    // Posted to the host, because the menu's modal loop reads the thread's queue; 1 is the repeat
    // count.
    void PostKey(WPARAM key) { ::PostMessageW(host, WM_KEYDOWN, key, 1); }

    // The message as the frame's loop would give it to PreTranslateMessage; the result says
    // whether the bar took it.
    bool Filter(UINT message, WPARAM wParam, LPARAM lParam = 0, HWND window = nullptr)
    {
        MSG msg{window != nullptr ? window : host.Get(), message, wParam, lParam, 0, {}};
        return bar.PreTranslateMessage(msg);
    }

    // Alt pressed and released with no key between.
    bool AltAlone()
    {
        // Bit 29 is Alt held; on the key-up, bits 30 and 31 mark a key that was down and is now
        // released. Alt alone is the down left to the window and the up taken by the bar.
        const bool down = Filter(WM_SYSKEYDOWN, VK_MENU, 1 << 29);
        return Filter(WM_SYSKEYUP, VK_MENU, (1 << 29) | (1u << 30) | (1u << 31)) && !down;
    }

    // Waits until `count` menu loops have ended (and the bar has left its tracking).
    bool WaitForMenus(int count)
    {
        // A menu loop may end before the bar leaves its tracking, so both must hold.
        return PumpUntil([&] { return menuLoopsEnded >= count && bar.GetOpenPopup() < 0; });
    }

    POINT ButtonCentre(int index)
    {
        // TB_GETITEMRECT gives the button in the toolbar's client coordinates.
        RECT r{};
        ::SendMessageW(bar.GetToolBar(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    TestHost host;
    CommandBar bar;
    HMENU filePopup = nullptr;
    HMENU helpPopup = nullptr;
    std::vector<HMENU> popups;
    std::vector<WORD> commands;
    std::function<void(HMENU)> onPopup;
    int menuLoopsEnded = 0;
    int menuSelects = 0;
    bool guardFired = false;
};

// One button per popup, with the popup's text and mnemonic.
TEST_F(CommandBarTest, OneButtonPerPopupWithItsText)
{
    EXPECT_EQ(bar.GetButtonCount(), 2);
    EXPECT_EQ(bar.GetButtonText(0), L"&File");
    EXPECT_EQ(bar.GetButtonText(1), L"&Help");
    EXPECT_EQ(::GetSubMenu(bar.GetMenu(), 0), filePopup);
    EXPECT_EQ(::GetWindowLongPtrW(bar.GetToolBar(), GWL_STYLE) & (TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER),
              TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER);

    // The bar is as big as its buttons, for the rebar band.
    SIZE ideal{};
    // TB_GETMAXSIZE is the size all buttons need; the bar's width matches it.
    ASSERT_TRUE(::SendMessageW(bar.GetToolBar(), TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
    const RECT r = bar.GetWindowRect();
    EXPECT_EQ(r.right - r.left, ideal.cx);
    EXPECT_GT(r.bottom - r.top, 10);

    // A menu with a top-level command: only the popups become buttons.
    HMENU mixed = ::CreateMenu();
    ::AppendMenuW(mixed, MF_STRING, 1, L"&Command");
    ::AppendMenuW(mixed, MF_POPUP, reinterpret_cast<UINT_PTR>(::CreatePopupMenu()), L"&View");
    EXPECT_TRUE(bar.AttachMenu(mixed));
    // Attaching a new menu destroyed the previous one, which the bar owned.
    EXPECT_FALSE(::IsMenu(filePopup)) << "the previous menu was the bar's and is destroyed";
    EXPECT_EQ(bar.GetButtonCount(), 1);
    EXPECT_EQ(bar.GetButtonText(0), L"&View");
}

// Alt alone and F10 enter keyboard mode with the first button hot; Esc, Alt again or a click leave
// it.
TEST_F(CommandBarTest, AltAndF10EnterKeyboardModeWhereArrowsMoveAndEscLeaves)
{
    EXPECT_TRUE(AltAlone());
    EXPECT_TRUE(bar.IsKeyboardMode());
    EXPECT_EQ(bar.GetHotItem(), 0);

    const struct {
        WPARAM key;
        int hot;
    } moves[] = {{VK_RIGHT, 1}, {VK_RIGHT, 0}, {VK_LEFT, 1}, {VK_LEFT, 0}};
    for (const auto& move : moves) {
        EXPECT_TRUE(Filter(WM_KEYDOWN, move.key)) << "keyboard mode takes the arrows";
        EXPECT_EQ(bar.GetHotItem(), move.hot);
    }
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_ESCAPE));
    EXPECT_FALSE(bar.IsKeyboardMode());
    // -1 is no hot button.
    EXPECT_EQ(bar.GetHotItem(), -1);
    // Outside keyboard mode arrows pass through to the window.
    EXPECT_FALSE(Filter(WM_KEYDOWN, VK_RIGHT)) << "outside keyboard mode the keys are the window's";

    EXPECT_TRUE(Filter(WM_SYSKEYDOWN, VK_F10));
    EXPECT_TRUE(bar.IsKeyboardMode());
    EXPECT_TRUE(AltAlone()) << "Alt again leaves";
    EXPECT_FALSE(bar.IsKeyboardMode());

    // Alt that was part of a shortcut is not Alt alone.
    EXPECT_FALSE(Filter(WM_SYSKEYDOWN, VK_MENU, 1 << 29));
    EXPECT_FALSE(Filter(WM_SYSKEYDOWN, VK_F4, 1 << 29));
    EXPECT_FALSE(Filter(WM_SYSKEYUP, VK_MENU, (1 << 29) | (1u << 30) | (1u << 31)));
    EXPECT_FALSE(bar.IsKeyboardMode());

    // A click elsewhere ends keyboard mode.
    EXPECT_TRUE(AltAlone());
    // The click is not taken by the bar, but it ends keyboard mode.
    EXPECT_FALSE(Filter(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 200)));
    EXPECT_FALSE(bar.IsKeyboardMode());
}

// The bar ignores keys sent to another top-level window, even its mnemonics and Alt alone.
TEST_F(CommandBarTest, KeysOfAnotherTopLevelWindowAreLeftAlone)
{
    TestHost other;
    ASSERT_NE(other.Create(100, 100), nullptr);
    EXPECT_FALSE(Filter(WM_SYSKEYDOWN, 'F', 1 << 29, other));
    EXPECT_FALSE(Filter(WM_SYSKEYDOWN, VK_MENU, 1 << 29, other));
    EXPECT_FALSE(Filter(WM_SYSKEYUP, VK_MENU, (1 << 29) | (1u << 30) | (1u << 31), other));
    EXPECT_FALSE(bar.IsKeyboardMode());
}

// Alt with a mnemonic opens that popup; Esc closes it and leaves the bar in keyboard mode with
// that button hot.
TEST_F(CommandBarTest, AltMnemonicOpensThatPopupAndEscGoesBackToTheBar)
{
    // Esc is posted as soon as the File popup opens, closing it from inside the menu loop.
    onPopup = [this](HMENU) { PostKey(VK_ESCAPE); };
    EXPECT_TRUE(Filter(WM_SYSKEYDOWN, 'F', 1 << 29));
    ASSERT_TRUE(WaitForMenus(1));
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(popups, std::vector<HMENU>{filePopup});
    EXPECT_TRUE(bar.IsKeyboardMode()) << "Esc on the popup leaves the bar highlighted";
    EXPECT_EQ(bar.GetHotItem(), 0);
    EXPECT_TRUE(commands.empty());

    // The character form of the mnemonic, any case.
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_ESCAPE));
    // A lowercase h still matches the Help button's &H.
    EXPECT_TRUE(Filter(WM_SYSCHAR, L'h', 1 << 29));
    ASSERT_TRUE(WaitForMenus(2));
    EXPECT_EQ(popups, (std::vector<HMENU>{filePopup, helpPopup}));
    EXPECT_FALSE(Filter(WM_SYSCHAR, L'q', 1 << 29)) << "not a mnemonic of the bar";
}

// Left and Right inside an open menu close one popup and open its neighbour, so four keys give
// four menu loops.
TEST_F(CommandBarTest, LeftAndRightMoveBetweenOpenPopups)
{
    // One key for each popup that opens: File to Help, Help wrapping to File, File back to Help,
    // then Esc.
    const WPARAM keys[] = {VK_RIGHT, VK_RIGHT, VK_LEFT, VK_ESCAPE};
    size_t next = 0;
    onPopup = [&](HMENU) {
        if (next < std::size(keys)) {
            PostKey(keys[next++]);
        }
    };
    EXPECT_TRUE(Filter(WM_SYSKEYDOWN, 'F', 1 << 29));
    ASSERT_TRUE(WaitForMenus(4));
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(popups, (std::vector<HMENU>{filePopup, helpPopup, filePopup, helpPopup}));
    EXPECT_GT(menuSelects, 0) << "the frame sees the selection for its menu prompts";
}

// Opened from the keyboard, the first item is selected and Enter sends its command to the frame.
TEST_F(CommandBarTest, KeyboardChosenItemReachesTheFrameAsCommand)
{
    // Opened from the keyboard the first item is selected; Enter chooses it.
    onPopup = [this](HMENU) { PostKey(VK_RETURN); };
    EXPECT_TRUE(AltAlone());
    // Right makes Help hot, Down opens it, and the posted Enter chooses About.
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_RIGHT));
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_DOWN));
    ASSERT_TRUE(WaitForMenus(1));
    // The command may arrive after the menu loop has ended, so it is pumped for on its own.
    ASSERT_TRUE(PumpUntil([&] { return !commands.empty(); }));
    EXPECT_EQ(popups, std::vector<HMENU>{helpPopup});
    EXPECT_EQ(commands, std::vector<WORD>{ID_TEST_ABOUT});
    EXPECT_FALSE(bar.IsKeyboardMode());
}

// A click on a button drops its popup down, and the mouse moving onto another button switches to
// that popup.
TEST_F(CommandBarTest, ClickDropsThePopupDownAndHoverMovesToAnother)
{
    bool hovered = false;
    onPopup = [&](HMENU popup) {
        // The move is posted only the first time File opens; the next popup, Help, gets Esc.
        if (popup == filePopup && !hovered) {
            hovered = true;
            // The mouse moves onto Help while File is open (in the frame's coordinates,
            // as the menu's capture delivers it).
            POINT p = ButtonCentre(1);
            ::MapWindowPoints(bar.GetToolBar(), host, &p, 1);
            ::PostMessageW(host, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
        } else {
            PostKey(VK_ESCAPE);
        }
    };
    const POINT file = ButtonCentre(0);
    ::SendMessageW(bar.GetToolBar(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(file.x, file.y));
    // Two loops: File, ended by the move, then Help.
    ASSERT_TRUE(WaitForMenus(2));
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(popups, (std::vector<HMENU>{filePopup, helpPopup}));
}

// Toolbar images go beside matching menu items, drawn by the bar; reloading replaces them, and
// without the bar the frame answers alone.
TEST_F(CommandBarTest, ToolbarImagesGoBesideTheMenuItems)
{
    // 9999 names no resource, and the broken toolbar resource is rejected.
    EXPECT_FALSE(bar.LoadImages(9999)) << "no such resource";
    EXPECT_FALSE(bar.LoadImages(IDR_TEST_BROKEN_TOOLBAR)) << "unknown version";
    ASSERT_TRUE(bar.LoadImages(IDR_TEST_TOOLBAR));
    HBITMAP about = bar.GetItemImage(ID_TEST_ABOUT);
    ASSERT_NE(about, nullptr);
    // ID_TEST_OTHER still gets an image although a separator comes before it in the resource.
    EXPECT_NE(bar.GetItemImage(ID_TEST_OTHER), nullptr) << "the separator takes no image slot";
    EXPECT_EQ(bar.GetItemImage(ID_TEST_EXIT), nullptr);

    // The item with an image is drawn by the bar (Wine would copy a 32-bit bitmap without
    // its alpha); the other keeps no image.
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    ASSERT_TRUE(::GetMenuItemInfoW(helpPopup, ID_TEST_ABOUT, FALSE, &item));
    // HBMMENU_CALLBACK makes the menu ask its owner to measure and draw the item's bitmap.
    EXPECT_EQ(item.hbmpItem, HBMMENU_CALLBACK);
    // Reset so the second query cannot pass on the first one's value.
    item.hbmpItem = nullptr;
    ASSERT_TRUE(::GetMenuItemInfoW(filePopup, ID_TEST_EXIT, FALSE, &item));
    EXPECT_EQ(item.hbmpItem, nullptr);

    // 16 x 15, 32 bits premultiplied: the grey background transparent, the square opaque.
    DIBSECTION dib{};
    ASSERT_EQ(::GetObjectW(about, sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
    EXPECT_EQ(dib.dsBm.bmWidth, 16);
    EXPECT_EQ(dib.dsBm.bmHeight, 15);
    EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
    ASSERT_NE(dib.dsBm.bmBits, nullptr);
    const auto* pixels = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
    // A zero pixel is fully transparent in premultiplied alpha.
    EXPECT_EQ(pixels[0], 0u);
    // Index 7 * 16 + 8 is row 7, column 8 of the 16-pixel-wide image, inside the square.
    EXPECT_EQ(pixels[7 * 16 + 8], 0xFFC81E1Eu);
    DIBSECTION otherDib{};
    ASSERT_EQ(::GetObjectW(bar.GetItemImage(ID_TEST_OTHER), sizeof(otherDib), &otherDib), static_cast<int>(sizeof(otherDib)));
    const auto* other = static_cast<const std::uint32_t*>(otherDib.dsBm.bmBits);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other[0], 0u) << "magenta is a background too";
    EXPECT_EQ(other[7 * 16 + 8], 0xFF1E1EC8u);

    // The frame, as the popups' owner, is asked to measure and draw; the bar answers for
    // its own items only.
    MEASUREITEMSTRUCT measure{ODT_MENU, 0, ID_TEST_ABOUT, 0, 0, 0};
    EXPECT_EQ(host.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), TRUE);
    EXPECT_EQ(measure.itemWidth, 16u);
    EXPECT_EQ(measure.itemHeight, 15u);
    // Exit has no image, so the bar leaves its measuring to the frame.
    MEASUREITEMSTRUCT notOurs{ODT_MENU, 0, ID_TEST_EXIT, 0, 0, 0};
    EXPECT_EQ(host.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&notOurs)), FALSE);

    // Drawn over a white item: the background shows through, the square is opaque.
    BITMAPINFO info{};
    // A 20 by 20 top-down 32-bit canvas (negative height), filled white with zero alpha.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 20, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    BitmapOwner canvas(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(canvas);
    auto* target = static_cast<std::uint32_t*>(bits);
    std::fill(target, target + 20 * 20, 0x00FFFFFFu);
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    {
        SelectObjectScope select(dc, canvas.Get());
        // For menus hwndItem is the popup's handle; the item rectangle from 2,2 to 18,17 is 16 by
        // 15, the image size.
        DRAWITEMSTRUCT draw{ODT_MENU, 0, ID_TEST_ABOUT, ODA_DRAWENTIRE, 0, reinterpret_cast<HWND>(helpPopup), dc,
                            RECT{2, 2, 18, 17}, 0};
        EXPECT_EQ(host.SendMessage(WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)), TRUE);
        ::GdiFlush();
    }
    ::DeleteDC(dc);
    // Canvas pixel 3,3 is image pixel 1,1, the transparent background; the mask ignores alpha.
    EXPECT_EQ(target[3 * 20 + 3] & 0xFFFFFF, 0xFFFFFFu) << "transparent corner";
    // Canvas row 9, column 10 less the 2,2 offset is image row 7, column 8, the same square pixel
    // checked in the bitmap above.
    EXPECT_EQ(target[9 * 20 + 10] & 0xFFFFFF, 0xC81E1Eu) << "opaque square";

    // Loading again replaces the images; the old ones are deleted.
    ASSERT_TRUE(bar.LoadImages(IDR_TEST_TOOLBAR));
    // GetObjectType returns 0 for a deleted object.
    EXPECT_EQ(::GetObjectType(about), 0u) << "the old image is deleted";
    EXPECT_EQ(host.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), TRUE);

    // Without the bar the frame answers alone.
    ASSERT_TRUE(bar.DestroyWindow());
    EXPECT_EQ(host.SendMessage(WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)), FALSE);
}

// ---------------------------------------------------------------------------------------
// Hyperlink

class LinkDialog : public DialogImpl<LinkDialog> {
public:
    // Adds no handling of its own: it only shows IDD_TEST_LINK.
    enum { IDD = IDD_TEST_LINK };
    bool ProcessWindowMessage(WindowMessage&) { return false; }
};

// Counts navigations instead of opening the address.
class CountingLink : public Hyperlink {
public:
    int navigations = 0;

protected:
    void Navigate() override { ++navigations; }
};

class HyperlinkTest : public ::testing::Test {
protected:
    // The dialog is shown so the link can take the focus and paint; the template's static is
    // subclassed into the link.
    void SetUp() override
    {
        ASSERT_NE(host.Create(400, 200), nullptr);
        ASSERT_NE(dialog.Create(host), nullptr);
        dialog.ShowWindow(SW_SHOW);
        control = dialog.GetDlgItem(IDC_TEST_LINK);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(link.SubclassWindow(control));
        link.SetHyperLink(L"https://www.brakmoor.example/");
    }

    TestHost host;
    LinkDialog dialog;
    CountingLink link;
    HWND control = nullptr;
};

// The link takes the static's text as its label, adds WS_TABSTOP and SS_NOTIFY, and draws in an
// underlined copy of the dialog's font.
TEST_F(HyperlinkTest, TakesTheStaticWithItsLabelAndTheDialogFontUnderlined)
{
    EXPECT_EQ(link.Get(), control);
    // A control already taken cannot be subclassed a second time.
    EXPECT_FALSE(link.SubclassWindow(control)) << "one object per control";
    EXPECT_EQ(link.GetLabel(), L"Visit the maker") << "the template's text stays the label";
    EXPECT_EQ(link.GetHyperLink(), L"https://www.brakmoor.example/");
    link.SetLabel(L"www.brakmoor.example");
    wchar_t text[64]{};
    ::GetWindowTextW(control, text, 64);
    EXPECT_STREQ(text, L"www.brakmoor.example");

    const LONG_PTR style = ::GetWindowLongPtrW(control, GWL_STYLE);
    EXPECT_TRUE(style & WS_TABSTOP);
    EXPECT_TRUE(style & SS_NOTIFY);
    // A static without SS_NOTIFY answers HTTRANSPARENT and lets clicks pass to its parent; the
    // link answers HTCLIENT.
    EXPECT_EQ(::SendMessageW(control, WM_NCHITTEST, 0, 0), HTCLIENT) << "not transparent to the mouse";

    LOGFONTW dialogFont{};
    LOGFONTW linkFont{};
    ASSERT_NE(link.GetLinkFont(), nullptr);
    ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(dialog.SendMessage(WM_GETFONT)), sizeof(dialogFont), &dialogFont));
    ASSERT_TRUE(::GetObjectW(link.GetLinkFont(), sizeof(linkFont), &linkFont));
    EXPECT_TRUE(linkFont.lfUnderline);
    // The underlined copy keeps the dialog font's height and face.
    EXPECT_EQ(linkFont.lfHeight, dialogFont.lfHeight);
    EXPECT_STREQ(linkFont.lfFaceName, dialogFont.lfFaceName);
}

// Painted into a DIB through WM_PRINTCLIENT, the link uses the readable link colour for its text
// and underline, and it sets the hand cursor.
TEST_F(HyperlinkTest, DrawsInTheLinkColourWithTheHandCursor)
{
    const RECT client = link.GetClientRect();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    // A top-down canvas the size of the link's client area.
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    BitmapOwner canvas(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(canvas);
    HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    {
        SelectObjectScope select(dc, canvas.Get());
        ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        ::GdiFlush();
    }
    ::DeleteDC(dc);
    const COLORREF colour = Hyperlink::ReadableLinkColour(::GetSysColor(COLOR_HOTLIGHT), ::GetSysColor(COLOR_BTNFACE));
    // DIB pixels are 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so the channels are reordered
    // before comparing.
    const std::uint32_t wanted = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    int linkPixels = 0;
    // Pixels in the link colour are counted, ignoring alpha.
    for (int i = 0; i < client.right * client.bottom; ++i) {
        linkPixels += (pixels[i] & 0xFFFFFF) == wanted ? 1 : 0;
    }
    EXPECT_GT(linkPixels, 20) << "text and underline in the link colour";

    ::SetCursor(nullptr);
    EXPECT_EQ(::SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND));
}

// A link colour that stands out from the background is kept; a pale one on a light background is
// replaced by the same fixed colour in both such cases.
TEST(HyperlinkColourTest, LinkColourUnlessItVanishesIntoTheBackground)
{
    const struct {
        COLORREF link;
        COLORREF background;
        COLORREF drawn;
    } cases[] = {
        {RGB(0, 102, 204), RGB(240, 240, 240), RGB(0, 102, 204)},   // Windows' default scheme
        {RGB(255, 255, 0), RGB(0, 0, 0), RGB(255, 255, 0)},         // a high-contrast scheme
        {RGB(224, 224, 224), RGB(240, 240, 240), RGB(0, 102, 204)}, // Wine's default scheme
        {RGB(200, 200, 200), RGB(255, 255, 255), RGB(0, 102, 204)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hyperlink::ReadableLinkColour(c.link, c.background), c.drawn);
    }
}

// A press and release inside the link, Enter or Space navigate once; a release outside, a release
// without a press or another key navigate never.
TEST_F(HyperlinkTest, ClickEnterAndSpaceOpenTheAddress)
{
    const RECT client = link.GetClientRect();
    const struct {
        const char* what;
        std::function<void()> act;
        int navigations;
    } cases[] = {
        {"click", [&] {
             ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
             ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
         }, 1},
        {"press inside, release outside", [&] {
             ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
             ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(client.right + 20, 3));
         }, 0},
        {"release without a press", [&] { ::SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3)); }, 0},
        {"Enter", [&] { ::SendMessageW(control, WM_KEYDOWN, VK_RETURN, 1); }, 1},
        {"Space", [&] { ::SendMessageW(control, WM_KEYDOWN, VK_SPACE, 1); }, 1},
        {"another key", [&] { ::SendMessageW(control, WM_KEYDOWN, 'A', 1); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset per case, so each expectation counts only its own action.
        link.navigations = 0;
        c.act();
        EXPECT_EQ(link.navigations, c.navigations);
    }
    // The earlier press gave the link the focus.
    EXPECT_EQ(::GetFocus(), control) << "a click gives the link the focus";

    // In a dialog, Enter on the focused link is the link's, not the default button's.
    MSG enter{control, WM_KEYDOWN, VK_RETURN, 1, 0, {}};
    // DLGC_WANTMESSAGE for Enter makes the dialog manager pass the key to the link instead of the
    // default button.
    EXPECT_TRUE(::SendMessageW(control, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTMESSAGE);
}

// Destroying the dialog destroys the control, and the link clears its handle.
TEST_F(HyperlinkTest, DestroyedDialogDetachesTheLink)
{
    ASSERT_TRUE(dialog.DestroyWindow());
    EXPECT_EQ(link.Get(), nullptr);
    EXPECT_FALSE(::IsWindow(control));
}

// ---------------------------------------------------------------------------------------
// Nothing leaked: each class made and destroyed 20 times.

struct GuiCounts {
    // The process's GDI object count.
    DWORD gdi;
    // The process's USER object count.
    DWORD user;
};
// Both counts for this process.
GuiCounts Counts()
{
    return {::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS),
            ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS)};
}

// Where the platform counts (Windows), the counts come back to where they were. Wine
// answers 0 for both, so each case also checks its own handles after destruction.
void ExpectNoLeak(const char* what, const std::function<void()>& makeAndDestroy)
{
    // A failed ASSERT inside makeAndDestroy returns from that run only; the counts are still
    // compared.
    SCOPED_TRACE(what);
    // The first run is left out of the count, because it registers window classes and caches
    // system cursors and fonts.
    makeAndDestroy(); // classes registered, cursors and fonts of the system cached
    PumpPending();
    const GuiCounts before = Counts();
    for (int i = 0; i < 20; ++i) {
        makeAndDestroy();
    }
    // Destruction may leave messages queued; they are handled before counting.
    PumpPending();
    const GuiCounts after = Counts();
    EXPECT_EQ(after.gdi, before.gdi);
    EXPECT_EQ(after.user, before.user);
}

TEST(ToolkitLeakTest, EveryClassGivesBackWhatItTook)
{
    TestHost host;
    ASSERT_NE(host.Create(600, 400), nullptr);

    // The splitter's destructor destroys its window.
    ExpectNoLeak("splitter", [&] {
        HWND window = nullptr;
        {
            VerticalSplitter splitter;
            window = splitter.Create(host, RECT{0, 0, 300, 200}, WS_VISIBLE, 1);
            ASSERT_NE(window, nullptr);
            splitter.SetProportional(true);
            (void)splitter.SetSplitterPos(100); // the position is not the point here
        }
        EXPECT_FALSE(::IsWindow(window));
    });

    ExpectNoLeak("status bar", [&] {
        HWND window = nullptr;
        {
            MultiPaneStatusBar bar;
            window = bar.Create(host, L"Ready", WS_VISIBLE | SBARS_SIZEGRIP, 0xE801);
            ASSERT_NE(window, nullptr);
            const int ids[] = {0, 1, 2};
            EXPECT_TRUE(bar.SetPanes(ids, 3));
            EXPECT_TRUE(bar.SetPaneText(2, L"text"));
        }
        EXPECT_FALSE(::IsWindow(window));
    });

    // The bar, held in a rebar band, destroys its window, its attached menu and its images with
    // itself; the rebar is destroyed at the end so the USER count comes back.
    ExpectNoLeak("command bar in a rebar", [&] {
        HWND window = nullptr;
        HMENU menu = ::CreateMenu();
        HMENU help = ::CreatePopupMenu();
        ::AppendMenuW(help, MF_STRING, ID_TEST_ABOUT, L"&About");
        ::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
        HBITMAP image = nullptr;
        // A plain rebar: the frame's own is the panel's to build.
        INITCOMMONCONTROLSEX init{sizeof(init), ICC_COOL_CLASSES};
        ::InitCommonControlsEx(&init);
        // Made on each run and destroyed at its end.
        HWND rebar = ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 100, 30, host,
                                       nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(rebar, nullptr);
        {
            CommandBar bar;
            window = bar.Create(host, WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST);
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(bar.AttachMenu(menu));
            EXPECT_TRUE(bar.LoadImages(IDR_TEST_TOOLBAR));
            image = bar.GetItemImage(ID_TEST_ABOUT);
            REBARBANDINFOW band{};
            // The size constant for a version 6 band structure.
            band.cbSize = REBARBANDINFOW_V6_SIZE;
            band.fMask = RBBIM_CHILD;
            band.hwndChild = bar;
            EXPECT_TRUE(::SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band)));
        }
        EXPECT_FALSE(::IsWindow(window));
        // The attached menu was the bar's and is gone with it.
        EXPECT_FALSE(::IsMenu(menu));
        EXPECT_EQ(::GetObjectType(image), 0u);
        ::DestroyWindow(rebar);
    });

    // The link's underlined font is deleted along with the link.
    ExpectNoLeak("hyperlink", [&] {
        HFONT font = nullptr;
        {
            LinkDialog dialog;
            ASSERT_NE(dialog.Create(host), nullptr);
            Hyperlink link;
            ASSERT_TRUE(link.SubclassWindow(dialog.GetDlgItem(IDC_TEST_LINK)));
            link.SetHyperLink(L"https://www.brakmoor.example/");
            font = link.GetLinkFont();
            EXPECT_NE(font, nullptr);
        } // the link goes first and takes its control with it, then the dialog
        EXPECT_EQ(::GetObjectType(font), 0u);
    });

    // The page's window is destroyed with the page at the end of each run.
    ExpectNoLeak("resizing page", [&] {
        ResizePage page;
        ASSERT_NE(page.Create(host), nullptr);
        EXPECT_TRUE(page.SetWindowPos(nullptr, 0, 0, 500, 300, SWP_NOZORDER));
    });
}

} // namespace
