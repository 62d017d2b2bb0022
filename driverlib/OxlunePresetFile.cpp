/*
 * Turns presets, device exports and the last-load record into JSON text and back. Each writer
 * builds a document with PresetJson and dumps it with tab indents and a closing newline. Each
 * reader goes through Guarded, which parses the whole text and runs a reader lambda. The lambda
 * checks every field through Member, Integer, Boolean, Text, Point and Array, which throw at the
 * first fault. Guarded turns whatever is thrown into a status and a sentence. Readers fill a local
 * value and move it into the caller's output only on success, so a failed read leaves that output
 * as it was.
 */
#include "driverlib/OxlunePresetFile.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <new>

using Json = nlohmann::json;

namespace {

// CheckHeader compares a document's "kind" with one of these, so a settings export or a last-load
// record cannot be read as a single preset, and the reverse.
constexpr char kPresetKind[] = "kuvo-mixer-preset";
constexpr char kSettingsKind[] = "kuvo-settings";
constexpr char kLastLoadKind[] = "kuvo-last-load";
// Bounds on the arrays of a document, checked before anything is copied out of them: far
// above a real device (26 outputs, 36 inputs, 64 echo channels), far below a problem.
constexpr size_t kMaxOutputs = 256;
// Room for 256 outputs with 64 entries each, 16384 connections in all.
constexpr size_t kMaxConnections = 256 * 64;
// Tied to the device-side bound on effect values, so a read preset never holds more echo entries
// than the effect side bounds.
constexpr size_t kMaxEcho = kOxluneMaxEffectValues;
constexpr size_t kMaxDevices = 1024;
constexpr size_t kMaxPresetsPerDevice = 10000;

// A fault in a document's content; it never leaves this file.
struct BadDocument {
    // The whole sentence after the file's name. A refused newer format starts with "it was written
    // by a newer", and Guarded tests that prefix to choose the status.
    std::wstring text;
};

// Falls back to "?" when the bytes are not UTF-8, so building an error message can never fail in
// turn.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    if (!OxluneWideFromUtf8(text, &wide)) {
        return L"?";
    }
    return wide;
}

// Builds "where: what", for example "preset.outputs[3].mute: is not true or false", and unwinds
// straight to Guarded.
[[noreturn]] void Bad(const std::string& where, const char* what)
{
    throw BadDocument{Widen(where) + L": " + Widen(what)};
}

// Written as a two-element array [kind, channel], the only shape Point accepts back.
Json PointJson(const OxluneMixerPoint& point)
{
    return Json::array({point.kind, point.channel});
}

// The member names here must match those PresetFrom requires. "echo" is written only when hasEcho
// is set: a missing "echo" reads back as hasEcho false, while an empty list reads back as hasEcho
// true.
Json PresetJson(const OxlunePreset& preset)
{
    Json outputs = Json::array();
    for (const OxlunePresetOutput& output : preset.outputs) {
        outputs.push_back({{"point", PointJson(output.point)}, {"level", output.level}, {"mute", output.mute}});
    }
    Json connections = Json::array();
    for (const OxlunePresetConnection& c : preset.connections) {
        connections.push_back({{"output", PointJson(c.output)},
                               {"input", PointJson(c.input)},
                               {"level", c.level},
                               {"connected", c.connected}});
    }
    Json document = {
        {"format", kOxlunePresetFormat},
        {"kind", kPresetKind},
        {"name", OxluneUtf8FromWide(preset.name)},
        {"saved", OxluneUtf8FromWide(preset.saved)},
        {"device",
         {{"serial", OxluneUtf8FromWide(preset.serial)},
          {"model", OxluneUtf8FromWide(preset.model)},
          {"vendorId", preset.vendorId},
          {"productId", preset.productId}}},
        {"volumeBypass", preset.volumeBypass},
        {"bypassMute", preset.bypassMute},
        {"outputs", outputs},
        {"connections", connections},
    };
    if (preset.hasEcho) {
        Json echo = Json::array();
        for (const OxlunePresetEcho& e : preset.echo) {
            echo.push_back({{"channel", e.channel}, {"delayMs", e.delayMs}, {"amplification", e.amplification}});
        }
        document["echo"] = echo;
    }
    return document;
}

// A value that is not an object and a missing key both throw, so chained Member calls never read
// through a null or a wrong type.
const Json& Member(const Json& object, const char* key, const std::string& where)
{
    if (!object.is_object()) {
        Bad(where, "is not an object");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        Bad(where, (std::string("has no \"") + key + "\"").c_str());
    }
    return *it;
}

