#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxlunePresetStore.h"

#include <string>
#include <vector>

// The presets of one device, modal, opened from the device page and from each mixer
// window's system menu: the list by name, most recent first, and the buttons that load,
// save, rename and delete them, undo the last load, restore the first-connection state
// and export or import every device's presets. It holds the device's key only and looks
// the device up for every action, so an unplug while it is open costs that action only.
class FormPresets : public FormBaseImpl<FormPresets> {
public:
    enum { IDD = IDD_PRESETS };

    FormPresets(OxluneCplClient& driver, const OxluneDeviceKey& key);

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override;
    bool ProcessPageMessage(WindowMessage& m);

    // Opens the dialog for the device, owned by the main window. Everything after this
    // call may be gone: callers call it last.
    static void Run(OxluneCplClient& driver, const OxluneDeviceKey& key, HWND owner);

    // "Last loaded: NAME" or "Last loaded: none", as the device page shows it too.
    static std::wstring LastLoadedText(const OxlunePresetStore& store, const std::wstring& serial);

private:
    std::wstring SelectedName() const;
    void EnableButtons();
    // A message box owned by the dialog; returns its answer.
    int Tell(const std::wstring& text, UINT type);
    OxluneDevice* Device();

    void OnLoad();
    void OnSave();
    void OnDelete();
    void OnRename();
    void OnUndo();
    void OnRestoreFirst();
    void OnExport();
    void OnImport();
    void Conclude(const OxlunePresetResult& result, const std::wstring& news = {});
    void AfterLoad(const OxlunePresetResult& result, const std::wstring& what);

    OxluneCplClient& m_driver;
    OxluneDeviceKey m_key;
    std::wstring m_serial;
    OxlunePresetStore m_store;
    std::vector<OxlunePresetInfo> m_presets;
};
