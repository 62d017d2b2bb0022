#pragma once
// The service's server (the library's server with the service's devices and its two
// configuration requests) under a simulator's name, with its device settings under a
// registry path of the test's own.
#include "service/CustomServer.h"

#include <windows.h>

#include <string>

class TestCustomServer : public CustomServer {
public:
    TestCustomServer(const std::wstring& name, std::wstring registryPath) : m_registryPath(std::move(registryPath))
    {
        SetControlDeviceName(name.c_str());
    }
    const wchar_t* GetRegistryPath() override { return m_registryPath.c_str(); }

private:
    std::wstring m_registryPath;
};

// A registry path under HKLM of this process's own; removed by RemoveTestRegistryPath.
inline std::wstring TestRegistryPath()
{
    return L"Software\\BRAKMOOR\\kuvo-robust-" + std::to_wstring(::GetCurrentProcessId());
}
inline void RemoveTestRegistryPath(const std::wstring& path)
{
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
}

// Removes the path when it goes: declared before the server, it outlives the devices.
class TestRegistryCleanup {
public:
    explicit TestRegistryCleanup(std::wstring path) : m_path(std::move(path)) {}
    ~TestRegistryCleanup() { RemoveTestRegistryPath(m_path); }
    TestRegistryCleanup(const TestRegistryCleanup&) = delete;
    TestRegistryCleanup& operator=(const TestRegistryCleanup&) = delete;

private:
    std::wstring m_path;
};
