/*
 * Builds a plain-text support report and writes it as UTF-8. The report covers the running system,
 * the kernel driver and its devices, the service, the Application event log, the install folder
 * and the ASIO registry entries. Gather clears m_text and then calls each Gather piece in a fixed
 * order. Each piece opens its own section through Section and appends name-value lines through
 * Line, or through Missing when a read fails, so a failure costs only its own lines. Missing turns
 * a status into words with StatusText, which tells the driver's codes from system error codes.
 * Texts from outside pass through OneLine so that no control character can break a line, and
 * WriteTo saves whatever the last Gather left in m_text.
 */
#include "driverlib/OxluneSupportReport.h"

#include "driverlib/OxluneAsioRecords.h"
#include "driverlib/OxluneControlChannel.h"
#include "driverlib/OxluneDriver.h"
#include "driverlib/OxluneIoctl.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRegistryKey.h"
#include "winsupport/WnText.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Formats through FormatTextV into a 512-character stack buffer and returns the buffer's text up
// to its first zero; the status FormatTextV returns is dropped, so callers get whatever the buffer
// holds.
std::wstring Format(const wchar_t* format, ...)
{
    wchar_t buffer[512];
    va_list arguments;
    va_start(arguments, format);
    (void)FormatTextV(buffer, static_cast<uint32_t>(std::size(buffer)), format, arguments);
    va_end(arguments);
    return buffer;
}

// A text from outside (a record, the registry, the event log) on one line of the report.
std::wstring OneLine(const wchar_t* text, size_t capacity)
{
    // Stops at the first zero or at capacity, whichever comes first, so a fixed-size field without
    // a terminator is never read past its end. Every character below a space, tabs and line breaks
    // included, becomes a space: L"a\r\nb" gives "a  b".
    std::wstring line;
    for (size_t i = 0; i < capacity && text[i] != L'\0'; ++i) {
        line += text[i] < L' ' ? L' ' : text[i];
    }
    return line;
}

std::wstring FileNameOf(const std::wstring& path)
{
    // Takes what follows the last backslash or slash; a path with neither is returned whole, so
    // "C:\\x\\y.dll" gives "y.dll" and "y.dll" stays "y.dll".
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path)
{
    // Takes what precedes the last separator, without the separator itself; a bare file name gives
    // an empty folder.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    // An ordinal comparison that ignores case and takes explicit lengths; it matches a registered
    // library's folder against the trimmed install folder.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

OxluneStatus LastErrorOr(DWORD fallback)
{
    // Reads the thread's last error at once, before another call can replace it. A zero there
    // would read as success, so the given fallback is returned instead.
    const DWORD error = ::GetLastError();
    return error != 0 ? error : fallback;
}

// Deleter for the handle owner, so a module loaded by FileVersion is freed on each of its return
// paths.
struct ModuleFree {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using DataModule = WnHandleOwner<WnNullEmptyHandle<HMODULE, ModuleFree>>;

// The fixed file version of a file's version resource. The file is mapped as data and only
// its resource is read: GetFileVersionInfoW reads a whole file that has no version
// resource while it looks for an old-style one (seconds for a folder of large programs).
OxluneStatus FileVersion(const std::wstring& path, std::wstring* version)
{
    // Loaded as a data file and image resource, so none of the file's code runs and its bitness
    // need not match this process.
    DataModule module(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) {
        // A file that cannot be loaded reports its loader error, or a bad format when no error was
        // set.
        return LastErrorOr(ERROR_BAD_EXE_FORMAT);
    }
    // A file without this resource gives a not-found status, which callers show as having no
    // version.
    HRSRC resource = ::FindResourceW(module.Get(), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
    if (resource == nullptr) {
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    const DWORD size = ::SizeofResource(module.Get(), resource);
    HGLOBAL loaded = ::LoadResource(module.Get(), resource);
    const auto* data = static_cast<const BYTE*>(loaded != nullptr ? ::LockResource(loaded) : nullptr);
    // VS_VERSIONINFO: three words, the key "VS_VERSION_INFO" with its zero (32 bytes),
    // padding to 40, then the fixed part. The file is not ours to trust: every length is
    // checked against the resource's size.
    constexpr DWORD kFixedOffset = 40;
    // The fixed part must lie wholly inside the resource, 40 bytes of header plus the fixed
    // structure; otherwise the copy below would read past it.
    if (data == nullptr || size < kFixedOffset + sizeof(VS_FIXEDFILEINFO)) {
        return ERROR_INVALID_DATA;
    }
    WORD valueLength = 0;
    // The header's second word is the value's length; memcpy reads it without assuming any
    // alignment of the resource data.
    std::memcpy(&valueLength, data + 2, sizeof(valueLength));
    VS_FIXEDFILEINFO info{};
    std::memcpy(&info, data + kFixedOffset, sizeof(info));
    // Three checks must all pass: the value is long enough for a fixed structure, the fixed part
    // carries the expected signature, and the 30 bytes after the three words are the 15 characters
    // of the key, its terminator not compared.
    if (valueLength < sizeof(VS_FIXEDFILEINFO) || info.dwSignature != 0xFEEF04BDu ||
        std::memcmp(data + 6, L"VS_VERSION_INFO", 30) != 0) {
        return ERROR_INVALID_DATA;
    }
    *version = Format(L"%u.%u.%u.%u", HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
                      HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS));
    return 0;
}

// Deleter that closes the log handle opened in GatherEvents.
struct EventLogClose {
    void operator()(HANDLE handle) const { ::CloseEventLog(handle); }
};
using EventLogHandle = WnHandleOwner<WnNullEmptyHandle<HANDLE, EventLogClose>>;

// Indexes the name table by the driver's state number: state 4 reads "Running". The last name is
// at index 6, and any value from 7 up reads "unknown" instead of indexing past the table.
const wchar_t* StreamingStateName(uint32_t state)
{
    static const wchar_t* const kNames[] = {L"Undefined", L"Down",  L"Ready",
                                            L"Prepared",  L"Running", L"Error",
                                            L"not supported on a USB 1.1 port"};
    return state < std::size(kNames) ? kNames[state] : L"unknown";
}

// Maps the service control manager's state constants to words; any other value reads "unknown".
const wchar_t* ServiceStateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return L"stopped";
    case SERVICE_START_PENDING: return L"starting";
    case SERVICE_STOP_PENDING: return L"stopping";
    case SERVICE_RUNNING: return L"running";
    case SERVICE_CONTINUE_PENDING: return L"continuing";
    case SERVICE_PAUSE_PENDING: return L"pausing";
    case SERVICE_PAUSED: return L"paused";
    default: return L"unknown";
    }
}

// Maps a service's start type to a word; any other value reads "unknown".
const wchar_t* StartTypeName(DWORD type)
{
    switch (type) {
    case SERVICE_BOOT_START: return L"boot";
    case SERVICE_SYSTEM_START: return L"system";
    case SERVICE_AUTO_START: return L"automatic";
    case SERVICE_DEMAND_START: return L"manual";
    case SERVICE_DISABLED: return L"disabled";
    default: return L"unknown";
    }
}

// Maps an event record's type to a word; a value outside these five, zero included, reads
// "unknown".
const wchar_t* EventTypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return L"error";
    case EVENTLOG_WARNING_TYPE: return L"warning";
    case EVENTLOG_INFORMATION_TYPE: return L"information";
    case EVENTLOG_AUDIT_SUCCESS: return L"audit success";
    case EVENTLOG_AUDIT_FAILURE: return L"audit failure";
    default: return L"unknown";
    }
}

