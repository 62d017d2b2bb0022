/*
 * Serves a named pipe in message mode. Start creates the first instance and a listener thread; the
 * listener keeps two instances waiting and hands each connected one to its own client thread. Each
 * client thread reads a message, passes it to the handler and writes back the reply, until the
 * client goes or the stop event is set. All pipe I/O is overlapped, so every wait also watches the
 * manual-reset stop event. Each client thread records its id in m_finished as it ends; the
 * listener joins those at the next connection, and Stop joins the rest.
 */
#include "simulator/SimPipeServer.h"

uint32_t SimPipeServer::Start(const std::wstring& pipeName, uint32_t maxMessage, Handler handler,
                              ClientEvent onConnect, ClientEvent onDisconnect)
{
    m_name = pipeName;
    m_maxMessage = maxMessage;
    m_handler = std::move(handler);
    m_onConnect = std::move(onConnect);
    m_onDisconnect = std::move(onDisconnect);
    if (const uint32_t error = m_stop.Create(true, false); error != 0) {
        return error;
    }
    // The first instance is created here, so that the name exists when Start returns.
    m_firstInstance.Attach(CreateInstance());
    // The error is read before Close can change it. The stop event is closed again, so that Stop
    // treats the server as never started.
    if (!m_firstInstance.Valid()) {
        const DWORD error = ::GetLastError();
        m_firstInstance.Close();
        m_stop.Close();
        return error;
    }
    m_listener = std::thread([this] { Listen(); });
    return 0;
}

void SimPipeServer::Stop()
{
    if (m_stop.Get() == nullptr) {
        return;
    }
    // Cannot fail for an event this object created and holds.
    (void)m_stop.Set();
    if (m_listener.joinable()) {
        m_listener.join();
    }
    // The threads are taken out under the lock and joined outside it: each client thread takes
    // m_mutex as its last step, so joining while holding the lock would wait forever.
    std::list<std::thread> clients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clients.swap(m_clients);
    }
    for (auto& thread : clients) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    m_stop.Close();
}

HANDLE SimPipeServer::CreateInstance()
{
    return ::CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                              m_maxMessage, m_maxMessage, 0, nullptr);
}

void SimPipeServer::Listen()
{
    // Two instances listen at all times, so that a client that connects while another
    // one has just taken an instance still finds the name (no ERROR_FILE_NOT_FOUND).
    constexpr int kListening = 2;
    struct Slot {
        WnHandle pipe;
        WnEvent event;
        OVERLAPPED overlapped{};
        bool pending = false;
        bool connectedAtOnce = false; // no overlapped operation to complete
    } slots[kListening];
    bool running = true;
    for (Slot& slot : slots) {
        // If either event cannot be created, running is false and the loop is skipped.
        running = slot.event.Create(true, false) == 0 && running;
    }
    slots[0].pipe.Attach(m_firstInstance.Detach());
    while (running) {
        // Every slot without a connect in progress gets an instance and starts listening.
        bool retry = false;
        for (Slot& slot : slots) {
            if (slot.pending) {
                continue;
            }
            if (!slot.pipe.Valid()) {
                slot.pipe.Attach(CreateInstance());
                if (!slot.pipe.Valid()) {
                    slot.pipe.Close();
                    retry = true;
                    continue;
                }
            }
            slot.overlapped = OVERLAPPED{};
            slot.overlapped.hEvent = slot.event.Get();
            ::ResetEvent(slot.event.Get());
            slot.connectedAtOnce = false;
            // A client can connect between CreateNamedPipeW and ConnectNamedPipe. Then there is no
            // I/O to wait for, so the event is set by hand and connectedAtOnce skips
            // GetOverlappedResult below.
            if (::ConnectNamedPipe(slot.pipe.Get(), &slot.overlapped)) {
                ::SetEvent(slot.event.Get());
                slot.pending = true;
                slot.connectedAtOnce = true;
            } else {
                const DWORD error = ::GetLastError();
                if (error == ERROR_IO_PENDING) {
                    slot.pending = true;
                } else if (error == ERROR_PIPE_CONNECTED) {
                    ::SetEvent(slot.event.Get());
                    slot.pending = true;
                    slot.connectedAtOnce = true;
                } else {
                    // Any other error discards the instance, and retry makes the wait time out
                    // after 50 ms so a new one is tried.
                    slot.pipe.Close();
                    retry = true;
                }
            }
        }
        HANDLE waits[1 + kListening] = {m_stop.Get(), slots[0].event.Get(), slots[1].event.Get()};
        // Index 0 is the stop event. Since the lowest signalled index is reported, a stop wins
        // over connections that are ready at the same moment.
        const DWORD result = ::WaitForMultipleObjects(1 + kListening, waits, FALSE, retry ? 50 : INFINITE);
        if (result == WAIT_TIMEOUT) {
            continue;
        }
        if (result < WAIT_OBJECT_0 + 1 || result >= WAIT_OBJECT_0 + 1 + kListening) {
            break; // stop, or a failed wait
        }
        Slot& slot = slots[result - WAIT_OBJECT_0 - 1];
        slot.pending = false;
        DWORD ignored = 0;
        if (!slot.connectedAtOnce && !::GetOverlappedResult(slot.pipe.Get(), &slot.overlapped, &ignored, FALSE)) {
            slot.pipe.Close();
            continue;
        }
        Client client;
        ::GetNamedPipeClientProcessId(slot.pipe.Get(), &client.processId);
        // The client's thread owns the instance from here on (Serve closes it).
        const HANDLE pipe = slot.pipe.Detach();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reaping happens only when a new client arrives. Without it, m_clients would keep one
        // finished thread per closed connection until Stop.
        for (const std::thread::id finished : m_finished) {
            for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
                if (it->get_id() == finished) {
                    it->join(); // it has left Serve: returns at once
                    m_clients.erase(it);
                    break;
                }
            }
        }
        m_finished.clear();
        client.id = m_nextId++;
        m_clients.emplace_back([this, pipe, client] { Serve(pipe, client); });
    }
    // A connect still pending uses the slot's OVERLAPPED, so it is cancelled and waited for before
    // the slots go out of scope.
    for (Slot& slot : slots) {
        if (slot.pending && !slot.connectedAtOnce) {
            ::CancelIo(slot.pipe.Get());
            DWORD ignored = 0;
            ::GetOverlappedResult(slot.pipe.Get(), &slot.overlapped, &ignored, TRUE);
        }
    }
}

