#pragma once
// SimKernel: the model of the kernel driver behind the control device (SimHost).
//
// Every SimDriver owns one (SimDriver::Kernel()). It is made of four parts, each of which
// registers its request handlers or control commands on the host when constructed:
//  - SimMessageRouter: roles, events, queues, requests and notifications (0x810 to 0x819);
//  - SimDeviceTable: the plugged devices, the selection of those that stream, binding a
//    handle to a device and the per-device requests;
//  - SimStreamingModel: the streaming state machine, rates, buffer sizes, counts and the
//    driver-wide queries; it publishes state and rate changes to its listeners;
//  - SimControlCommands: the control commands for tests and the demo ("help").
// This class owns them and the model's lock they share, does what spans them (plugging
// and unplugging a device), and offers the rest of the simulator, the tests and the tools
// one place to reach the model.
//
// Every public member is thread-safe: it takes the model's lock, which is recursive;
// Lock() holds it across several calls for a consistent view. Listeners are called outside
// the lock.
//
// When the model raises its own notifications:
//   to the server: 3003/3004 and 3015/3016 as the stream demand appears or goes; 3005 on
//   every plug and unplug; 3006 on a streaming fault ("fault error"); 3020 when the
//   selected-for-streaming flags changed (apply streaming device); 3051 (device key) when
//   output controls changed; 3060 (key, kind 2, render endpoint index) when a test changes
//   an endpoint volume ("endpoint-volume").
//   to the panel (role 2): 3001 when buffer sizes, policy or the rate list changed; 3040
//   (device key) when a device's bypass switches or its selection changed, and for every
//   streaming device when the streaming state changed; 3051 (device key) with the server's;
//   3052 (device key) when connections changed; 3050 only by injection ("notify panel 3050
//   K0 K1").
// Input sizes must be exact, output capacities at least the record's size; otherwise
// OXLUNE_STATUS_INVALID_INBUFFER_SIZE or OXLUNE_STATUS_INVALID_OUTBUFFER_SIZE and nothing
// changes. Only the server may use the server commands (OXLUNE_STATUS_NOT_ALLOWED otherwise).
#include "simulator/SimAudioMeters.h"
#include "simulator/SimControlCommands.h"
#include "simulator/SimDeviceTable.h"
#include "simulator/SimHost.h"
#include "simulator/SimMessageRouter.h"
#include "simulator/SimStreamingModel.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SimKernel {
public:
    using Counts = SimStreamingModel::Counts;
    using StateListener = SimStreamingModel::StateListeners::Listener;
    using DeviceCountListener = SimDeviceTable::CountListeners::Listener;
    using RateSubscription = SimStreamingModel::RateListeners::Subscription;

    static constexpr uint32_t kMaxDevices = SimDeviceTable::kMaxDevices;
    static constexpr uint32_t kDefaultHardwareTimeMs = SimStreamingModel::kDefaultHardwareTimeMs;
    static constexpr uint32_t kMaxPendingRequests = SimMessageRouter::kMaxPendingRequests;

    explicit SimKernel(SimHost& host);
    SimKernel(const SimKernel&) = delete;
    SimKernel& operator=(const SimKernel&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    // The parts.
    SimMessageRouter& Router() { return m_router; }
    SimDeviceTable& DeviceTable() { return m_devices; }
    SimStreamingModel& Streaming() { return m_streaming; }

    // Reads.
    OxluneStreamingStatus StreamingStatus() { return m_streaming.StreamingStatus(); }
    uint32_t CurrentRate() { return m_streaming.CurrentRate(); }
    // The current rate is a DSD rate (DSD mode of the streaming engine).
    bool DsdActive() { return m_streaming.DsdActive(); }
    OxluneBufferSizes BufferSizes() { return m_streaming.BufferSizes(); }
    OxluneSampleRates SampleRates() { return m_streaming.SampleRates(); }
    uint32_t Policy() { return m_streaming.Policy(); }
    OxluneErrorCounters ErrorCounters() { return m_streaming.ErrorCounters(); }
    std::vector<OxluneDeviceRecord> Devices() { return m_devices.Devices(); }
    std::vector<OxluneDeviceRecord> SelectedDevices() { return m_devices.SelectedDevices(); }
    void Channels(std::vector<OxluneChannelInfo>* inputs, std::vector<OxluneChannelInfo>* outputs)
    {
        m_streaming.Channels(inputs, outputs);
    }
    bool FindChannel(uint32_t key0, uint32_t key1, OxluneChannelInfo* info)
    {
        return m_streaming.FindChannel(key0, key1, info);
    }
    uint32_t ServerConnectionId() { return m_router.ServerConnectionId(); } // 0 when no server
    int RoleOf(uint32_t connectionId) { return m_router.RoleOf(connectionId); }

    // Changes.
    // Plugging and unplugging raise 3005 for the server and tell the device count
    // listeners; unplugging a selected device while Ready, Prepared or Running gives
    // Error, unplugging the last device gives Down.
    uint32_t Plug(const SimDeviceConfig& config, uint32_t* key0, uint32_t* key1);
    uint32_t Unplug(const std::wstring& serial);
    void UnplugAll();
    void SetCounts(const Counts& counts) { m_streaming.SetCounts(counts); }
    Counts GetCounts() { return m_streaming.GetCounts(); }
    void AdjustStreamDemand(int32_t delta) { m_streaming.AdjustStreamDemand(delta); }
    void AddErrors(const OxluneErrorCounters& add) { m_streaming.AddErrors(add); }
    void ForceState(uint32_t state) { m_streaming.ForceState(state); }
    void SetHardwareTimeMs(uint32_t ms) { m_streaming.SetHardwareTimeMs(ms); }
    uint32_t HardwareTimeMs() { return m_streaming.HardwareTimeMs(); }
    uint32_t ChangeEndpointVolume(const std::wstring& serial, uint32_t index, int32_t level1616, bool mute,
                                  uint32_t channels)
    {
        return m_devices.ChangeEndpointVolume(serial, index, level1616, mute, channels);
    }
    uint32_t ChangeOutputControl(const std::wstring& serial, const OxluneMixerPoint& point, int16_t level, bool mute)
    {
        return m_devices.ChangeOutputControl(serial, point, level, mute);
    }

    // Notifications with an optional payload (at most 512 bytes).
    void NotifyServer(uint32_t code, const void* payload = nullptr, uint32_t size = 0)
    {
        m_router.NotifyServer(code, payload, size);
    }
    void NotifyPanel(uint32_t code, const void* payload = nullptr, uint32_t size = 0)
    {
        m_router.NotifyPanel(code, payload, size);
    }
    void NotifyClients(uint32_t code, const void* payload = nullptr, uint32_t size = 0)
    {
        m_router.NotifyClients(code, payload, size);
    }

    // Extension.
    void AddRequestHandler(uint32_t code, SimHost::RequestHandler handler) { m_host.SetHandler(code, std::move(handler)); }
    // Runs when a client's handle closes, after the model forgot it.
    void AddCloseHook(SimHost::ConnectionHook hook) { m_host.AddCloseHook(std::move(hook)); }
    void AddCommand(const std::string& name, SimHost::CommandHandler handler)
    {
        m_host.SetCommand(name, std::move(handler));
    }
    // Called after every streaming state change with (from, to), for the model's lifetime.
    void AddStateListener(StateListener listener) { m_streaming.StateChangesListeners().Add(std::move(listener)); }
    // Called after a plug or unplug with the number of devices before and after.
    void AddDeviceCountListener(DeviceCountListener listener) { m_devices.CountChanges().Add(std::move(listener)); }
    // Called with the current rate at once, then with every new rate, until the
    // subscription goes.
    RateSubscription SubscribeRate(SimStreamingModel::RateListeners::Listener listener)
    {
        return m_streaming.SubscribeRate(std::move(listener));
    }

    // The ASIO engine's meter readings; the meter requests show them while they are fresh.
    SimAudioMeters& AudioMeters() { return m_audioMeters; }
    // Samples of ASIO class 0 ("Minimum") at 44.1 or 48 kHz: 16, 32 or 64 (the default).
    bool SetAsioMinimum(uint32_t samples) { return m_streaming.SetAsioMinimum(samples); }
    uint32_t AsioMinimum() { return m_streaming.AsioMinimum(); }

private:
    SimHost& m_host;
    std::recursive_mutex m_mutex;
    SimAudioMeters m_audioMeters;
    SimMessageRouter m_router;
    SimDeviceTable m_devices;
    SimStreamingModel m_streaming;
    SimControlCommands m_commands;
};
