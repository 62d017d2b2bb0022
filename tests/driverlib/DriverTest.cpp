/*
 * Exercises OxluneDriver against the simulator: how RefreshDevices keeps, rebinds, creates and
 * drops device objects as the enumeration changes, the SetEvents calls made by Connect and
 * Disconnect, the role connects, the notification receive loops and the driver-wide queries.
 * Several tests replace a simulator handler to script a reply the kernel model would not give, and
 * others queue a one-shot failure with a fail-next command. Objects shared between a test body and
 * a handler are held by shared_ptr.
 */
#include "LibFixture.h"

#include "driverlib/OxluneDriver.h"

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The device list tests: the kernel model's enumeration, optionally passed through a
// transformation (reorder, change keys, inflate the count).
class DriverTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Every test starts with the fixture's driver connected without message or notification
        // events.
        ASSERT_EQ(0u, driver.Connect(name.c_str(), false, false));
    }
    // Each query rebuilds the list from the kernel model's current devices in its order, lets fn
    // edit it and returns the whole list. Reading sim at call time lets later plugs and unplugs
    // show through.
    void TransformEnumeration(std::function<void(OxluneDeviceList&)> fn)
    {
        sim.SetHandler(OXLUNE_IOCTL_QUERY_DEVICES, [this, fn](SimConnection&, SimRequest& r) -> uint32_t {
            if (r.outCapacity < sizeof(OxluneDeviceList)) {
                return OXLUNE_STATUS_INVALID_OUTBUFFER_SIZE;
            }
            OxluneDeviceList list;
            std::memset(&list, 0, sizeof(list));
            const std::vector<OxluneDeviceRecord> records = sim.Kernel().Devices();
            for (const OxluneDeviceRecord& record : records) {
                list.devices[list.count++] = record;
            }
            fn(list);
            std::memcpy(r.out, &list, sizeof(list));
            r.bytesReturned = sizeof(list);
            return 0;
        });
    }
    // Serial numbers in the driver's current order; GetDevice must return non-null for every index
    // below the count.
    std::vector<std::wstring> Serials() const
    {
        std::vector<std::wstring> serials;
        for (uint32_t i = 0; i < driver.GetDeviceCount(); ++i) {
            serials.push_back(driver.GetDevice(i)->Record().serialNumber);
        }
        return serials;
    }
    // Open connections to the simulator: the driver's own plus one per opened device, as the tests
    // count them.
    size_t ConnectionCount() { return sim.Connections().size(); }

    OxluneDriver driver;
};

TEST_F(DriverTest, SameDevicesInANewOrderKeepTheirObjectsAndReportNoChange)
{
    uint32_t keyA0 = 0, keyA1 = 0;
    ASSERT_NO_FATAL_FAILURE(Plug("KVA", &keyA0, &keyA1));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB"));
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    ASSERT_EQ((std::vector<std::wstring>{L"KVA", L"KVB"}), Serials());
    OxluneDevice* a = driver.GetDevice(0);
    OxluneDevice* b = driver.GetDevice(1);

    // Reversed: still the same devices, the records replaced.
    TransformEnumeration([](OxluneDeviceList& list) {
        std::swap(list.devices[0], list.devices[1]);
        // After the swap A sits at index 1 with its streaming flag flipped, so only its record
        // differs while keys and serial match.
        list.devices[1].flags ^= OXLUNE_DEVICE_FLAG_STREAMING;
    });
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_FALSE(changed);
    ASSERT_EQ((std::vector<std::wstring>{L"KVB", L"KVA"}), Serials());
    EXPECT_EQ(b, driver.GetDevice(0));
    EXPECT_EQ(a, driver.GetDevice(1));
    EXPECT_TRUE(a->IsOpen());
    EXPECT_EQ(a, driver.FindDevice({keyA0, keyA1}));
    // The kernel's own list was not swapped, so its entry 0 is A with the flag unflipped.
    EXPECT_NE(sim.Kernel().Devices()[0].flags, a->Record().flags) << "the record was replaced";
    EXPECT_EQ(nullptr, driver.GetDevice(2));

    // Under key words the driver does not know, A cannot be bound again: it is left out.
    TransformEnumeration([](OxluneDeviceList& list) { list.devices[0].key0 += 100; });
    // A's entry now matches no known key and drops out; losing a device counts as a change.
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::wstring>{L"KVB"}), Serials());
}