// Floats, strings and booleans are refused before any range test. An unsigned value above
// INT64_MAX is pinned to INT64_MAX rather than converted. For example, 18446744073709551615
// becomes INT64_MAX and then fails the range test as too large, instead of wrapping to -1 and
// perhaps passing.
int64_t Integer(const Json& value, int64_t low, int64_t high, const std::string& where)
{
    if (!value.is_number_integer()) {
        Bad(where, "is not a whole number");
    }
    const int64_t v = value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : value.get<int64_t>();
    if (v < low || v > high) {
        Bad(where, ("is " + std::to_string(v) + ", outside " + std::to_string(low) + " to " +
                    std::to_string(high)).c_str());
    }
    return v;
}

bool Boolean(const Json& value, const std::string& where)
{
    if (!value.is_boolean()) {
        Bad(where, "is not true or false");
    }
    return value.get<bool>();
}

// The length limit is counted in UTF-16 units after conversion, not in UTF-8 bytes.
std::wstring Text(const Json& value, size_t maxLength, const std::string& where)
{
    if (!value.is_string()) {
        Bad(where, "is not a text");
    }
    std::wstring wide;
    if (!OxluneWideFromUtf8(value.get_ref<const std::string&>(), &wide)) {
        Bad(where, "is not UTF-8");
    }
    if (wide.size() > maxLength) {
        Bad(where, "is too long");
    }
    return wide;
}

// Each part is range-checked to 0..255 before the narrowing cast, so the cast never drops bits.
OxluneMixerPoint Point(const Json& value, const std::string& where)
{
    if (!value.is_array() || value.size() != 2) {
        Bad(where, "is not a point [kind, channel]");
    }
    OxluneMixerPoint point{};
    point.kind = static_cast<uint8_t>(Integer(value[0], 0, 255, where + " kind"));
    point.channel = static_cast<uint8_t>(Integer(value[1], 0, 255, where + " channel"));
    return point;
}

// The size is checked before any element is read, so an oversized list costs no per-entry work.
const Json& Array(const Json& object, const char* key, size_t maxSize, const std::string& where)
{
    const Json& value = Member(object, key, where);
    if (!value.is_array()) {
        Bad(where + "." + key, "is not a list");
    }
    if (value.size() > maxSize) {
        Bad(where + "." + key, "has too many entries");
    }
    return value;
}

// The format must be at least 1. A format above kOxlunePresetFormat throws a sentence without the
// "where" prefix, the one Guarded recognises as a version mismatch. Format is checked before kind,
// so a newer file of another kind still reports its version.
void CheckHeader(const Json& document, const char* kind, const std::string& where)
{
    const int64_t format = Integer(Member(document, "format", where), 1, INT32_MAX, where + ".format");
    if (format > kOxlunePresetFormat) {
        throw BadDocument{L"it was written by a newer version (format " + std::to_wstring(format) +
                          L"; this version reads up to " + std::to_wstring(kOxlunePresetFormat) + L")"};
    }
    const Json& k = Member(document, "kind", where);
    if (!k.is_string() || k.get_ref<const std::string&>() != kind) {
        Bad(where + ".kind", (std::string("is not \"") + kind + "\"").c_str());
    }
}

