/*
 * Checks that formation layouts put units on the expected world points with the expected facings.
 * The fixture sets up the default record for the players, and its tests call the layout code
 * through one helper that measures spots against a fixed centre. Expected values come from a
 * hand-written table for rows, wedges and circles, and are worked out again in the test for arcs
 * and scattered spots. Records set for one player replace the default for that player alone, and
 * broken records must still give finite results. The last test loads demo data, issues a real
 * group order and compares the units' waypoints with a direct layout call.
 */
#include <gtest/gtest.h>

#include "core/unit_orders.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "kit/content_kit.h"
#include "world/skeletal_animations.h"
#include "world/skeletal_models.h"
#include "world/collections.h"
#include "support/projectile_fixture.h"
#include "support/demo_valley.h"
#include "support/tag_folder.h"
#include "support/test_map.h"
#include "support/unit_fakes.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "world/formations.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// x and y differ so that a swapped axis shows up, and their exclusive-or also seeds the scattered
// layout below.
constexpr world_point2d centre = {100000, 200000};

// Facings are fractions of a turn in 65536ths: 16384 is a quarter, 32768 a half.
struct spot {
    i32 x, y;  // from the centre
    angle facing;
};

// The order of the spots matters: spot i belongs to unit i. A row is centred on its lateral axis,
// so four units spaced 640 start at -(4 - 1) x 640 / 2 = -960, and the two left over from ten
// start at -320.
struct formation_layout_case {
    const char *name;
    i16 type;
    i16 count;
    angle facing;
    std::vector<spot> spots;
};

// Facing 0 puts "forward" along +x and "lateral" along +y; facing 16384 turns
// forward to +y and lateral to -x.
const formation_layout_case layout_cases[] = {
    {"rows of 4, 4 and 2 spaced 640, the last centred", 0, 10, 0,
        {{0, -960, 0}, {0, -320, 0}, {0, 320, 0}, {0, 960, 0}, {-640, -960, 0}, {-640, -320, 0}, {-640, 320, 0},
            {-640, 960, 0}, {-1280, -320, 0}, {-1280, 320, 0}}},
    {"wide rows hold eight", 1, 3, 0, {{0, -640, 0}, {0, 0, 0}, {0, 640, 0}}},
    {"deep rows of four spaced 1024", 2, 5, 0,
        {{0, -1536, 0}, {0, -512, 0}, {0, 512, 0}, {0, 1536, 0}, {-1024, 0, 0}}},
    {"rows turned a quarter: forward is +y", 0, 5, 16384,
        {{960, 0, 16384}, {320, 0, 16384}, {-320, 0, 16384}, {-960, 0, 16384}, {0, -640, 16384}}},
    {"staggered: an odd row of three on the full grid", 3, 7, 0,
        {{0, -1536, 0}, {0, -512, 0}, {0, 512, 0}, {0, 1536, 0}, {-1024, -1024, 0}, {-1024, 0, 0},
            {-1024, 1024, 0}}},
    {"staggered: an odd row of two moves half a step", 3, 6, 0,
        {{0, -1536, 0}, {0, -512, 0}, {0, 512, 0}, {0, 1536, 0}, {-1024, -1024, 0}, {-1024, 0, 0}}},
    {"staggered: five on an odd row", 3, 9, 0,
        {{0, -1536, 0}, {0, -512, 0}, {0, 512, 0}, {0, 1536, 0}, {-1024, -2048, 0}, {-1024, -1024, 0},
            {-1024, 0, 0}, {-1024, 1024, 0}, {-1024, 2048, 0}}},
    {"square: three a row for five", 4, 5, 0, {{0, -640, 0}, {0, 0, 0}, {0, 640, 0}, {-640, -320, 0}, {-640, 320, 0}}},
    {"wedge of five: apex, then pairs widening by 512", 8, 5, 0,
        {{0, 0, 0}, {-512, 512, 0}, {-512, -512, 0}, {-1024, 1024, 0}, {-1024, -1024, 0}}},
    {"wedge of four turned: the apex moves in y only", 8, 4, 16384,
        {{-256, 512, 16384}, {256, 512, 16384}, {-768, 0, 16384}, {768, 0, 16384}}},
    {"circle of four: radius 768 x 4 / 2 pi truncated", 9, 4, 0,
        {{488, 0, 0}, {0, 488, 16384}, {-488, 0, 32768}, {0, -488, 49152}}},
    {"one unit stands on the centre", 6, 1, 1234, {{0, 0, 1234}}},
    {"an unknown type lays out as rows", 12, 2, 0, {{0, -320, 0}, {0, 320, 0}}},
    {"a negative type lays out as rows", -1, 2, 0, {{0, -320, 0}, {0, 320, 0}}},
};

