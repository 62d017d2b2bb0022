/*
 * Text commands that drive the kernel model. The constructor registers each handler with the host
 * under its command name. A handler gets the words after the command, parses them, and then reads
 * or changes the kernel, often under the kernel's lock. It answers with a string that starts with
 * "ok" or "error". Small helpers share the parsing: "name=value" options, "K0:K1" keys,
 * "KIND:CHANNEL" mixer points and rate lists. Some commands also notify the panel when they change
 * a device's mixer.
 */
#include "simulator/SimControlCommands.h"

#include "driverlib/OxluneSampleRate.h"
#include "driverlib/OxluneStatus.h"
#include "simulator/SimKernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>

namespace {
using Args = SimControlCommands::Args;

// Widens each byte as unsigned, so bytes 0x80..0xFF become U+0080..U+00FF instead of negative code
// units.
std::wstring Wide(const std::string& text)
{
    std::wstring result;
    for (char c : text) {
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return result;
}

// Keeps only the low seven bits of each character, so 'é' (0xE9) becomes 'i' (0x69). Pure ASCII
// text passes through unchanged.
std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text != L'\0'; ++text) {
        result.push_back(static_cast<char>(*text & 0x7F));
    }
    return result;
}

// Always eight upper-case hex digits after "0x", so 255 gives "0x000000FF"; the 16-byte buffer
// holds those ten characters and the terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Status 0 is the only success; any other status is named through StatusName after "error ".
std::string StatusAnswer(uint32_t status)
{
    return status == 0 ? "ok" : std::string("error ") + StatusName(status);
}

// "name=value" options; a bare word is "word=1".
bool SplitOption(const std::string& word, std::string* name, std::string* value)
{
    // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c". An option such
    // as "=5" has an empty name and is rejected.
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
        *name = word;
        *value = "1";
        return true;
    }
    *name = word.substr(0, eq);
    *value = word.substr(eq + 1);
    return !name->empty();
}

// Numeric "name=N" options, each handed to set, which returns false for a name it does not
// know. The first word that is not such an option, or null when all were taken.
template <typename Set> const std::string* FirstBadNumberOption(const std::vector<std::string>& words, Set set)
{
    // Stops at the first failing word. The set calls for the words before it have already run, and
    // the pointer it returns refers into words.
    for (const std::string& word : words) {
        std::string name, value;
        uint32_t number = 0;
        if (!SplitOption(word, &name, &value) || !SimParseNumber(value, &number) || !set(name, number)) {
            return &word;
        }
    }
    return nullptr;
}

// A numeric option that sets one field: the name's field takes the number.
struct NumberField {
    const char* name;
    uint32_t* field;
};

// The first field whose name matches exactly takes the number. When a name repeats in the words,
// the later value overwrites the earlier one.
bool SetNumberField(std::span<const NumberField> fields, const std::string& name, uint32_t number)
{
    for (const NumberField& f : fields) {
        if (name == f.name) {
            *f.field = number;
            return true;
        }
    }
    return false;
}

// Options that each set one field of the table: "" when all were taken, else the answer to
// the first that was not (the fields before it are set).
std::string SetNumberFields(const std::vector<std::string>& words, std::span<const NumberField> fields)
{
    const std::string* bad = FirstBadNumberOption(
        words, [&](const std::string& name, uint32_t number) { return SetNumberField(fields, name, number); });
    return bad != nullptr ? "error bad option " + *bad : std::string();
}

// Splits at the first colon, and both halves must parse. key0 may already be written when the key1
// half fails.
bool ParseKey(const std::string& text, uint32_t* key0, uint32_t* key1)
{
    const size_t colon = text.find(':');
    return colon != std::string::npos && SimParseNumber(text.substr(0, colon), key0) &&
           SimParseNumber(text.substr(colon + 1), key1);
}

// A mixer point as "KIND:CHANNEL".
bool ParsePoint(const std::string& text, OxluneMixerPoint* point)
{
    uint32_t kind = 0, channel = 0;
    // Each part must fit 0..255 because the point stores them in bytes. The point is zeroed first,
    // so its other fields keep their defaults.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !SimParseNumber(text.substr(0, colon), &kind) ||
        !SimParseNumber(text.substr(colon + 1), &channel) || kind > 255 || channel > 255) {
        return false;
    }
    *point = OxluneMixerPoint{};
    point->kind = static_cast<uint8_t>(kind);
    point->channel = static_cast<uint8_t>(channel);
    return true;
}

