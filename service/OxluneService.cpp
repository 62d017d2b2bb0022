/*
 * Implements the service object, which creates the server and an event that device arrivals
 * signal. The first object constructed becomes the global instance that the static ServiceMain
 * runs. In service mode, ServiceMain keeps a real handle to its thread for WaitForServiceThread
 * and calls RunService. RunService registers the control handler, opens the event log, claims the
 * single-instance mutex, registers for device-interface notifications and reports RUNNING. It then
 * runs the server until the stop event ends it and reports STOPPED last. RunConsole takes the same
 * path without the event log and status reports, and uses the console notificator for arrivals.
 */
#include "service/OxluneService.h"

#include "service/ConsoleOutput.h"
#include "service/CustomServer.h"
#include "service/ModulePath.h"
#include "service/WnEventLogWriter.h"
#include "winsupport/WnText.h"

#include <dbt.h>

#include <new>

namespace {
// Set by the first constructed object and cleared only by that object's destructor.
OxluneService* g_global = nullptr;

// Packs the variadic arguments into a va_list for the event log writer's formatter.
void FormatInfo(wchar_t* buffer, uint32_t capacity, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WnEventLogWriter::FormatInfoText(buffer, capacity, format, arguments);
    va_end(arguments);
}
} // namespace

OxluneService::OxluneService()
{
    m_server.reset(new (std::nothrow) CustomServer());
    m_deviceChangeEvent.Create(false, false);
    if (g_global == nullptr) {
        g_global = this;
    }
}

OxluneService::~OxluneService()
{
    // No notification thread or registration may call into this object while it goes.
    RequestStop();
    // Any later object leaves the global pointer alone.
    if (g_global == this) {
        g_global = nullptr;
    }
    // Before the events and the thread it runs with.
    m_server.reset();
}

OxluneService* OxluneService::Global()
{
    return g_global;
}

const wchar_t* OxluneService::GetServiceName()
{
    // These fallback names are used only when the server could not be allocated.
    return m_server != nullptr ? m_server->GetServiceName() : L"kuvosvc";
}

const wchar_t* OxluneService::GetDisplayName()
{
    return m_server != nullptr ? m_server->GetDisplayName() : L"Kuvo control";
}

const wchar_t* OxluneService::GetDescription()
{
    return m_server != nullptr ? m_server->GetDescription() : L"Kuvo control service";
}

LPSERVICE_MAIN_FUNCTIONW OxluneService::GetServiceMain()
{
    return ServiceMain;
}

void WINAPI OxluneService::ServiceMain(DWORD argumentCount, wchar_t** arguments)
{
    if (g_global == nullptr) {
        return;
    }
    HANDLE thread = nullptr;
    // GetCurrentThread returns a pseudo-handle that means "the calling thread" wherever it is
    // used. Duplicating it gives a real handle with SYNCHRONIZE access that another thread can
    // wait on. If duplication fails, no handle is kept and WaitForServiceThread returns at once.
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                          FALSE, 0)) {
        g_global->m_serviceThread.Attach(thread);
    }
    g_global->RunService(argumentCount, arguments);
}

void OxluneService::WaitForServiceThread()
{
    if (m_serviceThread.Get() != nullptr) {
        // After its STOPPED report the thread only returns; a hang here would be a bug of
        // ours that must not turn into a use of destroyed objects.
        ::WaitForSingleObject(m_serviceThread.Get(), INFINITE);
        m_serviceThread.Close();
    }
}

void OxluneService::OnPnPEvent(uint32_t eventType, void*)
{
    // Only arrivals wake the server; removals and other device events are ignored.
    if (eventType == DBT_DEVICEARRIVAL) {
        m_deviceChangeEvent.Set();
    }
}

void OxluneService::FormatStartText(wchar_t* buffer, uint32_t capacity, const wchar_t* serviceName,
                                    const wchar_t* exePath)
{
    // The format has seven fields: the two strings, the three program version numbers, and 2u and
    // 0u for "Interface Version 2.0".
    FormatInfo(buffer, capacity, kStartEventFormat, serviceName, exePath, kServiceVersionMajor, kServiceVersionMinor,
               kServiceVersionBuild, 2u, 0u);
}