class Formations : public ::testing::Test {
protected:
    void SetUp() override
    {
        initialize_maths();
        initialize_formations();
        initialize_player_formations_for_new_map();
        // The test of faulty records ends by expecting no pending error, so one raised during
        // set-up must not survive into it.
        clear_error();  // no string lists are mounted
    }
    void TearDown() override { dispose_player_formations(); }

    // Sizes both vectors to exactly the count and fills them with marker values, so a unit the
    // layout skips cannot pass on results left from an earlier call. A marker of -7 lies 100007
    // from the centre in x, far from any spot in the table.
    static void lay_out(i16 player, i16 type, i16 count, angle facing, std::vector<world_point2d> *points,
        std::vector<angle> *facings, world_point2d at = centre)
    {
        // A negative count becomes 0 here, since as a vector size it would turn into a huge
        // unsigned number.
        points->assign(count > 0 ? count : 0, world_point2d{-7, -7});
        facings->assign(count > 0 ? count : 0, 7);
        lay_out_formation(player, type, at, points->data(), facings->data(), facing, count);
    }
};

TEST_F(Formations, each_type_lays_out_its_spots_and_facings)
{
    for (const formation_layout_case &c : layout_cases) {
        SCOPED_TRACE(c.name);
        std::vector<world_point2d> points;
        std::vector<angle> facings;
        // Player -1 has no record of its own, so these cases measure the default record.
        lay_out(-1, c.type, c.count, c.facing, &points, &facings);
        // The helper always returns as many points as the count, so this guards the table itself:
        // a row whose count and spot list disagree stops here, before the loop indexes past either
        // one.
        ASSERT_EQ(points.size(), c.spots.size());
        for (std::size_t i = 0; i < c.spots.size(); i++) {
            EXPECT_EQ(points[i].x - centre.x, c.spots[i].x) << "unit " << i;
            EXPECT_EQ(points[i].y - centre.y, c.spots[i].y) << "unit " << i;
            EXPECT_EQ(facings[i], c.spots[i].facing) << "unit " << i;
        }
    }
}

// Arcs: the radius is spacing x (n - 1) x 65536 / (span x 2 pi), at least the
// minimum radius; the units stand that far from a centre that far ahead and
// face away from it, evenly over the actual span.
TEST_F(Formations, arcs_take_the_minimum_radius_or_their_span)
{
    struct arc_case {
        const char *name;
        i16 type, count;
        i64 radius;
        // On the minimum radius the span shrinks to fit the units: one gap takes 5215 and two gaps
        // take 10430. Ten units outgrow that radius, and truncating the radius to 4400 brings
        // their span to 16385. Both fields are 64 bits wide because 195080 x 16384 is about 3.2
        // billion, more than a signed 32-bit product holds.
        i64 span;
    } cases[] = {
        {"two units with a tiny span stand on the minimum radius", 6, 2, 1536, 5215},
        {"three on the wide arc", 7, 3, 1536, 10430},
        {"ten reach past the minimum", 6, 10, 4400, 16385},
        {"400 units: the numerator passes 32 bits", 6, 400, 195080, 16384},
    };
    for (const arc_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<world_point2d> points;
        std::vector<angle> facings;
        lay_out(-1, c.type, c.count, 0, &points, &facings);
        const world_point2d arc_centre = {i32(centre.x + c.radius), centre.y};
        // The negative half span wraps round the turn. For three units on 10430 it is -5215,
        // stored as 60321, and the facings come out as 60321, 0 and 5215.
        angle first = angle(-(c.span / 2));
        for (i16 k = 0; k < c.count; k++) {
            angle g = angle(first + k * c.span / (c.count - 1));
            EXPECT_EQ(facings[k], g) << k;
            // Sines and cosines carry 14 fraction bits. The product is shifted before the
            // subtraction, because a right shift rounds negative products down and another order
            // could differ by one.
            EXPECT_EQ(points[k].x, i32(arc_centre.x - ((c.radius * cosine(g)) >> 14))) << k;
            EXPECT_EQ(points[k].y, i32(arc_centre.y - ((c.radius * sine(g)) >> 14))) << k;
        }
    }
}

