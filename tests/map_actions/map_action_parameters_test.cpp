// Parameters: the walk through links, reads at the edges of a parameter, and
// writes that move blocks about a buffer that may be nearly full.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/crc.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"

namespace {

// Loads short action scripts into the shared map action state and checks parameter calls against
// it: walks over linked actions, typed reads at the edge of a parameter, and writes that resize
// blocks within one common buffer. Each test starts with load, and then addresses actions by index
// in script order. Writes go through a reference obtained by adding or finding a parameter first.
// Two helpers examine the buffer itself, because damage to a neighbouring block would not show in
// a call's return value.
void load(const std::string &source)
{
    std::string problem;
    // A fatal assertion inside a helper returns from the helper only, so after a bad script the
    // calling test still goes on and its later checks fail too.
    ASSERT_TRUE(load_map_action_script(source, &problem)) << problem;
}

// Counts what the iterator yields, starting at one action. A type of -1 accepts every type and
// NONE_TAG accepts every tag, while flags decide whether links are followed and whether empty
// parameters count.
i32 count_matches(i16 action, i16 flags, tag tag_code, i16 type)
{
    map_action_parameter_iterator iterator;
    initialize_map_action_parameter_iterator(&iterator, action, flags, tag_code, type);
    i32 found = 0;
    while (get_next_map_action_parameter(&iterator, nullptr)) found++;
    return found;
}

// Every block as (identifier, bytes), to see that a refused write left them all alone.
std::vector<std::pair<u16, std::vector<u8>>> all_blocks()
{
    std::vector<std::pair<u16, std::vector<u8>>> blocks;
    // high_index bounds the slots, not the live actions, so a slot without an action comes back
    // null and is skipped.
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        const u8 *at = get_map_action_globals()->parameter_buffer + action->parameter_offset;
        // The bytes are copied out, since later writes may move blocks within the buffer and a
        // kept pointer would then show other data.
        blocks.push_back({action->identifier, std::vector<u8>(at, at + action->parameter_bytes)});
    }
    return blocks;
}

// The blocks tile the used area with no gaps or overlaps.
bool blocks_tile_the_used_area()
{
    // One mark per used byte. A block that reaches outside the area or lands on a marked byte
    // fails at once.
    std::vector<u8> owner(std::size_t(get_map_action_globals()->used_bytes), 0);
    i64 total = 0;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        for (i32 b = 0; b < action->parameter_bytes; b++) {
            const i64 at = i64(action->parameter_offset) + b;
            if (at < 0 || at >= i64(owner.size()) || owner[std::size_t(at)]) return false;
            owner[std::size_t(at)] = 1;
        }
        total += action->parameter_bytes;
    }
    // With overlaps already ruled out, the block sizes can add up to used_bytes only if no byte is
    // left without an owner.
    return total == get_map_action_globals()->used_bytes;
}

TEST(MapActionParameters, links_are_walked_once_each_and_the_walk_is_bounded)
{
    // The links form a cycle: a points to b, and b points to both a and itself. Starting at either
    // one must still give each 'vals' once, so the count is 2 and not endless.
    load("action \"a\" none\nparam 'link' 3 \"b\"\nparam 'vals' 5 1\n"
         "action \"b\" none\nparam 'link' 3 \"a\" \"b\"\nparam 'vals' 5 2\n");
    EXPECT_EQ(count_matches(0, 0, 'vals', -1), 2);
    EXPECT_EQ(count_matches(1, 0, 'vals', -1), 2);
    // Without links only the action's own parameter is seen, so the 'vals' of b drops out.
    EXPECT_EQ(count_matches(0, PARAMETER_NO_LINKS, 'vals', -1), 1);
    EXPECT_EQ(count_matches(0, 0, 'link', -1), 0);              // links are followed, not returned
    EXPECT_EQ(count_matches(0, PARAMETER_NO_LINKS, 'link', -1), 1);

    // 250 linked actions, each with one value: the walk holds 200 actions.
    std::string source = "action \"hub\" none\nparam 'link' 3";
    for (i32 i = 0; i < 250; i++) source += " \"l" + std::to_string(i) + "\"";
    source += "\n";
    for (i32 i = 0; i < 250; i++) source += "action \"l" + std::to_string(i) + "\" none\nparam 'vals' 5 " + std::to_string(i) + "\n";
    load(source);
    // The hub takes one of the 200 places and has no 'vals' of its own, which leaves 199 values,
    // from l0 to l198.
    EXPECT_EQ(count_matches(0, 0, 'vals', parameter_integers), 199);
    i32 values[300];
    EXPECT_EQ(map_action_get_parameters(0, 'vals', parameter_integers, values, 300), 199);
    // Values arrive in link order, so the last one, at index 198, comes from l198.
    EXPECT_EQ(values[198], 198);
    // Here -1 is no wildcard, unlike in the iterator: a read that gathers values must name the
    // type it expects.
    EXPECT_EQ(map_action_get_parameters(0, 'vals', -1, values, 300), 0);
}

