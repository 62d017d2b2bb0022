/*
 * Exercises the control panel client's request path against a server the test drives by hand. Each
 * test starts a request, reads it on the server side, answers with a chosen status, sequence and
 * reply code, then checks what the client returns. Blocking requests run on the fixture's worker
 * thread through StartRequest and are collected by FinishRequest, which joins that thread; zero or
 * short timeouts run inline. The cases cover sequence numbering across wrap, skipping replies
 * whose sequence does not match, timeouts, reply code checks, request payload layout, and failure
 * without a server.
 */
#include "LibFixture.h"

#include "driverlib/OxluneClient.h"
#include "driverlib/OxluneCplClient.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>
#include <thread>

namespace {

// A control panel client and a server connection driven by hand; the client's request
// runs on its own thread while the test plays the server.
class ClientTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Both sides use the fixture's name so the client reaches this server, and the server is
        // started first.
        ASSERT_EQ(0u, server.Start(name.c_str()));
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
    }
    void TearDown() override
    {
        // A test that fails an ASSERT before FinishRequest leaves the worker joinable; joining
        // here keeps std::thread's destructor from calling std::terminate.
        if (worker.joinable()) {
            worker.join();
        }
    }
    // Starts SetSampleRate on the worker thread.
    void StartRequest(uint32_t rate, uint32_t timeoutMs)
    {
        // Reset for each request because tests loop over cases on one fixture;
        // ForeignMessagesDoNotStretchTheDeadline polls it while the call runs.
        done = false;
        worker = std::thread([this, rate, timeoutMs] {
            // result is read only after join, which orders it; done is atomic because it is read
            // while the worker still runs.
            result = client.SetSampleRate(rate, timeoutMs);
            done = true;
        });
    }
    OxluneStatus FinishRequest()
    {
        // StartRequest must have been called first, since joining a thread that is not joinable
        // throws std::system_error.
        worker.join();
        return result;
    }

    RawServer server;
    OxluneCplClient client;
    std::thread worker;
    std::atomic<bool> done{false};
    OxluneStatus result = 0;
};

TEST_F(ClientTest, SequenceNumbersSkipZeroWhenTheCounterWraps)
{
    struct Case {
        uint32_t counter;
        uint32_t expected;
    } cases[] = {{0xFFFFFFFF, 1}, {0xFFFFFFFE, 0xFFFFFFFF}, {0, 1}, {41, 42}};
    for (const Case& c : cases) {
        client.SetSequence(c.counter);
        StartRequest(44100, kGuardMs);
        OxluneMessage request;
        ASSERT_TRUE(server.WaitRequest(&request));
        EXPECT_EQ(c.expected, request.sequence) << c.counter;
        EXPECT_EQ(OXLUNE_MSG_SET_SAMPLE_RATE, request.code);
        EXPECT_EQ(4u, request.length);
        // Answering with the request's own sequence makes this the matching reply, and its status
        // comes back to the caller unchanged.
        ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_UNSUPPORTED_SAMPLE_RATE, request.sequence));
        EXPECT_EQ(OXLUNE_STATUS_UNSUPPORTED_SAMPLE_RATE, FinishRequest());
        EXPECT_EQ(c.expected, client.Sequence());
    }
}

TEST_F(ClientTest, StaleReplyIsDroppedAndTheWaitContinues)
{
    StartRequest(44100, kGuardMs);
    OxluneMessage request;
    ASSERT_TRUE(server.WaitRequest(&request));
    // Replies one below and seven above the sequence are stale; only the third matches, so the
    // client has to keep waiting past two wake-ups.
    ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_INTERNAL_ERROR, request.sequence - 1));
    ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_INTERNAL_ERROR, request.sequence + 7));
    ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_SOUND_DEVICE_IN_USE, request.sequence));
    EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, FinishRequest());

    // A stale reply and the expected one queued together behind one signal of the
    // auto-reset event: both are taken in the same wake-up.
    const uint32_t next = client.Sequence() + 1;
    // next is the sequence the coming call will use; with a zero timeout it can succeed only
    // because both replies are already queued.
    ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_INTERNAL_ERROR, next - 1));
    ASSERT_EQ(0u, server.Answer(request, OXLUNE_STATUS_NO_STREAMING_DEVICE, next));
    EXPECT_EQ(OXLUNE_STATUS_NO_STREAMING_DEVICE, client.SetSampleRate(44100, 0));
}

TEST_F(ClientTest, LateReplyTimesOutItsRequestAndIsDroppedByTheNext)
{
    // Nobody answers: the request times out.
    EXPECT_EQ(OXLUNE_STATUS_TIMEOUT, client.SetSampleRate(44100, 50));
    OxluneMessage first;
    ASSERT_TRUE(server.WaitRequest(&first));
    // The request has already timed out, so this reply stays queued and must be dropped by the
    // next request's sequence check.
    ASSERT_EQ(0u, server.Answer(first, OXLUNE_STATUS_INTERNAL_ERROR, first.sequence)); // late

    StartRequest(96000, kGuardMs);
    OxluneMessage second;
    ASSERT_TRUE(server.WaitRequest(&second));
    // The timed-out request still used up its sequence number.
    EXPECT_EQ(first.sequence + 1, second.sequence);
    ASSERT_EQ(0u, server.Answer(second, 0, second.sequence));
    EXPECT_EQ(0u, FinishRequest());
}