// Used both for the report's own time and for the generation times of event records, both counted
// in seconds. A time the system cannot convert is printed as "?".
std::wstring UtcText(uint64_t secondsSince1970)
{
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between the two epochs.
    const uint64_t ticks = (secondsSince1970 + 11644473600ull) * 10000000ull;
    // FILETIME holds the 64-bit tick count as a low and a high 32-bit word.
    FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME time{};
    if (!::FileTimeToSystemTime(&file, &time)) {
        return L"?";
    }
    return Format(L"%04u-%02u-%02u %02u:%02u:%02u UTC", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                  time.wSecond);
}

// The Status Info page's names for the words of OxluneErrorCounters, in order.
constexpr const wchar_t* kCounterNames[] = {L"Streaming Error Count", L"FIFO Error Count", L"ASIO Error Count",
                                            L"WDM Audio Error Count", L"WDM MIDI Error Count"};
// Member pointers paired by index with kCounterNames, so the error counter section can loop over
// both; the assertion below keeps the two arrays the same length, though not their order.
constexpr uint32_t OxluneErrorCounters::*kCounterWords[] = {
    &OxluneErrorCounters::streaming, &OxluneErrorCounters::fifo, &OxluneErrorCounters::asio,
    &OxluneErrorCounters::wdmAudio, &OxluneErrorCounters::wdmMidi};
static_assert(std::size(kCounterNames) == std::size(kCounterWords));

} // namespace

// Trailing separators are trimmed, so paths are joined with exactly one backslash and FolderOf of
// a registered library can equal the folder. For example, "C:\\App\\" becomes "C:\\App".
OxluneSupportReport::OxluneSupportReport(OxluneSupportReportSources sources) : m_sources(std::move(sources))
{
    while (!m_sources.folder.empty() && (m_sources.folder.back() == L'\\' || m_sources.folder.back() == L'/')) {
        m_sources.folder.pop_back();
    }
}

