#pragma once
// What the simulator says about the world, read through its control interface: the devices,
// the streaming state and rate, the connections.
#include "tools/soak/SoakSupervisor.h"

#include <cstdint>
#include <string>
#include <vector>

struct SoakSimDevice {
    std::string serial;
    std::string key;    // "0x...:0x..."
    uint32_t flags = 0; // 0x100: the echo plug-in
};

// The devices in the simulator's order (the order of the panel's pages); empty when none
// or the simulator does not answer.
std::vector<SoakSimDevice> SoakSimDevices(const SoakSupervisor& supervisor);
// One "name=value" field of "state", as "name=value"; empty when it cannot be read.
std::string SoakSimStateField(const SoakSupervisor& supervisor, const std::string& name);
uint32_t SoakSimNumber(const SoakSupervisor& supervisor, const std::string& name);
uint32_t SoakSimRate(const SoakSupervisor& supervisor);
// Whether a device selected for streaming (the chosen one, or any in the all-devices mode)
// sits on a USB 1.1 port: streaming then cannot come up, and every change that brings it
// up again ends with OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE, whatever the state was before.
bool SoakSlowPortSelected(const SoakSupervisor& supervisor);
// The serial of the device that streams, empty when none.
std::string SoakStreamingSerial(const SoakSupervisor& supervisor);
// The simulator's open connections, and whether one is registered as the server.
uint32_t SoakSimConnections(const SoakSupervisor& supervisor, bool* serverRegistered);
