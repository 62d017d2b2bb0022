/*
 * Keeps presets as files in one folder per device serial under a root folder. Each device folder
 * holds "<name>.preset.json" files, plus the first-connection state and the last-load record under
 * fixed file names. Every operation first maps the serial to its folder through DeviceFolder,
 * which accepts only serials that could also name a preset. Names are checked with
 * OxluneCheckPresetName before they reach a path. Writes go through OxluneWriteFileAtomically, and
 * reads through OxluneReadWholeFile and the text readers. Export and Import move the whole store
 * to and from one settings file, and Inspect validates such a file before Import writes anything.
 */
#include "driverlib/OxlunePresetStore.h"

#include "driverlib/OxluneAtomicFile.h"
#include "driverlib/OxluneControlChannel.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnLateImport.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

namespace {

constexpr wchar_t kPresetSuffix[] = L".preset.json";
constexpr wchar_t kFirstConnectionFile[] = L"first-connection.json";
constexpr wchar_t kLastLoadFile[] = L"last-load.json";
constexpr wchar_t kFolderOverrideVariable[] = L"KUVO_PRESET_FOLDER";

// Compares the tail without regard to letter case, matching how the file system treats names.
bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() &&
           ::CompareStringOrdinal(text.c_str() + text.size() - suffix.size(), static_cast<int>(suffix.size()),
                                  suffix.c_str(), static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

// Case-insensitive ordinal equality, so "Live" and "LIVE" count as one preset name, as they would
// as file names.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// Prefixes parse faults with "what" so a message names the preset. Read failures are passed
// through unchanged, keeping their status (such as not-found) for callers to test.
OxlunePresetResult ReadPresetFile(const std::wstring& path, const std::wstring& what, OxlunePreset* preset)
{
    std::string text;
    OxlunePresetResult read = OxluneReadWholeFile(path, kOxlunePresetMaxFileBytes, &text);
    if (!read.Ok()) {
        return read;
    }
    OxlunePresetResult parsed = OxlunePresetFromText(text, preset);
    if (!parsed.Ok()) {
        parsed.message = what + L": " + parsed.message;
    }
    return parsed;
}

} // namespace

// Trailing slashes and backslashes are stripped so that later joins with "\\" never double the
// separator. An empty clock falls back to Now.
OxlunePresetStore::OxlunePresetStore(std::wstring folder, Clock clock)
    : m_folder(std::move(folder)), m_clock(clock ? std::move(clock) : Clock(&OxlunePresetStore::Now))
{
    while (!m_folder.empty() && (m_folder.back() == L'\\' || m_folder.back() == L'/')) {
        m_folder.pop_back();
    }
}

// The override variable is honoured only when the simulator is enabled, and only when its value
// fits in MAX_PATH. A larger value makes the call report the needed size, which fails the length
// test. Without the override, the shared application-data folder is used, and a fixed path under
// ProgramData is the last resort when shell32 or the lookup fails.
std::wstring OxlunePresetStore::DefaultFolder()
{
    if (OxluneSimulatorEnabled()) {
        wchar_t folder[MAX_PATH];
        const DWORD length = ::GetEnvironmentVariableW(kFolderOverrideVariable, folder, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            return std::wstring(folder, length);
        }
    }
    // shell32 is bound here, not at the start of every program that links the store.
    static WnLateImport<decltype(&::SHGetFolderPathW)> folderPath(L"shell32.dll", "SHGetFolderPathW");
    const auto getFolder = folderPath.Get();
    wchar_t programData[MAX_PATH] = {};
    if (getFolder == nullptr ||
        FAILED(getFolder(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, programData))) {
        return L"C:\\ProgramData\\BRAKMOOR\\kuvo\\Presets";
    }
    return std::wstring(programData) + L"\\BRAKMOOR\\kuvo\\Presets";
}

// UTC in a fixed-width ISO 8601 form with milliseconds. Because the width is fixed, comparing the
// texts orders them by time, which List's sort relies on.
std::wstring OxlunePresetStore::Now()
{
    SYSTEMTIME t{};
    ::GetSystemTime(&t);
    wchar_t text[40];
    ::swprintf(text, 40, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond, t.wMilliseconds);
    return text;
}

// Serials() applies the same two tests, so every folder it lists can be mapped back here.
OxlunePresetResult OxlunePresetStore::DeviceFolder(const std::wstring& serial, std::wstring* folder) const
{
    // The serial comes from the device or from a file: it names a folder only if it could
    // name a preset.
    if (!OxluneCheckPresetName(serial).Ok() || serial.size() > 19) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"The serial number \"" + serial + L"\" cannot name a folder.");
    }
    *folder = m_folder + L"\\" + serial;
    return OxlunePresetResult::Success();
}

