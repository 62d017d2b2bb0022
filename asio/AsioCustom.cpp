#include "asio/AsioCustom.h"

#include "driverlib/OxluneControlChannel.h"
#include "driverlib/OxluneIoctl.h"
#include "driverlib/OxlunePanelWindow.h"
#include "winsupport/WnHandle.h"
#include "winsupport/WnText.h"

#include <objbase.h>
#include <shellapi.h>

#include <new>

namespace {
constexpr uint32_t kCommandLineCapacity = 260;
constexpr uint32_t kDeviceNameCapacity = 100;
// How long the host's thread waits for a running panel to come to the front. The wait
// blocks the host's window thread (it is the host's settings button): a panel that takes
// longer is taken for one that does not answer, and the program is started instead, whose
// second start hands over to the running one.
constexpr UINT kPanelAnswerMs = 500;

// COM on the host's thread for the length of one shell start. The shell may hand the start
// to extensions it activates through COM; a thread the host already initialised keeps its
// apartment (S_FALSE is balanced as well, RPC_E_CHANGED_MODE means an apartment of the
// other kind is there and is used as it is).
class ComApartmentScope {
public:
    ComApartmentScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartmentScope()
    {
        if (SUCCEEDED(m_result)) {
            ::CoUninitialize();
        }
    }
    ComApartmentScope(const ComApartmentScope&) = delete;
    ComApartmentScope& operator=(const ComApartmentScope&) = delete;

private:
    HRESULT m_result;
};
} // namespace

const wchar_t* AsioCustom::driverName()
{
    return kAsioDriverDescription;
}

const wchar_t* AsioCustom::interfaceName()
{
    // One name per process is enough: every driver object of a host talks to the same device.
    static wchar_t overrideName[kDeviceNameCapacity];
    if (OxluneSimulatorEnabled()) {
        const DWORD length = ::GetEnvironmentVariableW(kAsioDeviceOverrideVariable, overrideName, kDeviceNameCapacity);
        if (length > 0 && length < kDeviceNameCapacity) {
            return overrideName;
        }
    }
    return kOxluneControlDeviceName;
}

bool AsioCustom::FormatCommandLine(const wchar_t* directory, wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0) {
        return false;
    }
    if (directory == nullptr ||
        FormatText(buffer, capacity, L"\"%s%s\" %s", directory, kAsioControlPanelProgram, kAsioControlPanelOption) != 0) {
        // A cut path would start some other program, or none; never start a truncated one.
        buffer[0] = L'\0';
        return false;
    }
    return true;
}

bool AsioCustom::IsControlPanelProcess(DWORD processId)
{
    const WnHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process.Get() == nullptr || !::QueryFullProcessImageNameW(process.Get(), 0, path, &length) ||
        length >= MAX_PATH) {
        return false;
    }
    path[length] = L'\0';
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            name = p + 1;
        }
    }
    return ::lstrcmpiW(name, kAsioControlPanelProgram) == 0 || ::lstrcmpiW(name, kAsioControlPanelLogonProgram) == 0;
}

bool AsioCustom::ShowRunningControlPanel()
{
    HWND panel = ::FindWindowW(kOxlunePanelWindowClass, nullptr);
    const UINT message = OxlunePanelShowMessage();
    if (panel == nullptr || message == 0) {
        return false;
    }
    // Any program can make a window of the panel's class: only the panel's own answer is
    // taken for the panel having come to the front.
    DWORD processId = 0;
    if (::GetWindowThreadProcessId(panel, &processId) == 0 || !IsControlPanelProcess(processId)) {
        return false;
    }
    // The host is in the foreground (its user just pressed the button): it lets the panel
    // take the foreground, which Windows refuses a background process of its own accord.
    (void)::AllowSetForegroundWindow(processId); // without it the panel only flashes
    // Sent, not posted: a panel whose window went meanwhile, or that hangs, does not
    // answer, and the program is started as before (a second start waits for an instance
    // that is ending and takes over from it). SMTO_BLOCK: while it waits, the host's thread
    // handles no message sent to its own windows, which would re-enter the host inside
    // controlPanel.
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutW(panel, message, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kPanelAnswerMs, &answer) != 0 &&
           answer == kOxlunePanelShown;
}

ASIOError AsioCustom::launchControlPanel(HMODULE /*moduleHandle*/, const wchar_t* directory)
{
    // A panel that already runs comes to the front on request. Starting the program again
    // would do the same through its second start, but only after a consent prompt, as the
    // panel runs elevated: one prompt for every press of the host's settings button.
    if (ShowRunningControlPanel()) {
        return ASE_OK;
    }
    wchar_t commandLine[kCommandLineCapacity] = {};
    if (!FormatCommandLine(directory, commandLine, kCommandLineCapacity)) {
        return ASE_OK;
    }
    // The command line above bounds the path; the shell takes program and option apart.
    wchar_t program[kCommandLineCapacity] = {};
    if (FormatText(program, kCommandLineCapacity, L"%s%s", directory, kAsioControlPanelProgram) != 0) {
        return ASE_OK;
    }
    // The panel runs as an administrator. CreateProcessW from a host that is not elevated
    // fails with ERROR_ELEVATION_REQUIRED; the shell's "open" asks the user for consent
    // instead. No process handle is asked for (the driver neither waits for the panel nor
    // keeps track of it), and no error box: a panel that could not be started leaves the
    // host nothing to act on (the result is ASE_OK either way). A consent prompt belongs to
    // the host's active window, when its thread has one.
    const ComApartmentScope com;
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof(start);
    start.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    start.hwnd = ::GetActiveWindow();
    start.lpVerb = L"open";
    start.lpFile = program;
    start.lpParameters = kAsioControlPanelOption;
    start.nShow = SW_SHOWNORMAL;
    (void)::ShellExecuteExW(&start); // see above: not reported
    return ASE_OK;
}

std::unique_ptr<AsioCustom> CreateAsioCustom()
{
    return std::unique_ptr<AsioCustom>(new (std::nothrow) AsioCustom());
}
