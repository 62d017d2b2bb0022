/*
 * Exercises the Win32 wrapper classes one at a time: the waitable timer and its callback
 * forwarder, named mutexes, child processes (pipes, jobs, the hang guard, Kill and Release),
 * threads, events, local and remote virtual memory, the critical section lock, late imports,
 * handle ownership and registry keys. The child-process tests start mutexholder.exe from the test
 * executable's folder. They learn whether it runs from a named manual-reset ready event it signals
 * and from whether its named mutex still exists. The registry tests work in a per-process key
 * under HKEY_CURRENT_USER that SetUp creates and TearDown deletes.
 */
#include "winsupport/WnChildProcess.h"
#include "winsupport/WnCriticalSection.h"
#include "winsupport/WnEvent.h"
#include "winsupport/WnLateImport.h"
#include "winsupport/WnMutex.h"
#include "winsupport/WnRegistryKey.h"
#include "winsupport/WnRemoteMemory.h"
#include "winsupport/WnThread.h"
#include "winsupport/WnVirtualMemory.h"
#include "winsupport/WnWaitableTimer.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <string>

namespace {

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // Keeps the trailing separator so a file name can be appended directly. If the path has no
    // separator, npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

struct TimerCounter {
    int calls = 0;
    DWORD firstTick = 0;
    // Counts every call and records the tick count of the first call only.
    void OnTimer(uint32_t, uint32_t)
    {
        if (calls++ == 0) {
            firstTick = ::GetTickCount();
        }
    }
};

TEST(WnWaitableTimer, CallbackRunsOnlyDuringAlertableWaitsOfTheSettingThread)
{
    TimerCounter counter;
    WnWaitableTimerCallbackForwarderT<TimerCounter> forwarder;
    forwarder.Set(&counter, &TimerCounter::OnTimer);
    WnWaitableTimer timer;
    ASSERT_EQ(0u, timer.Create(false, nullptr, nullptr));
    const DWORD set = ::GetTickCount();
    // The expiry repeats with a period of 3000; the forwarder carries the callback to
    // TimerCounter::OnTimer.
    ASSERT_EQ(0u, timer.Set(3000, &forwarder, false));

    // The first expiry is due at once, but nothing runs without an alertable wait.
    ::Sleep(50);
    EXPECT_EQ(0, counter.calls);

    // The first alertable wait runs the first expiry almost at once.
    EXPECT_EQ(WAIT_IO_COMPLETION, ::SleepEx(5000, TRUE));
    EXPECT_EQ(1, counter.calls);
    // The first callback arrived less than 2000 ticks after the timer was set, well before one
    // period had passed.
    EXPECT_LT(counter.firstTick - set, 2000u);

    // The next one comes a period later, again only in an alertable wait.
    ::Sleep(3200);
    // The second expiry is due after a non-alertable 3200 sleep, yet it has not run.
    EXPECT_EQ(1, counter.calls);
    EXPECT_EQ(WAIT_IO_COMPLETION, ::SleepEx(5000, TRUE));
    EXPECT_EQ(2, counter.calls);
    EXPECT_EQ(0u, timer.Cancel());
}

TEST(WnWaitableTimer, NonPositivePeriodIsRejected)
{
    WnWaitableTimer timer;
    ASSERT_EQ(0u, timer.Create(false, nullptr, nullptr));
    // Each non-positive period is refused with 87.
    for (int period : {0, -1, -3000}) {
        EXPECT_EQ(87u, timer.Set(period, nullptr, false)) << period;
    }
    // Nothing was set: the timer never fires.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(timer.Get(), 50));
    WnWaitableTimer empty;
    // Cancel on a timer that was never created returns 0.
    EXPECT_EQ(0u, empty.Cancel());
}

TEST(WnMutex, NameHeldByAnotherProcessGives183AndAHandle)
{
    // The process id keeps the name from clashing with other test processes.
    const std::wstring name = L"kuvo-test-mutex-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring readyName = name + L"-ready";
    // A named, manual-reset, unsignaled event that the holder sets once it holds the mutex.
    WnEvent ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    ASSERT_NE(nullptr, ready.Get());

    WnChildProcess holder;
    ASSERT_EQ(0u, holder.Start(L"\"" + ExeFolder() + L"mutexholder.exe\" " + name + L" " + readyName));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready.Get(), 20000));

    WnMutex mutex;
    // The name is already held: Create returns 183 but still gives a handle.
    EXPECT_EQ(183u, mutex.Create(nullptr, false, name.c_str()));
    EXPECT_NE(nullptr, mutex.Get());

    WnMutex unnamed;
    // Unnamed and not-yet-used names create without 183.
    EXPECT_EQ(0u, unnamed.Create(nullptr, false, nullptr));
    WnMutex fresh;
    EXPECT_EQ(0u, fresh.Create(nullptr, false, (name + L"-fresh").c_str()));

    // Kill(0) ends the holder so that its mutex goes away with it.
    holder.Kill(0);
}