std::wstring OxlunePresetStore::PresetPath(const std::wstring& deviceFolder, const std::wstring& name) const
{
    return deviceFolder + L"\\" + name + kPresetSuffix;
}

// Returns success with an empty list both when the folder does not exist and when it holds no
// preset. Files that fail to read or parse are left out and described in problems when that is
// given. Each listed entry has been fully parsed once.
OxlunePresetResult OxlunePresetStore::List(const std::wstring& serial, std::vector<OxlunePresetInfo>* presets,
                                           std::vector<std::wstring>* problems) const
{
    presets->clear();
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    WIN32_FIND_DATAW found{};
    WnFindHandle search(::FindFirstFileW((folder + L"\\*" + kPresetSuffix).c_str(), &found));
    if (!search.Valid()) {
        return OxlunePresetResult::Success(); // no folder or no preset yet: an empty list
    }
    do {
        const std::wstring file = found.cFileName;
        // Folders are skipped and the returned name is checked again, so only files whose own name
        // ends in the suffix are taken.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !EndsWith(file, kPresetSuffix)) {
            continue;
        }
        // std::size counts the terminator, so the subtraction removes exactly the suffix:
        // "Live.preset.json" gives "Live".
        const std::wstring name = file.substr(0, file.size() - (std::size(kPresetSuffix) - 1));
        OxlunePreset preset;
        OxlunePresetResult read = ReadPresetFile(folder + L"\\" + file, L"\"" + name + L"\"", &preset);
        if (!read.Ok()) {
            if (problems != nullptr) {
                problems->push_back(read.message);
            }
            continue;
        }
        presets->push_back({name, preset.saved});
    } while (::FindNextFileW(search.Get(), &found));
    // Newest first, since the timestamps order as text. Equal times fall back to a case-sensitive
    // name order.
    std::sort(presets->begin(), presets->end(), [](const OxlunePresetInfo& a, const OxlunePresetInfo& b) {
        return a.saved != b.saved ? a.saved > b.saved : a.name < b.name;
    });
    return OxlunePresetResult::Success();
}

// An unusable serial or name gives false rather than an error. Any attribute result counts as
// existing, a folder of that name included.
bool OxlunePresetStore::Exists(const std::wstring& serial, const std::wstring& name) const
{
    std::wstring folder;
    if (!DeviceFolder(serial, &folder).Ok() || !OxluneCheckPresetName(name).Ok()) {
        return false;
    }
    return ::GetFileAttributesW(PresetPath(folder, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only the not-found status is reworded to name the preset and serial; other failures keep the
// reader's message.
OxlunePresetResult OxlunePresetStore::Read(const std::wstring& serial, const std::wstring& name,
                                           OxlunePreset* preset) const
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    if (OxlunePresetResult r = OxluneCheckPresetName(name); !r.Ok()) {
        return r;
    }
    OxlunePresetResult read = ReadPresetFile(PresetPath(folder, name), L"The preset \"" + name + L"\"", preset);
    if (read.status == OXLUNE_STATUS_OBJECT_NOT_FOUND) {
        return OxlunePresetResult::Failure(read.status, L"There is no preset \"" + name + L"\" for " + serial + L".");
    }
    if (read.Ok()) {
        // A file copied or renamed by hand may carry another name inside; the file name wins.
        preset->name = name; // the file's name is the preset's; the copy inside is for people
    }
    return read;
}

// The preset is taken by value so that saved can be stamped with the store's clock without
// touching the caller's copy. An imported preset therefore gets the import time.
OxlunePresetResult OxlunePresetStore::Save(const std::wstring& serial, OxlunePreset preset, bool replace)
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    if (OxlunePresetResult r = OxluneCheckPresetName(preset.name); !r.Ok()) {
        return r;
    }
    // The device folder is created on the first save, since a device without presets has none.
    if (OxlunePresetResult r = OxluneCreateFolders(folder); !r.Ok()) {
        return r;
    }
    preset.saved = m_clock();
    OxlunePresetResult written = OxluneWriteFileAtomically(PresetPath(folder, preset.name),
                                                           OxlunePresetToText(preset), replace);
    // A refused overwrite comes back with a system "exists" code as its status. It is turned into
    // IN_USE, which Import tests to retry under another name.
    if (written.status == ERROR_FILE_EXISTS || written.status == ERROR_ALREADY_EXISTS) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_IN_USE,
                                           L"A preset named \"" + preset.name + L"\" exists already.");
    }
    return written;
}