// Zero and the driver's own range, 0xE0000000 to 0xE0000FFF, go through the shared status text,
// which names the code. Any other value counts as a system error and gets the system's message.
std::wstring OxluneSupportReport::StatusText(const wchar_t* sentence, OxluneStatus status)
{
    if (status == 0 || (status & 0xFFFFF000u) == 0xE0000000u) {
        wchar_t text[320];
        FormatStatusText(text, static_cast<uint32_t>(std::size(text)), sentence, status);
        // The shared text may hold a line break for some codes, which OneLine turns into spaces.
        // The hex value follows so that any code can still be read: 0xE0000005 gives the sentence,
        // "(Status=TIMEOUT)." and " [0xE0000005]".
        return OneLine(text, std::size(text)) + Format(L" [0x%08X]", status);
    }
    // A system error has no name in the driver's table: its number and the system's text.
    std::wstring line = std::wstring(sentence) + Format(L" (system error %u). [0x%08X]", status, status);
    wchar_t system[256] = {};
    // Language 0 lets the system choose the language; inserts are ignored because no arguments are
    // passed. When the call returns nothing, the line keeps only the number.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, status,
                                          0, system, static_cast<DWORD>(std::size(system)), nullptr);
    if (length > 0) {
        std::wstring words = OneLine(system, std::size(system));
        // Trailing line breaks, which OneLine turned into spaces, are trimmed so that the line
        // ends with the message itself.
        while (!words.empty() && words.back() == L' ') {
            words.pop_back();
        }
        line += L" " + words;
    }
    return line;
}

// The running executable's folder, meant to be passed in as the install folder. A length that
// reaches MAX_PATH may mean a cut path, so it is treated as unreadable.
std::wstring OxluneSupportReport::ProgramFolder()
{
    wchar_t module[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring(); // the folder's piece then says it could not be listed
    }
    return FolderOf(module);
}

// Each section starts after a blank line, and all lines end in CRLF, e.g. "\r\n[Devices]\r\n".
void OxluneSupportReport::Section(const wchar_t* name)
{
    m_text += L"\r\n[";
    m_text += name;
    m_text += L"]\r\n";
}

// The value is appended as given, so callers pass texts from outside through OneLine first.
void OxluneSupportReport::Line(const wchar_t* name, const std::wstring& value)
{
    m_text += name;
    m_text += L": ";
    m_text += value;
    m_text += L"\r\n";
}

// Keeps the line's name and puts "not read:" before the status text, so a failed read still shows
// where its value would have been.
void OxluneSupportReport::Missing(const wchar_t* name, const wchar_t* sentence, OxluneStatus status)
{
    Line(name, L"not read: " + StatusText(sentence, status));
}

// Clearing first makes a second call replace the report rather than add to it.
void OxluneSupportReport::Gather()
{
    m_text.clear();
    m_text += L"Kuvo support report\r\n";
    m_text += L"It holds no user or machine name and no path outside the Kuvo folder.\r\n";
    Section(L"Report");
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // Ticks since 1601 become seconds since 1970: divide by ten million ticks a second, then
    // subtract the epoch gap that UtcText adds back.
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    Line(L"Written", UtcText(ticks / 10000000ull - 11644473600ull));
    // The pieces run in this order, which is the order of the report's sections; none returns a
    // status, so a failing piece never stops the later ones.
    GatherPrograms();
    GatherWindows();
    GatherDriver();
    GatherService();
    GatherEvents();
    GatherFolder();
    GatherAsioRegistration();
}

void OxluneSupportReport::GatherPrograms()
{
    Section(L"Programs");
    wchar_t module[MAX_PATH] = {};
    // A length that reaches MAX_PATH may mean a cut path and is treated as a failure; when no last
    // error is set, an insufficient buffer is reported.
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        Missing(L"Written by", L"Reading the program's name failed.", LastErrorOr(ERROR_INSUFFICIENT_BUFFER));
    } else {
        std::wstring version;
        const OxluneStatus status = FileVersion(module, &version);
        // The writing program shows its own file name and version, or "(no version)" when
        // FileVersion fails for any reason.
        Line(L"Written by", FileNameOf(module) + L" " + (status == 0 ? version : L"(no version)"));
    }
    // The installed programs looked for in the install folder, each shown by its role and its file
    // name.
    static const struct {
        const wchar_t* name;
        const wchar_t* file;
    } kPrograms[] = {
        {L"Control panel", L"kuvocpl.exe"},
        {L"ASIO driver", L"kuvoasio.dll"},
        {L"Service", L"kuvosvc.exe"},
    };
    for (const auto& program : kPrograms) {
        std::wstring version;
        // Each path is the trimmed folder, one backslash and the file name; a missing file shows
        // as a not-read line with the loader's error.
        const OxluneStatus status = FileVersion(m_sources.folder + L"\\" + program.file, &version);
        const std::wstring name = std::wstring(program.name) + L" (" + program.file + L")";
        if (status == 0) {
            Line(name.c_str(), version);
        } else {
            Missing(name.c_str(), L"Reading the file's version failed.", status);
        }
    }
}