// A holder of a fresh named mutex, with the event it signals once it holds it.
struct MutexHolderNames {
    std::wstring mutex;
    std::wstring ready;
    WnEvent readyEvent;
    explicit MutexHolderNames(const wchar_t* tag)
        : mutex(std::wstring(L"kuvo-test-") + tag + L"-" + std::to_wstring(::GetCurrentProcessId())),
          ready(mutex + L"-ready"), readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()))
    {
    }
    std::wstring Arguments() const { return mutex + L" " + ready; }
    // The temporary WnHandle closes the opened handle at once, so this check holds no reference
    // and the mutex can vanish once the holder ends.
    bool MutexExists() const { return WnHandle(::OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str())).Get() != nullptr; }
};

TEST(WnChildProcess, PipeCollectsOutputAndErrorsAsAskedAndGivesTheExitCode)
{
    struct Case {
        bool pipeErrors;
        const char* absent; // nullptr: both lines arrive
    };
    // Both lines appear in Output when stderr is piped; with pipeErrors false, only out-line does.
    for (const Case& c : {Case{true, nullptr}, Case{false, "err-line"}}) {
        WnChildOptions options;
        options.std = WnChildStd::Pipe;
        options.pipeErrors = c.pipeErrors;
        WnChildProcess child;
        // Before any Start, ExitCode reports STILL_ACTIVE.
        EXPECT_EQ(STILL_ACTIVE, child.ExitCode()); // nothing started
        // cmd writes out-line to stdout and err-line to stderr, then exits with 7.
        ASSERT_EQ(0u, child.Start(L"cmd.exe /c \"echo out-line& echo err-line 1>&2& exit /b 7\"", options));
        ASSERT_TRUE(child.Wait(60000));
        EXPECT_FALSE(child.Running());
        EXPECT_EQ(7u, child.ExitCode());
        EXPECT_NE(std::string::npos, child.Output().find("out-line")) << child.Output();
        EXPECT_EQ(c.absent == nullptr, child.Output().find("err-line") != std::string::npos) << child.Output();
    }
}

TEST(WnChildProcess, StartOfAMissingProgramGivesItsErrorAndNothingRuns)
{
    WnChildProcess child;
    // The failed start returns the system error code, and the object stays empty: Running is
    // false, Wait(0) is true and Process is null.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
              child.Start(L"\"" + ExeFolder() + L"no-such-program.exe\""));
    EXPECT_FALSE(child.Running());
    EXPECT_TRUE(child.Wait(0));
    EXPECT_EQ(nullptr, child.Process());
}

TEST(WnChildProcess, TheHangGuardLetsAnEndingProgramEndAndEndsOneThatHangs)
{
    WnChildProcess quick;
    ASSERT_EQ(0u, quick.Start(L"cmd.exe /c exit /b 3"));
    // A program that ends within the guard gives true and its own exit code.
    EXPECT_TRUE(quick.WaitOrKill(60000));
    EXPECT_EQ(3u, quick.ExitCode());

    MutexHolderNames names(L"child-guard");
    WnChildProcess holder;
    ASSERT_EQ(0u, holder.Start(L"\"" + ExeFolder() + L"mutexholder.exe\" " + names.Arguments()));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(names.readyEvent.Get(), 20000));
    // The holder never ends by itself, so WaitOrKill(200) returns false after ending it with exit
    // code 1.
    EXPECT_FALSE(holder.WaitOrKill(200));
    EXPECT_FALSE(holder.Running());
    EXPECT_EQ(1u, holder.ExitCode()) << "ended as Kill ends it";
    EXPECT_FALSE(names.MutexExists());
}

