#pragma once
#include "driverlib/OxluneDeviceCtrl.h"
#include "driverlib/OxluneDriver.h"

#include <cstdint>
#include <functional>

// The server role: registers as role 0, owns the streaming state machine, carries out
// the clients' change requests and broadcasts notifications. Every decision is a virtual
// operation with a default; the service derives its own server from it.
class OxluneServer : public OxluneDriver {
public:
    // The bring-up and bring-down loops give up after this many resets of the driver
    // (command 1 from Error or USB 1.1) with OXLUNE_STATUS_IN_ERROR_STATE, and after this
    // many passes in all with OXLUNE_STATUS_NOT_POSSIBLE.
    static constexpr uint32_t kMaxResets = 3;
    static constexpr uint32_t kMaxPasses = 16;

    OxluneServer() = default;
    ~OxluneServer() override = default;

    std::unique_ptr<OxluneDevice> CreateDevice() override;
    virtual const wchar_t* GetServiceName();
    virtual const wchar_t* GetDisplayName();
    virtual const wchar_t* GetDescription();
    virtual void GetInterfaceGuid(GUID* guid);
    virtual const wchar_t* GetControlDeviceName();
    virtual const wchar_t* GetRegistryPath();
    virtual void OnDeviceListChanged();
    [[nodiscard]] virtual OxluneStatus HandleRequest(const OxluneMessage& request, OxluneMessage& reply);
    [[nodiscard]] virtual OxluneStatus HandleOtherRequest(const OxluneMessage& request, OxluneMessage& reply);
    [[nodiscard]] virtual OxluneStatus OnSetSampleRate(uint32_t rate);
    [[nodiscard]] virtual OxluneStatus OnSetBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third);
    [[nodiscard]] virtual OxluneStatus OnSelectStreamingDevice(const OxluneDeviceKey& key, uint32_t mode);
    [[nodiscard]] virtual OxluneStatus OnSetDsdMode(bool on);
    [[nodiscard]] virtual OxluneStatus OnSetPolicy(uint32_t policy);
    virtual void HandleNotification(const OxluneMessage& message);
    virtual void HandleOtherNotification(const OxluneMessage& message);
    [[nodiscard]] virtual OxluneStatus OnBringUp();
    [[nodiscard]] virtual OxluneStatus OnStopWhenIdle();
    [[nodiscard]] virtual OxluneStatus OnBringUpRestart();
    [[nodiscard]] virtual OxluneStatus OnDevicesChanged();
    [[nodiscard]] virtual OxluneStatus OnBringUpFor(uint32_t a, uint32_t b);
    [[nodiscard]] virtual OxluneStatus OnStopWhenIdleFor(uint32_t a, uint32_t b);
    [[nodiscard]] virtual OxluneStatus OnRefreshClients();
    [[nodiscard]] virtual OxluneStatus OnDeviceEvent(const OxluneDeviceKey& key);
    [[nodiscard]] virtual OxluneStatus OnDeviceNotice(const OxluneDeviceNoticePayload& notice);
    virtual bool IsStreamingNeeded(const OxluneStreamingStatus& status);
    [[nodiscard]] virtual OxluneStatus BeforeTransition(uint32_t current, uint32_t target, uint32_t sampleRate);
    virtual void AfterTransition(uint32_t current, uint32_t target, uint32_t sampleRate);
    virtual void TransitionFailed(uint32_t current, uint32_t target, OxluneStatus status);
    [[nodiscard]] virtual OxluneStatus PrepareStart();

    // The receive loop; runs until stopEvent is set. Returns at once when another server
    // is registered.
    void Run(HANDLE stopEvent, HANDLE deviceChangeEvent);
    [[nodiscard]] OxluneStatus TryConnect(const wchar_t* name);
    // The loop's answer to a device-interface arrival: refresh the devices, or, when the
    // connection turns out dead, close it and connect again in the same pass.
    void OnInterfaceArrival(const wchar_t* name);
    // True for a status that the channel itself produced (a system error code), not the
    // driver: the connection's other end is gone or unusable.
    static bool IsTransportFailure(OxluneStatus status);
    void ProcessRequests();
    void ProcessNotifications();
    [[nodiscard]] OxluneStatus BringUp(uint32_t restartFlag);
    // known: the status the caller has just read, with no request since, which the first
    // pass takes instead of reading the same status again.
    [[nodiscard]] OxluneStatus BringDown(uint32_t restartFlag, const OxluneStreamingStatus* known = nullptr);
    [[nodiscard]] OxluneStatus StopWhenIdle();
    // A type 3 message with the code and no payload.
    [[nodiscard]] OxluneStatus Broadcast(uint32_t code);

    // Commands of the server.
    [[nodiscard]] OxluneStatus SetStreamingState(uint32_t command, uint32_t argument);
    [[nodiscard]] OxluneStatus ApplySampleRate(uint32_t rate);
    [[nodiscard]] OxluneStatus ApplyBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third);
    [[nodiscard]] OxluneStatus AnnounceSampleRate(uint32_t rate);
    [[nodiscard]] OxluneStatus ApplyPolicy(uint32_t policy);
    [[nodiscard]] OxluneStatus ApplyStreamingDevice(const OxluneDeviceKey& key, uint32_t mode);

    bool DisconnectPending() const { return m_disconnectPending != 0; }
    // The operating system's major version used for the restart flag of a rate change;
    // 0 (the default) asks the system.
    void SetOperatingSystemMajorVersion(uint32_t major) { m_osMajorOverride = major; }

protected:
    uint32_t OperatingSystemMajorVersion() const;

    uint8_t m_disconnectPending = 0;

    // Streaming down (restartFlag), apply, streaming up again. A failed bring-down is
    // returned at once; otherwise the change's own failure wins over the bring-up's. With
    // notify, 3010 goes to every client after either. wentDown (optional) tells whether
    // streaming was brought down, and so whether the change was applied. known (optional):
    // the status the caller has just read, handed to BringDown.
    [[nodiscard]] OxluneStatus DownApplyUp(uint32_t restartFlag, const std::function<OxluneStatus()>& apply,
                                           bool notify, bool* wentDown = nullptr,
                                           const OxluneStreamingStatus* known = nullptr);

private:
    // Each device hook in list order, skipping objects that are not OxluneDeviceCtrl.
    template <typename Fn> void ForEachDeviceCtrl(Fn fn);
    // A change that needs streaming down: the common frame of the change handlers.
    template <typename Apply> OxluneStatus ChangeWhileDown(uint32_t restartFlag, Apply apply);
    // The state machine walks shared by BringUp and BringDown.
    [[nodiscard]] OxluneStatus Reset(const OxluneStreamingStatus& status, uint32_t* resets);

    uint32_t m_osMajorOverride = 0;
};
