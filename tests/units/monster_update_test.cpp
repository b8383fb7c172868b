#include <gtest/gtest.h>

#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/random.h"
#include "support/module_starts.h"
#include "support/projectile_fixture.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_attacks.h"
#include "units/monster_definitions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A 64 x 64-cell field (2 x 2 blocks) with the given units and cells.
struct battle_field {
    monsters_started start;
    test_world world;
    test_game clock{game_kind_local};
    std::vector<i16> units;

    explicit battle_field(const std::string &markers, const std::string &cells = "")
        : world(unit_map(2, 2, markers + cells), unit_map_object_definitions())
    {
        if (!world.loaded) return;
        set_global_random_seed(0x1234);
        make_test_players({0, 1});
        units = place_test_units();
        // 64 world units a tick: slower than a unit's reach, so contacts are met, not stepped over.
        for (i16 u : units) get_monster(u)->speed = 64;
    }

    void tick()
    {
        update_monsters();
        clock.game_time++;
    }
    void ticks(i32 n)
    {
        for (i32 i = 0; i < n; i++) tick();
    }
};

monster_data *unit(i16 index) { return get_monster(index); }
object_data *body(i16 index) { return get_object(get_monster(index)->object); }

world_point2d at(const object_data *object) { return {object->position.x, object->position.y}; }

i32 distance(const world_point2d &a, const world_point2d &b)
{
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    i64 d = 0;
    while ((d + 1) * (d + 1) <= dx * dx + dy * dy) d += (d + 1) * (d + 1) * 4 <= dx * dx + dy * dy ? d + 1 : 1;
    return i32(d);
}

void order_walk(i16 index, std::vector<world_point2d> points, u16 flags = 0, angle facing = 0)
{
    set_monster_movement_order(index, i16(points.size()), points.data(), flags, facing);
}

// A corridor one cell wide along row 10, between walls of type 15 in rows 9 and 11.
void draw_corridor()
{
    draw_cells(4, 9, {std::string(16, '#'), std::string(16, '.'), std::string(16, '#')});
}

// Walks until the unit is idle (or the limit); the ticks taken, -1 at the limit.
i32 walk_until_idle(battle_field &field, i16 index, i32 limit, std::vector<world_point2d> *trail = nullptr)
{
    for (i32 t = 0; t < limit; t++) {
        field.tick();
        if (!get_monster(index)) return -1;
        if (trail) trail->push_back(at(body(index)));
        if (unit(index)->action == monster_action_idle && unit(index)->waypoint_count == 0) return t;
    }
    return -1;
}

} // namespace

TEST(MonsterUpdate, a_movement_order_walks_round_a_ridge_and_stops_at_its_goal)
{
    // A wall of type 15 across x = 20, open only at its top end (y 40..).
    std::string wall;
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    ASSERT_EQ(field.units.size(), 1u);
    std::vector<std::string> rows(40, "#");
    draw_cells(20, 0, rows);
    i16 u = field.units[0];
    unit(u)->terrain = compute_monster_terrain(u);
    world_point2d goal = {30 * 512, 10 * 512};
    order_walk(u, {goal});
    std::vector<world_point2d> trail;
    i32 taken = walk_until_idle(field, u, 3000, &trail);
    ASSERT_GE(taken, 0) << "still walking at " << body(u)->position.x << " " << body(u)->position.y;
    EXPECT_LT(distance(at(body(u)), goal), 85 + 256);
    bool went_round = false;
    for (const world_point2d &p : trail) {
        EXPECT_NE(mesh_terrain_type_at_point(p), 15) << p.x << " " << p.y;
        if (p.y >= 40 * 512 - 256) went_round = true;
    }
    EXPECT_TRUE(went_round);
}

