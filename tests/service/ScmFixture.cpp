#include "ScmFixture.h"

#include "testsupport/PollUntil.h"
#include "testsupport/ServiceDeviceSetting.h"
#include "testsupport/ServiceManagerQuery.h"
#include "winsupport/WnProcessById.h"

#include <cstdio>
#include <utility>

const wchar_t kEventSourceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kuvosvc";

void ScmFixture::SetUp()
{
    svcPath = TestFolder() + L"kuvosvc.exe";
    RemoveService();
}

void ScmFixture::TearDown()
{
    RemoveService();
}

bool ScmFixture::QueryStatus(SERVICE_STATUS_PROCESS* status)
{
    return QueryKuvoService(status);
}

bool ScmFixture::ServiceKeyExists()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\kuvosvc", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool ScmFixture::ServiceExists()
{
    SERVICE_STATUS_PROCESS status{};
    return QueryStatus(&status);
}

bool ScmFixture::WaitForState(DWORD state, uint32_t timeoutMs, SERVICE_STATUS_PROCESS* last)
{
    SERVICE_STATUS_PROCESS status{};
    const bool reached = PollUntil(
        [&] {
            status = SERVICE_STATUS_PROCESS{};
            return QueryStatus(&status) && status.dwCurrentState == state;
        },
        timeoutMs, 50);
    if (last != nullptr) {
        *last = status;
    }
    return reached;
}

void ScmFixture::EndStubbornService()
{
    const WnHandle quit(::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"kuvo-stubborn-service-quit"));
    if (quit.Get() != nullptr) {
        ::SetEvent(quit.Get());
    }
}

// The process of a service these tests install: the service program or the test service
// that ignores stop, and nothing that took over its id since.
WnHandle ScmFixture::OpenServiceProgram(DWORD processId)
{
    const DWORD access = PROCESS_TERMINATE | SYNCHRONIZE;
    WnHandle process = WnOpenProcessRunning(processId, access, L"kuvosvc.exe");
    return process.Valid() ? std::move(process) : WnOpenProcessRunning(processId, access, L"stubbornsvc.exe");
}

void ScmFixture::RemoveService()
{
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager != nullptr) {
        SC_HANDLE service = ::OpenServiceW(manager, L"kuvosvc", SERVICE_ALL_ACCESS);
        if (service != nullptr) {
            SERVICE_STATUS_PROCESS running{};
            QueryStatus(&running);
            // Held before the stop: once the service's process has ended, the id the manager
            // reported may already name a test program started since.
            const WnHandle process = OpenServiceProgram(running.dwProcessId);
            SERVICE_STATUS status{};
            ::ControlService(service, SERVICE_CONTROL_STOP, &status);
            if (!WaitForState(SERVICE_STOPPED, 10000)) {
                EndStubbornService();
            }
            SERVICE_STATUS_PROCESS last{};
            if (!WaitForState(SERVICE_STOPPED, 10000, &last) && last.dwProcessId != 0) {
                // Our own test service that does not end: by its process id.
                const WnHandle stubborn = last.dwProcessId == running.dwProcessId
                                              ? WnHandle{}
                                              : OpenServiceProgram(last.dwProcessId);
                const HANDLE target = stubborn.Valid() ? stubborn.Get() : process.Get();
                if (target != nullptr) {
                    ::TerminateProcess(target, 1);
                    ::WaitForSingleObject(target, 10000);
                }
            }
            // The manager forgets a deleted service only after its process has ended.
            if (process.Valid() && ::WaitForSingleObject(process.Get(), 10000) != WAIT_OBJECT_0) {
                ::TerminateProcess(process.Get(), 1);
                ::WaitForSingleObject(process.Get(), 10000);
            }
            ::DeleteService(service);
            ::CloseServiceHandle(service);
        }
        ::CloseServiceHandle(manager);
    }
    // Hang guard only: a key that stays shows as the next test's failed -install.
    (void)PollUntil([] { return !ServiceKeyExists(); }, 10000, 50);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
    SetServiceDeviceName(L"");
}

