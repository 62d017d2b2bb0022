/*
 * Writes and removes the service's simulator-name value under the HKLM settings key, and remembers
 * whether this object wrote it, so that Clear removes only a value it put there.
 */
#include "testsupport/ServiceDeviceSetting.h"

#include "testsupport/KuvoContracts.h"
#include "winsupport/WnRegistryKey.h"

#include <windows.h>

uint32_t ServiceDeviceSetting::Set(const std::wstring& deviceName)
{
    const uint32_t error = Write(deviceName);
    // Once true, it stays true after a later failed Set, so a value written earlier is still
    // removed.
    m_written = m_written || error == 0;
    return error;
}

uint32_t ServiceDeviceSetting::Write(const std::wstring& deviceName)
{
    WnRegistryKey key;
    uint32_t error = key.Create(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey, KEY_READ | KEY_WRITE);
    if (error == 0) {
        error = key.WriteString(kuvo_contract::kSimulatorNameValue, deviceName.c_str(), REG_SZ);
    }
    return error;
}

uint32_t ServiceDeviceSetting::Clear()
{
    if (!m_written) {
        return 0;
    }
    const uint32_t error = Remove();
    // Stays true when removal failed, so a later Clear or the destructor tries again.
    m_written = error != 0;
    return error;
}

uint32_t ServiceDeviceSetting::Remove()
{
    WnRegistryKey key;
    uint32_t error = key.Open(HKEY_LOCAL_MACHINE, kuvo_contract::kSettingsKey, KEY_READ | KEY_WRITE);
    if (error == 0) {
        error = key.DeleteValue(kuvo_contract::kSimulatorNameValue);
    }
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}
