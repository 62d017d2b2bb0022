#pragma once
#include "driverlib/OxlunePnPStandIn.h"

#include <cstdint>

// True when control is the simulator's arrival announcement (kSimulatedArrivalControl)
// and the simulator is enabled.
bool IsSimulatedArrivalControl(uint32_t control);
