#include "controlpanel/SupportReportCommand.h"

#include "controlpanel/CplStrings.h"
#include "controlpanel/ShowStatusError.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneSupportReport.h"
#include "winsupport/WnLateImport.h"

#include <commdlg.h>

#include <iterator>

OxluneStatus WriteSupportReport(const std::wstring& controlDeviceName, const wchar_t* path)
{
    OxluneSupportReportSources sources;
    sources.controlDeviceName = controlDeviceName;
    sources.folder = OxluneSupportReport::ProgramFolder();
    OxluneSupportReport report(sources);
    report.Gather();
    return report.WriteTo(path);
}

void SaveSupportReport(HWND owner, const std::wstring& controlDeviceName)
{
    wchar_t path[MAX_PATH] = L"kuvo-support-report.txt";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = static_cast<DWORD>(std::size(path));
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // comdlg32 is bound when a person first asks for a report.
    static WnLateImport<decltype(&::GetSaveFileNameW)> saveFileName(L"comdlg32.dll", "GetSaveFileNameW");
    const auto askPath = saveFileName.Get();
    if (askPath == nullptr) {
        ShowStatusError(owner, L"The file dialog is not available.", ERROR_MOD_NOT_FOUND);
        return;
    }
    if (!askPath(&dialog)) {
        return; // cancelled, or the dialog could not open: nothing was asked to be saved
    }
    // The file dialog's loop ran the panel's messages; only the owner (the main window,
    // alive as long as the program) and local data are used from here on.
    const OxluneStatus status = WriteSupportReport(controlDeviceName, path);
    if (status != 0) {
        ShowStatusError(owner, L"Saving the support report failed.", status);
        return;
    }
    const std::wstring text = std::wstring(L"The support report was saved as:\n") + path;
    const std::wstring caption = LoadResourceString(IDR_MAINFRAME);
    // The box has only OK.
    (void)::MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}