void OxluneSupportReport::GatherWindows()
{
    Section(L"Windows");
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is present in every process, so it is only looked up by name, never loaded or freed.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // RtlGetVersion tells the truth where GetVersionExW answers as the manifest allows.
    auto* rtlGetVersion = ntdll == nullptr ? nullptr
                                           : reinterpret_cast<RtlGetVersionFunction>(
                                                 reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    // RtlGetVersion returns zero on success; when the export is absent or the call fails, the line
    // reports a missing procedure.
    if (rtlGetVersion != nullptr && rtlGetVersion(&version) == 0) {
        Line(L"Version", Format(L"%lu.%lu build %lu", version.dwMajorVersion, version.dwMinorVersion,
                                version.dwBuildNumber));
    } else {
        Missing(L"Version", L"Reading the system's version failed.", ERROR_PROC_NOT_FOUND);
    }
    // This export exists only under Wine; on Windows the lookup fails and no line is written.
    if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        Line(L"Runs under", L"Wine");
    }
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    const wchar_t* architecture = L"unknown";
    switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: architecture = L"x64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: architecture = L"x86"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: architecture = L"ARM64"; break;
    case PROCESSOR_ARCHITECTURE_ARM: architecture = L"ARM"; break;
    default: break;
    }
    Line(L"Architecture", architecture);
    BOOL wow64 = FALSE;
    // The bitness itself comes from the build's pointer size, and IsWow64Process only tells a
    // 32-bit build whether it runs on 64-bit Windows; its failure is still reported in either
    // build.
    if (!::IsWow64Process(::GetCurrentProcess(), &wow64)) {
        Missing(L"Programs", L"Reading the program's bitness failed.", LastErrorOr(ERROR_INVALID_FUNCTION));
    } else if (sizeof(void*) == 8) {
        Line(L"Programs", L"64-bit");
    } else {
        Line(L"Programs", wow64 ? L"32-bit on 64-bit Windows" : L"32-bit");
    }
}

