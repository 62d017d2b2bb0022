#include "driverlib/OxluneServerThread.h"

#include <system_error>

OxluneServerThread::OxluneServerThread(OxluneServer& server) : m_server(server)
{
    // Made here, not at Start, so that a device change signalled before the loop runs is
    // still seen by it.
    m_created = m_stop.Create(true, false);
    if (m_created == 0) {
        m_created = m_deviceChange.Create(false, false);
    }
    if (m_created == 0) {
        m_created = m_done.Create(true, false);
    }
}

OxluneServerThread::~OxluneServerThread()
{
    Stop();
}

OxluneStatus OxluneServerThread::Start()
{
    if (m_created != 0) {
        return m_created;
    }
    if (m_thread.joinable()) {
        return ERROR_ALREADY_EXISTS;
    }
    // A loop started again after Stop runs until the next Stop.
    if (const OxluneStatus status = m_stop.Reset(); status != 0) {
        return status;
    }
    if (const OxluneStatus status = m_done.Reset(); status != 0) {
        return status;
    }
    try {
        m_thread = std::thread([this] {
            m_server.Run(m_stop.Get(), m_deviceChange.Get());
            (void)m_done.Set(); // cannot fail on an event this object created
        });
    } catch (const std::system_error&) {
        return ERROR_NOT_ENOUGH_MEMORY; // no thread could be made
    }
    return 0;
}

void OxluneServerThread::SignalDeviceChange()
{
    (void)m_deviceChange.Set(); // without the event (creation failed) Start refuses to run
}

bool OxluneServerThread::WaitReturned(DWORD guardMs)
{
    return m_done.Get() != nullptr && ::WaitForSingleObject(m_done.Get(), guardMs) == WAIT_OBJECT_0;
}

void OxluneServerThread::Stop()
{
    if (m_thread.joinable()) {
        (void)m_stop.Set(); // cannot fail on an event this object created
        m_thread.join();
    }
}
