/*
 * Asks the service control manager for kuvosvc's status with connect and query-status rights only,
 * and turns a running state into the service's process id.
 */
#include "testsupport/ServiceManagerQuery.h"

#include "testsupport/KuvoContracts.h"

namespace {
// A handle of the service control manager, closed when the object goes.
class ServiceHandle {
public:
    // Takes ownership of a handle that may be null; a null one is never closed.
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle()
    {
        if (m_handle != nullptr) {
            ::CloseServiceHandle(m_handle);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }

private:
    SC_HANDLE m_handle;
};
} // namespace

bool QueryKuvoService(SERVICE_STATUS_PROCESS* status)
{
    const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr) {
        return false;
    }
    const ServiceHandle service(::OpenServiceW(manager.Get(), kuvo_contract::kServiceName, SERVICE_QUERY_STATUS));
    DWORD needed = 0;
    return service.Get() != nullptr &&
           ::QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                  sizeof(*status), &needed) != FALSE;
}

DWORD KuvoServiceProcessId()
{
    SERVICE_STATUS_PROCESS status{};
    // Any state other than SERVICE_RUNNING, such as START_PENDING or STOPPED, gives 0 whatever
    // process id the status carries.
    return QueryKuvoService(&status) && status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}
