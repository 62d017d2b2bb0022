#pragma once
#include <windows.h>

// The object behind a window of ours (a window class, a subclassed control or a dialog) is
// found through this one window property. A property, not GWLP_USERDATA or DWLP_USER, so
// that controls we subclass keep their own user data.
inline constexpr wchar_t kWindowObjectProperty[] = L"Kuvo.WindowObject";

// False when the window is gone or the system has no room for the property.
inline bool AttachWindowObject(HWND window, void* object)
{
    return ::SetPropW(window, kWindowObjectProperty, object) != FALSE;
}

// The object attached to the window, null when none is.
template <class T>
T* AttachedWindowObject(HWND window)
{
    return static_cast<T*>(::GetPropW(window, kWindowObjectProperty));
}

inline void DetachWindowObject(HWND window)
{
    // The handle the property held is no resource of its own: nothing to free.
    (void)::RemovePropW(window, kWindowObjectProperty);
}
