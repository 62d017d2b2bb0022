// The simulated ASIO engine: the smallest buffer size, and one stream moving audio through
// memory of this process as a client's, with the meters it feeds.
#include "SimKernelFixture.h"

#include "driverlib/OxluneRequests.h"
#include "simulator/SimAsioStream.h"
#include "winsupport/WnVirtualMemory.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace {

class SimAsioStreamTest : public SimKernelFixture {};

TEST_F(SimAsioStreamTest, MinimumSizeScalesWithTheRateAndRefusesOtherValues)
{
    Plug("KV1");
    SimTestClient server(name);
    ASSERT_EQ(0u, server.Connect(OXLUNE_ROLE_SERVER));
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES,
                               OxluneBufferSizesPayload{0, OXLUNE_ASIO_BUFFER_MINIMUM, 0}));
    EXPECT_EQ(64u, sim.Kernel().BufferSizes().asioSamples); // the default
    struct Case {
        uint32_t rate, minimum, samples, microseconds;
    } cases[] = {{48000, 16, 16, 333}, {48000, 32, 32, 666}, {44100, 32, 32, 725},
                 {96000, 16, 32, 333}, {96000, 32, 64, 666}, {192000, 16, 64, 333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, minimum " + std::to_string(c.minimum));
        ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_ANNOUNCE_SAMPLE_RATE, c.rate));
        ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, c.rate));
        ASSERT_EQ("ok", sim.Command("asio minimum " + std::to_string(c.minimum)));
        const OxluneBufferSizes sizes = sim.Kernel().BufferSizes();
        EXPECT_EQ(c.samples, sizes.asioSamples);
        EXPECT_EQ(c.microseconds, sizes.asioMicroseconds);
    }
    for (const char* bad : {"0", "8", "24", "128", "x"}) {
        EXPECT_EQ(0u, sim.Command(std::string("asio minimum ") + bad).rfind("error", 0)) << bad;
    }
    EXPECT_EQ(16u, sim.Kernel().AsioMinimum());
    // The other classes keep their sizes.
    ASSERT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_BUFFER_SIZES,
                               OxluneBufferSizesPayload{0, OXLUNE_ASIO_BUFFER_SMALL, 0}));
    EXPECT_EQ(128u * 4, sim.Kernel().BufferSizes().asioSamples);
}

// Memory of this process in the role of a client's allocation.
struct ClientBlock {
    explicit ClientBlock(size_t size) : data(memory.Allocate(size) == 0 ? static_cast<uint8_t*>(memory.Get()) : nullptr)
    {
    }
    // What a client does at the end; fails if the memory was not given back as it was.
    bool Free() { return memory.Release(); }
    uint64_t Address() const { return reinterpret_cast<uintptr_t>(data); }
    WnVirtualMemory memory;
    uint8_t* data;
};

TEST_F(SimAsioStreamTest, StreamMovesTheHalvesAndTheMetersShowTheirPeaks)
{
    const OxluneChannelKey device = Plug("KV1");
    sim.Kernel().ForceState(OXLUNE_STREAMING_RUNNING);
    std::vector<OxluneChannelInfo> inputs, outputs;
    sim.Kernel().Channels(&inputs, &outputs);
    ASSERT_FALSE(inputs.empty());
    ASSERT_FALSE(outputs.empty());

    constexpr uint32_t kHalf = 64;
    ClientBlock block(8), output(2 * kHalf * 4), input(2 * kHalf * 4);
    ASSERT_NE(nullptr, block.data);
    WnEvent switched;
    ASSERT_EQ(0u, switched.Create(false, false));
    // Half scale on output 1: -6.02 dB.
    for (uint32_t i = 0; i < 2 * kHalf; ++i) {
        const int32_t value = (i % 2 == 0) ? 0x40000000 : -0x40000000;
        std::memcpy(output.data + 4 * i, &value, 4);
    }
    {
        SimAsioStream stream(sim.Kernel(), 1, ::GetCurrentProcess());
        ASSERT_EQ(0u, stream.Register(block.Address(), reinterpret_cast<uintptr_t>(switched.Get()), kHalf));
        ASSERT_EQ(0u, stream.Enable(outputs[0].key0, outputs[0].key1));
        ASSERT_EQ(0u, stream.Enable(inputs[0].key0, inputs[0].key1));
        ASSERT_EQ(0u, stream.Attach(outputs[0].key0, outputs[0].key1, kHalf * 4, 4, output.Address()));
        ASSERT_EQ(0u, stream.Attach(inputs[0].key0, inputs[0].key1, kHalf * 4, 4, input.Address()));
        // Acknowledge every switch the way the driver's switch thread does.
        std::atomic<bool> acknowledging{true};
        std::atomic<int> acknowledged{0};
        std::thread host([&] {
            while (acknowledging) {
                if (::WaitForSingleObject(switched.Get(), 50) == WAIT_OBJECT_0) {
                    ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(block.data + 4));
                    ++acknowledged;
                }
            }
        });
        struct Finish {
            std::atomic<bool>& flag;
            std::thread& thread;
            SimAsioStream& stream;
            ~Finish()
            {
                stream.Stop();
                flag = false;
                thread.join();
            }
        } finish{acknowledging, host, stream};
        ASSERT_EQ(0u, stream.Start());
        for (int wait = 0; acknowledged < 6 && wait < 1000; ++wait) {
            ::Sleep(10);
        }
        ASSERT_GE(acknowledged.load(), 6);
        EXPECT_EQ(-602, stream.GetStats().outputPeak);
        EXPECT_EQ(-602, stream.GetStats().inputPeak);
        // Loopback: input 1 carries what output 1 played, in both halves.
        EXPECT_EQ(0, std::memcmp(output.data, input.data, 2 * kHalf * 4));

        // While it streams, the meter requests show the audio's peaks; an output's level
        // applies, a muted one shows silence.
        SimTestClient meters(name);
        ASSERT_EQ(0u, meters.Open());
        ASSERT_EQ(0u, meters.Bind(device.key0, device.key1));
        auto read = [&](uint32_t code, const OxluneChannelInfo& channel) {
            OxluneMeterEntry entry{};
            entry.point.kind = static_cast<uint8_t>(channel.key1 >> 8);
            entry.point.channel = static_cast<uint8_t>(channel.key1);
            EXPECT_EQ(0u, meters.Context().IoControl(code, &entry, sizeof(entry), &entry, sizeof(entry)));
            return entry.level;
        };
        EXPECT_EQ(-602, read(OXLUNE_IOCTL_GET_OUTPUT_METERS, outputs[0]));
        EXPECT_EQ(-602, read(OXLUNE_IOCTL_GET_INPUT_METERS, inputs[0]));
        OxluneMixerPoint point{};
        point.kind = static_cast<uint8_t>(outputs[0].key1 >> 8);
        point.channel = static_cast<uint8_t>(outputs[0].key1);
        ASSERT_EQ(0u, sim.Kernel().ChangeOutputControl(L"KV1", point, -300, false));
        EXPECT_EQ(-902, read(OXLUNE_IOCTL_GET_OUTPUT_METERS, outputs[0]));
        ASSERT_EQ(0u, sim.Kernel().ChangeOutputControl(L"KV1", point, 0, true));
        EXPECT_EQ(SimMixer::kSilence, read(OXLUNE_IOCTL_GET_OUTPUT_METERS, outputs[0]));
        // Not while streaming is down.
        sim.Kernel().ForceState(OXLUNE_STREAMING_DOWN);
        EXPECT_EQ(SimMixer::kSilence, read(OXLUNE_IOCTL_GET_INPUT_METERS, inputs[0]));
        stream.Stop();

        // Given up by the client: its memory is its own again, with what it held.
        EXPECT_EQ(0u, stream.Disable(inputs[0].key0, inputs[0].key1));
        EXPECT_EQ(0, std::memcmp(output.data, input.data, 2 * kHalf * 4));
        EXPECT_TRUE(input.Free());
        EXPECT_EQ(0u, stream.Unregister());
        EXPECT_TRUE(block.Free());
    }
    // The stream is gone; the output it still held stays usable.
    int32_t first = 0;
    std::memcpy(&first, output.data, 4);
    EXPECT_EQ(0x40000000, first);
}

