#pragma once
#include "controlpanel/resource.h"
#include "controlpanel/toolkit/DialogImpl.h"
#include "controlpanel/toolkit/Hyperlink.h"

// The About box, modal, centred over its owner: the panel's version and the maker's
// address as a link.
class CAboutDlg : public DialogImpl<CAboutDlg> {
public:
    enum { IDD = IDD_ABOUTBOX };
    static constexpr unsigned kVersionMajor = 1;
    static constexpr unsigned kVersionMinor = 37;
    static constexpr unsigned kVersionBuild = 10;
    static constexpr const wchar_t* kWebAddress = L"https://kuvo.example/";

    bool ProcessWindowMessage(WindowMessage& m);

    Hyperlink& Link() { return m_link; }

private:
    void OnInitDialog();
    void CenterOverOwner();

    Hyperlink m_link;
};