TEST(MonsterUpdate, patrols_loop_or_go_back_and_forth)
{
    struct patrol_case {
        const char *name;
        u16 flags;
        std::vector<i32> expected;  // waypoint indices in the order they become current
    };
    const patrol_case cases[] = {
        {"loop", MOVEMENT_PATROL, {0, 1, 2, 0, 1, 2, 0}},
        {"back and forth", MOVEMENT_PATROL | MOVEMENT_BACK_AND_FORTH, {0, 1, 2, 1, 0, 1, 2}},
    };
    for (const patrol_case &c : cases) {
        SCOPED_TRACE(c.name);
        battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        i16 u = field.units[0];
        order_walk(u, {{14 * 512, 10 * 512}, {14 * 512, 14 * 512}, {10 * 512, 14 * 512}}, c.flags);
        std::vector<i32> seen = {unit(u)->waypoint_index};
        for (i32 t = 0; t < 4000 && seen.size() < c.expected.size(); t++) {
            field.tick();
            if (unit(u)->waypoint_index != seen.back()) seen.push_back(unit(u)->waypoint_index);
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(unit(u)->action, monster_action_move);
    }
}

TEST(MonsterUpdate, a_unit_turns_to_its_final_facing_at_the_end)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    order_walk(u, {{12 * 512, 10 * 512}}, 0, 0x4000);
    ASSERT_GE(walk_until_idle(field, u, 1000), 0);
    EXPECT_EQ(body(u)->facing, 0x4000);
    EXPECT_FALSE(unit(u)->flags & MONSTER_FLAG_FINAL_FACING);
}

TEST(MonsterUpdate, a_unit_walked_into_the_edge_band_leaves_play)
{
    battle_field field(unit_marker_row(0, 1, 4 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    order_walk(u, {{100, 10 * 512}});
    for (i32 t = 0; t < 200 && !(unit(u)->flags & MONSTER_FLAG_OUT_OF_PLAY); t++) field.tick();
    EXPECT_TRUE(unit(u)->flags & MONSTER_FLAG_OUT_OF_PLAY);
    EXPECT_TRUE(body(u)->flags & OBJECT_HIDDEN);
    EXPECT_GE(body(u)->position.x, MONSTER_EDGE_BAND);
    // Out of play, it is skipped by every pass.
    world_point2d left = at(body(u));
    field.ticks(70);
    EXPECT_EQ(at(body(u)).x, left.x);
}

// A unit steps along its facing, which swings round to its goal no faster
// than it turns: one facing the map's edge with its goal inside the map off to
// its side walks an arc that crosses the band along the edge. The edge holds it
// there, as a wall would, and it walks on to its goal; only a unit ordered to
// a point in the band leaves the battle there (above).
TEST(MonsterUpdate, a_unit_whose_walk_swings_through_the_edge_band_stays_in_play_and_walks_on)
{
    constexpr i32 EDGE = 64 * 512 - MONSTER_EDGE_BAND;
    struct swing_case {
        const char *name;
        world_point2d start;
        angle facing;
        world_point2d goal;
    };
    const swing_case cases[] = {
        {"east edge", {EDGE - 200, 10 * 512}, 0, {EDGE - 512, 4 * 512}},
        {"south edge", {10 * 512, EDGE - 200}, 0x4000, {16 * 512, EDGE - 512}},
        {"west edge", {MONSTER_EDGE_BAND + 200, 10 * 512}, 0x8000, {MONSTER_EDGE_BAND + 512, 16 * 512}},
    };
    for (const swing_case &c : cases) {
        SCOPED_TRACE(c.name);
        battle_field field(unit_marker_row(0, 1, c.start.x, c.start.y, c.facing));
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        i16 u = field.units[0];
        order_walk(u, {c.goal});
        std::vector<world_point2d> trail;
        const i32 taken = walk_until_idle(field, u, 1000, &trail);
        bool reached_band = false;
        for (const world_point2d &p : trail)
            reached_band |= p.x == EDGE || p.y == EDGE || p.x == MONSTER_EDGE_BAND || p.y == MONSTER_EDGE_BAND;
        EXPECT_TRUE(reached_band) << "the arc must meet the band for the case to show anything";
        EXPECT_FALSE(unit(u)->flags & MONSTER_FLAG_OUT_OF_PLAY);
        EXPECT_FALSE(body(u)->flags & OBJECT_HIDDEN);
        EXPECT_GE(taken, 0) << "still walking at " << body(u)->position.x << " " << body(u)->position.y;
        EXPECT_LT(distance(at(body(u)), c.goal), 85);
    }
}

TEST(MonsterUpdate, a_unit_blocked_thirty_ticks_pauses_thirty_and_walks_again)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512 + 256));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    draw_corridor();
    // A solid rock that covers the way: the unit meets it head first.
    object_creation rock = test_object_creation(field.world.object_definition_index("body"), 12 * 512 + 256, 10 * 512 + 256, 0);
    rock.flags |= OBJECT_CREATION_AT_REST;
    i16 rock_index = new_object(&rock);
    ASSERT_GE(rock_index, 0);
    get_object(rock_index)->flags |= OBJECT_SOLID;
    get_object(rock_index)->flags &= ~OBJECT_HIDDEN;  // a shape object without a collection starts hidden
    get_object(rock_index)->radius = 100;
    get_object(rock_index)->upper_extent = 2000;
    get_object(rock_index)->lower_extent = 2000;
    // In the corridor there is no way round it.
    order_walk(u, {{16 * 512, 10 * 512 + 256}});
    i32 paused_at = -1;
    for (i32 t = 0; t < 400 && paused_at < 0; t++) {
        field.tick();
        if (body(u)->flags & 0x800000) paused_at = t;
    }
    ASSERT_GE(paused_at, 29);
    EXPECT_EQ(unit(u)->action, monster_action_move);
    i32 resumed_at = -1;
    for (i32 t = 0; t < 100 && resumed_at < 0; t++) {
        field.tick();
        if (!(body(u)->flags & 0x800000)) resumed_at = t;
    }
    EXPECT_GE(resumed_at, 29);
    EXPECT_LE(resumed_at, 33);
}

