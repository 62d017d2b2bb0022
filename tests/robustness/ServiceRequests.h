#pragma once
// Random requests for the service program itself and the result each must get. The
// service carries its change requests out for real, so a well-formed change asks either
// for what is set already or for something the kernel driver refuses once streaming has
// gone down (a rate or buffer size it does not know, a device it does not have): every
// result follows from the payload and the state read before the run, and no request
// changes what another client's result depends on.
#include "RobustEcho.h"

#include "driverlib/OxluneRecords.h"
#include "driverlib/OxluneStatus.h"

#include <cstdint>
#include <cstring>

// What the results depend on, read once before the requests.
struct ServiceState {
    uint32_t rate = 0;
    uint32_t policy = 0;
};

// A random request (RandomRequest), one in four a well-formed change or configuration
// request, with the payload of every well-formed one bent to a known outcome: a rate with
// the top bit set (no device has it) or the current one, a streaming buffer class above
// the largest, a device key with the top bit set (the kernel driver's keys have it clear),
// the current policy.
template <class Random> void ServiceRequest(Random& random, const ServiceState& state, OxluneMessage* request)
{
    RandomRequest(random, request);
    if (random() % 4 == 0) {
        const uint32_t codes[] = {OXLUNE_MSG_SET_SAMPLE_RATE,         OXLUNE_MSG_SET_BUFFER_SIZES,
                                  OXLUNE_MSG_SELECT_STREAMING_DEVICE, OXLUNE_MSG_SET_DSD_MODE,
                                  OXLUNE_MSG_SET_POLICY,              OXLUNE_MSG_SET_WDM_CONFIGURATION,
                                  OXLUNE_MSG_GET_WDM_CONFIGURATION};
        request->code = codes[random() % (sizeof(codes) / sizeof(codes[0]))];
        request->length = RequestPayloadSize(request->code);
    }
    const uint32_t size = RequestPayloadSize(request->code);
    if (size == 0 || request->length != size) {
        return;
    }
    switch (request->code) {
    case OXLUNE_MSG_SET_SAMPLE_RATE:
        SetWord(request, 0, random() % 2 == 0 ? state.rate : (Word(*request, 0) | 0x80000000u));
        break;
    case OXLUNE_MSG_SET_BUFFER_SIZES:
        SetWord(request, 0, OXLUNE_STREAM_BUFFER_SAFE + 1 + random() % 100);
        break;
    case OXLUNE_MSG_SELECT_STREAMING_DEVICE:
        SetWord(request, 0, Word(*request, 0) | 0x80000000u);
        SetWord(request, 2, random() % 4); // 0 and 1 are modes, 2 and 3 are not
        break;
    case OXLUNE_MSG_SET_POLICY:
        SetWord(request, 0, state.policy);
        break;
    case OXLUNE_MSG_SET_WDM_CONFIGURATION:
    case OXLUNE_MSG_GET_WDM_CONFIGURATION:
        SetWord(request, 0, Word(*request, 0) | 0x80000000u);
        break;
    default:
        break;
    }
}

// The result the service gives a request of ServiceRequest.
inline uint32_t ServiceExpected(const OxluneMessage& m, const ServiceState& state)
{
    if (const uint32_t frame = FrameResult(m, true); frame != 0) {
        return frame;
    }
    switch (m.code) {
    case OXLUNE_MSG_SET_SAMPLE_RATE:
        return Word(m, 0) == state.rate ? 0 : OXLUNE_STATUS_INVALID_SAMPLE_RATE;
    case OXLUNE_MSG_SET_BUFFER_SIZES:
        return OXLUNE_STATUS_INVALID_BUFFER_SIZE;
    case OXLUNE_MSG_SELECT_STREAMING_DEVICE:
        return Word(m, 2) > OXLUNE_STREAMING_MODE_ALL ? OXLUNE_STATUS_INVALID_PARAMETER : OXLUNE_STATUS_NO_DEVICE;
    case OXLUNE_MSG_SET_DSD_MODE:
    case OXLUNE_MSG_SET_POLICY:
        return 0;
    default:
        return OXLUNE_STATUS_OBJECT_NOT_FOUND;
    }
}

inline bool ServiceReplyMatches(const OxluneMessage& request, const OxluneMessage& reply, const ServiceState& state)
{
    return IsReplyWith(request, reply, ServiceExpected(request, state));
}
