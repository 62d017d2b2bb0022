#pragma once
// The panel's pixel figures (minimum size, status-bar panes, tree pane, mixer layout, icon
// sizes) are designed at 96 DPI and scaled by the DPI of the window they are used in. The
// program declares per-monitor awareness in its manifest, so Windows stretches nothing:
// what is not scaled here comes out small and crowded at 150 % and 200 %.
#include "controlpanel/toolkit/HandleOwners.h"

#include <windows.h>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

inline constexpr UINT kDesignDpi = 96;

namespace dpi_detail {
// user32 functions of Windows 10 1607 and later, looked up once; null on older systems.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);
using GetDpiForSystemFn = UINT(WINAPI*)();
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

template <class Fn>
Fn User32Function(const char* name)
{
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

// Whether the calling thread lays out in real pixels: per-monitor or system aware. An
// unaware thread is stretched by Windows and sees 96 DPI in every device context.
inline bool ThreadIsDpiAware()
{
    static const auto threadContext = User32Function<GetThreadDpiAwarenessContextFn>("GetThreadDpiAwarenessContext");
    static const auto awarenessOf =
        User32Function<GetAwarenessFromDpiAwarenessContextFn>("GetAwarenessFromDpiAwarenessContext");
    // DPI_AWARENESS_UNAWARE is 0, DPI_AWARENESS_INVALID -1.
    return threadContext != nullptr && awarenessOf != nullptr && awarenessOf(threadContext()) > 0;
}
} // namespace dpi_detail

// The DPI the window is shown at: the window's own where the system keeps one per window
// (per monitor), else what its device context says (the system's DPI; 96 for a thread that
// Windows stretches). Never 0.
inline UINT WindowDpi(HWND window)
{
    static const auto forWindow = dpi_detail::User32Function<dpi_detail::GetDpiForWindowFn>("GetDpiForWindow");
    if (window != nullptr && forWindow != nullptr && dpi_detail::ThreadIsDpiAware()) {
        if (const UINT dpi = forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const WindowDcScope dc(window);
    const int dpi = dc.Dc() != nullptr ? ::GetDeviceCaps(dc.Dc(), LOGPIXELSX) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

// A figure designed at 96 DPI, at dpi.
inline int ScaleForDpi(int pixels, UINT dpi)
{
    return ::MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

// A system metric at dpi (the window's, which may differ from the system's on another
// monitor); the system's own where the system cannot answer per DPI.
inline int SystemMetricForDpi(int index, UINT dpi)
{
    static const auto forDpi =
        dpi_detail::User32Function<dpi_detail::GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (forDpi != nullptr && dpi_detail::ThreadIsDpiAware()) {
        return forDpi(index, dpi);
    }
    return ::GetSystemMetrics(index);
}

// The DPI the system's own metrics and fonts are given at (SystemParametersInfoW,
// GetSystemMetrics): the primary screen's when the user logged on. Never 0.
inline UINT SystemDpi()
{
    static const auto forSystem = dpi_detail::User32Function<dpi_detail::GetDpiForSystemFn>("GetDpiForSystem");
    if (forSystem != nullptr && dpi_detail::ThreadIsDpiAware()) {
        if (const UINT dpi = forSystem(); dpi != 0) {
            return dpi;
        }
    }
    return WindowDpi(nullptr);
}

// The system's fonts and non-client sizes at dpi: a window on a screen of another scale
// than the primary one draws its menu and status texts at that screen's size. False when
// the system answers nothing; the system's own where it cannot answer per DPI.
inline bool NonClientMetricsForDpi(UINT dpi, NONCLIENTMETRICSW& metrics)
{
    static const auto forDpi =
        dpi_detail::User32Function<dpi_detail::SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
    metrics = NONCLIENTMETRICSW{};
    metrics.cbSize = sizeof(metrics);
    if (forDpi != nullptr && dpi_detail::ThreadIsDpiAware()) {
        return forDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi) != FALSE;
    }
    return ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) != FALSE;
}
