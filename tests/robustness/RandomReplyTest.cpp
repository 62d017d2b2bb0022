// Randomized replies of the control device against the library's parsing: counts above
// the tables (8 devices, 96 channels, 12 rates, 12 formats), short byte counts, names
// without their terminator, message records whose length does not hold together. Every
// result the library hands on stays within what arrived and within its record.
#include "RobustSupport.h"

#include "driverlib/OxluneRequests.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <cstring>
#include <vector>

namespace {

// A buffer with a guard area after the record: nothing may be written past the record.
template <class T> struct Guarded {
    T record;
    uint8_t guard[64];
    void Fill()
    {
        std::memset(&record, 0xCD, sizeof(record));
        std::memset(guard, 0xA5, sizeof(guard));
    }
    bool GuardIntact() const
    {
        for (uint8_t b : guard) {
            if (b != 0xA5) {
                return false;
            }
        }
        return true;
    }
};

class RandomReplyTest : public RobustSimFixture {
protected:
    void BeforeStart() override
    {
        m_seed = RobustSeed();
        for (uint32_t code : {OXLUNE_IOCTL_QUERY_DEVICES, OXLUNE_IOCTL_GET_INPUT_CHANNELS,
                              OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, OXLUNE_IOCTL_GET_SAMPLE_RATES,
                              OXLUNE_IOCTL_GET_CHANNEL_INFO, OXLUNE_IOCTL_GET_STREAMING_STATUS,
                              OXLUNE_IOCTL_GET_BUFFER_SIZES, OXLUNE_IOCTL_GET_ERROR_COUNTERS, OXLUNE_IOCTL_GET_POLICY,
                              OXLUNE_IOCTL_RECEIVE_MESSAGE, OXLUNE_IOCTL_RECEIVE_NOTIFICATION}) {
            sim.SetHandler(code, [this](SimConnection& c, SimRequest& r) { return Randomize(c.id, r); });
        }
    }

    // The randomized replies of one connection: their own stream (seed + the connection's
    // place in the test), so that every connection's sequence replays, the byte count of
    // the last reply for the checks of the thread that owns the connection, and how many
    // replies the connection really received.
    struct Stream {
        std::mt19937 random;
        std::atomic<uint32_t> returned{0};
        std::atomic<uint32_t> replies{0};
    };

    // Connects a driver and gives its connection the stream seed + index.
    Stream* Connect(OxluneDriver& driver, uint32_t index)
    {
        std::vector<uint32_t> known;
        for (const auto& c : sim.Connections()) {
            known.push_back(c->id);
        }
        if (driver.Connect(name.c_str(), true, true) != 0) {
            return nullptr;
        }
        for (const auto& c : sim.Connections()) {
            if (std::find(known.begin(), known.end(), c->id) == known.end()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto stream = std::make_unique<Stream>();
                stream->random.seed(m_seed + index);
                Stream* result = stream.get();
                m_streams[c->id] = std::move(stream);
                return result;
            }
        }
        return nullptr;
    }

    // Random bytes, a count word that is often far above any table, a random length
    // (often short), and now and then a failure status.
    uint32_t Randomize(uint32_t connection, SimRequest& r)
    {
        Stream* stream = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_streams.find(connection);
            if (found == m_streams.end()) {
                return OXLUNE_STATUS_FAILED; // a connection the test does not drive
            }
            stream = found->second.get();
        }
        // Only this connection's thread waits for this reply: its stream needs no lock.
        ++stream->replies;
        std::mt19937& random = stream->random;
        if (random() % 16 == 0) {
            stream->returned = 0;
            return OXLUNE_STATUS_FAILED;
        }
        for (uint32_t i = 0; i < r.outCapacity; ++i) {
            r.out[i] = static_cast<uint8_t>(random());
        }
        if (r.outCapacity >= 8) {
            // The count sits in word 0 (lists) or word 1 (rates); a message's length in word 1.
            const uint32_t counts[] = {0, 1, 8, 9, 12, 13, 96, 97, 512, 513, 0xFFFFFFFFu, static_cast<uint32_t>(random())};
            const uint32_t word = counts[random() % 12];
            std::memcpy(r.out + 4 * (random() % 2), &word, sizeof(word));
            if (random() % 2 == 0) {
                const uint32_t header = kOxluneMessageHeaderSize;
                std::memcpy(r.out, &header, sizeof(header)); // a plausible message header
            }
        }
        uint32_t returned = r.outCapacity;
        switch (random() % 4) {
        case 0:
            returned = r.outCapacity == 0 ? 0 : random() % r.outCapacity; // short
            break;
        case 1:
            returned = r.outCapacity < 8 ? r.outCapacity : random() % 64; // very short
            break;
        default:
            break;
        }
        r.bytesReturned = returned;
        stream->returned = returned;
        return 0;
    }

