#pragma once
// What distinguishes this build of the ASIO driver: the name it reports, the control
// device it opens and how it brings up the control panel.
#include "asio/AsioInterface.h"

#include <cstdint>
#include <memory>

class AsioCustom {
public:
    virtual ~AsioCustom() = default;
    virtual const wchar_t* driverName();
    virtual const wchar_t* interfaceName();
    // directory ends with a backslash. Brings a running control panel to the front, or
    // else starts it through the shell (which asks for consent to its elevation) without
    // waiting.
    virtual ASIOError launchControlPanel(HMODULE moduleHandle, const wchar_t* directory);
    // Asks a running control panel to come to the front; false when none runs, when the
    // window of the panel's class belongs to a process that is not the panel's program, or
    // when it did not answer in time.
    static bool ShowRunningControlPanel();
    // Whether the process runs one of the panel's program files (by file name: the panel
    // may have been started from the logon task or from another copy of the package).
    static bool IsControlPanelProcess(DWORD processId);

    // The command line that starts the control panel from directory; false (and an
    // empty buffer) when it does not fit into capacity characters.
    static bool FormatCommandLine(const wchar_t* directory, wchar_t* buffer, uint32_t capacity);
};

std::unique_ptr<AsioCustom> CreateAsioCustom();

// The program started by controlPanel and its option.
inline constexpr wchar_t kAsioControlPanelProgram[] = L"oxlunecpl.exe";
inline constexpr wchar_t kAsioControlPanelOption[] = L"-asio";
// The same program under the name the logon task starts it by.
inline constexpr wchar_t kAsioControlPanelLogonProgram[] = L"kuvocpl.exe";
inline constexpr wchar_t kAsioDriverDescription[] = L"Kuvo ASIO Driver";
// While the device simulator is enabled, this environment variable names the control
// device instead of the kernel driver's, so that test hosts can pick their simulator.
inline constexpr wchar_t kAsioDeviceOverrideVariable[] = L"KUVO_ASIO_DEVICE";