void OxluneSupportReport::GatherDriver()
{
    Section(L"Kernel driver");
    Line(L"Control device", OneLine(m_sources.controlDeviceName.c_str(), m_sources.controlDeviceName.size()));
    // The simulator line appears only when the simulator is on.
    if (OxluneSimulatorEnabled()) {
        Line(L"Device simulator", L"on");
    }
    OxluneDriver driver;
    // A failed connect is kept in open, and the lambda below hands it out as every later request's
    // result.
    const OxluneStatus open = driver.Connect(m_sources.controlDeviceName.c_str(), false, false);
    // Without a connection every driver piece below is missing for the same reason; each
    // still gets its own line, so that the report reads the same with and without one.
    auto status = [&](OxluneStatus read) { return open != 0 ? open : read; };

    OxluneVersionInfo version{};
    // The request is sent only when connected; otherwise a default status goes in, and status()
    // answers with the open failure in its place.
    if (const OxluneStatus s = status(open == 0 ? driver.GetVersionInfo(&version) : OxluneStatus{}); s != 0) {
        Missing(L"Driver version", L"Reading the driver's version failed.", s);
    } else {
        Line(L"Interface version", Format(L"%u.%u", version.interfaceMajor, version.interfaceMinor));
        Line(L"Driver version", Format(L"%u.%u.%u", version.driverMajor, version.driverMinor, version.driverBuild));
        Line(L"Build kind", (version.flags & OXLUNE_VERSION_FLAG_DEBUG) != 0 ? L"debug" : L"release");
    }

    OxluneStreamingStatus streaming{};
    // The remaining reads are made together here and their results held, then written section by
    // section below.
    const OxluneStatus streamingRead = status(open == 0 ? driver.GetStreamingStatus(&streaming) : OxluneStatus{});
    OxluneSampleRates rates{};
    const OxluneStatus ratesRead = status(open == 0 ? driver.GetSampleRates(&rates) : OxluneStatus{});
    OxluneBufferSizes sizes{};
    const OxluneStatus sizesRead = status(open == 0 ? driver.GetBufferSizes(&sizes) : OxluneStatus{});
    AsioLatencyInfo latencies{};
    uint32_t returned = 0;
    OxluneStatus latenciesRead = status(open == 0 ? driver.IoControl(OXLUNE_IOCTL_GET_ASIO_LATENCIES, nullptr, 0,
                                                                     &latencies, sizeof(latencies), &returned)
                                                  : OxluneStatus{});
    // The latency request goes through raw IoControl, so the answered size is checked as well: any
    // size other than the structure's counts as a length mismatch even when the call succeeded.
    if (latenciesRead == 0 && returned != sizeof(latencies)) {
        latenciesRead = OXLUNE_STATUS_LENGTH_MISMATCH;
    }
    OxluneErrorCounters counters{};
    const OxluneStatus countersRead = status(open == 0 ? driver.GetErrorCounters(&counters) : OxluneStatus{});

    // The device list clamps its count to the table (OxluneDriver::QueryDevices).
    OxluneDeviceList list{};
    const OxluneStatus devicesRead = status(open == 0 ? driver.QueryDevices(&list) : OxluneStatus{});
    Section(L"Devices");
    if (devicesRead != 0) {
        Missing(L"Devices", L"Reading the device list failed.", devicesRead);
    } else {
        // A zero count reads "none connected" rather than "0".
        Line(L"Devices", list.count == 0 ? std::wstring(L"none connected") : Format(L"%u", list.count));
    }
    // Device sections are numbered from 1 for the reader, while the index into the list stays
    // zero-based.
    for (uint32_t i = 0; devicesRead == 0 && i < list.count; ++i) {
        const OxluneDeviceRecord& record = list.devices[i];
        Section(Format(L"Device %u", i + 1).c_str());
        // Name and serial are fixed arrays in the record; OneLine bounds each read to its array
        // whether or not the driver terminated it.
        Line(L"Model", OneLine(record.name, std::size(record.name)));
        Line(L"Serial", OneLine(record.serialNumber, std::size(record.serialNumber)));
        Line(L"USB ids", Format(L"vendor %04X, product %04X", record.vendorId, record.productId));
        // The driver's device list carries no firmware revision, and no other request asks for it.
        Line(L"Firmware", L"not reported by the driver");
        // A device without the high-speed flag is reported as sitting on a full-speed port that
        // cannot stream.
        Line(L"USB port", (record.flags & OXLUNE_DEVICE_FLAG_HIGH_SPEED) != 0
                              ? L"high speed (USB 2.0)"
                              : L"full speed (USB 1.1), cannot stream");
        Line(L"Streaming device", (record.flags & OXLUNE_DEVICE_FLAG_STREAMING) != 0 ? L"yes" : L"no");
        Line(L"Echo plug-in", (record.flags & OXLUNE_DEVICE_FLAG_ECHO_PLUGIN) != 0 ? L"yes" : L"no");
    }

    Section(L"Streaming");
    if (streamingRead != 0) {
        Missing(L"State", L"Reading the streaming status failed.", streamingRead);
    } else {
        Line(L"State", Format(L"%s (%u)", StreamingStateName(streaming.state), streaming.state));
        // A mode that is neither of the two known ones shows its raw number.
        Line(L"Mode", streaming.mode == OXLUNE_STREAMING_MODE_ALL      ? std::wstring(L"all devices")
                      : streaming.mode == OXLUNE_STREAMING_MODE_SINGLE ? std::wstring(L"single device")
                                                                       : Format(L"unknown (%u)", streaming.mode));
        Line(L"Demand", Format(L"streams %u, exclusive %u, change locks %u", streaming.streamDemandCount,
                               streaming.exclusiveUseCount, streaming.changeLockCount));
    }
    if (ratesRead != 0) {
        Missing(L"Sample rate", L"Reading the sample rates failed.", ratesRead);
    } else {
        Line(L"Sample rate", Format(L"%u Hz", rates.current));
        std::wstring offered;
        // Rates are joined with ", " and " Hz" is added once at the end: 44100 and 48000 give
        // "44100, 48000 Hz", and a zero count gives "none".
        for (uint32_t i = 0; i < rates.count; ++i) {
            offered += (i == 0 ? L"" : L", ") + Format(L"%u", rates.rates[i]);
        }
        Line(L"Rates offered", offered.empty() ? std::wstring(L"none") : offered + L" Hz");
    }
    if (sizesRead != 0) {
        Missing(L"Buffer sizes", L"Reading the buffer sizes failed.", sizesRead);
    } else {
        Line(L"Streaming buffer", Format(L"class %u, %u us", sizes.streamingClass, sizes.streamingMicroseconds));
        Line(L"ASIO buffer", Format(L"class %u, %u samples, %u us", sizes.asioClass, sizes.asioSamples,
                                    sizes.asioMicroseconds));
    }
    // The full latencies need the ASIO buffer size; when only the sizes read failed, the driver's
    // extra is shown relative to the buffer. The sums are widened to 64 bits so they cannot wrap.
    // Example: a 256-sample buffer with extras 32 and 64 gives "input 288, output 320 samples
    // (buffer 256 + 32, + 64)".
    if (latenciesRead != 0) {
        Missing(L"ASIO latencies", L"Reading the ASIO latencies failed.", latenciesRead);
    } else if (sizesRead == 0) {
        // What the ASIO driver's getLatencies answers: the buffer plus the driver's extra.
        Line(L"ASIO latencies", Format(L"input %lld, output %lld samples (buffer %u + %ld, + %ld)",
                                       static_cast<long long>(sizes.asioSamples) + latencies.input,
                                       static_cast<long long>(sizes.asioSamples) + latencies.output,
                                       sizes.asioSamples, static_cast<long>(latencies.input),
                                       static_cast<long>(latencies.output)));
    } else {
        Line(L"ASIO latencies", Format(L"buffer + %ld input, buffer + %ld output samples",
                                       static_cast<long>(latencies.input), static_cast<long>(latencies.output)));
    }

    Section(L"Error counters");
    // Names and member pointers share an index; with a failed read, each counter still gets its
    // own not-read line.
    for (size_t i = 0; i < std::size(kCounterNames); ++i) {
        if (countersRead != 0) {
            Missing(kCounterNames[i], L"Reading the error counters failed.", countersRead);
        } else {
            Line(kCounterNames[i], Format(L"%u", counters.*kCounterWords[i]));
        }
    }
}

