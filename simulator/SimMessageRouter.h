#pragma once
// The message routing of the kernel model: one SimClient per open handle of the control
// device, the roles (one server), the two queues of every client with their events, the
// requests the server has not answered yet, and the notifications (0x810 to 0x819).
//
//  - Requests (type 1) carry initiator words: the sender's connection id and a cookie.
//    A reply whose words name no live connection gives OXLUNE_STATUS_INITIATOR_NOT_FOUND
//    to the server. Only the server may send replies and notifications.
//  - When the server's handle closes, every request it had not answered is answered here
//    with OXLUNE_STATUS_NO_SERVER, so clients do not wait for their time-out.
//  - Server broadcasts reach every connection in role 1 or 2 and every unregistered
//    connection that gave a notification event; the driver's panel notifications reach
//    role 2; its server notifications reach role 0 (none is kept while no server is
//    registered: a new server refreshes everything anyway).
//  - Queues hold SimMessageQueue::kCapacity entries: a full message queue refuses the
//    sender (OXLUNE_STATUS_NO_RESOURCES), a full notification queue drops its oldest entry.
//
// Every member takes the model's lock (shared by the parts of the kernel model, recursive)
// except those that say the caller holds it.
#include "driverlib/OxluneMessage.h"
#include "simulator/SimClient.h"
#include "simulator/SimHost.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimMessageRouter {
public:
    static constexpr uint32_t kMaxPendingRequests = 1024;

    SimMessageRouter(SimHost& host, std::recursive_mutex& mutex);
    SimMessageRouter(const SimMessageRouter&) = delete;
    SimMessageRouter& operator=(const SimMessageRouter&) = delete;

    uint32_t ServerConnectionId(); // 0 when no server is registered
    int RoleOf(uint32_t connectionId); // SimClient::kUnregistered when unknown
    // 0 for the registered server's connection, OXLUNE_STATUS_NOT_ALLOWED for any other.
    uint32_t RequireServer(const SimConnection& connection);
    // The model's record of a connection, made at its first request; valid while the caller
    // holds the lock.
    SimClient& ClientFor(const SimConnection& connection);
    // Every client, in connection order, under the lock.
    void VisitClients(const std::function<void(const SimClient&)>& visit);
    // Notifications dropped from full queues since the start.
    uint32_t DroppedNotifications();

    // Notifications with an optional payload (at most 512 bytes).
    void NotifyServer(uint32_t code, const void* payload = nullptr, uint32_t size = 0);
    void NotifyPanel(uint32_t code, const void* payload = nullptr, uint32_t size = 0);
    void NotifyClients(uint32_t code, const void* payload = nullptr, uint32_t size = 0);

private:
    struct PendingRequest {
        uint32_t clientId;
        uint32_t cookie;
        uint32_t sequence;
        uint32_t code;
    };

    SimClient* FindClient(uint32_t id);
    SimClient* ServerClient();
    void OnClose(SimConnection& connection);
    void QueueMessage(SimClient& client, const OxluneMessage& message, bool* queued);
    void QueueNotification(SimClient& client, const OxluneMessage& message);
    static void BuildMessage(OxluneMessage* message, uint32_t type, uint32_t code, const void* payload, uint32_t size);

    uint32_t OnSendMessage(SimConnection& connection, SimRequest& request);
    uint32_t OnReceive(SimConnection& connection, SimRequest& request, bool notification);
    uint32_t OnSetEvents(SimConnection& connection, SimRequest& request);
    uint32_t OnRegister(SimConnection& connection, SimRequest& request);

    std::recursive_mutex& m_mutex;
    std::map<uint32_t, std::unique_ptr<SimClient>> m_clients;
    uint32_t m_serverId = 0;
    uint32_t m_nextCookie = 0x5A17;
    std::vector<PendingRequest> m_pending;
    uint32_t m_droppedNotifications = 0;
};
