#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/objects.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A 64 x 64-cell map; palette 0 and 1 are teams 0 and 1, palette 2 team 1
// placed with marker flag 8.
const char *const reveal_palette =
    "palette type 3 definition_tag 'tunt' value 1 network_game_type_mask 0xFFFFFFFF\n";

std::string marker_at(i32 palette, i32 cell_x, i32 cell_y, u32 flags = 0)
{
    return "marker type 3 palette_index " + std::to_string(palette) + " flags " + std::to_string(flags) +
           " position " + std::to_string(cell_x * 512 + 256) + " " + std::to_string(cell_y * 512 + 256) + " 0\n";
}

class Visibility : public ::testing::Test {
protected:
    test_game game{game_kind_local};
    std::unique_ptr<test_world> world;
    std::vector<i16> units;

    void TearDown() override
    {
        dispose_monster_visibility();
        clear_error();
    }

    // Units from the markers, players on the given teams (player 0 local), the fog as asked.
    void start(const std::string &markers, bool fog, const std::vector<i16> &teams = {0, 1},
        const std::function<void()> &before_the_map = {})
    {
        dispose_monster_visibility();
        world.reset();  // one world at a time: a world's end disposes the world modules
        world = std::make_unique<test_world>(unit_map(2, 2, std::string(reveal_palette) + markers),
            unit_map_object_definitions());
        ASSERT_TRUE(world->loaded) << world->problem;
        ASSERT_TRUE(make_test_players(teams));
        game.parameter_flags = fog ? GAME_PARAMETER_FLAG_4 : 0;
        game.game_time = 0;
        units = place_test_units();
        if (before_the_map) before_the_map();
        initialize_monster_visibility();
        initialize_monster_visibility_for_new_map();
    }

    static void move(i16 unit, i32 cell_x, i32 cell_y)
    {
        object_data *body = get_object(get_monster(unit)->object);
        body->position.x = cell_x * 512 + 256;
        body->position.y = cell_y * 512 + 256;
    }
    static i32 seen_cells(u8 (*query)(i32, i32))
    {
        i32 seen = 0;
        for (i32 y = 0; y < 64; y++)
            for (i32 x = 0; x < 64; x++) seen += query(x, y) != 0;
        return seen;
    }
    static i32 stamp_area(i16 sight_class)
    {
        i32 area = 0, first, width;
        for (i32 dy = -40; dy <= 40; dy++)
            if (get_sight_stamp_row(sight_class, dy, &first, &width)) area += width;
        return area;
    }
};

TEST_F(Visibility, stamps_follow_the_rounded_root_widths)
{
    initialize_monster_visibility();
    const i32 radii[3][2] = {{23, 19}, {29, 25}, {11, 9}};
    for (i16 c = 0; c < 3; c++) {
        i32 r = radii[c][0], first, width;
        EXPECT_FALSE(get_sight_stamp_row(c, r + 1, &first, &width));
        EXPECT_FALSE(get_sight_stamp_row(c, -r - 1, &first, &width));
        for (i32 dy = -r; dy <= r; dy++) {
            ASSERT_TRUE(get_sight_stamp_row(c, dy, &first, &width));
            i32 half = std::min<i32>(r, i32(isqrt(u32((r + 1) * (r + 1) - dy * dy))));
            EXPECT_EQ(first, -half) << c << " " << dy;
            EXPECT_EQ(width, 2 * half + 1) << c << " " << dy;
        }
    }
    EXPECT_FALSE(get_sight_stamp_row(3, 0, nullptr, nullptr));
    EXPECT_FALSE(get_sight_stamp_row(-1, 0, nullptr, nullptr));
}

// The test unit has sight class 1: outer radius 29, inner 25.
TEST_F(Visibility, a_unit_marks_its_circle_seen_well_inside_and_at_the_edge)
{
    start(marker_at(0, 32, 32), true);
    ASSERT_EQ(units.size(), 1u);
    struct { i32 x, y; u8 value; } cells[] = {
        {32, 32, 3}, {57, 32, 3}, {58, 32, 1}, {61, 32, 1}, {62, 32, 0}, {3, 32, 1}, {2, 32, 0},
        {40, 61, 1}, {41, 61, 0}, {24, 61, 1}, {23, 61, 0},   // row 29: half width isqrt(59) = 8
        {42, 56, 3}, {43, 56, 1},                             // row 24: inner half width isqrt(100) = 10
        {32, 56, 3}, {32, 57, 1},                             // the inner circle ends before row 25
    };
    for (const auto &c : cells) EXPECT_EQ(get_cell_visibility(c.x, c.y), c.value) << c.x << ", " << c.y;
    EXPECT_EQ(seen_cells(get_cell_visibility), stamp_area(1));
    EXPECT_EQ(get_cell_visibility(-1, 0), 0);
    EXPECT_EQ(get_cell_visibility(64, 0), 0);
    u16 width = 0, height = 0;
    get_visibility_grid_size(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 64);
    i16 cx, cy;
    get_visibility_center(&cx, &cy);
    EXPECT_EQ(cx, 32);
    EXPECT_EQ(cy, 32);
}

