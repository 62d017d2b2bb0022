#pragma once
#include "controlpanel/FormBase.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "controlpanel/toolkit/AccessibleName.h"
#include "controlpanel/toolkit/DialogResize.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

// A page: a modeless child dialog from the resource T::IDD. Its messages go first to the
// page's own map (T::ProcessPageMessage), then to the routing below, then to the resize
// map (T::ResizeMap). T implements Refresh and may override the other operations.
template <class T>
class FormBaseImpl : public DialogImpl<T>, public DialogResize<T>, public FormBase {
public:
    HWND GetPageWindow() override { return this->m_hWnd; }
    LRESULT OnInitDialog(WPARAM, LPARAM) override { return 0; }
    void Show() override
    {
        Refresh();
        this->ShowWindow(SW_SHOW);
    }
    void Hide() override { this->ShowWindow(SW_HIDE); }
    void OnSize() override {}
    void OnTimer(UINT_PTR) override {}
    void Refresh() override = 0;

    // Pages without a resize map keep their controls where the template puts them.
    static std::span<const typename DialogResize<T>::ResizeEntry> ResizeMap() { return {}; }
    // The page's own map; pages that handle commands or notifications replace it.
    bool ProcessPageMessage(WindowMessage&) { return false; }

    bool ProcessWindowMessage(WindowMessage& m)
    {
        if (static_cast<T*>(this)->ProcessPageMessage(m)) {
            return true;
        }
        switch (m.message) {
        case WM_INITDIALOG:
            this->DlgResizeInit(m.window, false, true, 0);
            this->ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
            m.result = OnInitDialog(m.wParam, m.lParam);
            return true;
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(m.wParam));
            return true;
        case WM_SIZE: {
            // The resize map moves the controls first, so that a list page fits its
            // columns to the list's new width rather than the old one.
            const bool resized = this->ProcessResizeMessage(m);
            OnSize();
            return resized;
        }
        default:
            break;
        }
        return this->ProcessResizeMessage(m);
    }

protected:
    // Names a control without a label of its own (a list, or a combo box or a trackbar
    // inside a group) for a screen reader; its value is the text of the control valueId,
    // 0 for the system's value. Called from OnInitDialog.
    void NameControl(int id, std::wstring name, int valueId = 0)
    {
        AccessibleName::TextSource value;
        if (valueId != 0) {
            value = [page = this->m_hWnd, valueId] {
                wchar_t text[256] = {};
                ::GetDlgItemTextW(page, valueId, text, 256);
                return std::wstring(text);
            };
        }
        auto access = std::make_unique<AccessibleName>();
        // Unnamed, the control still works; a screen reader only says less.
        if (access->Attach(::GetDlgItem(this->m_hWnd, id), std::move(name), std::move(value))) {
            m_accessNames.push_back(std::move(access));
        }
    }

private:
    std::vector<std::unique_ptr<AccessibleName>> m_accessNames;
};
