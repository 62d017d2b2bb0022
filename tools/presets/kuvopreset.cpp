// kuvopreset: mixer presets from a command line, for scripts and deployment. It lists the
// connected devices and a device's presets and saves, loads, deletes, renames, undoes and
// exports them with the same store and the same requests as the control panel.
#include "driverlib/OxluneControlChannel.h"
#include "driverlib/OxluneDriver.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxlunePresetDevice.h"
#include "driverlib/OxlunePresetFile.h"
#include "driverlib/OxlunePresetStore.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exit statuses a script can tell apart.
enum Exit : int {
    kDone = 0,          // everything asked was done
    kUsage = 1,         // the command line is wrong
    kNoDevice = 2,      // no driver, or no device with that serial
    kPresetFailed = 3,  // the preset or file cannot be read or written (the message says why)
    kLoadFailed = 4,    // a load reached the device but some of its requests failed
    kLoadSkipped = 5,   // a load applied everything the device has and skipped what it lacks
};

// Converts the text to UTF-8 with a newline and writes the raw bytes; flushing after every line
// keeps stdout and stderr output in order when both go to the same place.
void Print(FILE* stream, const std::wstring& text)
{
    const std::string bytes = OxluneUtf8FromWide(text + L"\n");
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Returns kUsage so callers can return its result directly.
int Usage()
{
    Print(stderr, L"usage: kuvopreset [--device NAME] COMMAND\n"
                  L"  devices                      the connected devices: serial, model\n"
                  L"  list SERIAL                  the device's presets, most recent first\n"
                  L"  save SERIAL NAME [--replace] the device's mixer as a preset\n"
                  L"  load SERIAL NAME             a preset onto the device\n"
                  L"  undo SERIAL                  the state from right before the last load\n"
                  L"  restore-first SERIAL         the state the device had when first connected\n"
                  L"  delete SERIAL NAME | rename SERIAL OLD NEW\n"
                  L"  export FILE | import FILE [--show]\n"
                  L"exit status: 0 done, 1 usage, 2 no such device, 3 preset or file failed,\n"
                  L"4 a load's request failed, 5 a load skipped what the device lacks");
    return kUsage;
}

int Fail(int exit, const std::wstring& message)
{
    Print(stderr, L"error: " + message);
    return exit;
}

class Devices {
public:
    // Connects to the named control device and refreshes its device list; either failure becomes
    // one result whose message carries the status in eight hex digits, so status 31 reads "(status
    // 0x0000001F)".
    OxlunePresetResult Open(const std::wstring& name)
    {
        OxluneStatus status = m_driver.Connect(name.c_str(), false, false);
        bool changed = false;
        if (status == 0) {
            status = m_driver.RefreshDevices(&changed);
        }
        if (status != 0) {
            return OxlunePresetResult::Failure(status, L"The driver cannot be reached (status 0x" +
                                                           ToHex(status) + L").");
        }
        return OxlunePresetResult::Success();
    }
    // Linear search by serial over the refreshed list that skips null entries; the first match
    // wins, and nullptr means no device has that serial.
    OxluneDevice* Find(const std::wstring& serial) const
    {
        for (uint32_t i = 0; i < m_driver.GetDeviceCount(); ++i) {
            OxluneDevice* device = m_driver.GetDevice(i);
            if (device != nullptr && OxlunePresetDevice::Serial(*device) == serial) {
                return device;
            }
        }
        return nullptr;
    }
    const OxluneDriver& Driver() const { return m_driver; }

private:
    static std::wstring ToHex(uint32_t value)
    {
        // Twelve characters hold eight hex digits and the terminator.
        wchar_t text[12];
        ::swprintf(text, 12, L"%08X", value);
        return text;
    }
    OxluneDriver m_driver;
};

// Maps the result of a load, undo or restore to an exit status. A failure counts as kLoadFailed
// when the report shows the device was reached (something applied or failed), and as kPresetFailed
// otherwise. A success prints the report when anything was applied or skipped and returns
// kLoadSkipped if anything was skipped.
int LoadOutcome(const OxlunePresetResult& result, const OxlunePresetApplyReport& report, const std::wstring& what)
{
    if (!result.Ok()) {
        const bool reached = !report.applied.empty() || !report.failed.empty();
        return Fail(reached ? kLoadFailed : kPresetFailed, result.message);
    }
    Print(stdout, L"ok " + what);
    if (!report.applied.empty() || !report.skipped.empty()) {
        Print(stdout, report.Text());
    }
    return report.skipped.empty() ? kDone : kLoadSkipped;
}

int Run(std::vector<std::wstring> args)
{
    // The default control device is used unless --device comes first; it is erased from args so
    // that the command is args[0] either way.
    std::wstring deviceName = kOxluneControlDeviceName;
    if (args.size() >= 2 && args[0] == L"--device") {
        // Another control device only while the simulator is enabled, like the panel's.
        if (!OxluneSimulatorEnabled()) {
            return Fail(kUsage, L"--device works only while the device simulator is enabled.");
        }
        deviceName = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        return Usage();
    }
    const std::wstring command = args[0];
    OxlunePresetStore store(OxlunePresetStore::DefaultFolder());
    // arity(n) is true when exactly n arguments follow the command; "save SERIAL NAME --replace"
    // has arity 3.
    auto arity = [&](size_t n) { return args.size() == n + 1; };

    // export and import are handled before any driver connection, as they touch only the store and
    // a file.
    if (command == L"export" && arity(1)) {
        std::vector<std::wstring> problems;
        OxlunePresetResult r = store.Export(args[1], &problems);
        for (const std::wstring& p : problems) {
            Print(stderr, L"skipped: " + p);
        }
        return r.Ok() ? (Print(stdout, L"ok exported to " + args[1]), kDone) : Fail(kPresetFailed, r.message);
    }
    // import first inspects the file and prints each device's presets; with --show it stops there,
    // otherwise it imports.
    if (command == L"import" && (arity(1) || (arity(2) && args[2] == L"--show"))) {
        std::vector<OxluneSettingsDevice> devices;
        if (OxlunePresetResult r = store.Inspect(args[1], &devices); !r.Ok()) {
            return Fail(kPresetFailed, r.message);
        }
        for (const OxluneSettingsDevice& d : devices) {
            std::wstring line = d.serial + L": " + std::to_wstring(d.presets.size()) + L" presets" +
                                (d.hasFirstConnection ? L", first-connection state" : L"");
            for (const OxlunePreset& p : d.presets) {
                line += L"\n  " + p.name;
            }
            Print(stdout, line);
        }
        if (arity(2)) {
            return kDone;
        }
        OxlunePresetResult r = store.Import(args[1]);
        return r.Ok() ? (Print(stdout, L"ok " + r.message), kDone) : Fail(kPresetFailed, r.message);
    }

    // Any command or argument count not listed here gets the usage text, so the branches below can
    // index args without checking.
    if (!(command == L"devices" && arity(0)) && !(command == L"list" && arity(1)) &&
        !(command == L"save" && (arity(2) || (arity(3) && args[3] == L"--replace"))) &&
        !(command == L"load" && arity(2)) && !(command == L"undo" && arity(1)) &&
        !(command == L"restore-first" && arity(1)) && !(command == L"delete" && arity(2)) &&
        !(command == L"rename" && arity(3))) {
        return Usage();
    }
    // list, delete and rename work on the store alone and need no connected device.
    if (command == L"list") {
        std::vector<OxlunePresetInfo> presets;
        std::vector<std::wstring> problems;
        if (OxlunePresetResult r = store.List(args[1], &presets, &problems); !r.Ok()) {
            return Fail(kPresetFailed, r.message);
        }
        for (const std::wstring& p : problems) {
            Print(stderr, L"unreadable: " + p);
        }
        OxlunePreset first;
        // The first-connection state, when one is stored, is printed above the presets under its
        // reserved name.
        if (store.ReadFirstConnection(args[1], &first).Ok()) {
            Print(stdout, std::wstring(kOxluneFirstConnectionName) + L"\t" + first.saved);
        }
        for (const OxlunePresetInfo& info : presets) {
            Print(stdout, info.name + L"\t" + info.saved);
        }
        return kDone;
    }
    if (command == L"delete") {
        OxlunePresetResult r = store.Delete(args[1], args[2]);
        return r.Ok() ? (Print(stdout, L"ok deleted \"" + args[2] + L"\""), kDone) : Fail(kPresetFailed, r.message);
    }
    if (command == L"rename") {
        OxlunePresetResult r = store.Rename(args[1], args[2], args[3]);
        return r.Ok() ? (Print(stdout, L"ok renamed \"" + args[2] + L"\" to \"" + args[3] + L"\""), kDone)
                      : Fail(kPresetFailed, r.message);
    }

    // From here on the driver is needed: devices, save, load, undo and restore-first.
    Devices devices;
    if (OxlunePresetResult r = devices.Open(deviceName); !r.Ok()) {
        return Fail(kNoDevice, r.message);
    }
    if (command == L"devices") {
        for (uint32_t i = 0; i < devices.Driver().GetDeviceCount(); ++i) {
            const OxluneDevice* device = devices.Driver().GetDevice(i);
            if (device == nullptr) {
                continue;
            }
            const OxluneDeviceRecord& record = device->Record();
            size_t length = 0;
            // The length stops at the first zero or at the end of the array, so a name that fills
            // the array is still read within bounds.
            while (length < std::size(record.name) && record.name[length] != 0) {
                ++length;
            }
            Print(stdout, OxlunePresetDevice::Serial(*device) + L"\t" + std::wstring(record.name, length));
        }
        return kDone;
    }
    // args[1] is the serial for every command that remains.
    OxluneDevice* device = devices.Find(args[1]);
    if (device == nullptr) {
        return Fail(kNoDevice, L"No device with the serial number \"" + args[1] + L"\" is connected.");
    }
    // Whatever happens next, a device this machine sees for the first time keeps the state
    // it came with. Already kept, or a failure: that state is not this command's business.
    (void)OxlunePresetDevice::KeepFirstConnection(store, *device);
    OxlunePresetApplyReport report;
    if (command == L"save") {
        // arity(3) is true only when --replace was given, because the check above admits no other
        // fourth argument.
        OxlunePresetResult r = OxlunePresetDevice::SaveCurrent(store, *device, args[2], arity(3));
        return r.Ok() ? (Print(stdout, L"ok saved \"" + args[2] + L"\""), kDone) : Fail(kPresetFailed, r.message);
    }
    if (command == L"load") {
        return LoadOutcome(OxlunePresetDevice::Load(store, *device, args[2], &report), report,
                           L"loaded \"" + args[2] + L"\" on " + args[1]);
    }
    if (command == L"undo") {
        return LoadOutcome(OxlunePresetDevice::UndoLoad(store, *device, &report), report, L"undone on " + args[1]);
    }
    // Only restore-first is left at this point, since the check above admitted no other command.
    return LoadOutcome(OxlunePresetDevice::RestoreFirstConnection(store, *device, &report), report,
                       L"restored the first-connection state on " + args[1]);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The arguments after the program name, as wide strings.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    return Run(std::move(args));
}
