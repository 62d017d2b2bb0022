#pragma once
#include <windows.h>

// The device interface class of the control device: the service and the control panel
// register for its arrivals and removals. Its text form is the control device's name,
// kOxluneControlDeviceName.
inline constexpr GUID kOxluneInterfaceGuid = {0x21611F4F, 0xFC9C, 0x4132, {0xAF, 0xA2, 0x6F, 0x58, 0x5C, 0xA8, 0x4B, 0xBE}};