TEST_F(DriverTest, DeviceRepluggedBetweenTwoRefreshesKeepsItsObjectBoundToTheNewKey)
{
    // An unplug and a replug that one refresh sees as one: the serial is the same, the key
    // words are new, and the handle bound to the old key answers nothing any more.
    uint32_t old0 = 0, old1 = 0;
    ASSERT_NO_FATAL_FAILURE(Plug("KVA", &old0, &old1));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB"));
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    OxluneDevice* a = driver.GetDevice(0);
    OxluneStreamFormatList formats{};
    // A first request proves A's handle works before the replug.
    ASSERT_EQ(0u, a->GetStreamFormats(&formats));

    Command("unplug KVA");
    uint32_t new0 = 0, new1 = 0;
    ASSERT_NO_FATAL_FAILURE(Plug("KVA", &new0, &new1));
    // The rebinding below proves nothing unless the replug gave new key words.
    ASSERT_FALSE(new0 == old0 && new1 == old1);
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed) << "the device is new to the driver: its users set it up again";
    ASSERT_EQ((std::vector<std::wstring>{L"KVB", L"KVA"}), Serials());
    EXPECT_EQ(a, driver.GetDevice(1)) << "the same device keeps its object";
    EXPECT_EQ(a, driver.FindDevice({new0, new1}));
    EXPECT_EQ(0u, a->GetStreamFormats(&formats)) << "its requests reach the device again";
    // Back to 3 (driver, B and A's new handle) only once the old handle has closed; PollUntil
    // waits for the count to settle.
    EXPECT_TRUE(PollUntil([&] { return ConnectionCount() == 3; })) << "the old handle was closed";

    // Settled: no change.
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_FALSE(changed);
}

TEST_F(DriverTest, TwoDevicesOfOneIdentityListedInANewOrderKeepTheirObjects)
{
    // Same vendor and product, both without a serial: only the key words tell them apart.
    uint32_t keyA0 = 0, keyA1 = 0, keyB0 = 0, keyB1 = 0;
    ASSERT_NO_FATAL_FAILURE(Plug("KVA", &keyA0, &keyA1));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB", &keyB0, &keyB1));
    // Clears every serial so that only the key words can match devices.
    const auto noSerials = [](OxluneDeviceList& list) {
        for (uint32_t i = 0; i < list.count; ++i) {
            std::memset(list.devices[i].serialNumber, 0, sizeof(list.devices[i].serialNumber));
        }
    };
    TransformEnumeration(noSerials);
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    ASSERT_EQ(2u, driver.GetDeviceCount());
    OxluneDevice* a = driver.FindDevice({keyA0, keyA1});
    OxluneDevice* b = driver.FindDevice({keyB0, keyB1});
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);

    TransformEnumeration([noSerials](OxluneDeviceList& list) {
        noSerials(list);
        std::swap(list.devices[0], list.devices[1]);
    });
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_FALSE(changed) << "the same two devices: nothing closed, nothing reopened";
    EXPECT_EQ(a, driver.FindDevice({keyA0, keyA1}));
    EXPECT_EQ(b, driver.FindDevice({keyB0, keyB1}));
    EXPECT_EQ(b, driver.GetDevice(0));
    EXPECT_EQ(a, driver.GetDevice(1));
    OxluneStreamFormatList formats{};
    EXPECT_EQ(0u, a->GetStreamFormats(&formats));
    EXPECT_EQ(0u, b->GetStreamFormats(&formats));
}