// "none" is accepted only as the sole word, and it yields an empty list. Anywhere else it fails as
// a non-number. A rate of zero is rejected. The count limit is checked only after every word has
// parsed.
bool ParseRates(const Args& a, std::vector<uint32_t>* rates)
{
    rates->clear();
    for (const std::string& word : a) {
        if (word == "none" && a.size() == 1) {
            return true;
        }
        uint32_t rate = 0;
        if (!SimParseNumber(word, &rate) || rate == 0) {
            return false;
        }
        rates->push_back(rate);
    }
    return rates->size() <= kOxluneMaxSampleRates;
}

// Begins with "ok" so that help reads as a successful answer like every other command.
constexpr const char* kHelp =
    "ok commands of the kernel model:\n"
    "  plug SERIAL [name=TEXT(_ for blank)] [vid=N] [pid=N] [key=K0:K1] [usb1] [noecho] [dsd]\n"
    "       [analog=2..16] [spdif=0|2]            -> ok KEY0 KEY1 (raises 3005)\n"
    "  unplug SERIAL|all                          (raises 3005)\n"
    "  devices | connections | state | hardware-time [MS]\n"
    "  rates R... | dsd-rates R...|none           (PCM and DSD rate lists; raise 3001)\n"
    "  set-state N                                (force the streaming state 0..6)\n"
    "  counts [demand=N] [exclusive=N] [lock=N] [demand2=N] [flag=N] (raise 3003/3004, 3015/3016)\n"
    "  errors [streaming=N] [fifo=N] [asio=N] [wdm-audio=N] [wdm-midi=N]\n"
    "  buffer-sizes [streaming-class=N] [asio-class=N] [third=N] [streaming-us=N asio-us=N asio-samples=N]\n"
    "       | buffer-sizes auto                   (force classes or lengths; raise 3001)\n"
    "  streaming-mode N | policy N                (force the mode or the policy word; policy raises 3001)\n"
    "  bypass SERIAL on|off                       (volume bypass at the device; raises 3040)\n"
    "  endpoint-volume SERIAL INDEX CENTIDB [mute] [channels=N]  (render levels; raises 3060 kind 2)\n"
    "  mixer-output SERIAL KIND CHANNEL CENTIDB [mute]  (raises 3051 when it changed)\n"
    "  mixer-pins SERIAL 0|1|2 [KIND:CHANNEL...]  (replace one pin list, none when empty; raises 3050)\n"
    "  mixer-connect SERIAL OK:OC IK:IC CENTIDB on|off  (raises 3052 when it changed)\n"
    "  mixer-connection SERIAL OK:OC IK:IC        -> ok CENTIDB on|off\n"
    "  echo SERIAL CHANNEL | echo-channels SERIAL N  (read the echo's values; force parameter 0's count)\n"
    "  mixer SERIAL | levels SERIAL DIRECTION INDEX | switches SERIAL | endpoints SERIAL\n"
    "  notify server|panel|clients CODE [WORD...] (inject a notification)\n"
    "  fault error                                (streaming fails: Error, 3006 to the server)\n"
    "  fault stuck on|off                         (reset leaves Error and USB 1.1 as they are)\n"
    "  fail-next CODE STATUS [N] | delay-next CODE MS [N]  (the next N requests of CODE)\n"
    "  ping, name, quit, version, complete        (transport commands)";
} // namespace

std::string SimControlCommands::CommandHelp(const Args&)
{
    return kHelp;
}

// The first word is the serial; options may come in any order, and a repeated option overwrites
// the earlier one. Any unknown or malformed option fails the whole command before anything is
// plugged. For example, "vid=70000" exceeds 0xFFFF and "analog=x" is not numeric.
std::string SimControlCommands::CommandPlug(const Args& a)
{
    if (a.empty()) {
        return "error usage: plug SERIAL [options]";
    }
    SimDeviceConfig config;
    config.serial = Wide(a[0]);
    for (size_t i = 1; i < a.size(); ++i) {
        std::string name, value;
        uint32_t number = 0;
        if (!SplitOption(a[i], &name, &value)) {
            return "error bad option " + a[i];
        }
        const bool numeric = SimParseNumber(value, &number);
        if (name == "name") {
            // Underscores become spaces, because a space would split the option into two words.
            std::string text = value;
            for (char& c : text) {
                c = c == '_' ? ' ' : c;
            }
            config.name = Wide(text);
        } else if (name == "vid" && numeric && number <= 0xFFFF) {
            config.vendorId = static_cast<uint16_t>(number);
        } else if (name == "pid" && numeric && number <= 0xFFFF) {
            config.productId = static_cast<uint16_t>(number);
        } else if (name == "key" && ParseKey(value, &config.key0, &config.key1)) {
        } else if (name == "usb1") {
            // The flag options look only at the name, so the value that SplitOption supplies for
            // them is ignored.
            config.highSpeed = false;
        } else if (name == "noecho") {
            config.echo = false;
        } else if (name == "dsd") {
            config.dsd = true;
        } else if (name == "analog" && numeric) {
            config.analog = number;
        } else if (name == "spdif" && numeric) {
            config.spdif = number;
        } else {
            return "error bad option " + a[i];
        }
    }
    uint32_t key0 = 0, key1 = 0;
    // Keys of 0 are only the initial values; on success the kernel writes the keys it assigned.
    const uint32_t status = m_kernel.Plug(config, &key0, &key1);
    if (status != 0) {
        return StatusAnswer(status);
    }
    return "ok " + Hex(key0) + " " + Hex(key1);
}

