// The kit's `action` and `param` statements: what it writes, byte for byte
// where the layout matters, and what it refuses.
#include "kit/map_action_source.h"

#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Neither reader checks bounds, so the offset must leave four bytes here, or two in be16, before
// the block ends.
u32 be32(const std::vector<u8> &b, std::size_t at)
{
    // The casts come before the shifts because a u8 promotes to signed int, where a byte of 0x80
    // or more shifted by 24 would not fit.
    return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
}
u16 be16(const std::vector<u8> &b, std::size_t at) { return u16(b[at] << 8 | b[at + 1]); }

// The layout walked here is a 64-byte record for each action, then one shared parameter area,
// which two records place at 128. A parameter is an 8-byte header of type, element count and tag,
// then its elements.
TEST(MapActionSource, writes_records_and_parameters_big_endian)
{
    std::vector<u8> block;
    u32 count = 0;
    std::string problem;
    ASSERT_TRUE(kit_build_map_action_block_text(
                    "# a chooser and its target\n"
                    "action \"pick\" 'acli' mode 4 initially_active delay_repeat delay 30 random 0x10\n"
                    "param 'acti' 3 \"hit\" 0x9001\n"
                    "param 'acch' 8 0.25 -1.5\n"
                    "param 'cent' 13 -512 1024\n"
                    "\n"
                    "action \"hit\" none\n",
                    &block, &count, &problem))
        << problem;
    ASSERT_EQ(count, 2u);
    // Actions are numbered in source order with the high bit set, so "pick" is 0x8000 and "hit" is
    // 0x8001.
    EXPECT_EQ(be16(block, 0), 0x8000);
    EXPECT_EQ(be16(block, 2), 4);
    // This comparison relies on the compiler packing the first letter of a four-letter literal
    // into the highest byte, which the language leaves to the implementation.
    EXPECT_EQ(be32(block, 4), u32('acli'));
    EXPECT_EQ(be32(block, 8), MAP_ACTION_INITIALLY_ACTIVE | MAP_ACTION_DELAY_REPEAT);
    EXPECT_EQ(be32(block, 12), 30u);
    EXPECT_EQ(be32(block, 16), 16u);
    EXPECT_EQ(be16(block, 20), 4);                   // 'name' and three more
    EXPECT_EQ(be16(block, 22), 16 + 12 + 16 + 16);   // "pick\0" padded to 8
    // Where the action's parameters start, counted from the parameter area and not from the block:
    // 0 for "pick", and 60 for "hit" after the 16 + 12 + 16 + 16 bytes before it.
    EXPECT_EQ(be32(block, 24), 0u);
    EXPECT_EQ(be16(block, 64), 0x8001);
    EXPECT_EQ(be32(block, 64 + 4), NONE_TAG);
    EXPECT_EQ(be32(block, 64 + 24), 60u);

    const std::size_t area = 128;
    EXPECT_EQ(be16(block, area), parameter_bytes);
    EXPECT_EQ(be16(block, area + 2), 5);
    EXPECT_EQ(be32(block, area + 4), u32('name'));
    // The length is given so that the closing null takes part in the comparison; without it the
    // string would stop at "pick".
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&block[area + 8]), 5), std::string("pick\0", 5));
    EXPECT_EQ(block[area + 13] | block[area + 14] | block[area + 15], 0);  // padding
    const std::size_t acti = area + 16;
    // "hit" is defined further down the source than this reference, so names must resolve
    // forwards. The number beside it is stored as written.
    EXPECT_EQ(be16(block, acti + 8), 0x8001);  // named by its action
    EXPECT_EQ(be16(block, acti + 10), 0x9001);
    const std::size_t acch = acti + 12;
    // Fractions are 16.16 fixed point: 0.25 * 65536 is 16384, and -1.5 * 65536 is -98304, held as
    // two's complement.
    EXPECT_EQ(be32(block, acch + 8), 16384u);
    EXPECT_EQ(be32(block, acch + 12), u32(-98304));
    EXPECT_EQ(be32(block, acch + 16 + 8), u32(-512));
    // The last 12 bytes are the name parameter of "hit", an 8-byte header and "hit\0", which needs
    // no padding.
    EXPECT_EQ(block.size(), 128u + 60 + 12);
}

// Long unit lists are written as ranges; each stands for every number in it.
TEST(MapActionSource, ranges_expand_to_every_number_between)
{
    std::vector<u8> block;
    u32 count = 0;
    std::string problem;
    ASSERT_TRUE(kit_build_map_action_block_text("action \"army\" none\nparam 'subj' 2 7 1000..1003 9 20..20\n", &block,
        &count, &problem))
        << problem;
    const std::size_t subj = 64 + 16;  // after the record and the 'name' parameter ("army\0" padded to 8)
    EXPECT_EQ(be32(block, subj + 4), u32('subj'));
    // One single, four from 1000..1003, another single and one from 20..20 make 7. The assertion
    // stops the test before the loop reads elements that were not written.
    ASSERT_EQ(be16(block, subj + 2), 7);
    const u16 expected[7] = {7, 1000, 1001, 1002, 1003, 9, 20};
    for (std::size_t i = 0; i < 7; i++) EXPECT_EQ(be16(block, subj + 8 + 2 * i), expected[i]) << i;
}

TEST(MapActionSource, refuses_what_it_cannot_write)
{
    // Messages are compared whole, line number included. The unknown action name has no line. A
    // range is checked after it expands: 1..3 is three values, which cannot fill groups of 2, and
    // 65535..65536 fails on its upper end alone.
    const struct {
        const char *text;
        const char *problem;
    } cases[] = {
        {"param 'acti' 3 1\n", "line 1: a param comes after its action"},
        {"action \"a\" 'acli' mode 6\n", "line 1: 'mode' needs a value in range"},
        {"action \"a\" 'acli' loud\n", "line 1: unknown action setting 'loud'"},
        {"action \"a\" none\naction \"a\" none\n", "line 2: two actions are named \"a\""},
        {"action \"a\" none\nparam 'acti' 3 \"b\"\n", "no action is named \"b\""},
        {"action \"a\" none\nparam 'x' 23\n", "line 2: expected: param <'tag'> <type 0-22> <elements...>"},
        {"action \"a\" none\nparam 'rand' 0 1\n", "line 2: a flag takes no elements"},
        {"action \"a\" none\nparam 'pnts' 13 1 2 3\n", "line 2: type 13 takes its values in groups of 2"},
        {"action \"a\" none\nparam 'unit' 2 70000\n", "line 2: '70000' does not fit its element"},
        {"action \"a\" none\nparam 'acch' 8 half\n", "line 2: 'half' is not a decimal fraction"},
        {"action \"a\" none\nparam '#glo' 1 hex 0g\n", "line 2: hex bytes are pairs of hex digits"},
        {"walk \"a\"\n", "line 1: unknown statement 'walk'"},
        {"action \"a\" none\nparam 'subj' 2 1005..1000\n", "line 2: '1005..1000' is not a range of numbers"},
        {"action \"a\" none\nparam 'subj' 2 65535..65536\n", "line 2: '65535..65536' does not fit its element"},
        {"action \"a\" none\nparam 'wayp' 13 1..3\n", "line 2: type 13 takes its values in groups of 2"},
    };
    for (const auto &c : cases) {
        std::vector<u8> block;
        u32 count = 0;
        std::string problem;
        EXPECT_FALSE(kit_build_map_action_block_text(c.text, &block, &count, &problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

}  // namespace