TEST(WnChildProcess, KillEndsTheProgramWithTheCodeGivenAndTheEndOfTheObjectEndsItToo)
{
    MutexHolderNames names(L"child-kill");
    {
        WnChildProcess holder;
        ASSERT_EQ(0u, holder.Start(L"\"" + ExeFolder() + L"mutexholder.exe\" " + names.Arguments()));
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(names.readyEvent.Get(), 20000));
        EXPECT_TRUE(holder.Running());
        EXPECT_FALSE(holder.Wait(0));
        // Kill ends the program with exactly the code given, 5.
        holder.Kill(5);
        EXPECT_FALSE(holder.Running());
        EXPECT_EQ(5u, holder.ExitCode());
        EXPECT_FALSE(names.MutexExists());
    }
    // The ready event is manual-reset, so it must be reset before the second holder signals it
    // again.
    ASSERT_EQ(0u, names.readyEvent.Reset());
    {
        WnChildProcess holder;
        ASSERT_EQ(0u, holder.Start(L"\"" + ExeFolder() + L"mutexholder.exe\" " + names.Arguments()));
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(names.readyEvent.Get(), 20000));
    }
    EXPECT_FALSE(names.MutexExists());
}

TEST(WnChildProcess, HangGuardEndsTheProgramAndWhatItStartedThroughTheJob)
{
    // cmd waits for the holder it starts: both belong to the job that the guard ends. The
    // guard leaves the two programs time to start even on an emulated 32-bit machine, where
    // 3 s were once not enough for cmd and the holder together.
    MutexHolderNames names(L"child-guard");
    std::string output;
    // cmd waits for the holder, so the 10000 guard expires. WnRunProgram then returns 0xFFFFFFFF
    // and adds its marker line to the captured output.
    const DWORD code = WnRunProgram(L"cmd.exe /c \"\"" + ExeFolder() + L"mutexholder.exe\" " + names.Arguments() +
                                        L"\"",
                                    &output, 10000);
    EXPECT_EQ(0xFFFFFFFFu, code);
    EXPECT_NE(std::string::npos, output.find("[ended by the test's hang guard]"));
    // The signaled ready event proves the grandchild ran before the guard ended it.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(names.readyEvent.Get(), 0)); // it did run
    // The mutex is gone, so ending the job also ended the holder started by cmd, not only cmd
    // itself.
    EXPECT_FALSE(names.MutexExists());
}

TEST(WnChildProcess, ReleasedProgramRunsOnAfterTheObject)
{
    MutexHolderNames names(L"child-release");
    DWORD id = 0;
    {
        WnChildOptions options;
        options.job = true; // its kill limit must not end the program with the object
        WnChildProcess holder;
        ASSERT_EQ(0u, holder.Start(L"\"" + ExeFolder() + L"mutexholder.exe\" " + names.Arguments(), options));
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(names.readyEvent.Get(), 20000));
        id = holder.ProcessId();
        // Release gives up the process without ending it, which leaves Process null.
        holder.Release();
        EXPECT_EQ(nullptr, holder.Process());
    }
    const WnHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    ASSERT_NE(nullptr, process.Get());
    // Still running after the object is gone.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(process.Get(), 500));
    EXPECT_TRUE(names.MutexExists());
    ::TerminateProcess(process.Get(), 0); // ended by its id, as the test started it
    ::WaitForSingleObject(process.Get(), 10000);
}

// Run blocks until the manual-reset gate is set and then returns 42, which becomes the thread's
// exit code.
struct GatedBody {
    WnEvent gate;
    uint32_t Run()
    {
        ::WaitForSingleObject(gate.Get(), INFINITE);
        return 42;
    }
};

TEST(WnThread, WaitZeroOnRunningThreadKeepsTheHandleAndStartTwiceGives183)
{
    GatedBody body;
    ASSERT_EQ(0u, body.gate.Create(true, false));
    WnThreadCallbackForwarderT<GatedBody> forwarder;
    forwarder.Set(&body, &GatedBody::Run);
    WnThread thread;
    // Wait on a thread that was never started returns 0.
    EXPECT_EQ(0u, thread.Wait(0)); // nothing started
    ASSERT_EQ(0u, thread.Start(&forwarder, 0, 0));
    EXPECT_NE(0u, thread.ThreadId());
    HANDLE first = thread.Get();
    // A second Start while running gives 183 and keeps the first handle.
    EXPECT_EQ(183u, thread.Start(&forwarder, 0, 0));
    EXPECT_EQ(first, thread.Get());

    // Wait(0) on a running thread returns 258 and keeps the handle.
    EXPECT_EQ(258u, thread.Wait(0));
    EXPECT_EQ(first, thread.Get());

    body.gate.Set();
    DWORD code = 0;
    // Waits and reads the exit code through the saved handle, before the later Wait empties the
    // object.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(first, 10000));
    ASSERT_TRUE(::GetExitCodeThread(first, &code));
    EXPECT_EQ(42u, code);
    // Once the thread has ended, Wait returns 0 and leaves the object empty.
    EXPECT_EQ(0u, thread.Wait(0));
    EXPECT_EQ(nullptr, thread.Get());
    // Emptied by the wait, it can start again.
    EXPECT_EQ(0u, thread.Start(&forwarder, 0, 0));
    // A restart with the gate still set ends at once.
    EXPECT_EQ(0u, thread.Wait(10000));
}

