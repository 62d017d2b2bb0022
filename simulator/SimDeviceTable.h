#pragma once
// The device table of the kernel model: one SimDevice per plugged device in enumeration
// (plug) order, the selection of the devices that stream (the streaming mode and the
// streaming device), binding a handle to a device, and the per-device requests (0x820,
// 0x821 and the mixer, level, endpoint, effect and switch requests).
//
// Every member takes the model's lock (shared by the parts of the kernel model,
// recursive), except the lookups and IsSelected, whose callers hold it: a pointer to a
// device stays valid only as long as they do.
#include "driverlib/OxluneRecords.h"
#include "simulator/SimAudioMeters.h"
#include "simulator/SimDevice.h"
#include "simulator/SimHost.h"
#include "simulator/SimListeners.h"
#include "simulator/SimMessageRouter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimDeviceTable {
public:
    static constexpr uint32_t kMaxDevices = kOxluneMaxDevices;
    // Called after a plug or unplug, outside the lock, with the number of devices before
    // and after the change (the PnP stand-in announces the interface's arrival and removal).
    using CountListeners = SimListeners<size_t, size_t>;

    // streamingRunning tells, under the lock, whether the selected devices stream now (the
    // meters then show the ASIO engine's audio).
    SimDeviceTable(SimHost& host, std::recursive_mutex& mutex, SimMessageRouter& router, SimAudioMeters& meters,
                   std::function<bool()> streamingRunning);
    SimDeviceTable(const SimDeviceTable&) = delete;
    SimDeviceTable& operator=(const SimDeviceTable&) = delete;

    std::vector<OxluneDeviceRecord> Devices();
    std::vector<OxluneDeviceRecord> SelectedDevices();
    std::vector<std::wstring> Serials();
    size_t Count();

    // Adds a device (keys chosen here unless the config gives them); the first device
    // becomes the streaming device when there is none. Raises nothing: plugging is the
    // kernel model's, which tells the server and the listeners.
    uint32_t Add(const SimDeviceConfig& config, uint32_t* key0, uint32_t* key1);
    // Removes a device; another one becomes the streaming device when it was that.
    uint32_t Remove(const std::wstring& serial, bool* wasSelected);

    // Simulated endpoint volume change: sets channels 0..channels-1 of the render level
    // record at index and raises 3060 kind 2 for the server.
    uint32_t ChangeEndpointVolume(const std::wstring& serial, uint32_t index, int32_t level1616, bool mute,
                                  uint32_t channels);
    // Simulated change at the device: raises 3051 for the server and the panel when it changed.
    uint32_t ChangeOutputControl(const std::wstring& serial, const OxluneMixerPoint& point, int16_t level, bool mute);

    // Lookups; the caller holds the lock.
    SimDevice* Find(uint32_t key0, uint32_t key1);
    SimDevice* FindBySerial(const std::wstring& serial);
    const std::vector<std::unique_ptr<SimDevice>>& All() { return m_devices; }

    // The selection: in mode "all" every device streams, else the streaming device.
    bool IsSelected(const SimDevice& device);
    std::vector<bool> SelectionFlags();
    uint32_t Mode();
    void SetMode(uint32_t mode);
    void SetStreamingDevice(uint32_t key0, uint32_t key1);
    bool StreamingDeviceKey(uint32_t* key0, uint32_t* key1);

    CountListeners& CountChanges() { return m_countListeners; }

private:
    SimDevice* StreamingDevice();
    uint32_t BoundDevice(SimConnection& connection, SimDevice** device);
    uint32_t OnBind(SimConnection& connection, SimRequest& request);
    uint32_t OnMeters(SimConnection& connection, SimRequest& request, bool outputs);
    uint32_t OnMixerPins(SimConnection& connection, SimRequest& request);
    uint32_t OnControls(SimConnection& connection, SimRequest& request, bool set);
    uint32_t OnConnections(SimConnection& connection, SimRequest& request, bool set);
    uint32_t OnBypass(SimConnection& connection, SimRequest& request, bool mute, bool set);
    uint32_t OnChannelLevels(SimConnection& connection, SimRequest& request, uint32_t code);
    uint32_t OnEndpointTable(SimConnection& connection, SimRequest& request, bool pairs);
    uint32_t OnEffect(SimConnection& connection, SimRequest& request, bool set);
    uint32_t OnSwitch(SimConnection& connection, SimRequest& request, bool parameter);

    std::recursive_mutex& m_mutex;
    SimMessageRouter& m_router;
    SimAudioMeters& m_audioMeters;
    std::function<bool()> m_streamingRunning;
    std::vector<std::unique_ptr<SimDevice>> m_devices; // in enumeration (plug) order
    uint32_t m_nextKey = 1;
    uint32_t m_mode = OXLUNE_STREAMING_MODE_SINGLE;
    bool m_hasStreamingDevice = false;
    uint32_t m_streamKey0 = 0;
    uint32_t m_streamKey1 = 0;
    CountListeners m_countListeners;
};
