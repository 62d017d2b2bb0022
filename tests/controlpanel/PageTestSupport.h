#pragma once
// What the page tests share: a plain top-level window to hold a page, and a watcher that
// reads and closes every message box of this process, so that a test asserts the exact
// sentence a person would read.
#include "testsupport/PollUntil.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A top-level window that only holds a page; visible, so that the page's controls paint.
class PageHost {
public:
    PageHost()
    {
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        info.lpfnWndProc = ::DefWindowProcW;
        info.hInstance = ::GetModuleHandleW(nullptr);
        info.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        info.lpszClassName = kClassName;
        ::RegisterClassExW(&info); // a second registration of the same class fails harmlessly
        m_window = ::CreateWindowExW(0, kClassName, L"Page host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 60, 40,
                                     640, 480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (m_window != nullptr) {
            ::ShowWindow(m_window, SW_SHOW);
        }
    }
    ~PageHost()
    {
        if (m_window != nullptr) {
            ::DestroyWindow(m_window);
        }
    }
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    HWND Get() const { return m_window; }
    // Makes the page fill the client area, as the splitter's pane does.
    void Fit(HWND page) const
    {
        RECT client{};
        ::GetClientRect(m_window, &client);
        ::SetWindowPos(page, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    }

private:
    static constexpr wchar_t kClassName[] = L"Kuvo.PageTestHost";
    HWND m_window = nullptr;
};

// Closes every top-level dialog of this process captioned caption with the button
// command (IDOK), after taking the text of its static 0xFFFF (a message box's text).
class BoxWatcher {
public:
    explicit BoxWatcher(std::wstring caption = L"Kuvo Control Panel", WPARAM command = IDOK)
        : m_caption(std::move(caption)), m_command(command)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~BoxWatcher()
    {
        m_stop = true;
        m_thread.join();
    }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    // The texts of the boxes closed since the last call, oldest first.
    std::vector<std::wstring> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::wstring> texts;
        texts.swap(m_texts);
        return texts;
    }

private:
    struct Search {
        BoxWatcher* self;
        std::vector<HWND> found;
    };

    static BOOL CALLBACK Visit(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<Search*>(parameter);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process != ::GetCurrentProcessId()) {
            return TRUE;
        }
        wchar_t className[16] = {};
        ::GetClassNameW(window, className, 16);
        // InternalGetWindowText sends no message: the window's thread may be busy.
        wchar_t caption[128] = {};
        ::InternalGetWindowText(window, caption, 128);
        if (std::wstring(className) == L"#32770" && search->self->m_caption == caption) {
            search->found.push_back(window);
        }
        return TRUE;
    }

    void Run()
    {
        while (!m_stop) {
            Search search{this, {}};
            ::EnumWindows(&BoxWatcher::Visit, reinterpret_cast<LPARAM>(&search));
            for (auto it = m_closed.begin(); it != m_closed.end();) {
                it = ::IsWindow(*it) ? std::next(it) : m_closed.erase(it);
            }
            for (HWND box : search.found) {
                if (m_closed.count(box) != 0 || !::IsWindowVisible(box)) {
                    continue;
                }
                wchar_t text[1024] = {};
                HWND label = ::GetDlgItem(box, 0xFFFF);
                DWORD_PTR ignored = 0;
                if (label != nullptr) {
                    ::SendMessageTimeoutW(label, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                                          &ignored);
                }
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_texts.push_back(text);
                }
                m_closed.insert(box);
                ::PostMessageW(box, WM_COMMAND, m_command, 0);
            }
            ::Sleep(20);
        }
    }

    std::wstring m_caption;
    WPARAM m_command;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::wstring> m_texts;
    std::set<HWND> m_closed;
    std::thread m_thread;
};

inline std::wstring WindowText(HWND window)
{
    wchar_t text[1024] = {};
    ::GetWindowTextW(window, text, 1024);
    return text;
}
