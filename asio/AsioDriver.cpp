/*
 * Implements the IASIO object a host talks to, aggregated through CUnknown with its IUnknown calls
 * forwarded to the owner. init connects to the control device through the client, waits for the
 * kernel stream to run, caches the stream information and builds the PCM and DSD channel sets from
 * the channel map. The sets are rebuilt only while no buffers are lent, and the host queries are
 * answered from the set of the current mode and the cached stream information. Rate and PCM/DSD
 * changes go to the service with a 30-second timeout and are followed by a new read of stream
 * information and channels. controlPanel hands the module's folder to the customization object.
 */
#include "asio/AsioDriver.h"

#include "driverlib/OxluneSampleRate.h"
#include "winsupport/WnText.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr wchar_t kNoDeviceText[] = L"No device is connected to the PC.";
constexpr long kDriverVersion = 293;
constexpr uint32_t kRequestTimeoutMs = 30000;
constexpr uint32_t kWaitSleepMs = 10;
constexpr uint32_t kWaitSleeps = 200;
constexpr uint32_t kPathCapacity = 260;

// 16, 32, ..., 65536; built once, read only.
constexpr long kBufferSizes[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr size_t kBufferSizeCount = sizeof(kBufferSizes) / sizeof(kBufferSizes[0]);

// Stays null unless AsioSetModuleHandle stores one; GetModuleFileNameW then reports the host
// program's path instead of the library's.
HMODULE g_module = nullptr;

// Truncation toward zero; false for anything that is no 32-bit rate.
bool TruncateRate(ASIOSampleRate rate, uint32_t* result)
{
    // Written as a negated range test so that NaN fails as well; 44100.7 becomes 44100, while -1
    // or 2^32 is refused.
    if (!(rate >= 0.0 && rate < 4294967296.0)) {
        return false;
    }
    *result = static_cast<uint32_t>(rate);
    return true;
}
} // namespace

HMODULE AsioModuleHandle()
{
    return g_module;
}

void AsioSetModuleHandle(HMODULE module)
{
    g_module = module;
}

AsioDriver::AsioDriver(IUnknown* outer) : CUnknown(outer)
{
    // Binds the thread forwarder to switchThreadProc before any stream can be started.
    threadForwarder.Set(this, &AsioDriver::switchThreadProc);
    custom = CreateAsioCustom();
}

AsioDriver::~AsioDriver()
{
    // A host that leaves in DSD mode gives the device back in PCM.
    if (dsdMode) {
        // Only DSD mode is switched back here; a failed switch is not reported.
        setIoFormatMode(false);
    }
    // Buffers are disposed while custom still exists; custom is reset last.
    disposeBuffers();
    custom.reset();
}

CUnknown* AsioDriver::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    return new (std::nothrow) AsioDriver(outer);
}

void AsioDriver::replaceCustom(std::unique_ptr<AsioCustom> replacement)
{
    custom = std::move(replacement);
}

HRESULT STDMETHODCALLTYPE AsioDriver::QueryInterface(REFIID riid, void** ppv)
{
    return owner->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE AsioDriver::AddRef()
{
    return owner->AddRef();
}

ULONG STDMETHODCALLTYPE AsioDriver::Release()
{
    return owner->Release();
}

HRESULT STDMETHODCALLTYPE AsioDriver::innerQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // The driver's interface is asked for under the class id, the way ASIO hosts ask for it;
    // anything else goes to the base class.
    if (IsEqualIID(riid, CLSID_KuvoAsio)) {
        IASIO* face = this;
        *ppv = face;
        face->AddRef();
        return S_OK;
    }
    return CUnknown::innerQueryInterface(riid, ppv);
}

void AsioDriver::setError(const wchar_t* text)
{
    CopyText(errorText, text, sizeof(errorText) / sizeof(errorText[0]));
}

// --- init and the stream wait ---------------------------------------------------------

