/*
 * Connection to the kernel driver and the devices it lists. Connect and its role variants open the
 * named handle, install or clear the message and notification events and register a role, and each
 * undoes its own steps when a later step fails. RefreshDevices rebuilds m_devices from
 * QueryDevices in the driver's order; it keeps, reopens or creates device objects and destroys the
 * ones no longer listed. Messages leave through SendMessage, and Receive checks that every record
 * it takes off a queue holds together. The remaining queries fill fixed records and clamp their
 * counts.
 */
#include "driverlib/OxluneDriver.h"

#include "driverlib/OxluneReplyCheck.h"
#include "driverlib/OxluneRequests.h"
#include "winsupport/WnText.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace {
constexpr uint32_t kNameCapacity = 100;

bool SameText(const wchar_t* a, const wchar_t* b, size_t capacity)
{
    // Both fields come from the driver: compare within the field, terminated or not.
    return std::wcsncmp(a, b, capacity) == 0;
}

// A device's identity across enumerations: vendor, product and serial number, whatever its key
// words.
bool SameDevice(const OxluneDeviceRecord& a, const OxluneDeviceRecord& b)
{
    return a.vendorId == b.vendorId && a.productId == b.productId &&
           SameText(a.serialNumber, b.serialNumber, sizeof(a.serialNumber) / sizeof(wchar_t));
}

// Widens a handle to a 64-bit word, so SetEvents sends the same layout at any pointer size; a null
// handle becomes 0.
uint64_t HandleWord(HANDLE handle)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

OxluneDriver::OxluneDriver()
{
    std::memset(m_name, 0, sizeof(m_name));
}

OxluneDriver::~OxluneDriver()
{
    // The driver's own handle and events are released before the device objects are.
    Disconnect();
    m_devices.clear();
}

std::unique_ptr<OxluneDevice> OxluneDriver::CreateDevice()
{
    return std::make_unique<OxluneDevice>();
}

void OxluneDriver::SetConnectedName(const wchar_t* name)
{
    // Device objects opened later in RefreshDevices use this stored name.
    CopyText(m_name, name, kNameCapacity);
}

