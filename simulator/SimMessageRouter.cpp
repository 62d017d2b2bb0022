/*
 * Routes messages between the connections of the control device. Each connection gets a SimClient
 * record on its first request; the record holds a role, a message queue, a notification queue and
 * optional events that are signalled when something is queued. Requests go from any connection to
 * the one registered server and stay in m_pending until the server's reply, which is routed back
 * by connection id and cookie. Notifications go from the server or the driver model to the clients
 * whose role takes them. Every path through the shared state takes the recursive lock, so the
 * helpers can call each other while they already hold it.
 */
#include "simulator/SimMessageRouter.h"

#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimRequestIo.h"

#include <algorithm>
#include <cstring>

// The handlers and the close hook all capture this, so the router must stay alive for as long as
// the host can dispatch requests or closes to it.
SimMessageRouter::SimMessageRouter(SimHost& host, std::recursive_mutex& mutex) : m_mutex(mutex)
{
    host.SetHandler(OXLUNE_IOCTL_SEND_MESSAGE, [this](SimConnection& c, SimRequest& r) { return OnSendMessage(c, r); });
    host.SetHandler(OXLUNE_IOCTL_RECEIVE_MESSAGE,
                    [this](SimConnection& c, SimRequest& r) { return OnReceive(c, r, false); });
    host.SetHandler(OXLUNE_IOCTL_RECEIVE_NOTIFICATION,
                    [this](SimConnection& c, SimRequest& r) { return OnReceive(c, r, true); });
    host.SetHandler(OXLUNE_IOCTL_SET_EVENTS, [this](SimConnection& c, SimRequest& r) { return OnSetEvents(c, r); });
    host.SetHandler(OXLUNE_IOCTL_REGISTER, [this](SimConnection& c, SimRequest& r) { return OnRegister(c, r); });
    host.AddCloseHook([this](SimConnection& connection) { OnClose(connection); });
}

// ---------------------------------------------------------------------------------------
// Clients

SimClient& SimMessageRouter::ClientFor(const SimConnection& connection)
{
    // Callers that already hold the lock take it again here, which the recursive mutex allows. The
    // returned reference is valid only until OnClose erases the record.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_clients.find(connection.id);
    if (it == m_clients.end()) {
        auto client = std::make_unique<SimClient>();
        client->id = connection.id;
        client->processId = connection.processId;
        // Each new record advances the cookie by a wrapping multiply-add step and sets its low
        // bit, so a cookie is never 0. A replacement record under a reused id gets a freshly
        // advanced value, and a reply must match both the id and the cookie.
        m_nextCookie = m_nextCookie * 1103515245u + 12345u;
        client->cookie = m_nextCookie | 1u;
        it = m_clients.emplace(connection.id, std::move(client)).first;
    }
    return *it->second;
}

SimClient* SimMessageRouter::FindClient(uint32_t id)
{
    auto it = m_clients.find(id);
    return it != m_clients.end() ? it->second.get() : nullptr;
}

SimClient* SimMessageRouter::ServerClient()
{
    // The m_serverId != 0 test keeps a connection whose id is 0 from being taken for the server
    // while the role is free.
    return m_serverId != 0 ? FindClient(m_serverId) : nullptr;
}

uint32_t SimMessageRouter::ServerConnectionId()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_serverId;
}

int SimMessageRouter::RoleOf(uint32_t connectionId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient* client = FindClient(connectionId);
    return client != nullptr ? client->role : SimClient::kUnregistered;
}

