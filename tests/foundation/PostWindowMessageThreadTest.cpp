#include "winsupport/WnEvent.h"
#include "winsupport/WnPostWindowMessageThread.h"

#include "testsupport/PollUntil.h"

#include <gtest/gtest.h>

namespace {

constexpr UINT kMessage = WM_APP + 10;

// A message-only window on the test thread that counts the posted messages it is given.
class CountingWindow {
public:
    CountingWindow()
    {
        m_window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~CountingWindow()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    HWND Get() const { return m_window; }
    // Takes every queued kMessage for the window off the queue.
    int Drain()
    {
        int count = 0;
        MSG message;
        while (::PeekMessageW(&message, m_window, kMessage, kMessage, PM_REMOVE)) {
            ++count;
        }
        return count;
    }

private:
    HWND m_window = nullptr;
};

TEST(WnPostWindowMessageThread, PostsForSignalsAndEndsOnStop)
{
    CountingWindow window;
    ASSERT_NE(nullptr, window.Get());
    WnEvent watched;
    ASSERT_EQ(0u, watched.Create(false, false));
    WnPostWindowMessageThread thread;
    thread.Set(window.Get(), watched.Get(), kMessage);
    ASSERT_EQ(0u, thread.Start());
    EXPECT_EQ(183u, thread.Start()) << "a second start while running";

    // Three signals before the window thread looks: between one and three posts, since an
    // auto-reset event may fold signals that come faster than the thread wakes.
    int posted = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0u, watched.Set());
        ::Sleep(20);
    }
    ASSERT_TRUE(PollUntil([&] {
        posted += window.Drain();
        return posted >= 1;
    }));
    ::Sleep(100);
    posted += window.Drain();
    EXPECT_GE(posted, 1);
    EXPECT_LE(posted, 3);

    EXPECT_EQ(0u, thread.Stop());
    EXPECT_EQ(nullptr, thread.Thread().Get());
    ASSERT_EQ(0u, watched.Set());
    ::Sleep(50);
    EXPECT_EQ(0, window.Drain()) << "nothing is posted after the stop";
}

TEST(WnPostWindowMessageThread, StopBeforeWatchedEventEndsWithoutPosting)
{
    CountingWindow window;
    WnEvent watched;
    ASSERT_EQ(0u, watched.Create(true, true));
    WnPostWindowMessageThread thread;
    thread.Set(window.Get(), watched.Get(), kMessage);
    ASSERT_EQ(0u, thread.StopEvent().Set());
    ASSERT_EQ(0u, thread.Start());
    ASSERT_EQ(0u, thread.Thread().Wait(kGuardMs));
    EXPECT_EQ(0, window.Drain());
}

TEST(WnPostWindowMessageThread, FailedWaitEndsTheThreadInsteadOfSpinning)
{
    CountingWindow window;
    // A value that names no object. (A closed handle would not do: its value is handed out
    // again at once, to the stop event or the thread itself.)
    const HANDLE invalid = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0));
    WnPostWindowMessageThread thread;
    thread.Set(window.Get(), invalid, kMessage);
    ASSERT_EQ(0u, thread.Start());
    // Without the fix the thread repeats the failing wait forever and this times out.
    ASSERT_EQ(0u, thread.Thread().Wait(kGuardMs));
    EXPECT_EQ(0, window.Drain());
}

// A thread that ended on a failed wait leaves the stop signal unread when it is stopped; a
// later start with a good event must still run and post.
TEST(WnPostWindowMessageThread, StartAfterAThreadThatEndedOnAFailedWaitRunsAgain)
{
    CountingWindow window;
    ASSERT_NE(nullptr, window.Get());
    WnPostWindowMessageThread thread;
    thread.Set(window.Get(), reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7FFFFFF0)), kMessage);
    ASSERT_EQ(0u, thread.Start());
    ASSERT_TRUE(PollUntil([&] { return ::WaitForSingleObject(thread.Thread().Get(), 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(0u, thread.Stop());

    WnEvent watched;
    ASSERT_EQ(0u, watched.Create(false, false));
    thread.Set(window.Get(), watched.Get(), kMessage);
    ASSERT_EQ(0u, thread.Start());
    ASSERT_EQ(0u, watched.Set());
    int posted = 0;
    EXPECT_TRUE(PollUntil([&] { return (posted += window.Drain()) >= 1; })) << "the new thread ended at once";
    EXPECT_EQ(0u, thread.Stop());
}

} // namespace
