#pragma once
// The service's simulator setting, written for one run: the control device name that
// kuvosvc serves instead of the interface GUID, read when it starts (a service inherits no
// environment). The object removes the value it wrote when it goes.
#include <cstdint>
#include <string>

class ServiceDeviceSetting {
public:
    ServiceDeviceSetting() = default;
    ~ServiceDeviceSetting() { (void)Clear(); } // a value left behind is overwritten by the next run
    ServiceDeviceSetting(const ServiceDeviceSetting&) = delete;
    ServiceDeviceSetting& operator=(const ServiceDeviceSetting&) = delete;

    // 0 or the registry's error.
    [[nodiscard]] uint32_t Set(const std::wstring& deviceName);
    // Removes the value if this object wrote it; 0 when it is gone (or was never written).
    [[nodiscard]] uint32_t Clear();
    bool Written() const { return m_written; }

    // Writes or removes the value without an owner: for a fixture whose own clean-up
    // removes it whoever wrote it.
    [[nodiscard]] static uint32_t Write(const std::wstring& deviceName);
    [[nodiscard]] static uint32_t Remove();

private:
    bool m_written = false;
};
