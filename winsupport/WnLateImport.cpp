#include "winsupport/WnLateImport.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

FARPROC WnBindSystemFunction(const wchar_t* dll, const char* name)
{
    if (dll == nullptr || name == nullptr) {
        return nullptr;
    }
    // The system folder only: a DLL of the same name beside the program or in the current
    // folder is never the one bound.
    const HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return nullptr;
    }
    const FARPROC function = ::GetProcAddress(module, name);
    if (function == nullptr) {
        ::FreeLibrary(module);
    }
    return function;
}
