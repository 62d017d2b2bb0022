/*
 * Unit tests of the message record alone, with no driver or simulator. Payloads copied in and out
 * are bounded by the 512-byte payload field and by the caller's buffer. A device key is taken only
 * from a payload of exactly eight bytes, and Init and InitReply fill the 32-byte header. Each
 * refused case also checks that nothing was copied, by comparing with a value planted before the
 * call.
 */
#include "driverlib/OxluneDeviceKey.h"
#include "driverlib/OxluneMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(MessageTest, SetPayloadTakesUpTo512Bytes)
{
    // Lengths around the 512-byte limit: 512 is accepted and 513 refused, and the largest 32-bit
    // length must be refused too.
    struct Case {
        uint32_t length;
        OxluneStatus expected;
    } cases[] = {{0, 0}, {1, 0}, {511, 0}, {512, 0}, {513, OXLUNE_STATUS_INVALID_LENGTH},
                 {0xFFFFFFFF, OXLUNE_STATUS_INVALID_LENGTH}};
    // There are 1024 source bytes, so every accepted length up to 512 reads inside the vector.
    std::vector<uint8_t> data(1024, 0xAB);
    for (const Case& c : cases) {
        OxluneMessage message;
        message.Init(OXLUNE_MSG_TYPE_REQUEST, OXLUNE_MSG_SET_SAMPLE_RATE);
        message.length = 7; // what a failed set leaves alone
        EXPECT_EQ(c.expected, message.SetPayload(data.data(), c.length)) << c.length;
        if (c.expected == 0) {
            EXPECT_EQ(c.length, message.length);
            // The wire size is the 32-byte header plus the payload, so a 512-byte payload gives
            // 544.
            EXPECT_EQ(32u + c.length, message.WireSize());
            EXPECT_EQ(0, std::memcmp(message.payload, data.data(), c.length));
        } else {
            EXPECT_EQ(7u, message.length) << "nothing copied";
            // Init zeroes the payload and the source bytes are 0xAB, so a zero first byte shows
            // the refused call copied nothing.
            EXPECT_EQ(0u, message.payload[0]) << "nothing copied";
        }
    }
}

TEST(MessageTest, GetPayloadNeedsRoomForTheWholePayload)
{
    OxluneMessage message;
    message.Init(OXLUNE_MSG_TYPE_NOTIFICATION, OXLUNE_MSG_DEVICE_NOTICE);
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(0u, message.SetPayload(data, sizeof(data)));

    // The caller passes its buffer size and gets the copied size back. A size of 15 or 0 fails and
    // leaves the size as passed, while 16 or 40 succeeds and reports the 16 bytes copied.
    struct Case {
        uint32_t size;
        OxluneStatus expected;
        uint32_t sizeAfter;
    } cases[] = {{15, OXLUNE_STATUS_INVALID_LENGTH, 15}, {0, OXLUNE_STATUS_INVALID_LENGTH, 0}, {16, 0, 16}, {40, 0, 16}};
    for (const Case& c : cases) {
        uint8_t buffer[40];
        std::memset(buffer, 0xEE, sizeof(buffer));
        uint32_t size = c.size;
        EXPECT_EQ(c.expected, message.GetPayload(buffer, &size)) << c.size;
        EXPECT_EQ(c.sizeAfter, size) << c.size;
        if (c.expected == 0) {
            EXPECT_EQ(0, std::memcmp(buffer, data, sizeof(data)));
        } else {
            EXPECT_EQ(0xEE, buffer[0]) << "nothing copied";
        }
    }

    // A received record claiming more than the payload field holds is refused.
    message.length = 600;
    // The 1024-byte buffer could hold 600 bytes, so the refusal comes from a length beyond the
    // 512-byte field, not from the caller's size.
    uint8_t big[1024];
    uint32_t size = sizeof(big);
    EXPECT_EQ(OXLUNE_STATUS_INVALID_LENGTH, message.GetPayload(big, &size));
}

// A notification's key comes from another process: only a payload of exactly the two
// words is read, a shorter, longer or corrupt one leaves the caller's key as it was.
TEST(MessageTest, DeviceKeyIsReadOnlyFromATwoWordPayload)
{
    const uint32_t words[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    // Only a length of 8 may give a key. At 12 and above there is a third word behind the first
    // two, so reading too much would still find data.
    for (const uint32_t length : {0u, 4u, 7u, 8u, 12u, 512u, 513u, 0xFFFFFFFFu}) {
        OxluneMessage message;
        message.Init(OXLUNE_MSG_TYPE_NOTIFICATION, OXLUNE_MSG_DEVICE_STATE_CHANGED);
        std::memcpy(message.payload, words, sizeof(words));
        message.length = length;
        // {7, 9} is the caller's value, and every refused length must leave it in place.
        OxluneDeviceKey key{7, 9};
        const bool read = OxluneDeviceKey::FromPayload(message, &key);
        EXPECT_EQ(length == 8, read) << length;
        const OxluneDeviceKey expected = read ? OxluneDeviceKey{0x11223344, 0x55667788} : OxluneDeviceKey{7, 9};
        EXPECT_TRUE(expected == key) << length << ": " << key.word0 << " " << key.word1;
    }
    // The extra parentheses keep the braced initialisers' commas from splitting the macro's
    // arguments.
    EXPECT_FALSE((OxluneDeviceKey{1, 2}) == (OxluneDeviceKey{2, 1})) << "the words are not interchangeable";
}

TEST(MessageTest, InitAndInitReplyFillTheHeader)
{
    OxluneMessage request;
    // Every byte is set to 0x5A first, so each zero checked below was written by Init.
    std::memset(&request, 0x5A, sizeof(request));
    request.Init(OXLUNE_MSG_TYPE_REQUEST, OXLUNE_MSG_SET_POLICY);
    EXPECT_EQ(32u, request.headerSize);
    EXPECT_EQ(0u, request.length);
    EXPECT_EQ(1u, request.type);
    EXPECT_EQ(1005u, request.code);
    EXPECT_EQ(0u, request.sequence | request.initiator0 | request.initiator1 | request.result);
    EXPECT_EQ(0u, request.payload[0] | request.payload[511]);

    const uint32_t policy = 1;
    ASSERT_EQ(0u, request.SetPayload(&policy, sizeof(policy)));
    request.sequence = 77;
    request.initiator0 = 5;
    request.initiator1 = 0x5A17;

    OxluneMessage reply;
    std::memset(&reply, 0x33, sizeof(reply));
    // The reply keeps the request's sequence and initiator words, takes type 2 and code 2001, and
    // clears length and payload; the 0x33 fill shows each of these was written.
    reply.InitReply(request, OXLUNE_STATUS_SOUND_DEVICE_IN_USE);
    EXPECT_EQ(32u, reply.headerSize);
    EXPECT_EQ(0u, reply.length);
    EXPECT_EQ(2u, reply.type);
    EXPECT_EQ(2001u, reply.code);
    EXPECT_EQ(77u, reply.sequence);
    EXPECT_EQ(5u, reply.initiator0);
    EXPECT_EQ(0x5A17u, reply.initiator1);
    EXPECT_EQ(OXLUNE_STATUS_SOUND_DEVICE_IN_USE, reply.result);
    EXPECT_EQ(0u, reply.payload[0] | reply.payload[511]);

    // A reply built over its own request keeps the request's words.
    request.InitReply(request, 0);
    // When InitReply is given its own object as the request, it must read sequence and initiator
    // before clearing the header, or these would be zero.
    EXPECT_EQ(77u, request.sequence);
    EXPECT_EQ(0x5A17u, request.initiator1);
}

} // namespace
