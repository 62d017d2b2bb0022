#pragma once
// A server under a control device name given at construction instead of the product's
// own: the simulator runs under a name of its own, and so do the servers that serve it.
#include "driverlib/OxluneServer.h"

#include <string>
#include <utility>

// Base is OxluneServer or a class derived from it; the arguments after the name go to
// Base's constructor.
template <class Base> class OxluneNamedServerT : public Base {
public:
    template <class... Args>
    explicit OxluneNamedServerT(std::wstring name, Args&&... args)
        : Base(std::forward<Args>(args)...), m_name(std::move(name))
    {
    }

    const wchar_t* GetControlDeviceName() override { return m_name.c_str(); }

private:
    std::wstring m_name;
};

using OxluneNamedServer = OxluneNamedServerT<OxluneServer>;
