/*
 * Shows one fixed text on a dialog page: the text is given at construction and put into the page's
 * only control when the dialog initialises. The control stretches with the page both ways, and
 * refreshing does nothing.
 */
#pragma once
#include "controlpanel/FormBaseImpl.h"
#include "controlpanel/resource.h"

#include <string>

// A page that shows one text: the no-device page.
class FormStaticText : public FormBaseImpl<FormStaticText> {
public:
    enum { IDD = IDD_STATICTEXT };

    explicit FormStaticText(std::wstring text) : m_text(std::move(text)) {}

    LRESULT OnInitDialog(WPARAM, LPARAM) override
    {
        SetDlgItemText(IDC_STATICTEXT_TEXT, m_text.c_str());
        return 0;
    }
    void Refresh() override {}

    static std::span<const ResizeEntry> ResizeMap()
    {
        static constexpr ResizeEntry kMap[] = {{IDC_STATICTEXT_TEXT, kSizeX | kSizeY}};
        return kMap;
    }

private:
    std::wstring m_text;
};