TEST_F(DriverTest, OneNewAndOneVanishedDeviceCreateOneAndDestroyOne)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KVA"));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB"));
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    OxluneDevice* b = driver.GetDevice(1);
    // The driver and one handle per device; PollUntil waits for the simulator to see both opens.
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 3; })) << "the driver and two devices";

    Command("unplug KVA");
    // A vanishes and C appears in one refresh: B keeps its object at index 0, C gets a new open
    // object and A's is destroyed, leaving the count at 3.
    ASSERT_NO_FATAL_FAILURE(Plug("KVC"));
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    ASSERT_EQ((std::vector<std::wstring>{L"KVB", L"KVC"}), Serials());
    EXPECT_EQ(b, driver.GetDevice(0));
    EXPECT_TRUE(driver.GetDevice(1)->IsOpen());
    // A's handle was closed with its object, C's opened.
    EXPECT_TRUE(PollUntil([&] { return ConnectionCount() == 3; }));

    // Nothing new: no change.
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_FALSE(changed);
}

TEST_F(DriverTest, FailingEnumerationEmptiesTheListAndReportsAChange)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KVA"));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB"));
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    ASSERT_EQ(2u, driver.GetDeviceCount());

    // One-shot failure that makes the next refresh fail; every object is dropped, and changed is
    // true because devices were lost.
    Command("fail-next 0x80882080 0xE0000002");
    EXPECT_EQ(OXLUNE_STATUS_INTERNAL_ERROR, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(0u, driver.GetDeviceCount());

    // Failing again with nothing to lose is no change.
    Command("fail-next 0x80882080 0xE0000002");
    EXPECT_EQ(OXLUNE_STATUS_INTERNAL_ERROR, driver.RefreshDevices(&changed));
    EXPECT_FALSE(changed);

    // With no failure queued, both devices come back as new objects, which is a change.
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(2u, driver.GetDeviceCount());
}

TEST_F(DriverTest, DeviceThatCannotBeBoundIsLeftOutUntilTheNextRefresh)
{
    ASSERT_NO_FATAL_FAILURE(Plug("KVA"));
    ASSERT_NO_FATAL_FAILURE(Plug("KVB"));
    // The one-shot failure hits A's bind: the refresh itself succeeds with only B, and the next
    // refresh adds A, again a change.
    Command("fail-next 0x80882084 0xE0000061");
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::wstring>{L"KVB"}), Serials());
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::wstring>{L"KVA", L"KVB"}), Serials()) << "in the order of enumeration";
}

TEST_F(DriverTest, EnumerationCountAboveTheTableIsClamped)
{
    for (int i = 0; i < 8; ++i) {
        Plug("KV" + std::to_string(i));
    }
    // Claims 200 entries although only eight were plugged.
    TransformEnumeration([](OxluneDeviceList& list) { list.count = 200; });
    OxluneDeviceList list;
    // QueryDevices itself returns a count of 8, and RefreshDevices then builds eight objects.
    ASSERT_EQ(0u, driver.QueryDevices(&list));
    EXPECT_EQ(8u, list.count);
    bool changed = false;
    ASSERT_EQ(0u, driver.RefreshDevices(&changed));
    EXPECT_EQ(8u, driver.GetDeviceCount());
}

// SetEvents and the role connects, seen from the driver's side.
TEST_F(DriverTest, SetEventsSendsEachHandleZeroExtendedOrZero)
{
    // Shared with the handler, which outlives this body (the fixture's driver disconnects later).
    auto seenShared = std::make_shared<std::vector<OxluneSetEventsInput>>();
    std::vector<OxluneSetEventsInput>& seen = *seenShared;
    sim.SetHandler(OXLUNE_IOCTL_SET_EVENTS, [seenShared](SimConnection&, SimRequest& r) -> uint32_t {
        OxluneSetEventsInput input{};
        // Inputs of any other size are refused and not recorded, so seen counts only well-formed
        // calls.
        if (r.inSize != sizeof(input)) {
            return OXLUNE_STATUS_INVALID_INBUFFER_SIZE;
        }
        std::memcpy(&input, r.in, sizeof(input));
        seenShared->push_back(input);
        return 0;
    });
    struct Case {
        bool message, notification;
    } cases[] = {{false, true}, {true, false}, {true, true}, {false, false}};
    for (const Case& c : cases) {
        OxluneDriver d;
        seen.clear();
        ASSERT_EQ(0u, d.Connect(name.c_str(), c.message, c.notification));
        ASSERT_EQ(1u, seen.size());
        // Each field carries the event handle widened to an integer, or 0 when that event was not
        // asked for.
        EXPECT_EQ(c.message ? reinterpret_cast<uintptr_t>(d.MessageEvent()) : 0u, seen[0].messageEvent);
        EXPECT_EQ(c.notification ? reinterpret_cast<uintptr_t>(d.NotificationEvent()) : 0u,
                  seen[0].notificationEvent);
        EXPECT_EQ(c.message, seen[0].messageEvent != 0);
        EXPECT_EQ(c.notification, seen[0].notificationEvent != 0);
        // Disconnect sends a second SetEvents with both fields 0 and releases the events, so both
        // accessors return null.
        d.Disconnect();
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(0u, seen[1].messageEvent | seen[1].notificationEvent);
        EXPECT_EQ(nullptr, d.MessageEvent());
        EXPECT_EQ(nullptr, d.NotificationEvent());
    }
}

