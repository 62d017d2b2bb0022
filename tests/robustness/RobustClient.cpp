// robustclient NAME COUNT SEED [service]: a client process of the load test. Sends COUNT
// random requests and checks that each gets exactly one reply that matches it: the echo
// protocol's result, or with "service" the result the service program gives (the state
// it depends on is read first). Exit code 0 when all did, 1 on a mismatch or a lost reply,
// 3 when it could not connect or read the state.
#include "RobustEcho.h"
#include "ServiceRequests.h"

#include "driverlib/OxluneCplClient.h"

#include <cstdio>
#include <cwchar>
#include <random>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: robustclient NAME COUNT SEED [service]\n");
        return 2;
    }
    const unsigned long count = std::wcstoul(argv[2], nullptr, 10);
    std::mt19937 random(static_cast<uint32_t>(std::wcstoul(argv[3], nullptr, 10)));
    OxluneCplClient client;
    if (client.ConnectPanel(argv[1]) != 0) {
        return 3;
    }
    const bool service = argc > 4 && std::wcscmp(argv[4], L"service") == 0;
    ServiceState state;
    if (service) {
        OxluneStreamingStatus streaming{};
        if (client.GetStreamingStatus(&streaming) != 0 || client.GetPolicy(&state.policy) != 0) {
            return 3;
        }
        state.rate = streaming.sampleRate;
    }
    unsigned long lost = 0;
    unsigned long mismatched = 0;
    for (unsigned long i = 0; i < count; ++i) {
        OxluneMessage request;
        if (service) {
            ServiceRequest(random, state, &request);
        } else {
            RandomRequest(random, &request);
        }
        OxluneMessage reply;
        if (client.Request(request, &reply, 30000) != 0) {
            ++lost;
        } else if (service ? !ServiceReplyMatches(request, reply, state) : !ReplyMatches(request, reply)) {
            if (mismatched++ == 0) {
                std::printf("first mismatch: request %lu code %lu length %lu, result 0x%08lx, expected 0x%08lx\n", i,
                            static_cast<unsigned long>(request.code), static_cast<unsigned long>(request.length),
                            static_cast<unsigned long>(reply.result),
                            static_cast<unsigned long>(service ? ServiceExpected(request, state) : Expected(request)));
            }
        }
    }
    // A duplicate would still wait in the queue.
    OxluneMessage extra;
    unsigned long duplicates = 0;
    while (client.ReceiveMessage(&extra) == 0) {
        if (extra.type == OXLUNE_MSG_TYPE_REPLY) {
            ++duplicates;
        }
    }
    std::printf("requests=%lu lost=%lu mismatched=%lu duplicates=%lu\n", count, lost, mismatched, duplicates);
    return lost == 0 && mismatched == 0 && duplicates == 0 ? 0 : 1;
}
