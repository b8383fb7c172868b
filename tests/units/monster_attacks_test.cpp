/*
 * Exercises the combat rules of units on small generated maps: picking and keeping a target,
 * aiming a falling shot, choosing an attack, releasing it, and what stops or dodges it. Most tests
 * are tables of cases. For each case a fixture loads a fresh map, places the units, lets an
 * optional step adjust their state, makes the call under test and compares the result with the
 * row. The skirmish fixture serves targeting and movement, while archers also starts the
 * projectile modules and records the shots asked for in a shared list. Unit numbers in the tables
 * are positions in the placement list, which the fixtures turn into monster indices. The
 * ballistics tests need no map, only the maths set up first, and check an answer by flying the
 * shot again with a separate formula.
 */
#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/random.h"
#include "support/module_starts.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_attacks.h"
#include "core/alliances.h"
#include "foundation/definitions.h"
#include "support/projectile_fixture.h"
#include "units/projectile_definitions.h"
#include "units/projectiles.h"
#include "world/mesh.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"
#include "world/terrain.h"

#include <string>
#include <vector>

namespace {

// A unit at cell (x, y) of the team.
struct placed {
    i16 team;
    i32 x, y;
};

// Turns cell coordinates into map marker text, one row per unit in the order given. A cell is 512
// units wide and the 256 puts the unit at its centre, so cell 20 becomes 20 * 512 + 256 = 10496.
std::string markers_for(const std::vector<placed> &units)
{
    std::string lines;
    // The order of the rows matters: the tests take the k-th placed unit to be the k-th entry of
    // the list.
    for (const placed &p : units) lines += unit_marker_row(p.team, 1, p.x * 512 + 256, p.y * 512 + 256);
    return lines;
}

// Units placed in the order given (the first the searcher, facing along +x),
// with a search range of 8 cells.
struct skirmish {
    // Members are built in the order declared and destroyed in reverse, so start exists before the
    // world is loaded and outlives it. Keep this order when adding members.
    monsters_started start;
    test_world world;
    test_game clock{game_kind_local};
    std::vector<i16> units;

    explicit skirmish(const std::vector<placed> &where, i16 blocks = 2)
        : world(unit_map(blocks, blocks, markers_for(where)), unit_map_object_definitions())
    {
        // A constructor cannot make a gtest assertion stop the test, so a failed load only leaves
        // the unit list empty. Tests must therefore assert world.loaded before they index the
        // fixture.
        if (!world.loaded) return;
        // A fixed seed makes the random draws, and so the outcome, the same from run to run.
        set_global_random_seed(0x1234);
        make_test_players({0, 1});
        units = place_test_units();
        if (units.empty()) return;
        monster_definition *kind = get_monster_definition(get_monster(units[0])->definition_index);
        // The range belongs to the kind and not to the unit, so it is written into the definition:
        // 8 cells are 4096 units.
        kind->search_range = 8 * 512;
        for (i16 u : units) get_object(get_monster(u)->object)->facing = 0;
    }
    // Maps a position in the placement list to a monster index. There is no bounds check, so k
    // must be below the number of units placed.
    i16 operator[](std::size_t k) const { return units[k]; }
};

monster_data *unit(i16 index) { return get_monster(index); }

} // namespace