void OxluneSupportReport::GatherService()
{
    Section(L"Service");
    // Connect rights are enough to open a service by name; on failure, both of the section's lines
    // are written as not read.
    WnServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        Missing(L"State", L"Opening the service control manager failed.", LastErrorOr(ERROR_ACCESS_DENIED));
        Missing(L"Start type", L"Opening the service control manager failed.", LastErrorOr(ERROR_ACCESS_DENIED));
        return;
    }
    WnServiceHandle service(
        ::OpenServiceW(manager.Get(), m_sources.serviceName.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        // The error is read once and kept, because the first Missing call could change the
        // thread's last error before the second one.
        const OxluneStatus error = LastErrorOr(ERROR_SERVICE_DOES_NOT_EXIST);
        Missing(L"State", L"Opening the service failed.", error);
        Missing(L"Start type", L"Opening the service failed.", error);
        return;
    }
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service.Get(), &status)) {
        Missing(L"State", L"Reading the service's state failed.", LastErrorOr(ERROR_INVALID_HANDLE));
    } else {
        Line(L"State", ServiceStateName(status.dwCurrentState));
    }
    DWORD needed = 0;
    (void)::QueryServiceConfigW(service.Get(), nullptr, 0, &needed); // asks only for the size
    // The configuration holds a few paths and names; more than this is not a configuration.
    if (needed == 0 || needed > 64 * 1024) {
        Missing(L"Start type", L"Reading the service's configuration failed.", LastErrorOr(ERROR_INVALID_DATA));
        return;
    }
    // A buffer of 64-bit words keeps the configuration structure aligned; the byte size is rounded
    // up to whole words, so 300 bytes take 38 words, 304 bytes.
    std::vector<uint64_t> buffer((needed + 7) / 8);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    // The second call is given the buffer's full byte size, which is at least the size the first
    // call asked for.
    if (!::QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size() * 8), &needed)) {
        Missing(L"Start type", L"Reading the service's configuration failed.", LastErrorOr(ERROR_INVALID_DATA));
        return;
    }
    Line(L"Start type", StartTypeName(config->dwStartType));
}

void OxluneSupportReport::GatherEvents()
{
    Section(L"Event log");
    // The Application log of the local machine, read from the newest record backwards.
    EventLogHandle log(::OpenEventLogW(nullptr, L"Application"));
    if (!log) {
        Missing(L"Events", L"Opening the event log failed.", LastErrorOr(ERROR_INVALID_HANDLE));
        return;
    }
    // The newest first, a bounded number of records looked at and of ours kept.
    std::vector<uint64_t> buffer(64 * 1024 / 8);
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
    // 64 KiB held as 8-byte words, so the record headers are aligned; bytes views the same memory
    // for byte offsets.
    const DWORD capacity = static_cast<DWORD>(buffer.size() * 8);
    uint32_t looked = 0;
    uint32_t kept = 0;
    OxluneStatus failure = 0;
    // Reading ends when enough of our events are kept, after 5000 records have been looked at, at
    // the log's end, or on an error.
    while (kept < m_sources.maxEvents && looked < 5000) {
        DWORD read = 0;
        DWORD needed = 0;
        // Sequential backwards reads go on from where the previous call ended, newest first, each
        // filling the buffer with whole records.
        if (!::ReadEventLogW(log.Get(), EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(), capacity,
                             &read, &needed)) {
            const DWORD error = ::GetLastError();
            // Reaching the log's end is the normal way out and is not reported as a failure.
            if (error != ERROR_HANDLE_EOF) {
                failure = error != 0 ? error : ERROR_READ_FAULT;
            }
            break;
        }
        // A zero count or one larger than the buffer ends the reading rather than being walked.
        if (read == 0 || read > capacity) {
            break;
        }
        DWORD offset = 0;
        while (offset + sizeof(EVENTLOGRECORD) <= read && kept < m_sources.maxEvents) {
            EVENTLOGRECORD record;
            std::memcpy(&record, bytes + offset, sizeof(record));
            // A record's length must cover its header and fit within the bytes read from its
            // offset.
            if (record.Length < sizeof(EVENTLOGRECORD) || record.Length > read - offset) {
                break; // a record that does not fit its buffer: stop reading this one
            }
            // Every well-formed record counts toward the limit of records looked at, ours or not.
            ++looked;
            // The source name follows the header directly; its length is bounded by the record, so
            // wcsnlen never reads past it.
            const auto* source = reinterpret_cast<const wchar_t*>(bytes + offset + sizeof(EVENTLOGRECORD));
            const size_t sourceRoom = (record.Length - sizeof(EVENTLOGRECORD)) / sizeof(wchar_t);
            // The source must equal eventSource exactly, case included.
            if (std::wstring(source, wcsnlen(source, sourceRoom)) == m_sources.eventSource) {
                std::wstring line = UtcText(record.TimeGenerated) + L", " + EventTypeName(record.EventType) +
                                    Format(L", id %u", record.EventID & 0xFFFFu);
                // The texts of our own messages are versions and statuses; one with a path
                // in it could name the person, so it is left out.
                if (record.StringOffset >= sizeof(EVENTLOGRECORD) && record.StringOffset < record.Length) {
                    // Strings must start after the header and inside the record; at most eight are
                    // read, each cut to 120 characters.
                    const auto* strings = reinterpret_cast<const wchar_t*>(bytes + offset + record.StringOffset);
                    size_t room = (record.Length - record.StringOffset) / sizeof(wchar_t);
                    for (WORD s = 0; s < record.NumStrings && s < 8 && room > 0; ++s) {
                        const size_t length = wcsnlen(strings, room);
                        const std::wstring text = OneLine(strings, std::min<size_t>(length, 120));
                        if (text.find_first_of(L"\\/") == std::wstring::npos) {
                            line += L", \"" + text + L"\"";
                        }
                        // A string that fills the remaining room has no terminator left, so no
                        // further string can follow it.
                        if (length >= room) {
                            break;
                        }
                        // Steps past the string and its terminator to the next one.
                        strings += length + 1;
                        room -= length + 1;
                    }
                }
                Line(L"Event", line);
                ++kept;
            }
            // Advancing by the record's own length reaches the next record in the buffer.
            offset += record.Length;
        }
    }
    // A read error marks the whole piece as not read, even when some events were already listed;
    // with no error and no match, the line names the source that was looked for.
    if (failure != 0) {
        Missing(L"Events", L"Reading the event log failed.", failure);
    } else if (kept == 0) {
        Line(L"Events", L"none of source " + m_sources.eventSource);
    }
}