TEST_F(DriverTest, RoleConnectsRegisterTheirRoleAndLeaveAFailedConnectClosed)
{
    // Disconnected first so the simulator lists only the connection under test.
    driver.Disconnect();
    struct Case {
        // Member pointer to the role connect, the role the kernel should record, and whether that
        // role creates the two events.
        OxluneStatus (OxluneDriver::*connect)(const wchar_t*);
        int role;
        bool events;
    } cases[] = {{&OxluneDriver::ConnectPanel, OXLUNE_ROLE_PANEL, true},
                 {&OxluneDriver::ConnectPanelWindow, OXLUNE_ROLE_PANEL_WINDOW, false},
                 {&OxluneDriver::ConnectMixerWindow, OXLUNE_ROLE_MIXER_WINDOW, false}};
    for (const Case& c : cases) {
        OxluneDriver d;
        ASSERT_EQ(0u, (d.*c.connect)(name.c_str())) << c.role;
        EXPECT_EQ(c.events, d.MessageEvent() != nullptr) << c.role;
        EXPECT_EQ(c.events, d.NotificationEvent() != nullptr) << c.role;
        EXPECT_STREQ(name.c_str(), d.ConnectedName());
        const auto connections = sim.Connections();
        ASSERT_EQ(1u, connections.size());
        EXPECT_EQ(c.role, sim.Kernel().RoleOf(connections[0]->id)) << c.role;
        // Open already: 0 at once; a plain Connect is rejected.
        EXPECT_EQ(0u, (d.*c.connect)(L"another-name")) << c.role;
        EXPECT_EQ(OXLUNE_STATUS_REJECTED, d.Connect(name.c_str(), true, true)) << c.role;
        d.Disconnect();
        // Waits until the simulator has dropped the connection so the failure below hits a fresh
        // connect.
        ASSERT_TRUE(PollUntil([&] { return sim.Connections().empty(); }));

        Command("fail-next 0x80882064 0xE0000012");
        // The scripted failure comes back as not allowed, and the driver is left closed with no
        // event behind.
        EXPECT_EQ(OXLUNE_STATUS_NOT_ALLOWED, (d.*c.connect)(name.c_str())) << c.role;
        EXPECT_FALSE(d.IsOpen()) << c.role;
        EXPECT_EQ(nullptr, d.MessageEvent()) << c.role;
    }
    OxluneDriver d;
    // A name with no simulator behind it gives the system's file-not-found code and a closed
    // driver.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, d.ConnectPanel(L"kuvo-no-such-simulator"));
    EXPECT_FALSE(d.IsOpen());
}