// Every member is required except "echo", and the first fault ends the read. The serial and model
// limits (19 and 41) bound what the device record gives. The 40 for "saved" matches the buffer the
// store's clock formats into.
OxlunePreset PresetFrom(const Json& document, const std::string& where)
{
    CheckHeader(document, kPresetKind, where);
    OxlunePreset preset;
    preset.name = Text(Member(document, "name", where), kOxlunePresetMaxName, where + ".name");
    preset.saved = Text(Member(document, "saved", where), 40, where + ".saved");
    const Json& device = Member(document, "device", where);
    preset.serial = Text(Member(device, "serial", where + ".device"), 19, where + ".device.serial");
    preset.model = Text(Member(device, "model", where + ".device"), 41, where + ".device.model");
    preset.vendorId = static_cast<uint16_t>(Integer(Member(device, "vendorId", where + ".device"), 0, 0xFFFF,
                                                    where + ".device.vendorId"));
    preset.productId = static_cast<uint16_t>(Integer(Member(device, "productId", where + ".device"), 0, 0xFFFF,
                                                     where + ".device.productId"));
    preset.volumeBypass = Boolean(Member(document, "volumeBypass", where), where + ".volumeBypass");
    preset.bypassMute = Boolean(Member(document, "bypassMute", where), where + ".bypassMute");

    const Json& outputs = Array(document, "outputs", kMaxOutputs, where);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string at = where + ".outputs[" + std::to_string(i) + "]";
        OxlunePresetOutput output;
        output.point = Point(Member(outputs[i], "point", at), at + ".point");
        output.level = static_cast<int16_t>(
            Integer(Member(outputs[i], "level", at), kOxlunePresetMinLevel, kOxlunePresetMaxLevel, at + ".level"));
        output.mute = Boolean(Member(outputs[i], "mute", at), at + ".mute");
        preset.outputs.push_back(output);
    }
    const Json& connections = Array(document, "connections", kMaxConnections, where);
    for (size_t i = 0; i < connections.size(); ++i) {
        const std::string at = where + ".connections[" + std::to_string(i) + "]";
        OxlunePresetConnection c;
        c.output = Point(Member(connections[i], "output", at), at + ".output");
        c.input = Point(Member(connections[i], "input", at), at + ".input");
        c.level = static_cast<int16_t>(
            Integer(Member(connections[i], "level", at), kOxlunePresetMinLevel, kOxlunePresetMaxLevel, at + ".level"));
        c.connected = Boolean(Member(connections[i], "connected", at), at + ".connected");
        preset.connections.push_back(c);
    }
    // Presence alone sets hasEcho, even for an empty list, mirroring how PresetJson writes it.
    if (document.contains("echo")) {
        preset.hasEcho = true;
        const Json& echo = Array(document, "echo", kMaxEcho, where);
        for (size_t i = 0; i < echo.size(); ++i) {
            const std::string at = where + ".echo[" + std::to_string(i) + "]";
            OxlunePresetEcho e;
            e.channel = static_cast<uint32_t>(Integer(Member(echo[i], "channel", at), 0, 255, at + ".channel"));
            e.delayMs = static_cast<uint32_t>(
                Integer(Member(echo[i], "delayMs", at), 0, kOxlunePresetMaxDelayMs, at + ".delayMs"));
            e.amplification = static_cast<uint32_t>(Integer(Member(echo[i], "amplification", at), 0,
                                                            kOxlunePresetMaxAmplification, at + ".amplification"));
            preset.echo.push_back(e);
        }
    }
    return preset;
}

// The one place where the parser's and the reader's exceptions end: everything below
// reports by throwing, everything above gets a status and a sentence.
template <typename Read>
OxlunePresetResult Guarded(const std::string& text, Read read)
{
    // The size is checked before parsing, so an oversized text is refused without building a JSON
    // tree.
    if (text.size() > kOxlunePresetMaxFileBytes) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_LENGTH, L"The file is too large to be a preset file.");
    }
    // parse_error derives from Json::exception, so it must be caught first to keep the "damaged or
    // cut short" wording for syntax faults. Type faults from get calls fall to the general
    // handler.
    try {
        const Json document = Json::parse(text);
        read(document);
        return OxlunePresetResult::Success();
    } catch (const Json::parse_error& e) {
        // The parser's own sentence names the byte; a truncated file ends "unexpected end of input".
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_LENGTH,
                                           L"The file is damaged or cut short (" + Widen(e.what()) + L").");
    } catch (const Json::exception& e) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_INVALID_PARAMETER,
                                           L"The file holds a value of the wrong kind (" + Widen(e.what()) + L").");
    } catch (const BadDocument& e) {
        // The version refusal is told apart from other content faults only by its opening words,
        // so those words and CheckHeader's message must stay in step.
        const OxluneStatus status =
            e.text.rfind(L"it was written by a newer", 0) == 0 ? OXLUNE_STATUS_VERSION_MISMATCH
                                                               : OXLUNE_STATUS_INVALID_PARAMETER;
        return OxlunePresetResult::Failure(status, L"The file cannot be used: " + e.text + L".");
    } catch (const std::bad_alloc&) {
        return OxlunePresetResult::Failure(OXLUNE_STATUS_NO_MEMORY, L"The file is too large to read.");
    }
}

} // namespace

// Calls the conversion twice, first for the size and then to convert. A failed size call (0 or
// less) yields an empty string rather than an error.
std::string OxluneUtf8FromWide(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr,
                              nullptr);
    }
    return narrow;
}