// A missing file or folder becomes not-found with a readable sentence. Other system errors keep
// their code as the status.
OxlunePresetResult OxlunePresetStore::Delete(const std::wstring& serial, const std::wstring& name)
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    if (OxlunePresetResult r = OxluneCheckPresetName(name); !r.Ok()) {
        // A name the check refuses that equals the first-connection name gets its own sentence,
        // since that state is not in a preset file.
        return SameName(name, kOxluneFirstConnectionName)
                   ? OxlunePresetResult::Failure(OXLUNE_STATUS_NOT_ALLOWED,
                                                 L"The first-connection state cannot be deleted.")
                   : r;
    }
    if (!::DeleteFileW(PresetPath(folder, name).c_str())) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return OxlunePresetResult::Failure(OXLUNE_STATUS_OBJECT_NOT_FOUND,
                                               L"There is no preset \"" + name + L"\" for " + serial + L".");
        }
        return OxlunePresetResult::Failure(error, L"Cannot delete the preset \"" + name + L"\" (system error " +
                                                      std::to_wstring(error) + L").");
    }
    return OxlunePresetResult::Success();
}

// The target name is checked before the source is read. The file is rewritten with the new name
// inside, keeping the source's saved time, because Save would stamp a new one.
OxlunePresetResult OxlunePresetStore::Rename(const std::wstring& serial, const std::wstring& from,
                                             const std::wstring& to)
{
    if (OxlunePresetResult r = OxluneCheckPresetName(to); !r.Ok()) {
        return r;
    }
    OxlunePreset preset;
    if (OxlunePresetResult r = Read(serial, from, &preset); !r.Ok()) {
        return r;
    }
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    preset.name = to;
    const std::string text = OxlunePresetToText(preset); // keeps its saved time
    // For a case-only change, the file is first rewritten in place so the content carries the new
    // spelling, and then the file itself is renamed.
    if (SameName(from, to)) {
        // Only the letter case changes: the same file on this file system.
        if (OxlunePresetResult r = OxluneWriteFileAtomically(PresetPath(folder, from), text, true); !r.Ok()) {
            return r;
        }
        if (!::MoveFileExW(PresetPath(folder, from).c_str(), PresetPath(folder, to).c_str(), 0)) {
            // The content carries the new name; the file keeps its old spelling.
            return OxlunePresetResult::Success();
        }
        return OxlunePresetResult::Success();
    }
    // Written without replacing, so an existing preset under the target name is reported as IN_USE
    // rather than overwritten. The source is deleted only after the new file is in place.
    OxlunePresetResult written = OxluneWriteFileAtomically(PresetPath(folder, to), text, false);
    if (written.status == ERROR_FILE_EXISTS || written.status == ERROR_ALREADY_EXISTS) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_IN_USE, L"A preset named \"" + to + L"\" exists already.");
    }
    if (!written.Ok()) {
        return written;
    }
    return Delete(serial, from);
}

// Written without replacing, so the first state kept for a serial stays. A later attempt returns
// ALREADY_DONE, which Import and KeepFirstConnection can treat as no fault.
OxlunePresetResult OxlunePresetStore::SaveFirstConnection(const std::wstring& serial, OxlunePreset preset)
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    if (OxlunePresetResult r = OxluneCreateFolders(folder); !r.Ok()) {
        return r;
    }
    preset.name = kOxluneFirstConnectionName;
    preset.saved = m_clock();
    OxlunePresetResult written =
        OxluneWriteFileAtomically(folder + L"\\" + kFirstConnectionFile, OxlunePresetToText(preset), false);
    if (written.status == ERROR_FILE_EXISTS || written.status == ERROR_ALREADY_EXISTS) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_ALREADY_DONE,
                                           L"The first-connection state of " + serial + L" is kept already.");
    }
    return written;
}

OxlunePresetResult OxlunePresetStore::ReadFirstConnection(const std::wstring& serial, OxlunePreset* preset) const
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    OxlunePresetResult read =
        ReadPresetFile(folder + L"\\" + kFirstConnectionFile, L"The first-connection state", preset);
    if (read.status == OXLUNE_STATUS_OBJECT_NOT_FOUND) {
        return OxlunePresetResult::Failure(read.status, L"No first-connection state is kept for " + serial + L".");
    }
    return read;
}