TEST_F(Formations, scattered_spots_come_from_a_generator_seeded_by_the_centre)
{
    std::vector<world_point2d> points, again, elsewhere;
    std::vector<angle> facings;
    lay_out(-1, 5, 10, 300, &points, &facings);
    EXPECT_EQ(points[0].x, centre.x);
    EXPECT_EQ(points[0].y, centre.y);
    for (angle f : facings) EXPECT_EQ(f, 300);

    // The first draw of unit 1 (side 768 x (isqrt(10) + 2) = 3840).
    u32 state = u32(centre.x) ^ u32(centre.y);
    // Two steps of the generator serve one unit, the first for x and the second for y. Swapping
    // them would change the spots.
    state = state * 1664525u + 1013904223u;
    u32 x_draw = state;
    state = state * 1664525u + 1013904223u;
    // The remainder runs from 0 to 3839, so the offset runs from -1920 to 1919. That is why the
    // upper bound below is strict.
    EXPECT_EQ(points[1].x, i32(centre.x - 1920 + x_draw % 3840));
    EXPECT_EQ(points[1].y, i32(centre.y - 1920 + state % 3840));
    for (std::size_t i = 0; i < points.size(); i++) {
        EXPECT_GE(points[i].x, centre.x - 1920);
        EXPECT_LT(points[i].x, centre.x + 1920);
    }

    // Same centre, same spots: the seed depends on nothing that changes between calls.
    lay_out(-1, 5, 10, 300, &again, &facings);
    for (std::size_t i = 0; i < points.size(); i++) {
        EXPECT_EQ(points[i].x, again[i].x);
        EXPECT_EQ(points[i].y, again[i].y);
    }
    lay_out(-1, 5, 10, 300, &elsewhere, &facings, {centre.x + 512, centre.y});
    i32 moved = 0;
    // Taking off the 512 leaves only the change in scatter. Unit 0 is left out because it stands
    // on the centre whatever the seed.
    for (std::size_t i = 1; i < points.size(); i++) moved += elsewhere[i].x - 512 != points[i].x;
    EXPECT_GT(moved, 0);
}

