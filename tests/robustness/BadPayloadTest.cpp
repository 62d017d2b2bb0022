// Bad payloads against the server loop, the library's server and the service's: every
// request code with sizes around its own, unknown codes, and messages of the wrong type.
// Each gets its status, and the server answers the next good request.
#include "RobustSupport.h"

#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneRequests.h"
#include "RobustService.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Which server runs the loop: the library's own, or the service's with its two requests.
enum class ServerKind { Library, Service };
// Lets googletest print the parameter by name in failure messages instead of as a raw integer.
void PrintTo(ServerKind kind, std::ostream* out)
{
    *out << (kind == ServerKind::Library ? "library server" : "service server");
}

// One bad request: its code, the payload length it claims, and the status its reply must carry.
struct SizeCase {
    uint32_t code;
    uint32_t length;
    OxluneStatus expected;
};

// Builds the bad requests for the given server. For each known code, lengths 0 and size-1 get
// INVALID_MSG_SIZE, while size+1 and 512 get INVALID_LENGTH. For SET_BUFFER_SIZES (size 12) that
// gives lengths 0 and 11, then 13 and 512. Every unknown code is sent with lengths 0, 4 and 512
// and gets INVALID_COMMAND. The library server has 19 known and 33 unknown cases; the service
// server has 27 of each.
std::vector<SizeCase> SizeCases(ServerKind kind)
{
    // A request code paired with the exact payload size its server accepts.
    struct Known {
        uint32_t code;
        uint32_t size;
    };
    std::vector<Known> known = {
        {OXLUNE_MSG_SET_SAMPLE_RATE, 4}, {OXLUNE_MSG_SET_BUFFER_SIZES, 12}, {OXLUNE_MSG_SELECT_STREAMING_DEVICE, 12},
        {OXLUNE_MSG_SET_DSD_MODE, 1},    {OXLUNE_MSG_SET_POLICY, 4},
    };
    std::vector<uint32_t> unknown = {0u, 1000u, 1006u, 2001u, 3010u, 11000u, 11003u, 12001u, 0xFFFFFFFFu};
    // Only the service server handles the two WDM configuration codes, so for the library server
    // they count as unknown.
    if (kind == ServerKind::Service) {
        known.push_back({OXLUNE_MSG_SET_WDM_CONFIGURATION, 16});
        known.push_back({OXLUNE_MSG_GET_WDM_CONFIGURATION, 16});
    } else {
        unknown.push_back(OXLUNE_MSG_SET_WDM_CONFIGURATION);
        unknown.push_back(OXLUNE_MSG_GET_WDM_CONFIGURATION);
    }
    std::vector<SizeCase> cases;
    for (const Known& k : known) {
        cases.push_back({k.code, 0, OXLUNE_STATUS_INVALID_MSG_SIZE});
        // For a size of 1, size-1 is 0, which the line above already covers.
        if (k.size > 1) {
            cases.push_back({k.code, k.size - 1, OXLUNE_STATUS_INVALID_MSG_SIZE});
        }
        cases.push_back({k.code, k.size + 1, OXLUNE_STATUS_INVALID_LENGTH});
        cases.push_back({k.code, 512, OXLUNE_STATUS_INVALID_LENGTH});
    }
    for (uint32_t code : unknown) {
        for (uint32_t length : {0u, 4u, 512u}) {
            cases.push_back({code, length, OXLUNE_STATUS_INVALID_COMMAND});
        }
    }
    return cases;
}

class BadPayloadFixture : public RobustSimFixture {
protected:
    // Installed before the simulator starts, so the wrapper is already in place for the server's
    // first receive.
    void BeforeStart() override
    {
        // Messages handed to the server's next receive before its real queue: the only way a
        // reply or notification record can reach a server's message queue.
        SimDriver::RequestHandler inner = sim.Handler(OXLUNE_IOCTL_RECEIVE_MESSAGE);
        // `inner` is captured by value, so the original receive handler still serves every call
        // the wrapper does not intercept.
        sim.SetHandler(OXLUNE_IOCTL_RECEIVE_MESSAGE, [this, inner](SimConnection& c, SimRequest& r) -> uint32_t {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A record is injected only for the server's own connection, only when a whole
                // message fits, and only for a receive with no input. Every other receive goes to
                // the real queue untouched.
                if (!m_injected.empty() && c.id == sim.Kernel().ServerConnectionId() &&
                    r.outCapacity >= sizeof(OxluneMessage) && r.inSize == 0) {
                    std::memcpy(r.out, &m_injected.front(), sizeof(OxluneMessage));
                    r.bytesReturned = sizeof(OxluneMessage);
                    m_injected.pop_front();
                    return 0;
                }
            }
            // The lock is released before this call, so a receive blocked in the real queue does
            // not stop Inject from adding records.
            return inner(c, r);
        });
    }
    explicit BadPayloadFixture(ServerKind serverKind) : kind(serverKind) {}
    // The server must have registered with the kernel before the client connects. Otherwise the
    // first request could find no server.
    void SetUp() override
    {
        RobustSimFixture::SetUp();
        registryPath = TestRegistryPath();
        if (kind == ServerKind::Service) {
            server = std::make_unique<TestCustomServer>(name, registryPath);
        } else {
            server = std::make_unique<OxluneNamedServer>(name);
        }
        loop = std::make_unique<ServerLoop>(*server);
        loop->Start();
        ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0; }));
        ASSERT_EQ(0u, client.ConnectPanel(name.c_str()));
    }
    // The client disconnects first, then the loop stops. The loop is destroyed before the server,
    // because it was built on a reference to `*server`.
    void TearDown() override
    {
        client.Disconnect();
        if (loop) {
            loop->Stop();
        }
        loop.reset();
        server.reset();
        RemoveTestRegistryPath(registryPath);
    }
    // Queues a record that the server's next eligible receive returns instead of reading its real
    // queue. Records are handed out in the order they are added.
    void Inject(const OxluneMessage& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_injected.push_back(message);
    }
    // The good request after every bad one: the current rate again, answered with success.
    void ExpectGoodRequestAnswered()
    {
        EXPECT_EQ(0u, client.SetSampleRate(sim.Kernel().CurrentRate(), kGuardMs));
    }

    // Fixed at construction, because it chooses the server type in SetUp.
    const ServerKind kind;
    std::wstring registryPath;
    std::unique_ptr<OxluneServer> server;
    std::unique_ptr<ServerLoop> loop;
    OxluneCplClient client;

