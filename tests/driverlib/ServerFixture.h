/*
 * Gives the server tests a server whose devices and fallback notification handler append text
 * lines to one shared log, so a test can check which hooks ran and in what order. Each device line
 * starts with the device's serial, then the hook name and, for the transition hooks, the current
 * and target states as "current>target", for example "KV1 before 1>2". The log is guarded by a
 * mutex because the server may run on a loop thread while the test reads. Tests call Take between
 * steps to read and clear what has piled up.
 */
#pragma once
// A server whose device hooks and handlers write to one log, and a thread that runs its
// receive loop (ServerLoop), for the server tests and the end-to-end test.
#include "LibFixture.h"
#include "common/ServerLoop.h"

#include "driverlib/OxluneNamedServer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HookLog {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    // Swapping with an empty vector clears the log, so each Take returns only the lines added
    // since the previous Take.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Keeps the low seven bits of each wide character, which turns an ASCII serial such as L"KV1" into
// "KV1" unchanged.
inline std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; *text != L'\0'; ++text) {
        result.push_back(static_cast<char>(*text & 0x7F));
    }
    return result;
}

class LoggingDevice : public OxluneDeviceCtrl {
public:
    explicit LoggingDevice(std::shared_ptr<HookLog> log) : m_log(std::move(log)) {}

    // Returns beforeResult, so a test can make one device refuse a transition by setting it to a
    // nonzero status.
    OxluneStatus BeforeTransition(uint32_t current, uint32_t target, uint32_t) override
    {
        Add("before", current, target);
        return beforeResult;
    }
    void AfterTransition(uint32_t current, uint32_t target, uint32_t) override { Add("after", current, target); }
    void TransitionFailed(uint32_t current, uint32_t target, OxluneStatus) override { Add("failed", current, target); }
    void OnDeviceEvent() override { Add("event"); }
    void OnDeviceNotice1(uint32_t value) override { Add("notice1 " + std::to_string(value)); }
    void OnDeviceNotice2(uint32_t value) override { Add("notice2 " + std::to_string(value)); }

    OxluneStatus beforeResult = 0;

private:
    // Prefixes every line with this device's serial, which is how a test tells the devices apart
    // in the shared log.
    void Add(const std::string& what) { m_log->Add(Narrow(GetSerial()) + " " + what); }
    void Add(const char* what, uint32_t current, uint32_t target)
    {
        Add(std::string(what) + " " + std::to_string(current) + ">" + std::to_string(target));
    }
    std::shared_ptr<HookLog> m_log;
};

class LoggingServer : public OxluneNamedServer {
public:
    LoggingServer(std::wstring name, std::shared_ptr<HookLog> log)
        : OxluneNamedServer(std::move(name)), m_log(std::move(log))
    {
    }
    ~LoggingServer() override = default;

    // Every device this server creates shares the server's log, so all hook lines land in one
    // ordered list.
    std::unique_ptr<OxluneDevice> CreateDevice() override { return std::make_unique<LoggingDevice>(m_log); }
    void HandleOtherNotification(const OxluneMessage& message) override
    {
        m_log->Add("other " + std::to_string(message.code));
    }
    // The cast assumes the device at that index came from CreateDevice above.
    LoggingDevice* Device(uint32_t index) { return static_cast<LoggingDevice*>(GetDevice(index)); }

private:
    std::shared_ptr<HookLog> m_log;
};