// Always replaces, so only the state before the most recent load is kept.
OxlunePresetResult OxlunePresetStore::SaveLastLoad(const std::wstring& serial, const OxluneLastLoad& lastLoad)
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    if (OxlunePresetResult r = OxluneCreateFolders(folder); !r.Ok()) {
        return r;
    }
    return OxluneWriteFileAtomically(folder + L"\\" + kLastLoadFile, OxluneLastLoadToText(lastLoad), true);
}

// Read here rather than through ReadPresetFile because the record is a last-load document, not a
// preset. The not-found case is reworded as "nothing loaded yet".
OxlunePresetResult OxlunePresetStore::ReadLastLoad(const std::wstring& serial, OxluneLastLoad* lastLoad) const
{
    std::wstring folder;
    if (OxlunePresetResult r = DeviceFolder(serial, &folder); !r.Ok()) {
        return r;
    }
    std::string text;
    OxlunePresetResult read = OxluneReadWholeFile(folder + L"\\" + kLastLoadFile, kOxlunePresetMaxFileBytes, &text);
    if (read.status == OXLUNE_STATUS_OBJECT_NOT_FOUND) {
        return OxlunePresetResult::Failure(read.status, L"Nothing was loaded on " + serial + L" yet.");
    }
    if (!read.Ok()) {
        return read;
    }
    OxlunePresetResult parsed = OxluneLastLoadFromText(text, lastLoad);
    if (!parsed.Ok()) {
        parsed.message = L"The state before the last load: " + parsed.message;
    }
    return parsed;
}

// Only folders whose names pass the same tests as DeviceFolder are returned, sorted in plain
// ordinal order. Files, "." and "..", and other folders under the root are left out.
std::vector<std::wstring> OxlunePresetStore::Serials() const
{
    std::vector<std::wstring> serials;
    WIN32_FIND_DATAW found{};
    WnFindHandle search(::FindFirstFileW((m_folder + L"\\*").c_str(), &found));
    if (!search.Valid()) {
        return serials;
    }
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L".." &&
            OxluneCheckPresetName(name).Ok() && name.size() <= 19) {
            serials.push_back(name);
        }
    } while (::FindNextFileW(search.Get(), &found));
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Deletes the files in each serial folder, then that folder, then the root.
OxlunePresetResult OxlunePresetStore::RemoveAll() const
{
    // Goes on past a failure, so that as little as possible is left; the first is reported.
    OxlunePresetResult result = OxlunePresetResult::Success();
    // A folder that is already gone is not a failure, and only the first real failure is kept.
    const auto removeFolder = [&result](const std::wstring& folder) {
        if (!::RemoveDirectoryW(folder.c_str())) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && result.Ok()) {
                result = OxlunePresetResult::Failure(error, L"Cannot remove " + folder + L" (system error " +
                                                                std::to_wstring(error) + L").");
            }
        }
    };
    for (const std::wstring& serial : Serials()) {
        const std::wstring folder = m_folder + L"\\" + serial;
        WIN32_FIND_DATAW found{};
        WnFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &found));
        if (search.Valid()) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    // A file that stays keeps its folder, and the folder's removal reports it.
                    (void)::DeleteFileW((folder + L"\\" + found.cFileName).c_str());
                }
            } while (::FindNextFileW(search.Get(), &found));
        }
        // The search is closed before the folder is removed, so no enumeration is still open on
        // it.
        search.Close();
        removeFolder(folder);
    }
    // Files or folders under the root that Serials() does not list stay in place, so the root's
    // removal fails and is reported.
    removeFolder(m_folder);
    return result;
}

// Gathers every listed serial's first-connection state and readable presets into one settings
// file. A device with neither is left out. Unreadable presets and first-connection files are
// reported in problems and skipped, but a failing List ends the export with nothing written.
OxlunePresetResult OxlunePresetStore::Export(const std::wstring& path, std::vector<std::wstring>* problems) const
{
    std::vector<OxluneSettingsDevice> devices;
    for (const std::wstring& serial : Serials()) {
        OxluneSettingsDevice device;
        device.serial = serial;
        // A missing first-connection file is normal and not reported; any other failure is.
        OxlunePresetResult first = ReadFirstConnection(serial, &device.firstConnection);
        device.hasFirstConnection = first.Ok();
        if (!first.Ok() && first.status != OXLUNE_STATUS_OBJECT_NOT_FOUND && problems != nullptr) {
            problems->push_back(serial + L": " + first.message);
        }
        std::vector<OxlunePresetInfo> list;
        std::vector<std::wstring> listProblems;
        if (OxlunePresetResult r = List(serial, &list, &listProblems); !r.Ok()) {
            return r;
        }
        for (const std::wstring& p : listProblems) {
            if (problems != nullptr) {
                problems->push_back(serial + L": " + p);
            }
        }
        for (const OxlunePresetInfo& info : list) {
            OxlunePreset preset;
            OxlunePresetResult r = Read(serial, info.name, &preset);
            if (r.Ok()) {
                device.presets.push_back(std::move(preset));
            } else if (problems != nullptr) {
                problems->push_back(serial + L": " + r.message); // went bad or away since the list
            }
        }
        if (device.hasFirstConnection || !device.presets.empty()) {
            devices.push_back(std::move(device));
        }
    }
    // An existing export file at the path is replaced.
    return OxluneWriteFileAtomically(path, OxluneSettingsToText(devices), true);
}

