/*
 * Implements the modal presets dialog for one device. The serial is looked up once at
 * construction; every action then looks the device up again by key and calls the preset store or
 * OxlunePresetDevice. Each action ends in Conclude or AfterLoad, which refresh the list and then
 * show a failure or a message. Refresh keeps the selection by name across rebuilds, and
 * EnableButtons ties Load, Delete and Rename to that selection. Export and import use the common
 * file dialogs, bound from comdlg32 at first use.
 */
#include "controlpanel/FormPresets.h"

#include "controlpanel/FormPresetName.h"
#include "driverlib/OxlunePresetDevice.h"
#include "winsupport/WnLateImport.h"

#include <commdlg.h>

namespace {

constexpr wchar_t kCaption[] = L"Kuvo Control Panel";
constexpr wchar_t kNoDevice[] = L"The device is not connected.";

} // namespace

// Without a device at construction the serial stays empty: the list then stays empty and the
// last-load line says none for the dialog's whole life.
FormPresets::FormPresets(OxluneCplClient& driver, const OxluneDeviceKey& key)
    : m_driver(driver), m_key(key), m_store(OxlunePresetStore::DefaultFolder())
{
    if (OxluneDevice* device = m_driver.FindDevice(m_key); device != nullptr) {
        m_serial = OxlunePresetDevice::Serial(*device);
    }
}

void FormPresets::Run(OxluneCplClient& driver, const OxluneDeviceKey& key, HWND owner)
{
    // DoModal returns only when the dialog has closed, so the object outlives every message box it
    // opens.
    FormPresets dialog(driver, key);
    // A dialog that cannot be created shows nothing; the presets stay as they are.
    (void)dialog.DoModal(owner);
}

std::wstring FormPresets::LastLoadedText(const OxlunePresetStore& store, const std::wstring& serial)
{
    OxluneLastLoad lastLoad;
    // No serial, an unreadable record and a record without a name all read as none.
    if (serial.empty() || !store.ReadLastLoad(serial, &lastLoad).Ok() || lastLoad.name.empty()) {
        return L"Last loaded: none";
    }
    return L"Last loaded: " + lastLoad.name;
}

LRESULT FormPresets::OnInitDialog(WPARAM, LPARAM)
{
    ::SetWindowTextW(m_hWnd, (L"Mixer Presets - " + (m_serial.empty() ? std::wstring(L"Kuvo") : m_serial)).c_str());
    Refresh();
    return TRUE;
}

OxluneDevice* FormPresets::Device()
{
    return m_driver.FindDevice(m_key);
}

void FormPresets::Refresh()
{
    // Taken before the list is cleared and found again by its text afterwards; a name no longer
    // listed, or no selection at all, selects the first entry. After renaming A to B, for example,
    // the search for A fails and index 0 is chosen.
    const std::wstring selected = SelectedName();
    std::vector<std::wstring> problems;
    m_presets.clear();
    if (!m_serial.empty()) {
        // A store that cannot be listed shows an empty list; the problems are said on load.
        (void)m_store.List(m_serial, &m_presets, &problems);
    }
    HWND list = GetDlgItem(IDC_PRESET_LIST);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const OxlunePresetInfo& info : m_presets) {
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(info.name.c_str()));
    }
    LRESULT index = selected.empty() ? 0 : ::SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                          reinterpret_cast<LPARAM>(selected.c_str()));
    ::SendMessageW(list, LB_SETCURSEL, index == LB_ERR ? 0 : index, 0);
    ::SetDlgItemTextW(m_hWnd, IDC_PRESET_LAST, LastLoadedText(m_store, m_serial).c_str());
    EnableButtons();
}

std::wstring FormPresets::SelectedName() const
{
    // LB_GETCURSEL gives -1 without a selection; the list and m_presets are filled in the same
    // order, so an index in range names the entry.
    const LRESULT index = ::SendDlgItemMessageW(m_hWnd, IDC_PRESET_LIST, LB_GETCURSEL, 0, 0);
    if (index < 0 || static_cast<size_t>(index) >= m_presets.size()) {
        return {};
    }
    return m_presets[static_cast<size_t>(index)].name;
}

void FormPresets::EnableButtons()
{
    // Load, Delete and Rename need a selection; Undo instead depends on whether a last-load record
    // can be read.
    const BOOL selected = SelectedName().empty() ? FALSE : TRUE;
    for (int id : {IDC_PRESET_LOAD, IDC_PRESET_DELETE, IDC_PRESET_RENAME}) {
        ::EnableWindow(GetDlgItem(id), selected);
    }
    OxluneLastLoad lastLoad;
    ::EnableWindow(GetDlgItem(IDC_PRESET_UNDO), m_store.ReadLastLoad(m_serial, &lastLoad).Ok() ? TRUE : FALSE);
}

