/*
 * Folds bytes into a caller-held running CRC-32, one table lookup per byte, with the table
 * computed at compile time.
 */
#include "foundation/crc.h"

#include <array>

constexpr u32 CRC_POLYNOMIAL = 0xEDB88320u;

static constexpr std::array<u32, 256> build_crc_table()
{
    std::array<u32, 256> table{};
    for (u32 n = 0; n < 256; n++) {
        u32 value = n;
        for (i32 bit = 0; bit < 8; bit++)
            value = (value & 1) ? (value >> 1) ^ CRC_POLYNOMIAL : value >> 1;
        table[n] = value;
    }
    return table;
}

static constexpr std::array<u32, 256> crc_table = build_crc_table();
static_assert(crc_table[1] == 0x77073096u && crc_table[255] == 0x2D02EF8Du);

void crc_start(u32 *crc)
{
    *crc = 0xFFFFFFFFu;
}

// All state lives in *crc, so data split over several calls gives the same value as one call; a
// count of 0 changes nothing.
void crc_update(u32 *crc, const void *bytes, i32 count)
{
    const u8 *p = static_cast<const u8 *>(bytes);
    u32 value = *crc;
    for (i32 i = 0; i < count; i++)
        value = (value >> 8) ^ crc_table[(value ^ p[i]) & 0xFF];
    *crc = value;
}
