/*
 * Closes the held kernel handle, replaces it after closing, or hands it over unclosed.
 */
#include "winsupport/WnHandle.h"

void WnHandle::Close()
{
    if (Valid()) {
        ::CloseHandle(m_handle);
    }
    m_handle = nullptr;
}

void WnHandle::Attach(HANDLE handle)
{
    Close();
    m_handle = handle;
}

HANDLE WnHandle::Detach()
{
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
}