// The clock hears a new rate from the model instead of asking for it: whichever way the
// rate changed, the running clock runs at it from the next switch on.
TEST_F(SimAsioStreamTest, ANewRateReachesTheRunningClockAtTheNextSwitch)
{
    Plug("KV1");
    SimTestClient server(name);
    ASSERT_EQ(0u, server.Connect(OXLUNE_ROLE_SERVER));
    sim.Kernel().ForceState(OXLUNE_STREAMING_RUNNING);
    constexpr uint32_t kHalf = 64;
    ClientBlock block(8);
    ASSERT_NE(nullptr, block.data);
    WnEvent switched;
    ASSERT_EQ(0u, switched.Create(false, false));
    SimAsioStream stream(sim.Kernel(), 1, ::GetCurrentProcess());
    ASSERT_EQ(0u, stream.Register(block.Address(), reinterpret_cast<uintptr_t>(switched.Get()), kHalf));
    std::atomic<bool> acknowledging{true};
    std::atomic<int> acknowledged{0};
    std::thread host([&] {
        while (acknowledging) {
            if (::WaitForSingleObject(switched.Get(), 50) == WAIT_OBJECT_0) {
                ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(block.data + 4));
                ++acknowledged;
            }
        }
    });
    struct Finish {
        std::atomic<bool>& flag;
        std::thread& thread;
        SimAsioStream& stream;
        ~Finish()
        {
            stream.Stop();
            flag = false;
            thread.join();
        }
    } finish{acknowledging, host, stream};
    ASSERT_EQ(0u, stream.Start());
    // The rate of the switch after the one that may have been on its way.
    auto rateAtNextSwitch = [&] {
        const int from = acknowledged;
        for (int wait = 0; acknowledged < from + 2 && wait < 1000; ++wait) {
            ::Sleep(10);
        }
        EXPECT_GE(acknowledged.load(), from + 2);
        return stream.ClockRate();
    };
    EXPECT_EQ(48000u, rateAtNextSwitch());
    const struct Case {
        const char* how;
        std::function<void()> change;
        uint32_t rate;
    } cases[] = {
        {"applied by the server",
         [&] {
             sim.Kernel().ForceState(OXLUNE_STREAMING_READY);
             EXPECT_EQ(0u, server.Write(OXLUNE_IOCTL_APPLY_SAMPLE_RATE, uint32_t{96000}));
             sim.Kernel().ForceState(OXLUNE_STREAMING_RUNNING);
         },
         96000},
        {"gone from the rate list", [&] { EXPECT_EQ("ok", sim.Command("rates 44100 88200")); }, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.change();
        EXPECT_EQ(c.rate, rateAtNextSwitch());
    }
    stream.Stop();
    EXPECT_EQ(0u, stream.Unregister());
    EXPECT_TRUE(block.Free());
}

} // namespace
