/*
 * Checks the lookup tables that blend and shade colours: transparency tables over 5-bit channel
 * values, single shading rows, and tables that run through several brightness levels. Small colour
 * tables go in, and the packed 16- or 32-bit entries are read back and compared with values worked
 * out by hand. Buffers are often filled with a marker byte beforehand, which shows whether a
 * builder wrote to them or, for refused input, left them alone.
 */
#include "render/shading_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dialogs/bitmaps.h"

namespace {

// The table is zeroed first, so entries past the given colours are black and the count ends up as
// the number of colours passed.
color_table make_colors(std::initializer_list<rgb_color> colors)
{
    color_table table;
    std::memset(&table, 0, sizeof(table));
    for (const rgb_color &c : colors) table.colors[table.color_count++] = c;
    return table;
}

// A row always has 256 entries, so its byte size tells the width of one: 512 gives 2 bytes, 1024
// gives 4. memcpy reads them out of the byte buffer without alignment or aliasing trouble.
u32 entry(const std::vector<u8> &bytes, i32 row_size, i32 row, i32 index)
{
    const i32 entry_size = row_size / 256;
    u32 value = 0;
    if (entry_size == 2) {
        u16 v;
        std::memcpy(&v, bytes.data() + row * row_size + 2 * index, 2);
        value = v;
    } else {
        std::memcpy(&value, bytes.data() + row * row_size + 4 * index, 4);
    }
    return value;
}

// A table is 16 levels of 32 × 32 bytes, indexed level × 1024 + d × 32 + s, with d the destination
// and s the source. In the weighted kind the source value is also its own weight, so black leaves
// the destination as it is at each level.
TEST(TransparencyTables, EdgesOfBothKinds)
{
    std::vector<u8> blend(TRANSPARENCY_TABLE_SIZE), weighted(TRANSPARENCY_TABLE_SIZE);
    ASSERT_EQ(build_transparency_table(0, blend.data()), blend.data());
    ASSERT_EQ(build_transparency_table(1, weighted.data()), weighted.data());
    for (i32 d = 0; d < 32; d++) {
        for (i32 s = 0; s < 32; s++) {
            EXPECT_EQ(blend[0 * 1024 + d * 32 + s], s) << "blend level 0 is the source";
            EXPECT_EQ(blend[15 * 1024 + d * 32 + s], d) << "blend level 15 is the destination";
        }
        EXPECT_EQ(weighted[0 * 1024 + d * 32 + 31], 31) << "a full source at level 0 covers " << d;
        for (i32 level = 0; level < 16; level++)
            EXPECT_EQ(weighted[level * 1024 + d * 32 + 0], d) << "a black source leaves " << d;
    }
    for (u8 value : blend) EXPECT_LE(value, 31);
    for (u8 value : weighted) EXPECT_LE(value, 31);
}

TEST(TransparencyTables, EntriesWorkedByHand)
{
    struct table_case {
        i16 kind, level, d, s;
        u8 expected;
    };
    // Kind 0 is (s × (15 - level) + d × level + 7) / 15. Kind 1 gives the source the weight w = s
    // × (15 - level) out of 465 = 31 × 15: (s × w + d × (465 - w) + 232) / 465. For level 0, d 10,
    // s 16, w is 240 and the sum 3840 + 2250 + 232 = 6322, which gives 13. The 7 and the 232 are
    // half the divisor, so results round to the nearest.
    const table_case cases[] = {
        {0, 0, 5, 20, 20},   // (300 + 7) / 15
        {0, 15, 5, 20, 5},   // (75 + 7) / 15
        {0, 7, 10, 31, 21},  // (248 + 70 + 7) / 15
        {0, 8, 31, 0, 17},   // (248 + 7) / 15
        {1, 0, 10, 16, 13},  // (225 × 10 + 256 × 15 + 232) / 465
        {1, 15, 10, 16, 10}, // (4650 + 232) / 465
        {1, 5, 0, 31, 21},   // (961 × 10 + 232) / 465
        {1, 5, 31, 31, 31},  // (155 × 31 + 9610 + 232) / 465
    };
    std::vector<u8> tables[2] = {std::vector<u8>(TRANSPARENCY_TABLE_SIZE), std::vector<u8>(TRANSPARENCY_TABLE_SIZE)};
    build_transparency_table(0, tables[0].data());
    build_transparency_table(1, tables[1].data());
    for (const table_case &c : cases)
        EXPECT_EQ(tables[c.kind][c.level * 1024 + c.d * 32 + c.s], c.expected)
            << "kind " << c.kind << " level " << c.level << " d " << c.d << " s " << c.s;
}

TEST(TransparencyTables, AnotherKindLeavesTheTableAlone)
{
    std::vector<u8> table(TRANSPARENCY_TABLE_SIZE, 0xAB);
    EXPECT_EQ(build_transparency_table(2, table.data()), nullptr);
    EXPECT_EQ(build_transparency_table(-1, table.data()), nullptr);
    for (u8 value : table) ASSERT_EQ(value, 0xAB);
}

// Format 0 packs 5 bits a channel under a set top bit, format 1 packs 5-6-5, and format 2 packs 8
// bits a channel under a full top byte. Entries past the colour count are 0 throughout, unlike a
// packed black, which in formats 0 and 2 keeps its top bits.
TEST(ShadingRows, EachFormatPacksWhiteAndThePrimaries)
{
    const color_table colors = make_colors(
        {{65535, 65535, 65535, 0}, {65535, 0, 0, 0}, {0, 65535, 0, 0}, {0, 0, 65535, 0}});
    struct format_case {
        i16 bits, format;
        u32 white, red, green, blue;
    };
    const format_case cases[] = {
        {16, 0, 0xFFFF, 0xFC00, 0x83E0, 0x801F},
        {16, 1, 0xFFFF, 0xF800, 0x07E0, 0x001F},
        {32, 2, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
    };
    for (const format_case &c : cases) {
        const i32 row_size = shading_row_size(c.bits, c.format);
        ASSERT_EQ(row_size, c.bits == 16 ? 512 : 1024);
        std::vector<u8> row(row_size, 0xEE);
        build_shading_row(c.bits, c.format, &colors, row.data(), SHADING_ROW_PLAIN, 0, nullptr, 0, 0);
        EXPECT_EQ(entry(row, row_size, 0, 0), c.white) << "format " << c.format;
        EXPECT_EQ(entry(row, row_size, 0, 1), c.red) << "format " << c.format;
        EXPECT_EQ(entry(row, row_size, 0, 2), c.green) << "format " << c.format;
        EXPECT_EQ(entry(row, row_size, 0, 3), c.blue) << "format " << c.format;
        for (i32 i = 4; i < 256; i++) ASSERT_EQ(entry(row, row_size, 0, i), 0u) << "past the colours, " << i;
    }
}

// Formats 0 and 1 go with 16 bits and format 2 with 32. For other pairs the row size is 0 and the
// builders return without touching the buffer, so a caller can tell from the size beforehand.
TEST(ShadingRows, ADepthThatDoesNotFitItsFormatBuildsNothing)
{
    const color_table colors = make_colors({{65535, 65535, 65535, 0}});
    const i16 mismatches[][2] = {{32, 0}, {32, 1}, {16, 2}, {8, 0}, {16, 3}};
    for (const auto &m : mismatches) {
        EXPECT_EQ(shading_row_size(m[0], m[1]), 0);
        std::vector<u8> row(1024, 0xEE);
        build_shading_row(m[0], m[1], &colors, row.data(), SHADING_ROW_PLAIN, 0, nullptr, 0, 0);
        build_linear_shading_table(m[0], m[1], 1, &colors, row.data());
        for (u8 value : row) ASSERT_EQ(value, 0xEE) << m[0] << " bits, format " << m[1];
    }
}

TEST(ShadingRows, ACountPastTheTableReadsNoFurther)
{
    color_table colors = make_colors({});
    for (i32 i = 0; i < 256; i++) colors.colors[i] = {65535, 65535, 65535, 0};
    // As a signed number this count would be -1 and yield no colours, and taken at face value it
    // would run far past the 256 entries. It has to be cut to 256, which still fills the last one.
    colors.color_count = 0xFFFFFFFF;
    std::vector<u8> row(1024);
    build_shading_row(32, 2, &colors, row.data(), SHADING_ROW_PLAIN, 0, nullptr, 0, 0);
    EXPECT_EQ(entry(row, 1024, 0, 255), 0xFFFFFFFFu);
}

// Kinds of a ramp row against the rules: toward the slot's colour, filtered
// through it, as it is, with the value clamped to 0..256.
TEST(ShadingRows, RampKindsMoveOrFilterTheColours)
{
    const color_table colors = make_colors({{65535, 32768, 0, 0}});
    const rgb_color slot = {0, 0, 32768, 0};
    struct ramp_case {
        i16 kind;
        i32 value;
        u32 expected;  // 8-8-8-8
    };
    // Moving toward the slot mixes (slot × value + colour × (256 - value)) >> 8 in each channel,
    // so 300 acts as 256 and -5 as 0. Filtering multiplies instead: at full strength only blue
    // passes, and this colour has none, so black remains. A kind outside the known ones acts as
    // plain.
    const ramp_case cases[] = {
        {SHADING_ROW_PLAIN, 200, 0xFFFF8000},
        {SHADING_ROW_TOWARD, 0, 0xFFFF8000},
        {SHADING_ROW_TOWARD, 128, 0xFF7F4040},  // (0 × 128 + 65535 × 128) >> 8 = 32767; (32768 × 128 + 0) >> 8
        {SHADING_ROW_TOWARD, 256, 0xFF000080},
        {SHADING_ROW_TOWARD, 300, 0xFF000080},
        {SHADING_ROW_TOWARD, -5, 0xFFFF8000},
        // Through a dark blue at half strength: red and green keep 32768 / 65535, blue 49152 / 65535.
        {SHADING_ROW_FILTERED, 128, 0xFF804000},
        {SHADING_ROW_FILTERED, 0, 0xFFFF8000},
        {SHADING_ROW_FILTERED, 256, 0xFF000000},
        {7, 128, 0xFFFF8000},
    };
    for (const ramp_case &c : cases) {
        std::vector<u8> row(1024);
        build_shading_row(32, 2, &colors, row.data(), c.kind, c.value, &slot, 11, 12);
        EXPECT_EQ(entry(row, 1024, 0, 0), c.expected) << "kind " << c.kind << " value " << c.value;
    }
}

// Row i of n holds the colour times i / (n - 1). With one row that divisor would be 0, so the
// single row is the full colour.
TEST(LinearShading, RowsRunFromBlackToTheFullColour)
{
    const color_table colors = make_colors({{65535, 65535, 65535, 0}, {65535, 0, 0, 0}});
    {
        std::vector<u8> table(512);
        build_linear_shading_table(16, 0, 1, &colors, table.data());
        EXPECT_EQ(entry(table, 512, 0, 0), 0xFFFFu) << "one level is the full colour";
    }
    {
        std::vector<u8> table(2 * 512);
        build_linear_shading_table(16, 0, 2, &colors, table.data());
        // Black still carries the top bit in this format, hence 0x8000 and not 0.
        EXPECT_EQ(entry(table, 512, 0, 0), 0x8000u);
        EXPECT_EQ(entry(table, 512, 0, 1), 0x8000u);
        EXPECT_EQ(entry(table, 512, 1, 0), 0xFFFFu);
        EXPECT_EQ(entry(table, 512, 1, 1), 0xFC00u);
    }
    {
        std::vector<u8> table(64 * 512);
        build_linear_shading_table(16, 0, 64, &colors, table.data());
        // (65535 × 32 + 31) / 63 = 33288, 16 of 31.
        EXPECT_EQ(entry(table, 512, 32, 1), 0x8000u | 16u << 10);
        EXPECT_EQ(entry(table, 512, 63, 0), 0xFFFFu);
    }
    {
        std::vector<u8> table(256 * 1024);
        build_linear_shading_table(32, 2, 256, &colors, table.data());
        // With 256 rows the step is 65535 / 255 = 257 exactly, so row 100 is 25700 = 0x6464 and
        // its high byte is the row number itself.
        for (u32 level : {0u, 1u, 100u, 255u}) {
            EXPECT_EQ(entry(table, 1024, i32(level), 0), 0xFF000000u | level << 16 | level << 8 | level);
            EXPECT_EQ(entry(table, 1024, i32(level), 1), 0xFF000000u | level << 16);
        }
    }
    {
        std::vector<u8> table(512, 0xEE);
        build_linear_shading_table(16, 0, 0, &colors, table.data());
        build_linear_shading_table(16, 0, -3, &colors, table.data());
        for (u8 value : table) ASSERT_EQ(value, 0xEE) << "no levels, nothing built";
    }
}

// Five levels of a mid grey between black and white: the split picks the
// level where darkening ends and lightening begins.
TEST(TintedShading, SplitsAndAmounts)
{
    const color_table colors = make_colors({{32768, 32768, 32768, 0}});
    const rgb_color dark = {0, 0, 0, 0}, light = {65535, 65535, 65535, 0};
    struct tint_case {
        i32 split, amount;
        u8 levels[5];  // the 8-bit channel of each level
    };
    // A split of 0x8000 puts the plain colour at level 2 of 0..4. The amount fades with the
    // distance from the split and is clamped only afterwards: 300 gives 150 at level 1, so 32768 ×
    // 106 / 256 = 13568, or 0x35, while the 300 at level 0 acts as 256. A split of 0 only
    // lightens, 0x10000 only darkens, and a larger one counts as 0x10000.
    const tint_case cases[] = {
        {0x8000, 0, {0x80, 0x80, 0x80, 0x80, 0x80}},
        {0x8000, 256, {0x00, 0x40, 0x80, 0xBF, 0xFF}},
        {0x8000, 300, {0x00, 0x35, 0x80, 0xCA, 0xFF}},
        {0, 256, {0x80, 0x9F, 0xBF, 0xDF, 0xFF}},
        {0x10000, 256, {0x00, 0x20, 0x40, 0x60, 0x80}},
        {0x30000, 256, {0x00, 0x20, 0x40, 0x60, 0x80}},
    };
    for (const tint_case &c : cases) {
        std::vector<u8> table(5 * 1024);
        build_tinted_shading_table(32, 2, 5, &colors, table.data(), c.amount, &dark, c.split, c.amount, &light);
        for (i32 level = 0; level < 5; level++) {
            const u32 channel = c.levels[level];
            EXPECT_EQ(entry(table, 1024, level, 0), 0xFF000000u | channel << 16 | channel << 8 | channel)
                << "split " << c.split << " amount " << c.amount << " level " << level;
        }
    }
    std::vector<u8> one(1024);
    build_tinted_shading_table(32, 2, 1, &colors, one.data(), 256, &dark, 0x8000, 256, &light);
    EXPECT_EQ(entry(one, 1024, 0, 0), 0xFF808080u) << "a single level is the colour";
}

} // namespace