TEST(MonsterUpdate, units_that_meet_head_on_stop_unless_allies_may_pass)
{
    for (bool passable : {false, true}) {
        SCOPED_TRACE(passable ? "allies pass" : "allies block");
        battle_field field(unit_marker_row(0, 1, 8 * 512, 10 * 512 + 256) +
                           unit_marker_row(0, 1, 14 * 512, 10 * 512 + 256, 0x8000));
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        ASSERT_EQ(field.units.size(), 2u);
        draw_corridor();
        if (passable) get_monster_definition(unit(field.units[0])->definition_index)->flags |= MONSTER_DEFINITION_ALLIES_PASS;
        i16 a = field.units[0], b = field.units[1];
        order_walk(a, {{16 * 512, 10 * 512 + 256}});
        order_walk(b, {{6 * 512, 10 * 512 + 256}});
        bool crossed = false;
        for (i32 t = 0; t < 300; t++) {
            field.tick();
            if (body(a)->position.x > body(b)->position.x) crossed = true;
            i64 dx = i64(body(a)->position.x) - body(b)->position.x;
            // One step of 64 inside the reach at most, where the contact is first seen.
            if (!passable && dx < 0 && !crossed)
                EXPECT_GE(-dx, body(a)->radius + body(b)->radius + 85 - 64) << t;
        }
        EXPECT_EQ(crossed, passable);
    }
}

TEST(MonsterUpdate, wading_marks_the_unit_in_media)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    // A ford: media over cells 12..14, its surface above the ground.
    draw_cells(12, 8, std::vector<std::string>(5, "~~~"), 64);
    order_walk(u, {{18 * 512, 10 * 512}});
    bool waded = false, left = false;
    for (i32 t = 0; t < 400 && unit(u)->waypoint_count; t++) {
        field.tick();
        if (body(u)->flags & OBJECT_IN_MEDIA) waded = true;
        if (waded && !(body(u)->flags & OBJECT_IN_MEDIA)) left = true;
    }
    EXPECT_TRUE(waded);
    EXPECT_TRUE(left);
}