// Scripted notification queue for the receive loops.
TEST_F(DriverTest, ReceiveLoopsDropOtherTypesAndRecordsThatDoNotHoldTogether)
{
    // Record and bytes returned; shared with the handler, which outlives this body.
    auto queueShared = std::make_shared<std::deque<std::pair<OxluneMessage, uint32_t>>>();
    auto& queue = *queueShared;
    // Each call pops one scripted record and returns only its given number of bytes; an empty
    // queue answers no more items, which ends the receive loops.
    sim.SetHandler(OXLUNE_IOCTL_RECEIVE_NOTIFICATION, [queueShared](SimConnection&, SimRequest& r) -> uint32_t {
        auto& queue = *queueShared;
        if (queue.empty()) {
            return OXLUNE_STATUS_NO_MORE_ITEMS;
        }
        const auto [message, returned] = queue.front();
        queue.pop_front();
        std::memcpy(r.out, &message, returned);
        r.bytesReturned = returned;
        return 0;
    });
    // Queues a record with the given type, code and header length, to be returned as the given
    // number of bytes.
    auto push = [&](uint32_t type, uint32_t code, uint32_t length, uint32_t returned) {
        OxluneMessage m;
        m.Init(type, code);
        m.length = length;
        queue.emplace_back(m, returned);
    };
    // Only the fifth and sixth records pass: the first is a reply, not a notification, and the
    // next three fail a size check; 40 bytes hold a header and its 8 payload bytes, 36 do not.
    push(OXLUNE_MSG_TYPE_REPLY, OXLUNE_MSG_REPLY, 0, 544);
    push(OXLUNE_MSG_TYPE_NOTIFICATION, 3001, 600, 544); // length beyond the payload field
    push(OXLUNE_MSG_TYPE_NOTIFICATION, 3002, 8, 36);    // fewer bytes than the header promises
    push(OXLUNE_MSG_TYPE_NOTIFICATION, 3003, 0, 20);    // shorter than a header
    push(OXLUNE_MSG_TYPE_NOTIFICATION, OXLUNE_MSG_DEVICE_LIST_CHANGED, 8, 40);
    push(OXLUNE_MSG_TYPE_NOTIFICATION, OXLUNE_MSG_STREAMING_CHANGED, 0, 544);

    OxluneMessage message;
    ASSERT_EQ(0u, driver.NextNotification(&message));
    EXPECT_EQ(OXLUNE_MSG_DEVICE_LIST_CHANGED, message.code);
    EXPECT_EQ(8u, message.length);
    ASSERT_EQ(0u, driver.NextNotification(&message));
    EXPECT_EQ(OXLUNE_MSG_STREAMING_CHANGED, message.code);
    // With the queue empty the output comes back cleared, its type 0, not holding the last record.
    EXPECT_EQ(OXLUNE_STATUS_NO_MORE_ITEMS, driver.NextNotification(&message));
    EXPECT_EQ(0u, message.type);

    push(OXLUNE_MSG_TYPE_NOTIFICATION, 3001, 0, 544);
    push(OXLUNE_MSG_TYPE_NOTIFICATION, 3001, 0, 544);
    // Flush drains records of any code until the queue is empty and returns 0.
    EXPECT_EQ(0u, driver.FlushNotifications());
    EXPECT_TRUE(queue.empty());
    // A scripted failure while flushing is returned, not taken as the end of the queue.
    Command("fail-next 0x80882048 0xE0000002");
    EXPECT_EQ(OXLUNE_STATUS_INTERNAL_ERROR, driver.FlushNotifications());
}

TEST_F(DriverTest, SendMessageRefusesAnOversizedRecordWithoutCallingTheDriver)
{
    OxluneMessage message;
    message.Init(OXLUNE_MSG_TYPE_REQUEST, OXLUNE_MSG_SET_SAMPLE_RATE);
    // 513 is one past the payload field and refused by the library; 4 passes that check, so the
    // status that follows is the driver's answer.
    message.length = 513;
    EXPECT_EQ(OXLUNE_STATUS_INVALID_LENGTH, driver.SendMessage(message));
    message.length = 4;
    EXPECT_EQ(OXLUNE_STATUS_NO_SERVER, driver.SendMessage(message));
}

