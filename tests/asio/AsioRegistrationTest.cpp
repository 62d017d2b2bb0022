// Self-registration with regsvr32 (64-bit registry view) and creation through COM from the
// registry. These share the machine's registry entries, so ctest runs them one at a time.
#include "asio/AsioInterface.h"
#include "asio/AsioCustom.h"
#include "simulator/SimDriver.h"
#include "simulator/SimKernel.h"
#include "simulator/SimProcess.h"
#include "winsupport/WnChildProcess.h"
#include "RecordingServer.h"
#include "common/ServerLoop.h"
#include "winsupport/WnRegistryKey.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <string>

namespace {
// The class id the registration writes, and the keys the tests read. The two CLSID paths embed the
// same id as kClsid.
const wchar_t kClsid[] = L"{8FF53D60-BB33-4261-9FC7-46BCED74087F}";
const wchar_t kServerKey[] = L"CLSID\\{8FF53D60-BB33-4261-9FC7-46BCED74087F}\\InprocServer32";
const wchar_t kClassKey[] = L"CLSID\\{8FF53D60-BB33-4261-9FC7-46BCED74087F}";
const wchar_t kAsioKey[] = L"SOFTWARE\\ASIO\\Kuvo ASIO";

// The registered server path is compared against a lowercased expected path, so the driver must
// write it in lower case.
std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(::towlower(c)); });
    return text;
}

// Reads from the 64-bit registry view. Failures come back as the strings "<no key>" and "<no
// value>" so they show in assertion messages. A null value name reads the key's default value, and
// at most 400 characters are read.
std::wstring ReadValue(HKEY root, const wchar_t* key, const wchar_t* value)
{
    WnRegistryKey k;
    if (k.Open(root, key, KEY_READ | KEY_WOW64_64KEY) != 0) {
        return L"<no key>";
    }
    wchar_t text[400] = {};
    if (k.ReadString(value, text, 400) != 0) {
        return L"<no value>";
    }
    return text;
}

bool KeyExists(HKEY root, const wchar_t* key)
{
    WnRegistryKey k;
    return k.Open(root, key, KEY_READ | KEY_WOW64_64KEY) == 0;
}

// The marker shows whether a later registration kept the key or wrote it anew. An ASSERT here
// returns only from this helper.
void SetMarker(HKEY root, const wchar_t* key)
{
    WnRegistryKey k;
    ASSERT_EQ(0u, k.Open(root, key, KEY_ALL_ACCESS | KEY_WOW64_64KEY));
    ASSERT_EQ(0u, k.WriteString(L"Marker", L"1", REG_SZ));
}

std::wstring DllPath()
{
    return SimModuleFolder() + L"kuvoasio.dll";
}

// regsvr32 runs silently and its exit code is returned, 0 meaning success. /u selects
// unregistration. The path is quoted because folders may contain blanks.
DWORD Register(const std::wstring& path, bool unregister = false)
{
    return WnRunProgram(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" + path + L"\"");
}
} // namespace

TEST(AsioRegistration, RegisteringTwiceKeepsTheClassKeysAndRenewsTheAsioEntry)
{
    // Unregisters first, ignoring the result, so the test starts from no entries.
    Register(DllPath(), true);
    ASSERT_EQ(0u, Register(DllPath()));
    EXPECT_EQ(Lower(DllPath()), ReadValue(HKEY_CLASSES_ROOT, kServerKey, nullptr));
    EXPECT_EQ(L"Apartment", ReadValue(HKEY_CLASSES_ROOT, kServerKey, L"ThreadingModel"));
    EXPECT_EQ(L"Kuvo ASIO Driver", ReadValue(HKEY_CLASSES_ROOT, kClassKey, nullptr));
    EXPECT_EQ(kClsid, ReadValue(HKEY_LOCAL_MACHINE, kAsioKey, L"CLSID"));
    EXPECT_EQ(L"Kuvo ASIO Driver", ReadValue(HKEY_LOCAL_MACHINE, kAsioKey, L"Description"));

    // Re-registering from the same path keeps the class keys, so their marker survives. The ASIO
    // entry is deleted and recreated, so its marker is gone.
    SetMarker(HKEY_CLASSES_ROOT, kServerKey);
    SetMarker(HKEY_LOCAL_MACHINE, kAsioKey);
    ASSERT_EQ(0u, Register(DllPath()));
    EXPECT_EQ(L"1", ReadValue(HKEY_CLASSES_ROOT, kServerKey, L"Marker")) << "same path: class keys untouched";
    EXPECT_EQ(L"<no value>", ReadValue(HKEY_LOCAL_MACHINE, kAsioKey, L"Marker")) << "ASIO entry created anew";
    EXPECT_EQ(kClsid, ReadValue(HKEY_LOCAL_MACHINE, kAsioKey, L"CLSID"));
}

