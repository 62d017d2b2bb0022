/*
 * Implements the service base: installation, start, stop and removal through the service control
 * manager, and the two ways of running. Console mode runs each service's RunConsole on its own
 * thread. Service mode runs the dispatcher with a table of the services' names and main functions.
 * The manager's control requests reach OnServiceControl through a forwarder registered with
 * RegisterServiceCtrlHandlerExW. RequestStop first shuts both notification paths and then signals
 * the stop event that the concrete service's loop waits on.
 */
#include "service/ServiceBase.h"

#include "service/EventLogSource.h"
#include "service/ModulePath.h"
#include "service/PnPStandIn.h"
#include "winsupport/WnText.h"
#include "winsupport/WnThread.h"

#include <dbt.h>

#include <memory>

namespace {
// The program fills this list; the console control handler stops every service in it.
std::vector<ServiceBase*> g_serviceList;

uint32_t OpenManager(WnServiceCtrlMgr& manager)
{
    return manager.Open(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
}
} // namespace

ServiceBase::ServiceBase()
{
    // Both forwarders call into this object, so they are bound before any registration can use
    // them.
    m_controlForwarder.Set(this, &ServiceBase::OnServiceControl);
    m_pnpForwarder.Set(this, &ServiceBase::OnPnPEvent);
    m_stopEvent.Create(false, false);
}

ServiceBase::~ServiceBase()
{
    // The notificator thread is stopped before the forwarder is cleared, so no callback is running
    // when the forwarder's target goes away.
    m_notificator.Stop(INFINITE);
    m_pnpForwarder.Set(nullptr, nullptr);
}

std::vector<ServiceBase*>& ServiceBase::ServiceList()
{
    return g_serviceList;
}

void ServiceBase::OnPnPEvent(uint32_t, void*) {}

uint32_t ServiceBase::OnServiceControl(uint32_t control, uint32_t eventType, void* eventData)
{
    // STOP and SHUTDOWN both lead to RequestStop. Any control that is not handled by name is
    // checked against the simulator's arrival control and, if it matches, is passed on as an
    // arrival with no event data. The handler returns NO_ERROR in every case.
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        RequestStop();
        break;
    case SERVICE_CONTROL_DEVICEEVENT:
        OnPnPEvent(eventType, eventData);
        break;
    default:
        if (IsSimulatedArrivalControl(control)) {
            OnPnPEvent(DBT_DEVICEARRIVAL, nullptr);
        }
        break;
    }
    return NO_ERROR;
}

uint32_t ServiceBase::InstallService()
{
    ModulePath module;
    uint32_t error = module.Fill();
    if (error != 0) {
        return error;
    }
    WnServiceCtrlMgr manager;
    error = OpenManager(manager);
    if (error != 0) {
        return error;
    }
    // The path is quoted: unquoted, a path with blanks ("C:\Program Files\...") would let
    // the manager start C:\Program.exe as LocalSystem.
    wchar_t commandLine[280];
    // The -service switch is the command line the manager uses to start the program in service
    // mode.
    FormatText(commandLine, 280, L"\"%s\" -service", module.path);
    WnServiceCtrl service;
    error = service.Create(manager.Get(), GetServiceName(), GetDisplayName(), SERVICE_ALL_ACCESS, m_serviceType,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine, L"PlugPlay", nullptr,
                           L"eventlog\0PlugPlay\0", nullptr, nullptr);
    if (error != 0) {
        return error;
    }
    SERVICE_DESCRIPTIONW description{};
    description.lpDescription = const_cast<wchar_t*>(GetDescription());
    ::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description);
    // Without failure actions a crashed service stays down until the next boot, and every
    // client is without its server. Restart actions need SERVICE_START on the service
    // (SERVICE_ALL_ACCESS has it). A failure is not the installation's: the service runs
    // as before, only without the restarts.
    (void)SetFailureActions(service.Get());
    // From here on, the installation's result is that of the event log source registration.
    return RegisterEventLogSource(L"Application", GetServiceName(), module.path);
}

