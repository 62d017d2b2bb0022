#include "tools/asiohost/AsioHostBackend.h"

#include "driverlib/OxluneCplClient.h"
#include "service/ServiceConfiguration.h"
#include "simulator/SimDriver.h"
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnRegistryKey.h"

#include <windows.h>

namespace {
constexpr DWORD kServiceCommandGuardMs = 120000;
constexpr int kServerWaitPolls = 600; // 50 ms each: a hang guard, not a timing check

std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text) {
        result.push_back(static_cast<char>(c < 0x80 ? c : '?'));
    }
    return result;
}

// The output of a command without its line ends, for one report line.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}
} // namespace

bool AsioHostBackend::Start(const std::wstring& simulatorOptions)
{
    Stop();
    m_failure.clear();
    m_name = SimUniqueName(L"asiohost");
    const uint32_t error = m_simulator.Start(m_name, simulatorOptions);
    if (error != 0) {
        m_failure = "starting the simulator with \"" + Narrow(simulatorOptions) + "\" failed (error " +
                    std::to_string(error) + ")";
        m_name.clear();
        return false;
    }
    if (!SetDeviceSetting(m_name)) {
        m_failure = "writing the service's simulator setting failed";
        Stop();
        return false;
    }
    m_settingWritten = true;
    // -install also removes a service left behind by an earlier run.
    uint32_t code = RunService(L"-install");
    m_installed = code == 0;
    if (code == 0) {
        code = RunService(L"-start");
        if (code != 0) {
            m_failure = "kuvosvc -start failed (" + std::to_string(code) + "): " + OneLine(m_lastOutput);
        }
    } else {
        m_failure = "kuvosvc -install failed (" + std::to_string(code) + "): " + OneLine(m_lastOutput);
    }
    if (code == 0 && !WaitForServer(true)) {
        m_failure = "the service did not register as the server";
        code = 1;
    }
    if (code != 0) {
        Stop();
        return false;
    }
    return true;
}

void AsioHostBackend::Stop()
{
    if (m_installed) {
        RunService(L"-stop");
        RunService(L"-uninstall");
        m_installed = false;
    }
    if (m_settingWritten) {
        SetDeviceSetting(L"");
        m_settingWritten = false;
    }
    m_simulator.Stop();
}

OxluneStatus AsioHostBackend::SetAsioBufferClass(const std::wstring& device, uint32_t asioClass)
{
    OxluneCplClient client;
    OxluneStatus status = client.ConnectPanel(device.c_str());
    if (status != 0) {
        return status;
    }
    OxluneBufferSizes sizes{};
    status = client.GetBufferSizes(&sizes);
    if (status != 0) {
        return status;
    }
    // The other classes go back unchanged.
    return client.SetBufferSizes(sizes.streamingClass, asioClass, sizes.third);
}

OxluneStatus AsioHostBackend::SetSampleRate(uint32_t rate)
{
    OxluneCplClient client;
    OxluneStatus status = client.ConnectPanel(m_name.c_str());
    if (status == 0) {
        status = client.SetSampleRate(rate);
    }
    return status;
}

uint32_t AsioHostBackend::CurrentSampleRate()
{
    OxluneCplClient client;
    OxluneStreamingStatus status{};
    if (client.ConnectPanel(m_name.c_str()) != 0 || client.GetStreamingStatus(&status) != 0) {
        return 0;
    }
    return status.sampleRate;
}

std::string AsioHostBackend::ServerConnection()
{
    const std::string answer = m_simulator.Command("connections");
    const size_t at = answer.find(" role=0 ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t lineStart = answer.rfind('\n', at);
    const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    const size_t end = answer.find('\n', at);
    return answer.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool AsioHostBackend::WaitForServer(bool registered)
{
    for (int i = 0; i < kServerWaitPolls; ++i) {
        if (ServerConnection().empty() != registered) {
            return true;
        }
        ::Sleep(50);
    }
    return false;
}

uint32_t AsioHostBackend::RunService(const wchar_t* argument)
{
    m_lastOutput.clear();
    const std::wstring program = SimModuleFolder() + L"kuvosvc.exe";
    std::wstring commandLine = L"\"" + program + L"\" " + argument;
    // No job and no wait for the pipe's end: a process that the command caused to start (the
    // service control manager, when none ran yet) outlives it and may hold the pipe open.
    WnChildOptions options;
    options.std = WnChildStd::Pipe;
    options.program = program.c_str();
    WnChildProcess command;
    if (const DWORD error = command.Start(std::move(commandLine), options); error != 0) {
        return error;
    }
    const bool ended = command.WaitOrKill(kServiceCommandGuardMs);
    m_lastOutput = command.Output();
    return ended ? command.ExitCode() : WAIT_TIMEOUT;
}

bool AsioHostBackend::SetDeviceSetting(const std::wstring& name)
{
    WnRegistryKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kServiceSettingsKey, KEY_READ | KEY_WRITE) != 0) {
        return false;
    }
    if (name.empty()) {
        key.DeleteValue(kSimulatorDeviceNameValue);
        return true;
    }
    return key.WriteString(kSimulatorDeviceNameValue, name.c_str(), REG_SZ) == 0;
}
