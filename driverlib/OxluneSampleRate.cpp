/*
 * Formats a rate in Hz as kHz text: 44100 reads "44.100 kHz".
 */
#include "driverlib/OxluneSampleRate.h"

#include "winsupport/WnText.h"

OxluneRateText OxluneFormatRate(uint32_t rate)
{
    OxluneRateText result{};
    FormatText(result.text, L"%u.%03u kHz", rate / 1000, rate % 1000);
    return result;
}