void SimMessageRouter::OnClose(SimConnection& connection)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_clients.find(connection.id);
    if (it == m_clients.end()) {
        return;
    }
    std::unique_ptr<SimClient> client = std::move(it->second);
    m_clients.erase(it);
    // Its own unanswered requests can never be answered now.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const PendingRequest& p) { return p.clientId == connection.id; }),
                    m_pending.end());
    if (m_serverId != connection.id) {
        return;
    }
    // The server went away: the role is free again, and every request it had not
    // answered is answered here so that its client does not wait for its time-out.
    m_serverId = 0;
    std::vector<PendingRequest> pending;
    // The swap empties m_pending at once, since with no server nothing in it can be answered
    // later; the loop works on the private copy.
    pending.swap(m_pending);
    for (const PendingRequest& request : pending) {
        SimClient* requester = FindClient(request.clientId);
        // A requester that has closed, or whose id now belongs to a newer record with another
        // cookie, is skipped.
        if (requester == nullptr || requester->cookie != request.cookie) {
            continue;
        }
        OxluneMessage reply;
        BuildMessage(&reply, OXLUNE_MSG_TYPE_REPLY, OXLUNE_MSG_REPLY, nullptr, 0);
        reply.sequence = request.sequence;
        reply.initiator0 = request.clientId;
        reply.initiator1 = request.cookie;
        reply.result = OXLUNE_STATUS_NO_SERVER;
        bool queued = false;
        QueueMessage(*requester, reply, &queued);
    }
}

// ---------------------------------------------------------------------------------------
// Queues and notifications

void SimMessageRouter::BuildMessage(OxluneMessage* message, uint32_t type, uint32_t code, const void* payload, uint32_t size)
{
    message->Init(type, code);
    // A payload longer than kOxluneMessageMaxPayload is cut to that size rather than refused. A
    // null payload or a size of 0 leaves length as Init set it.
    if (size > kOxluneMessageMaxPayload) {
        size = kOxluneMessageMaxPayload;
    }
    if (payload != nullptr && size != 0) {
        std::memcpy(message->payload, payload, size);
        message->length = size;
    }
}

void SimMessageRouter::QueueMessage(SimClient& client, const OxluneMessage& message, bool* queued)
{
    *queued = client.messages.Push(message);
    // The event is signalled only for an entry that was really queued. A full queue refuses the
    // message, and OnSendMessage turns that into OXLUNE_STATUS_NO_RESOURCES.
    if (*queued && client.messageEvent.Get() != nullptr) {
        ::SetEvent(client.messageEvent.Get());
    }
}

void SimMessageRouter::QueueNotification(SimClient& client, const OxluneMessage& message)
{
    // The counter is read before and after the push, and the unsigned difference is the number of
    // entries this push evicted. The difference stays right even if the counter wraps.
    const uint32_t dropped = client.notifications.Dropped();
    client.notifications.PushDroppingOldest(message);
    m_droppedNotifications += client.notifications.Dropped() - dropped;
    if (client.notificationEvent.Get() != nullptr) {
        ::SetEvent(client.notificationEvent.Get());
    }
}

void SimMessageRouter::NotifyServer(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient* server = ServerClient();
    if (server == nullptr) {
        return; // nobody to tell; the server refreshes everything when it registers
    }
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    QueueNotification(*server, message);
}

void SimMessageRouter::NotifyPanel(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    for (auto& [id, client] : m_clients) {
        if (client->role == OXLUNE_ROLE_PANEL) {
            QueueNotification(*client, message);
        }
    }
}

void SimMessageRouter::NotifyClients(uint32_t code, const void* payload, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    OxluneMessage message;
    BuildMessage(&message, OXLUNE_MSG_TYPE_NOTIFICATION, code, payload, size);
    for (auto& [id, client] : m_clients) {
        // The server's own role is in neither test, so it never receives these. An unregistered
        // connection counts only once it has set a notification event.
        const bool registeredClient = client->role == OXLUNE_ROLE_ASIO || client->role == OXLUNE_ROLE_PANEL;
        const bool listener = client->role == SimClient::kUnregistered && client->notificationEvent.Get() != nullptr;
        if (registeredClient || listener) {
            QueueNotification(*client, message);
        }
    }
}

uint32_t SimMessageRouter::RequireServer(const SimConnection& connection)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_serverId != 0 && m_serverId == connection.id ? 0 : OXLUNE_STATUS_NOT_ALLOWED;
}

void SimMessageRouter::VisitClients(const std::function<void(const SimClient&)>& visit)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& [id, client] : m_clients) {
        visit(*client);
    }
}