TEST_F(DriverTest, DriverWideQueriesClampTheirCounts)
{
    // Installs a handler whose whole reply is a copy of record, captured by value when answer is
    // called.
    auto answer = [this](uint32_t code, auto record) {
        sim.SetHandler(code, [record](SimConnection&, SimRequest& r) -> uint32_t {
            std::memcpy(r.out, &record, sizeof(record));
            r.bytesReturned = sizeof(record);
            return 0;
        });
    };
    OxluneSampleRates rates{};
    rates.current = 44100;
    // One past the library's limit: 13 rates come back as 12, and 97 channels as 96.
    rates.count = 13;
    answer(OXLUNE_IOCTL_GET_SAMPLE_RATES, rates);
    OxluneChannelList channels{};
    channels.count = 97;
    answer(OXLUNE_IOCTL_GET_INPUT_CHANNELS, channels);
    answer(OXLUNE_IOCTL_GET_OUTPUT_CHANNELS, channels);
    OxluneChannelInfo info;
    // All bytes 0xFF, so the name has no terminator; the library must put one at index 41.
    std::memset(&info, 0xFF, sizeof(info));
    answer(OXLUNE_IOCTL_GET_CHANNEL_INFO, info);

    OxluneSampleRates gotRates{};
    ASSERT_EQ(0u, driver.GetSampleRates(&gotRates));
    EXPECT_EQ(44100u, gotRates.current);
    EXPECT_EQ(12u, gotRates.count);
    OxluneChannelList gotChannels{};
    ASSERT_EQ(0u, driver.GetInputChannels(&gotChannels));
    EXPECT_EQ(96u, gotChannels.count);
    ASSERT_EQ(0u, driver.GetOutputChannels(&gotChannels));
    EXPECT_EQ(96u, gotChannels.count);
    OxluneChannelInfo gotInfo{};
    ASSERT_EQ(0u, driver.GetChannelInfo({1, 2}, &gotInfo));
    EXPECT_EQ(L'\0', gotInfo.name[41]) << "the name ends within its field";

    // Short replies: a list counts only the entries that arrived, a fixed record is refused.
    auto answerShort = [this](uint32_t code, uint32_t count, uint32_t bytes) {
        sim.SetHandler(code, [count, bytes](SimConnection&, SimRequest& r) -> uint32_t {
            std::memset(r.out, 0, bytes);
            std::memcpy(r.out + (bytes >= 8 ? 4 : 0), &count, bytes >= 8 ? 4 : bytes);
            r.bytesReturned = bytes;
            return 0;
        });
    };
    // 16 bytes leave 8 after the two leading words, room for two rates, so the count of 12 is cut
    // to 2.
    answerShort(OXLUNE_IOCTL_GET_SAMPLE_RATES, 12, 16); // room for two rates
    ASSERT_EQ(0u, driver.GetSampleRates(&gotRates));
    EXPECT_EQ(2u, gotRates.count);
    answerShort(OXLUNE_IOCTL_GET_STREAMING_STATUS, 0, 20);
    OxluneStreamingStatus status{};
    // 20 bytes is not the status record's size, so nothing is read.
    EXPECT_EQ(OXLUNE_STATUS_LENGTH_MISMATCH, driver.GetStreamingStatus(&status));
}

TEST_F(DriverTest, DriverWideQueriesReadTheKernelModel)
{
    // Sets the kernel model's counters; 48000 below is the rate it holds when nothing changed it.
    Command("counts demand=1 lock=2");
    OxluneStreamingStatus status{};
    ASSERT_EQ(0u, driver.GetStreamingStatus(&status));
    EXPECT_EQ(48000u, status.sampleRate);
    EXPECT_EQ(1u, status.streamDemandCount);
    EXPECT_EQ(2u, status.changeLockCount);
    OxluneBufferSizes sizes{};
    EXPECT_EQ(0u, driver.GetBufferSizes(&sizes));
    OxluneErrorCounters counters{};
    Command("errors fifo=3");
    ASSERT_EQ(0u, driver.GetErrorCounters(&counters));
    EXPECT_EQ(3u, counters.fifo);
    // Starts at 99 so a policy left unwritten would show.
    uint32_t policy = 99;
    ASSERT_EQ(0u, driver.GetPolicy(&policy));
    EXPECT_EQ(0u, policy);

    driver.Disconnect();
    // Once disconnected, queries fail as not opened.
    EXPECT_EQ(OXLUNE_STATUS_NOT_OPENED, driver.GetStreamingStatus(&status));
}

} // namespace
