// The simulator's answers read as records: a field is found by its whole key, a value that
// is not a plain number reads as absent (never as 0, which would pass for "no server"), and
// the server is the connection whose role says so wherever its fields stand.
#include "testsupport/SimAnswer.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(SimAnswerTest, TheServerIsTheConnectionInTheServerRole)
{
    const struct {
        const char* answer;
        DWORD server;
    } cases[] = {
        {"ok 2\nid=1 pid=40 role=0 messages=0 notifications=0\nid=2 pid=41 role=2 messages=0", 40},
        {"ok 2\nid=2 pid=41 role=2 messages=0\nid=1 pid=40 role=0 messages=0", 40},
        {"ok 1\nid=1 role=0 pid=12", 12},                       // fields in another order
        {"ok 1\nid=7 pid=99 role=2 bound=1:2", 0},              // only a panel
        {"ok 1\nid=7 pid=99 role=20", 0},                       // a role that merely starts with 0's digit
        {"ok 1\nid=1 ppid=5 role=0", 0},                        // no field "pid", only one that ends so
        {"ok 1\nid=1 pid=5x role=0", 0},                        // not a number
        {"ok 1\nid=1 pid=99999999999 role=0", 0},               // beyond a process id
        {"error 2", 0},                                         // the simulator is gone
        {"ok 0", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(c.server, SimServerProcessId(SimAnswer(c.answer)));
    }
}

TEST(SimAnswerTest, FieldsOfTheFirstLineAndTheCount)
{
    const SimAnswer state("ok state=2 mode=0 rate=48000 device=none errors=1/2/3/4/5 server=3 hardware-time=0");
    EXPECT_TRUE(state.Ok());
    EXPECT_EQ(std::optional<uint64_t>(48000), state.Value("rate"));
    EXPECT_EQ(std::optional<uint64_t>(3), state.Value("server"));
    EXPECT_EQ(std::optional<uint64_t>(0), state.Value("hardware-time"));
    EXPECT_EQ(std::nullopt, state.Value("ate"));     // inside "rate" and "state"
    EXPECT_EQ(std::nullopt, state.Value("device"));  // not a number
    EXPECT_EQ(std::nullopt, state.Value("errors"));  // a list, not a number
    EXPECT_EQ(std::nullopt, state.Value("missing"));

    EXPECT_EQ(std::optional<uint64_t>(3), SimAnswer("ok 3\na=1\nb=2\nc=3").Count());
    EXPECT_EQ(3u, SimAnswer("ok 3\na=1\nb=2\nc=3").Records());
    EXPECT_EQ(std::nullopt, SimAnswer("ok").Count());
    EXPECT_EQ(std::nullopt, SimAnswer("error 3").Count());
    EXPECT_FALSE(SimAnswer("error rate=48000").Value("rate").has_value());
    EXPECT_FALSE(SimAnswer("okay rate=1").Ok());
}

} // namespace