// The forwarder reaches a member of a second base class with the right object pointer.
struct BaseA {
    virtual ~BaseA() = default;
    int a = 1;
};
struct BaseB {
    virtual ~BaseB() = default;
    uint32_t b = 7;
    uint32_t Value() { return b; }
};
struct Derived : BaseA, BaseB {};

TEST(WnThread, ForwarderAdjustsToTheDeclaringBase)
{
    Derived object;
    object.b = 99;
    WnThreadCallbackForwarderT<Derived> forwarder;
    // &Derived::Value names BaseB::Value, a member of the second base.
    forwarder.Set(&object, &Derived::Value);
    // 99 rather than some other value shows the call reached the right subobject.
    EXPECT_EQ(99u, forwarder.Run());
}

TEST(WnEvent, CreateReplacesAndSignals)
{
    WnEvent event;
    // Auto-reset and initially signaled: the first wait consumes the signal.
    ASSERT_EQ(0u, event.Create(false, true));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event.Get(), 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(event.Get(), 0)); // auto-reset
    // A second Create replaces the event with a manual-reset one.
    ASSERT_EQ(0u, event.Create(true, false));
    EXPECT_EQ(0u, event.Set());
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event.Get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(event.Get(), 0)); // manual-reset stays
    EXPECT_EQ(0u, event.Reset());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(event.Get(), 0));
}

// The state of the region at address: MEM_COMMIT while owned, MEM_FREE once released.
DWORD RegionState(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    // Returns 0 when VirtualQuery fails.
    return ::VirtualQuery(address, &info, sizeof(info)) == sizeof(info) ? info.State : 0;
}

TEST(WnVirtualMemory, CommitsZeroedPagesAndReleasesThemWithTheLastOwner)
{
    void* first = nullptr;
    {
        WnVirtualMemory block;
        // 10000 bytes spans three 4096-byte pages, yet Size reports the requested 10000.
        ASSERT_EQ(0u, block.Allocate(10000));
        first = block.Get();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 4096) << "whole pages";
        EXPECT_EQ(10000u, block.Size());
        const auto* bytes = static_cast<const uint8_t*>(first);
        for (size_t i = 0; i < block.Size(); ++i) {
            // Every requested byte of a fresh commit is zero.
            ASSERT_EQ(0, bytes[i]) << "byte " << i;
        }
        EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), RegionState(first));

        // A move hands the block over: the first owner lets go without freeing it.
        WnVirtualMemory taken(std::move(block));
        EXPECT_EQ(nullptr, block.Get());
        EXPECT_EQ(first, taken.Get());
        // Release on an owner that holds nothing returns true.
        EXPECT_TRUE(block.Release()) << "a moved-from owner holds nothing";
        // The block is still committed after the moved-from owner let go.
        EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), RegionState(first));

        // A new allocation of the same owner replaces the block (the system may give the
        // same address again).
        ASSERT_EQ(0u, taken.Allocate(4096));
        EXPECT_EQ(4096u, taken.Size());
        first = taken.Get();
    }
    EXPECT_EQ(static_cast<DWORD>(MEM_FREE), RegionState(first));

    WnVirtualMemory none;
    // A zero-size request fails and leaves the owner empty, with Size 0.
    EXPECT_NE(0u, none.Allocate(0)) << "nothing to commit";
    EXPECT_EQ(nullptr, none.Get());
    EXPECT_EQ(0u, none.Size());
}

