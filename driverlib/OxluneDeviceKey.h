#pragma once
// The two key words that name a device in every request, notification payload and map:
// one type, so that a device is compared, looked up and read from a payload one way.
#include "driverlib/OxluneMessage.h"
#include "driverlib/OxluneRecords.h"

#include <compare>
#include <cstdint>
#include <cstring>

struct OxluneDeviceKey {
    uint32_t word0 = 0;
    uint32_t word1 = 0;

    friend constexpr bool operator==(const OxluneDeviceKey&, const OxluneDeviceKey&) = default;
    // An order for maps; it means nothing to the devices.
    friend constexpr auto operator<=>(const OxluneDeviceKey&, const OxluneDeviceKey&) = default;

    // The key of a record that names its device (the device record, the payloads of
    // requests 1003, 11001 and 11002 and of notification 3060).
    template <class Record>
        requires requires(const Record& r) { r.key0 + r.key1; }
    static constexpr OxluneDeviceKey Of(const Record& record)
    {
        return {record.key0, record.key1};
    }

    // A notification's key, from another process through the kernel driver: read only
    // from a payload of exactly the two words (3040 to 3052), else false and key untouched.
    [[nodiscard]] static bool FromPayload(const OxluneMessage& message, OxluneDeviceKey* key)
    {
        if (key == nullptr || message.length != sizeof(OxluneTwoWordsPayload)) {
            return false;
        }
        OxluneTwoWordsPayload words{};
        std::memcpy(&words, message.payload, sizeof(words));
        *key = {words.word0, words.word1};
        return true;
    }
};
// Sent as it is where a request takes the two words (binding a handle to its device).
static_assert(sizeof(OxluneDeviceKey) == 8);
