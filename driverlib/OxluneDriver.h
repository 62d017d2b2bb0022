#pragma once
#include "driverlib/OxluneApiContext.h"
#include "driverlib/OxluneDevice.h"
#include "driverlib/OxluneMessage.h"
#include "driverlib/OxluneRecords.h"
#include "winsupport/WnEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

// A connection to the kernel driver as a whole: its two signalling events, its role, the
// list of connected devices, the message queues and the driver-wide queries.
class OxluneDriver : public OxluneApiContext {
public:
    OxluneDriver();
    ~OxluneDriver() override;

    // Factory of device objects: a new, unopened device.
    virtual std::unique_ptr<OxluneDevice> CreateDevice();

    // Connection.
    [[nodiscard]] OxluneStatus Connect(const wchar_t* name, bool withMessageEvent, bool withNotificationEvent);
    void Disconnect();
    [[nodiscard]] OxluneStatus SetEvents(HANDLE messageEvent, HANDLE notificationEvent);
    [[nodiscard]] OxluneStatus Register(uint32_t role);
    // Connect with both events, then Register in role; a failed registration disconnects
    // again, so that the object is either registered or closed.
    [[nodiscard]] OxluneStatus ConnectInRole(const wchar_t* name, uint32_t role);
    [[nodiscard]] OxluneStatus ConnectPanel(const wchar_t* name);
    [[nodiscard]] OxluneStatus ConnectPanelWindow(const wchar_t* name);
    [[nodiscard]] OxluneStatus ConnectMixerWindow(const wchar_t* name);

    HANDLE MessageEvent() const { return m_messageEvent.Get(); }
    HANDLE NotificationEvent() const { return m_notificationEvent.Get(); }
    // The name given to the last connect; the device objects are opened with it.
    const wchar_t* ConnectedName() const { return m_name; }

    // Devices. The list is changed only by RefreshDevices on the owning thread.
    [[nodiscard]] OxluneStatus QueryDevices(OxluneDeviceList* list);
    // A device that stays keeps its object; one seen under new key words (replugged in
    // between) keeps it too but is opened again. Changed: an object was created, destroyed
    // or opened again.
    [[nodiscard]] OxluneStatus RefreshDevices(bool* changed);
    OxluneDevice* FindDevice(const OxluneDeviceKey& key) const;
    uint32_t GetDeviceCount() const { return static_cast<uint32_t>(m_devices.size()); }
    OxluneDevice* GetDevice(uint32_t index) const;

    // Messages. A received record whose header or length does not hold together is
    // delivered as type 0 (nothing), so every receive loop drops it.
    [[nodiscard]] OxluneStatus SendMessage(const OxluneMessage& message);
    [[nodiscard]] OxluneStatus ReceiveMessage(OxluneMessage* message);
    [[nodiscard]] OxluneStatus ReceiveNotification(OxluneMessage* message);
    [[nodiscard]] OxluneStatus NextNotification(OxluneMessage* message);
    [[nodiscard]] OxluneStatus FlushNotifications();

    // Driver-wide queries. Counts in the replies are clamped to their tables.
    [[nodiscard]] OxluneStatus GetInputChannels(OxluneChannelList* list);
    [[nodiscard]] OxluneStatus GetOutputChannels(OxluneChannelList* list);
    [[nodiscard]] OxluneStatus GetChannelInfo(const OxluneChannelKey& channel, OxluneChannelInfo* info);
    [[nodiscard]] OxluneStatus GetSampleRates(OxluneSampleRates* rates);
    [[nodiscard]] OxluneStatus GetBufferSizes(OxluneBufferSizes* sizes);
    [[nodiscard]] OxluneStatus GetStreamingStatus(OxluneStreamingStatus* status);
    [[nodiscard]] OxluneStatus GetErrorCounters(OxluneErrorCounters* counters);
    [[nodiscard]] OxluneStatus GetPolicy(uint32_t* policy);

protected:
    [[nodiscard]] OxluneStatus Receive(uint32_t code, OxluneMessage* message);
    void SetConnectedName(const wchar_t* name);
    [[nodiscard]] OxluneStatus ConnectWithoutEvents(const wchar_t* name, uint32_t role);

    std::vector<std::unique_ptr<OxluneDevice>> m_devices;
    WnEvent m_messageEvent;
    WnEvent m_notificationEvent;
    wchar_t m_name[100];
};
