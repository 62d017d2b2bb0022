// The demo's driver-library part: a server loop, the device list, a sample rate request
// from a client and the notifications a second client received.
#include "DemoDriverLibrary.h"

#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneNamedServer.h"
#include "driverlib/OxluneServerThread.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives a printable label for a notification code; any code not listed prints as "other".
const char* NotificationName(uint32_t code)
{
    switch (code) {
    case OXLUNE_MSG_SETTINGS_CHANGED:
        return "driver settings changed";
    case OXLUNE_MSG_STREAMING_CHANGED:
        return "streaming setup changed";
    case OXLUNE_MSG_SAMPLE_RATE_CHANGED:
        return "sample rate changed";
    case OXLUNE_MSG_DEVICE_LIST_CHANGED:
        return "device list changed";
    case OXLUNE_MSG_DEVICE_STATE_CHANGED:
        return "device state changed";
    case OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED:
        return "mixer output controls changed";
    default:
        return "other";
    }
}

// Collects the notifications of client until one with code arrives (or a few seconds pass).
void Collect(OxluneDriver& client, uint32_t code, std::vector<uint32_t>* codes)
{
    // The deadline is 10000 ms from now; GetTickCount64 does not wrap, so the subtraction below
    // cannot underflow while now < end.
    const ULONGLONG end = ::GetTickCount64() + 10000;
    for (;;) {
        OxluneMessage message;
        // Drains the queue before waiting; every code read, the awaited one included, goes into
        // codes, and the loop returns at the first match, leaving later notifications queued.
        while (client.NextNotification(&message) == 0) {
            codes->push_back(message.code);
            if (message.code == code) {
                return;
            }
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) {
            return;
        }
        ::WaitForSingleObject(client.NotificationEvent(), static_cast<DWORD>(end - now));
    }
}

const char* StateName(uint32_t state)
{
    // The state value is the index into these seven names, so 0 to 6 map to a name and 7 or more
    // gives "?".
    static const char* const names[] = {"Undefined", "Down", "Ready", "Prepared", "Running", "Error",
                                        "not supported on USB 1.1"};
    return state < 7 ? names[state] : "?";
}

} // namespace

int RunDriverLibraryDemo(const std::wstring& name, SimProcess& simulator)
{
    std::printf("\nDriver access library:\n");
    // Both devices are plugged before the server starts; the simulator's answers are printed, not
    // checked.
    for (const char* serial : {"KV000101", "KV000102"}) {
        const std::string answer = simulator.Command(std::string("plug ") + serial);
        std::printf("  plug %s: %s\n", serial, answer.c_str());
    }

    // The second client listens before the server starts.
    OxluneCplClient watcher;
    // A failed connection ends the demo with 1 before any server exists.
    OxluneStatus status = watcher.ConnectPanel(name.c_str());
    if (status != 0) {
        std::printf("  ConnectPanel: %s\n", StatusName(status));
        return 1;
    }

    OxluneNamedServer server(name);
    OxluneServerThread loop(server);
    if (const OxluneStatus started = loop.Start(); started != 0) {
        std::printf("  starting the server's loop: %s\n", StatusName(started));
        return 1;
    }
    std::vector<uint32_t> codes;
    // Waits for the device-list notification; the count printed includes it, and the list is
    // cleared so that it later holds only what the requests cause.
    Collect(watcher, OXLUNE_MSG_DEVICE_LIST_CHANGED, &codes);
    std::printf("  server loop running (%zu start notifications)\n", codes.size());
    codes.clear();

    bool changed = false;
    // RefreshDevices fills the watcher's device list that GetDeviceCount and GetDevice read below;
    // the changed flag is not used.
    status = watcher.RefreshDevices(&changed);
    std::printf("  devices (%s): %u\n", StatusName(status), watcher.GetDeviceCount());
    for (uint32_t i = 0; i < watcher.GetDeviceCount(); ++i) {
        const OxluneDeviceRecord& record = watcher.GetDevice(i)->Record();
        // The key prints as two 32-bit hex halves, and the high-speed flag chooses between the two
        // speed labels.
        std::printf("    %ls  \"%ls\"  key %08X:%08X  vid %04X pid %04X  %s%s\n", record.serialNumber, record.name,
                    record.key0, record.key1, record.vendorId, record.productId,
                    (record.flags & OXLUNE_DEVICE_FLAG_HIGH_SPEED) != 0 ? "high-speed" : "USB 1.1",
                    (record.flags & OXLUNE_DEVICE_FLAG_STREAMING) != 0 ? ", streaming" : "");
    }

    // The requests come from a second connection, so the watcher sees their effects only as
    // notifications.
    OxluneCplClient client;
    status = client.ConnectPanel(name.c_str());
    if (status == 0) {
        OxluneStreamingStatus before{};
        (void)watcher.GetStreamingStatus(&before); // a failed read shows as 0 Hz
        status = client.SetSampleRate(44100, kOxluneDefaultRequestTimeoutMs);
        std::printf("  SetSampleRate(44100) from %u Hz: %s\n", before.sampleRate, StatusName(status));
        // The simulator is marked as in exclusive use for the second request only, and reset right
        // after it, so the printed status is the one the library gives in that state.
        simulator.Command("counts exclusive=1");
        status = client.SetSampleRate(96000, kOxluneDefaultRequestTimeoutMs);
        std::printf("  SetSampleRate(96000) while in exclusive use: %s\n", StatusName(status));
        simulator.Command("counts exclusive=0");
    } else {
        std::printf("  ConnectPanel: %s\n", StatusName(status));
    }
    OxluneStreamingStatus after{};
    (void)watcher.GetStreamingStatus(&after); // a failed read shows as state 0, 0 Hz
    std::printf("  streaming state %s, sample rate %u Hz\n", StateName(after.state), after.sampleRate);

    // Appends to codes up to the sample-rate notification or for at most 10 s.
    Collect(watcher, OXLUNE_MSG_SAMPLE_RATE_CHANGED, &codes);
    std::printf("  notifications the second client received, in order:\n");
    for (uint32_t code : codes) {
        std::printf("    %u  %s\n", code, NotificationName(code));
    }

    // The loop is stopped before the server and clients go out of scope; the demo returns 0
    // whatever statuses the requests printed.
    loop.Stop();
    return 0;
}
