#include "controlpanel/toolkit/DelayLoadFailure.h"

#include <oleauto.h>
#include <shellapi.h>

#include <cstring>

namespace {
// Stand-ins with the functions' own signatures and calling convention, each answering as
// the function answers when it fails.
HINSTANCE WINAPI FailedShellExecuteW(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT)
{
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_DLLNOTFOUND));
}

BOOL WINAPI FailedShellNotifyIconW(DWORD, PNOTIFYICONDATAW)
{
    return FALSE;
}

HRESULT WINAPI FailedCreateStdAccessibleObject(HWND, LONG, REFIID, void** object)
{
    if (object != nullptr) {
        *object = nullptr;
    }
    return E_NOTIMPL;
}

LRESULT WINAPI FailedLresultFromObject(REFIID, WPARAM, LPUNKNOWN)
{
    return static_cast<LRESULT>(E_NOTIMPL);
}

BSTR WINAPI FailedSysAllocStringLen(const OLECHAR*, UINT)
{
    return nullptr;
}

struct StandIn {
    const char* name;
    FARPROC function;
};

// Through void (*)(), the one function type that GCC lets stand for any other.
template <class Function>
FARPROC AsFarProc(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const StandIn kStandIns[] = {
    {"ShellExecuteW", AsFarProc(&FailedShellExecuteW)},
    {"Shell_NotifyIconW", AsFarProc(&FailedShellNotifyIconW)},
    {"CreateStdAccessibleObject", AsFarProc(&FailedCreateStdAccessibleObject)},
    {"LresultFromObject", AsFarProc(&FailedLresultFromObject)},
    {"SysAllocStringLen", AsFarProc(&FailedSysAllocStringLen)},
};
} // namespace

FARPROC WINAPI DelayLoadFailureHook(unsigned notification, PDelayLoadInfo info)
{
    if (info == nullptr) {
        return nullptr;
    }
    if (notification == dliFailLoadLib) {
        // The helper raises unless it gets a module. This program's own exports none of the
        // functions, so every function of the missing library comes to dliFailGetProc below,
        // now and on every later first call.
        return reinterpret_cast<FARPROC>(::GetModuleHandleW(nullptr));
    }
    if (notification == dliFailGetProc && info->dlp.fImportByName && info->dlp.szProcName != nullptr) {
        for (const StandIn& standIn : kStandIns) {
            if (std::strcmp(standIn.name, info->dlp.szProcName) == 0) {
                return standIn.function;
            }
        }
    }
    // A function without a stand-in: the helper raises, as it would without the hook.
    return nullptr;
}

void InstallDelayLoadFailureHook()
{
    __pfnDliFailureHook2 = &DelayLoadFailureHook;
}