std::string SimControlCommands::CommandUnplug(const Args& a)
{
    if (a.size() != 1) {
        return "error usage: unplug SERIAL|all";
    }
    // "all" is always taken as the keyword, never as a serial.
    if (a[0] == "all") {
        m_kernel.UnplugAll();
        return "ok";
    }
    return StatusAnswer(m_kernel.Unplug(Wide(a[0])));
}

std::string SimControlCommands::CommandDevices(const Args&)
{
    // The count comes first, then one line per device with its key, ids and flags in hex.
    const std::vector<OxluneDeviceRecord> records = m_kernel.Devices();
    std::string answer = "ok " + std::to_string(records.size());
    for (const OxluneDeviceRecord& r : records) {
        answer += "\n" + Narrow(r.serialNumber) + " key=" + Hex(r.key0) + ":" + Hex(r.key1) +
                  " vid=" + Hex(r.vendorId) + " pid=" + Hex(r.productId) + " flags=" + Hex(r.flags) +
                  " name=" + Narrow(r.name);
    }
    return answer;
}

std::string SimControlCommands::CommandConnections(const Args&)
{
    size_t count = 0;
    std::string lines;
    // The router only offers a visitor, so the count is kept while visiting. The bound key appears
    // only for a bound client.
    m_kernel.Router().VisitClients([&](const SimClient& client) {
        ++count;
        lines += "\nid=" + std::to_string(client.id) + " pid=" + std::to_string(client.processId) +
                 " role=" + std::to_string(client.role) + " messages=" + std::to_string(client.messages.Size()) +
                 " notifications=" + std::to_string(client.notifications.Size()) +
                 (client.bound ? " bound=" + Hex(client.boundKey0) + ":" + Hex(client.boundKey1) : "");
    });
    return "ok " + std::to_string(count) + lines;
}

std::string SimControlCommands::CommandState(const Args&)
{
    // Holds the kernel's lock while it reads the snapshot and the device table. The dsd flag is
    // derived from the current rate, and the five error counters follow one fixed slash-separated
    // order.
    const auto lock = m_kernel.Lock();
    const SimStreamingModel::Settings s = m_kernel.Streaming().Snapshot();
    uint32_t key0 = 0, key1 = 0;
    const bool hasStreamingDevice = m_kernel.DeviceTable().StreamingDeviceKey(&key0, &key1);
    std::ostringstream out;
    out << "ok state=" << s.state << " mode=" << m_kernel.DeviceTable().Mode() << " rate=" << s.rate
        << " announced=" << s.announcedRate << " demand=" << s.counts.demand << " exclusive=" << s.counts.exclusive
        << " lock=" << s.counts.lock << " demand2=" << s.counts.demand2 << " flag=" << s.counts.flag << " device="
        << (hasStreamingDevice ? Hex(key0) + ":" + Hex(key1) : std::string("none"))
        << " streaming-class=" << s.streamingClass << " asio-class=" << s.asioClass << " third=" << s.third
        << " policy=" << s.policy << " restart=" << s.lastRestartFlag << " dsd=" << (OxluneIsDsdRate(s.rate) ? 1 : 0)
        << " errors=" << s.errors.streaming << "/" << s.errors.fifo << "/" << s.errors.asio << "/"
        << s.errors.wdmAudio << "/" << s.errors.wdmMidi << " server=" << m_kernel.ServerConnectionId()
        << " dropped=" << m_kernel.Router().DroppedNotifications() << " hardware-time=" << m_kernel.HardwareTimeMs()
        << " stuck=" << (s.stuck ? 1 : 0);
    return out.str();
}