// Checks the search by which enemy it returns. Several rows are built as pairs in which only one
// factor differs, so a change in the ranking shows which rule moved.
TEST(MonsterTargets, the_search_looks_ahead_and_prefers_the_near_and_the_hostile)
{
    struct search_case {
        const char *name;
        std::vector<placed> units;  // [0] searches
        i32 close_range;
        i16 mode;
        i32 expected;               // index into units, -1 none
        // Runs after the units are placed and before the search. It is a plain function pointer,
        // so the lambdas can capture nothing and get the monster indices as an argument.
        void (*prepare)(const std::vector<i16> &units) = nullptr;
    };
    // The second row shows that direction counts and not just distance: the enemy 4 cells behind
    // is nearer than the one found 5 cells ahead in the first row. In the tie row both enemies
    // stand 2 cells along and 1 across, about 1145 units away, so only the order of the search
    // separates them.
    const search_case cases[] = {
        {"an enemy ahead within the window is found", {{0, 20, 20}, {1, 25, 20}}, 0, 0, 1},
        {"one behind, outside the window pushed ahead, is not", {{0, 20, 20}, {1, 16, 20}}, 0, 0, -1},
        {"an ally is no candidate", {{0, 20, 20}, {0, 22, 20}}, 0, 0, -1},
        {"equal scores: the nearer wins", {{0, 20, 20}, {1, 25, 20}, {1, 22, 21}}, 0, 0, 2},
        {"equal scores and distances: the first found wins", {{0, 20, 20}, {1, 22, 19}, {1, 22, 21}}, 0, 0, 1},
        {"within the close range beats a nearer score of 0", {{0, 20, 20}, {1, 26, 20}, {1, 23, 20}}, 1024, 0, 2},
        {"an enemy that targets the searcher scores higher",
            {{0, 20, 20}, {1, 22, 20}, {1, 25, 20}}, 0, 0, 2,
            [](const std::vector<i16> &u) {
                // The enemy at 5 cells must win over the one at 2 cells, so being targeted has to
                // outweigh the distance. Target and flag are set together, as the flag is what
                // marks the target as present.
                unit(u[2])->target = u[0];
                unit(u[2])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"an enemy never to be chosen is passed over", {{0, 20, 20}, {1, 22, 20}, {1, 25, 20}}, 0, 0, 2,
            [](const std::vector<i16> &u) { unit(u[1])->flags2 |= 0x10; }},
        {"an enemy of a kind never to be chosen is passed over once shown again", {{0, 20, 20}, {1, 22, 20}, {1, 25, 20}},
            0, 0, 2,
            [](const std::vector<i16> &u) {
                // As a creature of such a kind is made, then bumped into by a soldier.
                get_monster_definition(unit(u[1])->definition_index)->flags |= MONSTER_DEFINITION_NOT_SUMMARIZED;
                unit(u[1])->flags2 |= 0x10;
                // The farther enemy is still the expected answer after this call, so the bar that
                // comes from the kind has to outlast the unit being shown.
                set_monster_invisible(u[1], false);
            }},
        {"a unit under a timed effect finds nothing", {{0, 20, 20}, {1, 22, 20}}, 0, 0, -1,
            [](const std::vector<i16> &u) { unit(u[0])->flags2 |= MONSTER_FLAG2_TIMED_EFFECT; }},
        {"mode 3 takes no enemy that no ally fights", {{0, 20, 20}, {1, 21, 20}}, 0, 3, -1},
        {"mode 3 takes the target of a fighting ally", {{0, 20, 20}, {0, 21, 21}, {1, 30, 20}}, 0, 3, 2,
            [](const std::vector<i16> &u) {
                // The ally's target stands 10 cells, 5120 units, from the searcher, which is more
                // than the 4096 of the search range. Mode 3 is thus expected to reach it through
                // the ally.
                unit(u[1])->target = u[2];
                unit(u[1])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"mode 1 skips the current target", {{0, 20, 20}, {1, 22, 20}, {1, 24, 20}}, 0, 1, 2,
            [](const std::vector<i16> &u) {
                // The current target is the nearer of the two, 2 cells against 4, so it would win
                // if mode 1 did not leave it out.
                unit(u[0])->target = u[1];
                unit(u[0])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"a window of 64 cells on a 64-cell map stays on it", {{0, 2, 2}, {1, 61, 61}}, 0, 64, 1},
    };
    for (const search_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps targets and flags set by one case from reaching the
        // next.
        skirmish field(c.units);
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        ASSERT_EQ(field.units.size(), c.units.size());
        // Written for each row, including those with 0, so the close range comes from the table
        // and not from the loaded definition.
        get_monster_definition(unit(field[0])->definition_index)->close_range = i16(c.close_range);
        if (c.prepare) c.prepare(field.units);
        // Read after the preparation, so that a draw made there is not blamed on the search. A
        // search that drew numbers would shift the results of later random draws.
        const u32 seed = get_global_random_seed();
        const i16 found = find_monster_target(field[0], c.mode);
        // The table uses -1 for no target, which has to become NONE; other values are list
        // positions and go through the fixture to become monster indices.
        EXPECT_EQ(found, c.expected < 0 ? NONE : field[std::size_t(c.expected)]);
        EXPECT_EQ(get_global_random_seed(), seed) << "the search draws nothing";
    }
}

// Checks whether a unit accepts a proposed target and what it is left with. A refusal must leave
// the old target, or none, in place.
TEST(MonsterTargets, a_unit_takes_a_new_target_only_by_its_rules)
{
    struct accept_case {
        const char *name;
        std::vector<placed> units;  // [0] decides, [1] its candidate, [2] its current target if any
        // Passed unchanged as the reasons for the change. Value 1 gets past two bars that stop
        // others: the running script, which stops 10, and the kind never chosen, which stops 4.
        i16 reasons;
        i32 answer;
        // Here -1 means that the unit must end without the has-target flag.
        i32 target_after;           // index into units
        void (*prepare)(const std::vector<i16> &units) = nullptr;
    };
    const accept_case cases[] = {
        {"a free unit takes an enemy", {{0, 20, 20}, {1, 25, 20}}, 10, 1, 1},
        {"never an ally", {{0, 20, 20}, {0, 25, 20}}, 10, 0, -1},
        {"not under a timed effect", {{0, 20, 20}, {1, 25, 20}}, 10, 0, -1,
            [](const std::vector<i16> &u) { unit(u[0])->flags2 |= MONSTER_FLAG2_TIMED_EFFECT; }},
        {"not while a scripted order runs", {{0, 20, 20}, {1, 25, 20}}, 10, 0, -1,
            [](const std::vector<i16> &u) { unit(u[0])->flags |= 0x2; }},
        {"a scripted order gives way to a forced change", {{0, 20, 20}, {1, 25, 20}}, 1, 1, 1,
            [](const std::vector<i16> &u) { unit(u[0])->flags |= 0x2; }},
        {"a hunter keeps its target for one that ignores it", {{0, 20, 20}, {1, 22, 20}, {1, 30, 20}}, 0, 0, 2,
            [](const std::vector<i16> &u) {
                // The candidate is far nearer, 1024 units against 5120, yet it is refused because
                // it does not target the hunter. The next row changes only that and is accepted.
                unit(u[0])->target = u[2];
                unit(u[0])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"it turns on one far nearer that attacks it", {{0, 20, 20}, {1, 22, 20}, {1, 30, 20}}, 0, 1, 1,
            [](const std::vector<i16> &u) {
                // Both conditions hold here: the candidate targets the hunter, and it is nearer by
                // 5120 - 1024 = 4096 units, more than the 2048 needed.
                unit(u[0])->target = u[2];
                unit(u[0])->flags |= MONSTER_FLAG_HAS_TARGET;
                unit(u[1])->target = u[0];
                unit(u[1])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"but not when it is nearer by 2048 or less", {{0, 20, 20}, {1, 24, 20}, {1, 27, 20}}, 0, 0, 2,
            [](const std::vector<i16> &u) {
                // The candidate is 2048 units away and the current target 3584, so the gain is
                // only 1536. That is within the 2048 limit and the hunter keeps its target,
                // although it is being attacked.
                unit(u[0])->target = u[2];
                unit(u[0])->flags |= MONSTER_FLAG_HAS_TARGET;
                unit(u[1])->target = u[0];
                unit(u[1])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
        {"nor a creature of a kind never chosen, bumped into", {{0, 20, 20}, {1, 21, 20}}, 4, 0, -1,
            [](const std::vector<i16> &u) {
                get_monster_definition(unit(u[1])->definition_index)->flags |= MONSTER_DEFINITION_NOT_SUMMARIZED;
            }},
        {"which an order still takes", {{0, 20, 20}, {1, 21, 20}}, 1, 1, 1,
            [](const std::vector<i16> &u) {
                get_monster_definition(unit(u[1])->definition_index)->flags |= MONSTER_DEFINITION_NOT_SUMMARIZED;
            }},
        {"nor with its target locked", {{0, 20, 20}, {1, 22, 20}, {1, 30, 20}}, 0, 0, 2,
            [](const std::vector<i16> &u) {
                // The same positions and attacker as the row that was accepted, with the lock bit
                // 0x20000000 added, so the lock alone must cause the refusal.
                unit(u[0])->target = u[2];
                unit(u[0])->flags |= MONSTER_FLAG_HAS_TARGET | 0x20000000;
                unit(u[1])->target = u[0];
                unit(u[1])->flags |= MONSTER_FLAG_HAS_TARGET;
            }},
    };
    for (const accept_case &c : cases) {
        SCOPED_TRACE(c.name);
        skirmish field(c.units);
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        if (c.prepare) c.prepare(field.units);
        EXPECT_EQ(set_monster_target(field[0], field[1], c.reasons), c.answer);
        // With no target expected only the flag is tested; the target word itself is not looked
        // at.
        if (c.target_after < 0) {
            EXPECT_FALSE(unit(field[0])->flags & MONSTER_FLAG_HAS_TARGET);
        } else {
            EXPECT_EQ(unit(field[0])->target, field[std::size_t(c.target_after)]);
        }
        // A unit that takes the candidate must also get an attack order and the other bits listed.
        // Comparing the masked flags with the whole mask requires all four, where a test for
        // non-zero would pass with one. The lock bit must be clear.
        if (c.answer && c.target_after == 1) {
            const u32 wanted = MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_RECHECK | 0x8000;
            EXPECT_EQ(unit(field[0])->flags & wanted, wanted);
            EXPECT_EQ(unit(field[0])->flags & 0x20000000u, 0u);
        }
    }
}

// Covers two side effects of accepting a target: the hold bit 0x80000, which depends on the class
// of the unit, and the alert that passes the target on to team mates.
TEST(MonsterTargets, hold_position_follows_the_class_and_an_alert_reaches_team_mates_in_radius)
{
    struct hold_case {
        i16 class_;
        bool had_target;
        bool holds;
    };
    // Classes 2 and 4 are expected to hold, classes 0 and 1 are not.
    const hold_case holds[] = {{1, false, false}, {2, false, true}, {4, false, true}, {0, false, false}};
    for (const hold_case &c : holds) {
        SCOPED_TRACE(c.class_);
        skirmish field({{0, 20, 20}, {1, 25, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // The class has to be set before the target is taken, as the hold bit is decided in that
        // call.
        get_monster_definition(unit(field[0])->definition_index)->class_ = c.class_;
        ASSERT_EQ(set_monster_target(field[0], field[1], 0), 1);
        EXPECT_EQ((unit(field[0])->flags & 0x80000) != 0, c.holds);
    }

    // Same team, same class: the near mate joins in, the one beyond the radius does not.
    skirmish field({{0, 20, 20}, {1, 25, 20}, {0, 21, 22}, {0, 40, 40}});
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    // The radius is 2048 units. The mate at (21, 22) is about 1145 units from the first unit, the
    // one at (40, 40) about 14482, so a radius measured in the wrong units would fail one of the
    // two checks.
    get_monster_definition(unit(field[0])->definition_index)->alert_radius = 4 * 512;
    ASSERT_EQ(set_monster_target(field[0], field[1], 2), 1);
    EXPECT_EQ(unit(field[2])->target, field[1]);
    EXPECT_NE(unit(field[3])->target, field[1]);
}

namespace {

// Where a shot of that speed and elevation is after t ticks, gravity added each tick as a half step.
world_point3d flown(const world_point3d &from, angle facing, i32 speed, angle elevation, i32 gravity, i32 t)
{
    // Sine and cosine carry 14 fraction bits, so 16384 stands for 1 and each product is shifted
    // back by 14. At speed 256 and 45 degrees the horizontal part is 256 * 11585 >> 14 = 181. The
    // products are taken in 64 bits to leave room for large speeds.
    const i64 horizontal = (i64(speed) * cosine(elevation)) >> 14, vertical = (i64(speed) * sine(elevation)) >> 14;
    // The horizontal step is rounded to whole units before it is multiplied by t, so the error
    // grows with the flight time. Gravity is negative for a fall: at -4 for 10 ticks the last term
    // is -4 * 100 / 2 = -200.
    return {i32(from.x + ((horizontal * cosine(facing)) >> 14) * t), i32(from.y + ((horizontal * sine(facing)) >> 14) * t),
        i32(from.z + vertical * t + (i64(gravity) * t * t) / 2)};
}

} // namespace

// Takes the elevation and time that the aim returns, flies the shot with them, and requires it to
// end near the target. This checks the two results together rather than against stored numbers.
TEST(Ballistics, an_aimed_shot_lands_on_its_target_on_the_low_or_the_high_arc)
{
    // No world is loaded here, so the maths is set up by hand before any angle is used.
    initialize_maths();
    struct aim_case {
        const char *name;
        world_point3d to;
        i32 gravity;
        bool lob;
    };
    // The targets are within reach. On flat ground the reach is speed squared over gravity: 256 *
    // 256 / 4 = 16384 units, and 8192 with the heavier fall, against distances of 6000 and about
    // 4123.
    const aim_case cases[] = {
        {"level ground, the low arc", {6000, 0, 0}, -4, false},
        {"level ground, the high arc", {6000, 0, 0}, -4, true},
        {"uphill, diagonally", {3000, 3000, 800}, -4, false},
        {"far below", {2000, -1000, -3000}, -4, false},
        {"heavier fall, the high arc", {4000, 1000, 0}, -8, true},
    };
    const world_point3d from = {0, 0, 0};
    for (const aim_case &c : cases) {
        SCOPED_TRACE(c.name);
        const ballistic_projectile arrow = {256, c.gravity};
        // A copy, because the aim may move the point it is given. The row keeps the original for
        // the comparison.
        world_point3d to = c.to;
        i32 time = 0;
        angle elevation = 0;
        ASSERT_TRUE(ballistic_aim(arrow, from, &to, 256, &time, &elevation, c.lob));
        EXPECT_EQ(to.x, c.to.x) << "a reachable target stays where it is";
        ASSERT_GT(time, 0);
        const world_point3d landed =
            flown(from, arctangent(c.to.x, c.to.y), 256, elevation, c.gravity, time);
        // The time is in whole ticks, so the shot may be up to one tick of flight, 256 units, away
        // from the target. The 2 units per tick cover the rounding of the speed components, which
        // adds up over the flight.
        const i32 slack = 256 + time * 2;
        EXPECT_NEAR(landed.x, c.to.x, slack);
        EXPECT_NEAR(landed.y, c.to.y, slack);
        EXPECT_NEAR(landed.z, c.to.z, slack);
    }
    // The high arc flies longer than the low one.
    const ballistic_projectile arrow = {256, -4};
    world_point3d to = {6000, 0, 0};
    // For 6000 units the ideal angles are about 11 and 79 degrees, which gives roughly 24 ticks
    // for the low arc and 126 for the high one.
    i32 low = 0, high = 0;
    angle e = 0;
    ballistic_aim(arrow, from, &to, 256, &low, &e, false);
    ballistic_aim(arrow, from, &to, 256, &high, &e, true);
    EXPECT_GT(high, low);
}

// Covers the limits of the aim: too far, no gravity, distances that pass 64 bits when squared, and
// no speed.
TEST(Ballistics, out_of_reach_gives_the_farthest_point_on_flat_ground_and_no_fall_flies_straight)
{
    initialize_maths();
    const world_point3d from = {1000, 1000, 0};
    const ballistic_projectile weak = {64, -4};  // 64 world units a tick reach about 1024
    world_point3d to = {1000 + 20000, 1000, 0};
    // Starts at a value other than 0, so the later check proves that the failed aim wrote the 0.
    i32 time = 7;
    angle elevation = 0;
    EXPECT_FALSE(ballistic_aim(weak, from, &to, 256, &time, &elevation, false));
    EXPECT_EQ(time, 0);
    EXPECT_NEAR(elevation, 0x2000, 0x40) << "level ground: 45 degrees";
    // The point is pulled in to the reach of the shot, 64 * 64 / 4 = 1024 units from the start,
    // along the same line. That line follows x, so y must not change at all.
    EXPECT_NEAR(to.x, 1000 + 1024, 32);
    EXPECT_EQ(to.y, 1000);
    EXPECT_EQ(to.z, 0) << "the point keeps its own height";

    const ballistic_projectile bolt = {256, 0};
    world_point3d ahead = {1000 + 3000, 1000 + 4000, 0};
    EXPECT_TRUE(ballistic_aim(bolt, from, &ahead, 256, &time, &elevation, false));
    // The offsets 3000 and 4000 make a distance of exactly 5000, and 5000 / 256 is cut down to 19
    // ticks.
    EXPECT_EQ(time, 5000 / 256);
    EXPECT_EQ(elevation, 0);
    // Across the whole map and up: the squared length passes 2^64 - 2^32, where
    // the rounded root first needs 33 bits.
    const struct {
        // The x distance is 2^32 - 1 in these rows. With a height of 65535 the squared length is
        // still below (2^32 - 0.5) squared and the root rounds to 2^32 - 1, which divided by 256
        // gives 16777215. One unit higher it rounds to 2^32 and gives 16777216. In the last row
        // the sum itself no longer fits 64 bits.
        i32 dz;
        i32 time;
    } far_cases[] = {{0, 16777215}, {65535, 16777215}, {65536, 16777216}, {i32(0x7FFFFFFF), 18757497}};
    for (const auto &c : far_cases) {
        world_point3d far_end = {INT32_MAX, 0, c.dz};
        EXPECT_TRUE(ballistic_aim(bolt, {INT32_MIN, 0, 0}, &far_end, 256, &time, &elevation, false));
        EXPECT_EQ(time, c.time) << c.dz;
    }

    const ballistic_projectile stopped = {0, -4};  // no speed at all: out of reach, nothing divided by it
    world_point3d anywhere = {5000, 0, 0};
    EXPECT_FALSE(ballistic_aim(stopped, {0, 0, 0}, &anywhere, 256, &time, &elevation, false));
}

// Here the angle is given and the speed is sought, the reverse of the aim above. The speed must
// lie between a twentieth of the limit and the limit itself.
TEST(Ballistics, a_fixed_elevation_finds_the_speed_within_the_projectiles_limits)
{
    initialize_maths();
    struct solution_case {
        const char *name;
        world_point3d to;
        i32 gravity, speed_scale;
        bool found;
    };
    // At 45 degrees on level ground the speed squared is distance times gravity. For 4000 units
    // that is 16000, a speed of about 126, within 1024. For 60000 it is about 490, over 256. For
    // 20 it is about 9, under 32767 / 20 = 1638. The last target is 3000 up at 1000 along, while a
    // 45-degree shot that falls stays below 1000 there.
    const solution_case cases[] = {
        {"a lob over level ground", {4000, 0, 0}, -4, 1024, true},
        {"a lob down a slope", {3000, 0, -1000}, -4, 512, true},
        {"beyond the speed limit", {60000, 0, 0}, -4, 256, false},
        {"below a twentieth of the limit", {20, 0, 0}, -4, 32767, false},
        {"no fall: no lob", {4000, 0, 0}, 0, 1024, false},
        {"high above the 45-degree line", {1000, 0, 3000}, -4, 1024, false},
    };
    for (const solution_case &c : cases) {
        SCOPED_TRACE(c.name);
        i32 speed = 256, time = 0;
        // The targets lie on the +x axis, so the solution takes no facing and the flight below
        // uses 0.
        const bool found = ballistic_solution({c.speed_scale, c.gravity}, {0, 0, 0}, c.to, &speed, &time, 0x2000);
        EXPECT_EQ(found, c.found);
        // Without a solution there is no speed and time to fly, so the landing is checked only for
        // the rows that found one.
        if (!found) continue;
        const world_point3d landed = flown({0, 0, 0}, 0, speed, 0x2000, c.gravity, time);
        EXPECT_NEAR(landed.x, c.to.x, 64 + time);
        EXPECT_NEAR(landed.z, c.to.z, 64 + time * 4);
    }
}

// Instead of comparing with a fixed point, checks that hunter and target need about the same time
// to reach the point returned.
TEST(MonsterTargets, a_moving_target_is_led_to_where_the_hunter_meets_it)
{
    struct lead_case {
        const char *name;
        i32 target_x;          // cells; the hunter stands at cell 10
        i16 vi, vj;            // the target's velocity
        i16 speed;             // the hunter's
        bool led;
    };
    // The hunter starts 8 cells, 4096 units, away. A target fleeing at 30 is closed on at 64 - 30
    // = 34 a tick, so they meet after about 120 ticks. With equal speeds the square of the time
    // drops out of the equation, and for a target crossing at right angles no solution is left.
    // The last row is 30 cells off.
    const lead_case cases[] = {
        {"crossing ahead", 18, 0, 20, 64, true},
        {"running away, slower than the hunter", 18, 30, 0, 64, true},
        {"running away faster: never met", 18, 80, 0, 64, false},
        {"as fast as the hunter: no single answer", 18, 0, 64, 64, false},
        {"too far off to lead", 40, 0, 20, 64, false},
    };
    for (const lead_case &c : cases) {
        SCOPED_TRACE(c.name);
        skirmish field({{0, 10, 30}, {1, c.target_x, 30}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // Target and order are set directly, so the rules for accepting a target play no part in
        // this test.
        unit(field[0])->target = field[1];
        unit(field[0])->flags |= MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_ATTACK_ORDER;
        unit(field[0])->speed = c.speed;
        object_data *prey = get_object(unit(field[1])->object);
        // The velocity only describes the motion. No tick runs, so the positions used below are
        // still the starting ones.
        prey->velocity = {c.vi, c.vj, 0};
        world_point2d point = {};
        ASSERT_EQ(get_monster_intercept_point(field[0], &point), c.led);
        if (!c.led) continue;
        const object_data *hunter = get_object(unit(field[0])->object);
        // The target reaches the point when the hunter does (to the rounding of the eighths).
        const i64 tx = i64(point.x) - prey->position.x, ty = i64(point.y) - prey->position.y;
        // Exactly one velocity component is non-zero in each row that gets here, so dividing by
        // that one gives the time and never divides by zero.
        const i64 run = c.vi ? tx / c.vi : ty / c.vj;
        const i64 hx = i64(point.x) - hunter->position.x, hy = i64(point.y) - hunter->position.y;
        // The squares are summed in 64 bits before the root is taken, and the length divided by
        // speed gives the ticks the hunter needs.
        const i64 walk = isqrt64(u64(hx * hx + hy * hy)) / c.speed;
        EXPECT_GT(run, 0);
        EXPECT_NEAR(double(run), double(walk), 10.0);
    }
}

// Compares the destination of a back-off with the point expected from who stands around the unit.
// The usual length of the move is 4096 units, 8 cells.
TEST(MonsterTargets, a_unit_backs_off_from_enemies_more_than_from_friends_and_stays_on_the_map)
{
    struct retreat_case {
        const char *name;
        std::vector<placed> units;  // [0] backs off
        bool from_point;            // away from a point due north (+y) of it
        i32 x, y;                   // expected destination, world units
    };
    // The centre of cell 20, 10496, serves for both x and y since the unit starts at (20, 20) in
    // the rows that use it.
    const i32 c = 20 * 512 + 256;
    // An enemy to the east sends the unit to x = 10496 - 4096 = 6400. In the sixth-of-a-circle row
    // 14189 and 8192 are the sine and cosine of 60 degrees in 14 bits, which gives 3547 units
    // along x and 2048 along y. In the edge rows the map is 32768 units wide and the band 992, so
    // the limits are 1504 and 31264.
    const retreat_case cases[] = {
        {"away from an enemy to the east", {{0, 20, 20}, {1, 22, 20}}, false, c - 4096, c},
        {"an enemy east outweighs a friend west", {{0, 20, 20}, {1, 22, 20}, {0, 18, 20}}, false, c - 4096, c},
        {"nobody round: along +x", {{0, 20, 20}}, false, c + 4096, c},
        // The enemy south and the point north cancel out; +x is then held to 60 degrees off due south.
        {"away from the point, held within a sixth of a circle of straight away",
            {{0, 20, 20}, {1, 20, 18}}, true, c + ((4096 * 14189) >> 14), c - ((4096 * 8192) >> 14)},
        // A unit that steps into the band along the edge leaves the battle: a
        // back-off stops a cell short of it, at either end of the map.
        {"held a cell inside the band at the map's near edge", {{0, 1, 1}, {1, 3, 3}}, false, 992 + 512, 992 + 512},
        {"and at its far edge", {{0, 62, 62}, {1, 60, 60}}, false, 64 * 512 - 992 - 512, 64 * 512 - 992 - 512},
    };
    for (const retreat_case &rc : cases) {
        SCOPED_TRACE(rc.name);
        skirmish field(rc.units);
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        const world_point2d north = {c, c + 4096};
        world_point2d destination = {};
        angle facing = 0;
        // A null point means that only the units nearby decide the direction.
        ASSERT_TRUE(find_monster_retreat_destination(field[0], rc.from_point ? &north : nullptr, &destination, &facing));
        // The tolerance of 40 units covers the rounding of the angle, small against a move of
        // 4096.
        EXPECT_NEAR(destination.x, rc.x, 40);
        EXPECT_NEAR(destination.y, rc.y, 40);
    }
}

// Skill is the unit's own level plus the leadership of a leader within reach. The total is checked
// for the cap of five and for neighbours that must add nothing.
TEST(MonsterTargets, skill_counts_levels_and_the_best_leader_in_reach_up_to_five)
{
    struct skill_case {
        const char *name;
        u8 experience;         // x 5 / the kind's 5 per level
        i16 other_team;        // a unit of the kind (no leadership) stands by
        i32 skill;
    };
    const skill_case cases[] = {
        {"a recruit", 0, 0, 0},
        {"two", 2, 1, 2},
        {"a veteran is held to five", 127, 0, 5},
    };
    for (const skill_case &c : cases) {
        SCOPED_TRACE(c.name);
        skirmish field({{0, 20, 20}, {c.other_team, 22, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        unit(field[0])->experience = c.experience;
        EXPECT_EQ(monster_attack_skill(field[0]), c.skill);
    }
    // A leader of another kind within its radius lends its leadership; beyond it, nothing.
    std::vector<kit_tag> captain = {make_monster_tag("test captain", 'tcap',
        test_monster_source("leadership 2\nleadership_radius 2048\n")),
        make_unit_tag("test captain unit", 'tcpu', "monster_tag 'tcap'\n")};
    // The leadership radius of 2048 units is 4 cells, so a captain 3 cells away, 1536 units,
    // counts and one 6 cells away, 3072 units, does not.
    for (i32 cells : {3, 6}) {
        SCOPED_TRACE(cells);
        monsters_started start;
        // The map is built by hand because skirmish has no way to add tags or palette rows. The
        // soldier's marker comes before the captain's, so units[0] is the soldier.
        test_world world(unit_map(2, 2,
                             "palette type 3 definition_tag 'tcpu' value 0 network_game_type_mask 0xFFFFFFFF\n" +
                                 markers_for({{0, 20, 20}}) +
                                 "marker type 3 palette_index 2 position " + std::to_string((20 + cells) * 512 + 256) +
                                 " " + std::to_string(20 * 512 + 256) + " 0 facing 0\n",
                             captain),
            unit_map_object_definitions());
        ASSERT_TRUE(world.loaded) << world.problem;
        test_game clock{game_kind_local};
        make_test_players({0, 1});
        std::vector<i16> units = place_test_units();
        ASSERT_EQ(units.size(), 2u);
        unit(units[0])->experience = 1;
        // One level from experience plus a leadership of 2 makes 3 inside the radius; outside it
        // only the level is left.
        EXPECT_EQ(monster_attack_skill(units[0]), cells == 3 ? 1 + 2 : 1);
    }
}

// ---- choosing and firing attacks ----

namespace {

// The observer is a plain function pointer and can carry no state, so the recorded shots live in a
// variable shared by the tests. The fixture empties it at the start.
std::vector<projectile_spec> shots;
// Stores a copy, so the tests can look at a shot after the call that made it has returned.
void watch_shot(const projectile_spec *spec) { shots.push_back(*spec); }

// Two units of the test kind facing each other along +x, an arrow kind 'arro'
// that flies without falling, and the first unit armed with a close attack
// (0) and a bow (1) that uses ammunition.
struct archers {
    // As in skirmish, the order of these members sets the order of construction and teardown.
    monsters_started start;
    test_world world;
    test_game clock{game_kind_local};
    std::vector<i16> units;
    i16 arrow = NONE;

    // Static, because it runs in the initialiser list before the members exist. The projectile
    // tags must be in the map's tags before the world is loaded from it.
    static test_map map_with_arrows(const std::vector<placed> &where)
    {
        std::string problem;
        test_map map = unit_map(2, 2, markers_for(where));
        build_projectile_tags({{'proj', 'arro', "object_tag 'obaa' speed_scale_base 256\n"},
                                  {'proj', 'drop', "object_tag 'obaa' speed_scale_base 256\n"}},
            &map.packed_tags, &problem);
        return map;
    }
    explicit archers(const std::vector<placed> &where) : world(map_with_arrows(where), unit_map_object_definitions())
    {
        if (!world.loaded) return;
        // Started only after a successful load; the destructor uses the same condition to stop the
        // modules.
        start_projectile_modules();
        set_global_random_seed(0x4321);
        make_test_players({0, 1});
        units = place_test_units();
        // With fewer than two units nothing is armed and arrow stays NONE, so tests that go on
        // need the count checked.
        if (units.size() < 2) return;
        arrow = get_definition_index(&projectile_definitions, 'arro');
        monster_definition *kind = get_monster_definition(unit(units[0])->definition_index);
        // The kind's attacks are replaced by exactly two, so slot numbers in the tables are known:
        // 0 is the hand and 1 the bow. Resetting the slots first drops what the loaded definition
        // held.
        kind->attack_count = 2;
        monster_attack &hand = kind->attacks[0], &bow = kind->attacks[1];
        hand = monster_attack{};
        hand.flags = 0x200;
        hand.maximum_range = 1024;
        hand.projectile_index = NONE;
        bow = monster_attack{};
        bow.flags = 0x200 | 0x10;
        // The ranges meet at 1024 units: the hand covers up to 2 cells and the bow from 2 to 16
        // cells. A table can thus pick the attack just by the target's distance.
        bow.minimum_range = 1024;
        bow.maximum_range = 8192;
        bow.shot_speed = 200;  // the unit body falls: this speed reaches about 10000 on flat ground
        bow.recovery_ticks = 20;
        bow.energy_cost = 10;
        bow.projectile_index = arrow;
        // Enough for several shots at 1 arrow and 10 energy each, so a test that wants the bow out
        // of use lowers one of these itself.
        unit(units[0])->ammunition = 5;
        unit(units[0])->energy = 100;
        // Reason 1 is the forced change, so the archer takes the second unit as its target without
        // the usual weighing.
        set_monster_target(units[0], units[1], 1);
        shots.clear();
        // Installed last, after the list is emptied, so that only shots from the test itself are
        // recorded.
        set_stand_in_projectile_observer(watch_shot);
    }
    // Runs before the members are destroyed, so the projectile modules stop while the world still
    // exists. Clearing the observer first keeps later tests from adding to the list.
    ~archers()
    {
        set_stand_in_projectile_observer(nullptr);
        if (world.loaded) stop_projectile_modules();
    }
    i16 operator[](std::size_t k) const { return units[k]; }
    // Returns a reference into the kind and not into the unit, so a change affects other units of
    // the same kind as well.
    monster_attack &attack(i16 k) { return get_monster_definition(unit(units[0])->definition_index)->attacks[k]; }
};

} // namespace

// Checks which slot is chosen, or NONE. The rows start from a unit able to use both attacks and
// then take away or bar one of them.
TEST(MonsterAttacks, the_choice_follows_the_range_the_mode_and_what_the_unit_has_left)
{
    struct choice_case {
        const char *name;
        i32 target_cell;  // the target stands at (target_cell, 20); the chooser at (20, 20)
        i16 mode;
        i16 expected;
        void (*prepare)(archers &field) = nullptr;
    };
    // With the chooser at cell 20, cell 21 is 512 units away and in reach of the hand, cell 26 is
    // 3072 and in reach of the bow, and cell 50 is 15360 and beyond both. Where the bow is barred
    // at cell 26, standing still keeps the hand as a fallback, while mode 1 gives NONE.
    const choice_case cases[] = {
        {"close by: the hand", 21, 0, 0},
        {"in bow range: the bow", 26, 0, 1},
        {"no arrows left: the hand, though too far", 26, 0, 0,
            [](archers &f) { unit(f[0])->ammunition = 0; }},
        {"on the move only an attack in range", 26, 1, NONE,
            [](archers &f) { unit(f[0])->ammunition = 0; }},
        {"out of every range: the first usable is kept", 50, 0, 0},
        {"too tired to draw the bow", 26, 0, 0, [](archers &f) { unit(f[0])->energy = 5; }},
        {"a special attack waits for its order", 26, 0, 0, [](archers &f) { f.attack(1).flags |= 0x80; }},
        {"and then only special attacks are used", 21, 0, 1,
            [](archers &f) {
                // At 512 units the hand would fit and the bow is below its minimum range. The bow
                // is still expected, because the unit's bit 0x800000 limits the choice to attacks
                // marked 0x80.
                f.attack(1).flags |= 0x80;
                unit(f[0])->flags |= 0x800000;
            }},
        {"mode 2 takes the first special attack", 21, 2, 1, [](archers &f) { f.attack(1).flags |= 0x80; }},
        {"mode 3 needs a special self attack", 21, 3, NONE, [](archers &f) { f.attack(1).flags |= 0x80; }},
        {"a class-1 unit without its attack mode uses only attacks for any class", 26, 0, 0,
            [](archers &f) { f.attack(1).flags &= ~0x200; }},
        {"an attack that throws what is carried needs something carried", 21, 0, 1,
            [](archers &f) { f.attack(0).flags |= 0x20; }},
        // Each of four bits bars the attack from one kind of target unit.
        {"a bow barred from kind 0 passes over a kind-0 target", 26, 0, 0,
            [](archers &f) { f.attack(1).flags |= 0x800; }},
        {"and still shoots a kind-1 target", 26, 0, 1,
            [](archers &f) {
                f.attack(1).flags |= 0x800;
                get_monster_definition(unit(f[1])->definition_index)->target_kind = 1;
            }},
        {"a bow barred from kind 1", 26, 0, 0,
            [](archers &f) {
                // The four bars are split over two flag words: 0x800 for kind 0 and 0x1000 for
                // kind 1 in flags, 0x2 for kind 2 and 0x4 for kind 3 in flags2.
                f.attack(1).flags |= 0x1000;
                get_monster_definition(unit(f[1])->definition_index)->target_kind = 1;
            }},
        {"a bow barred from kind 2 by its second flags", 26, 0, 0,
            [](archers &f) {
                f.attack(1).flags2 |= 0x2;
                get_monster_definition(unit(f[1])->definition_index)->target_kind = 2;
            }},
        {"kinds above 3 count as kind 3", 26, 0, 0,
            [](archers &f) {
                // Kind 7 has no bit of its own and must be treated as kind 3, so the bar on kind 3
                // stops the bow.
                f.attack(1).flags2 |= 0x4;
                get_monster_definition(unit(f[1])->definition_index)->target_kind = 7;
            }},
        {"the bar on kind 3 leaves kind 2 alone", 26, 0, 1,
            [](archers &f) {
                f.attack(1).flags2 |= 0x4;
                get_monster_definition(unit(f[1])->definition_index)->target_kind = 2;
            }},
        // Backing off on the move, the distance shrinks by what the unit covers while it turns.
        {"backing off with a quick turn keeps the bow in range", 26, 1, 1,
            [](archers &f) {
                // Even a half turn, 32768 in angle units, takes a single tick at this rate. At
                // speed 10 that costs 10 units of the 3072, and the target stays well beyond the
                // bow's minimum of 1024.
                unit(f[0])->flags |= 0x100000;
                unit(f[0])->speed = 10;
                get_monster_definition(unit(f[0])->definition_index)->turn_rate = 32768;
            }},
        {"a turn rate of 0 turns as slowly as 1", 26, 1, NONE,
            [](archers &f) {
                // Counted as 1, the rate would need 32768 ticks for a half turn, in which a speed
                // of 10 covers 327680 units. That is far more than the distance to the target, so
                // no attack stays in range.
                unit(f[0])->flags |= 0x100000;
                unit(f[0])->speed = 10;
                get_monster_definition(unit(f[0])->definition_index)->turn_rate = 0;
            }},
        {"an attack on a location has no target kind", 26, 0, 1,
            [](archers &f) {
                // This bar would stop the bow against the unit itself, which is of kind 0. The
                // location is the same unit's position, so the distance is unchanged and only the
                // kind test falls away.
                f.attack(1).flags |= 0x800;
                monster_data *m = unit(f[0]);
                m->flags |= MONSTER_FLAG_ATTACK_LOCATION;
                const object_data *target = get_object(unit(f[1])->object);
                m->attack_location = {target->position.x, target->position.y};
                m->attack_location_height = target->position.z;
            }},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        archers field({{0, 20, 20}, {1, c.target_cell, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        ASSERT_EQ(field.units.size(), 2u);
        ASSERT_NE(field.arrow, NONE);
        if (c.prepare) c.prepare(field);
        EXPECT_EQ(choose_monster_attack(field[0], c.mode), c.expected);
    }
}

// The sign of the result tells the unit what to do: 0 to attack from where it is, positive for the
// distance still to cover, negative for being too near.
TEST(MonsterAttacks, the_range_test_closes_in_holds_or_backs_off)
{
    struct range_case {
        i32 target_cell;
        i16 ammunition;
        // For example, a target 20 cells away with only the hand gives 10240 - 1024 = 9216, and
        // one 512 units away with only the bow gives 512 - 1024 = -512.
        i32 expected;
        bool bow_only;  // the hand cannot be used
    };
    // The bow reaches 1024..8192; without arrows the hand reaches 0..1024.
    const range_case cases[] = {
        {26, 5, 0, false},
        {21, 5, 0, false},                     // the hand reaches
        {21, 5, 512 - 1024, true},             // nearer than the bow's minimum: the shortfall
        {40, 0, 20 * 512 - 1024, false},       // the hand: the distance still to cover
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.target_cell);
        archers field({{0, 20, 20}, {1, c.target_cell, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        unit(field[0])->ammunition = c.ammunition;
        // Bit 0x20 makes the hand throw something carried. The unit carries nothing, so the hand
        // drops out and the bow's minimum range decides.
        if (c.bow_only) field.attack(0).flags |= 0x20;
        unit(field[0])->action_timer = 0;
        // A goal that cannot be the unit's own position. When the target is in range the goal must
        // be replaced by that position, so the unit stops walking.
        unit(field[0])->goal = {1, 1};
        EXPECT_EQ(monster_attack_range_test(field[0]), c.expected);
        if (c.expected == 0) EXPECT_EQ(unit(field[0])->goal.x, get_object(unit(field[0])->object)->position.x);
    }
    // A holding unit backs off from a target nearer than the target kind's back-off distance.
    archers field({{0, 20, 20}, {1, 22, 20}});
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    // Sets the hold bit by hand. The target stands 1024 units away, inside the 2048 set next, and
    // INT32_MIN then marks a back-off rather than a shortfall in range.
    unit(field[0])->flags |= 0x80000;
    get_monster_definition(unit(field[1])->definition_index)->back_off_distance = 2048;
    EXPECT_EQ(monster_attack_range_test(field[0]), INT32_MIN);
    // With 512 the target is no longer too near. The unit must both report that it is in range and
    // lose bit 0x100000, or it would go on as if backing off.
    get_monster_definition(unit(field[1])->definition_index)->back_off_distance = 512;
    unit(field[0])->flags |= 0x100000;
    EXPECT_EQ(monster_attack_range_test(field[0]), 0);
    EXPECT_EQ(unit(field[0])->flags & 0x100000u, 0u);
}

// The last argument of fire_monster_attack selects the stage: 0 lines up, 1 releases the shot and
// 2 is a reflex shot. The first two are run in turn, once with a release and once with a misfire.
TEST(MonsterAttacks, a_shot_is_lined_up_then_released_with_its_costs_or_misfires_with_only_the_pause)
{
    for (bool misfire : {false, true}) {
        SCOPED_TRACE(misfire ? "misfire" : "released");
        archers field({{0, 20, 20}, {1, 26, 22}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        monster_data *archer = unit(field[0]);
        // Lining up: facing towards the target, aim entered with the attack.
        ASSERT_EQ(fire_monster_attack(field[0], 1, 0), 1);
        EXPECT_EQ(archer->action, monster_action_aim);
        EXPECT_EQ(archer->action_parameter, 1);
        const object_data *target = get_object(unit(field[1])->object);
        const object_data *body = get_object(archer->object);
        EXPECT_EQ(archer->wanted_facing,
            arctangent(target->position.x - body->position.x, target->position.y - body->position.y));
        EXPECT_TRUE(shots.empty()) << "lining up shoots nothing";

        // The threshold is the chance of failing: 0 lets the shot go and 0xFFFF makes it misfire
        // with the draw that follows from the seed below.
        field.attack(1).release_threshold = misfire ? 0xFFFF : 0;
        set_global_random_seed(0x99);
        archer->action_timer = 0;
        ASSERT_EQ(fire_monster_attack(field[0], 1, 1), 1);
        if (misfire) {
            EXPECT_TRUE(shots.empty());
            // A misfire costs neither arrow nor energy, but the pause checked below applies in
            // both cases.
            EXPECT_EQ(archer->ammunition, 5);
            EXPECT_EQ(archer->energy, 100);
        } else {
            ASSERT_EQ(shots.size(), 1u);
            EXPECT_EQ(shots[0].definition, field.arrow);
            EXPECT_EQ(shots[0].owner, field[0]);
            EXPECT_EQ(shots[0].target, field[1]);
            EXPECT_EQ(shots[0].source_object, archer->object);
            // The whole flag word is compared, so an extra bit fails the check too.
            EXPECT_EQ(shots[0].flags, PROJECTILE_HAS_TARGET_POINT);
            EXPECT_EQ(shots[0].target_point.x, target->position.x);
            EXPECT_EQ(archer->ammunition, 4);
            EXPECT_EQ(archer->energy, 90);
        }
        // The pause is the attack's 20 recovery ticks plus at most 5 more.
        EXPECT_GE(archer->action_timer, 20);
        EXPECT_LE(archer->action_timer, 25);
    }
}

// Fires reflex shots under 40 seeds and checks the limits of direction and speed rather than exact
// values, so the order of the draws may change without breaking it.
TEST(MonsterAttacks, a_reflex_shot_scatters_within_its_bounds)
{
    archers field({{0, 20, 20}, {1, 26, 20}});
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    monster_data *archer = unit(field[0]);
    // A quarter turn, +y, while the target lies along +x. The scatter below is measured from this
    // facing and not from the direction of the target.
    archer->wanted_facing = 0x4000;
    archer->attack_aim = 0;
    for (u32 seed = 1; seed <= 40; seed++) {
        // Speed and the 0x2000 bit are restored before each shot. With the bit left set the next
        // reflex would be refused, as the last check shows.
        archer->shot_speed = 200;
        archer->flags &= ~0x2000u;
        set_global_random_seed(seed);
        ASSERT_EQ(fire_monster_attack(field[0], 1, 2), 1);
    }
    ASSERT_EQ(shots.size(), 40u);
    for (const projectile_spec &shot : shots) {
        EXPECT_EQ(shot.target, NONE) << "a reflex aims at nothing";
        // Subtracting in 16 bits and reading the result as signed gives the short way round the
        // circle: 0x3F00 - 0x4000 becomes -0x100. The limit 0x1000 is 22.5 degrees to either side.
        const i32 off = i32(i16(u16(shot.orientation[1]) - 0x4000));
        EXPECT_LE(off, 0x1000);
        EXPECT_GT(off, -0x1000);
        const i64 i = shot.velocity.i, j = shot.velocity.j, k = shot.velocity.k;
        // Squares are compared so that no root adds a rounding of its own. The 64-bit components
        // keep the products from overflowing.
        const i64 speed_squared = i * i + j * j + k * k;
        EXPECT_GE(speed_squared, 98 * 98);  // half of 200, less the rounding of each component
        EXPECT_LE(speed_squared, 201 * 201);
    }
    // Once a shot is out, a second reflex is refused.
    EXPECT_EQ(fire_monster_attack(field[0], 1, 2), 0);
}

// Only the reflex shot of an attack that uses ammunition may swap its projectile for the one the
// kind drops. The hand's reflex and the bow's aimed shot are tried as counterexamples.
TEST(MonsterAttacks, a_reflex_shot_of_an_ammunition_attack_lets_go_of_the_kinds_dropped_projectile)
{
    for (bool has_dropped : {true, false}) {
        SCOPED_TRACE(has_dropped ? "the kind drops a projectile" : "nothing to drop");
        archers field({{0, 20, 20}, {1, 26, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        const i16 dropped = get_definition_index(&projectile_definitions, 'drop');
        ASSERT_NE(dropped, NONE);
        get_monster_definition(unit(field[0])->definition_index)->removal_projectile_index = has_dropped ? dropped : NONE;
        unit(field[0])->shot_speed = 200;
        ASSERT_EQ(fire_monster_attack(field[0], 1, 2), 1);
        // The hand's reflex (no ammunition) keeps to its own projectile: none.
        unit(field[0])->flags &= ~0x2000u;
        ASSERT_EQ(fire_monster_attack(field[0], 0, 2), 1);
        // Nor does an aimed shot of the bow let go of the dropped projectile.
        unit(field[0])->flags &= ~0x2000u;
        ASSERT_EQ(fire_monster_attack(field[0], 1, 1), 1);
        // Three calls succeed but only two shots are recorded, because the hand has no projectile
        // to send.
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(shots[0].definition, has_dropped ? dropped : field.arrow);
        EXPECT_EQ(shots[1].definition, field.arrow);
    }
}

// Follows one carried object through a throw. The hand keeps NONE as its projectile, so the kind
// of the shot has to come from the object itself.
TEST(MonsterAttacks, a_thrown_carried_object_is_used_up_and_the_projectile_keeps_its_identifier)
{
    archers field({{0, 20, 20}, {1, 21, 20}});
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    // With the observer removed, the throw is judged by the projectile array and not by the
    // recorded list.
    set_stand_in_projectile_observer(nullptr);
    monster_data *thrower = unit(field[0]);
    const object_data *body = get_object(thrower->object);
    object_creation creation = test_object_creation(0, body->position.x, body->position.y, body->position.z);
    creation.owner_index = field.arrow;  // a resting projectile keeps its kind in its owner word
    const i16 item = new_object(&creation);
    ASSERT_NE(item, NONE);
    // Taken out of its cell and hidden, the object is in the state of something carried and no
    // longer lies on the map.
    unlink_object_from_cell(item);
    get_object(item)->flags |= OBJECT_HIDDEN;
    // The slot number alone would not show that it is the same object, as a slot can be filled
    // again; the identifier settles it.
    const u16 identifier = get_object(item)->identifier;
    thrower->carried_object = item;
    field.attack(0).flags |= 0x20;
    field.attack(0).release_threshold = 0;
    const i32 before = projectile_data_array.count;
    thrower->wanted_facing = 0;
    ASSERT_EQ(fire_monster_attack(field[0], 0, 1), 1);
    thrower = unit(field[0]);
    EXPECT_EQ(thrower->carried_object, NONE);
    EXPECT_EQ(thrower->artifact, NONE);
    ASSERT_EQ(projectile_data_array.count, before + 1);
    // The object flying is the thrown one: same slot, same identifier, now a projectile's.
    const object_data *flying = get_object(item);
    ASSERT_NE(flying, nullptr);
    EXPECT_EQ(flying->identifier, identifier);
    EXPECT_EQ(flying->kind, object_kind_projectile);
    // The owner word held the projectile kind while the object rested and now holds the index of
    // the projectile. The check that follows makes sure the link runs both ways.
    const projectile_data *projectile = get_projectile(flying->owner_index);
    ASSERT_NE(projectile, nullptr);
    EXPECT_EQ(projectile->object, item);
    // With nothing carried any more the throw is not chosen again.
    EXPECT_NE(choose_monster_attack(field[0], 0), 0);
}

TEST(MonsterAttacks, a_wall_blocks_the_line_and_shooting_an_ally_ends_the_alliance)
{
    {
        archers field({{0, 20, 20}, {1, 26, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // Cell 23 lies halfway along the row between archer and target, so the straight line has
        // to cross it.
        get_mesh_cell(23, 20)->flags |= 0xFF;
        EXPECT_EQ(fire_monster_attack(field[0], 1, 0), 0);
        // A blocked line must return 0, leave bit 0x10000 set on the unit and not start the aim.
        EXPECT_NE(unit(field[0])->flags & 0x10000u, 0u);
        EXPECT_NE(unit(field[0])->action, monster_action_aim);
    }
    {
        archers field({{0, 20, 20}, {1, 26, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // The game option comes before the alliance is made; the assertion below confirms that the
        // alliance really holds, as otherwise its end would prove nothing.
        game_globals->parameter_flags |= GAME_PARAMETER_ALLIANCES_ALLOWED;
        set_alliance(0, 1, true);
        ASSERT_TRUE(teams_allied(0, 1));
        // The order to shoot an ally comes from outside: the target is set directly.
        unit(field[0])->target = field[1];
        unit(field[0])->flags |= MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_ATTACK_ORDER;
        // The release is what breaks the alliance here, so the stage is 1 and no lining up is
        // needed.
        ASSERT_EQ(fire_monster_attack(field[0], 1, 1), 1);
        EXPECT_FALSE(teams_allied(0, 1));
    }
}

// Tests the line of fire on its own, with one solid cell and lines along, across and past it.
TEST(MonsterAttacks, a_solid_cell_blocks_the_line_of_fire_whichever_way_it_runs)
{
    archers field({{0, 20, 20}, {1, 26, 20}});
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    get_mesh_cell(23, 20)->flags |= 0xFF;
    // Cell centres, well above the flat ground.
    auto at = [](i32 x, i32 y) {
        const i32 px = x * MESH_CELL_SIZE + MESH_CELL_SIZE / 2, py = y * MESH_CELL_SIZE + MESH_CELL_SIZE / 2;
        // Both ends are raised 512 units above the ground at their own point, so the flat terrain
        // cannot be what blocks the line.
        return world_point3d {px, py, mesh_height_at_point(px, py, HEIGHT_MODE_GROUND) + 512};
    };
    const struct {
        const char *name;
        world_point3d a, b;
        bool blocked;
    } cases[] = {
        {"along the row", at(20, 20), at(26, 20), true},
        {"down the column", at(23, 17), at(23, 23), true},
        {"on the diagonal", at(20, 17), at(26, 23), true},
        {"on the other diagonal", at(20, 23), at(26, 17), true},
        // Off by a third of a cell: the rounding of each sample decides.
        {"across the corner", at(22, 19), {at(24, 21).x, at(24, 21).y - MESH_CELL_SIZE / 3, at(24, 21).z}, true},
        {"the next row", at(20, 21), at(26, 21), false},
        {"beside the column", at(22, 17), at(22, 23), false},
    };
    for (const auto &c : cases) {
        // A line must give the same answer from either end, or one unit could shoot at another
        // that cannot shoot back.
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
            // Starts as the opposite of the expected value, so a call that never writes the result
            // fails the check.
            bool blocked = !c.blocked;
            EXPECT_EQ(line_of_fire_blocked(reversed ? c.b : c.a, reversed ? c.a : c.b, 0, &blocked), c.blocked);
            EXPECT_EQ(blocked, c.blocked);
        }
    }
}

TEST(MonsterAttacks, an_ally_in_the_line_of_fire_is_stepped_round_or_waited_for)
{
    struct line_case {
        const char *name;
        bool ally_moving;
        bool at_location;   // the shot is ordered at the target's spot: only 768 of the path count
        bool lined_up;
        bool stepped_aside;
    };
    const line_case cases[] = {
        {"a standing ally is stepped round", false, false, false, true},
        {"a moving ally is waited for", true, false, false, false},
        {"at a location, an ally 1536 away is beyond the tested stretch", false, true, true, false},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        archers field({{0, 20, 20}, {1, 26, 20}, {0, 23, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        ASSERT_EQ(field.units.size(), 3u);
        object_data *ally_body = get_object(unit(field[2])->object);
        // Marked solid so that the ally's body counts as standing in the way.
        ally_body->flags |= OBJECT_SOLID;
        if (c.ally_moving) set_monster_action(field[2], monster_action_move, 0);
        monster_data *archer = unit(field[0]);
        if (c.at_location) {
            const object_data *target = get_object(unit(field[1])->object);
            archer->flags |= 0x10;
            archer->attack_location = {target->position.x, target->position.y};
            archer->attack_location_height = i16(target->position.z);
        }
        // Both the sidestep and the wait return 0, so the unit's action is what tells the two
        // apart.
        EXPECT_EQ(fire_monster_attack(field[0], 1, 0), c.lined_up ? 1 : 0);
        EXPECT_EQ(archer->action == monster_action_aim, c.lined_up);
        EXPECT_EQ(archer->action == monster_action_move, c.stepped_aside);
        if (c.stepped_aside) {
            EXPECT_NE(archer->flags & 0x40000u, 0u) << "the sidestep is remembered";
            // Beside the ally, off the line of fire.
            EXPECT_NE(archer->goal.y, ally_body->position.y);
            // The line of fire runs along x, so a step square to it changes y and leaves x alone,
            // but for rounding.
            EXPECT_NEAR(archer->goal.x, ally_body->position.x, 2);
        }
    }
}

// The two allies stand one cell, 512 units, from the target. A radius of 1024 takes them in and
// one of 256 does not.
TEST(MonsterAttacks, an_area_shot_is_withheld_near_allies_unless_ordered)
{
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "ordered" : "by choice");
        archers field({{0, 20, 20}, {1, 28, 20}, {0, 28, 21}, {0, 28, 19}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        // Bit 0x400 makes the bow an attack whose area is weighed before it is used; the radius
        // comes from its projectile.
        field.attack(1).flags |= 0x400;
        get_projectile_definition(field.arrow)->damage.base_radius = 1024;
        EXPECT_TRUE(weigh_area_attack(field[0], get_object(unit(field[1])->object)->position, 1024));
        EXPECT_FALSE(weigh_area_attack(field[0], get_object(unit(field[1])->object)->position, 256))
            << "only the target within the radius";
        // Bit 0x4 stands for an order, which lets the shot be lined up in spite of the allies.
        if (forced) unit(field[0])->flags |= 0x4;
        EXPECT_EQ(fire_monster_attack(field[0], 1, 0), forced ? 1 : 0);
        get_projectile_definition(field.arrow)->damage.base_radius = 0;
    }
}

// Sets up a strike just as it lands and checks whether the target switches to the dodge action.
// The rows after the first each take away one condition.
TEST(MonsterAttacks, the_target_of_a_strike_may_dodge_as_it_lands)
{
    struct dodge_case {
        const char *name;
        u16 chance;
        bool target_engaged;    // engaging the striker with its own attack ready
        bool melee;             // the strike hits at once
        bool dodges;
    };
    const dodge_case cases[] = {
        {"an engaged target with a sure chance dodges", 0xFFFF, true, true, true},
        {"never with no chance", 0, true, true, false},
        {"not when it is busy elsewhere", 0xFFFF, false, true, false},
        {"not from a shot that flies", 0xFFFF, true, false, false},
    };
    for (const dodge_case &c : cases) {
        SCOPED_TRACE(c.name);
        archers field({{0, 20, 20}, {1, 21, 20}});
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        monster_definition *kind = get_monster_definition(unit(field[1])->definition_index);
        kind->dodge_chance = c.chance;
        kind->action_animations[9] = kind->action_animations[5] = 0;
        // Bit 0x2000 makes the arrow strike at once instead of flying. It is set on the projectile
        // kind and therefore cleared again at the end of the case.
        if (c.melee) get_projectile_definition(field.arrow)->flags |= 0x2000;
        // The parameter holds the attack slot in use, here the bow, so the dodge test looks at the
        // arrow's flags.
        unit(field[0])->action_parameter = 1;
        unit(field[0])->action = monster_action_attack;
        set_monster_target(field[1], field[0], 1);
        set_monster_action(field[1], c.target_engaged ? monster_action_engage : monster_action_move, 0);
        // With the timer at 0 the target's own attack is ready, one of the conditions for the
        // dodge.
        unit(field[1])->action_timer = 0;
        dodge_monster_attack(field[0]);
        EXPECT_EQ(unit(field[1])->action == monster_action_dodge, c.dodges);
        if (c.dodges) {
            EXPECT_EQ(unit(field[1])->action_timer, 30);
            // The parameter is drawn from 5 to 29, so it stays below the 30 ticks set on the
            // timer.
            EXPECT_GE(unit(field[1])->action_parameter, 5);
            EXPECT_LE(unit(field[1])->action_parameter, 29);
        }
        get_projectile_definition(field.arrow)->flags &= ~0x2000u;
    }
}
