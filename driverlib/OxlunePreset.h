#pragma once
#include "driverlib/OxluneRecords.h"
#include "driverlib/OxluneStatus.h"

#include <cstdint>
#include <string>
#include <vector>

// A device's whole mixer state as a person saves it under a name: every output's level and
// mute, every weight of both mixers (outputs by hardware inputs and by playback channels),
// the two bypass switches and, where the device has the effect plug-in, its delay and
// amplification per channel. Rate, buffer sizes and the streaming device are driver-wide
// settings and stay out of it.
struct OxlunePresetOutput {
    OxluneMixerPoint point{};
    int16_t level = 0; // hundredths of a dB
    bool mute = false;
};

struct OxlunePresetConnection {
    OxluneMixerPoint output{};
    OxluneMixerPoint input{};
    int16_t level = 0;
    bool connected = false;
};

struct OxlunePresetEcho {
    uint32_t channel = 0;
    uint32_t delayMs = 0;
    uint32_t amplification = 0; // thousandths
};

struct OxlunePreset {
    std::wstring name;
    std::wstring saved; // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ": sorts as it happened
    // The device it was taken from: a load on another one applies what matches.
    std::wstring serial;
    std::wstring model;
    uint16_t vendorId = 0;
    uint16_t productId = 0;

    bool volumeBypass = false;
    bool bypassMute = false;
    std::vector<OxlunePresetOutput> outputs;
    std::vector<OxlunePresetConnection> connections;
    bool hasEcho = false;
    std::vector<OxlunePresetEcho> echo;
};

// Levels a file may hold: the driver's own range for outputs and weights.
inline constexpr int32_t kOxlunePresetMinLevel = -9000;
inline constexpr int32_t kOxlunePresetMaxLevel = 600;
inline constexpr uint32_t kOxlunePresetMaxDelayMs = 10000;
inline constexpr uint32_t kOxlunePresetMaxAmplification = 1000;
// Longest preset name: short enough for a list and, with the folder, for any path.
inline constexpr size_t kOxlunePresetMaxName = 64;

// The outcome of a preset operation: a status and the sentence a person reads (empty on
// success unless there is something to say, such as what a load skipped). A class type,
// so that a dropped result does not compile.
struct [[nodiscard]] OxlunePresetResult {
    OxluneStatus status = 0;
    std::wstring message;

    bool Ok() const { return status == 0; }
    static OxlunePresetResult Success(std::wstring text = {}) { return {0, std::move(text)}; }
    static OxlunePresetResult Failure(OxluneStatus code, std::wstring text) { return {code, std::move(text)}; }
};

// Whether a name can be a preset's (and a file's) name: 1 to 64 characters, none below a
// blank or among <>:"/\|?*, not ending in a blank or a dot, not a device name of the
// system (CON, NUL, COM1, ... with or without an extension) and not the name under which
// the first-connection state is listed. The failure says which rule the name breaks.
OxlunePresetResult OxluneCheckPresetName(const std::wstring& name);

// The first-connection state's name in lists; no preset can take it.
inline constexpr wchar_t kOxluneFirstConnectionName[] = L"First connection";

// The name a person reads for a mixer point, as the mixer windows label it: "Analog Out 3",
// "Out 5", "SPDIF In 1"; output selects the output labels.
std::wstring OxlunePresetPointName(const OxluneMixerPoint& point, bool output);
