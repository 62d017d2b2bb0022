#pragma once
#include "driverlib/OxlunePreset.h"
#include "driverlib/OxlunePresetFile.h"

#include <functional>
#include <string>
#include <vector>

struct OxlunePresetInfo {
    std::wstring name;
    std::wstring saved;
};

// The presets of every device this machine has seen, in one folder that all users and
// both bitnesses share (%ProgramData%\BRAKMOOR\kuvo\Presets):
//   <serial>\<name>.preset.json   one file per preset
//   <serial>\first-connection.json the state the device had when it was first seen
//   <serial>\last-load.json        the name last loaded and the state right before that load
// One file per preset, each written to a new file and renamed over the old one, so that two
// writers (two panels, a panel and a script) never lose each other's presets nor leave a
// half-written one, and a damaged file costs that one preset only.
class OxlunePresetStore {
public:
    // The saved time of a new preset, as OxlunePreset::saved; a seam for the tests.
    using Clock = std::function<std::wstring()>;

    explicit OxlunePresetStore(std::wstring folder, Clock clock = {});

    // %ProgramData%\BRAKMOOR\kuvo\Presets; while the device simulator is enabled the
    // environment variable KUVO_PRESET_FOLDER may name another (tests run side by side).
    static std::wstring DefaultFolder();
    static std::wstring Now();
    const std::wstring& Folder() const { return m_folder; }

    // Most recent first. A file that cannot be read is left out and named in problems.
    OxlunePresetResult List(const std::wstring& serial, std::vector<OxlunePresetInfo>* presets,
                            std::vector<std::wstring>* problems) const;
    OxlunePresetResult Read(const std::wstring& serial, const std::wstring& name, OxlunePreset* preset) const;
    // Takes preset.name; sets preset.saved. replace: false fails with IN_USE when the name exists.
    OxlunePresetResult Save(const std::wstring& serial, OxlunePreset preset, bool replace);
    OxlunePresetResult Delete(const std::wstring& serial, const std::wstring& name);
    OxlunePresetResult Rename(const std::wstring& serial, const std::wstring& from, const std::wstring& to);
    bool Exists(const std::wstring& serial, const std::wstring& name) const;

    // Kept once: a second save for the same serial fails with ALREADY_DONE and keeps the first.
    OxlunePresetResult SaveFirstConnection(const std::wstring& serial, OxlunePreset preset);
    OxlunePresetResult ReadFirstConnection(const std::wstring& serial, OxlunePreset* preset) const;
    OxlunePresetResult SaveLastLoad(const std::wstring& serial, const OxluneLastLoad& lastLoad);
    OxlunePresetResult ReadLastLoad(const std::wstring& serial, OxluneLastLoad* lastLoad) const;

    // Every known device's presets and first-connection state into one file; presets that
    // cannot be read are left out and named in problems.
    OxlunePresetResult Export(const std::wstring& path, std::vector<std::wstring>* problems) const;
    // Reads an export without changing anything.
    OxlunePresetResult Inspect(const std::wstring& path, std::vector<OxluneSettingsDevice>* devices) const;
    // Adds an export's presets; a name already taken gets " (2)", " (3)", ...; a
    // first-connection state is kept only for a device that has none here. The message
    // says what was added and renamed. Nothing is added from a file that does not read whole.
    OxlunePresetResult Import(const std::wstring& path);

    // Serials with a folder here.
    std::vector<std::wstring> Serials() const;

    // Removes every device's folder with its files, then the store's folder. Only for a
    // store in a folder of its own (a test's, the demo's): nothing is asked or kept. The
    // store's folder stays when something else is in it; that is the failure reported.
    OxlunePresetResult RemoveAll() const;

private:
    OxlunePresetResult DeviceFolder(const std::wstring& serial, std::wstring* folder) const;
    std::wstring PresetPath(const std::wstring& deviceFolder, const std::wstring& name) const;

    std::wstring m_folder;
    Clock m_clock;
};
