#pragma once
#include <windows.h>

#include <utility>

// A plain window of ours (a separator bar, a header static) that no class wraps: it is
// destroyed with its owner object, before the parent goes.
class OwnedWindow {
public:
    OwnedWindow() = default;
    explicit OwnedWindow(HWND window) : m_window(window) {}
    ~OwnedWindow() { Reset(); }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    OwnedWindow(OwnedWindow&& other) noexcept : m_window(std::exchange(other.m_window, nullptr)) {}
    OwnedWindow& operator=(OwnedWindow&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_window = std::exchange(other.m_window, nullptr);
        }
        return *this;
    }

    HWND Get() const { return m_window; }
    void Reset()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
            m_window = nullptr;
        }
    }

private:
    HWND m_window = nullptr;
};