// Checks the whole file before anything is written. The text must parse, every serial must map to
// a folder, and every preset name must pass the name check, or *devices is left untouched.
OxlunePresetResult OxlunePresetStore::Inspect(const std::wstring& path,
                                              std::vector<OxluneSettingsDevice>* devices) const
{
    std::string text;
    if (OxlunePresetResult r = OxluneReadWholeFile(path, kOxlunePresetMaxFileBytes, &text); !r.Ok()) {
        return r;
    }
    std::vector<OxluneSettingsDevice> read;
    OxlunePresetResult parsed = OxluneSettingsFromText(text, &read);
    if (!parsed.Ok()) {
        return parsed;
    }
    for (const OxluneSettingsDevice& device : read) {
        std::wstring folder;
        if (OxlunePresetResult r = DeviceFolder(device.serial, &folder); !r.Ok()) {
            return r;
        }
        for (const OxlunePreset& preset : device.presets) {
            if (OxlunePresetResult r = OxluneCheckPresetName(preset.name); !r.Ok()) {
                return OxlunePresetResult::Failure(r.status, L"A preset of " + device.serial + L": " + r.message);
            }
        }
    }
    *devices = std::move(read);
    return OxlunePresetResult::Success();
}

// Adds an inspected export to the store without replacing anything. A first-connection state
// already kept for a serial stays, and is neither counted nor treated as an error. Any other
// failure stops the import, and what was written up to then stays, with the count given in the
// message.
OxlunePresetResult OxlunePresetStore::Import(const std::wstring& path)
{
    std::vector<OxluneSettingsDevice> devices;
    if (OxlunePresetResult r = Inspect(path, &devices); !r.Ok()) {
        return r;
    }
    size_t added = 0;
    size_t firsts = 0;
    std::wstring renamed;
    for (const OxluneSettingsDevice& device : devices) {
        if (device.hasFirstConnection) {
            OxlunePresetResult r = SaveFirstConnection(device.serial, device.firstConnection);
            if (r.Ok()) {
                ++firsts;
            } else if (r.status != OXLUNE_STATUS_ALREADY_DONE) {
                return OxlunePresetResult::Failure(r.status, r.message + L" Imported so far: " +
                                                                 std::to_wstring(added) + L" presets.");
            }
        }
        for (OxlunePreset preset : device.presets) {
            const std::wstring original = preset.name;
            // Tries the original name, then "<name> (2)", "(3)" and so on. The try with "(999)" is
            // the last: when it is also taken, the loop stops with that failure. Each new name
            // keeps the full suffix by shortening the original so the result stays within
            // kOxlunePresetMaxName.
            for (int n = 2;; ++n) {
                OxlunePresetResult r = Save(device.serial, preset, false);
                if (r.Ok()) {
                    break;
                }
                if (r.status != OXLUNE_STATUS_IN_USE || n > 999) {
                    return OxlunePresetResult::Failure(r.status, r.message + L" Imported so far: " +
                                                                     std::to_wstring(added) + L" presets.");
                }
                const std::wstring suffix = L" (" + std::to_wstring(n) + L")";
                preset.name = original.substr(0, kOxlunePresetMaxName - suffix.size()) + suffix;
            }
            // The list of renamed presets is compared case-sensitively, so it names every preset
            // saved under a changed spelling.
            if (preset.name != original) {
                renamed += L"\n" + device.serial + L": \"" + original + L"\" as \"" + preset.name + L"\"";
            }
            ++added;
        }
    }
    std::wstring message = L"Imported " + std::to_wstring(added) + L" presets for " +
                           std::to_wstring(devices.size()) + L" devices and " + std::to_wstring(firsts) +
                           L" first-connection states.";
    if (!renamed.empty()) {
        message += L"\nNames taken already, imported under new names:" + renamed;
    }
    return OxlunePresetResult::Success(message);
}