// The terrain samples round a unit, and the squares the samples refuse.
TEST(MonsterUpdate, terrain_samples_mark_forbidden_neighbours_and_refuse_diagonal_patterns)
{
    struct sample_case {
        const char *name;
        std::vector<std::string> rows;  // cells 9..11 in x, 9..11 in y; the unit stands in square (10, 10)
        u8 expected;
    };
    const sample_case cases[] = {
        {"open ground", {"...", "...", "..."}, 0x00},
        {"the square under it", {"...", ".#.", "..."}, 0x03},
        {"across -y", {".#.", "...", "..."}, 0x10},
        {"across -x", {"...", "#..", "..."}, 0x20},
        {"across +y", {"...", "...", ".#."}, 0x40},
        {"across +x", {"...", "..#", "..."}, 0x80},
        {"all four sides", {".#.", "#.#", ".#."}, 0xF0},
    };
    for (const sample_case &c : cases) {
        SCOPED_TRACE(c.name);
        battle_field field(unit_marker_row(0, 1, 10 * 512 + 256, 10 * 512 + 256));
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        draw_cells(9, 9, c.rows);
        EXPECT_EQ(compute_monster_terrain(field.units[0]), c.expected);
    }

    // Half squares: only the triangle touching the side counts. An even square
    // (10, 10) splits along x = y; the neighbour across +x is (11, 10), odd,
    // whose triangle touching -x is the high-nibble one.
    battle_field field(unit_marker_row(0, 1, 10 * 512 + 256, 10 * 512 + 256));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    get_mesh_cell(11, 10)->flags = (get_mesh_cell(11, 10)->flags & ~0xFFu) | 0x0F;  // low nibble only
    EXPECT_EQ(compute_monster_terrain(field.units[0]), 0x00);
    get_mesh_cell(11, 10)->flags = (get_mesh_cell(11, 10)->flags & ~0xFFu) | 0xF0;
    EXPECT_EQ(compute_monster_terrain(field.units[0]), 0x80);
}

TEST(MonsterUpdate, entering_a_square_is_refused_on_the_diagonal_patterns)
{
    struct refusal_case {
        const char *name;
        i32 square_x;            // the square entered from the -x side, row 10
        u16 under_nibble;        // type 15 into that square's low (0x0F) or high (0xF0) nibble
        std::vector<std::pair<i32, i32>> walls;  // squares made type 15
        bool refused;
    };
    // Square 11 (odd, 11 + 10): its low-nibble triangle touches +x and +y (0xC1).
    // Square 12 (even): its low-nibble triangle touches -y and +x (0x91).
    const refusal_case cases[] = {
        {"odd square, 0xC1", 11, 0x0F, {{12, 10}, {11, 11}}, true},
        {"odd square, low triangle alone", 11, 0x0F, {}, false},
        {"even square, 0x91", 12, 0x0F, {{13, 10}, {12, 9}}, true},
        {"even square, 0x91 less one side", 12, 0x0F, {{13, 10}}, false},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        i32 start_x = (c.square_x - 1) * 512 + 500;
        battle_field field(unit_marker_row(0, 1, start_x, 10 * 512 + 256));
        ASSERT_TRUE(field.world.loaded) << field.world.problem;
        i16 u = field.units[0];
        mesh_cell *entered = get_mesh_cell(c.square_x, 10);
        entered->flags = u16((entered->flags & ~0xFFu) | c.under_nibble);
        for (auto [x, y] : c.walls) draw_cells(x, y, {"#"});
        unit(u)->terrain = compute_monster_terrain(u);
        object_data *b = body(u);
        b->velocity = {40, 0, 0};
        u32 result = move_monster_object(unit(u)->object);
        EXPECT_EQ((result & MONSTER_MOVE_TERRAIN) != 0 && b->position.x == start_x, c.refused) << std::hex << result;
    }
}

