/*
 * Moves a device's mixer state between the driver and OxlunePreset values, and keeps the store's
 * first-connection and last-load records around each load. Capture reads the pin layout, then the
 * output controls, the weights, the two bypass switches and the effect values. Apply sends a
 * preset's values for the points the layout has and reports what was applied, what failed and what
 * was skipped. LoadPreset captures the current state before applying, so UndoLoad can return to
 * it. UndoLoad saves the state it replaces, so a second undo returns to where the first began.
 */
#include "driverlib/OxlunePresetDevice.h"

#include "driverlib/OxluneDevice.h"
#include "driverlib/OxluneStatus.h"

#include <map>
#include <set>

namespace {

// More pins than any device has; a driver that reports more is cut here, and every count
// after this comes from our own arrays.
constexpr uint32_t kPinCapacity = 64;

// Packs kind above the low eight bits and channel into them, so kind 2 with channel 3 gives 0x203.
// The sets and maps below use this value to match points.
uint32_t Id(const OxluneMixerPoint& point)
{
    return static_cast<uint32_t>(point.kind) << 8 | point.channel;
}

// "(Status=NAME)" for the driver's codes, "(system error N)" for a failed transport.
std::wstring StatusWords(OxluneStatus status)
{
    // A transport failure is printed as its number. A driver code is printed by name, with each
    // narrow character of StatusName widened to wchar_t.
    if (OxluneIsTransportFailure(status)) {
        return L"(system error " + std::to_wstring(status) + L")";
    }
    std::wstring name;
    for (const char* c = StatusName(status); *c != 0; ++c) {
        name += static_cast<wchar_t>(*c);
    }
    return L"(Status=" + name + L")";
}

OxlunePresetResult Pins(OxluneDevice& device, uint32_t selector, std::vector<OxluneMixerPoint>* points)
{
    // The array starts as kPinCapacity zeroed points for the driver to fill. On success it is
    // resized to the count the driver reports; on failure it is left empty.
    points->assign(kPinCapacity, OxluneMixerPoint{});
    uint32_t count = 0;
    const OxluneStatus status = device.GetMixerPins(selector, points->data(), kPinCapacity, &count);
    if (status != 0) {
        points->clear();
        return OxlunePresetResult::Failure(status, L"Reading the mixer's pins failed " + StatusWords(status));
    }
    points->resize(count);
    return OxlunePresetResult::Success();
}

struct Layout {
    std::vector<OxluneMixerPoint> outputs;
    std::vector<OxluneMixerPoint> inputs; // hardware inputs, then playback channels
};

OxlunePresetResult ReadLayout(OxluneDevice& device, Layout* layout)
{
    std::vector<OxluneMixerPoint> hardware;
    std::vector<OxluneMixerPoint> playback;
    // Pins are read in this order, and the first failure returns at once, possibly after
    // layout->outputs was already filled.
    for (auto [selector, points] : {std::pair{OXLUNE_PINS_OUTPUTS, &layout->outputs},
                                    std::pair{OXLUNE_PINS_HARDWARE_INPUTS, &hardware},
                                    std::pair{OXLUNE_PINS_SOFTWARE_OUTPUTS, &playback}}) {
        if (OxlunePresetResult r = Pins(device, selector, points); !r.Ok()) {
            return r;
        }
    }
    // Hardware inputs come first; Capture builds its connection list in this order and walks it
    // the same way later.
    layout->inputs = hardware;
    layout->inputs.insert(layout->inputs.end(), playback.begin(), playback.end());
    return OxlunePresetResult::Success();
}

bool HasEcho(const OxluneDevice& device)
{
    // Whether the effect exists comes from the flags in the device record, not from a driver
    // query.
    return (device.Record().flags & OXLUNE_DEVICE_FLAG_ECHO_PLUGIN) != 0;
}

// Asks for one parameter with no channels listed and returns the block's count word. Capture and
// Apply read parameter 0 as the channel count, and Apply reads parameter 1 as the longest delay.
// word is left untouched on failure.
OxluneStatus EchoWord(OxluneDevice& device, uint32_t parameter, uint32_t* word)
{
    OxluneEffectParameters block{};
    block.parameter = parameter;
    const OxluneStatus status = device.GetEffectParameters(&block, sizeof(block));
    if (status == 0) {
        *word = block.count;
    }
    return status;
}

} // namespace

