#pragma once
#include <windows.h>

#include <algorithm>
#include <vector>

// A filter that sees each message before it is translated and dispatched (keyboard access
// of the command bar, dialog navigation in the pages); true means it consumed the message.
class MessageFilter {
public:
    virtual bool PreTranslateMessage(MSG& message) = 0;

protected:
    ~MessageFilter() = default;
};

// The GUI thread's message loop with its filters, consulted newest first.
class MessageLoop {
public:
    void AddMessageFilter(MessageFilter* filter) { m_filters.push_back(filter); }
    void RemoveMessageFilter(MessageFilter* filter)
    {
        m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
    }

    // Runs until WM_QUIT; its wParam is the result.
    int Run()
    {
        MSG message;
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) {
                return static_cast<int>(message.wParam);
            }
            if (got == -1) {
                return -1;
            }
            if (!PreTranslate(message)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }

    bool PreTranslate(MSG& message)
    {
        for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
            if ((*it)->PreTranslateMessage(message)) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<MessageFilter*> m_filters;
};