std::string SimControlCommands::CommandHardwareTime(const Args& a)
{
    uint32_t ms = 0;
    // One numeric word sets the time and answers a bare "ok". No words reads the time. Anything
    // else gets the usage answer.
    if (a.size() == 1 && SimParseNumber(a[0], &ms)) {
        m_kernel.SetHardwareTimeMs(ms);
        return std::string("ok");
    } else if (!a.empty()) {
        return "error usage: hardware-time [MS]";
    }
    return "ok " + std::to_string(m_kernel.HardwareTimeMs());
}

std::string SimControlCommands::SetRateList(const Args& a, bool dsd)
{
    std::vector<uint32_t> rates;
    // No words at all is always a usage error. An empty list, from "none", is allowed only for
    // DSD, because PCM needs at least one rate.
    if (a.empty() || !ParseRates(a, &rates) || (!dsd && rates.empty())) {
        return dsd ? "error usage: dsd-rates R...|none" : "error usage: rates R... (at most 12)";
    }
    m_kernel.Streaming().SetRateList(rates, dsd);
    return "ok";
}

std::string SimControlCommands::CommandRates(const Args& a)
{
    return SetRateList(a, false);
}

std::string SimControlCommands::CommandDsdRates(const Args& a)
{
    return SetRateList(a, true);
}
std::string SimControlCommands::CommandSetState(const Args& a)
{
    uint32_t state = 0;
    // The largest state accepted is OXLUNE_STREAMING_USB11.
    if (a.size() != 1 || !SimParseNumber(a[0], &state) || state > OXLUNE_STREAMING_USB11) {
        return "error usage: set-state 0..6";
    }
    m_kernel.ForceState(state);
    return "ok";
}

std::string SimControlCommands::CommandCounts(const Args& a)
{
    // Starts from the current counts, so fields not named keep their values. A bad option returns
    // before SetCounts, so nothing changes. With no words the command only reads.
    SimKernel::Counts counts = m_kernel.GetCounts();
    const NumberField fields[] = {{"demand", &counts.demand},
                                  {"exclusive", &counts.exclusive},
                                  {"lock", &counts.lock},
                                  {"demand2", &counts.demand2},
                                  {"flag", &counts.flag}};
    if (std::string error = SetNumberFields(a, fields); !error.empty()) {
        return error;
    }
    if (!a.empty()) {
        m_kernel.SetCounts(counts);
    }
    return "ok demand=" + std::to_string(counts.demand) + " exclusive=" + std::to_string(counts.exclusive) +
           " lock=" + std::to_string(counts.lock) + " demand2=" + std::to_string(counts.demand2) +
           " flag=" + std::to_string(counts.flag);
}

std::string SimControlCommands::CommandErrors(const Args& a)
{
    // Unlike counts, SetErrors runs even after a bad option, so the options before it take effect.
    // With no words it writes back the counters unchanged.
    const auto lock = m_kernel.Lock();
    OxluneErrorCounters e = m_kernel.ErrorCounters();
    const NumberField fields[] = {{"streaming", &e.streaming},
                                  {"fifo", &e.fifo},
                                  {"asio", &e.asio},
                                  {"wdm-audio", &e.wdmAudio},
                                  {"wdm-midi", &e.wdmMidi}};
    // The options before a bad one stand, as the answer says.
    const std::string error = SetNumberFields(a, fields);
    m_kernel.Streaming().SetErrors(e);
    if (!error.empty()) {
        return error;
    }
    return "ok " + std::to_string(e.streaming) + "/" + std::to_string(e.fifo) + "/" + std::to_string(e.asio) + "/" +
           std::to_string(e.wdmAudio) + "/" + std::to_string(e.wdmMidi);
}

std::string SimControlCommands::CommandBufferSizes(const Args& a)
{
    const auto lock = m_kernel.Lock();
    // "auto" must stand alone, and it releases the forced lengths.
    if (a.size() == 1 && a[0] == "auto") {
        m_kernel.Streaming().ReleaseBufferLengths();
        return std::string("ok");
    }
    // The snapshot serves as scratch: class fields that are not named keep their current values.
    SimStreamingModel::Settings changed = m_kernel.Streaming().Snapshot();
    uint32_t lengths = 0;
    const NumberField classes[] = {{"streaming-class", &changed.streamingClass},
                                   {"asio-class", &changed.asioClass},
                                   {"third", &changed.third}};
    // The forced lengths come as a set of three.
    const NumberField forced[] = {{"streaming-us", &changed.forcedStreamingMicroseconds},
                                  {"asio-us", &changed.forcedAsioMicroseconds},
                                  {"asio-samples", &changed.forcedAsioSamples}};
    const std::string* bad = FirstBadNumberOption(a, [&](const std::string& name, uint32_t number) {
        if (SetNumberField(forced, name, number)) {
            // Counts the forced-length options. They must come as none or as all three. For
            // example, "streaming-us=500 asio-us=500" gives 2 and draws the usage answer.
            ++lengths;
            return true;
        }
        return SetNumberField(classes, name, number);
    });
    if (bad != nullptr) {
        return "error bad option " + *bad;
    }
    if (a.empty() || (lengths != 0 && lengths != 3)) {
        return std::string("error usage: buffer-sizes [streaming-class=N] [asio-class=N] [third=N] "
                           "[streaming-us=N asio-us=N asio-samples=N] | auto");
    }
    // The forced lengths apply only when the last argument passed here is true, that is, when all
    // three were given. Otherwise the snapshot's values are passed along with false.
    m_kernel.Streaming().ForceBufferSizes(changed.streamingClass, changed.asioClass, changed.third, lengths == 3,
                                          changed.forcedStreamingMicroseconds, changed.forcedAsioMicroseconds,
                                          changed.forcedAsioSamples);
    return std::string("ok");
}

