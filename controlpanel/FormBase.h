#pragma once
#include <windows.h>

#include <cstdint>

// What the main window knows of a page: its window, and when it is shown, hidden,
// resized, timed and refreshed. Every page re-reads what it shows from the driver in
// Refresh; a failing read leaves its controls empty and reports nothing.
class FormBase {
public:
    virtual HWND GetPageWindow() = 0;
    virtual LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void OnSize() = 0;
    virtual void OnTimer(UINT_PTR timerId) = 0;
    virtual void Refresh() = 0;

protected:
    ~FormBase() = default;
};