TEST(MapActionParameters, filters_and_reads_stop_at_the_parameter_edge)
{
    load("action \"a\" none\nparam 'flag' 0\nparam 'one_' 5 7\nparam 'unit' 2 1000 1001\n"
         "param 'pnts' 13 10 20 30 40\nparam 'text' 1 \"hi\"\nparam 'empt' 1\n");
    // The script makes seven parameters, counting 'name'. 'flag' and 'empt' have no elements and
    // are passed over by default, which leaves five.
    EXPECT_EQ(count_matches(0, 0, NONE_TAG, -1), 5);  // with 'name'
    EXPECT_EQ(count_matches(0, PARAMETER_EMPTY_TOO, NONE_TAG, -1), 7);
    // Skipping single elements drops 'one_' as well. The name "a" stays, because its terminator
    // makes it two bytes.
    EXPECT_EQ(count_matches(0, PARAMETER_SKIP_SINGLE, NONE_TAG, -1), 4);
    // A flag has no elements, yet it must be found, so this test for presence has to count empty
    // parameters. The type still has to match.
    EXPECT_TRUE(map_action_has_flag(0, 'flag', parameter_flag));
    EXPECT_FALSE(map_action_has_flag(0, 'flag', parameter_integers));
    EXPECT_TRUE(map_action_has_flag(0, 'empt', -1));

    // Each row is one read: the width of the value, the element index counted in units of that
    // width, the expected return and the expected value. The two 16-bit units 1000 and 1001 read
    // as one 32-bit element give 1000 in the low half and 1001 in the high half. The last row
    // would need bytes 2 and 3 of a three-byte text, so it is refused although padding follows.
    struct row {
        tag code;
        i16 type, width;
        i32 element;
        i32 result;
        i32 value;
    } rows[] = {
        {'unit', parameter_units, 2, 1, 1, 1001},
        {'unit', parameter_units, 2, 2, 0, -9},   // index equal to the count
        {'unit', parameter_units, 2, -1, 0, -9},
        {'unit', parameter_units, 4, 0, 1, 1000 | 1001 << 16},
        {'unit', parameter_units, 4, 1, 0, -9},   // would read past the two elements
        {'one_', parameter_integers, 4, 0, 1, 7},
        {'one_', parameter_units, 4, 0, 0, -9},   // the type must match
        {'text', parameter_bytes, 1, 2, 1, 0},
        {'text', parameter_bytes, 2, 1, 0, -9},
    };
    for (const row &r : rows) {
        // The -9 is a marker: a refused read must leave the caller's variable as it was.
        i32 value = -9;
        i32 result = 0;
        if (r.width == 1) {
            i8 v = -9;
            result = map_action_get_i8(0, r.code, r.type, &v, r.element);
            value = v;
        } else if (r.width == 2) {
            i16 v = -9;
            result = map_action_get_i16(0, r.code, r.type, &v, r.element);
            value = v;
        } else {
            result = map_action_get_i32(0, r.code, r.type, &value, r.element);
        }
        EXPECT_EQ(result, r.result) << r.element;
        EXPECT_EQ(value, r.value) << r.element;
    }
    world_point2d point = {};
    EXPECT_EQ(map_action_get_point2d(0, 'pnts', &point, 1), 1);
    EXPECT_EQ(point.x, 30);
    EXPECT_EQ(point.y, 40);
    i16 count = 0;
    EXPECT_STREQ(reinterpret_cast<const char *>(map_action_get_bytes(0, 'text', &count)), "hi");
    // The count includes the terminator: 'h', 'i' and NUL.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(map_action_get_bytes(0, 'empt'), nullptr);
    u8 fixed[3] = {};
    EXPECT_EQ(map_action_get_fixed_bytes(0, 'text', 3, fixed), 1);
    // A fixed read wants the exact size. Two bytes asked of a three-byte parameter are refused,
    // not cut short, and in the next line zero bytes match an empty one.
    EXPECT_EQ(map_action_get_fixed_bytes(0, 'text', 2, fixed), 0);
    EXPECT_EQ(map_action_get_fixed_bytes(0, 'empt', 0, fixed), 1);
}

