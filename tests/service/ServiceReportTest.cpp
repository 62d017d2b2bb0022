/*
 * Runs "kuvosvc -report FILE" as a console program and checks the text file it writes. Each test
 * gets a unique simulator name, which is stored as the service's device name. Tests then start a
 * simulator, install or start the service, or do neither before writing the report. ReadReport
 * loads the file back and Has looks for whole CRLF-delimited lines. Command-line errors are
 * checked through the exit code and the console output alone.
 */
#include "ScmFixture.h"

#include "simulator/SimDriver.h"
#include "simulator/SimProcess.h"
#include "testsupport/KuvoContracts.h"
#include "testsupport/PollUntil.h"
#include "testsupport/ServiceManagerQuery.h"
#include "testsupport/SimAnswer.h"

#include <string>

namespace {

// "kuvosvc -report FILE": the support report from the console, with the service running,
// stopped or not installed, and with or without the kernel driver.
class ServiceReport : public ScmFixture {
protected:
    void SetUp() override
    {
        // The base SetUp removes any service left over before the setting is written.
        ScmFixture::SetUp();
        name = SimUniqueName(L"svcreport");
        file = TestFolder() + L"report-" + name + L".txt";
        // Written before any install, so the service and the report both use this name.
        SetServiceDeviceName(name);
    }
    void TearDown() override
    {
        ::DeleteFileW(file.c_str());
        // Removing the service also clears the device name. The simulator is stopped only after
        // the service is gone.
        ScmFixture::TearDown();
        sim.Stop();
    }
    std::string ReadReport() const
    {
        std::string bytes;
        // A missing file gives an empty string, so each Has check fails and prints the empty
        // report.
        WnHandle in(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        char buffer[4096];
        DWORD read = 0;
        // Reads in 4096-byte chunks until ReadFile returns no more bytes.
        while (in.Valid() && ::ReadFile(in.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            bytes.append(buffer, read);
        }
        return bytes;
    }
    void WriteReport()
    {
        ::DeleteFileW(file.c_str());
        // The path is quoted so that spaces in the test folder stay one argument.
        const RunResult result = Svc(L"-report \"" + file + L"\"");
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const std::string path(file.begin(), file.end()); // the test folder's name is ASCII
        EXPECT_EQ("Support report written to " + path + ".\n", result.output);
    }
    // Until the installed service's process is the simulator's server.
    bool WaitForServer()
    {
        return PollUntil([&] {
            // A server id of 0 means no process is connected, which never counts as a match.
            const DWORD server = SimServerProcessId(SimAnswer(sim.Command(kuvo_contract::sim::kConnections)));
            return server != 0 && server == KuvoServiceProcessId();
        });
    }

    std::wstring name;
    std::wstring file;
    SimProcess sim;
};

bool Has(const std::string& report, const std::string& lines)
{
    return report.find(lines) != std::string::npos;
}

TEST_F(ServiceReport, WithTheServiceRunningOnTwoDevices)
{
    ASSERT_EQ(0u, sim.Start(name, L"--devices 2"));
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    ASSERT_EQ(0u, Svc(L"-start").exitCode);
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 60000));
    ASSERT_TRUE(WaitForServer());
    WriteReport();
    const std::string report = ReadReport();
    // The CRLF on both sides makes the text match a whole line, not a piece of one.
    EXPECT_TRUE(Has(report, "\r\nWritten by: kuvosvc.exe 1.37.10.0\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\nService (kuvosvc.exe): 1.37.10.0\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\n[Service]\r\nState: running\r\nStart type: automatic\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\nDevices: 2\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\nSerial: KV000001\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\nSerial: KV000002\r\n")) << report;
    EXPECT_TRUE(Has(report, "\r\nInterface version: 2.0\r\n")) << report;
    // Everything from the driver and the service was read (the event log and the ASIO
    // registration depend on the prefix, not on the service).
    const size_t from = report.find("[Kernel driver]");
    const size_t to = report.find("[Event log]");
    // This fails if "[Kernel driver]" is missing or comes after "[Event log]".
    ASSERT_LT(from, to);
    EXPECT_FALSE(Has(report.substr(from, to - from), "not read: ")) << report;
}

TEST_F(ServiceReport, WithoutKernelDriverAndWithTheServiceMissingThenStopped)
{
    // Nobody serves the name the service would use.
    WriteReport();
    std::string report = ReadReport();
    EXPECT_TRUE(Has(report, "\r\nDriver version: not read: Reading the driver's version failed.")) << report;
    EXPECT_TRUE(Has(report, "\r\nDevices: not read: Reading the device list failed.")) << report;
    // With no service installed, the state line shows the failed open with its system error in
    // decimal and in hex.
    EXPECT_TRUE(Has(report, "\r\nState: not read: Opening the service failed. (system error 1060). [0x00000424]")) << report;
    // The architecture line is written even when the driver and the service cannot be read.
    EXPECT_TRUE(Has(report, "\r\nArchitecture: ")) << report;

    // Installed but not started: the state is stopped and the start type automatic.
    ASSERT_EQ(0u, Svc(L"-install").exitCode);
    WriteReport();
    report = ReadReport();
    EXPECT_TRUE(Has(report, "\r\n[Service]\r\nState: stopped\r\nStart type: automatic\r\n")) << report;
}

TEST_F(ServiceReport, CommandLineMistakesWriteNothing)
{
    const struct {
        std::wstring arguments;
        uint32_t exitCode;
        std::string output;
    } cases[] = {
        {L"-report", 1, "No file given for -report, use -h.\n"},
        {L"-report \"" + TestFolder() + L"no-such-folder\\report.txt\"", ERROR_PATH_NOT_FOUND,
         "Error writing the support report.\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = Svc(c.arguments);
        // The arguments are streamed into the failure message, so a failure names its case.
        EXPECT_EQ(c.exitCode, result.exitCode) << c.arguments;
        EXPECT_EQ(c.output, result.output) << c.arguments;
    }
}

} // namespace
