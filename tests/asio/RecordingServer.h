#pragma once
// The library's server role for the ASIO tests: the real request handling, streaming
// bring-up and broadcasts, with every client request recorded and, per request code, a
// reply status that can be forced instead of carrying the request out.
#include "driverlib/OxluneNamedServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class RecordingServer : public OxluneNamedServer {
public:
    struct Request {
        uint32_t code = 0;
        std::vector<uint8_t> payload;
    };

    explicit RecordingServer(std::wstring name) : OxluneNamedServer(std::move(name)) {}
    ~RecordingServer() override = default;

    OxluneStatus HandleRequest(const OxluneMessage& request, OxluneMessage& reply) override
    {
        const uint32_t length = request.length <= kOxluneMessageMaxPayload ? request.length : kOxluneMessageMaxPayload;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Request record;
            record.code = request.code;
            record.payload.assign(request.payload, request.payload + length);
            m_requests.push_back(record);
            const auto forced = m_forced.find(request.code);
            if (forced != m_forced.end()) {
                return forced->second;
            }
        }
        return OxluneServer::HandleRequest(request, reply);
    }

    void ForceReply(uint32_t code, OxluneStatus status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forced[code] = status;
    }
    void ClearForcedReplies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_forced.clear();
    }
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    void ClearRequests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::map<uint32_t, OxluneStatus> m_forced;
};
