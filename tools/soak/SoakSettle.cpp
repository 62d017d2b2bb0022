/*
 * Settles only when this poll has readings and every one of them held.
 */
#include "tools/soak/SoakSettle.h"

bool SoakSettle::Poll(const std::vector<SoakSettleReading>& readings)
{
    m_last = readings;
    m_settled = !readings.empty();
    for (const SoakSettleReading& reading : readings) {
        m_settled = m_settled && reading.held;
    }
    return m_settled;
}
