/*
 * Checks the support report that OxluneSupportReport gathers from the simulated driver, the
 * service, the install folder, the ASIO registration and the system. Each report is parsed as a
 * support script would read it: two heading lines, then empty lines, "[Section]" lines and "Name:
 * value" lines, stored under "Section/Name" keys. The tests compare values with what the test
 * reads from the driver on its own connection, check that each piece that cannot be read has its
 * own "not read: " line naming the status, that no user, computer or absolute path appears, and
 * that WriteTo stores the text as UTF-8.
 */
#include "LibFixture.h"
#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneRequests.h"
#include "driverlib/OxluneSupportReport.h"
#include "winsupport/WnHandle.h"

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The report read back as a support engineer's script would: every line after the two of
// the heading is empty, a "[Section]" or "Name: value". A line of any other shape fails.
struct ParsedReport {
    std::vector<std::wstring> sections;
    std::multimap<std::wstring, std::wstring> values; // "Section/Name" -> value
    std::wstring bad;                                 // the first line that does not parse

    // A missing key gives a visible placeholder instead of an empty string, so a failed comparison
    // shows which key was absent; with duplicate keys, any one of them is returned.
    std::wstring Value(const std::wstring& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? L"(missing " + key + L")" : it->second;
    }
    // Lets a test check that a line appears exactly once.
    size_t Count(const std::wstring& key) const { return values.count(key); }
};

ParsedReport Parse(const std::wstring& text)
{
    ParsedReport parsed;
    std::wstring section;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        // Every line, the last included, must end with CR LF; text after the final CR LF is
        // recorded as bad.
        const size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) {
            parsed.bad = L"unterminated: " + text.substr(start);
            break;
        }
        const std::wstring line = text.substr(start, end - start);
        start = end + 2;
        // The first two lines are skipped whatever they hold; empty lines are counted, so the
        // heading is always the first two lines of the text.
        if (++number <= 2 || line.empty()) {
            continue;
        }
        // A section heading replaces the current section; "[]" gives an empty section, and every
        // value line after it counts as bad until another heading.
        if (line.front() == L'[' && line.back() == L']') {
            section = line.substr(1, line.size() - 2);
            parsed.sections.push_back(section);
            continue;
        }
        const size_t colon = line.find(L": ");
        // A value line needs ": " after at least one character and a section before it; only the
        // first bad line is kept.
        if (colon == std::wstring::npos || colon == 0 || section.empty()) {
            if (parsed.bad.empty()) {
                parsed.bad = line;
            }
            continue;
        }
        // For example "Serial: KV000002" under "[Device 2]" is stored as "Device 2/Serial" with
        // value "KV000002".
        parsed.values.emplace(section + L"/" + line.substr(0, colon), line.substr(colon + 2));
    }
    return parsed;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    // If text is shorter than prefix, compare sees fewer characters and reports a mismatch.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The pieces that come from the kernel driver, each a line of its own.
const wchar_t* const kDriverPieces[] = {
    L"Kernel driver/Driver version", L"Devices/Devices",        L"Streaming/State",
    L"Streaming/Sample rate",        L"Streaming/Buffer sizes", L"Streaming/ASIO latencies",
    L"Error counters/Streaming Error Count", L"Error counters/FIFO Error Count",
    L"Error counters/ASIO Error Count",      L"Error counters/WDM Audio Error Count",
    L"Error counters/WDM MIDI Error Count",
};

class SupportReport : public SimFixture {
protected:
    OxluneSupportReportSources Sources() const
    {
        // Only the control device name and the folder are set; every other source keeps its
        // default.
        OxluneSupportReportSources sources;
        sources.controlDeviceName = name;
        sources.folder = OxluneSupportReport::ProgramFolder();
        return sources;
    }
    static ParsedReport Gather(const OxluneSupportReportSources& sources, std::wstring* text = nullptr)
    {
        OxluneSupportReport report(sources);
        report.Gather();
        if (text != nullptr) {
            *text = report.Text();
        }
        ParsedReport parsed = Parse(report.Text());
        // Every report a test gathers is checked for shape as well.
        EXPECT_EQ(L"", parsed.bad) << "a line that does not parse";
        return parsed;
    }
};

