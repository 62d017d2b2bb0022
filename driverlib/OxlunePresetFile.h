#pragma once
#include "driverlib/OxlunePreset.h"

#include <string>
#include <vector>

// The text form of presets: JSON in UTF-8, read and written with nlohmann-json. Every
// document carries "format" (the version this code writes is kOxlunePresetFormat) and
// "kind". A reader takes an older or equal version and refuses a newer one, since it cannot
// know what a newer writer meant by fields it does not know.
inline constexpr int kOxlunePresetFormat = 1;

// Files are read whole; one larger than this is not a preset (a full device's preset is
// about 60 KB, an export of eight devices with many presets a few MB).
inline constexpr size_t kOxlunePresetMaxFileBytes = 32u * 1024 * 1024;

// A device's entry in an export: its first-connection state, if one is known, and its presets.
struct OxluneSettingsDevice {
    std::wstring serial;
    bool hasFirstConnection = false;
    OxlunePreset firstConnection;
    std::vector<OxlunePreset> presets;
};

// What "last-load" keeps: the name last loaded and the state right before that load.
struct OxluneLastLoad {
    std::wstring name;
    OxlunePreset before;
};

std::string OxlunePresetToText(const OxlunePreset& preset);
std::string OxluneSettingsToText(const std::vector<OxluneSettingsDevice>& devices);
std::string OxluneLastLoadToText(const OxluneLastLoad& lastLoad);

// Nothing is written to *preset unless the whole text parses and every value is valid; the
// message names the file's fault (its line and column for a text that does not parse).
OxlunePresetResult OxlunePresetFromText(const std::string& text, OxlunePreset* preset);
OxlunePresetResult OxluneSettingsFromText(const std::string& text, std::vector<OxluneSettingsDevice>* devices);
OxlunePresetResult OxluneLastLoadFromText(const std::string& text, OxluneLastLoad* lastLoad);

std::string OxluneUtf8FromWide(const std::wstring& text);
// False for bytes that are not UTF-8.
bool OxluneWideFromUtf8(const std::string& text, std::wstring* wide);