std::string SimControlCommands::CommandStreamingMode(const Args& a)
{
    uint32_t mode = 0;
    if (a.size() != 1 || !SimParseNumber(a[0], &mode)) {
        return "error usage: streaming-mode N";
    }
    m_kernel.DeviceTable().SetMode(mode);
    return std::string("ok");
}

std::string SimControlCommands::CommandPolicy(const Args& a)
{
    uint32_t policy = 0;
    if (a.size() != 1 || !SimParseNumber(a[0], &policy)) {
        return "error usage: policy N";
    }
    m_kernel.Streaming().SetPolicy(policy);
    return std::string("ok");
}

std::string SimControlCommands::CommandBypass(const Args& a)
{
    const auto lock = m_kernel.Lock();
    // When the size is not 2, device is null and the || stops before a[1] is read. When device is
    // found, the size is 2, so a[1] exists.
    SimDevice* device = a.size() == 2 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    if (device == nullptr || (a[1] != "on" && a[1] != "off")) {
        return "error usage: bypass SERIAL on|off (of a plugged device)";
    }
    // Notifies the panel only when SetBypass reports a change.
    if (device->Mixer().SetBypass(a[1] == "on")) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        m_kernel.NotifyPanel(OXLUNE_MSG_DEVICE_STATE_CHANGED, &key, sizeof(key));
    }
    return std::string("ok");
}

std::string SimControlCommands::CommandEndpointVolume(const Args& a)
{
    // The channel count defaults to 2 when no "channels=" option is given.
    uint32_t index = 0, level = 0, channels = 2;
    bool mute = false;
    if (a.size() < 3 || !SimParseNumber(a[1], &index) || !SimParseNumber(a[2], &level)) {
        return "error usage: endpoint-volume SERIAL INDEX CENTIDB [mute] [channels=N]";
    }
    for (size_t i = 3; i < a.size(); ++i) {
        std::string name, value;
        // A word with an empty name, such as "=1", reaches the else branch and is rejected. A bare
        // "mute" gets the value "1" and so mutes, while "mute=0" does not.
        SplitOption(a[i], &name, &value);
        if (name == "mute") {
            mute = value != "0";
        } else if (name == "channels" && SimParseNumber(value, &channels)) {
        } else {
            return "error bad option " + a[i];
        }
    }
    // Hundredths of a dB to 16.16 dB, rounded toward zero.
    const int64_t centi = static_cast<int32_t>(level);
    const int32_t fixed = static_cast<int32_t>(centi * 65536 / 100);
    return StatusAnswer(m_kernel.ChangeEndpointVolume(Wide(a[0]), index, fixed, mute, channels));
}

std::string SimControlCommands::CommandMixerOutput(const Args& a)
{
    uint32_t kind = 0, channel = 0, level = 0;
    if (a.size() < 4 || a.size() > 5 || !SimParseNumber(a[1], &kind) || !SimParseNumber(a[2], &channel) ||
        !SimParseNumber(a[3], &level) || kind > 255 || channel > 255 || (a.size() == 5 && a[4] != "mute")) {
        return "error usage: mixer-output SERIAL KIND CHANNEL CENTIDB [mute]";
    }
    OxluneMixerPoint point{};
    point.kind = static_cast<uint8_t>(kind);
    point.channel = static_cast<uint8_t>(channel);
    // The level is read as signed, then checked against the int16 range before it is narrowed.
    const int32_t centi = static_cast<int32_t>(level);
    if (centi < -32768 || centi > 32767) {
        return "error level out of range";
    }
    return StatusAnswer(m_kernel.ChangeOutputControl(Wide(a[0]), point, static_cast<int16_t>(centi), a.size() == 5));
}

