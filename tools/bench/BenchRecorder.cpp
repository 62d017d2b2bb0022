/*
 * Records the simulator's requests for the benches and names them for printouts. Install wraps
 * every handler the simulator has, and each wrapper times the inner handler, reads a few input
 * bytes and appends an event while a recording is open. Begin clears and opens a recording. End
 * closes it and returns the events sorted by arrival. ClientRequestPath trims an event list to one
 * client's request and the server's work up to its reply.
 */
#include "tools/bench/BenchRecorder.h"

#include "tools/bench/BenchClock.h"

#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
struct CodeName {
    uint32_t code;
    const char* name;
};

// The names of the request codes. A code missing here prints as hex.
const CodeName kNames[] = {
    {OXLUNE_IOCTL_GET_VERSION_INFO, "GetVersionInfo"},
    {OXLUNE_IOCTL_SEND_MESSAGE, "SendMessage"},
    {OXLUNE_IOCTL_RECEIVE_MESSAGE, "ReceiveMessage"},
    {OXLUNE_IOCTL_RECEIVE_NOTIFICATION, "ReceiveNotification"},
    {OXLUNE_IOCTL_SET_EVENTS, "SetEvents"},
    {OXLUNE_IOCTL_REGISTER, "Register"},
    {OXLUNE_IOCTL_QUERY_DEVICES, "QueryDevices"},
    {OXLUNE_IOCTL_BIND_DEVICE, "BindDevice"},
    {OXLUNE_IOCTL_GET_INPUT_CHANNELS, "GetInputChannels"},
    {OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, "GetOutputChannels"},
    {OXLUNE_IOCTL_GET_CHANNEL_INFO, "GetChannelInfo"},
    {OXLUNE_IOCTL_GET_SAMPLE_RATES, "GetSampleRates"},
    {OXLUNE_IOCTL_GET_BUFFER_SIZES, "GetBufferSizes"},
    {OXLUNE_IOCTL_GET_STREAMING_STATUS, "GetStreamingStatus"},
    {OXLUNE_IOCTL_GET_ERROR_COUNTERS, "GetErrorCounters"},
    {OXLUNE_IOCTL_GET_POLICY, "GetPolicy"},
    {OXLUNE_IOCTL_SET_STREAMING_STATE, "SetStreamingState"},
    {OXLUNE_IOCTL_APPLY_SAMPLE_RATE, "ApplySampleRate"},
    {OXLUNE_IOCTL_APPLY_BUFFER_SIZES, "ApplyBufferSizes"},
    {OXLUNE_IOCTL_ANNOUNCE_SAMPLE_RATE, "AnnounceSampleRate"},
    {OXLUNE_IOCTL_APPLY_POLICY, "ApplyPolicy"},
    {OXLUNE_IOCTL_APPLY_STREAMING_DEVICE, "ApplyStreamingDevice"},
    {OXLUNE_IOCTL_GET_STREAM_FORMATS, "GetStreamFormats"},
    {OXLUNE_IOCTL_INIT_CHANNEL_LEVELS, "InitChannelLevels"},
    {OXLUNE_IOCTL_SET_ENDPOINT_CHANNELS, "SetEndpointChannels"},
    {OXLUNE_IOCTL_SET_ENDPOINT_PAIRS, "SetEndpointPairs"},
    {OXLUNE_IOCTL_GET_INPUT_METERS, "GetInputMeters"},
    {OXLUNE_IOCTL_GET_OUTPUT_METERS, "GetOutputMeters"},
    {OXLUNE_IOCTL_GET_MIXER_PINS, "GetMixerPins"},
    {OXLUNE_IOCTL_GET_OUTPUT_CONTROLS, "GetOutputControls"},
    {OXLUNE_IOCTL_GET_CONNECTIONS, "GetConnections"},
    {OXLUNE_IOCTL_SET_OUTPUT_CONTROLS, "SetOutputControls"},
    {OXLUNE_IOCTL_SET_CONNECTIONS, "SetConnections"},
    {OXLUNE_IOCTL_SET_VOLUME_BYPASS, "SetVolumeBypass"},
    {OXLUNE_IOCTL_GET_VOLUME_BYPASS, "GetVolumeBypass"},
    {OXLUNE_IOCTL_GET_CHANNEL_LEVELS, "GetChannelLevels"},
    {OXLUNE_IOCTL_SET_CHANNEL_LEVELS, "SetChannelLevels"},
    {OXLUNE_IOCTL_SET_EFFECT_PARAMETERS, "SetEffectParameters"},
    {OXLUNE_IOCTL_GET_EFFECT_PARAMETERS, "GetEffectParameters"},
    {OXLUNE_IOCTL_SET_SWITCH_PARAMETER, "SetSwitchParameter"},
    {OXLUNE_IOCTL_SET_SWITCH, "SetSwitch"},
    {OXLUNE_IOCTL_GET_ASIO_STREAM_INFO, "GetAsioStreamInfo"},
    {OXLUNE_IOCTL_GET_ASIO_CHANNEL_MAP, "GetAsioChannelMap"},
    {OXLUNE_IOCTL_GET_ASIO_CHANNEL_INFO, "GetAsioChannelInfo"},
    {OXLUNE_IOCTL_GET_ASIO_LATENCIES, "GetAsioLatencies"},
    {OXLUNE_IOCTL_ENABLE_ASIO_CHANNEL, "EnableAsioChannel"},
    {OXLUNE_IOCTL_DISABLE_ASIO_CHANNEL, "DisableAsioChannel"},
    {OXLUNE_IOCTL_REGISTER_ASIO_SWITCH, "RegisterAsioSwitch"},
    {OXLUNE_IOCTL_UNREGISTER_ASIO_SWITCH, "UnregisterAsioSwitch"},
    {OXLUNE_IOCTL_ATTACH_ASIO_BUFFER, "AttachAsioBuffer"},
    {OXLUNE_IOCTL_START_ASIO_STREAMING, "StartAsioStreaming"},
    {OXLUNE_IOCTL_STOP_ASIO_STREAMING, "StopAsioStreaming"},
};
} // namespace

