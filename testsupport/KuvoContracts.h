#pragma once
// What the package's programs promise to other programs, as the tests and tools use it:
// each name is taken from where the product defines it, so a change there reaches every
// test and tool.
#include "controlpanel/resource.h"      // the panel's control ids (plain #defines)
#include "driverlib/OxlunePanelWindow.h" // the panel's window class
#include "service/ServiceConfiguration.h" // the service's settings key and simulator value

namespace kuvo_contract {

// The panel's main window class, which is also the name of its single-instance mutex.
inline constexpr auto& kPanelWindowClass = kOxlunePanelWindowClass;

// HKLM: the service's settings; the simulator switch and the name it serves live there.
inline constexpr auto& kSettingsKey = kServiceSettingsKey;
inline constexpr auto& kSimulatorNameValue = kSimulatorDeviceNameValue;
inline constexpr wchar_t kDeviceSimulatorValue[] = L"DeviceSimulator";
// HKLM\<settings key>\Devices\<serial>: what the service keeps per device.
inline constexpr wchar_t kDevicesKey[] = L"Software\\BRAKMOOR\\kuvo\\Devices";
// HKCU: the panel's own settings (window place, last page); the panel's WtlRegistrySetting
// writes here.
inline constexpr wchar_t kPanelSettingsKey[] = L"Software\\BRAKMOOR\\kuvo\\cpl";

// The service's name under the service control manager, and its program.
inline constexpr wchar_t kServiceName[] = L"kuvosvc";
inline constexpr wchar_t kServiceProgram[] = L"kuvosvc.exe";

// The words of the simulator's control interface that the tests and tools send.
namespace sim {
inline constexpr char kPing[] = "ping";
inline constexpr char kQuit[] = "quit";
inline constexpr char kState[] = "state";
inline constexpr char kConnections[] = "connections";
inline constexpr char kDevices[] = "devices";
inline constexpr char kPlug[] = "plug";
inline constexpr char kUnplug[] = "unplug";
inline constexpr char kCounts[] = "counts";
} // namespace sim

} // namespace kuvo_contract
