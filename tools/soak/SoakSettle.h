#pragma once
// The verdict of the settle check after a step, over its polls. The world has settled when,
// in one poll, every item holds: a reading from an earlier poll counts for nothing, so an
// item that held once and then regressed, or a stale world that looked right before it went
// wrong, does not pass. Freshness is an item like the others (the panel's connections to
// the driver and devices of now, which a panel that lost its connection does not have).
#include <string>
#include <vector>

struct SoakSettleReading {
    bool held = false;
    std::string detail; // why it did not hold
};

class SoakSettle {
public:
    // One poll's readings, one per item in a fixed order; true when this poll settles.
    bool Poll(const std::vector<SoakSettleReading>& readings);
    bool Settled() const { return m_settled; }
    // The readings of the settling poll, or of the last poll when none settled.
    const std::vector<SoakSettleReading>& Last() const { return m_last; }

private:
    bool m_settled = false;
    std::vector<SoakSettleReading> m_last;
};
