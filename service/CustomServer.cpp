/*
 * Implements the server whose devices are all CustomDevice objects and which answers the two WDM
 * configuration requests. HandleOtherRequest sends those two codes to SetWdmConfiguration and
 * GetWdmConfiguration and rejects every other code with OXLUNE_STATUS_INVALID_COMMAND. Both
 * requests decode their payload and find the target device through ReadConfigurationPayload. The
 * set request only accepts configuration 0, 0 while no client holds exclusive use, and applies it
 * inside DownApplyUp. The control device name is this object's own name when one is set; otherwise
 * it is the base class's name.
 */
#include "service/CustomServer.h"

#include "service/CustomDevice.h"
#include "service/ServiceConfiguration.h"
#include "winsupport/WnText.h"

#include <new>

CustomServer::CustomServer()
{
    m_name[0] = L'\0';
    // Whatever ReadSimulatorDeviceName returns decides whether m_name is used; 100 is the capacity
    // of m_name.
    m_ownName = ReadSimulatorDeviceName(m_name, 100);
}

CustomServer::~CustomServer() = default;

std::unique_ptr<OxluneDevice> CustomServer::CreateDevice()
{
    // With nothrow new, a failed allocation leaves the returned pointer empty instead of throwing.
    return std::unique_ptr<OxluneDevice>(new (std::nothrow) CustomDevice(GetRegistryPath()));
}

const wchar_t* CustomServer::GetControlDeviceName()
{
    return m_ownName ? m_name : OxluneServer::GetControlDeviceName();
}

void CustomServer::ReleaseConnection()
{
    // The device objects are destroyed before the connection is closed.
    m_devices.clear();
    Disconnect();
}

void CustomServer::SetControlDeviceName(const wchar_t* name)
{
    CopyText(m_name, name, 100);
    // An empty name switches the own name off, so GetControlDeviceName returns the base class's
    // name again.
    m_ownName = m_name[0] != L'\0';
}

OxluneStatus CustomServer::HandleOtherRequest(const OxluneMessage& request, OxluneMessage& reply)
{
    switch (request.code) {
    case OXLUNE_MSG_SET_WDM_CONFIGURATION:
        return SetWdmConfiguration(request);
    case OXLUNE_MSG_GET_WDM_CONFIGURATION:
        return GetWdmConfiguration(request, reply);
    default:
        return OXLUNE_STATUS_INVALID_COMMAND;
    }
}

OxluneStatus CustomServer::ReadConfigurationPayload(const OxluneMessage& request,
                                                    OxluneWdmConfigurationPayload* record, CustomDevice** device)
{
    *record = OxluneWdmConfigurationPayload{};
    // size goes in as the buffer capacity and comes back as the number of bytes received. A
    // shorter payload is rejected so that no field is used half filled.
    uint32_t size = sizeof(*record);
    const OxluneStatus status = request.GetPayload(record, &size);
    if (status != 0) {
        return status;
    }
    if (size < sizeof(*record)) {
        return OXLUNE_STATUS_INVALID_MSG_SIZE;
    }
    *device = dynamic_cast<CustomDevice*>(FindDevice(OxluneDeviceKey::Of(*record)));
    // The cast yields null both when no device has the record's key and when the device found is
    // not a CustomDevice; both cases report OXLUNE_STATUS_OBJECT_NOT_FOUND.
    return *device != nullptr ? 0 : OXLUNE_STATUS_OBJECT_NOT_FOUND;
}

OxluneStatus CustomServer::SetWdmConfiguration(const OxluneMessage& request)
{
    OxluneWdmConfigurationPayload record;
    CustomDevice* device = nullptr;
    OxluneStatus status = ReadConfigurationPayload(request, &record, &device);
    if (status != 0) {
        return status;
    }
    // Only the configuration 0, 0 exists.
    if (record.renderConfiguration != 0 || record.captureConfiguration != 0) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    OxluneStreamingStatus streaming{};
    status = GetStreamingStatus(&streaming);
    if (status != 0) {
        return status;
    }
    // The request is refused while any client holds exclusive use of the device.
    if (streaming.exclusiveUseCount != 0) {
        return OXLUNE_STATUS_SOUND_DEVICE_IN_USE;
    }
    // Unlike the clients' change requests, this one broadcasts nothing. Nothing was sent
    // since the status was read: the bring-down starts from it.
    return DownApplyUp(
        0,
        [&] {
            (void)device->ApplyWdmConfiguration(record); // its result is not looked at
            // The lambda returns 0 whatever ApplyWdmConfiguration returned.
            return OxluneStatus{0};
        },
        false, nullptr, &streaming);
}

OxluneStatus CustomServer::GetWdmConfiguration(const OxluneMessage& request, OxluneMessage& reply)
{
    OxluneWdmConfigurationPayload record;
    CustomDevice* device = nullptr;
    const OxluneStatus status = ReadConfigurationPayload(request, &record, &device);
    if (status != 0) {
        return status;
    }
    // Only the two configuration fields are overwritten, so the reply echoes the device key that
    // came with the request.
    record.renderConfiguration = device->renderConfiguration;
    record.captureConfiguration = device->captureConfiguration;
    reply.code = OXLUNE_MSG_WDM_CONFIGURATION_REPLY;
    return reply.SetPayload(&record, sizeof(record));
}