// Entering each action: the priority byte, the timer, the parameter and the order bits.
TEST(MonsterUpdate, set_monster_action_writes_priority_timer_and_drops_orders_by_table)
{
    struct action_case {
        i16 action;
        i16 parameter;
        u8 priority;
        i16 timer;           // -7: left as it was
        i16 stored_parameter;
        bool drops_orders;
        bool ends_movement;
    };
    const action_case cases[] = {
        {monster_action_idle, 5, 0, -7, 32, true, true},
        {monster_action_celebrate, 40, 25, -7, 40, true, true},
        {monster_action_taunt, 2, 25, -7, 2, true, true},
        {monster_action_move, 21, 25, -7, 21, false, false},
        {monster_action_turn, 0, 25, -7, 0, false, false},
        {monster_action_engage, 0, 25, -7, 0, false, false},
        {monster_action_aim, 0, 75, -7, 0, false, false},
        {monster_action_attack, 0, 100, -7, 0, false, true},
        {monster_action_attack, -69, 100, -7, -69, false, true},
        {monster_action_dodge, 4, 25, -7, 4, false, false},
        {monster_action_down, -1, 100, 75, -1, false, false},
        {monster_action_stunned, 0, 100, 1590, 0, false, false},
        {monster_action_dead, 27, 25, 45, 27, false, false},
        {monster_action_knocked_flat, 29, 100, 30, 29, false, false},
        {monster_action_flinch, 24, 100, -7, 24, false, false},
    };
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    for (const action_case &c : cases) {
        SCOPED_TRACE(c.action);
        order_walk(u, {{14 * 512, 10 * 512}});
        unit(u)->flags |= MONSTER_FLAG_HAS_TARGET | MONSTER_FLAG_ATTACK_ORDER;
        unit(u)->target = 0;
        unit(u)->action_timer = -7;
        set_monster_action(u, c.action, c.parameter);
        EXPECT_EQ(unit(u)->action, c.action);
        EXPECT_EQ(unit(u)->action_parameter, c.stored_parameter);
        EXPECT_EQ(body(u)->importance, c.priority);
        EXPECT_EQ(unit(u)->action_timer, c.timer);
        EXPECT_EQ(unit(u)->target == NONE, c.drops_orders);
        EXPECT_EQ((unit(u)->flags & MONSTER_FLAG_ATTACK_ORDER) == 0, c.drops_orders);
        EXPECT_EQ(unit(u)->waypoint_count == 0, c.ends_movement);
        EXPECT_EQ(body(u)->velocity.i, 0);
    }
    // Down sets the no-recovery bit only for a definition without a recovery share.
    unit(u)->flags &= ~0x4000000u;
    get_monster_definition(unit(u)->definition_index)->recovery_share = 128;
    set_monster_action(u, monster_action_down, -1);
    EXPECT_FALSE(unit(u)->flags & 0x4000000u);
    get_monster_definition(unit(u)->definition_index)->recovery_share = 0;
    set_monster_action(u, monster_action_down, -1);
    EXPECT_TRUE(unit(u)->flags & 0x4000000u);
    // A paused object refuses a move and keeps its action.
    set_monster_action(u, monster_action_idle, 0);
    body(u)->flags |= 0x800000;
    set_monster_action(u, monster_action_move, 0);
    EXPECT_EQ(unit(u)->action, monster_action_idle);
    set_monster_action(u, monster_action_turn, 0);
    EXPECT_FALSE(body(u)->flags & 0x800000);
}

