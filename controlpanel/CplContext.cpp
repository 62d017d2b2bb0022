/*
 * Gives the control device name, replaceable by an environment variable while the simulator is
 * enabled.
 */
#include "controlpanel/CplContext.h"

#include "driverlib/OxluneControlChannel.h"
#include "driverlib/OxluneIoctl.h"

std::wstring CplControlDeviceName()
{
    if (OxluneSimulatorEnabled()) {
        wchar_t name[100];
        const DWORD length = ::GetEnvironmentVariableW(kCplDeviceOverrideVariable, name, 100);
        // Zero: unset; 100 or more: too long for the buffer.
        if (length > 0 && length < 100) {
            return std::wstring(name, length);
        }
    }
    return kOxluneControlDeviceName;
}
