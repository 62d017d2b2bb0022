#include "simulator/SimPnPAnnouncer.h"

#include "driverlib/OxluneInterfaceGuid.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxlunePnPStandIn.h"
#include "simulator/SimKernel.h"
#include "winsupport/WnHandle.h"

#include <dbt.h>

#include <cstring>
#include <vector>

namespace {
void BroadcastToWindows(WPARAM eventType, const std::wstring& name)
{
    // A symbolic link name in the form Windows gives device interfaces, ending in the
    // interface class's text.
    const std::wstring link = L"\\\\?\\kuvosim#" + name + L"#" + kOxluneControlDeviceName;
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (link.size() + 1) * sizeof(wchar_t);
    std::vector<uint8_t> buffer(size, 0);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    broadcast->dbcc_size = static_cast<DWORD>(size);
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = kOxluneInterfaceGuid;
    std::memcpy(broadcast->dbcc_name, link.c_str(), (link.size() + 1) * sizeof(wchar_t));
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, eventType, reinterpret_cast<LPARAM>(broadcast),
                          SMTO_ABORTIFHUNG | SMTO_NORMAL, 2000, &result);
}

void NotifyService()
{
    const WnServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return;
    }
    const WnServiceHandle service(::OpenServiceW(manager.Get(), L"kuvosvc", SERVICE_USER_DEFINED_CONTROL));
    if (service) {
        SERVICE_STATUS status{};
        // Refused when the service is not running: then nobody waits for it.
        ::ControlService(service.Get(), kSimulatedArrivalControl, &status);
    }
}
} // namespace

SimPnPAnnouncer::SimPnPAnnouncer(SimKernel& kernel, const std::wstring& name) : m_kernel(kernel), m_name(name) {}

void SimPnPAnnouncer::Start()
{
    m_kernel.AddDeviceCountListener([this](size_t before, size_t after) { OnDeviceCount(before, after); });
    if (!m_kernel.Devices().empty()) {
        Announce(true);
    }
}

void SimPnPAnnouncer::OnDeviceCount(size_t before, size_t after)
{
    // Every device that arrives brings its interface, as the PnP manager announces each
    // one, not only the first: a listener that lost its connection (the driver restarted
    // with devices) reconnects on any later plug as well.
    if (after > before) {
        Announce(true);
    } else if (before > 0 && after == 0) {
        Announce(false);
    }
}

void SimPnPAnnouncer::Announce(bool arrival)
{
    BroadcastToWindows(arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, m_name);
    if (arrival) {
        NotifyService();
    }
}