// New map: swap, marks, swap, marks. The front holds the first marks and the
// back the second, so the next swap shows the unit where it stood at the start.
TEST_F(Visibility, the_new_map_swaps_twice_and_the_next_swap_shows_the_second_marks)
{
    start(marker_at(0, 10, 10), true);
    move(units[0], 50, 50);
    game.game_time = 64;
    update_monster_visibility();
    EXPECT_EQ(get_cell_visibility(10, 10), 3);
    EXPECT_EQ(get_cell_visibility(50, 50), 0);
    EXPECT_EQ(get_visibility_publication_time(), 64u);
    i16 start_x = -1, start_y = -1;  // the second marks count the unit as well
    get_visibility_center(&start_x, &start_y);
    EXPECT_EQ(start_x, 10);
    EXPECT_EQ(start_y, 10);

    // Fog on and nobody marked: the view and the centre stay.
    game.game_time = 128;
    update_monster_visibility();
    EXPECT_EQ(get_cell_visibility(10, 10), 3);
    EXPECT_EQ(get_visibility_publication_time(), 64u);

    // Marks at the new place show after the next swap; the permanent buffer keeps both.
    mark_monster_visibility(units[0]);
    update_monster_visibility();
    EXPECT_EQ(get_cell_visibility(10, 10), 0);
    EXPECT_EQ(get_cell_visibility(50, 50), 3);
    i16 cx, cy;
    get_visibility_center(&cx, &cy);
    EXPECT_EQ(cx, 50);
    mark_monster_visibility(units[0]);
    update_monster_visibility();
    EXPECT_EQ(get_cell_explored(10, 10), 3);
    EXPECT_EQ(get_cell_explored(50, 50), 3);
    EXPECT_EQ(get_cell_explored(62, 2), 0);
}

TEST_F(Visibility, without_fog_every_cell_is_seen_after_the_first_swap_and_the_centre_stays)
{
    start("", false);
    EXPECT_EQ(seen_cells(get_cell_visibility), 64 * 64);
    for (i32 x : {0, 17, 63}) EXPECT_EQ(get_cell_visibility(x, 63), 3);
    i16 cx = -1, cy = -1;
    get_visibility_center(&cx, &cy);  // nobody ever marked: no division by zero
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
    update_monster_visibility();
    EXPECT_EQ(seen_cells(get_cell_visibility), 64 * 64);
}

TEST_F(Visibility, a_unit_at_the_edge_marks_only_cells_inside_the_map)
{
    start(marker_at(0, 1, 1), true);
    EXPECT_EQ(get_cell_visibility(0, 0), 3);
    EXPECT_EQ(get_cell_visibility(30, 1), 1);
    // Nothing wraps round onto the rows before or the other side.
    EXPECT_EQ(get_cell_visibility(63, 0), 0);
    EXPECT_EQ(get_cell_visibility(63, 2), 0);
    EXPECT_EQ(get_cell_visibility(63, 63), 0);
    i32 inside = 0;
    for (i32 dy = -29; dy <= 29; dy++) {
        i32 first, width;
        get_sight_stamp_row(1, dy, &first, &width);
        if (1 + dy < 0) continue;
        i32 left = std::max(1 + first, 0);
        inside += 1 + first + width - left;
    }
    EXPECT_EQ(seen_cells(get_cell_visibility), inside);
}

// The stamp is laid a word of cells at a time: at every column, across both
// sides and the top and bottom rows, the marks are the centred unit's, clipped.
TEST_F(Visibility, the_stamp_marks_the_same_cells_at_every_column)
{
    start(marker_at(0, 32, 32), true);
    ASSERT_EQ(units.size(), 1u);
    constexpr i32 R = 29;
    u8 pattern[2 * R + 1][2 * R + 1];
    for (i32 dy = -R; dy <= R; dy++)
        for (i32 dx = -R; dx <= R; dx++) pattern[dy + R][dx + R] = get_cell_visibility(32 + dx, 32 + dy);
    for (i32 cy : {2, 61}) {
        for (i32 cx = 0; cx < 64; cx++) {
            update_monster_visibility();
            move(units[0], cx, cy);
            mark_monster_visibility(units[0]);
            update_monster_visibility();
            i32 wrong = 0;
            for (i32 y = 0; y < 64; y++) {
                for (i32 x = 0; x < 64; x++) {
                    i32 dx = x - cx, dy = y - cy;
                    u8 expected = std::abs(dx) <= R && std::abs(dy) <= R ? pattern[dy + R][dx + R] : 0;
                    wrong += get_cell_visibility(x, y) != expected;
                }
            }
            EXPECT_EQ(wrong, 0) << "unit at " << cx << ", " << cy;
        }
    }
}