int FormPresets::Tell(const std::wstring& text, UINT type)
{
    return ::MessageBoxW(m_hWnd, text.c_str(), kCaption, type);
}

bool FormPresets::ProcessPageMessage(WindowMessage& m)
{
    if (m.message != WM_COMMAND) {
        return false;
    }
    const int id = LOWORD(m.wParam);
    const int code = HIWORD(m.wParam);
    // Every list notification is consumed here; a double-click loads the entry just selected.
    if (id == IDC_PRESET_LIST) {
        if (code == LBN_SELCHANGE) {
            EnableButtons();
        } else if (code == LBN_DBLCLK) {
            OnLoad();
        }
        return true;
    }
    if (code != BN_CLICKED) {
        return false;
    }
    switch (id) {
    case IDC_PRESET_LOAD:
        OnLoad();
        return true;
    case IDC_PRESET_SAVE:
        OnSave();
        return true;
    case IDC_PRESET_DELETE:
        OnDelete();
        return true;
    case IDC_PRESET_RENAME:
        OnRename();
        return true;
    case IDC_PRESET_UNDO:
        OnUndo();
        return true;
    case IDC_PRESET_FIRST:
        OnRestoreFirst();
        return true;
    case IDC_PRESET_EXPORT:
        OnExport();
        return true;
    case IDC_PRESET_IMPORT:
        OnImport();
        return true;
    // Both close the dialog the same way; Run ignores the result.
    case IDOK:
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return true;
    default:
        return false;
    }
}

// The end of every action that changed the store or the device: the list as it is now,
// then the failure, or the news if there is any. The dialog object lives until DoModal
// returns, whatever a message box's loop did; its window may not (its owner closed), so
// the list is refreshed only while it is there.
void FormPresets::Conclude(const OxlunePresetResult& result, const std::wstring& news)
{
    if (::IsWindow(m_hWnd)) {
        Refresh();
    }
    // A failure wins over the news, which shows only on success.
    if (!result.Ok()) {
        Tell(result.message, MB_OK | MB_ICONERROR);
    } else if (!news.empty()) {
        Tell(news, MB_OK | MB_ICONINFORMATION);
    }
}

// A load tells only of the mixer points it skipped.
void FormPresets::AfterLoad(const OxlunePresetResult& result, const std::wstring& what)
{
    // Only a message containing Skipped makes a successful load say anything: it then shows what,
    // a new line and that message. A failed load shows its own message through Conclude.
    const bool skipped = result.message.find(L"Skipped") != std::wstring::npos;
    Conclude(result, skipped ? what + L"\n" + result.message : std::wstring());
}

void FormPresets::OnLoad()
{
    // The device is checked before the selection, so an unplugged device is reported even with
    // nothing selected.
    const std::wstring name = SelectedName();
    OxluneDevice* device = Device();
    if (device == nullptr) {
        Tell(kNoDevice, MB_OK | MB_ICONERROR);
        return;
    }
    if (name.empty()) {
        return;
    }
    // Filled by the load but not read here.
    OxlunePresetApplyReport report;
    const OxlunePresetResult result = OxlunePresetDevice::Load(m_store, *device, name, &report);
    AfterLoad(result, L"Loaded \"" + name + L"\".");
}