ASIOBool AsioDriver::init(void* /*sysHandle*/)
{
    // A repeated init on an initialised driver changes nothing and succeeds.
    if (state >= AsioStateInitialized) {
        return ASIOTrue;
    }
    // Closing first lets a second init, after one that failed, create the events afresh.
    startedEvent.Close();
    stopEvent.Close();
    if (startedEvent.Create(true, false) != 0 || stopEvent.Create(true, false) != 0) {
        return ASIOFalse;
    }
    const wchar_t* name = custom != nullptr ? custom->interfaceName() : nullptr;
    // A missing name and a failed connection both leave "No device is connected" as the host's
    // error message.
    if (name == nullptr || client.ConnectInRole(name, OXLUNE_ROLE_ASIO) != 0) {
        setError(kNoDeviceText);
        return ASIOFalse;
    }
    if (!waitForRunningStream()) {
        client.Disconnect();
        return ASIOFalse;
    }
    // The result is ignored: readChannels below fails for a device that does not answer.
    (void)client.GetAsioStreamInfo(streamInfo);
    // The sample position starts again, and both sets are emptied so that readChannels builds them
    // from this device's map.
    samplePosition = 0;
    pcmChannels.clear();
    dsdChannels.clear();
    // The result is ignored: a failure has already set the error text and disconnected.
    (void)readChannels();
    state = AsioStateInitialized;
    return ASIOTrue;
}

bool AsioDriver::waitForRunningStream()
{
    // Polls at once, then every 10 ms for at most 200 sleeps, about two seconds; a failed query or
    // an error state ends the wait early with false.
    uint32_t sleeps = 0;
    for (;;) {
        OxluneStreamingStatus status = {};
        if (client.GetStreamingStatus(&status) != 0) {
            return false;
        }
        if (status.state == OXLUNE_STREAMING_RUNNING) {
            return true;
        }
        if (status.state == OXLUNE_STREAMING_ERROR || sleeps >= kWaitSleeps) {
            return false;
        }
        ::Sleep(kWaitSleepMs);
        ++sleeps;
    }
}

// --- channels ------------------------------------------------------------------------

void AsioDriver::addDummyOutputs(AsioChannelSet& set)
{
    // Dummies are added only to a set without outputs, giving the host a left and a right output
    // even on a device that offers none.
    if (set.outputCount() != 0) {
        return;
    }
    const wchar_t* sides[] = {L"L", L"R"};
    for (const wchar_t* side : sides) {
        OxluneChannelInfo descriptor = {};
        descriptor.direction = 2;
        descriptor.sampleFormat = 0;
        FormatText(descriptor.name, 42, L"Dummy OUT %s", side);
        // The result is ignored; a full set simply gets no dummy.
        set.addChannel(descriptor, true);
    }
}

void AsioDriver::fillChannelSets(const AsioChannelMap& map, AsioChannelSet& pcm, AsioChannelSet& dsd)
{
    // Channels whose information cannot be read are skipped, so later channels move up one index.
    for (const OxluneChannelList* list : {&map.inputs, &map.outputs}) {
        const uint32_t count = AsioChannelCount(*list);
        for (uint32_t i = 0; i < count; ++i) {
            OxluneChannelInfo descriptor = {};
            if (client.GetAsioChannelInfo(list->channels[i].key0, list->channels[i].key1, descriptor) != 0) {
                continue;
            }
            (descriptor.sampleFormat == OXLUNE_SAMPLE_FORMAT_DSD ? dsd : pcm).addChannel(descriptor, false);
        }
    }
    // Only the PCM set gets dummy outputs; a DSD set may stay without outputs.
    addDummyOutputs(pcm);
}

OxluneStatus AsioDriver::readChannels()
{
    AsioChannelMap map = {};
    const OxluneStatus status = client.GetAsioChannelMap(map);
    if (status != 0) {
        setError(kNoDeviceText);
        client.Disconnect();
        return status;
    }
    // When either set cannot be allocated, the current sets are kept and 0 is still returned.
    const std::unique_ptr<AsioChannelSet> pcm(new (std::nothrow) AsioChannelSet());
    const std::unique_ptr<AsioChannelSet> dsd(new (std::nothrow) AsioChannelSet());
    if (pcm != nullptr && dsd != nullptr) {
        fillChannelSets(map, *pcm, *dsd);
        // With an unchanged layout the existing channels and their descriptors stay, new names
        // included or not.
        if (!pcmChannels.sameLayout(*pcm) || !dsdChannels.sameLayout(*dsd)) {
            if (pcmChannels.activeInputList().size() + pcmChannels.activeOutputList().size() +
                    dsdChannels.activeInputList().size() + dsdChannels.activeOutputList().size() !=
                0) {
                // The host and the kernel driver still hold buffers of these channels: the
                // sets are rebuilt once disposeBuffers has taken them back.
                channelsStale = true;
            } else {
                pcmChannels.clear();
                dsdChannels.clear();
                fillChannelSets(map, pcmChannels, dsdChannels);
                channelsStale = false;
            }
        }
    }
    // Status 0 covers both a rebuild and a postponed rebuild; channelsStale tells them apart.
    return 0;
}

