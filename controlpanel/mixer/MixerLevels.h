#pragma once
#include "controlpanel/toolkit/AccessibleName.h"

#include <cstdint>
#include <string>

// The scales that the mixer's controls share, in hundredths of a decibel.
// Meters cover -60.00 dB to 0 dB over the range 0..6000; faders and the weight slider
// cover +6.00 dB (top, position 0) to -60.00 dB (bottom, position 6600).
namespace MixerLevels {
inline constexpr int kMeterRange = 6000;
inline constexpr int kFaderRange = 6600;

constexpr int MeterPosition(int level)
{
    return level < -6000 ? 0 : level > 0 ? kMeterRange : level + 6000;
}

constexpr int FaderPosition(int level)
{
    return level < -6000 ? kFaderRange : level <= 600 ? 600 - level : 0;
}

constexpr int16_t FaderLevel(int position)
{
    return static_cast<int16_t>(position < 0 ? 600 : position <= kFaderRange ? 600 - position : -6000);
}
// Steps of the arrow keys and of Page Up and Page Down on a fader or the weight slider:
// 1 dB and 6 dB (the control's own steps would be 0.01 dB and 13.2 dB).
inline constexpr int kFaderLineStep = 100;
inline constexpr int kFaderPageStep = 600;

// A meter's position as a screen reader says it.
inline std::wstring SpokenMeter(int position)
{
    return position <= 0 ? std::wstring(L"-60.00 dB or less") : SpokenLevel(position - 6000);
}
} // namespace MixerLevels