TEST_F(ClientTest, TimeoutZeroOnlySucceedsWithTheReplyAlreadyQueued)
{
    // Nothing is queued, so a zero timeout returns at once.
    EXPECT_EQ(OXLUNE_STATUS_TIMEOUT, client.SetSampleRate(44100, 0));
    OxluneMessage first;
    ASSERT_TRUE(server.WaitRequest(&first));
    // The reply to the next sequence number is queued (and the event signalled) before
    // the request is even sent.
    ASSERT_EQ(0u, server.Answer(first, OXLUNE_STATUS_NO_DEVICES, client.Sequence() + 1));
    // The queued reply carries Sequence() + 1, the number this call takes, so it is accepted
    // without waiting.
    EXPECT_EQ(OXLUNE_STATUS_NO_DEVICES, client.SetSampleRate(44100, 0));
}

TEST_F(ClientTest, ReplyCodeOtherThan2001IsAnUnexpectedCode)
{
    struct Case {
        uint32_t code;
        OxluneStatus result;
        OxluneStatus expected;
    } cases[] = {{12001, 0, OXLUNE_STATUS_UNEXPECTED_MSG_CODE},
                 {12001, OXLUNE_STATUS_INTERNAL_ERROR, OXLUNE_STATUS_UNEXPECTED_MSG_CODE},
                 {2001, OXLUNE_STATUS_NOT_ALLOWED, OXLUNE_STATUS_NOT_ALLOWED}};
    // Code 12001 is rejected whatever result it carries, even 0; only 2001 passes its result
    // through.
    for (const Case& c : cases) {
        StartRequest(44100, kGuardMs);
        OxluneMessage request;
        ASSERT_TRUE(server.WaitRequest(&request));
        ASSERT_EQ(0u, server.Answer(request, c.result, request.sequence, c.code));
        EXPECT_EQ(c.expected, FinishRequest()) << c.code;
    }
}

TEST_F(ClientTest, ChangeRequestsCarryTheirCodesAndPayloads)
{
    client.SetFixedTimeout(kGuardMs);
    struct Case {
        std::function<OxluneStatus()> call;
        uint32_t code;
        std::vector<uint8_t> payload;
    } cases[] = {
        {[&] { return client.SetSampleRate(0x0002B110, kGuardMs); }, 1001, {0x10, 0xB1, 0x02, 0}},
        {[&] { return client.SetBufferSizes(1, 2, 3); }, 1002, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
        {[&] { return client.SelectStreamingDevice({7, 8}, 1); }, 1003, {7, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0}},
        {[&] { return client.SetDsdMode(true, kGuardMs); }, 1004, {1}},
        {[&] { return client.SetPolicy(1, kGuardMs); }, 1005, {1, 0, 0, 0}},
    };
    // 32-bit fields are laid out little-endian, so 0x0002B110 becomes 10 B1 02 00; SetDsdMode
    // sends a single byte.
    for (const Case& c : cases) {
        // Starts at a value the call does not return here, so a call that never assigns fails the
        // IN_USE check.
        OxluneStatus status = 0xFFFFFFFF;
        std::thread caller([&] { status = c.call(); });
        OxluneMessage request;
        const bool got = server.WaitRequest(&request);
        // Answers only if the request arrived, and joins before any ASSERT so an early return does
        // not leave caller joinable.
        if (got) {
            EXPECT_EQ(0u, server.Answer(request, OXLUNE_STATUS_IN_USE, request.sequence)) << c.code;
        }
        caller.join();
        ASSERT_TRUE(got) << c.code;
        EXPECT_EQ(c.code, request.code);
        ASSERT_EQ(c.payload.size(), request.length) << c.code;
        EXPECT_EQ(0, std::memcmp(c.payload.data(), request.payload, c.payload.size())) << c.code;
        EXPECT_EQ(OXLUNE_STATUS_IN_USE, status) << c.code;
    }
}

TEST_F(ClientTest, RequestWithoutServerOrWithoutMessageEventFails)
{
    server.Disconnect();
    // The request is made only once the simulated kernel reports no server connection.
    ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() == 0; }));
    EXPECT_EQ(OXLUNE_STATUS_NO_SERVER, client.SetSampleRate(44100, kGuardMs));

    ASSERT_EQ(0u, server.Start(name.c_str()));
    OxluneCplClient window;
    ASSERT_EQ(0u, window.ConnectPanelWindow(name.c_str()));
    // Going by the test's name, a window connection has no message event, and the request reports
    // FAILED.
    EXPECT_EQ(OXLUNE_STATUS_FAILED, window.SetSampleRate(44100, kGuardMs));
    OxluneCplClient closed;
    // A client that never connected reports NOT_OPENED.
    EXPECT_EQ(OXLUNE_STATUS_NOT_OPENED, closed.SetSampleRate(44100, kGuardMs));
}

TEST_F(ClientTest, ForeignMessagesDoNotStretchTheDeadline)
{
    // The request waits 300 ms while a stale reply wakes it every 20 ms; if each wake-up restarted
    // the wait, the request would never end.
    StartRequest(44100, 300);
    OxluneMessage request;
    ASSERT_TRUE(server.WaitRequest(&request));
    // A steady stream of stale replies, each of which wakes the client, until the
    // request gives up; the hang guard ends the stream if it never does.
    const ULONGLONG guard = ::GetTickCount64() + kGuardMs;
    uint32_t sent = 0;
    while (!done && ::GetTickCount64() < guard) {
        // Refused once the request has ended, a stale reply wakes nobody: the loop ends by done.
        (void)server.Answer(request, OXLUNE_STATUS_INTERNAL_ERROR, request.sequence - 1);
        ++sent;
        ::Sleep(20);
    }
    // sent reports how many wake-ups the request survived.
    EXPECT_TRUE(done) << "the request outlived " << sent << " foreign messages";
    // No reply matched, so the result is still a timeout.
    EXPECT_EQ(OXLUNE_STATUS_TIMEOUT, FinishRequest());
}

} // namespace