    template <class Text> static bool Terminated(const Text& field)
    {
        for (auto c : field) {
            if (c == 0) {
                return true;
            }
        }
        return false;
    }

    // Failures of the connection threads, reported by the test's own thread; past the
    // first few they are counted, not kept.
    void Fail(const char* what, uint32_t thread, uint32_t round)
    {
        if (++m_failures <= 10) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failureTexts.push_back(std::string(what) + " on connection " + std::to_string(thread) + " in round " +
                                     std::to_string(round));
        }
    }
    void ReportFailures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& text : m_failureTexts) {
            ADD_FAILURE() << text;
        }
    }

    // One connection's rounds; every round asks each parsing path once: 12 randomized
    // replies (the device list twice, once for the refresh; the devices that a refresh
    // opens have connections of their own, which get no randomized replies).
    void Rounds(uint32_t thread, OxluneDriver& driver, Stream& stream, uint32_t rounds);

    std::atomic<uint32_t> m_failures{0};

private:
    std::mutex m_mutex;
    uint32_t m_seed = 0;
    std::map<uint32_t, std::unique_ptr<Stream>> m_streams;
    std::vector<std::string> m_failureTexts;
};

void RandomReplyTest::Rounds(uint32_t thread, OxluneDriver& driver, Stream& stream, uint32_t rounds)
{
    for (uint32_t round = 0; round < rounds; ++round) {
        {
            Guarded<OxluneDeviceList> list;
            list.Fill();
            if (driver.QueryDevices(&list.record) == 0) {
                if (list.record.count > kOxluneMaxDevices ||
                    4 + list.record.count * sizeof(OxluneDeviceRecord) > stream.returned.load()) {
                    Fail("device count beyond the table or the reply", thread, round);
                }
                for (uint32_t i = 0; i < list.record.count && i < kOxluneMaxDevices; ++i) {
                    if (!Terminated(list.record.devices[i].serialNumber) || !Terminated(list.record.devices[i].name)) {
                        Fail("device text without terminator", thread, round);
                    }
                }
            }
            if (!list.GuardIntact()) {
                Fail("device list written past its record", thread, round);
            }
        }
        for (int direction = 0; direction < 2; ++direction) {
            Guarded<OxluneChannelList> list;
            list.Fill();
            const OxluneStatus status =
                direction == 0 ? driver.GetInputChannels(&list.record) : driver.GetOutputChannels(&list.record);
            if (status == 0 && (list.record.count > kOxluneMaxChannels ||
                                4 + list.record.count * sizeof(OxluneChannelKey) > stream.returned.load())) {
                Fail("channel count beyond the table or the reply", thread, round);
            }
            if (!list.GuardIntact()) {
                Fail("channel list written past its record", thread, round);
            }
        }
        {
            Guarded<OxluneSampleRates> rates;
            rates.Fill();
            if (driver.GetSampleRates(&rates.record) == 0 &&
                (rates.record.count > kOxluneMaxSampleRates || 8 + rates.record.count * 4 > stream.returned.load())) {
                Fail("rate count beyond the table or the reply", thread, round);
            }
            if (!rates.GuardIntact()) {
                Fail("rates written past their record", thread, round);
            }
        }
        {
            Guarded<OxluneChannelInfo> info;
            info.Fill();
            if (driver.GetChannelInfo({1, 2}, &info.record) == 0 &&
                (stream.returned.load() < sizeof(OxluneChannelInfo) || !Terminated(info.record.name))) {
                Fail("channel info short or without terminator", thread, round);
            }
            Guarded<OxluneStreamingStatus> status;
            status.Fill();
            if (driver.GetStreamingStatus(&status.record) == 0 && stream.returned.load() < sizeof(OxluneStreamingStatus)) {
                Fail("short streaming status taken as whole", thread, round);
            }
            Guarded<OxluneBufferSizes> sizes;
            sizes.Fill();
            if (driver.GetBufferSizes(&sizes.record) == 0 && stream.returned.load() < sizeof(OxluneBufferSizes)) {
                Fail("short buffer sizes taken as whole", thread, round);
            }
            Guarded<OxluneErrorCounters> counters;
            counters.Fill();
            if (driver.GetErrorCounters(&counters.record) == 0 && stream.returned.load() < sizeof(OxluneErrorCounters)) {
                Fail("short error counters taken as whole", thread, round);
            }
            uint32_t policy = 0;
            if (driver.GetPolicy(&policy) == 0 && stream.returned.load() < sizeof(policy)) {
                Fail("short policy taken as whole", thread, round);
            }
            if (!info.GuardIntact() || !status.GuardIntact() || !sizes.GuardIntact() || !counters.GuardIntact()) {
                Fail("record written past its end", thread, round);
            }
        }
        for (int queue = 0; queue < 2; ++queue) {
            Guarded<OxluneMessage> message;
            message.Fill();
            const OxluneStatus status =
                queue == 0 ? driver.ReceiveMessage(&message.record) : driver.ReceiveNotification(&message.record);
            if (status == 0 && message.record.type != OXLUNE_MSG_TYPE_NONE &&
                (message.record.length > kOxluneMessageMaxPayload ||
                 kOxluneMessageHeaderSize + message.record.length > stream.returned.load())) {
                Fail("message handed on beyond what arrived", thread, round);
            }
            if (!message.GuardIntact()) {
                Fail("message written past its record", thread, round);
            }
        }
        {
            bool changed = false;
            // Random replies may fail it; what is checked is the count it leaves.
            (void)driver.RefreshDevices(&changed);
            if (driver.GetDeviceCount() > kOxluneMaxDevices) {
                Fail("more devices than the table", thread, round);
            }
        }
    }
}