ASIOError AsioDriver::getChannels(long* numInputChannels, long* numOutputChannels)
{
    AsioChannelSet& set = channelsInUse();
    const long inputs = set.inputCount();
    const long outputs = set.outputCount();
    if (numInputChannels != nullptr) {
        *numInputChannels = inputs;
    }
    if (numOutputChannels != nullptr) {
        *numOutputChannels = outputs;
    }
    // Both counts are still written when the set is empty.
    return inputs == 0 && outputs == 0 ? ASE_NotPresent : ASE_OK;
}

ASIOError AsioDriver::getChannelInfo(ASIOChannelInfo* info)
{
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    AsioChannelSet& set = channelsInUse();
    AsioChannel* channel = info->isInput != 0 ? set.inputAt(info->channel) : set.outputAt(info->channel);
    if (channel == nullptr) {
        return ASE_NotPresent;
    }
    // Active means the channel holds a block, which it has only between createBuffers and
    // disposeBuffers.
    info->isActive = channel->buffer() != nullptr ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    // DSD channels are reported as one-bit samples packed MSB first in bytes, PCM channels as
    // 32-bit little-endian integers.
    info->type = channel->IsDsd() ? ASIOSTDSDInt8MSB1 : ASIOSTInt32LSB;
    CopyTextWideToNarrow(info->name, channel->descriptor.name, sizeof(info->name));
    return ASE_OK;
}

// --- driver information --------------------------------------------------------------

void AsioDriver::getDriverName(char* name)
{
    if (name == nullptr) {
        return;
    }
    name[0] = '\0';
    if (custom != nullptr) {
        // 32 bytes is the size of the name buffer an ASIO host passes.
        CopyTextWideToNarrow(name, custom->driverName(), 32);
    }
}

long AsioDriver::getDriverVersion()
{
    return kDriverVersion;
}

void AsioDriver::getErrorMessage(char* string)
{
    if (string != nullptr) {
        // 124 bytes is the size of the message buffer an ASIO host passes.
        CopyTextWideToNarrow(string, errorText, 124);
    }
}

ASIOError AsioDriver::getLatencies(long* inputLatency, long* outputLatency)
{
    AsioLatencyInfo latencies = {};
    long input = 0;
    long output = 0;
    if (client.GetAsioLatencies(latencies) == 0) {
        // Each latency is the current buffer size plus the device's own figure; when the query
        // fails both are reported as 0, still with ASE_OK.
        input = bufferSize + latencies.input;
        output = bufferSize + latencies.output;
    }
    if (inputLatency != nullptr) {
        *inputLatency = input;
    }
    if (outputLatency != nullptr) {
        *outputLatency = output;
    }
    return ASE_OK;
}

// --- buffer sizes --------------------------------------------------------------------

long AsioDriver::lowerBufferSize(long value)
{
    // Values at or below 16, or above 65536, come back unchanged; 300 gives 256, and 256 gives
    // itself.
    if (value <= kBufferSizes[0] || value > kBufferSizes[kBufferSizeCount - 1]) {
        return value;
    }
    long result = kBufferSizes[0];
    for (long size : kBufferSizes) {
        if (size <= value) {
            result = size;
        }
    }
    return result;
}

long AsioDriver::upperBufferSize(long value)
{
    // With the same bounds as lowerBufferSize, 300 gives 512 and 256 gives itself.
    if (value <= kBufferSizes[0] || value > kBufferSizes[kBufferSizeCount - 1]) {
        return value;
    }
    for (long size : kBufferSizes) {
        if (size >= value) {
            return size;
        }
    }
    return value;
}

