// The one rule for DSD rates and the one text for a rate, at the edges of the range and of
// the text's three decimals.
#include "driverlib/OxluneSampleRate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SampleRateTest, DsdRuleAndRateTextAtTheEdges)
{
    struct Case {
        uint32_t rate;
        bool dsd;
        const wchar_t* text;
    };
    static const Case kCases[] = {
        {0, false, L"0.000 kHz"},
        {8000, false, L"8.000 kHz"},
        {44001, false, L"44.001 kHz"},     // the remainder keeps its leading zeros
        {44100, false, L"44.100 kHz"},
        {48000, false, L"48.000 kHz"},
        {384000, false, L"384.000 kHz"},   // the highest PCM rate
        {2822399, false, L"2822.399 kHz"}, // just below DSD64
        {2822400, true, L"2822.400 kHz"},  // DSD64
        {5644800, true, L"5644.800 kHz"},  // DSD128
        {8467200, true, L"8467.200 kHz"},
        {11289600, true, L"11289.600 kHz"}, // DSD256: the panel must not apply it as PCM
        {11289601, false, L"11289.601 kHz"},
        {4294967295u, false, L"4294967.295 kHz"}, // the longest text
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(OxluneIsDsdRate(c.rate), c.dsd);
        EXPECT_EQ(std::wstring(OxluneFormatRate(c.rate).text), c.text);
    }
}

} // namespace
