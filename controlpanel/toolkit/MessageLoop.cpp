/*
 * Pumps the thread's messages until WM_QUIT or a GetMessageW error, offering each message to the
 * registered filters and translating and dispatching only those none of them consumed.
 */
#include "controlpanel/toolkit/MessageLoop.h"

void MessageLoop::RemoveMessageFilter(MessageFilter* filter)
{
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

int MessageLoop::Run()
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

bool MessageLoop::PreTranslate(MSG& message)
{
    // Reverse order: the filter added last is asked first and can swallow a message before older
    // filters see it.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
        if ((*it)->PreTranslateMessage(message)) {
            return true;
        }
    }
    return false;
}