TEST(MapActionParameters, writes_pad_with_zeros_and_keep_blocks_packed)
{
    load("action \"a\" none\naction \"b\" none\nparam 'vals' 5 1 2 3\naction \"c\" none\n");
    map_action_parameter_reference reference;
    ASSERT_EQ(map_action_add_parameter(&reference, 0, 'byte', parameter_bytes), 1);
    // Exactly three bytes of the caller's: the copy must not read a fourth.
    const u8 *three = new u8[3]{7, 8, 9};
    ASSERT_EQ(map_action_set_parameter_count(&reference, 3, three), 1);
    delete[] three;
    const map_action_parameter_header *header = get_map_action_parameter_header(0, reference.ordinal);
    ASSERT_NE(header, nullptr);
    const u8 *data = map_action_get_parameter_data(&reference);
    EXPECT_EQ(std::vector<u8>(data, data + 4), (std::vector<u8>{7, 8, 9, 0}));
    // The 'name' takes 12 bytes, and the new parameter an 8-byte header plus its three bytes
    // rounded up to 4, so 24 in all.
    EXPECT_EQ(get_map_action(0)->parameter_bytes, 12 + 8 + 4);
    // Null data means zeros, so the earlier 7, 8, 9 must not survive under an unchanged count.
    ASSERT_EQ(map_action_set_parameter_count(&reference, 3, nullptr), 1);
    EXPECT_EQ(std::vector<u8>(map_action_get_parameter_data(&reference), map_action_get_parameter_data(&reference) + 4),
        (std::vector<u8>{0, 0, 0, 0}));

    const u8 more[2] = {5, 6};
    // The new elements start at index 3, where the padding byte was. Five bytes then round up to
    // eight, with three fresh zeros at the end.
    ASSERT_EQ(map_action_append_elements(&reference, 2, more), 1);
    EXPECT_EQ(reference.count, 5);
    // The data address is fetched again, because growing the parameter may have moved it.
    data = map_action_get_parameter_data(&reference);
    EXPECT_EQ(std::vector<u8>(data, data + 8), (std::vector<u8>{0, 0, 0, 5, 6, 0, 0, 0}));
    EXPECT_TRUE(blocks_tile_the_used_area());

    // Copying between actions, then deleting the only parameter of one.
    map_action_parameter_reference values, copy;
    ASSERT_EQ(map_action_find_parameter(&values, 1, 0, 'vals', parameter_integers), 1);
    ASSERT_EQ(map_action_add_parameter(&copy, 2, 'vals', parameter_integers), 1);
    ASSERT_EQ(map_action_copy_parameter(&values, &copy), 1);
    i32 third = 0;
    EXPECT_EQ(map_action_get_i32(2, 'vals', parameter_integers, &third, 2), 1);
    EXPECT_EQ(third, 3);
    ASSERT_EQ(map_action_find_parameter(&values, 1, PARAMETER_NO_LINKS, 'vals', -1), 1);
    map_action_delete_parameter(&values);
    ASSERT_EQ(map_action_find_parameter(&values, 1, PARAMETER_EMPTY_TOO, 'name', -1), 1);
    // With 'vals' already gone, 'name' is the last parameter of b, so this leaves b with an empty
    // block.
    map_action_delete_parameter(&values);
    EXPECT_EQ(get_map_action(1)->parameter_count, 0);
    EXPECT_EQ(get_map_action(1)->parameter_bytes, 0);
    // An action that owns no bytes has its offset at the end of the used area, where it cannot
    // fall inside another block.
    EXPECT_EQ(get_map_action(1)->parameter_offset, get_map_action_globals()->used_bytes);
    EXPECT_TRUE(blocks_tile_the_used_area());

    // '#glo' state set again and again replaces itself.
    const u8 state[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(map_action_set_parameter(2, '#glo', parameter_bytes, 10, state), 1);
    // Measured after the first write, which had to add the parameter. The same ten bytes written
    // again must take no further room.
    const i32 used = get_map_action_globals()->used_bytes;
    for (i32 i = 0; i < 5; i++) ASSERT_EQ(map_action_set_parameter(2, '#glo', parameter_bytes, 10, state), 1);
    EXPECT_EQ(get_map_action_globals()->used_bytes, used);
    u8 back[10] = {};
    EXPECT_EQ(map_action_get_fixed_bytes(2, '#glo', 10, back), 1);
    EXPECT_EQ(std::memcmp(back, state, 10), 0);
    EXPECT_TRUE(blocks_tile_the_used_area());
}

TEST(MapActionParameters, sizes_past_sixteen_bits_are_refused)
{
    load("action \"a\" none\n");
    map_action_parameter_reference reference;
    ASSERT_EQ(map_action_add_parameter(&reference, 0, 'big_', parameter_bytes), 1);
    EXPECT_EQ(map_action_set_parameter_count(&reference, 32744, nullptr), 1);  // a block of 32764 bytes
    // The block holds 12 bytes of name, an 8-byte header and the data. Four more data bytes make
    // 12 + 8 + 32748 = 32768, one past the largest signed 16-bit value.
    EXPECT_EQ(map_action_append_elements(&reference, 4, nullptr), 0);         // 32768
    EXPECT_EQ(reference.count, 32744);
    // A flag carries no data but still needs its 8-byte header, and 32764 + 8 no longer fits.
    ASSERT_EQ(map_action_add_parameter(&reference, 0, 'tiny', parameter_flag), 0);

    load("action \"a\" none\n");
    ASSERT_EQ(map_action_add_parameter(&reference, 0, 'unit', parameter_units), 1);
    EXPECT_EQ(map_action_set_parameter_count(&reference, 32768, nullptr), 0);
    EXPECT_EQ(map_action_set_parameter(0, 'unit', parameter_units, 20000, nullptr), 1);
    EXPECT_TRUE(blocks_tile_the_used_area());
}

// A buffer filled to within a few bytes of its end: every growing write is
// refused and changes nothing; shrinking a block larger than the free space
// moves it in place.
TEST(MapActionParameters, a_nearly_full_buffer_refuses_growth_and_keeps_every_block)
{
    load("action \"a\" none\nparam 'glo_' 1 \"x\"\naction \"b\" none\naction \"c\" none\nparam 'vals' 5 1 2\n");
    map_action_globals *g = get_map_action_globals();
    // Fill with blocks of a few thousand bytes on new actions until about 40 bytes are left.
    while (g->used_bytes + 20000 + 64 < g->buffer_size) {
        const i16 filler = new_map_action(-1);
        ASSERT_GE(filler, 0);
        map_action_parameter_reference reference;
        ASSERT_EQ(map_action_add_parameter(&reference, filler, 'fill', parameter_bytes), 1);
        ASSERT_EQ(map_action_set_parameter_count(&reference, 20000, nullptr), 1);
    }
    const i16 last = new_map_action(-1);
    map_action_parameter_reference reference;
    ASSERT_EQ(map_action_add_parameter(&reference, last, 'fill', parameter_bytes), 1);
    ASSERT_EQ(map_action_set_parameter_count(&reference, g->buffer_size - g->used_bytes - 40, nullptr), 1);
    ASSERT_GT(g->buffer_size - g->used_bytes, 30);

    const auto before = all_blocks();
    const i32 used = g->used_bytes, actions = map_action_data_array.count;
    map_action_parameter_reference values;
    ASSERT_EQ(map_action_find_parameter(&values, 2, 0, 'vals', -1), 1);
    EXPECT_EQ(resize_map_action_parameters(0, 0x4000), 0);
    // The old value "x" takes 4 padded bytes, so 64 need 60 more than the block has, with about 40
    // free. The old value must outlive the refusal, so room has to be checked before anything is
    // removed.
    EXPECT_EQ(map_action_set_parameter(0, 'glo_', parameter_bytes, 64, "0123456789012345678901234567890123456789012345678901234567890123"), 0);
    EXPECT_EQ(map_action_append_elements(&values, 64, nullptr), 0);
    EXPECT_EQ(map_action_set_parameter_count(&values, 64, nullptr), 0);
    EXPECT_EQ(new_map_action(last), -1);  // the template's 20000 bytes do not fit
    EXPECT_EQ(create_map_action(last), -1);
    EXPECT_EQ(all_blocks(), before);
    EXPECT_EQ(g->used_bytes, used);
    // A refused creation must give its slot back too, or an action without its parameters would
    // stay in the array.
    EXPECT_EQ(map_action_data_array.count, actions);

    // Shrinking the last filler (larger than the free space) keeps every other block.
    map_action_parameter_reference filler;
    // Index 3 is the first action the filling loop made, after a, b and c.
    ASSERT_EQ(map_action_find_parameter(&filler, 3, 0, 'fill', -1), 1);
    ASSERT_EQ(map_action_set_parameter_count(&filler, 0, nullptr), 1);
    auto after = all_blocks();
    ASSERT_EQ(after.size(), before.size());
    // Contents are compared and offsets are not, since the other blocks may move when space is
    // freed. Only the shrunk action is left out.
    for (std::size_t i = 0; i < after.size(); i++)
        if (after[i].first != get_map_action(3)->identifier) EXPECT_EQ(after[i], before[i]);
    EXPECT_TRUE(blocks_tile_the_used_area());
    // The same write that was refused above now fits in the space given back.
    EXPECT_EQ(map_action_set_parameter(0, 'glo_', parameter_bytes, 64, "0123456789012345678901234567890123456789012345678901234567890123"), 1);
    EXPECT_TRUE(blocks_tile_the_used_area());
}

// The players module reads 'prta' lists as integers: the game type, then teams.
TEST(MapActionParameters, reserved_teams_come_from_integer_lists)
{
    load("action \"reserve\" 'prta'\nparam 'team' 5 4 2 9 2 40\nparam 'team' 5 7 1\n"
         "action \"other\" 'prta'\nparam 'team' 5 4 3\n"
         "action \"not\" 'guar'\nparam 'team' 5 4 5\n");
    // Only 'prta' lists that begin with 4 count now. The first gives 2, 9, 2 and 40: the repeated
    // 2 sets one bit and 40 lies beyond the 32-bit mask. The list for game type 7 and the 'guar'
    // action are passed over, and the second action adds 3, so three distinct teams remain.
    game_globals->network_game_type = 4;
    u32 mask = 0;
    i16 count = 0;
    get_reserved_teams(&mask, &count);
    EXPECT_EQ(mask, (1u << 2) | (1u << 9) | (1u << 3));
    EXPECT_EQ(count, 3);
    // The game globals are shared by the tests, so the type is put back for those that follow.
    game_globals->network_game_type = 0;
}

}  // namespace
