#pragma once
// Shared pieces of the robustness suite: the seed every randomized case starts from, an
// in-process simulator with a library server running its receive loop on a thread, and
// bounded waits (hang guards only, never timing assertions).
#include "common/ServerLoop.h"
#include "testsupport/PollUntil.h"
#include "driverlib/OxluneClient.h"
#include "driverlib/OxluneServer.h"
#include "RobustEcho.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimProcess.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnEvent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

// The seed of every randomized case: KUVO_ROBUST_SEED when set (decimal or 0x-hex), else a
// fixed default, so that a failure replays. Printed by every test that uses it.
inline uint32_t RobustSeed()
{
    uint32_t seed = 0x6b75766f;
    if (const char* text = std::getenv("KUVO_ROBUST_SEED"); text != nullptr && *text != '\0') {
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    }
    std::printf("robustness seed: %lu (replay with KUVO_ROBUST_SEED=%lu)\n", static_cast<unsigned long>(seed),
                static_cast<unsigned long>(seed));
    std::fflush(stdout);
    return seed;
}

// Counts scale with KUVO_ROBUST_SCALE (default 1) for longer runs by hand.
inline uint32_t RobustScaled(uint32_t count)
{
    const char* text = std::getenv("KUVO_ROBUST_SCALE");
    const unsigned long scale = text != nullptr ? std::strtoul(text, nullptr, 10) : 1;
    return count * static_cast<uint32_t>(scale == 0 ? 1 : scale);
}

// A simulator started in SetUp under a unique name; tests register handlers in
// BeforeStart (handlers must be set before the simulator starts).
class RobustSimFixture : public ::testing::Test {
protected:
    virtual void BeforeStart() {}
    void SetUp() override
    {
        name = SimUniqueName(L"robust");
        BeforeStart();
        ASSERT_EQ(0u, sim.Start(name));
        sim.Kernel().SetHardwareTimeMs(0);
        // A server lets go of the control device while no device is connected.
        Command("plug KR000001");
    }
    void Command(const std::string& line)
    {
        const std::string answer = sim.Command(line);
        ASSERT_EQ(0u, answer.rfind("ok", 0)) << line << ": " << answer;
    }

    SimDriver sim;
    std::wstring name;
};

// A program of the test's own folder run as a child process; ended by its handle, at once
// as a crash would (exit code 9).
class ChildProcess : public WnChildProcess {
public:
    ~ChildProcess() { Kill(); }
    bool Start(const std::wstring& program, const std::wstring& arguments, DWORD creationFlags = 0)
    {
        WnChildOptions options;
        options.creationFlags = creationFlags;
        return WnChildProcess::Start(L"\"" + SimModuleFolder() + program + L"\" " + arguments, options) == 0;
    }
    // The exit code, or STILL_ACTIVE when it did not end within the guard.
    DWORD ExitCodeWithin(DWORD guardMs = kGuardMs) { return Wait(guardMs) ? ExitCode() : STILL_ACTIVE; }
    void Kill() { WnChildProcess::Kill(9); }
};

// A server process is ready once it is registered and has opened its one device.
inline bool WaitServerReady(SimDriver& sim)
{
    return PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0 && sim.Connections().size() >= 2; });
}

// Asks a robustserver process for its own handle count (GetProcessHandleCount of another
// process gives nothing under Wine). Created before the server starts.
class HandleCountProbe {
public:
    explicit HandleCountProbe(const std::wstring& name)
    {
        m_ask.Attach(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-count").c_str()));
        m_answered.Attach(::CreateEventW(nullptr, FALSE, FALSE, (name + L"-counted").c_str()));
        m_mapping.Attach(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                              (name + L"-handles").c_str()));
        m_view = m_mapping.Get() != nullptr
                     ? ::MapViewOfFile(m_mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(DWORD))
                     : nullptr;
    }
    ~HandleCountProbe()
    {
        if (m_view != nullptr) {
            ::UnmapViewOfFile(m_view);
        }
    }
    HandleCountProbe(const HandleCountProbe&) = delete;
    HandleCountProbe& operator=(const HandleCountProbe&) = delete;
    // 0 when the server did not answer within the guard.
    DWORD Count()
    {
        if (m_view == nullptr) {
            return 0;
        }
        *static_cast<volatile DWORD*>(m_view) = 0;
        ::SetEvent(m_ask.Get());
        return ::WaitForSingleObject(m_answered.Get(), kGuardMs) == WAIT_OBJECT_0 ? *static_cast<volatile DWORD*>(m_view) : 0;
    }

private:
    WnHandle m_ask;
    WnHandle m_answered;
    WnHandle m_mapping;
    void* m_view = nullptr; // unmapped before the mapping closes
};

// Parses "key=N" out of a simulator's "state" answer; 0 when absent.
inline uint32_t StateValue(const std::string& state, const std::string& key)
{
    const size_t at = state.find(" " + key + "=");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(state.c_str() + at + key.size() + 2, nullptr, 10));
}
