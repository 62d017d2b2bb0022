#include "winsupport/WnPostWindowMessageThread.h"

WnPostWindowMessageThread::WnPostWindowMessageThread()
{
    // Without a stop event the thread's wait fails and it ends; Stop then finds nothing
    // to signal and only waits.
    (void)m_stopEvent.Create(false, false);
}

WnPostWindowMessageThread::~WnPostWindowMessageThread()
{
    // Closes the stop event, then the thread handle (the members' destructors, in reverse
    // order of declaration, after this body); neither signals nor waits.
    m_stopEvent.Close();
}

uint32_t WnPostWindowMessageThread::Stop()
{
    if (m_thread.Get() == nullptr) {
        return 0;
    }
    // A failing signal leaves the thread to end by itself on a failed wait, or never: the
    // wait below then shows the hang rather than hiding it.
    (void)m_stopEvent.Set();
    const uint32_t result = m_thread.Wait(INFINITE);
    // A thread that had already ended on a failed wait never took the signal: left set,
    // it would end the next start's thread at once.
    (void)m_stopEvent.Reset(); // a failed reset leaves a later start to end at once
    return result;
}

uint32_t WnPostWindowMessageThread::Run()
{
    const HANDLE handles[2] = {m_stopEvent.Get(), m_watchedEvent};
    for (;;) {
        const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) {
            // Posting to a window that no longer exists fails; nothing to do about it.
            ::PostMessageW(m_window, m_message, 0, 0);
            continue;
        }
        if (result == WAIT_FAILED) {
            return ::GetLastError();
        }
        return 0;
    }
}
