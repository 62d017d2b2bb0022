#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"

#include <string>

// The small modal dialog that asks for a preset's name (to save under, or to rename to).
// OK is taken only for a name the store accepts; otherwise the rule it breaks shows in
// the dialog and the name stays for the person to correct.
class FormPresetName : public FormBaseImpl<FormPresetName> {
public:
    enum { IDD = IDD_PRESET_NAME };

    FormPresetName(std::wstring caption, std::wstring name) : m_caption(std::move(caption)), m_name(std::move(name)) {}

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) override;
    void Refresh() override {}
    bool ProcessPageMessage(WindowMessage& m);

    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_caption;
    std::wstring m_name;
};
