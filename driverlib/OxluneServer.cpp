/*
 * Runs the control service's server side: it connects to the kernel driver's control device in the
 * server role, waits on stop, device-change, request and notification events, and sends each
 * received message to a virtual hook. Requests with a fixed payload size are checked for length,
 * then applied through driver requests. Changes that need streaming stopped go through
 * DownApplyUp. BringUp and BringDown walk the streaming states one transition per pass, re-reading
 * the status each time and calling every device's hooks around each step. A device list that
 * becomes empty sets m_disconnectPending, and the receive loop disconnects only after the current
 * event has been handled.
 */
#include "driverlib/OxluneServer.h"

#include "driverlib/OxluneInterfaceGuid.h"
#include "driverlib/OxluneRequests.h"

#include <cstring>

namespace {
// Reads the index-th 32-bit word of the payload byte by byte, so an unaligned payload is fine; for
// example, index 2 reads bytes 8 to 11. Callers check the payload length first.
uint32_t Word(const OxluneMessage& message, uint32_t index)
{
    uint32_t value = 0;
    std::memcpy(&value, message.payload + index * sizeof(uint32_t), sizeof(value));
    return value;
}
} // namespace

// Visits only the devices that are OxluneDeviceCtrl, in list order, and stops at the first one for
// which fn returns false; other device kinds are skipped.
template <typename Fn> void OxluneServer::ForEachDeviceCtrl(Fn fn)
{
    for (const auto& device : m_devices) {
        auto* ctrl = dynamic_cast<OxluneDeviceCtrl*>(device.get());
        if (ctrl != nullptr && !fn(*ctrl)) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Defaults of the virtual operations

std::unique_ptr<OxluneDevice> OxluneServer::CreateDevice()
{
    return std::make_unique<OxluneDeviceCtrl>();
}

const wchar_t* OxluneServer::GetServiceName()
{
    return L"kuvosvc";
}

const wchar_t* OxluneServer::GetDisplayName()
{
    return L"Kuvo control";
}

const wchar_t* OxluneServer::GetDescription()
{
    return L"Kuvo control service";
}

void OxluneServer::GetInterfaceGuid(GUID* guid)
{
    if (guid != nullptr) {
        *guid = kOxluneInterfaceGuid;
    }
}

const wchar_t* OxluneServer::GetControlDeviceName()
{
    return kOxluneControlDeviceName;
}

const wchar_t* OxluneServer::GetRegistryPath()
{
    return L"Software\\BRAKMOOR\\kuvo";
}

void OxluneServer::OnDeviceListChanged()
{
    // Disconnecting here would cut off the broadcasts below, so it is only flagged; Run
    // disconnects at the end of its current pass.
    if (m_devices.empty()) {
        m_disconnectPending = 1;
    } else {
        // A failed bring-up leaves the state for the clients to read; nothing to report here.
        (void)BringUp(1);
    }
    // Notifications are a hint to re-read; a failed send leaves nothing to undo.
    (void)Broadcast(OXLUNE_MSG_STREAMING_CHANGED);
    (void)Broadcast(OXLUNE_MSG_DEVICE_LIST_CHANGED);
}

OxluneStatus OxluneServer::HandleRequest(const OxluneMessage& request, OxluneMessage& reply)
{
    // Expected payload sizes: one word is 4 bytes, two words plus a mode is 12, and the DSD switch
    // is 1 byte. Codes not listed skip the length check and go to HandleOtherRequest.
    uint32_t expected = 0;
    switch (request.code) {
    case OXLUNE_MSG_SET_SAMPLE_RATE:
    case OXLUNE_MSG_SET_POLICY:
        expected = 4;
        break;
    case OXLUNE_MSG_SET_BUFFER_SIZES:
    case OXLUNE_MSG_SELECT_STREAMING_DEVICE:
        expected = 12;
        break;
    case OXLUNE_MSG_SET_DSD_MODE:
        expected = 1;
        break;
    default:
        return HandleOtherRequest(request, reply);
    }
    // Too long and too short give different statuses: a rate request of 8 bytes gets
    // INVALID_LENGTH, and one of 2 bytes gets INVALID_MSG_SIZE.
    if (request.length > expected) {
        return OXLUNE_STATUS_INVALID_LENGTH;
    }
    if (request.length < expected) {
        return OXLUNE_STATUS_INVALID_MSG_SIZE;
    }
    switch (request.code) {
    case OXLUNE_MSG_SET_SAMPLE_RATE:
        return OnSetSampleRate(Word(request, 0));
    case OXLUNE_MSG_SET_BUFFER_SIZES:
        return OnSetBufferSizes(Word(request, 0), Word(request, 1), Word(request, 2));
    case OXLUNE_MSG_SELECT_STREAMING_DEVICE:
        // The first two words form the device key and the third is the mode.
        return OnSelectStreamingDevice({Word(request, 0), Word(request, 1)}, Word(request, 2));
    case OXLUNE_MSG_SET_DSD_MODE:
        return OnSetDsdMode(request.payload[0] != 0);
    default:
        // Only OXLUNE_MSG_SET_POLICY reaches this point, because the first switch returned for
        // every code not listed.
        return OnSetPolicy(Word(request, 0));
    }
}

OxluneStatus OxluneServer::HandleOtherRequest(const OxluneMessage&, OxluneMessage&)
{
    return OXLUNE_STATUS_INVALID_COMMAND;
}

// Asking for the current rate succeeds without touching streaming. A stream in exclusive use or a
// change lock refuses the change before anything is sent.
OxluneStatus OxluneServer::OnSetSampleRate(uint32_t rate)
{
    OxluneStreamingStatus status;
    OxluneStatus result = GetStreamingStatus(&status);
    if (result != 0) {
        return result;
    }
    if (rate == status.sampleRate) {
        return 0;
    }
    if (status.exclusiveUseCount > 0 || status.changeLockCount > 0) {
        return OXLUNE_STATUS_SOUND_DEVICE_IN_USE;
    }
    (void)AnnounceSampleRate(rate); // the result is ignored
    // The restart flag is 1 below OS major version 6, or when the policy forbids rate changes. If
    // GetPolicy fails, the flag stays 0. For example, version 10 with the forbid bit set gives 1.
    uint32_t flag = OperatingSystemMajorVersion() < 6 ? 1 : 0;
    uint32_t policy = 0;
    if (flag == 0 && GetPolicy(&policy) == 0 && (policy & OXLUNE_POLICY_FORBID_RATE_CHANGE) != 0) {
        flag = 1;
    }
    bool wentDown = false;
    // wentDown is true only when the bring-down succeeded and the rate was applied, so
    // SAMPLE_RATE_CHANGED is broadcast only then. DownApplyUp broadcasts STREAMING_CHANGED in
    // either case.
    result = DownApplyUp(flag, [&] { return ApplySampleRate(rate); }, true, &wentDown);
    if (wentDown) {
        // The change's own status is what the caller gets; the notification only follows it.
        (void)Broadcast(OXLUNE_MSG_SAMPLE_RATE_CHANGED);
    }
    return result;
}

// Refused while a stream is in exclusive use or changes are locked; otherwise streaming
// goes down, the change is applied and streaming comes up again. The change's own failure
// wins over the bring-up's.
template <typename Apply>
OxluneStatus OxluneServer::ChangeWhileDown(uint32_t restartFlag, Apply apply)
{
    OxluneStreamingStatus status;
    OxluneStatus result = GetStreamingStatus(&status);
    if (result != 0) {
        return result;
    }
    if (status.exclusiveUseCount > 0 || status.changeLockCount > 0) {
        return OXLUNE_STATUS_SOUND_DEVICE_IN_USE;
    }
    // Nothing was sent since the read: the bring-down starts from it instead of reading
    // the same status again.
    return DownApplyUp(restartFlag, apply, true, nullptr, &status);
}

// apply runs only after BringDown succeeds. BringUp runs whatever apply returned, so streaming is
// restored even after a failed change. If apply fails with A and BringUp fails with U, the caller
// gets A; if only BringUp fails, U. known, when given, stands in for the first status read.
OxluneStatus OxluneServer::DownApplyUp(uint32_t restartFlag, const std::function<OxluneStatus()>& apply, bool notify,
                                       bool* wentDown, const OxluneStreamingStatus* known)
{
    if (wentDown != nullptr) {
        *wentDown = false;
    }
    const OxluneStatus down = BringDown(restartFlag, known);
    if (down == 0) {
        if (wentDown != nullptr) {
            *wentDown = true;
        }
        const OxluneStatus applied = apply();
        const OxluneStatus up = BringUp(restartFlag);
        if (notify) {
            (void)Broadcast(OXLUNE_MSG_STREAMING_CHANGED); // the change's own status is returned
        }
        return applied != 0 ? applied : up;
    }
    if (notify) {
        (void)Broadcast(OXLUNE_MSG_STREAMING_CHANGED); // the failure is what is returned
    }
    return down;
}

OxluneStatus OxluneServer::OnSetBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third)
{
    // Buffer sizes use restart flag 0; a streaming-device change uses 1.
    return ChangeWhileDown(0, [&] { return ApplyBufferSizes(streamingClass, asioClass, third); });
}

OxluneStatus OxluneServer::OnSelectStreamingDevice(const OxluneDeviceKey& key, uint32_t mode)
{
    return ChangeWhileDown(1, [&] { return ApplyStreamingDevice(key, mode); });
}

// Each device is told in turn. The first failure stops the loop and is returned, so later devices
// are not told. With no control devices the result is 0.
OxluneStatus OxluneServer::OnSetDsdMode(bool on)
{
    OxluneStatus result = 0;
    ForEachDeviceCtrl([&](OxluneDeviceCtrl& device) {
        result = device.OnSetDsdMode(on);
        return result == 0;
    });
    return result;
}

// An unchanged policy succeeds without reading the streaming status. Only exclusive use blocks a
// policy change; the change lock that blocks rate changes is not checked here.
OxluneStatus OxluneServer::OnSetPolicy(uint32_t policy)
{
    uint32_t current = 0;
    OxluneStatus result = GetPolicy(&current);
    if (result != 0) {
        return result;
    }
    if (current == policy) {
        return 0;
    }
    OxluneStreamingStatus status;
    result = GetStreamingStatus(&status);
    if (result != 0) {
        return result;
    }
    if (status.exclusiveUseCount > 0) {
        return OXLUNE_STATUS_SOUND_DEVICE_IN_USE;
    }
    // A policy the driver refused is reported, not taken for applied.
    return ApplyPolicy(policy);
}

void OxluneServer::HandleNotification(const OxluneMessage& message)
{
    // A notification has no requester to answer: a hook's failure is dropped here. The hook
    // has told what it could (a failed transition goes to TransitionFailed), and the next
    // notification or change request reads the state afresh and tries again.
    switch (message.code) {
    case OXLUNE_MSG_BRING_UP:
        (void)OnBringUp();
        return;
    case OXLUNE_MSG_STOP_WHEN_IDLE:
        (void)OnStopWhenIdle();
        return;
    case OXLUNE_MSG_DEVICES_CHANGED:
        (void)OnDevicesChanged();
        return;
    case OXLUNE_MSG_BRING_UP_RESTART:
        (void)OnBringUpRestart();
        return;
    case OXLUNE_MSG_REFRESH_CLIENTS:
        (void)OnRefreshClients();
        return;
    case OXLUNE_MSG_BRING_UP_FOR:
    case OXLUNE_MSG_STOP_WHEN_IDLE_FOR:
        // The two-word notifications must be exactly the payload's size; any other length is
        // dropped without a hook call.
        if (message.length != sizeof(OxluneTwoWordsPayload)) {
            return;
        }
        if (message.code == OXLUNE_MSG_BRING_UP_FOR) {
            (void)OnBringUpFor(Word(message, 0), Word(message, 1));
        } else {
            (void)OnStopWhenIdleFor(Word(message, 0), Word(message, 1));
        }
        return;
    case OXLUNE_MSG_OUTPUT_CONTROLS_CHANGED:
        // A payload that does not parse into a key is dropped.
        if (OxluneDeviceKey key; OxluneDeviceKey::FromPayload(message, &key)) {
            (void)OnDeviceEvent(key);
        }
        return;
    case OXLUNE_MSG_DEVICE_NOTICE: {
        // The size check comes before the copy, so the notice is read only from a payload of
        // exactly its size.
        if (message.length != sizeof(OxluneDeviceNoticePayload)) {
            return;
        }
        OxluneDeviceNoticePayload notice;
        std::memcpy(&notice, message.payload, sizeof(notice));
        (void)OnDeviceNotice(notice);
        return;
    }
    // This code is dropped here, so it never reaches HandleOtherNotification.
    case OXLUNE_MSG_IGNORED_3021:
        return;
    default:
        HandleOtherNotification(message);
        return;
    }
}

// By default, codes not handled above are ignored.
void OxluneServer::HandleOtherNotification(const OxluneMessage&) {}

OxluneStatus OxluneServer::OnBringUp()
{
    // A plain bring-up passes restart flag 0, while OnBringUpRestart passes 1.
    return BringUp(0);
}

OxluneStatus OxluneServer::OnStopWhenIdle()
{
    return StopWhenIdle();
}

OxluneStatus OxluneServer::OnBringUpRestart()
{
    return BringUp(1);
}

// The device-list handling runs even when the refresh failed or found nothing changed; the refresh
// status is what is returned.
OxluneStatus OxluneServer::OnDevicesChanged()
{
    bool changed = false;
    const OxluneStatus status = RefreshDevices(&changed);
    OnDeviceListChanged();
    return status;
}

// By default the two words are ignored and this acts like the untargeted bring-up;
// OnStopWhenIdleFor does the same for stop-when-idle.
OxluneStatus OxluneServer::OnBringUpFor(uint32_t, uint32_t)
{
    return BringUp(0);
}

OxluneStatus OxluneServer::OnStopWhenIdleFor(uint32_t, uint32_t)
{
    return StopWhenIdle();
}

OxluneStatus OxluneServer::OnRefreshClients()
{
    return Broadcast(OXLUNE_MSG_DEVICE_LIST_CHANGED);
}

// A key with no matching control device is ignored and still reports success.
OxluneStatus OxluneServer::OnDeviceEvent(const OxluneDeviceKey& key)
{
    auto* device = dynamic_cast<OxluneDeviceCtrl*>(FindDevice(key));
    if (device != nullptr) {
        device->OnDeviceEvent();
    }
    return 0;
}

// Only the two known notice kinds reach the device; any other kind, or an unknown device, returns
// 0 without effect.
OxluneStatus OxluneServer::OnDeviceNotice(const OxluneDeviceNoticePayload& notice)
{
    auto* device = dynamic_cast<OxluneDeviceCtrl*>(FindDevice(OxluneDeviceKey::Of(notice)));
    if (device == nullptr) {
        return 0;
    }
    if (notice.kind == OXLUNE_DEVICE_NOTICE_KIND_1) {
        device->OnDeviceNotice1(notice.value);
    } else if (notice.kind == OXLUNE_DEVICE_NOTICE_KIND_VOLUME) {
        device->OnDeviceNotice2(notice.value);
    }
    return 0;
}

// Streaming is needed while any demand count, exclusive use or the demand flag is set.
bool OxluneServer::IsStreamingNeeded(const OxluneStreamingStatus& status)
{
    return status.streamDemandCount > 0 || status.exclusiveUseCount > 0 || status.secondStreamDemandCount > 0 ||
           status.streamDemandFlag != 0;
}

// The first refusing device stops the loop and its status is returned. AfterTransition and
// TransitionFailed below always reach every device.
OxluneStatus OxluneServer::BeforeTransition(uint32_t current, uint32_t target, uint32_t sampleRate)
{
    OxluneStatus result = 0;
    ForEachDeviceCtrl([&](OxluneDeviceCtrl& device) {
        result = device.BeforeTransition(current, target, sampleRate);
        return result == 0;
    });
    return result;
}

void OxluneServer::AfterTransition(uint32_t current, uint32_t target, uint32_t sampleRate)
{
    ForEachDeviceCtrl([&](OxluneDeviceCtrl& device) {
        device.AfterTransition(current, target, sampleRate);
        return true;
    });
}

void OxluneServer::TransitionFailed(uint32_t current, uint32_t target, OxluneStatus status)
{
    ForEachDeviceCtrl([&](OxluneDeviceCtrl& device) {
        device.TransitionFailed(current, target, status);
        return true;
    });
}

// The first device that fails its preparation stops the loop, and its status ends BringUp before
// any state is read.
OxluneStatus OxluneServer::PrepareStart()
{
    OxluneStatus result = 0;
    ForEachDeviceCtrl([&](OxluneDeviceCtrl& device) {
        result = device.PrepareStart();
        return result == 0;
    });
    return result;
}

// ---------------------------------------------------------------------------------------
// The receive loop

void OxluneServer::Run(HANDLE stopEvent, HANDLE deviceChangeEvent)
{
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // The name is kept for reconnecting on later interface arrivals.
    const wchar_t* name = GetControlDeviceName();
    if (!IsOpen()) {
        // ALREADY_DONE means another server holds the role. Any other failure continues with the
        // connection closed, and the device-change event can connect later.
        const OxluneStatus status = ConnectInRole(name, OXLUNE_ROLE_SERVER);
        if (status == OXLUNE_STATUS_ALREADY_DONE) {
            return; // another server runs
        }
    }
    // The initial device read runs only with a connection; without one, the loop waits for an
    // arrival.
    if (IsOpen()) {
        bool changed = false;
        // A failure leaves the list empty, which the device-list handling takes as no devices.
        (void)RefreshDevices(&changed);
        OnDeviceListChanged();
    }

    enum Kind { Stop, DeviceChange, Message, Notification };
    for (;;) {
        // The handle list is rebuilt on every pass, because connecting or disconnecting changes
        // which events exist. The stop event comes first, so when several are signalled at once
        // the wait reports stop.
        HANDLE handles[4];
        Kind kinds[4];
        DWORD count = 0;
        if (stopEvent != nullptr) {
            handles[count] = stopEvent;
            kinds[count++] = Stop;
        }
        if (deviceChangeEvent != nullptr) {
            handles[count] = deviceChangeEvent;
            kinds[count++] = DeviceChange;
        }
        if (IsOpen() && MessageEvent() != nullptr) {
            handles[count] = MessageEvent();
            kinds[count++] = Message;
        }
        if (IsOpen() && NotificationEvent() != nullptr) {
            handles[count] = NotificationEvent();
            kinds[count++] = Notification;
        }
        // No handle means no event could ever end the wait.
        if (count == 0) {
            return; // nothing could ever end the wait
        }
        // The alertable wait lets queued asynchronous procedure calls run, which returns
        // WAIT_IO_COMPLETION.
        const DWORD wait = ::WaitForMultipleObjectsEx(count, handles, FALSE, INFINITE, TRUE);
        bool leave = false;
        // A signalled index maps back through kinds, because absent events shift the positions.
        if (wait < WAIT_OBJECT_0 + count) {
            switch (kinds[wait - WAIT_OBJECT_0]) {
            case Stop:
                leave = true;
                break;
            case DeviceChange:
                OnInterfaceArrival(name);
                break;
            case Message:
                if (IsOpen()) {
                    ProcessRequests();
                }
                break;
            case Notification:
                if (IsOpen()) {
                    ProcessNotifications();
                }
                break;
            }
        } else if (wait == WAIT_IO_COMPLETION) {
            // An asynchronous procedure call ran.
        } else if (wait == WAIT_FAILED) {
            // Give the system a moment instead of spinning at time-critical priority.
            ::SleepEx(10, TRUE);
        } else {
            leave = true; // abandoned or unexpected
        }
        // The deferred disconnect runs only after the handler and its broadcasts have finished.
        if (m_disconnectPending != 0) {
            m_disconnectPending = 0;
            Disconnect();
        }
        if (leave) {
            return;
        }
    }
}

// A connection whose kernel driver went away (unloaded, restarted, a device-stack reset)
// still looks open, but every request through it fails in the transport with a system
// error rather than one of the driver's statuses. The driver that comes back announces
// its interface once; this pass must therefore close the dead connection and connect to
// the new driver itself, or the server would stay away until some later arrival.
void OxluneServer::OnInterfaceArrival(const wchar_t* name)
{
    // A refresh that fails for a reason other than the transport means the driver is still there,
    // so the connection is kept and only a real list change is reported.
    if (IsOpen()) {
        bool changed = false;
        const OxluneStatus status = RefreshDevices(&changed);
        if (!IsTransportFailure(status)) {
            if (changed) {
                OnDeviceListChanged();
            }
            return;
        }
        // The failed refresh has dropped the devices; nothing is pending for the old one.
        m_disconnectPending = 0;
        Disconnect();
    }
    // A failed connect is left quietly; the next arrival tries again.
    if (TryConnect(name) != 0) {
        return; // not there yet: the next arrival tries again
    }
    bool changed = false;
    (void)RefreshDevices(&changed); // a failure leaves the list empty, which disconnects below
    OnDeviceListChanged();
}

bool OxluneServer::IsTransportFailure(OxluneStatus status)
{
    // Delegates to the shared rule, so the server and its clients classify transport failures the
    // same way.
    return OxluneIsTransportFailure(status);
}

OxluneStatus OxluneServer::TryConnect(const wchar_t* name)
{
    if (IsOpen()) {
        return 0;
    }
    return ConnectInRole(name, OXLUNE_ROLE_SERVER);
}

// Drains every queued message until ReceiveMessage fails, skipping anything that is not a request.
void OxluneServer::ProcessRequests()
{
    OxluneMessage request;
    OxluneMessage reply;
    while (ReceiveMessage(&request) == 0) {
        if (request.type != OXLUNE_MSG_TYPE_REQUEST) {
            continue;
        }
        // The reply starts as INVALID_COMMAND and is then given the handler's status.
        reply.InitReply(request, OXLUNE_STATUS_INVALID_COMMAND);
        const OxluneStatus status = HandleRequest(request, reply);
        // PENDING means the handler answers later, so no reply is sent now.
        if (status != OXLUNE_STATUS_PENDING) {
            reply.result = status;
            // A reply that cannot be sent leaves the client to its time-out.
            (void)SendMessage(reply);
        }
    }
}

// Drains every queued notification the same way, skipping other message types.
void OxluneServer::ProcessNotifications()
{
    OxluneMessage message;
    while (ReceiveNotification(&message) == 0) {
        if (message.type == OXLUNE_MSG_TYPE_NOTIFICATION) {
            HandleNotification(message);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The streaming state machine

OxluneStatus OxluneServer::Reset(const OxluneStreamingStatus& status, uint32_t* resets)
{
    // resets counts across one BringUp or BringDown call. Past kMaxResets, a USB 1.1 state reports
    // NOT_IN_HIGH_SPEED_MODE and any other state IN_ERROR_STATE. The reset itself only sends the
    // command; the next pass reads the resulting state.
    if (*resets >= kMaxResets) {
        return status.state == OXLUNE_STREAMING_USB11 ? OXLUNE_STATUS_NOT_IN_HIGH_SPEED_MODE
                                                      : OXLUNE_STATUS_IN_ERROR_STATE;
    }
    ++*resets;
    return SetStreamingState(OXLUNE_STREAMING_CMD_RESET, 0);
}

// Takes one step per pass, re-reading the status each time, until RUNNING, or READY with nothing
// needing streams. With demand, DOWN goes to READY, then PREPARED, then RUNNING, and a fourth pass
// sees RUNNING and returns 0. Running out of kMaxPasses returns NOT_POSSIBLE.
OxluneStatus OxluneServer::BringUp(uint32_t restartFlag)
{
    OxluneStatus result = PrepareStart();
    if (result != 0) {
        return result;
    }
    uint32_t resets = 0;
    for (uint32_t pass = 0; pass < kMaxPasses; ++pass) {
        OxluneStreamingStatus status;
        result = GetStreamingStatus(&status);
        if (result != 0) {
            return result;
        }
        const uint32_t state = status.state;
        const uint32_t rate = status.sampleRate;
        switch (state) {
        case OXLUNE_STREAMING_DOWN:
            result = BeforeTransition(state, OXLUNE_STREAMING_READY, rate);
            if (result != 0) {
                return result;
            }
            // Of the bring-up commands, only DOWN to READY carries restartFlag.
            result = SetStreamingState(OXLUNE_STREAMING_CMD_DOWN_TO_READY, restartFlag);
            if (result != 0) {
                return result;
            }
            AfterTransition(state, OXLUNE_STREAMING_READY, rate);
            break;
        case OXLUNE_STREAMING_READY:
        case OXLUNE_STREAMING_PREPARED: {
            // READY stops when nothing needs streaming. PREPARED always goes on to RUNNING.
            if (state == OXLUNE_STREAMING_READY && !IsStreamingNeeded(status)) {
                return 0;
            }
            const uint32_t target = state == OXLUNE_STREAMING_READY ? OXLUNE_STREAMING_PREPARED
                                                                     : OXLUNE_STREAMING_RUNNING;
            const uint32_t command = state == OXLUNE_STREAMING_READY ? OXLUNE_STREAMING_CMD_READY_TO_PREPARED
                                                                      : OXLUNE_STREAMING_CMD_PREPARED_TO_RUNNING;
            result = BeforeTransition(state, target, rate);
            if (result != 0) {
                return result;
            }
            result = SetStreamingState(command, 0);
            if (result != 0) {
                // The failed step is reported to every device before its status is returned.
                TransitionFailed(state, target, result);
                return result;
            }
            AfterTransition(state, target, rate);
            break;
        }
        case OXLUNE_STREAMING_RUNNING:
            return 0;
        case OXLUNE_STREAMING_ERROR:
        case OXLUNE_STREAMING_USB11:
            result = Reset(status, &resets);
            if (result != 0) {
                return result;
            }
            break;
        default:
            return OXLUNE_STATUS_INVALID_STATE;
        }
    }
    return OXLUNE_STATUS_NOT_POSSIBLE;
}

// Mirrors BringUp downward: RUNNING or PREPARED goes to READY, then READY goes to DOWN, one step
// per pass. known replaces only the first pass's read; later passes read afresh.
OxluneStatus OxluneServer::BringDown(uint32_t restartFlag, const OxluneStreamingStatus* known)
{
    uint32_t resets = 0;
    for (uint32_t pass = 0; pass < kMaxPasses; ++pass) {
        OxluneStreamingStatus status;
        OxluneStatus result = 0;
        if (pass == 0 && known != nullptr) {
            status = *known;
        } else {
            result = GetStreamingStatus(&status);
        }
        if (result != 0) {
            return result;
        }
        const uint32_t state = status.state;
        const uint32_t rate = status.sampleRate;
        switch (state) {
        case OXLUNE_STREAMING_DOWN:
            return 0;
        case OXLUNE_STREAMING_READY:
            // On the way down a hook cannot hold the streams up: its refusal is dropped.
            (void)BeforeTransition(state, OXLUNE_STREAMING_DOWN, rate);
            // As on the way up, only the step between READY and DOWN carries restartFlag.
            result = SetStreamingState(OXLUNE_STREAMING_CMD_READY_TO_DOWN, restartFlag);
            if (result != 0) {
                return result;
            }
            AfterTransition(state, OXLUNE_STREAMING_DOWN, rate);
            break;
        case OXLUNE_STREAMING_PREPARED:
        case OXLUNE_STREAMING_RUNNING:
            // On the way down a hook cannot hold the streams up: its refusal is dropped.
            (void)BeforeTransition(state, OXLUNE_STREAMING_READY, rate);
            result = SetStreamingState(OXLUNE_STREAMING_CMD_TO_READY, 0);
            if (result != 0) {
                TransitionFailed(state, OXLUNE_STREAMING_READY, result);
                return result;
            }
            AfterTransition(state, OXLUNE_STREAMING_READY, rate);
            break;
        case OXLUNE_STREAMING_ERROR:
        case OXLUNE_STREAMING_USB11:
            result = Reset(status, &resets);
            if (result != 0) {
                return result;
            }
            break;
        default:
            return OXLUNE_STATUS_INVALID_STATE;
        }
    }
    return OXLUNE_STATUS_NOT_POSSIBLE;
}

// Takes a single step from PREPARED or RUNNING to READY, and only when nothing needs streaming; it
// never goes to DOWN. Every other case returns 0 without sending anything.
OxluneStatus OxluneServer::StopWhenIdle()
{
    OxluneStreamingStatus status;
    OxluneStatus result = GetStreamingStatus(&status);
    if (result != 0) {
        return result;
    }
    const uint32_t state = status.state;
    if ((state != OXLUNE_STREAMING_PREPARED && state != OXLUNE_STREAMING_RUNNING) || IsStreamingNeeded(status)) {
        return 0;
    }
    // On the way down a hook cannot hold the streams up: its refusal is dropped.
    (void)BeforeTransition(state, OXLUNE_STREAMING_READY, status.sampleRate);
    result = SetStreamingState(OXLUNE_STREAMING_CMD_TO_READY, 0);
    if (result != 0) {
        TransitionFailed(state, OXLUNE_STREAMING_READY, result);
    } else {
        AfterTransition(state, OXLUNE_STREAMING_READY, status.sampleRate);
    }
    return result;
}

OxluneStatus OxluneServer::Broadcast(uint32_t code)
{
    OxluneMessage message;
    // Sent as a notification carrying only the code, so every client re-reads the state for
    // itself.
    message.Init(OXLUNE_MSG_TYPE_NOTIFICATION, code);
    return SendMessage(message);
}

// ---------------------------------------------------------------------------------------
// Commands of the server

OxluneStatus OxluneServer::SetStreamingState(uint32_t command, uint32_t argument)
{
    const OxluneStreamingStateInput input{command, argument};
    // One driver request carries the command and its argument and reads no output; every state
    // change goes through here.
    return IoControl(OXLUNE_IOCTL_SET_STREAMING_STATE, &input, sizeof(input), nullptr, 0);
}

OxluneStatus OxluneServer::ApplySampleRate(uint32_t rate)
{
    return IoControl(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, &rate, sizeof(rate), nullptr, 0);
}

OxluneStatus OxluneServer::ApplyBufferSizes(uint32_t streamingClass, uint32_t asioClass, uint32_t third)
{
    const OxluneBufferSizesPayload input{streamingClass, asioClass, third};
    return IoControl(OXLUNE_IOCTL_APPLY_BUFFER_SIZES, &input, sizeof(input), nullptr, 0);
}

OxluneStatus OxluneServer::AnnounceSampleRate(uint32_t rate)
{
    return IoControl(OXLUNE_IOCTL_ANNOUNCE_SAMPLE_RATE, &rate, sizeof(rate), nullptr, 0);
}

OxluneStatus OxluneServer::ApplyPolicy(uint32_t policy)
{
    return IoControl(OXLUNE_IOCTL_APPLY_POLICY, &policy, sizeof(policy), nullptr, 0);
}

OxluneStatus OxluneServer::ApplyStreamingDevice(const OxluneDeviceKey& key, uint32_t mode)
{
    const OxluneStreamingDevicePayload input{key.word0, key.word1, mode};
    return IoControl(OXLUNE_IOCTL_APPLY_STREAMING_DEVICE, &input, sizeof(input), nullptr, 0);
}

// A nonzero m_osMajorOverride wins. Otherwise RtlGetVersion is looked up at run time, because,
// unlike GetVersionEx, it reports the real version whatever the application manifest says.
uint32_t OxluneServer::OperatingSystemMajorVersion() const
{
    if (m_osMajorOverride != 0) {
        return m_osMajorOverride;
    }
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr) {
        auto* proc = ::GetProcAddress(ntdll, "RtlGetVersion");
        if (proc != nullptr) {
            RtlGetVersionFn getVersion;
            static_assert(sizeof(getVersion) == sizeof(proc));
            // Copying the bytes turns the generic procedure address into the typed function
            // pointer; the static_assert guarantees they have the same size.
            std::memcpy(&getVersion, &proc, sizeof(proc));
            OSVERSIONINFOW info{};
            info.dwOSVersionInfoSize = sizeof(info);
            // RtlGetVersion returns 0 on success.
            if (getVersion(&info) == 0) {
                return info.dwMajorVersion;
            }
        }
    }
    // Falling back to 6 keeps OnSetSampleRate's restart flag at 0 unless the policy forbids rate
    // changes.
    return 6;
}