OxluneStatus OxluneDriver::Connect(const wchar_t* name, bool withMessageEvent, bool withNotificationEvent)
{
    if (name == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    OxluneLockGuard guard(*this);
    // An open connection is never replaced here; a new one needs Disconnect first.
    if (IsOpen()) {
        return OXLUNE_STATUS_REJECTED;
    }
    SetConnectedName(name);
    OxluneStatus status = Open(m_name);
    if (status != 0) {
        return status;
    }
    // An event is created only when none is held, so one kept from earlier is reused.
    if (withMessageEvent && m_messageEvent.Get() == nullptr) {
        status = m_messageEvent.Create(false, false);
        if (status != 0) {
            // Each failure after Open closes only the handle; any event already created stays
            // until Disconnect.
            Close();
            return status;
        }
    }
    if (withNotificationEvent && m_notificationEvent.Get() == nullptr) {
        status = m_notificationEvent.Create(false, false);
        if (status != 0) {
            Close();
            return status;
        }
    }
    // A connection without a given event sends 0 for it.
    status = SetEvents(withMessageEvent ? m_messageEvent.Get() : nullptr,
                       withNotificationEvent ? m_notificationEvent.Get() : nullptr);
    if (status != 0) {
        Close();
        return status;
    }
    return 0;
}

void OxluneDriver::Disconnect()
{
    OxluneLockGuard guard(*this);
    if (IsOpen()) {
        // The result is ignored: the handle is closed next, which drops the events anyway.
        (void)SetEvents(nullptr, nullptr);
    }
    Close();
    m_messageEvent.Close();
    m_notificationEvent.Close();
}

OxluneStatus OxluneDriver::SetEvents(HANDLE messageEvent, HANDLE notificationEvent)
{
    const OxluneSetEventsInput input{HandleWord(messageEvent), HandleWord(notificationEvent)};
    return IoControl(OXLUNE_IOCTL_SET_EVENTS, &input, sizeof(input), nullptr, 0);
}

OxluneStatus OxluneDriver::Register(uint32_t role)
{
    return IoControl(OXLUNE_IOCTL_REGISTER, &role, sizeof(role), nullptr, 0);
}

OxluneStatus OxluneDriver::ConnectInRole(const wchar_t* name, uint32_t role)
{
    OxluneLockGuard guard(*this);
    // Both events are requested; if registering the role fails, Disconnect releases the events as
    // well as the handle.
    OxluneStatus status = Connect(name, true, true);
    if (status != 0) {
        return status;
    }
    status = Register(role);
    if (status != 0) {
        Disconnect();
    }
    return status;
}

OxluneStatus OxluneDriver::ConnectPanel(const wchar_t* name)
{
    OxluneLockGuard guard(*this);
    // An open handle counts as success here, whatever role it was registered in.
    if (IsOpen()) {
        return 0;
    }
    return ConnectInRole(name, OXLUNE_ROLE_PANEL);
}

// Roles 3 and 4: a connection without events. Already open counts as connected.
OxluneStatus OxluneDriver::ConnectWithoutEvents(const wchar_t* name, uint32_t role)
{
    if (name == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    OxluneLockGuard guard(*this);
    if (IsOpen()) {
        return 0;
    }
    SetConnectedName(name);
    OxluneStatus status = Open(m_name);
    if (status != 0) {
        return status;
    }
    // Sends 0 for both events, so no event of this process is installed for this handle.
    status = SetEvents(nullptr, nullptr);
    if (status != 0) {
        Close();
        return status;
    }
    status = Register(role);
    if (status != 0) {
        Disconnect();
    }
    return status;
}

OxluneStatus OxluneDriver::ConnectPanelWindow(const wchar_t* name)
{
    return ConnectWithoutEvents(name, OXLUNE_ROLE_PANEL_WINDOW);
}

OxluneStatus OxluneDriver::ConnectMixerWindow(const wchar_t* name)
{
    return ConnectWithoutEvents(name, OXLUNE_ROLE_MIXER_WINDOW);
}

OxluneStatus OxluneDriver::QueryDevices(OxluneDeviceList* list)
{
    if (list == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    // The request completes before its byte count is read.
    OxluneStatus status = IoControl(OXLUNE_IOCTL_QUERY_DEVICES, nullptr, 0, list, sizeof(*list), &returned);
    // As with the stream formats, only records that arrived whole count, and never more than
    // kOxluneMaxDevices; a failed request passes its status through.
    status = OxluneClampList(status, returned, &list->count, kOxluneMaxDevices, sizeof(OxluneDeviceRecord));
    if (status != 0) {
        return status;
    }
    // Texts from the driver end within their fields.
    for (uint32_t i = 0; i < list->count; ++i) {
        OxluneDeviceRecord& record = list->devices[i];
        // The last element of each text field is forced to zero, so later wide-string calls stop
        // inside the field.
        record.serialNumber[sizeof(record.serialNumber) / sizeof(wchar_t) - 1] = L'\0';
        record.name[sizeof(record.name) / sizeof(wchar_t) - 1] = L'\0';
    }
    return 0;
}

OxluneStatus OxluneDriver::RefreshDevices(bool* changed)
{
    bool anyChange = false;
    // Every current object moves into work; whatever has not been moved back by the end is
    // destroyed and counts as a change.
    std::vector<std::unique_ptr<OxluneDevice>> work;
    work.swap(m_devices);
    m_devices.reserve(kOxluneMaxDevices);

    OxluneDeviceList list;
    std::memset(&list, 0, sizeof(list));
    const OxluneStatus status = QueryDevices(&list);
    if (status == 0) {
        // Two devices may share vendor, product and serial (an empty serial, say), and the
        // driver may list them in another order: each record takes the object bound to its
        // exact key first, and only the records left over are matched by identity, among
        // the objects left over. Matching by identity first would swap two such devices,
        // closing and reopening both.
        std::vector<std::unique_ptr<OxluneDevice>> matched(list.count);
        // matched is indexed by list position, so m_devices ends in the driver's order and
        // GetDevice indices follow it.
        for (uint32_t i = 0; i < list.count; ++i) {
            const OxluneDeviceKey key = OxluneDeviceKey::Of(list.devices[i]);
            for (auto it = work.begin(); it != work.end(); ++it) {
                // A direct match needs both the key and the identity to agree.
                if ((*it)->Key() == key && SameDevice((*it)->Record(), list.devices[i])) {
                    (*it)->SetRecord(list.devices[i]);
                    matched[i] = std::move(*it);
                    work.erase(it);
                    break;
                }
            }
        }
        for (uint32_t i = 0; i < list.count; ++i) {
            if (matched[i]) {
                m_devices.push_back(std::move(matched[i]));
                continue;
            }
            const OxluneDeviceRecord& record = list.devices[i];
            bool kept = false;
            for (auto it = work.begin(); it != work.end(); ++it) {
                // Only identity is compared here, among objects that no key matched in the first
                // pass.
                if (!SameDevice((*it)->Record(), record)) {
                    continue;
                }
                // kept is set before the reopen, so a record whose reopen fails gets no new object
                // in this refresh either.
                kept = true;
                // New key words for the same device: it was unplugged and plugged in again
                // between two refreshes. The kernel driver bound our handle to the old key,
                // so every request on it now fails; open it again on the new one (which
                // also sets the fresh device up again), keeping the object that windows and
                // hooks hold. If that fails the object goes.
                OxluneDevice& device = **it;
                device.Close();
                if (device.Open(m_name, record) != 0) {
                    break; // left in the work list: destroyed below, a change
                }
                anyChange = true;
                m_devices.push_back(std::move(*it));
                work.erase(it);
                break;
            }
            if (kept) {
                continue;
            }
            // A record that no old object claims gets a new object from CreateDevice; if that
            // object cannot be opened it is dropped, and nothing counts as a change.
            std::unique_ptr<OxluneDevice> device = CreateDevice();
            if (device && device->Open(m_name, record) == 0) {
                m_devices.push_back(std::move(device));
                anyChange = true;
            }
        }
    }
    // Leftovers are devices that vanished or failed to reopen; when QueryDevices failed, they are
    // every old object.
    if (!work.empty()) {
        anyChange = true;
    }
    work.clear();
    if (changed != nullptr) {
        *changed = anyChange;
    }
    // changed is set even when the query failed, and the query's status is returned.
    return status;
}

OxluneDevice* OxluneDriver::FindDevice(const OxluneDeviceKey& key) const
{
    // The first object with an equal key is returned.
    for (const auto& device : m_devices) {
        if (device->Key() == key) {
            return device.get();
        }
    }
    return nullptr;
}

OxluneDevice* OxluneDriver::GetDevice(uint32_t index) const
{
    return index < m_devices.size() ? m_devices[index].get() : nullptr;
}

OxluneStatus OxluneDriver::SendMessage(const OxluneMessage& message)
{
    // Only WireSize bytes are sent, so the payload length must be within the maximum first.
    if (message.length > kOxluneMessageMaxPayload) {
        return OXLUNE_STATUS_INVALID_LENGTH;
    }
    return IoControl(OXLUNE_IOCTL_SEND_MESSAGE, &message, message.WireSize(), nullptr, 0);
}

OxluneStatus OxluneDriver::Receive(uint32_t code, OxluneMessage* message)
{
    if (message == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    // Cleared before the request, so a caller never reads a stale type from an earlier message.
    message->type = OXLUNE_MSG_TYPE_NONE;
    message->code = 0;
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(code, nullptr, 0, message, sizeof(*message), &returned);
    if (status != 0) {
        message->type = OXLUNE_MSG_TYPE_NONE;
        return status;
    }
    // A record that does not hold together is taken off the queue but delivers nothing.
    if (returned < kOxluneMessageHeaderSize || message->length > kOxluneMessageMaxPayload ||
        returned < kOxluneMessageHeaderSize + message->length) {
        message->type = OXLUNE_MSG_TYPE_NONE;
        message->length = 0;
    }
    return 0;
}

OxluneStatus OxluneDriver::ReceiveMessage(OxluneMessage* message)
{
    return Receive(OXLUNE_IOCTL_RECEIVE_MESSAGE, message);
}

OxluneStatus OxluneDriver::ReceiveNotification(OxluneMessage* message)
{
    return Receive(OXLUNE_IOCTL_RECEIVE_NOTIFICATION, message);
}

OxluneStatus OxluneDriver::NextNotification(OxluneMessage* message)
{
    // Skips every entry that is not a notification, including records Receive emptied to type
    // NONE; a receive error, such as an empty queue, is returned as it is.
    for (;;) {
        const OxluneStatus status = ReceiveNotification(message);
        if (status != 0) {
            return status;
        }
        if (message->type == OXLUNE_MSG_TYPE_NOTIFICATION) {
            return 0;
        }
    }
}

OxluneStatus OxluneDriver::FlushNotifications()
{
    OxluneMessage message;
    for (;;) {
        const OxluneStatus status = ReceiveNotification(&message);
        if (status != 0) {
            // NO_MORE_ITEMS is the normal end of the flush and becomes success.
            return status == OXLUNE_STATUS_NO_MORE_ITEMS ? OxluneStatus(0) : status;
        }
    }
}

OxluneStatus OxluneDriver::GetInputChannels(OxluneChannelList* list)
{
    if (list == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_INPUT_CHANNELS, nullptr, 0, list, sizeof(*list), &returned);
    return OxluneClampList(status, returned, &list->count, kOxluneMaxChannels, sizeof(OxluneChannelKey));
}

OxluneStatus OxluneDriver::GetOutputChannels(OxluneChannelList* list)
{
    if (list == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, nullptr, 0, list, sizeof(*list), &returned);
    return OxluneClampList(status, returned, &list->count, kOxluneMaxChannels, sizeof(OxluneChannelKey));
}

OxluneStatus OxluneDriver::GetChannelInfo(const OxluneChannelKey& channel, OxluneChannelInfo* info)
{
    // The channel key is the input; the name is terminated within its field only after a
    // successful query.
    const OxluneStatus status =
        OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_CHANNEL_INFO, info, &channel, sizeof(channel));
    if (status == 0) {
        info->name[sizeof(info->name) / sizeof(wchar_t) - 1] = L'\0';
    }
    return status;
}

OxluneStatus OxluneDriver::GetSampleRates(OxluneSampleRates* rates)
{
    if (rates == nullptr) {
        return OXLUNE_STATUS_INVALID_PARAMETER;
    }
    uint32_t returned = 0;
    const OxluneStatus status = IoControl(OXLUNE_IOCTL_GET_SAMPLE_RATES, nullptr, 0, rates, sizeof(*rates), &returned);
    // The rates array follows a header, so the byte count is taken from the offset of rates.
    return OxluneClampList(status, returned, &rates->count, kOxluneMaxSampleRates, sizeof(uint32_t),
                     offsetof(OxluneSampleRates, rates));
}

OxluneStatus OxluneDriver::GetBufferSizes(OxluneBufferSizes* sizes)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_BUFFER_SIZES, sizes);
}

OxluneStatus OxluneDriver::GetStreamingStatus(OxluneStreamingStatus* status)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_STREAMING_STATUS, status);
}

OxluneStatus OxluneDriver::GetErrorCounters(OxluneErrorCounters* counters)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_ERROR_COUNTERS, counters);
}

OxluneStatus OxluneDriver::GetPolicy(uint32_t* policy)
{
    return OxluneQueryRecord(*this, OXLUNE_IOCTL_GET_POLICY, policy);
}
