#pragma once
#include "controlpanel/toolkit/Dpi.h"
#include "controlpanel/toolkit/MessageMap.h"

#include <windows.h>

// The smallest size the user can give the window T; -1 leaves the system's value. The
// sizes are given at 96 DPI and apply at the window's DPI (the first WM_GETMINMAXINFO
// comes before the window has its handle: the system's DPI then).
template <class T>
class WtlMinMaxTrackSize {
public:
    virtual ~WtlMinMaxTrackSize() = default;

    bool ProcessMinMaxMessage(WindowMessage& m)
    {
        if (m.message != WM_GETMINMAXINFO || m.lParam == 0) {
            return false;
        }
        auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
        const UINT dpi = WindowDpi(m.window);
        info->ptMinTrackSize.x = ScaleForDpi(m_minWidth, dpi);
        info->ptMinTrackSize.y = ScaleForDpi(m_minHeight, dpi);
        if (m_maxWidth != -1) {
            info->ptMaxTrackSize.x = ScaleForDpi(m_maxWidth, dpi);
        }
        if (m_maxHeight != -1) {
            info->ptMaxTrackSize.y = ScaleForDpi(m_maxHeight, dpi);
        }
        m.result = 0;
        return true;
    }

    int m_minWidth = 550;
    int m_minHeight = 420;
    int m_maxWidth = -1;
    int m_maxHeight = -1;
};