TEST_F(SupportReport, ListsWhatTheDriverReportsForEveryDevice)
{
    Plug("KV000001");
    // The second device's name is given with an underscore; the report shows it as "Kuvo Two", and
    // its port as full speed and unable to stream.
    Plug("KV000002", nullptr, nullptr, "usb1 name=Kuvo_Two");
    Command("errors fifo=3 wdm-midi=7");
    // The report shows this state as "Running (4)".
    Command("set-state 4");

    // What the report must show, read here on a connection of the test's own.
    OxluneDriver driver;
    // A connection of the test's own, so the expected values do not come from the code under test.
    ASSERT_EQ(0u, driver.Connect(name.c_str(), false, false));
    OxluneSampleRates rates{};
    ASSERT_EQ(0u, driver.GetSampleRates(&rates));
    // At least two rates are needed so the joined list below is checked with its separator.
    ASSERT_GE(rates.count, 2u);
    OxluneBufferSizes sizes{};
    ASSERT_EQ(0u, driver.GetBufferSizes(&sizes));
    AsioLatencyInfo latencies{};
    ASSERT_EQ(0u, driver.IoControl(OXLUNE_IOCTL_GET_ASIO_LATENCIES, nullptr, 0, &latencies, sizeof(latencies)));
    OxluneVersionInfo version{};
    ASSERT_EQ(0u, driver.GetVersionInfo(&version));

    const ParsedReport report = Gather(Sources());
    EXPECT_EQ(std::to_wstring(version.driverMajor) + L"." + std::to_wstring(version.driverMinor) + L"." +
                  std::to_wstring(version.driverBuild),
              report.Value(L"Kernel driver/Driver version"));
    EXPECT_EQ(L"2", report.Value(L"Devices/Devices"));
    EXPECT_EQ(L"KV000001", report.Value(L"Device 1/Serial"));
    EXPECT_EQ(L"high speed (USB 2.0)", report.Value(L"Device 1/USB port"));
    EXPECT_EQ(L"KV000002", report.Value(L"Device 2/Serial"));
    EXPECT_EQ(L"Kuvo Two", report.Value(L"Device 2/Model"));
    EXPECT_EQ(L"full speed (USB 1.1), cannot stream", report.Value(L"Device 2/USB port"));
    EXPECT_EQ(L"Running (4)", report.Value(L"Streaming/State"));
    EXPECT_EQ(std::to_wstring(rates.current) + L" Hz", report.Value(L"Streaming/Sample rate"));
    std::wstring offered;
    for (uint32_t i = 0; i < rates.count; ++i) {
        // Joins the rates with ", ", so rates 44100 and 48000 give "44100, 48000 Hz".
        offered += (i == 0 ? L"" : L", ") + std::to_wstring(rates.rates[i]);
    }
    EXPECT_EQ(offered + L" Hz", report.Value(L"Streaming/Rates offered"));
    // Only the start is fixed; the report may add more to the line.
    EXPECT_TRUE(StartsWith(report.Value(L"Streaming/ASIO buffer"),
                           L"class " + std::to_wstring(sizes.asioClass) + L", " + std::to_wstring(sizes.asioSamples) +
                               L" samples"))
        << report.Value(L"Streaming/ASIO buffer");
    // The ASIO driver answers getLatencies with the buffer plus the driver's extra.
    EXPECT_TRUE(StartsWith(report.Value(L"Streaming/ASIO latencies"),
                           L"input " + std::to_wstring(sizes.asioSamples + latencies.input) + L", output " +
                               std::to_wstring(sizes.asioSamples + latencies.output) + L" samples"))
        << report.Value(L"Streaming/ASIO latencies");
    EXPECT_EQ(L"3", report.Value(L"Error counters/FIFO Error Count"));
    EXPECT_EQ(L"7", report.Value(L"Error counters/WDM MIDI Error Count"));
    EXPECT_EQ(L"0", report.Value(L"Error counters/ASIO Error Count"));
    // The pieces that do not come from the driver are there too.
    for (const wchar_t* key : {L"Windows/Version", L"Windows/Architecture", L"Windows/Programs", L"Service/State",
                               L"Install folder/Files", L"Programs/Written by", L"Programs/Service (kuvosvc.exe)"}) {
        EXPECT_EQ(1u, report.Count(key)) << key;
    }
    // The sum is 1 only when there is either one "Events" line and no "Event" line, or one or more
    // "Event" lines and no "Events" line.
    EXPECT_EQ(1u, report.Count(L"Event log/Events") + (report.Count(L"Event log/Event") > 0 ? 1 : 0));
}