void OxluneSupportReport::GatherFolder()
{
    Section(L"Install folder");
    WIN32_FIND_DATAW found{};
    WnFindHandle search(::FindFirstFileW((m_sources.folder + L"\\*").c_str(), &found));
    if (!search) {
        Missing(L"Files", L"Listing the folder failed.", LastErrorOr(ERROR_PATH_NOT_FOUND));
        return;
    }
    std::vector<std::pair<std::wstring, uint64_t>> files;
    do {
        // Directories are skipped, the "." and ".." entries included.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            // The last slot is forced to zero, so even a name that fills the whole field is
            // terminated.
            found.cFileName[std::size(found.cFileName) - 1] = L'\0';
            files.emplace_back(found.cFileName, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
        }
    } while (files.size() < 4096 && ::FindNextFileW(search.Get(), &found));
    // Pairs sort by name first, comparing wchar_t values, then by size, so both the listing and
    // the cut to maxFiles come out the same on every run.
    std::sort(files.begin(), files.end());
    // For example, 30 files with maxFiles 20 read "30, the first 20 listed".
    Line(L"Files", files.size() > m_sources.maxFiles
                       ? Format(L"%u, the first %u listed", static_cast<unsigned>(files.size()), m_sources.maxFiles)
                       : Format(L"%u", static_cast<unsigned>(files.size())));
    for (size_t i = 0; i < files.size() && i < m_sources.maxFiles; ++i) {
        std::wstring version;
        // Each listed file is probed for a version; a file without one simply leaves the version
        // out.
        const bool versioned = FileVersion(m_sources.folder + L"\\" + files[i].first, &version) == 0;
        Line(L"File", OneLine(files[i].first.c_str(), files[i].first.size()) +
                          Format(L", %llu bytes", static_cast<unsigned long long>(files[i].second)) +
                          (versioned ? L", version " + version : std::wstring()));
    }
}