ASIOError AsioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity)
{
    // A failure is ignored and the cached value used.
    (void)client.GetAsioStreamInfo(streamInfo);
    // In DSD mode the size is counted in 64 times as many samples; 512 becomes 32768, and anything
    // above 0x7FFFFFFF is clamped to fit a long.
    uint64_t preferred = static_cast<uint64_t>(streamInfo.bufferSize) * (dsdMode ? 64u : 1u);
    if (preferred > 0x7FFFFFFFu) {
        preferred = 0x7FFFFFFFu;
    }
    const long p = static_cast<long>(preferred);
    if (preferredSize != nullptr) {
        *preferredSize = p;
    }
    if (minSize != nullptr) {
        *minSize = lowerBufferSize(p);
    }
    if (maxSize != nullptr) {
        *maxSize = upperBufferSize(p);
    }
    if (granularity != nullptr) {
        *granularity = 0;
    }
    return ASE_OK;
}

// --- sample rates --------------------------------------------------------------------

bool AsioDriver::isSupportedRate(uint32_t rate) const
{
    // AsioRateCount bounds how many entries of the rate list are read.
    const uint32_t count = AsioRateCount(streamInfo);
    for (uint32_t i = 0; i < count; ++i) {
        if (streamInfo.rates[i] == rate) {
            return true;
        }
    }
    return false;
}

bool AsioDriver::hasDsdRate() const
{
    const uint32_t count = AsioRateCount(streamInfo);
    for (uint32_t i = 0; i < count; ++i) {
        // Any listed rate at or above the DSD minimum counts, whatever the current mode.
        if (streamInfo.rates[i] >= kOxluneDsdRateMin) {
            return true;
        }
    }
    return false;
}

ASIOError AsioDriver::canSampleRate(ASIOSampleRate sampleRate)
{
    uint32_t rate = 0;
    return TruncateRate(sampleRate, &rate) && isSupportedRate(rate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDriver::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (sampleRate != nullptr) {
        *sampleRate = static_cast<ASIOSampleRate>(streamInfo.currentRate);
    }
    return ASE_OK;
}

ASIOError AsioDriver::setSampleRate(ASIOSampleRate sampleRate)
{
    // The result is ignored: the rate is checked against the cached list then.
    (void)client.GetAsioStreamInfo(streamInfo);
    uint32_t rate = 0;
    // The fresh rate list is used when the query succeeded, the cached one otherwise.
    if (!TruncateRate(sampleRate, &rate) || !isSupportedRate(rate)) {
        return ASE_NoClock;
    }
    // A rate of the other kind is refused; the mode is changed only through kAsioSetIoFormat.
    if (OxluneIsDsdRate(rate) != dsdMode) {
        return ASE_NoClock;
    }
    // Read before the change, so that a real change can be told apart from a repeated setting.
    const uint32_t oldRate = streamInfo.currentRate;
    if (client.SetSampleRate(rate, kRequestTimeoutMs) != 0) {
        return ASE_HWMalfunction;
    }
    // The result is ignored, as is readChannels': the rate has changed either way.
    (void)client.GetAsioStreamInfo(streamInfo);
    (void)readChannels();
    // A reset request goes to the host only when it has passed callbacks, and only when the rate
    // changed or the channel layout waits for disposeBuffers.
    if (callbacks != nullptr && (oldRate != streamInfo.currentRate || channelsStale)) {
        hostMessage(kAsioResetRequest, 0);
    }
    return ASE_OK;
}

ASIOError AsioDriver::setIoFormatMode(bool dsd)
{
    // The device switches first; dsdMode follows only when it succeeded.
    if (client.SetDsdMode(dsd, kRequestTimeoutMs) != 0) {
        return ASE_HWMalfunction;
    }
    dsdMode = dsd;
    uint32_t rate = 0;
    const uint32_t count = AsioRateCount(streamInfo);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t candidate = streamInfo.rates[i];
        // The first listed rate on the new side is chosen; when none is listed, 0 is passed on and
        // setSampleRate decides.
        if (dsd ? candidate >= kOxluneDsdRateMin : candidate <= kOxlunePcmRateMax) {
            rate = candidate;
            break;
        }
    }
    IASIO* face = this;
    // setSampleRate now checks the rate against the mode set above and rereads the channels;
    // success is reported as ASE_SUCCESS, the code future answers with.
    return face->setSampleRate(static_cast<ASIOSampleRate>(rate)) == ASE_OK ? ASE_SUCCESS : ASE_HWMalfunction;
}

