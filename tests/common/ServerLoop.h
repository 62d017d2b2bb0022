#pragma once
// The library's server thread as the tests use it: a loop that does not start fails the
// test, and a wait for the loop's return takes the tests' hang guard unless told.
#include "testsupport/PollUntil.h"
#include "driverlib/OxluneServerThread.h"

#include <gtest/gtest.h>

class ServerLoop : public OxluneServerThread {
public:
    using OxluneServerThread::OxluneServerThread;

    void Start() { EXPECT_EQ(0u, OxluneServerThread::Start()) << "the server's loop did not start"; }
    bool WaitReturned(DWORD guardMs = kGuardMs) { return OxluneServerThread::WaitReturned(guardMs); }
};