// A copy in a folder with blanks in its name registers its own path and rewrites the class keys.
// Registering the original again restores its path for the tests that follow.
TEST(AsioRegistration, RegisteringFromAnotherFolderRewritesThePath)
{
    ASSERT_EQ(0u, Register(DllPath()));
    SetMarker(HKEY_CLASSES_ROOT, kServerKey);
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"Kuvo Other " + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\KuvoAsio.dll";
    ASSERT_TRUE(::CopyFileW(DllPath().c_str(), copy.c_str(), FALSE));
    EXPECT_EQ(0u, Register(copy));
    EXPECT_EQ(Lower(copy), ReadValue(HKEY_CLASSES_ROOT, kServerKey, nullptr));
    EXPECT_EQ(L"<no value>", ReadValue(HKEY_CLASSES_ROOT, kServerKey, L"Marker")) << "class keys written anew";
    EXPECT_EQ(0u, Register(DllPath()));
    EXPECT_EQ(Lower(DllPath()), ReadValue(HKEY_CLASSES_ROOT, kServerKey, nullptr));
    ::DeleteFileW(copy.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

TEST(AsioRegistration, UnregisteringRemovesTheClassAndTheEntry)
{
    ASSERT_EQ(0u, Register(DllPath()));
    EXPECT_EQ(0u, Register(DllPath(), true));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "the whole class entry";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
    // Unregistering when nothing is registered still exits with 0.
    EXPECT_EQ(0u, Register(DllPath(), true)) << "nothing left to remove is no failure";
}

// A recording server and simulator with one two-in, two-out device are started. The driver is then
// created through COM from the registered class id and pointed at that server by the override
// variable.
TEST(AsioRegistration, AHostCreatesTheDriverFromTheRegistry)
{
    ASSERT_EQ(0u, Register(DllPath()));
    SimDriver sim;
    const std::wstring name = SimUniqueName(L"asiocom");
    RecordingServer server(name);
    ServerLoop loop(server);
    // The command succeeded when its reply begins with "ok".
    ASSERT_EQ(0u, sim.Command("plug KV000001 analog=2 spdif=0").rfind("ok", 0));
    ASSERT_EQ(0u, sim.Start(name));
    loop.Start();
    // The driver may connect only once the server has registered with the simulated kernel.
    ASSERT_TRUE(PollUntil([&] { return sim.Kernel().ServerConnectionId() != 0; })) << "the server registers";
    ::SetEnvironmentVariableW(kAsioDeviceOverrideVariable, name.c_str());

    ASSERT_EQ(S_OK, ::CoInitialize(nullptr));
    CLSID clsid{};
    ASSERT_EQ(S_OK, ::CLSIDFromString(ReadValue(HKEY_LOCAL_MACHINE, kAsioKey, L"CLSID").c_str(), &clsid));
    IASIO* asio = nullptr;
    // The class id is passed as the interface id as well, since the class is asked for the IASIO
    // interface by its class id.
    ASSERT_EQ(S_OK, ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&asio)));
    HMODULE module = ::GetModuleHandleW(L"kuvoasio.dll");
    ASSERT_NE(nullptr, module);
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, canUnload);
    // The DLL must refuse unloading while the driver object lives. It may unload once the final
    // Release returns 0.
    EXPECT_EQ(S_FALSE, canUnload());
    EXPECT_EQ(ASIOTrue, asio->init(nullptr));
    long inputs = 0, outputs = 0;
    EXPECT_EQ(ASE_OK, asio->getChannels(&inputs, &outputs));
    EXPECT_EQ(2, inputs);
    EXPECT_EQ(2, outputs);
    EXPECT_EQ(0u, asio->Release());
    EXPECT_EQ(S_OK, canUnload());
    ::CoUninitialize();
    ::SetEnvironmentVariableW(kAsioDeviceOverrideVariable, nullptr);
}
