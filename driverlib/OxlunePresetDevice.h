#pragma once
#include "driverlib/OxlunePreset.h"
#include "driverlib/OxlunePresetStore.h"

#include <string>
#include <vector>

class OxluneDevice;

// What a load did, part by part, in the words the panel and the command line show.
struct OxlunePresetApplyReport {
    std::vector<std::wstring> applied; // "output levels and mutes", "weights", ...
    std::vector<std::wstring> failed;  // a part whose request failed, with the status
    std::vector<std::wstring> skipped; // what the preset holds and the device lacks, by name

    std::wstring Text() const;
};

// Presets on a connected device, through the device's existing mixer, bypass and effect
// requests: no request of its own. Shared by the panel and the command line.
class OxlunePresetDevice {
public:
    // The device's serial number from its record, bounded (the record comes from the driver).
    static std::wstring Serial(const OxluneDevice& device);

    // Reads the whole mixer state; fails when any read fails (a half state is no preset).
    static OxlunePresetResult Capture(OxluneDevice& device, OxlunePreset* preset);

    // Applies what matches the device's layout in one request per kind (outputs, weights,
    // each bypass switch, each effect parameter) and reports what it skipped by name. A
    // failed request does not stop the others; the status is the first failure's.
    static OxlunePresetResult Apply(OxluneDevice& device, const OxlunePreset& preset, OxlunePresetApplyReport* report);

    // Keeps the device's present state as its first-connection state unless one is kept.
    static OxlunePresetResult KeepFirstConnection(OxlunePresetStore& store, OxluneDevice& device);

    // Saves the device's present state under the name.
    static OxlunePresetResult SaveCurrent(OxlunePresetStore& store, OxluneDevice& device, const std::wstring& name,
                                          bool replace);

    // Reads the preset whole, keeps the state right before the load for "Undo load" (and
    // the first-connection state if none is kept yet), then applies. Nothing is applied
    // when the file does not read or the state before cannot be kept.
    static OxlunePresetResult Load(OxlunePresetStore& store, OxluneDevice& device, const std::wstring& name,
                                   OxlunePresetApplyReport* report);
    static OxlunePresetResult RestoreFirstConnection(OxlunePresetStore& store, OxluneDevice& device,
                                                     OxlunePresetApplyReport* report);
    // Puts back the state from right before the last load; the state it replaces becomes
    // the one an undo puts back next.
    static OxlunePresetResult UndoLoad(OxlunePresetStore& store, OxluneDevice& device, OxlunePresetApplyReport* report);

private:
    static OxlunePresetResult LoadPreset(OxlunePresetStore& store, OxluneDevice& device, const OxlunePreset& preset,
                                         const std::wstring& shownName, OxlunePresetApplyReport* report);
};
