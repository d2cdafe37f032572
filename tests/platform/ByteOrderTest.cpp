/*
 * Checks that big-endian loads and stores work at unaligned addresses and that doubles survive the
 * round trip bit for bit.
 */
#include "platform/ByteOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Every width at an odd offset: the most significant byte first, and back again unchanged.
TEST(ByteOrder, BigEndianAtAnyOffset) {
    const unsigned char wire[] = {0xee, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(0x0123u, dravo_vbn::LoadU16BE(wire + 1));
    EXPECT_EQ(0x01234567u, dravo_vbn::LoadU32BE(wire + 1));
    EXPECT_EQ(0x0123456789abcdefull, dravo_vbn::LoadU64BE(wire + 1));
    unsigned char out[9] = {0xee};
    dravo_vbn::StoreU64BE(out + 1, 0x0123456789abcdefull);
    // Compares the leading 0xee as well, so a store reaching before its address would show.
    EXPECT_EQ(0, memcmp(wire, out, sizeof wire));
    for (const double d : {-0.0, 1e-300, -double(INFINITY), 70120.5}) {
        dravo_vbn::StoreF64BE(out + 1, d);
        const double back = dravo_vbn::LoadF64BE(out + 1);
        EXPECT_EQ(0, memcmp(&d, &back, sizeof d)) << d;
    }
    // The last value stored was 70120.5, whose sign and exponent bits begin with 0x40.
    EXPECT_EQ(0x40, out[1]) << "the sign and exponent first";
}

}  // namespace