void SimPipeServer::Serve(HANDLE pipe, Client client)
{
    WnHandle pipeOwner(pipe);
    if (m_onConnect) {
        m_onConnect(client);
    }
    WnEvent doneEvent;
    // If the event cannot be made, done is null and the loop never runs, so the client is
    // disconnected at once.
    const HANDLE done = doneEvent.Create(true, false) == 0 ? doneEvent.Get() : nullptr;
    std::vector<uint8_t> message(m_maxMessage);
    std::vector<uint8_t> reply;
    // Waits for one overlapped transfer or the stop; false when the client is gone.
    auto transfer = [&](bool write, void* data, DWORD size, DWORD* moved) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        ::ResetEvent(done);
        BOOL ok = write ? ::WriteFile(pipe, data, size, moved, &overlapped)
                        : ::ReadFile(pipe, data, size, moved, &overlapped);
        if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
            HANDLE waits[2] = {m_stop.Get(), done};
            // On a stop or a failed wait, the transfer is cancelled and the cancellation is waited
            // for, because overlapped lives on this lambda's stack.
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                ::CancelIo(pipe);
                ::GetOverlappedResult(pipe, &overlapped, moved, TRUE);
                return false;
            }
            ok = ::GetOverlappedResult(pipe, &overlapped, moved, FALSE);
        }
        // A message longer than the buffer fails with ERROR_MORE_DATA after filling it. size + 1
        // lets the caller tell that case from a message of exactly size bytes.
        if (!ok && ::GetLastError() == ERROR_MORE_DATA) {
            *moved = size + 1; // marks an oversized message
            return true;
        }
        return ok != FALSE;
    };
    while (done != nullptr) {
        DWORD size = 0;
        if (!transfer(false, message.data(), m_maxMessage, &size)) {
            break;
        }
        if (size > m_maxMessage) {
            // Drop the rest of an oversized message; the handler sees an empty one.
            DWORD rest = m_maxMessage + 1;
            bool alive = true;
            // Each read takes the next chunk, and the loop ends with the chunk that fits. With
            // m_maxMessage 4096 and a 10000-byte message, the reads are 4096 bytes, 4096 more,
            // then 1808.
            while (alive && rest > m_maxMessage) {
                alive = transfer(false, message.data(), m_maxMessage, &rest);
            }
            if (!alive) {
                break;
            }
            size = 0;
        }
        reply.clear();
        m_handler(client, message.data(), size, reply);
        DWORD written = 0;
        if (!transfer(true, reply.data(), static_cast<DWORD>(reply.size()), &written)) {
            break;
        }
    }
    ::DisconnectNamedPipe(pipe);
    pipeOwner.Close();
    doneEvent.Close();
    if (m_onDisconnect) {
        m_onDisconnect(client);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // This is reported last, so the listener's join of this thread returns as soon as it sees the
    // id.
    m_finished.push_back(std::this_thread::get_id());
}