std::string ShapeText(const RequestShape& shape)
{
    const char* name = nullptr;
    // The scan continues past a match, so if a code appeared twice the last entry would win.
    for (const CodeName& entry : kNames) {
        if (entry.code == shape.code) {
            name = entry.name;
        }
    }
    char text[96];
    if (name != nullptr) {
        // For example, a Register shape with 8 input bytes and 4 output bytes prints "Register in
        // 8 out 4".
        std::snprintf(text, sizeof(text), "%s in %lu out %lu", name, static_cast<unsigned long>(shape.inSize),
                      static_cast<unsigned long>(shape.outCapacity));
    } else {
        std::snprintf(text, sizeof(text), "0x%08lx in %lu out %lu", static_cast<unsigned long>(shape.code),
                      static_cast<unsigned long>(shape.inSize), static_cast<unsigned long>(shape.outCapacity));
    }
    return text;
}

std::string RequestName(const RequestEvent& event)
{
    const char* name = nullptr;
    for (const CodeName& entry : kNames) {
        if (entry.code == event.shape.code) {
            name = entry.name;
        }
    }
    char text[96];
    if (event.shape.code == OXLUNE_IOCTL_SEND_MESSAGE) {
        // Any message type that is neither request nor reply prints as a notification.
        const char* kind = event.messageType == OXLUNE_MSG_TYPE_REQUEST ? "request"
                           : event.messageType == OXLUNE_MSG_TYPE_REPLY ? "reply"
                                                                          : "notification";
        std::snprintf(text, sizeof(text), "SendMessage (%s %lu)", kind, static_cast<unsigned long>(event.messageCode));
    } else if (event.shape.code == OXLUNE_IOCTL_SET_STREAMING_STATE || event.shape.code == OXLUNE_IOCTL_SET_SWITCH) {
        // These two codes also show the recorded argument: the state for SetStreamingState and the
        // value for SetSwitch.
        std::snprintf(text, sizeof(text), "%s (%lu)", name, static_cast<unsigned long>(event.argument));
    } else if (name != nullptr) {
        std::snprintf(text, sizeof(text), "%s", name);
    } else {
        std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(event.shape.code));
    }
    return text;
}