std::string SimControlCommands::CommandMixerPins(const Args& a)
{
    uint32_t selector = 0;
    std::vector<OxluneMixerPoint> points;
    // The selector can be at most OXLUNE_PINS_SOFTWARE_OUTPUTS, with at most 256 points. Zero
    // points leaves that pin list empty. The points are parsed before the lock is taken.
    if (a.size() < 2 || !SimParseNumber(a[1], &selector) || selector > OXLUNE_PINS_SOFTWARE_OUTPUTS ||
        a.size() - 2 > 256) {
        return "error usage: mixer-pins SERIAL 0|1|2 [KIND:CHANNEL...]";
    }
    for (size_t i = 2; i < a.size(); ++i) {
        OxluneMixerPoint point{};
        if (!ParsePoint(a[i], &point)) {
            return "error bad point " + a[i];
        }
        points.push_back(point);
    }
    const auto lock = m_kernel.Lock();
    SimDevice* device = m_kernel.DeviceTable().FindBySerial(Wide(a[0]));
    if (device == nullptr || !device->Mixer().SetPins(selector, points)) {
        return "error usage: mixer-pins SERIAL (of a plugged device)";
    }
    const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
    // The layout notification goes out after every successful SetPins, whether or not the list
    // differs.
    m_kernel.NotifyPanel(OXLUNE_MSG_MIXER_LAYOUT_CHANGED, &key, sizeof(key));
    return "ok";
}

std::string SimControlCommands::CommandMixerConnect(const Args& a)
{
    OxluneMixerPoint output{}, input{};
    uint32_t level = 0;
    if (a.size() != 5 || !ParsePoint(a[1], &output) || !ParsePoint(a[2], &input) ||
        !SimParseNumber(a[3], &level) || (a[4] != "on" && a[4] != "off")) {
        return "error usage: mixer-connect SERIAL OK:OC IK:IC CENTIDB on|off";
    }
    // Read as signed and checked against the int16 range, as in mixer-output.
    const int32_t centi = static_cast<int32_t>(level);
    if (centi < -32768 || centi > 32767) {
        return "error level out of range";
    }
    const auto lock = m_kernel.Lock();
    SimDevice* device = m_kernel.DeviceTable().FindBySerial(Wide(a[0]));
    int16_t applied = 0;
    bool changed = false;
    if (device == nullptr) {
        return StatusAnswer(OXLUNE_STATUS_NO_DEVICE);
    }
    // The level that was applied is not used here. Only changed decides whether the panel hears of
    // it. A missing device and a rejected connection answer with different statuses.
    if (!device->Mixer().SetConnection(output, input, static_cast<int16_t>(centi), a[4] == "on", &applied,
                                       &changed)) {
        return StatusAnswer(OXLUNE_STATUS_INVALID_PARAMETER);
    }
    if (changed) {
        const OxluneTwoWordsPayload key{device->Key0(), device->Key1()};
        m_kernel.NotifyPanel(OXLUNE_MSG_CONNECTIONS_CHANGED, &key, sizeof(key));
    }
    return "ok";
}

std::string SimControlCommands::CommandMixerConnection(const Args& a)
{
    OxluneMixerPoint output{}, input{};
    if (a.size() != 3 || !ParsePoint(a[1], &output) || !ParsePoint(a[2], &input)) {
        return "error usage: mixer-connection SERIAL OK:OC IK:IC";
    }
    const auto lock = m_kernel.Lock();
    SimDevice* device = m_kernel.DeviceTable().FindBySerial(Wide(a[0]));
    int16_t level = 0;
    bool connected = false;
    if (device == nullptr || !device->Mixer().GetConnection(output, input, &level, &connected)) {
        return "error usage: mixer-connection SERIAL OK:OC IK:IC (pins of a plugged device)";
    }
    // Answers with the level, then "on" or "off".
    return "ok " + std::to_string(level) + (connected ? " on" : " off");
}

std::string SimControlCommands::CommandEcho(const Args& a)
{
    uint32_t channel = 0, delay = 0, amplification = 0;
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 2 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    // Reads the ECHO_A and ECHO_B parameters of the channel, reported as delay and amplification.
    // If either read fails, the answer is usage.
    if (device == nullptr || !SimParseNumber(a[1], &channel) ||
        !device->Mixer().GetEffect(OXLUNE_EFFECT_PARAMETER_ECHO_A, channel, &delay) ||
        !device->Mixer().GetEffect(OXLUNE_EFFECT_PARAMETER_ECHO_B, channel, &amplification)) {
        return "error usage: echo SERIAL CHANNEL";
    }
    return "ok delay=" + std::to_string(delay) + " amplification=" + std::to_string(amplification);
}

