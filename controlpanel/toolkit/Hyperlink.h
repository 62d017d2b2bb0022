#pragma once
#include "controlpanel/toolkit/HandleOwners.h"
#include "controlpanel/toolkit/WindowImpl.h"
#include "winsupport/WnLateImport.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

// A static control turned into a link: drawn underlined in the link colour with the
// dialog's font, the hand cursor over it, a tab stop with a focus rectangle, and a click,
// Enter or Space opens its address with the shell.
class Hyperlink : public WindowImpl<Hyperlink> {
public:
    Hyperlink() = default;
    ~Hyperlink() override;

    static const wchar_t* WindowClassName() { return L"Kuvo.Hyperlink"; }

    bool SubclassWindow(HWND staticControl);

    // The address; it is also the label while none was given.
    void SetHyperLink(const wchar_t* url);
    void SetLabel(const wchar_t* text);
    // The link colour (COLOR_HOTLIGHT) unless it can hardly be told from the background:
    // Wine's default scheme has a light grey there, and the link would vanish. Then the
    // usual link blue.
    static COLORREF ReadableLinkColour(COLORREF link, COLORREF background);

    const std::wstring& GetHyperLink() const { return m_url; }
    const std::wstring& GetLabel() const { return m_label; }
    HFONT GetLinkFont() const { return m_font.Get(); }

    bool ProcessWindowMessage(WindowMessage& m);

protected:
    // Opens the address. A seam for tests, which must not start a browser.
    virtual void Navigate();

private:
    void UpdateFont();

    void OnPaint(const WindowMessage& m);

    void Draw(HDC dc);

    std::wstring m_url;
    std::wstring m_label;
    FontOwner m_font;
    bool m_pressed = false;
    bool m_settingText = false;
};
