/*
 * Checks the device-change notificator and the registration list behind it. The fixture binds a
 * forwarder to a Recorder, starts the notificator on it and sends WM_DEVICECHANGE straight to its
 * hidden window, so no real device is needed. The tests cover the order of Start,
 * RegisterInterface and Stop, and which device changes reach the callback and on which thread.
 * DeviceNotificationList is tested alone on a message-only window.
 */
#include "winsupport/DeviceNotificationList.h"
#include "winsupport/WnPnPNotificator.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <atomic>

namespace {

// A fixed interface class. It is used both for the registrations and as the class in the test
// broadcasts, so the recorder can check that the class passes through unchanged.
const GUID kInterface = {0x21611F4F, 0xFC9C, 0x4132, {0xAF, 0xA2, 0x6F, 0x58, 0x5C, 0xA8, 0x4B, 0xBE}};

// Collects what the forwarded callback saw. The counters are atomic because the callback runs on
// the notificator's thread, not the test's.
struct Recorder {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastType{0};
    std::atomic<DWORD> threadId{0};
    GUID lastClass{};
    void OnDeviceChange(uint32_t eventType, void* data)
    {
        lastType = eventType;
        threadId = ::GetCurrentThreadId();
        // The cast holds only for interface broadcasts. The tests expect the callback for nothing
        // else.
        lastClass = static_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_classguid;
        ++calls;
    }
};

class NotificatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The first top-level window of a fresh prefix brings up its desktop, which can take
        // longer than the notificator's 10 s start budget on a loaded machine.
        HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                        nullptr);
        if (window != nullptr) {
            ::DestroyWindow(window);
        }
    }
    // Binds before any test calls Start, which takes the forwarder's address.
    void SetUp() override { forwarder.Set(&recorder, &Recorder::OnDeviceChange); }
    // SendMessageW waits until the window's own thread has handled the message, so the recorder's
    // fields are set when this returns. The result is the handler's return value.
    LRESULT Send(WPARAM eventType, LPARAM data)
    {
        return ::SendMessageW(notificator.Window(), WM_DEVICECHANGE, eventType, data);
    }
    // dbcc_size is filled so the header reads as complete. Only the device type changes between
    // cases, to test the filtering.
    static DEV_BROADCAST_DEVICEINTERFACE_W Broadcast(DWORD deviceType)
    {
        DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
        broadcast.dbcc_size = sizeof(broadcast);
        broadcast.dbcc_devicetype = deviceType;
        broadcast.dbcc_classguid = kInterface;
        return broadcast;
    }

    Recorder recorder;
    WnPnPNotificatorCallbackForwarderT<Recorder> forwarder;
    // Declared after the recorder and the forwarder, so it is destroyed before the objects it
    // calls.
    WnPnPNotificator notificator;
};

TEST_F(NotificatorTest, StartRulesAndRegistrationOnlyWhileRunning)
{
    // A null forwarder is refused. A registration before Start fails with ERROR_INVALID_DATA.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), notificator.Start(nullptr, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA), notificator.RegisterInterface(kInterface));
    EXPECT_FALSE(notificator.IsRunning());

    ASSERT_EQ(0u, notificator.Start(&forwarder, nullptr));
    EXPECT_TRUE(notificator.IsRunning());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_ALREADY_INITIALIZED), notificator.Start(&forwarder, nullptr));
    const HWND window = notificator.Window();
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(::IsWindowVisible(window));
    wchar_t className[80];
    ASSERT_NE(0, ::GetClassNameW(window, className, 80));
    // Compares only the first 21 characters, the fixed prefix of the class name.
    EXPECT_EQ(0, std::wcsncmp(className, L"PnPNotificatorWndCls_", 21));

    EXPECT_EQ(0u, notificator.RegisterInterface(kInterface));
    // The same interface twice is accepted, and each call counts as its own registration.
    EXPECT_EQ(0u, notificator.RegisterInterface(kInterface));
    EXPECT_EQ(2u, notificator.RegistrationCount());

    // Stop destroys the window and drops every registration.
    EXPECT_EQ(0u, notificator.Stop(10000));
    EXPECT_FALSE(notificator.IsRunning());
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(0u, notificator.RegistrationCount());
    // A stopped notificator stops again without complaint and can be started again.
    EXPECT_EQ(0u, notificator.Stop(10000));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA), notificator.RegisterInterface(kInterface));
    ASSERT_EQ(0u, notificator.Start(&forwarder, nullptr));
    // A restart creates a new window instead of reusing the old one.
    EXPECT_NE(window, notificator.Window());
}

TEST_F(NotificatorTest, ArrivalAndRemovalOfAnInterfaceReachTheCallbackOnItsThread)
{
    ASSERT_EQ(0u, notificator.Start(&forwarder, nullptr));
    DEV_BROADCAST_DEVICEINTERFACE_W broadcast = Broadcast(DBT_DEVTYP_DEVICEINTERFACE);
    // Both removal and arrival are forwarded, with the event type unchanged.
    for (WPARAM type : {WPARAM(DBT_DEVICEREMOVECOMPLETE), WPARAM(DBT_DEVICEARRIVAL)}) {
        const int before = recorder.calls;
        EXPECT_EQ(0, Send(type, reinterpret_cast<LPARAM>(&broadcast)));
        EXPECT_EQ(before + 1, recorder.calls);
        EXPECT_EQ(type, recorder.lastType);
        EXPECT_TRUE(IsEqualGUID(kInterface, recorder.lastClass));
        // The callback runs on the notificator's own thread.
        EXPECT_NE(::GetCurrentThreadId(), recorder.threadId);
    }
}

TEST_F(NotificatorTest, OtherDeviceChangesDoNotReachTheCallback)
{
    ASSERT_EQ(0u, notificator.Start(&forwarder, nullptr));
    // DBT_DEVNODES_CHANGED carries no header: a pointer that must not be read.
    EXPECT_EQ(0, Send(DBT_DEVNODES_CHANGED, static_cast<LPARAM>(0x10)));
    EXPECT_EQ(0, Send(DBT_DEVNODES_CHANGED, 0));
    // An arrival whose header is not a device interface is filtered out by its device type.
    DEV_BROADCAST_DEVICEINTERFACE_W volume = Broadcast(DBT_DEVTYP_VOLUME);
    EXPECT_EQ(0, Send(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)));
    DEV_BROADCAST_DEVICEINTERFACE_W iface = Broadcast(DBT_DEVTYP_DEVICEINTERFACE);
    // A query-remove for an interface is not forwarded either; only arrival and remove-complete
    // reach the callback.
    EXPECT_EQ(0, Send(DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&iface)));
    EXPECT_EQ(0, recorder.calls);
}

TEST(DeviceNotificationList, KeepsRegistrationsUntilRemoveAll)
{
    // A message-only window is enough to receive registrations.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    DeviceNotificationList list;
    list.RemoveAll(); // empty: nothing happens
    EXPECT_EQ(0u, list.Count());
    // Two identical registrations are kept as two entries.
    EXPECT_EQ(0u, list.AddRegistration(window, kInterface, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_EQ(0u, list.AddRegistration(window, kInterface, DEVICE_NOTIFY_WINDOW_HANDLE));
    EXPECT_EQ(2u, list.Count());
    // A failed registration leaves nothing behind.
    EXPECT_NE(0u, list.AddRegistration(window, kInterface, 0x40));
    EXPECT_EQ(2u, list.Count());
    // Unregisters everything before the window is destroyed.
    list.RemoveAll();
    EXPECT_EQ(0u, list.Count());
    ::DestroyWindow(window);
}

} // namespace