void OxluneSupportReport::GatherAsioRegistration()
{
    Section(L"ASIO registration");
    SYSTEM_INFO system{};
    ::GetNativeSystemInfo(&system);
    // A 32-bit x86 system has only one registry view, so the 64-bit view is skipped there; on the
    // others both views are read, 64-bit first.
    const bool twoViews = system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
    struct View {
        const wchar_t* name;
        REGSAM flag;
    };
    const View views[] = {{L"64-bit", KEY_WOW64_64KEY}, {L"32-bit", KEY_WOW64_32KEY}};
    for (const View& view : views) {
        if (!twoViews && view.flag == KEY_WOW64_64KEY) {
            continue;
        }
        const std::wstring entryName = std::wstring(L"ASIO entry (") + view.name + L")";
        const std::wstring libraryName = std::wstring(L"ASIO library (") + view.name + L")";
        WnRegistryKey entry;
        const std::wstring entryPath = L"SOFTWARE\\ASIO\\" + m_sources.asioName;
        // Each failure writes one not-read line for its view and moves on to the next view, so
        // trouble in one view never hides the other.
        if (const uint32_t s = entry.Open(HKEY_LOCAL_MACHINE, entryPath.c_str(), KEY_QUERY_VALUE | view.flag); s != 0) {
            Missing(entryName.c_str(), L"Opening the ASIO entry failed.", s);
            continue;
        }
        wchar_t clsid[40] = {};
        wchar_t description[128] = {};
        // Forty characters leave room for the 38 of a braced class id plus its terminator.
        if (const uint32_t s = entry.ReadString(L"CLSID", clsid, static_cast<uint32_t>(std::size(clsid))); s != 0) {
            Missing(entryName.c_str(), L"Reading the ASIO entry's class failed.", s);
            continue;
        }
        if (entry.ReadString(L"Description", description, static_cast<uint32_t>(std::size(description))) != 0) {
            description[0] = L'\0'; // an entry without a description still names its class
        }
        // The class comes from the registry: only a well-formed {GUID} goes into a key path.
        const std::wstring classText = OneLine(clsid, std::size(clsid));
        // A braced class id is 36 characters inside two braces, 38 in all; only hex digits,
        // hyphens and braces are allowed, so no backslash can reach the key path built below.
        const bool wellFormed = classText.size() == 38 && classText.front() == L'{' && classText.back() == L'}' &&
                                classText.find_first_not_of(L"{}-0123456789abcdefABCDEF") == std::wstring::npos;
        // The entry line is written even for a malformed class, so the reader sees what is
        // registered.
        Line(entryName.c_str(), classText + L", \"" + OneLine(description, std::size(description)) + L"\"");
        if (!wellFormed) {
            Missing(libraryName.c_str(), L"The ASIO entry's class is no class id.", ERROR_INVALID_DATA);
            continue;
        }
        WnRegistryKey server;
        const std::wstring serverPath = L"SOFTWARE\\Classes\\CLSID\\" + classText + L"\\InprocServer32";
        // The class is looked up in the same registry view as the entry that named it.
        if (const uint32_t s = server.Open(HKEY_LOCAL_MACHINE, serverPath.c_str(), KEY_QUERY_VALUE | view.flag); s != 0) {
            Missing(libraryName.c_str(), L"Opening the class's registration failed.", s);
            continue;
        }
        wchar_t library[MAX_PATH] = {};
        wchar_t threading[32] = {};
        if (const uint32_t s = server.ReadString(nullptr, library, MAX_PATH); s != 0) {
            Missing(libraryName.c_str(), L"Reading the class's library failed.", s);
            continue;
        }
        if (server.ReadString(L"ThreadingModel", threading, static_cast<uint32_t>(std::size(threading))) != 0) {
            threading[0] = L'\0'; // shown as empty
        }
        const std::wstring path = OneLine(library, MAX_PATH);
        // Only the file name goes into the report, together with whether its folder is the install
        // folder; the full path stays out because it could name the user.
        const bool ours = SameText(FolderOf(path), m_sources.folder);
        std::wstring value = FileNameOf(path) + (ours ? L" in the install folder" : L" in another folder");
        std::wstring version;
        // The version is read from the registered path; a failure just leaves it out of the line.
        if (FileVersion(path, &version) == 0) {
            value += L", version " + version;
        }
        value += L", threading " + OneLine(threading, std::size(threading));
        Line(libraryName.c_str(), value);
    }
}

OxluneStatus OxluneSupportReport::WriteTo(const wchar_t* path) const
{
    // Writes the text left by the last Gather as UTF-8 with no byte-order mark, replacing any file
    // at path; an empty report gives an empty file.
    if (path == nullptr || path[0] == L'\0') {
        return ERROR_INVALID_PARAMETER;
    }
    std::string utf8;
    if (!m_text.empty()) {
        // The first call only measures the size in bytes; the text is passed with its length, so
        // no terminator is converted or written.
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, m_text.data(), static_cast<int>(m_text.size()), nullptr, 0,
                                               nullptr, nullptr);
        if (size <= 0) {
            return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
        }
        utf8.resize(static_cast<size_t>(size));
        if (::WideCharToMultiByte(CP_UTF8, 0, m_text.data(), static_cast<int>(m_text.size()), utf8.data(), size,
                                  nullptr, nullptr) != size) {
            return LastErrorOr(ERROR_NO_UNICODE_TRANSLATION);
        }
    }
    // The conversion is done before the file is opened, so a failed conversion leaves an existing
    // file untouched; share mode 0 keeps other openers out while writing.
    WnHandle file(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return LastErrorOr(ERROR_OPEN_FAILED);
    }
    DWORD written = 0;
    if (!::WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr)) {
        return LastErrorOr(ERROR_WRITE_FAULT);
    }
    // A short write counts as a failure even though WriteFile reported success.
    if (written != utf8.size()) {
        return ERROR_WRITE_FAULT;
    }
    return 0;
}