TEST(WnRemoteMemory, CommitsInTheGivenProcessAndReleasesWithTheObject)
{
    void* first = nullptr;
    {
        WnRemoteMemory block;
        // The current-process pseudo handle puts the block where RegionState in this process can
        // inspect it.
        ASSERT_EQ(0u, block.Allocate(::GetCurrentProcess(), 5000));
        first = block.Get();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(5000u, block.Size());
        EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), RegionState(first));

        // A second allocation gives the first block back.
        ASSERT_EQ(0u, block.Allocate(::GetCurrentProcess(), 4096));
        void* second = block.Get();
        // The first block can only be checked for freeing if the system did not hand its address
        // out again.
        if (second != first) {
            EXPECT_EQ(static_cast<DWORD>(MEM_FREE), RegionState(first));
        }
        first = second;
    }
    EXPECT_EQ(static_cast<DWORD>(MEM_FREE), RegionState(first));

    WnRemoteMemory none;
    // Allocation without a process fails and leaves nothing held.
    EXPECT_NE(0u, none.Allocate(nullptr, 4096)) << "no process";
    EXPECT_EQ(nullptr, none.Get());
    EXPECT_TRUE(none.Release()) << "nothing held";
}

TEST(WnCriticalSection, EveryWayOutOfTheScopeLeavesTheSection)
{
    WnCriticalSection section;
    // Recursive, as the owners of the API context's lock rely on.
    auto nested = [&section](bool early) {
        WnCriticalSectionLock outer(section);
        // Entering twice on one thread must not deadlock, and both locks must leave on each return
        // path.
        WnCriticalSectionLock inner(section);
        if (early) {
            return 1;
        }
        return 2;
    };
    EXPECT_EQ(1, nested(true));
    EXPECT_EQ(2, nested(false));

    // Another thread gets in: nothing was left held by either way out.
    struct Probe {
        WnCriticalSection* section;
        WnEvent entered;
    } probe{&section, {}};
    ASSERT_EQ(0u, probe.entered.Create(true, false));
    WnHandle thread(::CreateThread(
        nullptr, 0,
        [](void* argument) WINAPI -> DWORD {
            auto* p = static_cast<Probe*>(argument);
            WnCriticalSectionLock lock(*p->section);
            // Set's result becomes the thread's exit code.
            return p->entered.Set();
        },
        &probe, 0, nullptr));
    ASSERT_NE(nullptr, thread.Get());
    // A hang guard, not a timing: the thread needs no time beyond being scheduled.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(probe.entered.Get(), 60000));
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.Get(), 60000));
}

// A late-bound function: bound from the system folder when it is there, and a null pointer,
// never an exception, when its DLL or the function is missing; the answer does not change.
TEST(WnLateImport, BindsWhatTheSystemHasAndGivesNullForWhatItLacks)
{
    struct Case {
        const wchar_t* dll;
        const char* name;
        bool bound;
    };
    // The cases are: the function exists; the DLL is missing; the name is missing; no name at all.
    // Only the first binds.
    for (const Case& c : {Case{L"oleaut32.dll", "SysStringLen", true}, Case{L"kuvo-no-such-library.dll", "SysStringLen", false},
                          Case{L"oleaut32.dll", "KuvoNoSuchFunction", false}, Case{L"oleaut32.dll", nullptr, false}}) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(no name)");
        WnLateImport<decltype(&::SysStringLen)> function(c.dll, c.name);
        const auto first = function.Get();
        EXPECT_EQ(c.bound, first != nullptr);
        // A second Get gives the same pointer as the first.
        EXPECT_EQ(first, function.Get());
    }
    // Called through its own declaration's type: the calling convention is the DLL's, so the
    // arguments arrive and the stack is whole afterwards (on i686 a cdecl call of a stdcall
    // function would leave it unbalanced).
    static WnLateImport<decltype(&::SysAllocStringLen)> alloc(L"oleaut32.dll", "SysAllocStringLen");
    static WnLateImport<decltype(&::SysStringLen)> length(L"oleaut32.dll", "SysStringLen");
    static WnLateImport<decltype(&::SysFreeString)> release(L"oleaut32.dll", "SysFreeString");
    ASSERT_NE(nullptr, alloc.Get());
    ASSERT_NE(nullptr, length.Get());
    ASSERT_NE(nullptr, release.Get());
    // Lengths 0, 5 and 300; even length 0 must give a non-null string.
    for (UINT n : {0u, 5u, 300u}) {
        const std::wstring text(n, L'k');
        BSTR copy = alloc.Get()(text.data(), n);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(n, length.Get()(copy));
        // The contents, not only the length, survive the round trip.
        EXPECT_EQ(text, std::wstring(copy, length.Get()(copy)));
        release.Get()(copy);
    }
}