private:
    // Guards `m_injected`, which the test thread fills through Inject and the receive handler
    // drains during the server's receive.
    std::mutex m_mutex;
    std::deque<OxluneMessage> m_injected;
};

class BadPayloadTest : public BadPayloadFixture, public ::testing::WithParamInterface<ServerKind> {
protected:
    // GetParam is already valid in the constructor, so the parameter decides the server kind
    // before SetUp runs.
    BadPayloadTest() : BadPayloadFixture(GetParam()) {}
};

TEST_P(BadPayloadTest, EverySizeAndUnknownCodeGetsItsStatusAndTheServerGoesOn)
{
    // The generator is seeded from RobustSeed, so the same seed reproduces the same payload bytes.
    std::mt19937 random(RobustSeed());
    for (const SizeCase& c : SizeCases(GetParam())) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " length " + std::to_string(c.length));
        OxluneMessage request;
        request.Init(OXLUNE_MSG_TYPE_REQUEST, c.code);
        for (uint32_t i = 0; i < c.length; ++i) {
            request.payload[i] = static_cast<uint8_t>(random());
        }
        // The claimed length is set after the bytes are written, and it is not checked against the
        // code, so the server sees exactly the bad size.
        request.length = c.length;
        OxluneMessage reply;
        ASSERT_EQ(0u, client.Request(request, &reply, kGuardMs));
        // Every bad request still gets a generic reply with the same sequence, its status and no
        // payload.
        EXPECT_EQ(static_cast<uint32_t>(OXLUNE_MSG_TYPE_REPLY), reply.type);
        EXPECT_EQ(static_cast<uint32_t>(OXLUNE_MSG_REPLY), reply.code);
        EXPECT_EQ(request.sequence, reply.sequence);
        EXPECT_EQ(c.expected, reply.result) << StatusName(reply.result);
        EXPECT_EQ(0u, reply.length);
        ExpectGoodRequestAnswered();
    }
}