TEST(MonsterUpdate, stunned_lasts_its_timer_and_a_weak_unit_bleeds_out_after_the_down_timer)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 20 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0], enemy = field.units[1];
    set_monster_action(u, monster_action_stunned, 0);
    i32 stunned_for = 0;
    while (unit(u)->action == monster_action_stunned && stunned_for < 2000) {
        field.tick();
        stunned_for++;
    }
    EXPECT_EQ(stunned_for, 1591);  // the handler ends it on the tick the timer passes 0

    // Health 10 of a maximum of 256: 256 / 75 = 3 a tick; the timer holds death off for 75 ticks.
    body(u)->vitality = 10;
    unit(u)->last_attacker = enemy;
    get_monster_definition(unit(u)->definition_index)->experience_value = -7;
    set_monster_action(u, monster_action_down, -1);
    u8 experience_before = unit(enemy)->experience;
    i32 ticks = 0;
    while (get_monster(u) && ticks < 200) {
        field.tick();
        ticks++;
        if (get_monster(u)) EXPECT_GE(unit(u)->action_timer, -1);
    }
    EXPECT_EQ(get_monster(u), nullptr);
    EXPECT_GE(ticks, 76);
    EXPECT_LE(ticks, 78);
    EXPECT_EQ(unit(enemy)->experience, experience_before + 7);
}

TEST(MonsterUpdate, a_unit_below_seventy_five_health_still_bleeds_and_experience_stops_at_127)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 20 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0], enemy = field.units[1];
    // The maximum health 50: 50 / 75 is 0, yet the unit loses a point a tick.
    get_object_definition(get_monster_definition(unit(u)->definition_index)->object_definition_index);
    const_cast<object_definition *>(
        get_object_definition(get_monster_definition(unit(u)->definition_index)->object_definition_index))
        ->base_vitality = 50;
    body(u)->vitality = 20;
    get_monster_definition(unit(u)->definition_index)->experience_value = 100;
    unit(enemy)->experience = 100;
    unit(u)->last_attacker = enemy;
    set_monster_action(u, monster_action_down, -1);
    field.ticks(5);
    ASSERT_NE(get_monster(u), nullptr);
    EXPECT_EQ(body(u)->vitality, 15);
    field.ticks(120);
    EXPECT_EQ(get_monster(u), nullptr);
    EXPECT_EQ(unit(enemy)->experience, 127);
}