void OxluneService::FormatInstanceName(wchar_t* buffer, uint32_t capacity)
{
    CopyText(buffer, GetServiceName(), capacity);
    AppendText(buffer, L"-", capacity);
    AppendText(buffer, m_server != nullptr ? m_server->GetControlDeviceName() : L"", capacity);
}

uint32_t OxluneService::ClaimSingleInstance()
{
    wchar_t name[500];
    FormatInstanceName(name, 500);
    // Closing first means a repeated claim by the same object does not leave the earlier mutex
    // handle open.
    m_instance.Close();
    return m_instance.Create(nullptr, true, name);
}

void OxluneService::ReleaseSingleInstance()
{
    m_instance.Close();
}

void OxluneService::RunServer()
{
    if (m_server != nullptr) {
        // Run blocks until the stop event is signalled, so the connection is released on the
        // thread that ran the loop.
        m_server->Run(m_stopEvent.Get(), m_deviceChangeEvent.Get());
        m_server->ReleaseConnection();
    }
}

void OxluneService::RunService(DWORD, wchar_t**)
{
    // Without a status handle no state can be reported, so the thread returns at once.
    if (!RegisterControlHandler()) {
        return;
    }
    // The 3000 ms wait hint tells the manager how long to wait for the next report.
    ReportStatus(SERVICE_START_PENDING, 3000, 0, 0, 0);
    WnEventLogWriter writer;
    uint32_t error = writer.Open(GetServiceName());
    if (error != 0) {
        ReportStatus(SERVICE_STOPPED, 0, 0, error, error);
        return; // nothing of this object is touched after the report
    }
    ModulePath module;
    error = module.Fill();
    if (error != 0) {
        // error stays nonzero here, so the thread reports STOPPED with this code below.
        writer.ReportError(kModuleNameErrorText);
    } else {
        wchar_t text[kEventTextCapacity];
        FormatStartText(text, kEventTextCapacity, GetServiceName(), module.path);
        writer.ReportInfo(L"%s", text);
        error = ClaimSingleInstance();
        if (error != 0) {
            writer.ReportError(kAnotherInstanceErrorText);
        } else {
            GUID interfaceClass{};
            if (m_server != nullptr) {
                // When the server is missing, the all-zero GUID remains.
                m_server->GetInterfaceGuid(&interfaceClass);
            }
            error = RegisterDeviceInterface(interfaceClass);
            if (error != 0) {
                writer.ReportError(kPnPRegistrationErrorText);
            }
        }
    }
    // STOPPED is the last thing this thread reports: the manager then lets the dispatcher
    // return and the program's end destroys this object and its server, so everything
    // that uses them (the server's connection, the mutex, the event log) is done before.
    if (error != 0) {
        writer.Release();
        ReportStatus(SERVICE_STOPPED, 0, 0, error, error);
        return;
    }
    // Order on a clean run: RUNNING, the server loop, then releasing the mutex, logging the stop,
    // closing the log, and reporting STOPPED last of all.
    ReportStatus(SERVICE_RUNNING, 0, 0, 0, 0);
    RunServer();
    ReleaseSingleInstance();
    writer.ReportInfo(kStopEventFormat, GetServiceName());
    writer.Release();
    ReportStatus(SERVICE_STOPPED, 0, 0, 0, 0);
}

uint32_t OxluneService::RunConsole()
{
    // In console mode, failures are printed and the program exits with code 1.
    if (ClaimSingleInstance() != 0) {
        PrintText(L"Cannot start, another instance is already running.\n");
        return 1;
    }
    GUID interfaceClass{};
    if (m_server != nullptr) {
        m_server->GetInterfaceGuid(&interfaceClass);
    }
    // Console mode has no service status handle, so arrivals come through the notificator's own
    // thread.
    if (RegisterConsoleDeviceInterface(interfaceClass) != 0) {
        PrintText(L"Failed to register PnP notifications.\n");
        ReleaseSingleInstance();
        return 1;
    }
    RunServer();
    ReleaseSingleInstance();
    return 0;
}
