#pragma once
#include "driverlib/OxluneCplClient.h"
#include "driverlib/OxluneDevice.h"

#include <cstdint>

// Sends one changed mixer entry to the device with the key, if the device is still there,
// with the device's setter for that kind of entry (SetOutputControls, SetConnections): one
// request per entry, as the mixer's controls change them.
template <class Entry>
void SendOneEntry(OxluneCplClient& driver, const OxluneDeviceKey& key,
                  OxluneStatus (OxluneDevice::*set)(Entry*, uint32_t), Entry* entry)
{
    OxluneDevice* device = driver.FindDevice(key);
    if (device == nullptr) {
        return;
    }
    // A failing set is not reported: the next refresh from the driver shows what it has.
    (void)(device->*set)(entry, 1);
}
