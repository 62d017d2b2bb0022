#pragma once
#include <cstdint>

// What a sample rate in Hz is and how it reads. The panel, the ASIO driver and the
// simulator all decide "DSD or PCM" by this one rule, so that a rate the driver streams
// as DSD is never sent by the panel as a PCM rate.

// DSD64 to DSD256 at the 44.1 kHz family. The whole range counts, not only the two rates
// today's devices offer: a device that offers DSD256 must not have it applied as PCM.
constexpr uint32_t kOxluneDsdRateMin = 2822400;
constexpr uint32_t kOxluneDsdRateMax = 11289600;
// The highest PCM rate; the ASIO driver's switch back to PCM picks a rate up to it.
constexpr uint32_t kOxlunePcmRateMax = 384000;

constexpr bool OxluneIsDsdRate(uint32_t rate)
{
    return rate >= kOxluneDsdRateMin && rate <= kOxluneDsdRateMax;
}

// "44.100 kHz": kHz with three decimals, exact for every rate in Hz. The longest,
// "4294967.295 kHz", fits.
struct OxluneRateText {
    wchar_t text[24];
};
OxluneRateText OxluneFormatRate(uint32_t rate);
