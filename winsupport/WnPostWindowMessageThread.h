#pragma once
#include "winsupport/WnCallbacks.h"
#include "winsupport/WnEvent.h"
#include "winsupport/WnThread.h"

#include <windows.h>

#include <cstdint>

// Turns the signalling of a kernel event into a posted window message, so that a window
// thread learns of driver notifications through its message loop and never blocks in a
// wait. The owner fills in window, watched event and message, then starts the thread with
// the object as its callback; it stops it by signalling the stop event and waiting.
class WnPostWindowMessageThread : public WnThreadCallbackInterface {
public:
    // Creates the stop event; a failure leaves it empty (Start's wait then fails at once
    // and the thread ends).
    WnPostWindowMessageThread();
    virtual ~WnPostWindowMessageThread();
    WnPostWindowMessageThread(const WnPostWindowMessageThread&) = delete;
    WnPostWindowMessageThread& operator=(const WnPostWindowMessageThread&) = delete;

    // Fields read by the thread: set them before the thread starts.
    void Set(HWND window, HANDLE watchedEvent, uint32_t message)
    {
        m_window = window;
        m_watchedEvent = watchedEvent;
        m_message = message;
    }
    // Starts the thread on this object (183 when it already runs).
    uint32_t Start() { return m_thread.Start(this, 0, 0); }
    // Signals the stop event and waits for the thread without time-out; 0 when nothing ran.
    uint32_t Stop();

    WnThread& Thread() { return m_thread; }
    WnEvent& StopEvent() { return m_stopEvent; }

    // Waits on the stop event (first) and the watched event; posts the message for every
    // signal of the watched event. Ends on the stop event, and also when the wait itself
    // fails: a failed wait means a handle is no longer valid, and repeating it at once
    // would spin a core without ever succeeding.
    uint32_t Run() override;

private:
    WnThread m_thread;
    HWND m_window = nullptr;
    HANDLE m_watchedEvent = nullptr;
    WnEvent m_stopEvent;
    uint32_t m_message = 0;
};