TEST_F(Formations, player_records_parameters_and_identifiers)
{
    formation_record narrow = default_formation_record;
    narrow.words[0] = 2;
    // For type 0, word 0 is the units per row and word 1 their spacing. Three units then make a
    // row of two at -50 and 50, and one unit a row behind at -100.
    narrow.words[1] = 100;
    set_player_formation(3, &narrow);
    set_player_formation(16, &narrow);   // no such player
    set_player_formation(-2, &narrow);   // an AI order's issuer

    std::vector<world_point2d> points;
    std::vector<angle> facings;
    lay_out(3, 0, 3, 0, &points, &facings);
    EXPECT_EQ(points[1].y - centre.y, 50);
    EXPECT_EQ(points[2].x - centre.x, -100);
    // These players must still see the default row of four: three units at -640, 0 and 640, with
    // the third level with the centre. Players 16 and -2 show that the two calls above stored
    // nothing, and player 0 that player 3's record stays its own.
    for (i16 player : {i16(-2), i16(-1), i16(0), i16(16)}) {
        lay_out(player, 0, 3, 0, &points, &facings);
        EXPECT_EQ(points[2].x - centre.x, 0) << player;
        EXPECT_EQ(points[2].y - centre.y, 640) << player;
    }

    // The limits follow the player's record: kind 0 stops at 2 for player 3 but at 4 for the
    // default, which -2 and 99 also use. Kinds 6 and 7 take values as far out as 999 and -5.
    struct { i16 player, kind, value; bool allowed; } parameters[] = {
        {3, 0, 2, true}, {3, 0, 3, false}, {0, 0, 4, true}, {0, 0, 5, false}, {0, 1, 8, true}, {0, 1, 9, false},
        {0, 2, 4, true}, {0, 3, 5, false}, {0, 4, 0, false}, {0, 5, 0, false}, {0, 6, 999, true}, {0, 7, -5, true},
        {0, 8, 0, false}, {0, -1, 0, false}, {-2, 0, 4, true}, {-2, 0, 5, false}, {99, 1, 8, true},
    };
    for (const auto &p : parameters)
        EXPECT_EQ(formation_parameter_allowed(p.player, p.kind, p.value), p.allowed)
            << p.player << " " << p.kind << " " << p.value;

    // A new map gives every player the default again.
    initialize_player_formations_for_new_map();
    // Player 3 was held to 2 per row until the reset, so allowing 4 proves that the narrow record
    // is gone.
    EXPECT_TRUE(formation_parameter_allowed(3, 0, 4));

    for (i16 t = -1; t <= 10; t++) EXPECT_EQ(formation_type_valid(t), t >= 0 && t <= 9) << t;
    EXPECT_STREQ(get_formation_name(0), "");

    u16 first = get_next_formation_identifier();
    EXPECT_EQ(get_next_formation_identifier(), u16((first + 1) & 0x7FFF));
    // Identifiers run through 15 bits, 0 to 32767, one at a time, so this loop ends within one
    // full cycle.
    while (get_next_formation_identifier() != 32767) {}
    EXPECT_EQ(get_next_formation_identifier(), 0);
    EXPECT_EQ(get_next_formation_identifier(), 1);
}

// Records from commands and films are stored as they come: every layout
// stays finite on them, for every count, on every machine alike.
TEST_F(Formations, faulty_records_lay_out_without_hanging_or_dividing_by_zero)
{
    struct faulty_case {
        const char *name;
        i16 word, value, type, count;
        // Three units at one a row end two rows back, at 2 x -640 = -1280.
        spot last;  // the last unit's spot
    } cases[] = {
        {"no units per row: one a row", 0, 0, 0, 3, {-1280, 0, 0}},
        {"negative units per row: one a row", 2, -5, 1, 3, {-1280, 0, 0}},
        {"staggered rows of none: one, then two", 6, 0, 3, 3, {-1024, 0, 0}},
        {"scattered spacing 0: every unit on the centre", 9, 0, 5, 4, {0, 0, 0}},
        {"arc span 0 takes the minimum radius", 13, 0, 6, 3, {0, 0, 0}},
        {"circle spacing 0: radius 1", 18, 0, 9, 2, {-1, 0, 32768}},
    };
    for (const faulty_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a fresh default leaves just one word faulty in each case.
        formation_record record = default_formation_record;
        record.words[c.word] = c.value;
        set_player_formation(5, &record);
        std::vector<world_point2d> points;
        std::vector<angle> facings;
        lay_out(5, c.type, c.count, 0, &points, &facings);
        // With three units the middle one has angle 0, so the radius ahead and the radius back
        // cancel out whatever the radius is. The table's last spot is not used for arcs.
        if (c.type == 6) {
            // Centre unit of an odd arc stands on the centre itself.
            EXPECT_EQ(points[1].x - centre.x, 0);
            continue;
        }
        EXPECT_EQ(points.back().x - centre.x, c.last.x);
        EXPECT_EQ(points.back().y - centre.y, c.last.y);
        EXPECT_EQ(facings.back(), c.last.facing);
    }

    // Arc with a zero minimum radius and no span: radius 1.
    formation_record record = default_formation_record;
    record.words[11] = 0;
    record.words[13] = -4;
    set_player_formation(5, &record);
    std::vector<world_point2d> points;
    std::vector<angle> facings;
    lay_out(5, 6, 3, 0, &points, &facings);
    for (const world_point2d &p : points) {
        // A radius of 1 leaves only rounding to allow for, hence the margin of 2.
        EXPECT_LE(std::abs(p.x - centre.x), 2);
        EXPECT_LE(std::abs(p.y - centre.y), 2);
    }

    // Extreme words at the largest counts: no overflow (the sanitizers watch).
    formation_record extreme;
    for (i16 &word : extreme.words) word = 32767;
    set_player_formation(6, &extreme);
    for (i16 type = 0; type < NUMBER_OF_FORMATION_TYPES; type++) {
        lay_out(6, type, 400, 12345, &points, &facings);
        // Both vectors are empty here, so the layout has no element it may write.
        lay_out(6, type, 0, 0, &points, &facings);
    }
    EXPECT_EQ(get_pending_error_kind(), 0);
}

} // namespace

