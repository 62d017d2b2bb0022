// kuvocpl: the control panel of the Kuvo devices.
#include "controlpanel/CplCommandLine.h"
#include "controlpanel/CplContext.h"
#include "controlpanel/MainFrame.h"
#include "controlpanel/toolkit/DelayLoadFailure.h"
#include "controlpanel/toolkit/MessageLoop.h"
#include "winsupport/WnMutex.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <string>

namespace {

int Run(CplContext& context, WnMutex& instanceMutex, const std::wstring& commandLine)
{
    // With -exit this process only asks running instances to close and returns that result; it
    // never takes the mutex or opens a window.
    if (HasOption(commandLine.c_str(), L"-exit")) {
        return CloseRunningInstances();
    }
    // The mutex is requested already owned. If no handle comes back, or the name already existed
    // and TakeOverEndingInstance fails, the running instance is brought forward and this process
    // ends with that call's result.
    const uint32_t created = instanceMutex.Create(nullptr, true, kCplInstanceName);
    if (instanceMutex.Get() == nullptr ||
        (created == ERROR_ALREADY_EXISTS && !TakeOverEndingInstance(instanceMutex.Get()))) {
        return ActivateRunningInstance();
    }
    context.noTray = HasOption(commandLine.c_str(), L"-notray");

    MessageLoop loop;
    const RECT rect = DefaultWindowRect();
    auto frame = std::make_unique<MainFrame>(context);
    // When the main window cannot be created, the frame is released and the process exits with 1,
    // before any filter or loop refers to it.
    if (frame->CreateMainWindow(rect) == nullptr) {
        frame.reset();
        return 1;
    }
    // The filter is removed after the loop ends and before the frame is destroyed, so the loop
    // never keeps a pointer to a freed frame.
    loop.AddMessageFilter(frame.get());
    frame->ShowWindow(HasOption(commandLine.c_str(), L"-hide") ? SW_HIDE : SW_SHOW);
    const int result = loop.Run();
    loop.RemoveMessageFilter(frame.get());
    frame.reset();
    return result;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    // Program-wide: the driver client and its notification thread and the instance mutex
    // (held until the process ends).
    static CplContext context;
    static WnMutex instanceMutex;
    // A null command line is treated as empty, so every HasOption call gets a valid string.
    const std::wstring line = commandLine != nullptr ? commandLine : L"";
    InstallDelayLoadFailureHook();

    const HRESULT com = ::CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_COOL_CLASSES | ICC_BAR_CLASSES};
    // With the version 6 manifest the classes are registered anyway.
    (void)::InitCommonControlsEx(&controls);
    const int result = Run(context, instanceMutex, line);
    // CoInitialize returns S_FALSE on an already initialised thread, and SUCCEEDED counts that
    // too, so each successful call is balanced.
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return result;
}