std::wstring OxlunePresetApplyReport::Text() const
{
    // Joins the parts with ", ": {"weights", "bypass mute"} becomes "weights, bypass mute".
    auto join = [](const std::vector<std::wstring>& parts) {
        std::wstring text;
        for (const std::wstring& part : parts) {
            text += (text.empty() ? L"" : L", ") + part;
        }
        return text;
    };
    std::wstring text;
    if (!applied.empty()) {
        text += L"Applied: " + join(applied) + L".";
    }
    // Each present section ends with a dot and starts on a new line when an earlier section
    // exists. With all three lists empty, the text is empty.
    if (!failed.empty()) {
        text += std::wstring(text.empty() ? L"" : L"\n") + L"Not applied: " + join(failed) + L".";
    }
    if (!skipped.empty()) {
        text += std::wstring(text.empty() ? L"" : L"\n") + L"Skipped, the device lacks: " + join(skipped) + L".";
    }
    return text;
}

std::wstring OxlunePresetDevice::Serial(const OxluneDevice& device)
{
    const OxluneDeviceRecord& record = device.Record();
    size_t length = 0;
    // Stops at the first zero or at the end of the array, so a serial that fills the whole field
    // is still read within bounds.
    while (length < std::size(record.serialNumber) && record.serialNumber[length] != 0) {
        ++length;
    }
    return std::wstring(record.serialNumber, length);
}

OxlunePresetResult OxlunePresetDevice::Capture(OxluneDevice& device, OxlunePreset* preset)
{
    // The layout is read first, because it decides which points are asked for below.
    Layout layout;
    if (OxlunePresetResult r = ReadLayout(device, &layout); !r.Ok()) {
        return r;
    }
    // Everything goes into a local preset that is moved into *preset only after every read
    // succeeded, so a failure leaves *preset as it was.
    OxlunePreset read;
    const OxluneDeviceRecord& record = device.Record();
    read.serial = Serial(device);
    size_t modelLength = 0;
    while (modelLength < std::size(record.name) && record.name[modelLength] != 0) {
        ++modelLength;
    }
    read.model.assign(record.name, modelLength);
    read.vendorId = record.vendorId;
    read.productId = record.productId;

    std::vector<OxluneControlEntry> controls(layout.outputs.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        controls[i].point = layout.outputs[i];
    }
    // An empty output list skips the driver call instead of sending zero entries.
    if (!controls.empty()) {
        if (OxluneStatus s = device.GetOutputControls(controls.data(), static_cast<uint32_t>(controls.size())); s != 0) {
            return OxlunePresetResult::Failure(s, L"Reading the output levels failed " + StatusWords(s));
        }
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        // The reply is the driver's: keep the point we asked for, not one it wrote back.
        read.outputs.push_back({layout.outputs[i], controls[i].level,
                                (controls[i].flags & OXLUNE_CONTROL_FLAG_MUTE) != 0});
    }

    // One entry per output and input pair, with outputs in the outer loop. With 2 outputs and 3
    // inputs, output 1 paired with input 2 sits at index 1*3+2=5.
    std::vector<OxluneConnectionEntry> connections;
    for (const OxluneMixerPoint& output : layout.outputs) {
        for (const OxluneMixerPoint& input : layout.inputs) {
            OxluneConnectionEntry entry{};
            entry.destination = output;
            entry.source = input;
            connections.push_back(entry);
        }
    }
    if (!connections.empty()) {
        if (OxluneStatus s = device.GetConnections(connections.data(), static_cast<uint32_t>(connections.size()));
            s != 0) {
            return OxlunePresetResult::Failure(s, L"Reading the weights failed " + StatusWords(s));
        }
    }
    // The walk repeats the same nested order, so index reaches the entry that was built for each
    // pair.
    size_t index = 0;
    for (const OxluneMixerPoint& output : layout.outputs) {
        for (const OxluneMixerPoint& input : layout.inputs) {
            const OxluneConnectionEntry& entry = connections[index++];
            read.connections.push_back(
                {output, input, entry.level, (entry.flags & OXLUNE_CONNECTION_FLAG_CONNECTED) != 0});
        }
    }

    if (OxluneStatus s = device.GetVolumeBypass(&read.volumeBypass); s != 0) {
        return OxlunePresetResult::Failure(s, L"Reading volume bypass failed " + StatusWords(s));
    }
    if (OxluneStatus s = device.GetBypassMute(&read.bypassMute); s != 0) {
        return OxlunePresetResult::Failure(s, L"Reading bypass mute failed " + StatusWords(s));
    }

    if (HasEcho(device)) {
        read.hasEcho = true;
        uint32_t channels = 0;
        if (OxluneStatus s = EchoWord(device, 0, &channels); s != 0) {
            return OxlunePresetResult::Failure(s, L"Reading the effect failed " + StatusWords(s));
        }
        // The driver's count is held at kOxluneMaxEffectValues, so the loops below handle at most
        // that many values.
        channels = channels < kOxluneMaxEffectValues ? channels : kOxluneMaxEffectValues;
        read.echo.resize(channels);
        // Two reads are made with the same channel list: parameter A fills the delays and
        // parameter B the amplifications.
        for (uint32_t parameter : {OXLUNE_EFFECT_PARAMETER_ECHO_A, OXLUNE_EFFECT_PARAMETER_ECHO_B}) {
            OxluneEffectParameters block{};
            block.parameter = parameter;
            block.count = channels;
            for (uint32_t c = 0; c < channels; ++c) {
                block.values[c].channel = c;
            }
            if (OxluneStatus s = device.GetEffectParameters(&block, sizeof(block)); s != 0) {
                return OxlunePresetResult::Failure(s, L"Reading the effect failed " + StatusWords(s));
            }
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t value = block.values[c].value;
                read.echo[c].channel = c;
                if (parameter == OXLUNE_EFFECT_PARAMETER_ECHO_A) {
                    // Values above the file limits are held at them, so a delay of 12000 ms is
                    // kept as 10000.
                    read.echo[c].delayMs = value < kOxlunePresetMaxDelayMs ? value : kOxlunePresetMaxDelayMs;
                } else {
                    read.echo[c].amplification =
                        value < kOxlunePresetMaxAmplification ? value : kOxlunePresetMaxAmplification;
                }
            }
        }
    }
    *preset = std::move(read);
    return OxlunePresetResult::Success();
}