TEST(MonsterUpdate, the_winning_team_celebrates_once_within_sixty_four_ticks)
{
    battle_field field(unit_marker_row(0, 3, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 20 * 512, 20 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    ASSERT_EQ(field.units.size(), 4u);
    field.clock.winning_team = 0;
    std::vector<i32> counts(4, -1);
    for (i32 t = 0; t < 64; t++) {
        field.tick();
        for (i32 k = 0; k < 4; k++)
            if (counts[k] < 0 && unit(field.units[k])->action == monster_action_celebrate)
                counts[k] = unit(field.units[k])->action_parameter;
    }
    for (i32 k = 0; k < 3; k++) {
        EXPECT_GE(counts[k], 29) << k;  // the first finished repetition may already have counted
        EXPECT_LE(counts[k], 49) << k;
        EXPECT_TRUE(unit(field.units[k])->flags & 0x2000000) << k;
    }
    EXPECT_EQ(counts[3], -1);
    // Once only: after the celebration the units stay idle.
    for (i32 k = 0; k < 3; k++) set_monster_action(field.units[k], monster_action_idle, 0);
    field.ticks(128);
    for (i32 k = 0; k < 3; k++) EXPECT_EQ(unit(field.units[k])->action, monster_action_idle) << k;
}

// The tests' game has no winner: nobody stops to celebrate while a test runs.
TEST(MonsterUpdate, with_no_winner_nobody_celebrates)
{
    battle_field field(unit_marker_row(0, 3, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 20 * 512, 20 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    ASSERT_EQ(field.units.size(), 4u);
    for (i32 t = 0; t < 64; t++) {
        field.tick();
        for (i32 k = 0; k < 4; k++) ASSERT_NE(unit(field.units[k])->action, monster_action_celebrate) << k << " " << t;
    }
    for (i32 k = 0; k < 4; k++) EXPECT_FALSE(unit(field.units[k])->flags & 0x2000000) << k;
}

TEST(MonsterUpdate, a_deleted_unit_is_no_longer_anyones_target_or_attacker)
{
    battle_field field(unit_marker_row(0, 2, 10 * 512, 10 * 512) + unit_marker_row(1, 1, 20 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 a = field.units[0], away = field.units[1], enemy = field.units[2];
    for (i16 hunter : {a, away}) {
        set_monster_target(hunter, enemy, 10);
        unit(hunter)->last_attacker = enemy;
    }
    unit(away)->flags |= MONSTER_FLAG_OUT_OF_PLAY;
    delete_monster(enemy, 1);
    for (i16 hunter : {a, away}) {
        SCOPED_TRACE(hunter);
        EXPECT_EQ(unit(hunter)->target, NONE);
        EXPECT_EQ(unit(hunter)->last_attacker, NONE);
        EXPECT_FALSE(unit(hunter)->flags & (MONSTER_FLAG_ATTACK_ORDER | MONSTER_FLAG_HAS_TARGET));
    }
    // Only the unit in play went on with a next action.
    EXPECT_EQ(unit(a)->action, monster_action_idle);
}

TEST(MonsterUpdate, handlers_survive_units_deleted_in_the_middle_of_a_pass)
{
    battle_field field(unit_marker_row(0, 4, 10 * 512, 10 * 512) + unit_marker_row(1, 4, 10 * 512, 14 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    // Every unit bleeds out on the same tick: each death fires the callbacks over the others.
    for (i16 u : field.units) {
        body(u)->vitality = 0;
        unit(u)->last_attacker = field.units[(u + 4) % field.units.size()];
        set_monster_action(u, monster_action_down, -1);
    }
    field.ticks(100);
    for (i16 u : field.units) EXPECT_EQ(get_monster(u), nullptr);
}

// The same orders give the same ticks: the trace of every unit, twice.
TEST(MonsterUpdate, two_runs_of_the_same_orders_trace_alike)
{
    auto run = [] {
        std::vector<i32> trace;
        battle_field field(unit_marker_row(0, 3, 10 * 512, 10 * 512) + unit_marker_row(1, 3, 10 * 512, 20 * 512),
            "rect 16 12 17 30 type 15\n");
        if (!field.world.loaded) return trace;
        for (std::size_t k = 0; k < field.units.size(); k++)
            order_walk(field.units[k], {{24 * 512, i32(6 + 4 * k) * 512}, {8 * 512, 16 * 512}}, MOVEMENT_PATROL);
        for (i32 t = 0; t < 300; t++) {
            field.tick();
            for (i16 u : field.units) {
                const monster_data *m = get_monster(u);
                if (!m) continue;
                const object_data *o = get_object(m->object);
                for (i32 v : {i32(u), i32(m->identifier), i32(m->action), i32(m->action_parameter), o->position.x,
                         o->position.y, i32(o->facing)})
                    trace.push_back(v);
            }
        }
        return trace;
    };
    std::vector<i32> first = run(), second = run();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

// Orders on objects, given through the player's command: the unit walks to the
// object and completes the order on its animation's key frame.
TEST(MonsterUpdate, pick_up_and_activation_orders_complete_on_the_key_frame)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    i16 kind = field.world.object_definition_index("body");
    get_monster_definition(unit(u)->definition_index)->fetched_item_kind = 5;
    object_creation creation = test_object_creation(kind, 13 * 512, 11 * 512, 0);
    creation.kind = object_kind_projectile_item;
    creation.flags |= OBJECT_CREATION_AT_REST;
    i16 item = new_object(&creation);
    ASSERT_GE(item, 0);
    get_object(item)->owner_index = new_test_projectile_kind(5, 6);  // an item the unit fetches
    object_order_data order = {0, {}, u16(item), get_object(item)->identifier};
    ASSERT_NE(issue_pick_up_command(0, &order, 1, &u), 0);
    ASSERT_TRUE(unit(u)->flags & MONSTER_FLAG_PICK_UP_ORDER);
    bool picked_up_at_key_frame = false;
    for (i32 t = 0; t < 400 && unit(u)->carried_object == NONE; t++) {
        field.tick();
        if (unit(u)->carried_object != NONE)
            picked_up_at_key_frame = unit(u)->action == monster_action_pick_up && (body(u)->flags & OBJECT_KEY_FRAME);
    }
    EXPECT_EQ(unit(u)->carried_object, item);
    EXPECT_TRUE(picked_up_at_key_frame);
    EXPECT_TRUE(get_object(item)->flags & OBJECT_HIDDEN);
    field.ticks(100);
    EXPECT_EQ(unit(u)->action, monster_action_idle);

    // A switch at the other side: turned on.
    creation = test_object_creation(kind, 8 * 512, 12 * 512, 0);
    creation.flags |= OBJECT_CREATION_AT_REST;
    i16 lever = new_object(&creation);
    ASSERT_GE(lever, 0);
    get_object(lever)->flags2 |= OBJECT_ACTIVATABLE_IN_MODE_1;
    object_order_data activation = {0x1, {}, u16(lever), get_object(lever)->identifier};
    ASSERT_NE(issue_object_activation_command(0, &activation, 1, &u), 0);
    for (i32 t = 0; t < 400 && !(get_object(lever)->flags2 & OBJECT_ACTIVATED); t++) field.tick();
    EXPECT_TRUE(get_object(lever)->flags2 & OBJECT_ACTIVATED);
    EXPECT_EQ(unit(u)->action, monster_action_activate);
}

TEST(MonsterUpdate, knocked_flat_falls_lies_and_rises_and_a_recovering_unit_gets_up)
{
    battle_field field(unit_marker_row(0, 1, 10 * 512, 10 * 512));
    ASSERT_TRUE(field.world.loaded) << field.world.problem;
    i16 u = field.units[0];
    set_monster_action(u, monster_action_knocked_flat, 29);
    std::vector<std::pair<i32, i32>> stages;  // (sub-state, tick it began)
    for (i32 t = 0; t < 800 && unit(u)->action == monster_action_knocked_flat; t++) {
        if (stages.empty() || stages.back().first != unit(u)->action_parameter)
            stages.push_back({unit(u)->action_parameter, t});
        field.tick();
    }
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_EQ(stages[0].first, 29);
    EXPECT_EQ(stages[1].first, 30);
    EXPECT_EQ(stages[2].first, 31);
    EXPECT_EQ(stages[1].second, 31);  // the 30-tick fall, down past 0
    // Lying: (150..359) x the object definition's word at 12 (0: the body's own) / 256 ticks.
    i32 lying = stages[2].second - stages[1].second;
    EXPECT_GE(lying, 1);
    EXPECT_NE(unit(u)->action, monster_action_knocked_flat);

    // A definition with a recovery share heals towards its share and gets up when the timer ends.
    get_monster_definition(unit(u)->definition_index)->recovery_share = 128;
    body(u)->vitality = 10;
    unit(u)->flags &= ~0x4000000u;
    set_monster_action(u, monster_action_down, -1);
    i32 ticks = 0;
    while (unit(u)->action == monster_action_down && ticks < 200) {
        field.tick();
        ticks++;
    }
    EXPECT_EQ(ticks, 76);
    EXPECT_EQ(body(u)->vitality, 10 + 76);  // towards half of 256 by 128 / 75 = 1 a tick
}