// Each missing piece gives its own lines with the reason, and everything else is still there.
TEST_F(SupportReport, SaysLineByLineWhatCouldNotBeRead)
{
    Plug("KV000001");
    struct Case {
        const char* what;
        std::string simCommand;                  // run before the report, when not empty
        bool noDriver;                           // the control device name is served by nobody
        bool noDevice;
        std::vector<std::wstring> missing;       // keys whose line must say "not read: ..."
        std::wstring status;                     // the status every missing line names
        std::vector<std::wstring> stillRead;     // keys whose line must hold a value
    };
    // The tests below fail calls with 3758096389, which is 0xE0000005 written in decimal, the code
    // in this text.
    const std::wstring timeout = L"(Status=OXLUNE_STATUS_TIMEOUT). [0xE0000005]";
    const Case cases[] = {
        {"no kernel driver", "", true, false,
         std::vector<std::wstring>(std::begin(kDriverPieces), std::end(kDriverPieces)), L"[0x00000002]",
         {L"Windows/Architecture", L"Install folder/Files", L"Kernel driver/Control device"}},
        {"a failing sample-rate read", "fail-next " + std::to_string(OXLUNE_IOCTL_GET_SAMPLE_RATES) + " 3758096389",
         false, false, {L"Streaming/Sample rate"}, timeout,
         {L"Streaming/State", L"Streaming/ASIO buffer", L"Device 1/Serial", L"Error counters/FIFO Error Count"}},
        {"a failing device list", "fail-next " + std::to_string(OXLUNE_IOCTL_QUERY_DEVICES) + " 3758096389", false,
         false, {L"Devices/Devices"}, timeout, {L"Streaming/Sample rate", L"Streaming/ASIO latencies"}},
        {"failing counters", "fail-next " + std::to_string(OXLUNE_IOCTL_GET_ERROR_COUNTERS) + " 3758096389", false,
         false,
         {L"Error counters/Streaming Error Count", L"Error counters/FIFO Error Count",
          L"Error counters/WDM MIDI Error Count"},
         timeout, {L"Devices/Devices", L"Streaming/Sample rate"}},
        {"no device", "unplug all", false, true, {}, L"", {L"Streaming/State", L"Streaming/Sample rate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Simulator commands are not undone between cases, so "unplug all" comes last and the
        // earlier cases still have KV000001 plugged.
        if (!c.simCommand.empty()) {
            Command(c.simCommand);
        }
        OxluneSupportReportSources sources = Sources();
        if (c.noDriver) {
            // A unique name that no simulated driver serves, so every driver piece fails to read
            // while the control device line is still written.
            sources.controlDeviceName = SimUniqueName(L"nobody");
        }
        const ParsedReport report = Gather(sources);
        for (const std::wstring& key : c.missing) {
            const std::wstring value = report.Value(key);
            EXPECT_TRUE(StartsWith(value, L"not read: ")) << key.c_str() << ": " << value.c_str();
            EXPECT_NE(std::wstring::npos, value.find(c.status)) << key.c_str() << ": " << value.c_str();
        }
        for (const std::wstring& key : c.stillRead) {
            const std::wstring value = report.Value(key);
            // A key that holds a value must neither say "not read" nor be absent.
            EXPECT_FALSE(StartsWith(value, L"not read") || StartsWith(value, L"(missing")) << key.c_str() << ": "
                                                                                            << value.c_str();
        }
        if (c.noDevice) {
            EXPECT_EQ(L"none connected", report.Value(L"Devices/Devices"));
            EXPECT_EQ(0u, report.Count(L"Device 1/Serial"));
        }
    }
}

TEST_F(SupportReport, SaysWhatIsMissingOutsideTheDriver)
{
    OxluneSupportReportSources sources = Sources();
    // Adding the test's unique name keeps the absent service and ASIO names from matching anything
    // installed.
    sources.serviceName = L"kuvosvc-absent-" + name;
    sources.asioName = L"Kuvo ASIO absent " + name;
    sources.folder = OxluneSupportReport::ProgramFolder() + L"\\no-such-folder";
    const ParsedReport report = Gather(sources);
    const struct {
        const wchar_t* key;
        const wchar_t* status;
    } expected[] = {
        {L"Service/State", L"[0x00000424]"}, // ERROR_SERVICE_DOES_NOT_EXIST
        {L"Service/Start type", L"[0x00000424]"},
        {L"Install folder/Files", L"[0x00000003]"}, // ERROR_PATH_NOT_FOUND
        {L"Programs/Service (kuvosvc.exe)", L"Reading the file's version failed."},
        {L"ASIO registration/ASIO entry (32-bit)", L"[0x00000002]"},
    };
    for (const auto& e : expected) {
        const std::wstring value = report.Value(e.key);
        EXPECT_TRUE(StartsWith(value, L"not read: ")) << e.key << L": " << value;
        EXPECT_NE(std::wstring::npos, value.find(e.status)) << e.key << L": " << value;
    }
}

// Nothing that names the person: no user or machine name, no absolute path at all (the
// folder, the registered library and the program are named by file name only).
TEST_F(SupportReport, HoldsNothingAboutThePerson)
{
    Plug("KV000001");
    std::wstring text;
    (void)Gather(Sources(), &text);
    wchar_t user[256] = {};
    DWORD userLength = 256;
    ASSERT_TRUE(::GetUserNameW(user, &userLength));
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD computerLength = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(computer, &computerLength));
    EXPECT_EQ(std::wstring::npos, text.find(std::wstring(L" ") + user)) << user;
    EXPECT_EQ(std::wstring::npos, text.find(computer)) << computer;
    // Catches any drive-letter path.
    EXPECT_EQ(std::wstring::npos, text.find(L":\\")) << "an absolute path";
    // Catches any network path beginning with two backslashes.
    EXPECT_EQ(std::wstring::npos, text.find(L"\\\\")) << "a network path";
    EXPECT_EQ(std::wstring::npos, text.find(OxluneSupportReport::ProgramFolder()));
}

// Eight devices stay a few kilobytes, and the file holds the text as UTF-8.
TEST_F(SupportReport, EightDevicesMakeASmallFileWrittenAsUtf8)
{
    for (int i = 1; i <= 8; ++i) {
        Plug("KV00000" + std::to_string(i));
    }
    OxluneSupportReportSources sources = Sources();
    OxluneSupportReport report(sources);
    report.Gather();
    const ParsedReport parsed = Parse(report.Text());
    EXPECT_EQ(L"KV000008", parsed.Value(L"Device 8/Serial"));
    const std::wstring path = OxluneSupportReport::ProgramFolder() + L"\\report-" + name + L".txt";
    ASSERT_EQ(0u, report.WriteTo(path.c_str()));
    std::string bytes;
    {
        // The handle is opened without sharing and closed at the end of this block, before the
        // file is deleted.
        WnHandle file(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        char buffer[4096];
        DWORD read = 0;
        // ReadFile reports end of file by succeeding with zero bytes read, which ends the loop.
        while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            bytes.append(buffer, read);
        }
    }
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of bytes.size()
    // characters is large enough.
    std::wstring text(bytes.size(), L'\0');
    // With MB_ERR_INVALID_CHARS, bytes that are not valid UTF-8 make the call return 0, the text
    // becomes empty and the comparison below fails.
    text.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                          static_cast<int>(bytes.size()), text.data(),
                                                          static_cast<int>(text.size()))));
    EXPECT_EQ(report.Text(), text);
    // The folder of the test programs holds many more files than an installation: the
    // bound is on the report without that list.
    const size_t folderList = report.Text().find(L"[Install folder]");
    ASSERT_NE(std::wstring::npos, folderList);
    // Subtracts the install folder section, from its heading to the ASIO registration heading,
    // before checking that the rest stays under 8 KiB.
    EXPECT_LT(report.Text().size() - (report.Text().find(L"[ASIO registration]") - folderList), 8u * 1024u);

    // A file that cannot be created is the system's error, not success.
    const std::wstring nowhere = OxluneSupportReport::ProgramFolder() + L"\\no-such-folder\\report.txt";
    // WriteTo returns the system's error code when the file cannot be created.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_PATH_NOT_FOUND), report.WriteTo(nowhere.c_str()));
}

} // namespace