void FormPresets::OnSave()
{
    // Prefilled with the selected name, so overwriting the selected preset takes OK and then Yes.
    FormPresetName ask(L"Save Preset", SelectedName());
    if (ask.DoModal(m_hWnd) != IDOK) {
        return;
    }
    const std::wstring name = ask.Name();
    bool replace = false;
    if (m_store.Exists(m_serial, name)) {
        if (Tell(L"A preset named \"" + name + L"\" exists already. Replace it?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            return;
        }
        // Tells SaveCurrent that the person agreed to overwrite.
        replace = true;
    }
    OxluneDevice* device = Device(); // looked up after the boxes: they may have seen an unplug
    if (device == nullptr) {
        Tell(kNoDevice, MB_OK | MB_ICONERROR);
        return;
    }
    const OxlunePresetResult result = OxlunePresetDevice::SaveCurrent(m_store, *device, name, replace);
    Conclude(result);
}

void FormPresets::OnDelete()
{
    const std::wstring name = SelectedName();
    // Without a selection the confirmation never shows.
    if (name.empty() || Tell(L"Delete the preset \"" + name + L"\"?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    const OxlunePresetResult result = m_store.Delete(m_serial, name);
    Conclude(result);
}

void FormPresets::OnRename()
{
    const std::wstring from = SelectedName();
    if (from.empty()) {
        return;
    }
    FormPresetName ask(L"Rename Preset", from);
    // An unchanged name asks nothing of the store.
    if (ask.DoModal(m_hWnd) != IDOK || ask.Name() == from) {
        return;
    }
    const OxlunePresetResult result = m_store.Rename(m_serial, from, ask.Name());
    Conclude(result);
}

void FormPresets::OnUndo()
{
    OxluneDevice* device = Device();
    if (device == nullptr) {
        Tell(kNoDevice, MB_OK | MB_ICONERROR);
        return;
    }
    OxlunePresetApplyReport report;
    AfterLoad(OxlunePresetDevice::UndoLoad(m_store, *device, &report), L"The last load was undone.");
}

void FormPresets::OnRestoreFirst()
{
    // Asked before the device lookup; the question names m_serial, which may be empty.
    if (Tell(L"Put back the mixer state " + m_serial +
                 L" had when it was first connected to this computer?\n\"Undo load\" brings the present state back.",
             MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    OxluneDevice* device = Device();
    if (device == nullptr) {
        Tell(kNoDevice, MB_OK | MB_ICONERROR);
        return;
    }
    OxlunePresetApplyReport report;
    AfterLoad(OxlunePresetDevice::RestoreFirstConnection(m_store, *device, &report),
              L"The first-connection state was restored.");
}

void FormPresets::OnExport()
{
    // Prefilled file name; nMaxFile below matches this buffer's size.
    wchar_t path[MAX_PATH] = L"kuvo-settings.json";
    OPENFILENAMEW file{};
    file.lStructSize = sizeof(file);
    file.hwndOwner = m_hWnd;
    // Description and pattern pairs separated by nulls; the literal's own terminator supplies the
    // second null that ends the list.
    file.lpstrFilter = L"Settings (*.json)\0*.json\0All files\0*.*\0";
    file.lpstrFile = path;
    file.nMaxFile = MAX_PATH;
    file.lpstrDefExt = L"json";
    file.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // comdlg32 is bound when a person first exports or imports.
    static WnLateImport<decltype(&::GetSaveFileNameW)> saveFileName(L"comdlg32.dll", "GetSaveFileNameW");
    // A null function is treated like a cancelled dialog.
    const auto askPath = saveFileName.Get();
    if (askPath == nullptr || !askPath(&file)) {
        return; // cancelled, or no file dialog on this system
    }
    std::vector<std::wstring> problems;
    // Covers every device's presets, not just this one's; each problem is appended as a Left out
    // line even when the export succeeded.
    const OxlunePresetResult result = m_store.Export(path, &problems);
    std::wstring text = result.Ok() ? L"Exported every device's presets to " + std::wstring(path) + L"."
                                    : result.message;
    for (const std::wstring& problem : problems) {
        text += L"\nLeft out: " + problem;
    }
    Tell(text, MB_OK | (result.Ok() ? MB_ICONINFORMATION : MB_ICONERROR));
}

void FormPresets::OnImport()
{
    wchar_t path[MAX_PATH] = L"";
    OPENFILENAMEW file{};
    file.lStructSize = sizeof(file);
    file.hwndOwner = m_hWnd;
    file.lpstrFilter = L"Settings (*.json)\0*.json\0All files\0*.*\0";
    file.lpstrFile = path;
    file.nMaxFile = MAX_PATH;
    // The file must exist, so the dialog itself rejects a typed name that does not.
    file.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    static WnLateImport<decltype(&::GetOpenFileNameW)> openFileName(L"comdlg32.dll", "GetOpenFileNameW");
    const auto askPath = openFileName.Get();
    if (askPath == nullptr || !askPath(&file)) {
        return; // cancelled, or no file dialog on this system
    }
    std::vector<OxluneSettingsDevice> devices;
    // Inspect reads the file without changing the store; nothing is added until the person has
    // seen what the file holds and answered Yes.
    if (const OxlunePresetResult r = m_store.Inspect(path, &devices); !r.Ok()) {
        Tell(r.message, MB_OK | MB_ICONERROR);
        return;
    }
    std::wstring held = L"The file holds:";
    for (const OxluneSettingsDevice& d : devices) {
        held += L"\n" + d.serial + L": " + std::to_wstring(d.presets.size()) + L" presets" +
                (d.hasFirstConnection ? L" and the first-connection state" : L"");
    }
    if (Tell(held + L"\n\nAdd its presets?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    const OxlunePresetResult result = m_store.Import(path);
    // The import's own message is the news, shown after the refresh.
    Conclude(result, result.message);
}
