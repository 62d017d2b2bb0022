/*
 * Keeps one recipient's RegisterDeviceNotificationW handles in a vector guarded by a critical
 * section. Each entry unregisters itself when destroyed, so RemoveAll, the destructor and a failed
 * insert all undo their registrations.
 */
#include "winsupport/DeviceNotificationList.h"

#include <dbt.h>

#include <cstddef>
#include <new>
#include <utility>

// The filter passed to RegisterDeviceNotificationW must match this layout: 32 bytes, with the
// class GUID at offset 12.
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == 12);

DeviceNotificationList::~DeviceNotificationList()
{
    RemoveAll();
}

uint32_t DeviceNotificationList::AddRegistration(HANDLE recipient, const GUID& interfaceClass, uint32_t flags)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    // The call is made outside the lock; only the vector is touched under it.
    Registration registration(::RegisterDeviceNotificationW(recipient, &filter, flags));
    if (!registration) {
        const DWORD error = ::GetLastError();
        // A failure that left no last error still returns nonzero, so it cannot be read as
        // success.
        return error != 0 ? error : ERROR_INVALID_FUNCTION;
    }
    WnCriticalSectionLock lock(m_lock);
    try {
        m_registrations.push_back(std::move(registration));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY; // the registration is undone as it goes
    }
    return 0;
}

void DeviceNotificationList::RemoveAll()
{
    WnCriticalSectionLock lock(m_lock);
    // Destroying each owner unregisters its handle, while still under the lock.
    m_registrations.clear();
}

uint32_t DeviceNotificationList::Count()
{
    WnCriticalSectionLock lock(m_lock);
    return static_cast<uint32_t>(m_registrations.size());
}
