#pragma once
// The service program kuvosvc itself, in console mode, against a simulator process of the
// test's own: the service's server and devices with their hooks, its notification thread
// and its timers, in a process of its own as in production. The service reads the
// simulator's name from the registry when it starts, so the tests that use this fixture
// hold the lock of everything else that starts the service.
#include "RobustSupport.h"

#include "common/ProcessHandleCount.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRecords.h"
#include "service/ServiceConfiguration.h"
#include "simulator/SimProcess.h"
#include "winsupport/WnRegistryKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ServiceProcessFixture : public ::testing::Test {
public:
    // Starts the simulator under the fixture's name with two devices and a stream demand,
    // so that the service brings streaming up as soon as it has registered.
    void StartSimulator()
    {
        sim = std::make_unique<SimProcess>();
        ASSERT_EQ(0u, sim->Start(name, L"--devices 2 --hardware-time 0"));
        Command("counts demand=1");
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim->Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }
    // Plugs a device whose serial number this fixture has not used yet.
    void PlugAnother()
    {
        char serial[16];
        std::snprintf(serial, sizeof(serial), "KS%06u", ++m_plugged);
        Command(std::string("plug ") + serial);
    }
    std::string State() { return sim->Command("state"); }

    DWORD ServiceProcessId() const { return ::GetProcessId(service.Process()); }
    bool ServiceAlive() const { return ::WaitForSingleObject(service.Process(), 0) == WAIT_TIMEOUT; }
    uint32_t ServiceHandles() const { return ProcessHandleCount(ServiceProcessId()); }

    // The process id of the connection registered as the server; 0 when none is.
    DWORD ServerProcessId()
    {
        const std::string answer = sim->Command("connections");
        const size_t role = answer.find(" role=0 ");
        const size_t pid = role == std::string::npos ? std::string::npos : answer.rfind(" pid=", role);
        return pid == std::string::npos ? 0 : std::strtoul(answer.c_str() + pid + 5, nullptr, 10);
    }
    // The simulator's connections: the service's, its devices' and every client's.
    uint32_t Connections() { return StateCount(sim->Command("connections")); }

    // Until the service process is registered as the server and streaming runs.
    bool WaitServing()
    {
        return WaitUntil([&] {
            return ServerProcessId() == ServiceProcessId() &&
                   StateValue(State(), "state") == OXLUNE_STREAMING_RUNNING;
        });
    }
    // True once the service's handle count is no higher than baseline: a handle that a
    // pass opens and closes at once may be counted in passing (in the baseline too), a
    // leaked one stays, round after round.
    bool WaitHandles(uint32_t baseline, uint32_t* last)
    {
        return WaitUntil([&] { return (*last = ServiceHandles()) <= baseline; });
    }
    // A rate other than the current one through the service: a request for the current
    // rate is answered without any work and would prove nothing.
    void ChangeRate()
    {
        const uint32_t rate = StateValue(State(), "rate") == 96000 ? 44100 : 96000;
        OxluneCplClient client;
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
        EXPECT_EQ(0u, client.SetSampleRate(rate, kGuardMs));
        EXPECT_EQ(rate, StateValue(State(), "rate"));
    }

    std::wstring name;
    std::unique_ptr<SimProcess> sim;
    ChildProcess service;

protected:
    void SetUp() override
    {
        name = SimUniqueName(L"robust-svc");
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        ASSERT_TRUE(SetServiceDeviceName(name));
        ASSERT_TRUE(service.Start(L"kuvosvc.exe", L"-console", CREATE_NEW_CONSOLE));
        ASSERT_TRUE(WaitServing()) << "kuvosvc did not register and stream: " << State();
    }
    void TearDown() override
    {
        service.Kill();
        EXPECT_TRUE(SetServiceDeviceName(L""));
        sim.reset();
    }

private:
    // The count in the first line of an answer "ok N".
    static uint32_t StateCount(const std::string& answer)
    {
        return answer.rfind("ok ", 0) == 0 ? std::strtoul(answer.c_str() + 3, nullptr, 10) : 0;
    }
    // The control device name the service serves; "" removes it.
    static bool SetServiceDeviceName(const std::wstring& value)
    {
        WnRegistryKey key;
        if (key.Create(HKEY_LOCAL_MACHINE, kServiceSettingsKey, KEY_READ | KEY_WRITE) != 0) {
            return false;
        }
        if (value.empty()) {
            const uint32_t error = key.DeleteValue(kSimulatorDeviceNameValue);
            return error == 0 || error == ERROR_FILE_NOT_FOUND;
        }
        return key.WriteString(kSimulatorDeviceNameValue, value.c_str(), REG_SZ) == 0;
    }

    uint32_t m_plugged = 0;
};
