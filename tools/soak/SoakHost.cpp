/*
 * Runs the soak host until the run sets quit, publishing its progress in a per-run named shared
 * mapping that the run reads. It finds the driver's class id in the registry once, then loops: it
 * creates and initialises the driver if none is held, starts a session if none runs, and every 20
 * ms copies the session's live counters into the mapping. A reset request restarts only the
 * session, while a failed call or a silence of kSilenceMs also drops the driver so the next pass
 * creates it afresh.
 */
#include "tools/soak/SoakHost.h"

#include "asio/AsioCustom.h"
#include "asio/AsioInterface.h"
#include "tools/asiohost/AsioHostSession.h"
#include "tools/soak/SoakHostStatus.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnRegistryKey.h"

#include <objbase.h>

#include <cstdio>
#include <new>

namespace {
// A session that receives no switch for this long has gone silent (the simulator moves a
// half every few milliseconds, and the run's heaviest step stalls a request for 1.5 s).
constexpr ULONGLONG kSilenceMs = 4000;
// Between attempts while the device is away.
constexpr DWORD kRetryMs = 500;

// Returns false when the key is missing, the CLSID value cannot be read into the 100-character
// buffer, or the text does not parse as a class id.
bool FindDriver(CLSID* clsid)
{
    WnRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO\\Kuvo ASIO", KEY_READ) != 0) {
        return false;
    }
    wchar_t value[100] = {};
    return key.ReadString(L"CLSID", value, 100) == 0 && SUCCEEDED(::CLSIDFromString(value, clsid));
}

// The driver object of one attempt: created, initialised, released with the object.
class DriverInstance {
public:
    ~DriverInstance() { Release(); }
    bool Create(const CLSID& clsid)
    {
        Release();
        // The class id is also passed as the interface id, and the result is checked for null as
        // well as for a failed HRESULT.
        if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&m_asio))) ||
            m_asio == nullptr) {
            m_asio = nullptr;
            return false;
        }
        // A driver that fails init is released at once, so Get() stays null and the loop's next
        // pass tries a new instance.
        if (m_asio->init(nullptr) != ASIOTrue) {
            Release();
            return false;
        }
        return true;
    }
    void Release()
    {
        if (m_asio != nullptr) {
            m_asio->Release();
            m_asio = nullptr;
        }
    }
    IASIO* Get() const { return m_asio; }

private:
    IASIO* m_asio = nullptr;
};
} // namespace

int RunSoakHost(const std::wstring& runName, const std::wstring& device)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The mapping is backed by the pagefile and sized to exactly one SoakHostStatus, and its name
    // comes from SoakHostStatusName so the run can open the same name.
    WnHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SoakHostStatus),
                                          SoakHostStatusName(runName).c_str()));
    void* view = mapping.Get() != nullptr ? ::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(SoakHostStatus))
                                          : nullptr;
    if (view == nullptr) {
        std::printf("soak host: no status mapping (%lu)\n", ::GetLastError());
        return 1;
    }
    // Fresh pagefile-backed memory is zero; the run waits for the magic.
    auto* status = new (view) SoakHostStatus();
    status->magic = SoakHostStatus::kMagic;

    ::SetEnvironmentVariableW(kAsioDeviceOverrideVariable, device.c_str());
    CLSID clsid{};
    if (!FindDriver(&clsid)) {
        std::printf("soak host: the driver is not registered\n");
        ::UnmapViewOfFile(view);
        return 1;
    }
    ::CoInitialize(nullptr);
    int result = 0;
    {
        AsioHostSession session;
        DriverInstance driver;
        bool running = false;
        uint64_t lastSwitches = 0;
        ULONGLONG lastProgress = 0;
        // Tears down the session and the driver so the next pass starts from nothing, and the
        // sleep paces retries while the device is away.
        auto fail = [&](const char* what) {
            std::printf("soak host: %s failed\n", what);
            status->failedCalls.fetch_add(1);
            session.Finish();
            running = false;
            status->streaming = 0;
            driver.Release();
            ::Sleep(kRetryMs);
        };
        while (status->quit.load() == 0) {
            if (driver.Get() == nullptr && !driver.Create(clsid)) {
                fail("creating the driver");
                continue;
            }
            if (!running) {
                if (session.Start(driver.Get()) != ASE_OK) {
                    fail("starting a session");
                    continue;
                }
                running = true;
                status->sessions.fetch_add(1);
                status->streaming = 1;
                // The silence timer restarts with each new session, so a fresh session always gets
                // the full kSilenceMs before it counts as silent.
                lastSwitches = session.live().switches.load();
                lastProgress = ::GetTickCount64();
            }
            ::Sleep(20);
            const AsioHostSession::Live& live = session.live();
            status->switches = live.switches.load();
            status->checkedSamples = live.checkedSamples.load();
            status->lostSamples = live.lostSamples.load();
            status->positionGaps = live.positionGaps.load();
            status->resetRequests = live.resetRequests.load();
            // The driver object is kept, and the next pass calls Start on the same instance.
            if (session.ResetRequested()) {
                // As a host does: stop, give the buffers back and create them again.
                session.Finish();
                running = false;
                status->streaming = 0;
                continue;
            }
            const uint64_t switches = live.switches.load();
            if (switches != lastSwitches) {
                lastSwitches = switches;
                lastProgress = ::GetTickCount64();
            } else if (::GetTickCount64() - lastProgress > kSilenceMs) {
                std::printf("soak host: no switch for %llu ms without a reset request\n", kSilenceMs);
                status->silentStalls.fetch_add(1);
                session.Finish();
                running = false;
                status->streaming = 0;
                driver.Release();
            }
        }
        // The driver is declared after the session, so its destructor runs first. Finishing the
        // session here ends streaming before the driver is released.
        session.Finish();
        status->streaming = 0;
    }
    ::CoUninitialize();
    ::UnmapViewOfFile(view);
    return result;
}