OxlunePresetResult OxlunePresetDevice::Apply(OxluneDevice& device, const OxlunePreset& preset,
                                             OxlunePresetApplyReport* report)
{
    *report = {};
    Layout layout;
    // When the layout cannot be read, nothing is sent, and the report lists everything as failed
    // together with the reason.
    if (OxlunePresetResult r = ReadLayout(device, &layout); !r.Ok()) {
        report->failed.push_back(L"everything (" + r.message + L")");
        return OxlunePresetResult::Failure(r.status, report->Text());
    }
    // Ids of the points the device has; any preset point outside them is skipped and named in the
    // report.
    std::set<uint32_t> outputs;
    for (const OxluneMixerPoint& p : layout.outputs) {
        outputs.insert(Id(p));
    }
    std::set<uint32_t> inputs;
    for (const OxluneMixerPoint& p : layout.inputs) {
        inputs.insert(Id(p));
    }
    // Names of the points the device lacks, each once, in the order the preset has them.
    std::set<std::wstring> named;
    // named deduplicates by label text across outputs and inputs, so a point missing from many
    // weights is listed once.
    auto skip = [&](const OxluneMixerPoint& point, bool output) {
        const std::wstring name = OxlunePresetPointName(point, output);
        if (named.insert(name).second) {
            report->skipped.push_back(name);
        }
    };
    OxluneStatus first = 0;
    // first keeps the status of the earliest step that failed. Later steps still run, so one
    // failure does not stop the rest.
    auto outcome = [&](OxluneStatus status, const wchar_t* part) {
        if (status == 0) {
            report->applied.push_back(part);
        } else {
            report->failed.push_back(std::wstring(part) + L" " + StatusWords(status));
            first = first != 0 ? first : status;
        }
    };

    // A preset may name a point twice (an edited file): the last one counts, as the
    // driver would have it after setting both.
    std::map<uint32_t, OxluneControlEntry> controls;
    for (const OxlunePresetOutput& output : preset.outputs) {
        if (outputs.count(Id(output.point)) == 0) {
            skip(output.point, true);
            continue;
        }
        OxluneControlEntry entry{};
        entry.point = output.point;
        entry.level = output.level;
        entry.flags = output.mute ? OXLUNE_CONTROL_FLAG_MUTE : 0;
        // Because the map is keyed by Id, the entries reach the driver sorted by Id rather than in
        // the preset's order.
        controls[Id(output.point)] = entry;
    }
    std::map<uint32_t, OxluneConnectionEntry> connections;
    for (const OxlunePresetConnection& c : preset.connections) {
        const bool hasOutput = outputs.count(Id(c.output)) != 0;
        const bool hasInput = inputs.count(Id(c.input)) != 0;
        if (!hasOutput || !hasInput) {
            if (!hasOutput) {
                skip(c.output, true);
            }
            if (!hasInput) {
                skip(c.input, false);
            }
            continue;
        }
        OxluneConnectionEntry entry{};
        entry.destination = c.output;
        entry.source = c.input;
        entry.level = c.level;
        entry.flags = c.connected ? OXLUNE_CONNECTION_FLAG_CONNECTED : 0;
        // The output's Id goes in the high part and the input's Id below it. Output kind 0 channel
        // 1 (Id 1) with input kind 5 channel 0 (Id 0x500) gives the key 0x10500.
        connections[Id(c.output) << 16 | Id(c.input)] = entry;
    }

    if (!controls.empty()) {
        std::vector<OxluneControlEntry> entries;
        for (const auto& [id, entry] : controls) {
            entries.push_back(entry);
        }
        outcome(device.SetOutputControls(entries.data(), static_cast<uint32_t>(entries.size())),
                L"output levels and mutes");
    }
    if (!connections.empty()) {
        std::vector<OxluneConnectionEntry> entries;
        for (const auto& [id, entry] : connections) {
            entries.push_back(entry);
        }
        outcome(device.SetConnections(entries.data(), static_cast<uint32_t>(entries.size())), L"weights");
    }
    // Both switches are set on every apply that got past the layout read.
    outcome(device.SetVolumeBypass(preset.volumeBypass), L"volume bypass");
    outcome(device.SetBypassMute(preset.bypassMute), L"bypass mute");

    // The effect is touched only when the preset holds values for it. If the preset has values but
    // the device lacks the plug-in, the plug-in is reported as skipped.
    if (preset.hasEcho && !preset.echo.empty()) {
        if (!HasEcho(device)) {
            report->skipped.push_back(L"the effect plug-in");
        } else {
            uint32_t channels = 0;
            uint32_t maxDelay = 0;
            const OxluneStatus s0 = EchoWord(device, 0, &channels);
            // The longest delay is asked for only when the channel count was read. Either failure
            // reports the whole effect as not applied.
            const OxluneStatus s1 = s0 != 0 ? s0 : EchoWord(device, 1, &maxDelay);
            if (s1 != 0) {
                outcome(s1, L"the effect");
            } else {
                OxluneEffectParameters delay{};
                delay.parameter = OXLUNE_EFFECT_PARAMETER_ECHO_A;
                OxluneEffectParameters amplification{};
                amplification.parameter = OXLUNE_EFFECT_PARAMETER_ECHO_B;
                for (const OxlunePresetEcho& e : preset.echo) {
                    // Channels beyond the device's count or the block's capacity are skipped, one
                    // report entry per record, numbered from 1: channel 4 reads "effect channel
                    // 5".
                    if (e.channel >= channels || e.channel >= kOxluneMaxEffectValues) {
                        report->skipped.push_back(L"effect channel " + std::to_wstring(e.channel + 1));
                        continue;
                    }
                    // Once the block is full, any later records are dropped without a report
                    // entry.
                    if (delay.count >= kOxluneMaxEffectValues) {
                        continue;
                    }
                    // A longer delay than this device can hold is held at its longest.
                    const uint32_t ms = e.delayMs < maxDelay ? e.delayMs : maxDelay;
                    // The delay and amplification blocks are filled together, so they list the
                    // same channels in the same order.
                    delay.values[delay.count++] = {e.channel, ms};
                    amplification.values[amplification.count++] = {e.channel, e.amplification};
                }
                // Both blocks are sent only when at least one channel remained, and a failed delay
                // does not stop the amplification.
                if (delay.count != 0) {
                    outcome(device.SetEffectParameters(&delay, sizeof(delay)), L"effect delay");
                    outcome(device.SetEffectParameters(&amplification, sizeof(amplification)),
                            L"effect amplification");
                }
            }
        }
    }
    // Any failure makes the result a failure carrying the first failing status; the full report
    // text is returned either way.
    if (first != 0) {
        return OxlunePresetResult::Failure(first, report->Text());
    }
    return OxlunePresetResult::Success(report->Text());
}