// The demo data set: the map-wide record 'info' and the ten names load, and
// a group order with a formation on the demo valley lays its units out.
TEST(DemoFormations, the_demo_valley_has_its_record_and_names_and_orders_lay_out_units)
{
    temporary_tag_folder folder("kest-demo-formations");
    std::string problem;
    // The kinds' attacks name the demo's projectiles (and their shapes).
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem)) << problem;
    std::vector<i16> placed = place_test_units();

    initialize_formations();
    EXPECT_EQ(initialize_formations_for_new_map('info'), 1);
    i16 record = find_definition_index(&formation_definitions, 'info');
    ASSERT_TRUE(definition_is_ready(&formation_definitions, record)) << folder.log();
    const auto *loaded = static_cast<const formation_record *>(get_definition(&formation_definitions, record));
    // The demo's record holds the same words as the built-in default, so a byte order or field
    // slip in loading shows up at the word it hits.
    for (i32 w = 0; w < FORMATION_RECORD_WORDS; w++)
        EXPECT_EQ(loaded->words[w], default_formation_record.words[w]) << w;
    EXPECT_STREQ(get_formation_name(0), "Line");
    EXPECT_STREQ(get_formation_name(8), "Wedge");
    EXPECT_STREQ(get_formation_name(9), "Circle");
    EXPECT_STREQ(get_formation_name(10), "");

    // The southern army: the valley's first eight units are the two armies.
    std::vector<i16> ours;
    for (std::size_t k = 0; k < placed.size() && k < 8; k++)
        if (get_monster(placed[k])->team == 0) ours.push_back(placed[k]);
    // The order below passes exactly four units and reads the first, so the test cannot go on with
    // fewer.
    ASSERT_EQ(ours.size(), 4u);
    const world_point2d destination = {get_object(get_monster(ours[0])->object)->position.x + 4096,
        get_object(get_monster(ours[0])->object)->position.y + 2048};
    // Type 8 and facing 16384 are repeated in the direct layout call below; change them together.
    const movement_order_data field = {MOVEMENT_IN_FORMATION | MOVEMENT_GIVEN_FACING, 8, 16384, {}};
    ASSERT_GT(issue_movement_command(0, &field, 4, ours.data(), 1, &destination), 0);
    world_point2d spots[4];
    angle facings[4];
    lay_out_formation(0, 8, destination, spots, facings, 16384, 4);
    std::vector<std::pair<i32, i32>> wanted, given;
    for (i32 k = 0; k < 4; k++) wanted.emplace_back(spots[k].x, spots[k].y);
    for (i16 unit : ours) {
        const monster_data *monster = get_monster(unit);
        // Waypoint 0 is read next, so a unit without one must stop the test.
        ASSERT_EQ(monster->waypoint_count, 1);
        given.emplace_back(monster->waypoints[0].x, monster->waypoints[0].y);
        EXPECT_EQ(monster->final_facing, 16384);
    }
    // Which unit takes which spot is left open: sorting both lists compares the sets of spots
    // only.
    std::sort(wanted.begin(), wanted.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, wanted);
    dispose_player_formations();
    unload_test_map();
}
