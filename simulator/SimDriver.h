#pragma once
#include "simulator/SimHost.h"
#include "simulator/SimPipeServer.h"
#include "winsupport/WnEvent.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimKernel;
class SimAsioEngine;

// The stand-in for the kernel driver: serves the control device "\\.\pipe\<name>" and a
// control interface for tests on "\\.\pipe\<name>.control" (one text command per message).
class SimDriver final : public SimHost {
public:
    SimDriver();
    ~SimDriver();
    SimDriver(const SimDriver&) = delete;
    SimDriver& operator=(const SimDriver&) = delete;

    uint32_t Start(const std::wstring& name);
    void Stop();
    const std::wstring& Name() const { return m_name; }

    // Registration of request families and control commands; done before Start.
    void SetHandler(uint32_t code, RequestHandler handler) override;
    void SetCommand(const std::string& name, CommandHandler handler) override;
    void AddCloseHook(ConnectionHook hook) override;

    // Runs one control command line, as the control pipe does.
    std::string Command(const std::string& line);
    // Waits until "quit" arrives on the control interface (or the timeout).
    bool WaitForQuit(uint32_t timeoutMs);

    // Interface version answered to 0x801.
    void SetVersion(uint32_t interfaceMajor, uint32_t interfaceMinor, uint32_t driverMajor, uint32_t driverMinor,
                    uint32_t driverBuild, uint32_t flags);
    // code 0 stands for every code without its own setting.
    void SetCompletion(uint32_t code, const SimCompletion& completion) override;
    void ClearCompletions();

    // Runs one request as the control device would (also used in-process by tests).
    uint32_t Dispatch(SimConnection& connection, SimRequest& request);

    std::shared_ptr<SimConnection> FindConnection(uint32_t id);
    std::vector<std::shared_ptr<SimConnection>> Connections();

    // The kernel driver's model (devices, queues, streaming), created with the driver;
    // its handlers and commands are registered on this driver.
    SimKernel& Kernel() { return *m_kernel; }
    // The ASIO streaming engine on top of the kernel model (requests 0xF02 to 0xF31).
    SimAsioEngine& Asio() { return *m_asio; }
    // The handler registered for a code, empty when none; for engines that extend one.
    RequestHandler Handler(uint32_t code) override;

private:
    void OnRequest(SimPipeServer::Client& client, const uint8_t* message, uint32_t size, std::vector<uint8_t>& reply);
    void OnConnect(SimPipeServer::Client& client);
    void OnDisconnect(SimPipeServer::Client& client);
    void RegisterBuiltins();

    std::wstring m_name;
    SimPipeServer m_device;
    SimPipeServer m_control;
    WnEvent m_quit;

    std::mutex m_mutex;
    std::map<uint32_t, RequestHandler> m_handlers;
    std::map<std::string, CommandHandler> m_commands;
    std::vector<ConnectionHook> m_closeHooks;
    std::map<uint32_t, SimCompletion> m_completions;
    std::map<uint32_t, std::shared_ptr<SimConnection>> m_connections;
    uint32_t m_version[6] = {2, 0, 1, 4, 120, 0};
    std::unique_ptr<SimKernel> m_kernel; // last: destroyed first, after Stop
    std::unique_ptr<SimAsioEngine> m_asio; // uses the kernel: destroyed before it
};

// A control device name that no other test or run uses.
std::wstring SimUniqueName(const wchar_t* purpose);
