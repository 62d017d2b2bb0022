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
    void RemoveMessageFilter(MessageFilter* filter);

    // Runs until WM_QUIT; its wParam is the result.
    int Run();

    bool PreTranslate(MSG& message);

private:
    std::vector<MessageFilter*> m_filters;
};
