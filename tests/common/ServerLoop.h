#pragma once
// Runs a library server's receive loop, server.Run(stop, device change), on a thread of its
// own until Stop (or the end of the object).
#include "common/TestWait.h"
#include "driverlib/OxluneServer.h"
#include "winsupport/WnEvent.h"

#include <thread>

class ServerLoop {
public:
    explicit ServerLoop(OxluneServer& server) : m_server(server)
    {
        m_stop.Create(true, false);
        m_deviceChange.Create(false, false);
        m_done.Create(true, false);
    }
    ~ServerLoop() { Stop(); }
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    void Start()
    {
        m_thread = std::thread([this] {
            m_server.Run(m_stop.Get(), m_deviceChange.Get());
            m_done.Set();
        });
    }
    void SignalDeviceChange() { m_deviceChange.Set(); }
    // True when Run has returned by now, without waiting.
    bool HasReturned() { return WaitReturned(0); }
    // True when Run has returned (waits up to guardMs).
    bool WaitReturned(DWORD guardMs = kGuardMs) { return ::WaitForSingleObject(m_done.Get(), guardMs) == WAIT_OBJECT_0; }
    void Stop()
    {
        if (m_thread.joinable()) {
            m_stop.Set();
            m_thread.join();
        }
    }

private:
    OxluneServer& m_server;
    WnEvent m_stop;
    WnEvent m_deviceChange;
    WnEvent m_done;
    std::thread m_thread;
};