TEST_P(BadPayloadTest, ClientsCannotSendRepliesNotificationsOrUnknownTypes)
{
    const struct {
        uint32_t type;
        OxluneStatus expected;
    } cases[] = {
        {OXLUNE_MSG_TYPE_REPLY, OXLUNE_STATUS_NOT_ALLOWED},
        {OXLUNE_MSG_TYPE_NOTIFICATION, OXLUNE_STATUS_NOT_ALLOWED},
        {OXLUNE_MSG_TYPE_NONE, OXLUNE_STATUS_INVALID_MSG_TYPE},
        {4, OXLUNE_STATUS_INVALID_MSG_TYPE},
        {0xFFFFFFFFu, OXLUNE_STATUS_INVALID_MSG_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        OxluneMessage message;
        message.Init(c.type, OXLUNE_MSG_SET_SAMPLE_RATE);
        // The expression after `<<` is evaluated only when the expectation fails, so a second
        // message is sent only then.
        EXPECT_EQ(c.expected, client.SendMessage(message)) << StatusName(client.SendMessage(message));
        ExpectGoodRequestAnswered();
    }
}

TEST_P(BadPayloadTest, RepliesAndNotificationsInTheServerQueueAreDroppedUnanswered)
{
    // Replies and notifications cannot be sent by a client, as the test above shows. They are
    // placed directly in the server's queue instead.
    for (uint32_t type : {OXLUNE_MSG_TYPE_REPLY, OXLUNE_MSG_TYPE_NOTIFICATION}) {
        SCOPED_TRACE("type " + std::to_string(type));
        OxluneMessage stray;
        stray.Init(type, OXLUNE_MSG_SET_POLICY);
        stray.length = 4;
        stray.sequence = 0x7FFFFFFF; // a reply to it would reach the client under this number
        Inject(stray);
        OxluneMessage request;
        request.Init(OXLUNE_MSG_TYPE_REQUEST, OXLUNE_MSG_SET_SAMPLE_RATE);
        const uint32_t rate = sim.Kernel().CurrentRate();
        ASSERT_EQ(0u, request.SetPayload(&rate, sizeof(rate)));
        OxluneMessage reply;
        ASSERT_EQ(0u, client.Request(request, &reply, kGuardMs));
        // The good request sent after the stray record gets its own successful reply.
        EXPECT_EQ(0u, reply.result);
        // Nothing else was answered: the queue holds no reply for the stray record.
        OxluneMessage extra;
        // Drains whatever else reached the client until ReceiveMessage returns nonzero. A reply
        // here could only be an answer to the stray record.
        while (client.ReceiveMessage(&extra) == 0) {
            EXPECT_NE(static_cast<uint32_t>(OXLUNE_MSG_TYPE_REPLY), extra.type) << "sequence " << extra.sequence;
        }
    }
}

// The service's two requests with the right size: an unknown key, a configuration that
// does not exist, and the answer for the device the server has.
class ServiceRequestTest : public BadPayloadFixture {
protected:
    ServiceRequestTest() : BadPayloadFixture(ServerKind::Service) {}
};

TEST_F(ServiceRequestTest, ConfigurationRequestsCheckKeyAndConfiguration)
{
    // Assumes the simulator reports at least one device. Its keys identify the only configuration
    // the server can find.
    const OxluneDeviceRecord device = sim.Kernel().Devices().front();
    struct Case {
        const char* what;
        uint32_t code;
        OxluneWdmConfigurationPayload payload;
        OxluneStatus expected;
        uint32_t replyCode;
        uint32_t replyLength;
    } cases[] = {
        {"set, unknown key", OXLUNE_MSG_SET_WDM_CONFIGURATION, {device.key0 ^ 0x5A5A, device.key1, 0, 0},
         OXLUNE_STATUS_OBJECT_NOT_FOUND, OXLUNE_MSG_REPLY, 0},
        {"get, unknown key", OXLUNE_MSG_GET_WDM_CONFIGURATION, {device.key0, device.key1 + 1, 0, 0},
         OXLUNE_STATUS_OBJECT_NOT_FOUND, OXLUNE_MSG_REPLY, 0},
        {"set, render 1", OXLUNE_MSG_SET_WDM_CONFIGURATION, {device.key0, device.key1, 1, 0},
         OXLUNE_STATUS_INVALID_PARAMETER, OXLUNE_MSG_REPLY, 0},
        {"set, capture all ones", OXLUNE_MSG_SET_WDM_CONFIGURATION, {device.key0, device.key1, 0, 0xFFFFFFFFu},
         OXLUNE_STATUS_INVALID_PARAMETER, OXLUNE_MSG_REPLY, 0},
        {"get, ignored words", OXLUNE_MSG_GET_WDM_CONFIGURATION, {device.key0, device.key1, 7, 9}, 0,
         OXLUNE_MSG_WDM_CONFIGURATION_REPLY, 16},
        {"set, 0 0", OXLUNE_MSG_SET_WDM_CONFIGURATION, {device.key0, device.key1, 0, 0}, 0, OXLUNE_MSG_REPLY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OxluneMessage request;
        request.Init(OXLUNE_MSG_TYPE_REQUEST, c.code);
        ASSERT_EQ(0u, request.SetPayload(&c.payload, sizeof(c.payload)));
        OxluneMessage reply;
        ASSERT_EQ(0u, client.Request(request, &reply, kGuardMs));
        EXPECT_EQ(request.sequence, reply.sequence);
        EXPECT_EQ(c.expected, reply.result) << StatusName(reply.result);
        EXPECT_EQ(c.replyCode, reply.code);
        // The length is asserted first, so the payload is copied only when all 16 bytes were
        // returned.
        ASSERT_EQ(c.replyLength, reply.length);
        if (c.replyLength != 0) {
            OxluneWdmConfigurationPayload answer{};
            std::memcpy(&answer, reply.payload, sizeof(answer));
            EXPECT_EQ(device.key0, answer.key0);
            EXPECT_EQ(device.key1, answer.key1);
            EXPECT_EQ(0u, answer.renderConfiguration);
            EXPECT_EQ(0u, answer.captureConfiguration);
        }
        ExpectGoodRequestAnswered();
    }
}

// Runs every BadPayloadTest once for each server kind. The name generator gives test names ending
// in `/Library` and `/Service`.
INSTANTIATE_TEST_SUITE_P(Servers, BadPayloadTest, ::testing::Values(ServerKind::Library, ServerKind::Service),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                             return info.param == ServerKind::Library ? std::string("Library")
                                                                      : std::string("Service");
                         });

} // namespace
