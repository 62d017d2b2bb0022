#pragma once
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxlunePanelWindow.h"
#include "winsupport/WnPostWindowMessageThread.h"

#include <string>

// The instance name: the single-instance mutex and the main window's class.
inline constexpr const wchar_t* kCplInstanceName = kOxlunePanelWindowClass;
// While the device simulator is enabled, this environment variable names the control
// device instead of the kernel driver's, so that tests can run beside each other.
inline constexpr wchar_t kCplDeviceOverrideVariable[] = L"KUVO_CPL_DEVICE";
// The main window's message for driver notifications (WM_APP + 10).
inline constexpr UINT kCplNotificationMessage = WM_APP + 10;

// The control device name this process opens.
std::wstring CplControlDeviceName();

// What the program shares between its main window and its pages: the driver client that
// every page uses, the thread that turns its notification event into a message, and the
// options of the command line that the window needs.
struct CplContext {
    OxluneCplClient driver;
    WnPostWindowMessageThread notificationThread;
    std::wstring deviceName = CplControlDeviceName();
    bool noTray = false;
};