// Own units (the local player's) set the centre; with none, the side's units do.
TEST_F(Visibility, own_units_set_the_centre_before_the_sides)
{
    start(marker_at(0, 10, 10) + marker_at(0, 20, 30) + marker_at(0, 60, 60) + marker_at(1, 55, 10), true,
        {0, 0, 1});
    ASSERT_EQ(units.size(), 4u);
    get_monster(units[2])->owner = 1;  // a team mate's unit
    update_monster_visibility();       // the new map's marks and sums go
    for (i16 u : units) mark_monster_visibility(u);
    update_monster_visibility();
    i16 cx, cy;
    get_visibility_center(&cx, &cy);
    EXPECT_EQ(cx, 15);
    EXPECT_EQ(cy, 20);
    EXPECT_EQ(get_cell_visibility(60, 60), 3);   // the mate's unit shows
    EXPECT_EQ(get_cell_visibility(62, 3), 0);    // what only the enemy sees is not ours

    // Units that count as another's: palette flag 1 or the player-0 palette.
    get_monster(units[0])->flags |= MONSTER_FLAG_MARKER_PALETTE_1;
    get_monster(units[1])->flags2 |= 0x1000;
    for (i16 u : units) mark_monster_visibility(u);
    update_monster_visibility();
    get_visibility_center(&cx, &cy);
    EXPECT_EQ(cx, (10 + 20 + 60) / 3);
    EXPECT_EQ(cy, (10 + 30 + 60) / 3);
}

struct marking_case {
    const char *name;
    u32 monster_flags, flags2, object_flags;
    i16 sight_class;
    u8 centre, right_11, up_21;  // the view at the unit's cell, 11 cells right, 21 cells up
};

TEST_F(Visibility, what_a_unit_marks)
{
    const marking_case cases[] = {
        {"flags2 0x2 marks nothing", 0, 0x2, 0, 1, 0, 0, 0},
        {"sight class -1 marks nothing", 0, 0, 0, -1, 0, 0, 0},
        {"a sight class past the stamps marks nothing", 0, 0, 0, 3, 0, 0, 0},
        {"a large sight class marks nothing", 0, 0, 0, 0x7FFF, 0, 0, 0},
        {"a unit out of play marks nothing", MONSTER_FLAG_OUT_OF_PLAY, 0, 0, 1, 0, 0, 0},
        {"class 1", 0, 0, 0, 1, 3, 3, 3},
        {"class 0: the inner circle ends at 19", 0, 0, 0, 0, 3, 3, 1},
        {"a submerged object sees with class 2", 0, 0, OBJECT_SUBMERGED, 1, 3, 1, 0},
    };
    for (const marking_case &c : cases) {
        SCOPED_TRACE(c.name);
        i16 kept = 0;
        monster_definition *definition = nullptr;
        start(marker_at(0, 40, 40), true, {0, 1}, [&] {
            ASSERT_EQ(units.size(), 1u);
            monster_data *unit = get_monster(units[0]);
            unit->flags |= c.monster_flags;
            unit->flags2 |= c.flags2;
            get_object(unit->object)->flags |= c.object_flags;
            definition = get_monster_definition(unit->definition_index);
            kept = definition->sight_class;
            definition->sight_class = c.sight_class;
        });
        definition->sight_class = kept;
        EXPECT_EQ(get_cell_visibility(40, 40), c.centre);
        EXPECT_EQ(get_cell_visibility(51, 40), c.right_11);
        EXPECT_EQ(get_cell_visibility(40, 19), c.up_21);
        if (c.centre == 0) EXPECT_EQ(seen_cells(get_cell_visibility), 0);
    }
}

TEST_F(Visibility, a_unit_of_a_revealing_marker_shows_to_every_team)
{
    start(marker_at(1, 20, 20) + marker_at(2, 50, 50, MARKER_REVEALS_TO_ALL), true);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(get_cell_visibility(20, 20), 0);   // an enemy
    EXPECT_EQ(get_cell_visibility(50, 50), 3);   // the enemy placed with flag 8, out of play
    i16 cx, cy;
    get_visibility_center(&cx, &cy);
    EXPECT_EQ(cx, 50);                           // counted with the side
}

TEST_F(Visibility, without_buffers_every_cell_reads_visible_and_nothing_is_published)
{
    initialize_monster_visibility();
    dispose_monster_visibility();
    EXPECT_EQ(get_cell_visibility(3, 3), 3);
    EXPECT_EQ(get_cell_explored(3, 3), 0);
    EXPECT_EQ(get_visibility_front_buffer(), nullptr);
    EXPECT_EQ(get_visibility_permanent_buffer(), nullptr);
    u16 width = 9, height = 9;
    get_visibility_grid_size(&width, &height);
    EXPECT_EQ(width, 0);
    update_monster_visibility();
    mark_monster_visibility(0);
}

} // namespace