uint32_t SimMessageRouter::DroppedNotifications()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_droppedNotifications;
}

// ---------------------------------------------------------------------------------------
// The message requests: send, the two receives, events, registration

uint32_t SimMessageRouter::OnSendMessage(SimConnection& connection, SimRequest& request)
{
    // Only the header is copied first, so that its fields can be checked before the size of the
    // whole request is relied on.
    OxluneMessageHeader header{};
    if (request.inSize < sizeof(header) || request.in == nullptr) {
        return OXLUNE_STATUS_INVALID_INBUFFER_SIZE;
    }
    std::memcpy(&header, request.in, sizeof(header));
    if (header.headerSize != kOxluneMessageHeaderSize) {
        return OXLUNE_STATUS_INVALID_HD_SIZE;
    }
    if (header.length > kOxluneMessageMaxPayload) {
        return OXLUNE_STATUS_INVALID_LENGTH;
    }
    // The total must match exactly: with a header length of 100, inSize must be
    // kOxluneMessageHeaderSize + 100, and 99 or 101 payload bytes give
    // OXLUNE_STATUS_LENGTH_MISMATCH.
    if (request.inSize != kOxluneMessageHeaderSize + header.length) {
        return OXLUNE_STATUS_LENGTH_MISMATCH;
    }
    OxluneMessage message;
    message.Init(header.type, header.code);
    std::memcpy(&message, request.in, request.inSize);

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient& sender = ClientFor(connection);
    bool queued = false;
    switch (header.type) {
    case OXLUNE_MSG_TYPE_REQUEST: {
        SimClient* server = ServerClient();
        if (server == nullptr) {
            return OXLUNE_STATUS_NO_SERVER;
        }
        // The initiator words the sender supplied are replaced with its own id and cookie, so the
        // server's reply can only be routed back to the real sender.
        message.initiator0 = sender.id;
        message.initiator1 = sender.cookie;
        // The request is queued before it is recorded, so a request refused because the server's
        // queue is full leaves no pending entry.
        QueueMessage(*server, message, &queued);
        if (!queued) {
            return OXLUNE_STATUS_NO_RESOURCES;
        }
        // At kMaxPendingRequests (1024) entries the oldest is forgotten. A reply to that request
        // is still delivered, but if the server closes, that request gets no
        // OXLUNE_STATUS_NO_SERVER answer.
        if (m_pending.size() >= kMaxPendingRequests) {
            m_pending.erase(m_pending.begin());
        }
        m_pending.push_back(PendingRequest{sender.id, sender.cookie, message.sequence, message.code});
        return 0;
    }
    case OXLUNE_MSG_TYPE_REPLY: {
        if (sender.id != m_serverId) {
            return OXLUNE_STATUS_NOT_ALLOWED;
        }
        // The initiator words must name a live record with the same cookie. A request from a
        // connection that has since closed, or from an earlier record under the same id, gives
        // OXLUNE_STATUS_INITIATOR_NOT_FOUND.
        SimClient* requester = FindClient(message.initiator0);
        if (requester == nullptr || requester->cookie != message.initiator1) {
            return OXLUNE_STATUS_INITIATOR_NOT_FOUND;
        }
        QueueMessage(*requester, message, &queued);
        if (!queued) {
            return OXLUNE_STATUS_NO_RESOURCES;
        }
        // The pending entry is matched by id, cookie and sequence. A reply whose entry was already
        // dropped at the cap was delivered above all the same.
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->clientId == message.initiator0 && it->cookie == message.initiator1 &&
                it->sequence == message.sequence) {
                m_pending.erase(it);
                break;
            }
        }
        return 0;
    }
    case OXLUNE_MSG_TYPE_NOTIFICATION:
        if (sender.id != m_serverId) {
            return OXLUNE_STATUS_NOT_ALLOWED;
        }
        // NotifyClients takes the same recursive lock again, which is allowed. Its recipients
        // leave out the server itself.
        NotifyClients(message.code, message.payload, message.length);
        return 0;
    default:
        return OXLUNE_STATUS_INVALID_MSG_TYPE;
    }
}

