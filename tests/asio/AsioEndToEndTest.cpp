// The test host end to end: it registers the driver, starts a simulator and installs the
// device control service kuvosvc on it, streams through the driver and checks the loopback
// and the sample positions. It installs the service and registers the driver, so ctest runs
// these one at a time with the service and registration tests.
#include "winsupport/WnChildProcess.h"

#include "simulator/SimProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string RunHost(const std::wstring& arguments, DWORD* code)
{
    std::string output;
    *code = WnRunProgram(L"\"" + SimModuleFolder() + L"kuvoasiohost.exe\" " + arguments, &output, 200000);
    return output;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST(AsioEndToEnd, StreamsThroughTheServiceLosslesslyAcrossARateChange)
{
    DWORD code = 0;
    const std::string output = RunHost(L"--seconds 6 --buffer 256 --rate-change 44100", &code);
    EXPECT_EQ(0u, code) << output;
    EXPECT_TRUE(Has(output, "through the device control service kuvosvc")) << output;
    EXPECT_TRUE(Has(output, "service kuvosvc installed and started")) << output;
    EXPECT_TRUE(Has(output, "(start): 48000 Hz, PCM, 256 samples")) << output;
    EXPECT_TRUE(Has(output, "setSampleRate(44100) while streaming: 0")) << output;
    EXPECT_TRUE(Has(output, "44100 Hz, PCM, 256 samples")) << "a session at the new rate\n" << output;
    EXPECT_TRUE(Has(output, " 0 lost or shifted")) << output;
    EXPECT_FALSE(Has(output, "Loopback: 0 samples")) << "the loopback was checked\n" << output;
    EXPECT_TRUE(Has(output, "(0 gaps)")) << output;
    // 3010 from the service asks for a reset, 3011 right after it for a buffer size change
    // (this host supports both).
    EXPECT_TRUE(Has(output, " kAsioResetRequest x")) << output;
    EXPECT_TRUE(Has(output, " kAsioBufferSizeChange x")) << output;
    EXPECT_TRUE(Has(output, "Result: PASS")) << output;
}

TEST(AsioEndToEnd, SwitchesToDsdAndBackWhileStreaming)
{
    DWORD code = 0;
    const std::string output = RunHost(L"--seconds 6 --buffer 256 --dsd", &code);
    EXPECT_EQ(0u, code) << output;
    EXPECT_TRUE(Has(output, "future(kAsioSetIoFormat, DSD) while streaming: ASE_SUCCESS")) << output;
    EXPECT_TRUE(Has(output, "2822400 Hz, DSD")) << output;
    EXPECT_TRUE(Has(output, "future(kAsioSetIoFormat, PCM) while streaming: ASE_SUCCESS")) << output;
    const size_t dsd = output.find("Hz, DSD");
    ASSERT_NE(std::string::npos, dsd) << output;
    EXPECT_NE(std::string::npos, output.find("Hz, PCM", dsd)) << "PCM again after DSD\n" << output;
    EXPECT_TRUE(Has(output, "(0 gaps)")) << output;
    EXPECT_TRUE(Has(output, "Result: PASS")) << output;
}

TEST(AsioEndToEnd, AnUnknownBufferSizeIsRefusedBeforeAnythingStarts)
{
    DWORD code = 0;
    const std::string output = RunHost(L"--buffer 100", &code);
    EXPECT_EQ(2u, code) << output;
    EXPECT_TRUE(Has(output, "Usage:")) << output;
    EXPECT_FALSE(Has(output, "Simulator:")) << output;
}
