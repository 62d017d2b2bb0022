/*
 * Fills WM_GETMINMAXINFO for window T from four public fields; a true result from
 * ProcessMinMaxMessage means it was handled with result 0.
 */
#pragma once
#include "controlpanel/toolkit/MessageMap.h"

#include <windows.h>

// The smallest size the user can give the window T; -1 leaves the system's value.
template <class T>
class WtlMinMaxTrackSize {
public:
    virtual ~WtlMinMaxTrackSize() = default;

    bool ProcessMinMaxMessage(WindowMessage& m)
    {
        // Without a MINMAXINFO pointer there is nothing to fill, so the message is passed on.
        if (m.message != WM_GETMINMAXINFO || m.lParam == 0) {
            return false;
        }
        auto* info = reinterpret_cast<MINMAXINFO*>(m.lParam);
        info->ptMinTrackSize.x = m_minWidth;
        info->ptMinTrackSize.y = m_minHeight;
        if (m_maxWidth != -1) {
            info->ptMaxTrackSize.x = m_maxWidth;
        }
        if (m_maxHeight != -1) {
            info->ptMaxTrackSize.y = m_maxHeight;
        }
        m.result = 0;
        return true;
    }

    // The minimum, 550 by 420, is written on every message; the maxima only when set.
    int m_minWidth = 550;
    int m_minHeight = 420;
    int m_maxWidth = -1;
    int m_maxHeight = -1;
};
