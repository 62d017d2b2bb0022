#pragma once
// A server's receive loop, OxluneServer::Run, on a thread of its own, with the stop and
// device-change events the loop waits on. The thread ends at Stop or with the object.
#include "driverlib/OxluneServer.h"
#include "driverlib/OxluneStatus.h"
#include "winsupport/WnEvent.h"

#include <windows.h>

#include <thread>

class OxluneServerThread {
public:
    // The server must outlive the thread.
    explicit OxluneServerThread(OxluneServer& server);
    ~OxluneServerThread();
    OxluneServerThread(const OxluneServerThread&) = delete;
    OxluneServerThread& operator=(const OxluneServerThread&) = delete;

    // Starts the loop: 0, the system's error when an event could not be created (nothing
    // runs then), or ERROR_ALREADY_EXISTS while the loop runs already.
    [[nodiscard]] OxluneStatus Start();
    // What the service does on a device-interface arrival or removal. Before Start the
    // signal waits for the loop.
    void SignalDeviceChange();
    // True when Run has returned, waiting up to guardMs for it (0: not at all).
    bool WaitReturned(DWORD guardMs);
    bool HasReturned() { return WaitReturned(0); }
    // Asks the loop to end and waits for its thread; nothing when none was started.
    void Stop();

private:
    OxluneServer& m_server;
    OxluneStatus m_created = 0;
    WnEvent m_stop;
    WnEvent m_deviceChange;
    WnEvent m_done;
    std::thread m_thread;
};