uint32_t SimMessageRouter::OnReceive(SimConnection& connection, SimRequest& request, bool notification)
{
    if (const uint32_t status = SimNoInput(request); status != 0) {
        return status;
    }
    if (const uint32_t status = SimCheckOutput(request, sizeof(OxluneMessage)); status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient& client = ClientFor(connection);
    OxluneMessage message;
    if (!(notification ? client.notifications : client.messages).Pop(&message)) {
        return OXLUNE_STATUS_NO_MORE_ITEMS;
    }
    // The whole record: header, payload and a zeroed tail.
    std::memset(message.payload + message.length, 0, kOxluneMessageMaxPayload - message.length);
    std::memcpy(request.out, &message, sizeof(message));
    request.bytesReturned = sizeof(message);
    return 0;
}

namespace {
// Duplicates a handle value of the client's process into this one; 0 gives no handle.
uint32_t DuplicateClientEvent(const SimConnection& connection, uint64_t value, HANDLE* duplicate)
{
    *duplicate = nullptr;
    if (value == 0) {
        return 0;
    }
    // The value must fit in 32 bits and the client's process handle must be known; otherwise
    // nothing is duplicated.
    if (value > 0xFFFFFFFFull || connection.process.Get() == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const HANDLE source = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    if (!::DuplicateHandle(connection.process.Get(), source, ::GetCurrentProcess(), duplicate,
                           EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, 0)) {
        const DWORD error = ::GetLastError();
        *duplicate = nullptr;
        // GetLastError can return 0 after the failed call, and the fallback keeps that failure
        // from reading as success.
        return error != 0 ? error : ERROR_INVALID_HANDLE;
    }
    return 0;
}
} // namespace

uint32_t SimMessageRouter::OnSetEvents(SimConnection& connection, SimRequest& request)
{
    OxluneSetEventsInput input{};
    if (const uint32_t status = SimReadInput(request, &input); status != 0) {
        return status;
    }
    HANDLE message = nullptr;
    HANDLE notification = nullptr;
    if (const uint32_t status = DuplicateClientEvent(connection, input.messageEvent, &message); status != 0) {
        return status;
    }
    // Owns the first duplicate, so it is closed if the second duplication fails and the function
    // returns early.
    WnHandle messageOwner(message);
    if (const uint32_t status = DuplicateClientEvent(connection, input.notificationEvent, &notification);
        status != 0) {
        return status;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient& client = ClientFor(connection);
    // Both events are replaced together, and only after both duplications succeeded. A 0 value in
    // the input leaves that event null, which stops QueueMessage or QueueNotification from
    // signalling it.
    client.messageEvent.Attach(messageOwner.Detach());
    client.notificationEvent.Attach(notification);
    // Entries that wait already are announced at once.
    if (message != nullptr && !client.messages.Empty()) {
        ::SetEvent(message);
    }
    if (notification != nullptr && !client.notifications.Empty()) {
        ::SetEvent(notification);
    }
    return 0;
}

uint32_t SimMessageRouter::OnRegister(SimConnection& connection, SimRequest& request)
{
    uint32_t role = 0;
    if (const uint32_t status = SimReadInput(request, &role); status != 0) {
        return status;
    }
    if (role >= kOxluneRoleCount) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimClient& client = ClientFor(connection);
    if (role == OXLUNE_ROLE_SERVER) {
        // There is only one server at a time. A second server registration, even from the server
        // itself, gets OXLUNE_STATUS_ALREADY_DONE and leaves the role unchanged.
        if (m_serverId != 0) {
            return OXLUNE_STATUS_ALREADY_DONE;
        }
        m_serverId = client.id;
    } else if (m_serverId == client.id) {
        // A server that registers as another role frees the server slot, so another connection can
        // then register as server.
        m_serverId = 0;
    }
    client.role = static_cast<int>(role);
    return 0;
}