void ScmFixture::SetServiceDeviceName(const std::wstring& name)
{
    // RemoveService takes the value away whoever wrote it. A failed write or removal shows
    // as a service that serves the wrong simulator or none.
    (void)(name.empty() ? ServiceDeviceSetting::Remove() : ServiceDeviceSetting::Write(name));
}

bool ServiceProcess::Open()
{
    Close();
    SERVICE_STATUS_PROCESS status{};
    if (!ScmFixture::QueryStatus(&status) || status.dwProcessId == 0) {
        return false;
    }
    // Checked first: the manager may still report the id of a service process that ended.
    const WnHandle process = ScmFixture::OpenServiceProgram(status.dwProcessId);
    return process.Valid() && Attach(status.dwProcessId);
}

bool ServiceProcess::Attach(DWORD processId)
{
    Close();
    m_id = processId;
    m_stop = false;
    m_attachOk = false;
    m_exitCode = STILL_ACTIVE;
    m_fault = 0;
    m_attached.Attach(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_ended.Attach(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (m_attached.Get() == nullptr || m_ended.Get() == nullptr) {
        Close();
        return false;
    }
    // The debugger's events go to the thread that attached, so the watch has its own.
    m_thread.Attach(::CreateThread(
        nullptr, 0, [](void* self) WINAPI -> DWORD { static_cast<ServiceProcess*>(self)->Watch(); return 0; }, this, 0,
        nullptr));
    if (m_thread.Get() == nullptr || ::WaitForSingleObject(m_attached.Get(), 30000) != WAIT_OBJECT_0 || !m_attachOk) {
        Close();
        return false;
    }
    return true;
}

void ServiceProcess::Watch()
{
    const bool attached = ::DebugActiveProcess(m_id) != FALSE;
    if (attached) {
        ::DebugSetProcessKillOnExit(FALSE);
    }
    m_attachOk = attached;
    ::SetEvent(m_attached.Get());
    if (!attached) {
        ::SetEvent(m_ended.Get());
        return;
    }
    for (;;) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, 100)) {
            if (m_stop) {
                ::DebugActiveProcessStop(m_id);
                break;
            }
            continue;
        }
        DWORD continuation = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            m_mainThread = event.dwThreadId;
            WnHandle{event.u.CreateProcessInfo.hFile}.Close(); // the image file is not read
            break;
        case LOAD_DLL_DEBUG_EVENT:
            WnHandle{event.u.LoadDll.hFile}.Close(); // the library file is not read
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            // The attach's own breakpoint is ours; everything else goes back to the process.
            if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                continuation = DBG_EXCEPTION_NOT_HANDLED;
                if (event.u.Exception.dwFirstChance == 0 || record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
                    DWORD none = 0;
                    if (m_fault.compare_exchange_strong(none, record.ExceptionCode)) {
                        m_faultThread = event.dwThreadId;
                        m_faultAddress = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
                    }
                }
            }
            break;
        }
        default:
            break;
        }
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            m_exitCode = event.u.ExitProcess.dwExitCode;
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    ::SetEvent(m_ended.Get());
}

void ServiceProcess::Close()
{
    if (m_thread.Get() != nullptr) {
        m_stop = true;
        ::WaitForSingleObject(m_thread.Get(), 30000);
        m_thread.Close();
    }
    m_attached.Close();
    m_ended.Close();
    m_id = 0;
}

DWORD ServiceProcess::WaitForExit(uint32_t guardMs)
{
    if (m_ended.Get() == nullptr || ::WaitForSingleObject(m_ended.Get(), guardMs) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    if (m_fault != 0) {
        return m_fault;
    }
    return m_exitCode;
}

std::string ServiceProcess::FaultText() const
{
    if (m_fault == 0) {
        return "no unhandled exception";
    }
    char text[160];
    std::snprintf(text, sizeof(text), "exception 0x%08lX at 0x%llX on thread 0x%lX (main thread 0x%lX)",
                  static_cast<unsigned long>(m_fault.load()), static_cast<unsigned long long>(m_faultAddress.load()),
                  static_cast<unsigned long>(m_faultThread.load()), static_cast<unsigned long>(m_mainThread.load()));
    return text;
}
