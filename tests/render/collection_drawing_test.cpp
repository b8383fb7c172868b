// The collections as the drawing reads them: their shading and
// transparency tables.
#include "render/collection_drawing.h"
#include "world/collections.h"

#include "foundation/errors.h"
#include "foundation/tag_files.h"
#include "dialogs/bitmaps.h"
#include "render/shading_tables.h"
#include "kit/data_kinds.h"
#include "support/collection_fixture.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CollectionDrawingTest : public collection_folder_test {};

// Three colours, colour 0 kept: white, red and an azure.
const char *const three_colors = "options 0x100\ncolor 65535 65535 65535\ncolor 65535 0 0\ncolor 0 32768 65535\n";

u32 entry16(const u8 *row, i32 index)
{
    u16 value;
    std::memcpy(&value, row + 2 * index, 2);
    return value;
}

// The five ramp slots as they start, in 1-5-5-5 pixels: as they are, two moved
// toward a pale and a violet grey, filtered through dark blue, moved toward brown.
TEST_F(CollectionDrawingTest, RampRowsFollowTheFiveSlots)
{
    std::vector<u8> data;
    ASSERT_TRUE(build(three_colors, &data));
    mount({make_kit_tag('.256', "three", data, 'thre', 4)});
    i16 c = get_collection('thre');
    ASSERT_NE(c, NONE);
    struct row_case {
        i16 shade;
        u32 white, red;
    };
    const row_case rows[] = {
        {0, 0xFFFF, 0xFC00},
        {1, 0xE358, 0xE2D4},
        {2, 0xDDD9, 0xDCD1},
        {3, 0xC218, 0xC000},
        {4, 0xB9AC, 0xB8A4},
    };
    for (const row_case &r : rows) {
        const u8 *row = get_collection_shading_table(c, 0, r.shade);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(entry16(row, 0), r.white) << "row " << r.shade;
        EXPECT_EQ(entry16(row, 1), r.red) << "row " << r.shade;
        for (i32 i = 3; i < 256; i++) ASSERT_EQ(entry16(row, i), 0u) << "row " << r.shade << " entry " << i;
    }

    // A full table: 64 linear rows from black.
    u16 hues[8][4] = {};
    i16 full = add_collection_color_table(c, hues, 0, 0, 0);
    ASSERT_EQ(full, 1);
    EXPECT_EQ(entry16(get_collection_shading_table(c, full, 0), 0), 0x8000u);
    EXPECT_EQ(entry16(get_collection_shading_table(c, full, 63), 0), 0xFFFFu);
    EXPECT_EQ(entry16(get_collection_shading_table(c, full, 63), 2), 0x8000u | 16u << 5 | 31u);

    // A single plain row, in the collections' depth or a target bitmap's.
    u8 *plain = build_shading_table(c, nullptr, false, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(entry16(plain, 1), 0xFC00u);
    dispose_shading_table(plain);
    bitmap target = {};
    target.bits_per_pixel = 32;
    target.pixel_format = 2;
    u8 *wide = build_shading_table(c, nullptr, false, &target);
    ASSERT_NE(wide, nullptr);
    u32 azure;
    std::memcpy(&azure, wide + 8, 4);
    EXPECT_EQ(azure, 0xFF0080FFu);
    dispose_shading_table(wide);
}

TEST_F(CollectionDrawingTest, TransparencyTablesAreTheBuildersOwn)
{
    mount({});
    for (i16 kind = 0; kind < 2; kind++) {
        std::vector<u8> expected(TRANSPARENCY_TABLE_SIZE);
        build_transparency_table(kind, expected.data());
        const u8 *table = get_transparency_table(kind);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(std::memcmp(table, expected.data(), expected.size()), 0) << "table " << kind;
    }
    EXPECT_EQ(get_transparency_table(2), nullptr);
    EXPECT_EQ(get_transparency_table(-1), nullptr);
}

}  // namespace