OxlunePresetResult OxlunePresetDevice::KeepFirstConnection(OxlunePresetStore& store, OxluneDevice& device)
{
    OxlunePreset existing;
    // Only a missing record leads to a capture. An existing record gives
    // OXLUNE_STATUS_ALREADY_DONE with no text, and any other read failure is returned unchanged.
    OxlunePresetResult read = store.ReadFirstConnection(Serial(device), &existing);
    if (read.status != OXLUNE_STATUS_OBJECT_NOT_FOUND) {
        return read.Ok() ? OxlunePresetResult::Failure(OXLUNE_STATUS_ALREADY_DONE, {}) : read;
    }
    OxlunePreset state;
    if (OxlunePresetResult r = Capture(device, &state); !r.Ok()) {
        return r;
    }
    return store.SaveFirstConnection(Serial(device), std::move(state));
}

OxlunePresetResult OxlunePresetDevice::SaveCurrent(OxlunePresetStore& store, OxluneDevice& device,
                                                   const std::wstring& name, bool replace)
{
    // The name is checked before the store or the device is touched.
    if (OxlunePresetResult r = OxluneCheckPresetName(name); !r.Ok()) {
        return r;
    }
    // Without replace, an existing name stops here, before the capture; with replace, the flag is
    // passed on to Save.
    if (!replace && store.Exists(Serial(device), name)) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_IN_USE, L"A preset named \"" + name + L"\" exists already.");
    }
    OxlunePreset state;
    if (OxlunePresetResult r = Capture(device, &state); !r.Ok()) {
        return r;
    }
    // Capture leaves name empty, so it is set here before saving.
    state.name = name;
    return store.Save(Serial(device), std::move(state), replace);
}

