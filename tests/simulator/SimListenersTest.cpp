// The listeners of the kernel model: who is called, and that removal is final, also while a
// publication runs on another thread.
#include "SimKernelFixture.h"

#include "simulator/SimListeners.h"
#include "winsupport/WnEvent.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SimListenersTest, ARemovedListenerIsNotCalledAgain)
{
    SimListeners<int> listeners;
    std::vector<std::string> calls;
    const auto a = listeners.Add([&](int value) { calls.push_back("a" + std::to_string(value)); });
    {
        const SimListeners<int>::Subscription b(
            listeners, listeners.Add([&](int value) { calls.push_back("b" + std::to_string(value)); }));
        listeners.Publish(1);
        listeners.Remove(a);
        listeners.Publish(2);
    }
    listeners.Publish(3);
    EXPECT_EQ((std::vector<std::string>{"a1", "b1", "b2"}), calls);
}

TEST(SimListenersTest, AListenerMayRemoveItselfAndAddAnotherWhileCalled)
{
    SimListeners<int> listeners;
    std::vector<int> once, later;
    SimListeners<int>::Id self = 0;
    self = listeners.Add([&](int value) {
        once.push_back(value);
        listeners.Remove(self);
        listeners.Add([&](int next) { later.push_back(next); });
    });
    listeners.Publish(1);
    listeners.Publish(2);
    EXPECT_EQ(std::vector<int>{1}, once);
    EXPECT_EQ(std::vector<int>{2}, later);
}

TEST(SimListenersTest, RemoveReturnsOnlyAfterACallOnAnotherThreadEnded)
{
    SimListeners<int> listeners;
    WnEvent inside, release;
    ASSERT_EQ(0u, inside.Create(true, false));
    ASSERT_EQ(0u, release.Create(true, false));
    std::atomic<bool> returned{false};
    const auto id = listeners.Add([&](int) {
        (void)inside.Set(); // the test waits for it with a bound
        ::WaitForSingleObject(release.Get(), 10000);
        returned = true;
    });
    std::thread publisher([&] { listeners.Publish(1); });
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(inside.Get(), 10000));
    std::atomic<bool> returnedAtRemoval{false};
    std::thread remover([&] {
        listeners.Remove(id);
        returnedAtRemoval = returned.load();
    });
    ::Sleep(50); // a removal that does not wait for the call has returned by now
    (void)release.Set(); // a failed set ends the listener's wait at its bound
    remover.join();
    publisher.join();
    EXPECT_TRUE(returnedAtRemoval.load());
}

class SimRateListenerTest : public SimKernelFixture {};

// Every change of the model's rate reaches a subscription, whichever way it came, and
// nothing reaches it once it ended.
TEST_F(SimRateListenerTest, EveryNewRateIsHeardUntilTheSubscriptionEnds)
{
    Plug("KV1");
    SimTestClient server(name);
    ASSERT_EQ(0u, server.Connect(OXLUNE_ROLE_SERVER));
    std::vector<uint32_t> heard;
    {
        const SimKernel::RateSubscription subscription =
            sim.Kernel().SubscribeRate([&](uint32_t rate) { heard.push_back(rate); });
        ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{96000}));
        // The current rate left the list: the first of the list is the rate now.
        ASSERT_EQ("ok", sim.Command("rates 44100 88200"));
        // A list that keeps the rate changes nothing.
        ASSERT_EQ("ok", sim.Command("rates 44100 192000"));
    }
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{192000}));
    EXPECT_EQ((std::vector<uint32_t>{48000, 96000, 44100}), heard);
    EXPECT_EQ(192000u, sim.Kernel().CurrentRate());
}

} // namespace