TEST_F(RandomReplyTest, NothingIsHandedOnBeyondWhatArrivedOrBeyondItsTable)
{
    // 12 replies a round on each of several connections at once: 100,800 in all. The count
    // is what the connections really received, so a path that stops asking shows.
    constexpr uint32_t kConnections = 4;
    const uint32_t rounds = RobustScaled(2100);
    std::vector<std::unique_ptr<OxluneDriver>> drivers;
    std::vector<Stream*> streams;
    for (uint32_t t = 0; t < kConnections; ++t) {
        drivers.push_back(std::make_unique<OxluneDriver>());
        streams.push_back(Connect(*drivers.back(), t));
        ASSERT_NE(nullptr, streams.back()) << "connection " << t;
    }
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kConnections; ++t) {
        threads.emplace_back([&, t] { Rounds(t, *drivers[t], *streams[t], rounds); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ReportFailures();
    EXPECT_EQ(0u, m_failures.load());
    uint64_t replies = 0;
    for (uint32_t t = 0; t < kConnections; ++t) {
        std::printf("connection %lu: %lu randomized replies\n", static_cast<unsigned long>(t),
                    static_cast<unsigned long>(streams[t]->replies.load()));
        replies += streams[t]->replies.load();
    }
    EXPECT_GE(replies, uint64_t{RobustScaled(100000)});
}

} // namespace