TEST(WnHandle, MoveHandsOverTheHandleAndTheLastOwnerClosesIt)
{
    WnEvent event;
    ASSERT_EQ(0u, event.Create(true, false));
    HANDLE raw = nullptr;
    {
        // Detach hands the handle from the event to WnHandle, so only WnHandle objects own it from
        // here on.
        WnHandle first(event.Detach());
        raw = first.Get();
        WnHandle second(std::move(first));
        EXPECT_EQ(nullptr, first.Get());
        EXPECT_EQ(raw, second.Get());
        WnHandle third;
        third = std::move(second);
        EXPECT_EQ(nullptr, second.Get());
        DWORD flags = 0;
        // The handle stays open while third owns it.
        EXPECT_TRUE(::GetHandleInformation(raw, &flags));
    }
    DWORD flags = 0;
    // Once the scope ends, the handle is closed.
    EXPECT_FALSE(::GetHandleInformation(raw, &flags)) << "closed with its last owner";
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id gives each test process its own key.
        path = L"Software\\BRAKMOOR\\kuvo-tests\\" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_EQ(0u, key.Create(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS));
    }
    void TearDown() override
    {
        // Closed before deletion; RegDeleteKeyW cannot delete a key that still has subkeys, which
        // is why the subkey test removes Child first.
        key.Close();
        ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    }
    std::wstring path;
    WnRegistryKey key;
};

TEST_F(RegistryTest, ReadDwordRejectsWrongTypesAndSizes)
{
    ASSERT_EQ(0u, key.WriteString(L"Text", L"1234", REG_SZ));
    const uint64_t wide = 5;
    // Written through the raw API to get an 8-byte QWORD and a 2-byte binary value, types and
    // sizes a DWORD read must refuse.
    ASSERT_EQ(0, ::RegSetValueExW(key.Get(), L"Qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), 8));
    const uint16_t narrow = 5;
    ASSERT_EQ(0, ::RegSetValueExW(key.Get(), L"Short", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&narrow), 2));
    ASSERT_EQ(0u, key.WriteDword(L"Number", 77));

    struct Case {
        const wchar_t* name;
        uint32_t result;
        uint32_t value;
    } cases[] = {
        {L"Text", 11, 0xABCD}, {L"Qword", 11, 0xABCD}, {L"Short", 11, 0xABCD}, {L"Missing", 2, 0xABCD},
        {L"Number", 0, 77},
    };
    for (const Case& c : cases) {
        // Preset so that a failing read can be seen to leave the value untouched.
        uint32_t value = 0xABCD;
        EXPECT_EQ(c.result, key.ReadDword(c.name, &value)) << c.name;
        EXPECT_EQ(c.value, value) << c.name;
    }
}

TEST_F(RegistryTest, WriteStringStoresTheTerminatorAndChecksTheType)
{
    // A non-string type is refused with 11.
    EXPECT_EQ(11u, key.WriteString(L"Bad", L"x", REG_DWORD));
    ASSERT_EQ(0u, key.WriteString(L"Name", L"abc", REG_EXPAND_SZ));
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(0, ::RegQueryValueExW(key.Get(), L"Name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
    // Three characters plus the terminator at two bytes each makes 8.
    EXPECT_EQ(8u, size);
    wchar_t text[3];
    // A buffer of 3 cannot hold the 4 stored characters; the read fails and leaves an empty
    // string.
    EXPECT_NE(0u, key.ReadString(L"Name", text, 3)); // does not fit
    EXPECT_EQ(L'\0', text[0]);
    wchar_t whole[8];
    EXPECT_EQ(0u, key.ReadString(L"Name", whole, 8));
    EXPECT_STREQ(L"abc", whole);
}

TEST_F(RegistryTest, DeleteSubKeyAndClose)
{
    WnRegistryKey child;
    ASSERT_EQ(0u, child.Create(key.Get(), L"Child", KEY_ALL_ACCESS));
    EXPECT_EQ(0u, child.Close());
    // Closing a key that is not open returns 0.
    EXPECT_EQ(0u, child.Close()); // nothing open
    EXPECT_EQ(0u, key.DeleteSubKey(L"Child"));
    // The deleted subkey fails to open with 2, and the object stays empty.
    EXPECT_EQ(2u, child.Open(key.Get(), L"Child", KEY_READ));
    EXPECT_EQ(nullptr, child.Get());
}

} // namespace