std::string SimControlCommands::CommandEchoChannels(const Args& a)
{
    uint32_t count = 0;
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 2 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    if (device == nullptr || !SimParseNumber(a[1], &count)) {
        return "error usage: echo-channels SERIAL N";
    }
    // Only sets the count that the mixer reports; no notification is sent.
    device->Mixer().SetReportedEchoChannels(count);
    return "ok";
}

std::string SimControlCommands::CommandMixer(const Args& a)
{
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 1 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    if (device == nullptr) {
        return "error usage: mixer SERIAL (of a plugged device)";
    }
    std::vector<OxluneMixerPoint> outputs;
    // One line per output pin, with the level and mute that GetControl gives for it, after the two
    // bypass flags.
    device->Mixer().Pins(OXLUNE_PINS_OUTPUTS, &outputs);
    std::string answer = "ok bypass=" + std::to_string(device->Mixer().Bypass() ? 1 : 0) +
                         " bypass-mute=" + std::to_string(device->Mixer().BypassMute() ? 1 : 0);
    for (const OxluneMixerPoint& point : outputs) {
        int16_t level = 0;
        bool mute = false;
        device->Mixer().GetControl(point, &level, &mute);
        answer += "\n" + std::to_string(point.kind) + ":" + std::to_string(point.channel) + " " +
                  std::to_string(level) + (mute ? " mute" : "");
    }
    return answer;
}

std::string SimControlCommands::CommandLevels(const Args& a)
{
    uint32_t direction = 0, index = 0;
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 3 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    OxluneChannelLevels record{};
    if (device == nullptr || !SimParseNumber(a[1], &direction) || !SimParseNumber(a[2], &index) ||
        !device->GetChannelLevels(direction, index, &record)) {
        return "error usage: levels SERIAL DIRECTION INDEX";
    }
    std::string answer = "ok";
    // One value per level slot. A slot whose flag has bit 0 set gets an "m" suffix.
    for (uint32_t i = 0; i < kOxluneChannelLevelCount; ++i) {
        answer += " " + std::to_string(record.levels[i]) + ((record.flags[i] & 1) != 0 ? "m" : "");
    }
    return answer;
}

std::string SimControlCommands::CommandSwitches(const Args& a)
{
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 1 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    if (device == nullptr) {
        return "error usage: switches SERIAL";
    }
    std::string answer = "ok";
    for (const auto& [selector, entry] : device->Switches()) {
        answer += " " + std::to_string(selector) + "=" + std::to_string(entry.value) + "/" +
                  std::to_string(entry.parameter);
    }
    return answer;
}

std::string SimControlCommands::CommandEndpoints(const Args& a)
{
    const auto lock = m_kernel.Lock();
    SimDevice* device = a.size() == 1 ? m_kernel.DeviceTable().FindBySerial(Wide(a[0])) : nullptr;
    if (device == nullptr) {
        return "error usage: endpoints SERIAL";
    }
    // Each table is read as two halves, each starting with a 32-bit count. memcpy avoids unaligned
    // reads. For example, a 16-byte table takes capture from bytes 0..3 and render from bytes
    // 8..11.
    auto counts = [](const std::vector<uint8_t>& table) -> std::string {
        if (table.empty()) {
            return "none";
        }
        uint32_t capture = 0, render = 0;
        std::memcpy(&capture, table.data(), 4);
        std::memcpy(&render, table.data() + table.size() / 2, 4);
        return std::to_string(capture) + "/" + std::to_string(render);
    };
    return "ok channels=" + counts(device->EndpointChannels()) + " pairs=" + counts(device->EndpointPairs()) +
           " init-levels=" + std::to_string(device->InitChannelLevelsCount());
}

std::string SimControlCommands::CommandNotify(const Args& a)
{
    uint32_t code = 0;
    // The word count is capped so that four bytes per word fit kOxluneMessageMaxPayload. Every
    // word is parsed before the target is checked.
    if (a.size() < 2 || !SimParseNumber(a[1], &code) || a.size() - 2 > kOxluneMessageMaxPayload / 4) {
        return "error usage: notify server|panel|clients CODE [WORD...]";
    }
    std::vector<uint32_t> words;
    for (size_t i = 2; i < a.size(); ++i) {
        uint32_t word = 0;
        if (!SimParseNumber(a[i], &word)) {
            return "error bad number " + a[i];
        }
        words.push_back(word);
    }
    const uint32_t size = static_cast<uint32_t>(words.size() * 4);
    if (a[0] == "server") {
        m_kernel.NotifyServer(code, words.data(), size);
    } else if (a[0] == "panel") {
        m_kernel.NotifyPanel(code, words.data(), size);
    } else if (a[0] == "clients") {
        m_kernel.NotifyClients(code, words.data(), size);
    } else {
        return "error usage: notify server|panel|clients CODE [WORD...]";
    }
    return std::string("ok");
}

