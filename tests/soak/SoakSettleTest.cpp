// The soak run's settle verdict, replayed over recorded polls: a step passes only on a poll
// in which every item holds. Readings that each held once, but never together, fail.
#include "tools/soak/SoakSettle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Items in the order the run reads them: tree, status bar, the panel's connections of now.
SoakSettleReading R(bool held)
{
    return SoakSettleReading{held, held ? "" : "did not hold"};
}

TEST(SoakSettleTest, PassesOnlyWhenEveryItemHoldsInOnePoll)
{
    struct Case {
        const char* what;
        std::vector<std::vector<SoakSettleReading>> polls;
        bool settled;
    } cases[] = {
        // A panel that lost its connection: tree and status bar match the same devices and
        // rate (stale), but it has no connection to the new simulator; once it has one the
        // tree is wrong.
        {"stale, then wrong", {{R(true), R(true), R(false)}, {R(false), R(true), R(true)}}, false},
        // The tree right while the status bar lags, then the tree regressed when the status
        // bar caught up.
        {"right, then regressed", {{R(true), R(false), R(true)}, {R(false), R(true), R(true)}}, false},
        {"each item once, never together",
         {{R(true), R(false), R(false)}, {R(false), R(true), R(false)}, {R(false), R(false), R(true)}},
         false},
        {"all in one poll after a wrong one", {{R(false), R(true), R(true)}, {R(true), R(true), R(true)}}, true},
        {"all at once", {{R(true), R(true), R(true)}}, true},
        {"no reading", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoakSettle settle;
        bool settledOnAPoll = false;
        for (const auto& poll : c.polls) {
            // The run stops polling at the first poll that settles.
            if (settle.Poll(poll)) {
                settledOnAPoll = true;
                break;
            }
        }
        EXPECT_EQ(c.settled, settledOnAPoll);
        EXPECT_EQ(c.settled, settle.Settled());
        if (!c.settled && !c.polls.empty()) {
            ASSERT_EQ(c.polls.back().size(), settle.Last().size());
            bool anyFailed = false;
            for (const SoakSettleReading& reading : settle.Last()) {
                anyFailed = anyFailed || !reading.held;
            }
            EXPECT_TRUE(anyFailed) << "the last poll's readings say what did not hold";
        }
    }
}

} // namespace
