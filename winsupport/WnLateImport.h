#pragma once
// A function of a system DLL that the program binds when it first calls it, so that the DLL
// is not loaded at the process start (the notification-area icon, opening an address, a
// screen reader's question: each comes long after the window shows, if at all).
//
// The toolchain's delay-load import libraries cannot do this on i686: the linker keeps an
// import member's code only when something calls it by name, and the panel calls through
// the import slot, so the stub that a delay-load slot points at before its first call is
// dropped and the slot holds 0 (the first call jumps to address 0). Binding by name at run
// time has no such trap, and a DLL or function that cannot be had is a null pointer the
// caller goes on without, not an exception out of a window procedure.
//
// Fn is the function's own pointer type, taken from its declaration
// (decltype(&::Shell_NotifyIconW)), so its calling convention is the one the DLL uses.
#include <windows.h>

#include <atomic>

// The function NAME of the system DLL DLL (loaded from the system folder only), or null.
// The DLL stays loaded for the rest of the process, as an imported one does: a function
// handed out stays callable.
FARPROC WnBindSystemFunction(const wchar_t* dll, const char* name);

template <class Fn>
class WnLateImport {
public:
    constexpr WnLateImport(const wchar_t* dll, const char* name) : m_dll(dll), m_name(name) {}
    WnLateImport(const WnLateImport&) = delete;
    WnLateImport& operator=(const WnLateImport&) = delete;

    // The function, or null when its DLL or the function is not there; the answer is
    // looked up once (two threads asking at once may both look it up: both get the same).
    Fn Get()
    {
        State state = m_state.load(std::memory_order_acquire);
        if (state == State::Unknown) {
            void* function = reinterpret_cast<void*>(WnBindSystemFunction(m_dll, m_name));
            m_function.store(function, std::memory_order_relaxed);
            state = function != nullptr ? State::Bound : State::Missing;
            m_state.store(state, std::memory_order_release);
        }
        return state == State::Bound ? reinterpret_cast<Fn>(m_function.load(std::memory_order_relaxed)) : nullptr;
    }

private:
    enum class State { Unknown, Bound, Missing };

    const wchar_t* m_dll;
    const char* m_name;
    std::atomic<void*> m_function{nullptr};
    std::atomic<State> m_state{State::Unknown};
};
