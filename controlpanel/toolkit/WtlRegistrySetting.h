#pragma once
#include "controlpanel/toolkit/MessageMap.h"
#include "winsupport/WnRegistryKey.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

// A window rectangle brought onto a screen of cx x cy pixels: every edge at least 50
// pixels inside, and a rectangle that is then smaller than 50 x 50 replaced by a 50 x 50
// square in the middle of the screen.
inline RECT ClampWindowRect(RECT rect, int cx, int cy)
{
    rect.left = std::min<LONG>(std::max<LONG>(rect.left, 0), cx - 50);
    rect.top = std::min<LONG>(std::max<LONG>(rect.top, 0), cy - 50);
    rect.right = std::min<LONG>(std::max<LONG>(rect.right, 50), cx);
    rect.bottom = std::min<LONG>(std::max<LONG>(rect.bottom, 50), cy);
    if (rect.right - rect.left < 50 || rect.bottom - rect.top < 50) {
        rect = RECT{cx / 2 - 25, cy / 2 - 25, cx / 2 + 25, cy / 2 + 25};
    }
    return rect;
}

// The window T's position and size under HKEY_CURRENT_USER\<key path>, restored at
// creation and saved when it closes or is minimised.
template <class T>
class WtlRegistrySetting {
public:
    static constexpr REGSAM kAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

    virtual ~WtlRegistrySetting() = default;

    void RestorePosition(bool keepHidden)
    {
        WnRegistryKey key;
        if (key.Create(HKEY_CURRENT_USER, m_keyPath, kAccess) != 0) {
            return;
        }
        uint32_t values[4] = {};
        for (int i = 0; i < 4; ++i) {
            // Stored values are untrusted: exactly a 4-byte number each, or nothing moves.
            if (key.ReadDword(kValueNames[i], &values[i]) != 0) {
                return;
            }
        }
        const auto x = static_cast<int32_t>(values[0]);
        const auto y = static_cast<int32_t>(values[1]);
        // In 64 bits: a stored width near the 32-bit limit must not wrap around.
        const int64_t right = static_cast<int64_t>(x) + static_cast<int32_t>(values[2]);
        const int64_t bottom = static_cast<int64_t>(y) + static_cast<int32_t>(values[3]);
        RECT rect{x, y, static_cast<LONG>(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX)),
                  static_cast<LONG>(std::clamp<int64_t>(bottom, INT32_MIN, INT32_MAX))};
        rect = ClampWindowRect(rect, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
        ::SetWindowPos(static_cast<T*>(this)->Get(), HWND_TOP, rect.left, rect.top, rect.right - rect.left,
                       rect.bottom - rect.top, keepHidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW);
    }

    void SavePosition()
    {
        HWND window = static_cast<T*>(this)->Get();
        RECT rect{};
        if (::IsIconic(window) || !::GetWindowRect(window, &rect)) {
            return;
        }
        rect = ClampWindowRect(rect, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
        WnRegistryKey key;
        if (key.Create(HKEY_CURRENT_USER, m_keyPath, kAccess) != 0) {
            return;
        }
        const uint32_t values[4] = {static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
                                    static_cast<uint32_t>(rect.right - rect.left),
                                    static_cast<uint32_t>(rect.bottom - rect.top)};
        for (int i = 0; i < 4; ++i) {
            if (key.WriteDword(kValueNames[i], values[i]) != 0) {
                break;
            }
        }
    }

    // Saves on WM_CLOSE and on a minimise, before the system acts; never handles them.
    bool ProcessRegistryMessage(WindowMessage& m)
    {
        if (m_inHandler) {
            return false;
        }
        m_inHandler = true;
        if (m.message == WM_CLOSE || (m.message == WM_SYSCOMMAND && m.wParam == SC_MINIMIZE)) {
            SavePosition();
        }
        m_inHandler = false;
        return false;
    }

    const wchar_t* m_keyPath = L"Software\\BRAKMOOR\\kuvo\\cpl";

private:
    static constexpr const wchar_t* kValueNames[4] = {L"PosX", L"PosY", L"Width", L"Height"};
    bool m_inHandler = false;
};