// The output is cleared first, so any false return leaves it empty. MB_ERR_INVALID_CHARS makes bad
// bytes fail the call instead of being replaced. Texts longer than INT32_MAX are refused because
// the API takes an int length.
bool OxluneWideFromUtf8(const std::string& text, std::wstring* wide)
{
    wide->clear();
    if (text.empty()) {
        return true;
    }
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide->resize(static_cast<size_t>(size));
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                 wide->data(), size) == size;
}

// One tab per nesting level, plus a closing newline.
std::string OxlunePresetToText(const OxlunePreset& preset)
{
    return PresetJson(preset).dump(1, '\t') + "\n";
}

// A device without a first-connection state gets a JSON null, which the settings reader maps back
// to hasFirstConnection false.
std::string OxluneSettingsToText(const std::vector<OxluneSettingsDevice>& devices)
{
    Json list = Json::array();
    for (const OxluneSettingsDevice& device : devices) {
        Json presets = Json::array();
        for (const OxlunePreset& preset : device.presets) {
            presets.push_back(PresetJson(preset));
        }
        list.push_back({{"serial", OxluneUtf8FromWide(device.serial)},
                        {"firstConnection", device.hasFirstConnection ? PresetJson(device.firstConnection) : Json()},
                        {"presets", presets}});
    }
    const Json document = {{"format", kOxlunePresetFormat}, {"kind", kSettingsKind}, {"devices", list}};
    return document.dump(1, '\t') + "\n";
}

std::string OxluneLastLoadToText(const OxluneLastLoad& lastLoad)
{
    const Json document = {{"format", kOxlunePresetFormat},
                           {"kind", kLastLoadKind},
                           {"name", OxluneUtf8FromWide(lastLoad.name)},
                           {"before", PresetJson(lastLoad.before)}};
    return document.dump(1, '\t') + "\n";
}

// Reads into a local copy so that *preset changes only after every field has passed.
OxlunePresetResult OxlunePresetFromText(const std::string& text, OxlunePreset* preset)
{
    OxlunePreset read;
    OxlunePresetResult result = Guarded(text, [&](const Json& document) { read = PresetFrom(document, "preset"); });
    if (result.Ok()) {
        *preset = std::move(read);
    }
    return result;
}

// Each device's first-connection state and presets go through the same PresetFrom checks as a
// single preset file. Faults are named by path, such as "settings.devices[2].presets[0].name".
OxlunePresetResult OxluneSettingsFromText(const std::string& text, std::vector<OxluneSettingsDevice>* devices)
{
    std::vector<OxluneSettingsDevice> read;
    OxlunePresetResult result = Guarded(text, [&](const Json& document) {
        CheckHeader(document, kSettingsKind, "settings");
        const Json& list = Array(document, "devices", kMaxDevices, "settings");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = "settings.devices[" + std::to_string(i) + "]";
            OxluneSettingsDevice device;
            device.serial = Text(Member(list[i], "serial", at), 19, at + ".serial");
            const Json& first = Member(list[i], "firstConnection", at);
            // Only null means "none". Any other value must be a full preset document with its own
            // format and kind.
            if (!first.is_null()) {
                device.hasFirstConnection = true;
                device.firstConnection = PresetFrom(first, at + ".firstConnection");
            }
            const Json& presets = Array(list[i], "presets", kMaxPresetsPerDevice, at);
            for (size_t p = 0; p < presets.size(); ++p) {
                device.presets.push_back(PresetFrom(presets[p], at + ".presets[" + std::to_string(p) + "]"));
            }
            read.push_back(std::move(device));
        }
    });
    if (result.Ok()) {
        *devices = std::move(read);
    }
    return result;
}

// The "before" state is a complete preset document inside the record and is checked like one.
OxlunePresetResult OxluneLastLoadFromText(const std::string& text, OxluneLastLoad* lastLoad)
{
    OxluneLastLoad read;
    OxlunePresetResult result = Guarded(text, [&](const Json& document) {
        CheckHeader(document, kLastLoadKind, "last-load");
        read.name = Text(Member(document, "name", "last-load"), kOxlunePresetMaxName, "last-load.name");
        read.before = PresetFrom(Member(document, "before", "last-load"), "last-load.before");
    });
    if (result.Ok()) {
        *lastLoad = std::move(read);
    }
    return result;
}