void RequestRecorder::Install(SimDriver& sim)
{
    // Tries all 2048 function numbers from 0x800 to 0xFFF and wraps only those with a handler, so
    // Install must follow the simulator's handler setup.
    for (uint32_t function = 0x800; function <= 0xFFF; ++function) {
        const uint32_t code = OxluneIoctlCode(function);
        SimDriver::RequestHandler inner = sim.Handler(code);
        if (!inner) {
            continue;
        }
        // The wrapper captures this, so the recorder must outlive any request the simulator
        // handles.
        sim.SetHandler(code, [this, inner](SimConnection& connection, SimRequest& request) -> uint32_t {
            // In echo mode it answers with the whole output capacity zero-filled, without calling
            // the handler and without recording.
            if (m_echo.load()) {
                std::fill(request.out, request.out + request.outCapacity, uint8_t{0});
                request.bytesReturned = request.outCapacity;
                return 0;
            }
            RequestEvent event;
            // Arrival and completion bracket only the inner handler. The event's other fields are
            // filled afterwards.
            event.arrived = Now();
            const uint32_t status = inner(connection, request);
            event.done = Now();
            event.connection = connection.id;
            event.processId = connection.processId;
            event.shape = RequestShape{request.code, request.inSize, request.outCapacity};
            // The first 4 input bytes are the argument. For SetSwitch, bytes 4..7 replace them.
            if (request.in != nullptr && request.inSize >= 4) {
                std::memcpy(&event.argument, request.in, 4);
            }
            if (request.code == OXLUNE_IOCTL_SET_SWITCH && request.inSize >= 8) {
                std::memcpy(&event.argument, request.in + 4, 4); // the value, not the selector
            }
            // A message's type is read from input bytes 8..11 and its code from bytes 12..15, only
            // when at least 16 bytes came in.
            if (request.code == OXLUNE_IOCTL_SEND_MESSAGE && request.in != nullptr && request.inSize >= 16) {
                std::memcpy(&event.messageType, request.in + 8, 4);
                std::memcpy(&event.messageCode, request.in + 12, 4);
            }
            // Requests that complete while no recording is open are dropped.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_recording) {
                m_events.push_back(event);
            }
            return status;
        });
    }
}

void RequestRecorder::Begin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Events left from an earlier recording are discarded.
    m_events.clear();
    m_recording = true;
}

std::vector<RequestEvent> RequestRecorder::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = false;
    std::vector<RequestEvent> events;
    // The swap leaves the member empty for the next Begin.
    events.swap(m_events);
    // Pushed at completion: put back in order of arrival.
    std::sort(events.begin(), events.end(),
              [](const RequestEvent& a, const RequestEvent& b) { return a.arrived < b.arrived; });
    return events;
}

// The requester is the connection of the first SendMessage request. Once a reply has been seen,
// only that connection's events are kept. For example, with client request (5), server receive
// (2), server reply (2), server work (2) and client receive (5), the result drops only the server
// work. The reply itself is kept because it is pushed before replied is set.
std::vector<RequestEvent> ClientRequestPath(const std::vector<RequestEvent>& events)
{
    std::vector<RequestEvent> path;
    uint32_t requester = 0;
    bool replied = false;
    for (const RequestEvent& event : events) {
        const bool sent = event.shape.code == OXLUNE_IOCTL_SEND_MESSAGE;
        if (sent && event.messageType == OXLUNE_MSG_TYPE_REQUEST && requester == 0) {
            requester = event.connection;
        }
        if (replied && event.connection != requester) {
            continue; // the server's work after its reply
        }
        path.push_back(event);
        if (sent && event.messageType == OXLUNE_MSG_TYPE_REPLY) {
            replied = true;
        }
    }
    return path;
}