// Only "error" or "stuck on|off" are accepted; anything else gets the usage answer.
std::string SimControlCommands::CommandFault(const Args& a)
{
    if (a.size() == 1 && a[0] == "error") {
        m_kernel.Streaming().Fault();
        return "ok";
    }
    if (a.size() == 2 && a[0] == "stuck" && (a[1] == "on" || a[1] == "off")) {
        m_kernel.Streaming().SetStuck(a[1] == "on");
        return "ok";
    }
    return "error usage: fault error | fault stuck on|off";
}

// The second number is a status for fail-next and milliseconds for delay-next. The repeat count
// defaults to 1, and 0 is rejected. The host keeps the completion under the request code.
std::string SimControlCommands::SetNextCompletion(const Args& a, bool fail)
{
    uint32_t code = 0, value = 0, count = 1;
    if (a.size() < 2 || a.size() > 3 || !SimParseNumber(a[0], &code) || !SimParseNumber(a[1], &value) ||
        (a.size() == 3 && (!SimParseNumber(a[2], &count) || count == 0))) {
        return fail ? "error usage: fail-next CODE STATUS [N]" : "error usage: delay-next CODE MS [N]";
    }
    SimCompletion completion;
    completion.mode = fail ? SimCompletion::Mode::Fail : SimCompletion::Mode::Delay;
    (fail ? completion.status : completion.delayMs) = value;
    completion.count = count;
    m_host.SetCompletion(code, completion);
    return "ok";
}

std::string SimControlCommands::CommandFailNext(const Args& a)
{
    return SetNextCompletion(a, true);
}

std::string SimControlCommands::CommandDelayNext(const Args& a)
{
    return SetNextCompletion(a, false);
}

// Maps each name to a member-function pointer. Each host command is a lambda that captures this,
// so this object must outlive the host's use of those commands.
SimControlCommands::SimControlCommands(SimHost& host, SimKernel& kernel) : m_host(host), m_kernel(kernel)
{
    using Handler = std::string (SimControlCommands::*)(const Args&);
    struct Entry {
        const char* name;
        Handler handler;
    };
    static constexpr Entry kCommands[] = {
        {"help", &SimControlCommands::CommandHelp},
        {"plug", &SimControlCommands::CommandPlug},
        {"unplug", &SimControlCommands::CommandUnplug},
        {"devices", &SimControlCommands::CommandDevices},
        {"connections", &SimControlCommands::CommandConnections},
        {"state", &SimControlCommands::CommandState},
        {"hardware-time", &SimControlCommands::CommandHardwareTime},
        {"rates", &SimControlCommands::CommandRates},
        {"dsd-rates", &SimControlCommands::CommandDsdRates},
        {"set-state", &SimControlCommands::CommandSetState},
        {"counts", &SimControlCommands::CommandCounts},
        {"errors", &SimControlCommands::CommandErrors},
        {"buffer-sizes", &SimControlCommands::CommandBufferSizes},
        {"streaming-mode", &SimControlCommands::CommandStreamingMode},
        {"policy", &SimControlCommands::CommandPolicy},
        {"bypass", &SimControlCommands::CommandBypass},
        {"endpoint-volume", &SimControlCommands::CommandEndpointVolume},
        {"mixer-output", &SimControlCommands::CommandMixerOutput},
        {"mixer-pins", &SimControlCommands::CommandMixerPins},
        {"mixer-connect", &SimControlCommands::CommandMixerConnect},
        {"mixer-connection", &SimControlCommands::CommandMixerConnection},
        {"echo", &SimControlCommands::CommandEcho},
        {"echo-channels", &SimControlCommands::CommandEchoChannels},
        {"mixer", &SimControlCommands::CommandMixer},
        {"levels", &SimControlCommands::CommandLevels},
        {"switches", &SimControlCommands::CommandSwitches},
        {"endpoints", &SimControlCommands::CommandEndpoints},
        {"notify", &SimControlCommands::CommandNotify},
        {"fault", &SimControlCommands::CommandFault},
        {"fail-next", &SimControlCommands::CommandFailNext},
        {"delay-next", &SimControlCommands::CommandDelayNext},
    };
    for (const Entry& entry : kCommands) {
        m_host.SetCommand(entry.name, [this, handler = entry.handler](const Args& a) { return (this->*handler)(a); });
    }
}
