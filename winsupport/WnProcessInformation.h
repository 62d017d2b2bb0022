#pragma once
#include "winsupport/WnHandle.h"

#include <windows.h>

// Owns the process and thread handles that CreateProcessW fills in: pass Out() to it,
// then both are closed with the object (or by Close).
class WnProcessInformation {
public:
    WnProcessInformation() = default;
    ~WnProcessInformation() = default;
    WnProcessInformation(const WnProcessInformation&) = delete;
    WnProcessInformation& operator=(const WnProcessInformation&) = delete;

    // The record for CreateProcessW; call Take() after it succeeded.
    PROCESS_INFORMATION* Out()
    {
        Close();
        m_info = PROCESS_INFORMATION{};
        return &m_info;
    }
    // Takes ownership of the handles that Out() received.
    void Take()
    {
        m_process.Attach(m_info.hProcess);
        m_thread.Attach(m_info.hThread);
    }
    void Close()
    {
        m_thread.Close();
        m_process.Close();
    }

    HANDLE Process() const { return m_process.Get(); }
    HANDLE Thread() const { return m_thread.Get(); }
    DWORD ProcessId() const { return m_info.dwProcessId; }
    // Closes the thread handle early, when only the process is waited for.
    void CloseThread() { m_thread.Close(); }
    // Gives the process handle up to a new owner; the thread handle is closed.
    HANDLE DetachProcess()
    {
        m_thread.Close();
        return m_process.Detach();
    }

private:
    PROCESS_INFORMATION m_info{};
    WnHandle m_process;
    WnHandle m_thread;
};