// --- clock sources, future, outputReady ------------------------------------------------

ASIOError AsioDriver::getClockSources(ASIOClockSource* clocks, long* numSources)
{
    AsioChannelSet& set = channelsInUse();
    if (set.inputCount() == 0 && set.outputCount() == 0) {
        return ASE_NotPresent;
    }
    // The host's array must have room for at least one entry; only the computer's own clock is
    // offered.
    if (clocks == nullptr || numSources == nullptr || *numSources < 1) {
        return ASE_InvalidParameter;
    }
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyTextA(clocks[0].name, "Computer", sizeof(clocks[0].name));
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioDriver::setClockSource(long reference)
{
    AsioChannelSet& set = channelsInUse();
    if (set.inputCount() == 0 && set.outputCount() == 0) {
        return ASE_NotPresent;
    }
    // Only clock source 0 exists.
    return reference != 0 ? ASE_InvalidParameter : ASE_OK;
}

ASIOError AsioDriver::future(long selector, void* opt)
{
    switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
    case kAsioCanTimeInfo:
        return ASE_SUCCESS;
    case kAsioSetIoFormat: {
        if (opt == nullptr) {
            return ASE_NotPresent;
        }
        const ASIOIoFormatType format = static_cast<ASIOIoFormat*>(opt)->FormatType;
        if (format == kASIOPCMFormat) {
            return setIoFormatMode(false);
        }
        if (format == kASIODSDFormat) {
            // DSD is offered and accepted only when the device lists a DSD rate.
            return hasDsdRate() ? setIoFormatMode(true) : ASE_NotPresent;
        }
        return ASE_NotPresent;
    }
    case kAsioGetIoFormat:
        if (opt == nullptr) {
            return ASE_NotPresent;
        }
        static_cast<ASIOIoFormat*>(opt)->FormatType = dsdMode ? kASIODSDFormat : kASIOPCMFormat;
        return ASE_SUCCESS;
    case kAsioCanDoIoFormat: {
        if (opt == nullptr) {
            return ASE_NotPresent;
        }
        const ASIOIoFormatType format = static_cast<ASIOIoFormat*>(opt)->FormatType;
        if (format == kASIOPCMFormat) {
            return ASE_SUCCESS;
        }
        if (format == kASIODSDFormat) {
            return hasDsdRate() ? ASE_SUCCESS : ASE_NotPresent;
        }
        return ASE_NotPresent;
    }
    default:
        return ASE_NotPresent;
    }
}

ASIOError AsioDriver::outputReady()
{
    // ASE_NotPresent tells the host that the driver has no outputReady.
    return ASE_NotPresent;
}

// --- control panel -------------------------------------------------------------------

ASIOError AsioDriver::controlPanel()
{
    wchar_t path[kPathCapacity] = {};
    const DWORD length = ::GetModuleFileNameW(AsioModuleHandle(), path, kPathCapacity);
    // A length equal to the capacity means the path was cut, so nothing is started.
    if (length == 0 || length >= kPathCapacity) {
        return ASE_NotPresent;
    }
    wchar_t drive[_MAX_DRIVE] = {};
    wchar_t directory[_MAX_DIR] = {};
    // The drive and directory of the module path are joined again below, giving the folder with a
    // trailing backslash that launchControlPanel expects.
    if (_wsplitpath_s(path, drive, _MAX_DRIVE, directory, _MAX_DIR, nullptr, 0, nullptr, 0) != 0) {
        return ASE_NotPresent;
    }
    wchar_t folder[kPathCapacity] = {};
    if (_wmakepath_s(folder, kPathCapacity, drive, directory, nullptr, nullptr) != 0) {
        return ASE_NotPresent;
    }
    if (custom == nullptr) {
        return ASE_NotPresent;
    }
    // The result of launchControlPanel is passed on to the host unchanged.
    return custom->launchControlPanel(AsioModuleHandle(), folder);
}
