/*
 * Asks the simulator questions through the supervisor's Sim and turns the text answers into
 * devices, state fields and counts. Each query sends one command and reads whitespace-separated
 * words. The device list has a first line that must start with "ok ", then one line per device.
 * State lookups match "name=" words. SoakStreamingSerial pairs the state's device key with the
 * device list, so it sends two commands whose answers may come from different moments.
 */
#include "tools/soak/SoakWorld.h"

#include "driverlib/OxluneRecords.h"

#include <cstdlib>
#include <sstream>

std::vector<SoakSimDevice> SoakSimDevices(const SoakSupervisor& supervisor)
{
    std::vector<SoakSimDevice> devices;
    std::istringstream lines(supervisor.Sim("devices"));
    std::string line;
    // No answer, an empty answer and a refusal all give the same empty list as a simulator without
    // devices.
    if (!std::getline(lines, line) || line.rfind("ok ", 0) != 0) {
        return devices;
    }
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        SoakSimDevice device;
        std::string word;
        words >> device.serial;
        while (words >> word) {
            if (word.rfind("key=", 0) == 0) {
                device.key = word.substr(4);
            } else if (word.rfind("flags=", 0) == 0) {
                // Base 0 reads "0x100" as hex and plain digits as decimal; a value that does not
                // parse gives 0.
                device.flags = static_cast<uint32_t>(std::strtoul(word.c_str() + 6, nullptr, 0));
            }
        }
        // A blank line leaves the serial empty and adds no device.
        if (!device.serial.empty()) {
            devices.push_back(device);
        }
    }
    return devices;
}

std::string SoakSimStateField(const SoakSupervisor& supervisor, const std::string& name)
{
    std::istringstream words(supervisor.Sim("state"));
    std::string word;
    while (words >> word) {
        // The "=" in the prefix keeps "rate" from matching a longer name such as "rates="; the
        // first match wins.
        if (word.rfind(name + "=", 0) == 0) {
            return word;
        }
    }
    return {};
}

uint32_t SoakSimNumber(const SoakSupervisor& supervisor, const std::string& name)
{
    const std::string field = SoakSimStateField(supervisor, name);
    // Skips the name and its "=": for "rate=48000" the number starts at offset 5 and gives 48000.
    // A missing field and a value of 0 both return 0.
    return field.empty() ? 0 : static_cast<uint32_t>(std::strtoul(field.c_str() + name.size() + 1, nullptr, 0));
}

uint32_t SoakSimRate(const SoakSupervisor& supervisor)
{
    return SoakSimNumber(supervisor, "rate");
}

bool SoakSlowPortSelected(const SoakSupervisor& supervisor)
{
    for (const SoakSimDevice& device : SoakSimDevices(supervisor)) {
        // Streaming set and high speed clear; one such device is enough.
        if ((device.flags & OXLUNE_DEVICE_FLAG_STREAMING) != 0 && (device.flags & OXLUNE_DEVICE_FLAG_HIGH_SPEED) == 0) {
            return true;
        }
    }
    return false;
}

std::string SoakStreamingSerial(const SoakSupervisor& supervisor)
{
    const std::string field = SoakSimStateField(supervisor, "device");
    // "device=" is 7 characters, so an absent field or one with no value means no streaming
    // device.
    if (field.size() <= 7) {
        return {};
    }
    const std::string key = field.substr(7);
    for (const SoakSimDevice& device : SoakSimDevices(supervisor)) {
        if (device.key == key) {
            return device.serial;
        }
    }
    return {};
}

uint32_t SoakSimConnections(const SoakSupervisor& supervisor, bool* serverRegistered)
{
    const std::string answer = supervisor.Sim("connections");
    *serverRegistered = answer.find(" role=0 ") != std::string::npos;
    // The server flag above is taken from any answer, even one that is not "ok ".
    if (answer.rfind("ok ", 0) != 0) {
        return 0;
    }
    // The count is the decimal number right after "ok "; text that is not a number gives 0.
    return static_cast<uint32_t>(std::strtoul(answer.c_str() + 3, nullptr, 10));
}
