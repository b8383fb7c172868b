/*
 * Checks a running CRC-32 that callers start with crc_start and feed with crc_update, in one call
 * or in several.
 */
#include "foundation/crc.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

u32 crc_of(const void *bytes, i32 count)
{
    u32 crc;
    crc_start(&crc);
    crc_update(&crc, bytes, count);
    return crc;
}

// Every value is the complement of the published CRC-32: no final complement.
TEST(Crc, KnownValuesWithoutFinalComplement)
{
    // 0x340BC6D9 is 0xCBF43926 with all bits flipped.
    EXPECT_EQ(crc_of("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(crc_of("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(crc_of("a", 1), 0x174841BCu);
    u8 all_bytes[256];
    for (i32 i = 0; i < 256; i++)
        all_bytes[i] = u8(i);
    EXPECT_EQ(crc_of(all_bytes, 256), 0xD6FA738Cu);
}

TEST(Crc, PiecewiseEqualsWhole)
{
    u8 bytes[1000];
    for (i32 i = 0; i < 1000; i++)
        bytes[i] = u8(i * 37 + (i >> 3));
    u32 whole = crc_of(bytes, 1000);
    // Splits at 0 and 1000 make one of the two updates empty.
    for (i32 split : {0, 1, 7, 500, 999, 1000}) {
        u32 crc;
        crc_start(&crc);
        crc_update(&crc, bytes, split);
        crc_update(&crc, bytes + split, 1000 - split);
        EXPECT_EQ(crc, whole) << split;
    }
    // An update of no bytes keeps whatever value was running.
    u32 crc = 0x12345678u;
    crc_update(&crc, bytes, 0);
    EXPECT_EQ(crc, 0x12345678u);
}

}  // namespace
