#pragma once
// The second control client of the run: another program that changes the driver's settings
// through the service as the panel does (role 2), connecting again after its connection
// failed, as a program that outlives a driver restart has to.
#include "driverlib/OxluneCplClient.h"

#include <string>

class SoakClient {
public:
    explicit SoakClient(std::wstring device) : m_device(std::move(device)) {}

    // A rate change through the service; the reply's status.
    OxluneStatus SetSampleRate(uint32_t rate);
    // Whether a request is answered now: the streaming status read, and a request for the
    // rate it already has, which the service answers at once. detail says what failed.
    bool Answered(std::string* detail);

private:
    OxluneStatus Connected();
    void Drop(OxluneStatus status);

    std::wstring m_device;
    OxluneCplClient m_client;
    bool m_open = false;
};
