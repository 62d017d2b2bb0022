/*
 * Runs a hidden window on a worker thread and hands device-interface arrivals and removals to a
 * callback. Start records the module and callback, creates the ready event and starts the thread,
 * then waits up to 10 s for Run to report whether the class and window came up. RegisterInterface
 * binds notifications to that window while it runs. Stop ends the thread's message loop, waits for
 * the thread and drops the registrations. One lock serialises Start, Stop and RegisterInterface;
 * the fields that the window thread and other readers see are atomics.
 */
#include "winsupport/WnPnPNotificator.h"

#include "winsupport/WnText.h"

WnPnPNotificator::WnPnPNotificator() = default;

WnPnPNotificator::~WnPnPNotificator()
{
    // Waits without limit, so the window thread has ended before the members it uses go away; a
    // notificator never started only drops its registrations.
    Stop(INFINITE);
}

uint32_t WnPnPNotificator::Start(WnPnPNotificatorCallbackInterface* callback, HINSTANCE module)
{
    if (callback == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (module == nullptr) {
        // The module given here also owns the window class that Run registers and unregisters.
        module = ::GetModuleHandleW(nullptr);
    }
    WnCriticalSectionLock lock(m_lock);
    // A second Start while the thread runs is refused before any shared field changes.
    if (m_running) {
        return ERROR_ALREADY_INITIALIZED;
    }
    m_module = module;
    m_callback = callback;
    // Cleared so that a result left by an earlier failed start is not read as this one's.
    m_creationResult = 0;
    uint32_t error = m_ready.Create(true, false);
    if (error == 0) {
        error = m_thread.Start(this, 0, 0);
    }
    if (error != 0) {
        m_callback = nullptr;
        return error;
    }
    // Start holds the lock through this wait; Run never takes it, so the thread cannot block on
    // it.
    if (::WaitForSingleObject(m_ready.Get(), 10000) != WAIT_OBJECT_0) {
        // The thread is still on its way: count it as running so that Stop and the
        // destructor close its window and wait for it instead of leaving it behind.
        m_running = true;
        return ERROR_TIMEOUT;
    }
    // Run returns at once after a failed creation, so this infinite wait ends quickly.
    if (m_creationResult != 0) {
        const uint32_t result = m_creationResult;
        m_thread.Wait(INFINITE);
        m_callback = nullptr;
        return result;
    }
    m_running = true;
    return 0;
}

uint32_t WnPnPNotificator::Stop(uint32_t timeoutMs)
{
    WnCriticalSectionLock lock(m_lock);
    uint32_t result = 0;
    if (m_running) {
        // WM_CLOSE lets the default handling destroy the window, whose WM_DESTROY posts the quit
        // that ends Run's loop; without a window the quit goes straight to the thread.
        if (HWND window = m_window.load(); window != nullptr) {
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        } else {
            ::PostThreadMessageW(m_thread.ThreadId(), WM_QUIT, 0, 0);
        }
        result = m_thread.Wait(timeoutMs);
        // On a timeout the thread is still alive, so the object stays running and a later Stop or
        // the destructor tries again.
        if (result == 0) {
            m_running = false;
            m_module = nullptr;
            m_callback = nullptr;
        }
    }
    m_registrations.RemoveAll();
    return result;
}

uint32_t WnPnPNotificator::RegisterInterface(const GUID& interfaceClass)
{
    WnCriticalSectionLock lock(m_lock);
    HWND window = m_window.load();
    if (!m_running || window == nullptr) {
        return ERROR_INVALID_DATA;
    }
    // Registrations are bound to the window handle, so matching device events arrive as
    // WM_DEVICECHANGE in WindowProcedure.
    const uint32_t result = m_registrations.AddRegistration(window, interfaceClass, DEVICE_NOTIFY_WINDOW_HANDLE);
    return result;
}

uint32_t WnPnPNotificator::Run()
{
    const DWORD processId = ::GetCurrentProcessId();
    const DWORD threadId = ::GetCurrentThreadId();
    wchar_t className[80];
    wchar_t windowName[80];
    // Process and thread ids keep class names apart between notificators; process 1200 and thread
    // 3400 give PnPNotificatorWndCls_1200_3400.
    FormatText(className, 80, L"PnPNotificatorWndCls_%u_%u", static_cast<unsigned>(processId),
               static_cast<unsigned>(threadId));
    FormatText(windowName, 80, L"PnPNotificator_HiddenWindow_%u_%u", static_cast<unsigned>(processId),
               static_cast<unsigned>(threadId));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = StaticWindowProcedure;
    windowClass.hInstance = m_module;
    windowClass.lpszClassName = className;
    uint32_t result = 0;
    if (::RegisterClassExW(&windowClass) == 0) {
        result = ::GetLastError();
        // Some failures leave no last error; a fixed code keeps such a failure from reading as
        // success.
        if (result == 0) {
            result = ERROR_CLASS_DOES_NOT_EXIST;
        }
    } else {
        // this is passed as the creation parameter, which StaticWindowProcedure stores on
        // WM_NCCREATE.
        HWND window = ::CreateWindowExW(0, className, windowName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, m_module, this);
        if (window == nullptr) {
            result = ::GetLastError();
            if (result == 0) {
                result = ERROR_INVALID_WINDOW_HANDLE;
            }
            ::UnregisterClassW(className, m_module);
        } else {
            m_window = window;
        }
    }
    // Written before the event is set, so Start, woken by the event, reads the final value.
    m_creationResult = result;
    m_ready.Set();
    if (result != 0) {
        return result;
    }
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 an error; both end the loop.
        if (got == 0 || got == -1) {
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Cleared so that Stop and RegisterInterface no longer address the destroyed window.
    m_window = nullptr;
    ::UnregisterClassW(className, m_module);
    return 0;
}

LRESULT CALLBACK WnPnPNotificator::StaticWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object is attached before the first message it could handle and detached with
    // the window's last message, so no message reaches it outside the window's life.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WnPnPNotificator*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer was read before this clear, so WM_NCDESTROY itself still reaches the object.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    if (self != nullptr) {
        return self->WindowProcedure(window, message, wParam, lParam);
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT WnPnPNotificator::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    case WM_DEVICECHANGE:
        // Only arrival and removal carry a broadcast header; lParam is not touched otherwise.
        if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0) {
            auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(lParam);
            // Loaded once, so the pointer that is tested is the one that is called.
            WnPnPNotificatorCallbackInterface* callback = m_callback.load();
            if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && callback != nullptr) {
                callback->OnDeviceChange(static_cast<uint32_t>(wParam), header);
            }
        }
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}
