#pragma once
// What the benchmarks see of the control device: every request that reaches the simulator,
// with its time of arrival and completion, its connection and process, and its shape; and
// an echo mode in which every request is answered at once with zeros (the bare transport
// round trip, the floor of the figures).
#include "simulator/SimDriver.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// What a request looked like on the control device: code, input size, output capacity.
struct RequestShape {
    uint32_t code;
    uint32_t inSize;
    uint32_t outCapacity;
    bool operator<(const RequestShape& other) const
    {
        return std::tie(code, inSize, outCapacity) < std::tie(other.code, other.inSize, other.outCapacity);
    }
};

// One request as the simulator served it.
struct RequestEvent {
    LONGLONG arrived = 0; // performance counter ticks at the handler's entry
    LONGLONG done = 0;    // and at its end
    uint32_t connection = 0;
    DWORD processId = 0;
    RequestShape shape{};
    uint32_t messageType = 0; // for a sent message: its type and code
    uint32_t messageCode = 0;
    uint32_t argument = 0;    // the first input word, 0 when there is none
};

// A short name of a request for the logs: "GetStreamingStatus", "send request 1002", ...
std::string RequestName(const RequestEvent& event);
std::string ShapeText(const RequestShape& shape);

class RequestRecorder {
public:
    // Wraps every handler of the simulator; done before it starts.
    void Install(SimDriver& sim);
    // Recording of the requests that arrive from now on, and its end with what arrived.
    void Begin();
    std::vector<RequestEvent> End();
    void Echo(bool on) { m_echo.store(on); }

private:
    std::atomic<bool> m_echo{false};
    std::mutex m_mutex;
    bool m_recording = false;
    std::vector<RequestEvent> m_events;
};

// The requests on the path of one client request through the server: every request until
// the server sends its reply (the client's own before its request among them), and after it only the requester's (it still has to receive
// the reply). The events are in order of arrival.
std::vector<RequestEvent> ClientRequestPath(const std::vector<RequestEvent>& events);