OxlunePresetResult OxlunePresetDevice::LoadPreset(OxlunePresetStore& store, OxluneDevice& device,
                                                  const OxlunePreset& preset, const std::wstring& shownName,
                                                  OxlunePresetApplyReport* report)
{
    *report = {};
    // The steps run in this order: capture the current state, keep it as the first connection if
    // none exists, save it as the last load, and only then apply. A failed capture or last-load
    // save returns before the device is changed.
    const std::wstring serial = Serial(device);
    OxluneLastLoad lastLoad;
    lastLoad.name = shownName;
    if (OxlunePresetResult r = Capture(device, &lastLoad.before); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was loaded: " + r.message);
    }
    OxlunePreset kept;
    // Only OXLUNE_STATUS_OBJECT_NOT_FOUND leads to a save; a record that exists, or whose read
    // fails another way, is left alone.
    if (OxlunePresetResult r = store.ReadFirstConnection(serial, &kept); r.status == OXLUNE_STATUS_OBJECT_NOT_FOUND) {
        // A device loaded before the panel ever saw it (a script at deployment): what it had
        // until now is its first-connection state. A failure here costs that state only.
        (void)store.SaveFirstConnection(serial, lastLoad.before);
    }
    if (OxlunePresetResult r = store.SaveLastLoad(serial, lastLoad); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was loaded: the state before the load could not be "
                                                     L"kept for \"Undo load\". " + r.message);
    }
    // Apply fills report and gives the result returned here.
    return Apply(device, preset, report);
}

OxlunePresetResult OxlunePresetDevice::Load(OxlunePresetStore& store, OxluneDevice& device, const std::wstring& name,
                                            OxlunePresetApplyReport* report)
{
    *report = {};
    OxlunePreset preset;
    // The preset is looked up under this device's serial, and a failed read leaves the device
    // unchanged.
    if (OxlunePresetResult r = store.Read(Serial(device), name, &preset); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was loaded: " + r.message);
    }
    return LoadPreset(store, device, preset, name, report);
}

OxlunePresetResult OxlunePresetDevice::RestoreFirstConnection(OxlunePresetStore& store, OxluneDevice& device,
                                                              OxlunePresetApplyReport* report)
{
    *report = {};
    OxlunePreset preset;
    if (OxlunePresetResult r = store.ReadFirstConnection(Serial(device), &preset); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was loaded: " + r.message);
    }
    // This goes through LoadPreset like any preset, so the state before it is kept for undo and
    // the last load is named kOxluneFirstConnectionName.
    return LoadPreset(store, device, preset, kOxluneFirstConnectionName, report);
}

OxlunePresetResult OxlunePresetDevice::UndoLoad(OxlunePresetStore& store, OxluneDevice& device,
                                                OxlunePresetApplyReport* report)
{
    *report = {};
    const std::wstring serial = Serial(device);
    OxluneLastLoad lastLoad;
    // The state to return to is the one captured before the last load.
    if (OxlunePresetResult r = store.ReadLastLoad(serial, &lastLoad); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was undone: " + r.message);
    }
    // undone holds the current state under an empty name. Saving it as the last load before
    // applying means a second UndoLoad returns to this state.
    OxluneLastLoad undone;
    if (OxlunePresetResult r = Capture(device, &undone.before); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was undone: " + r.message);
    }
    if (OxlunePresetResult r = store.SaveLastLoad(serial, undone); !r.Ok()) {
        return OxlunePresetResult::Failure(r.status, L"Nothing was undone: " + r.message);
    }
    // If Apply fails in part, the last-load record already holds the state from before this undo.
    return Apply(device, lastLoad.before, report);
}