uint32_t ServiceBase::SetFailureActions(SC_HANDLE service)
{
    // With kRestarts = 2 the array holds three actions: restart, restart, none.
    SC_ACTION actions[kRestarts + 1] = {};
    for (uint32_t i = 0; i < kRestarts; ++i) {
        actions[i] = SC_ACTION{SC_ACTION_RESTART, kRestartDelayMs};
    }
    // The last action stands for every later failure: none.
    actions[kRestarts] = SC_ACTION{SC_ACTION_NONE, 0};
    SERVICE_FAILURE_ACTIONSW failure{};
    // The failure count returns to zero after 86400 s.
    failure.dwResetPeriod = kFailureResetSeconds;
    failure.cActions = kRestarts + 1;
    failure.lpsaActions = actions;
    return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ? 0 : ::GetLastError();
}

uint32_t ServiceBase::UninstallService()
{
    WnServiceCtrlMgr manager;
    uint32_t error = OpenManager(manager);
    if (error != 0) {
        return error;
    }
    WnServiceCtrl service;
    error = service.Open(manager.Get(), GetServiceName(), DELETE);
    if (error != 0) {
        return error;
    }
    if (!::DeleteService(service.Get())) {
        return ::GetLastError();
    }
    UnregisterEventLogSource(L"Application", GetServiceName());
    return 0;
}

uint32_t ServiceBase::StartService()
{
    WnServiceCtrlMgr manager;
    uint32_t error = OpenManager(manager);
    if (error != 0) {
        return error;
    }
    WnServiceCtrl service;
    error = service.Open(manager.Get(), GetServiceName(), SERVICE_START);
    if (error != 0) {
        return error;
    }
    if (!::StartServiceW(service.Get(), 0, nullptr)) {
        return ::GetLastError();
    }
    return 0;
}

uint32_t ServiceBase::StopService()
{
    WnServiceCtrlMgr manager;
    uint32_t error = OpenManager(manager);
    if (error != 0) {
        return error;
    }
    WnServiceCtrl service;
    error = service.Open(manager.Get(), GetServiceName(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (error != 0) {
        return error;
    }
    SERVICE_STATUS status{};
    if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        return ::GetLastError();
    }
    // Budget 5000 with 100 ms steps gives 50 passes, each querying the status and then sleeping.
    // The last query therefore happens after 49 sleeps; ERROR_TIMEOUT is 1460.
    int32_t budget = kStopWaitMs;
    do {
        if (!::QueryServiceStatus(service.Get(), &status)) {
            return ::GetLastError();
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return 0;
        }
        ::Sleep(kStopPollMs);
        budget -= kStopPollMs;
    } while (budget > 0);
    return ERROR_TIMEOUT;
}

bool ServiceBase::WaitForServiceRemoval()
{
    wchar_t keyPath[300];
    FormatText(keyPath, 300, L"SYSTEM\\CurrentControlSet\\Services\\%s", GetServiceName());
    // The key is checked before the budget is tested, so the loop checks at budgets 5000, 4900 ...
    // 0: 51 checks and 50 sleeps.
    for (int32_t budget = kStopWaitMs;; budget -= kStopPollMs) {
        HKEY key = nullptr;
        // Any failure to open the key, not only "not found", counts as removed.
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return true;
        }
        ::RegCloseKey(key);
        if (budget <= 0) {
            return false;
        }
        ::Sleep(kStopPollMs);
    }
}

namespace {
// Runs one service's console body on its own thread.
struct ConsoleRunner {
    WnThread thread;
    WnThreadCallbackForwarderT<ServiceBase> forwarder;
};
} // namespace

bool ServiceBase::RunServices(std::vector<ServiceBase*>& services, bool console)
{
    if (console) {
        if (!::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE)) {
            return false;
        }
        std::vector<std::unique_ptr<ConsoleRunner>> runners;
        for (ServiceBase* service : services) {
            // Each runner is heap allocated so that the forwarder the thread uses keeps its
            // address when the vector grows. A service whose thread fails to start is left out
            // without an error.
            auto runner = std::make_unique<ConsoleRunner>();
            runner->forwarder.Set(service, &ServiceBase::RunConsole);
            if (runner->thread.Start(&runner->forwarder, 0, 0) == 0) {
                runners.push_back(std::move(runner));
            }
        }
        for (auto& runner : runners) {
            runner->thread.Wait(INFINITE);
        }
        runners.clear();
        ::SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
        return true;
    }
    std::vector<SERVICE_TABLE_ENTRYW> table;
    for (ServiceBase* service : services) {
        table.push_back({const_cast<wchar_t*>(service->GetServiceName()), service->GetServiceMain()});
    }
    table.push_back({nullptr, nullptr});
    // The table ends with a null entry. The call returns only when the dispatcher stops, and false
    // means it could not connect to the manager.
    return ::StartServiceCtrlDispatcherW(table.data()) != FALSE;
}

BOOL WINAPI ServiceBase::ConsoleControlHandler(DWORD controlType)
{
    if (controlType != CTRL_C_EVENT && controlType != CTRL_BREAK_EVENT) {
        // Close, logoff and shutdown events are left to the next handler.
        return FALSE;
    }
    for (ServiceBase* service : g_serviceList) {
        service->RequestStop();
    }
    return TRUE;
}

DWORD WINAPI ServiceBase::ControlHandler(DWORD control, DWORD eventType, void* eventData, void* context)
{
    // context is the m_controlForwarder pointer passed when the handler was registered.
    return static_cast<WnServiceCallbackInterface*>(context)->OnControlRequest(control, eventType, eventData);
}

bool ServiceBase::RegisterControlHandler()
{
    ::SetLastError(0);
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(
        GetServiceName(), ControlHandler, static_cast<WnServiceCallbackInterface*>(&m_controlForwarder));
    // A null handle counts as a failure only when the last error was set, which is why it was
    // cleared first.
    if (handle == nullptr && ::GetLastError() != 0) {
        return false;
    }
    m_service.Set(handle);
    // Resetting the stop event keeps a stop signalled earlier from ending the new run at once.
    m_stopEvent.Reset();
    return true;
}

bool ServiceBase::ReportStatus(uint32_t currentState, uint32_t waitHint, uint32_t checkPoint, uint32_t win32ExitCode,
                               uint32_t serviceExitCode)
{
    if (m_service.Get() == nullptr) {
        // In console mode there is no status handle, so every report succeeds without doing
        // anything.
        return true;
    }
    SERVICE_STATUS status{};
    status.dwServiceType = m_serviceType;
    status.dwCurrentState = currentState;
    status.dwControlsAccepted = m_controlsAccepted;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = serviceExitCode;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    ::SetLastError(0);
    if (!::SetServiceStatus(m_service.Get(), &status) && ::GetLastError() != 0) {
        return false;
    }
    return true;
}

uint32_t ServiceBase::RegisterDeviceInterface(const GUID& interfaceClass)
{
    if (m_service.Get() == nullptr) {
        // Without a status handle nothing is registered and 0 is returned; console mode uses
        // RegisterConsoleDeviceInterface instead.
        return 0;
    }
    return m_serviceNotifications.AddRegistration(m_service.Get(), interfaceClass, DEVICE_NOTIFY_SERVICE_HANDLE);
}

uint32_t ServiceBase::RegisterConsoleDeviceInterface(const GUID& interfaceClass)
{
    if (!m_notificator.IsRunning()) {
        const uint32_t error = m_notificator.Start(&m_pnpForwarder, nullptr);
        if (error != 0) {
            return error;
        }
    }
    // The notificator thread is started once and reused for later registrations. Any nonzero
    // result from RegisterInterface is mapped to ERROR_OPEN_FAILED.
    return m_notificator.RegisterInterface(interfaceClass) == 0 ? 0 : ERROR_OPEN_FAILED;
}

void ServiceBase::RequestStop()
{
    // Notifications are removed and the notificator is stopped, waiting without limit, before the
    // stop event is set. As a result, no device callback arrives after the loop has been told to
    // end.
    m_serviceNotifications.RemoveAll();
    m_notificator.Stop(INFINITE);
    m_stopEvent.Set();
}
