// 'guar' turns its guards alert as enemies come near; 'girl' runs its
// skirmishers through their states and sends them after items in the field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/attack_ai.h"
#include "map_actions/guard_and_harass.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/attack_world.h"
#include "support/map_action_builder.h"
#include "support/projectile_fixture.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

namespace {

// Facing is an angle of 65536 steps to the full circle: the default 0 looks along +x, and 32768
// looks back along -x. The object is written directly, so a unit stands exactly at the distance a
// case needs, without having to walk there.
void place_unit(i16 unit, i32 x, i32 y, angle facing = 0)
{
    object_data *body = get_object(get_monster(unit)->object);
    body->position.x = x;
    body->position.y = y;
    body->facing = facing;
}

// Here n is an action's position in the test's script, counted from 0.
bool active(i32 n) { return get_map_action(scripted_action(n))->flags & MAP_ACTION_ACTIVE; }
// Clearing the flag between runs lets a later check tell a fresh activation from one left by an
// earlier run.
void quiet(i32 n) { deactivate_map_action(scripted_action(n)); }

// ---------------------------------------------------------------- guard

// Guards 1000-1001 about the point (4096, 4096); enemy 1002 placed by each test.
const std::string guard_markers =
    unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 30000, 30000);
// 'acti' lists the calm action before the alert one, matching the states 0 and 1. The "seen"
// actions do nothing themselves: they are named in 'eoca', so finding one active shows that the
// calm or reset action ran.
const std::string guard_script =
    "action \"guard\" 'guar'\nparam 'owgr' 3 \"guards\"\nparam 'poin' 13 4096 4096\nparam 'radi' 6 2048 10240\n"
    "param 'acti' 3 \"calm\" \"alert\"\nparam 'rese' 3 \"reset\"\n"
    "action \"guards\" none\nparam 'subj' 2 1000 1001\n"
    "action \"calm\" none\nparam 'eoca' 3 \"calm seen\"\n"
    "action \"alert\" none\nparam 'radi' 6 0 30000\nparam 'inhi' 3 \"truce\"\n"
    "action \"reset\" none\nparam 'eoca' 3 \"reset seen\"\n"
    "action \"calm seen\" none\naction \"reset seen\" none\naction \"truce\" none\n";
// These values go to scripted_action, so they must keep the order in which guard_script lists its
// actions.
enum { GUARD, GUARDS, CALM, ALERT, RESET, CALM_SEEN, RESET_SEEN, TRUCE };

// units[0] and units[1] are the guards and units[2] is the enemy, following the order of the
// marker rows.
struct guard_world : attack_world {
    guard_world() : attack_world(guard_markers, guard_script) {}
    // The enemy's edge this far from the guard point (a lone unit's group has no radius).
    void enemy_edge(i32 edge) { place_unit(units[2], 4096 + edge, 4096); }
    // 'subs' is where the action keeps its state between runs, 0 for calm and 1 for alert. Writing
    // it lets a test start from either state without playing out the run that leads there.
    void set_previous(i32 state) { map_action_set_parameter(scripted_action(GUARD), 'subs', parameter_integers, 1, &state); }
    i32 previous() const
    {
        // Neither state is -7, so a read that stores nothing fails a comparison with 0 or 1
        // instead of passing for calm.
        i32 state = -7;
        map_action_get_i32(scripted_action(GUARD), 'subs', parameter_integers, &state, 0);
        return state;
    }
    // One run; the draws it took.
    i32 run()
    {
        // Targets from an earlier run are dropped first, so guards_attack reports just the orders
        // given by this run.
        for (i16 unit : units) forget_target(unit);
        // The number of draws is found by comparing the generator's seed before and after the run,
        // so nothing else may draw in between.
        const u32 before = get_global_random_seed();
        run_action(GUARD);
        return global_draws_between(before, get_global_random_seed());
    }
    bool guards_attack() const { return target(units[0]) == units[2] && target(units[1]) == units[2]; }
};

TEST(Guard, an_enemy_in_the_wavering_band_alerts_the_guards_when_the_draw_falls_below_the_chance)
{
    guard_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.enemy_edge(6144);  // inner 2048, outer 10240: chance 0x4000 - 4096 x 0x4000 / 8192 = 8192
    // The distance is taken to the edge of the enemy's group, not to its centre. The groups are
    // built here to confirm a radius of 0; a larger one would bring the edge nearer than 6144 and
    // raise the chance above 8192.
    build_spatial_groups();
    for (i16 g = get_first_spatial_group(); g != -1; g = get_spatial_group(g)->next)
        if (get_spatial_group(g)->team == 1) ASSERT_EQ(get_spatial_group(g)->radius, 0);
    i32 alerted = 0, calm = 0;
    for (u32 n = 1; n <= 60; n++) {
        // The product wraps at 32 bits, and since the factor is odd, no two values of n give the
        // same seed.
        const u32 seed = n * 2654435761u;
        SCOPED_TRACE(seed);
        set_global_random_seed(seed);
        // The draw is taken here first, then the same seed is set again so that the action draws
        // the very same number. A draw of 8191 should alert the guards, while 8192 should leave
        // them calm.
        const bool expected = global_random() < 8192;
        set_global_random_seed(seed);
        // Each round must start calm, because guards already alert stay so in the band without a
        // draw.
        w.set_previous(0);
        EXPECT_EQ(w.run(), 1);
        EXPECT_EQ(w.previous(), expected ? 1 : 0);
        EXPECT_EQ(w.guards_attack(), expected);
        (expected ? alerted : calm)++;
    }
    // Both outcomes have to turn up among the 60 seeds, or the loop would have tested one side of
    // the chance alone.
    EXPECT_GT(alerted, 0);
    EXPECT_GT(calm, 0);
}

TEST(Guard, the_state_follows_the_nearest_enemy_edge_without_drawing_outside_the_band)
{
    // The edges lie on either side of the band. At 1000 the enemy is inside the inner radius of
    // 2048, so the alert is certain. At 10240 the chance has fallen to 0x4000 - 8192 x 0x4000 /
    // 8192 = 0, and the outer radius itself already counts as outside. At 6144 the result depends
    // on the previous state, so starting from 1 it stays 1 with no draw.
    struct band_case {
        const char *what;
        i32 edge, previous, expected;
        bool guards_attack;
    } cases[] = {
        {"inside the inner radius", 1000, 0, 1, true},
        {"once alert, the wavering band keeps it", 6144, 1, 1, true},
        {"past inner + 8192", 2048 + 8192 + 1, 1, 0, false},  // also past the outer radius
        {"at the outer radius", 10240, 1, 0, false},
    };
    // One world serves all the cases, so each has to set both the enemy's place and the previous
    // state before its run.
    guard_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    for (const band_case &c : cases) {
        SCOPED_TRACE(c.what);
        w.enemy_edge(c.edge);
        w.set_previous(c.previous);
        EXPECT_EQ(w.run(), 0);
        EXPECT_EQ(w.previous(), c.expected);
        EXPECT_EQ(w.guards_attack(), c.guards_attack);
    }
    // No guard left: calm, and nothing drawn even in the band.
    w.enemy_edge(6144);
    // Calm at 6144 is the very setting that costs one draw while guards live, so a count of 0
    // below is due to their absence.
    w.set_previous(0);
    delete_monster(w.units[0], 0);
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), 0);
}

TEST(Guard, calm_is_handed_to_the_calm_action_once_and_lost_guards_trigger_the_reset)
{
    guard_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // The enemy still stands at its marker (30000, 30000), far beyond the outer radius of 10240,
    // so this run is calm without a draw. The script gives no 'subs', so it also covers a first
    // run with no stored state.
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(active(CALM_SEEN));
    u16 subjects[4] = {};
    // The calm action's script has no 'subj' of its own: the guard action passes it the guards, as
    // unit identifiers rather than monster indexes.
    EXPECT_EQ(map_action_get_parameters(scripted_action(CALM), 'subj', parameter_units, subjects, 4), 2);
    EXPECT_EQ(subjects[0], get_monster(w.units[0])->identifier);
    EXPECT_EQ(w.previous(), 0);

    quiet(CALM_SEEN);
    // The state was 0 already and no guard is missing, so the calm action must not run a second
    // time.
    EXPECT_EQ(w.run(), 0);
    EXPECT_FALSE(active(CALM_SEEN));

    // Alert before; now calm with a guard lost: the reset, not the calm action.
    w.set_previous(1);
    // One guard is left alive, so this is a reduced group and not the empty one, which has no one
    // to give orders to.
    delete_monster(w.units[1], 0);
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(active(RESET_SEEN));
    EXPECT_FALSE(active(CALM_SEEN));
}

TEST(Guard, an_inhibited_alert_action_falls_back_to_calm)
{
    guard_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    w.enemy_edge(1000);
    // "truce" is named in the alert action's 'inhi', so its success bars the alert. The enemy at
    // 1000 would otherwise alert the guards without a draw.
    map_action_succeed(scripted_action(TRUCE));
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.previous(), 0);
    EXPECT_TRUE(active(CALM_SEEN));
    EXPECT_FALSE(w.guards_attack());
}

// ---------------------------------------------------------------- harass

constexpr i16 FETCHED_KIND = 12;

// Harasser 1000 at (8192, 8192), a second 1001 beside it; enemy 1002 placed by each test.
const std::string harass_markers = unit_marker_row(0, 2, 8192, 8192) + unit_marker_row(1, 1, 60000, 60000);
// The harass action is number 0 and "lost" is number 1. An active "lost" therefore shows that the
// casualty list in 'casu' was fired.
const std::string harass_script = "action \"harass\" 'girl'\nparam 'subj' 2 1000 1001\nparam 'casu' 3 \"lost\"\n"
                                  "action \"lost\" none\n";

struct harass_world : attack_world {
    harass_world() : attack_world(harass_markers, harass_script) {}
    harass_globals globals() const
    {
        // Starting from zeros makes a block that could not be read show up as one with no units.
        harass_globals g{};
        map_action_get_fixed_bytes(scripted_action(0), '#glo', i32(sizeof(g)), &g);
        return g;
    }
    void store(const harass_globals &g)
    {
        map_action_set_parameter(scripted_action(0), '#glo', parameter_bytes, i32(sizeof(g)), &g);
    }
    // The block as a first run builds it, with the first unit in the state given.
    harass_globals prepared(i16 state, bool waypoint, world_point2d point = {0, 0})
    {
        // A real first run fills in the unit indexes, identifiers and flags, so a test changes
        // just what it is about. What comes back is a copy: it has no effect until store() puts it
        // into the action. Call this while the enemy is still at its distant marker, or the setup
        // run would already react to it.
        run_action(0);
        harass_globals g = globals();
        g.units[0].state = state;
        // With a count of 1 the second harasser drops out of the block and cannot disturb what the
        // first one does.
        g.count = 1;
        if (waypoint) {
            g.flags |= HARASS_HAS_WAYPOINT;
            g.waypoint = point;
        }
        return g;
    }
};

enum order_seen { no_order, move_order, attack_order };

order_seen order_of(i16 unit, i16 enemy)
{
    // The target is checked first because a unit sent to attack may have waypoints as well; that
    // still counts as an attack.
    if (attack_world::target(unit) == enemy) return attack_order;
    return get_monster(unit)->waypoint_count > 0 ? move_order : no_order;
}

TEST(Harass, each_state_meets_the_enemy_by_where_it_stands_and_which_way_it_faces)
{
    // The enemy stands east of the harasser, so a facing of 32768 looks straight at it and 0 turns
    // its back. A dx of 512 is close and 8192 is near but not close. With the enemy at 512 an idle
    // unit circles if it is being faced; if it is behind, it attacks a melee enemy and falls back
    // from a ranged one.
    struct state_case {
        const char *what;
        i16 state;
        i32 enemy_dx;      // from the harasser along x; 0 for no enemy near
        angle enemy_facing;
        bool melee;        // the enemy's kind fights hand to hand
        bool waypoint;     // 5000 to the west
        i16 expected;
        order_seen order;
    } cases[] = {
        {"idle with nothing near stays idle", harass_idle, 0, 0, false, false, harass_idle, no_order},
        {"idle with a far waypoint returns to it", harass_idle, 0, 0, false, true, harass_returning, move_order},
        {"returning, done once within reach", harass_returning, 0, 0, false, false, harass_idle, no_order},
        {"close in front: circle to the rear", harass_idle, 512, 32768, false, false, harass_approaching, move_order},
        {"close behind a ranged group: fall back", harass_idle, 512, 0, false, false, harass_falling_back, move_order},
        {"close behind a melee group: attack", harass_idle, 512, 0, true, false, harass_attacking, attack_order},
        {"not close: approach with an attack", harass_idle, 8192, 0, false, false, harass_approaching, attack_order},
        {"falling back, not close: attack again", harass_falling_back, 8192, 0, false, false, harass_approaching,
            attack_order},
        {"finishing keeps attacking", harass_finishing, 512, 0, false, false, harass_finishing, attack_order},
        {"attacking without melee target falls back", harass_attacking, 512, 32768, false, false,
            harass_falling_back, no_order},
        {"attacking, not close, keeps attacking", harass_attacking, 8192, 0, false, false, harass_attacking,
            attack_order},
        {"any state with nothing near goes idle", harass_approaching, 0, 0, false, false, harass_idle, no_order},
    };
    for (const state_case &c : cases) {
        SCOPED_TRACE(c.what);
        harass_world w;
        ASSERT_TRUE(w.ready()) << w.world->problem;
        const i16 unit = w.units[0], enemy = w.units[2];
        // The melee mark goes on a new kind given to the enemy alone, so the kind it had before
        // stays as it was.
        if (c.melee) {
            const i16 melee = w.new_kind(5);
            get_monster_definition(melee)->melee_mark = 1;
            w.set_kind(enemy, melee);
        }
        // The block is prepared before the enemy is moved in, so the setup run meets nobody. Where
        // enemy_dx is 0 the enemy simply stays at its marker.
        harass_globals g = w.prepared(c.state, c.waypoint, {8192 - 5000, 8192});
        if (c.enemy_dx) place_unit(enemy, 8192 + c.enemy_dx, 8192, c.enemy_facing);
        // Waypoints and target left by the setup run are wiped, so order_of sees what the tested
        // run ordered.
        get_monster(unit)->waypoint_count = 0;
        attack_world::forget_target(unit);
        w.store(g);
        EXPECT_EQ(w.run_action(0), 0);
        EXPECT_EQ(w.globals().units[0].state, c.expected);
        EXPECT_EQ(order_of(unit, enemy), c.order);
    }
}

TEST(Harass, the_rear_point_swings_round_the_enemy_away_from_its_facing)
{
    // The enemy at (8704, 8192) faces west, straight at the harasser: the point
    // swings 12288 past its facing, at 3072 from it; from the enemy's side it swings further.
    struct rear_case {
        const char *what;
        world_point2d unit;
        // The angle runs from the enemy to the point: the unit's own bearing, moved 12288 further
        // from the enemy's facing. At (8704, 7680) the bearing is 49152, giving 61440; at (8704,
        // 8704) it is 16384, giving 4096. Straight in front there is no nearer side, and the swing
        // goes to the positive one, 45056.
        i32 expected_angle;
    } cases[] = {
        {"straight in front", {8192, 8192}, 32768 + 12288},
        {"at its right side", {8704, 8192 - 512}, 32768 + 16384 + 12288},
        {"at its left side", {8704, 8192 + 512}, 32768 - 16384 - 12288},
    };
    for (const rear_case &c : cases) {
        SCOPED_TRACE(c.what);
        harass_world w;
        ASSERT_TRUE(w.ready()) << w.world->problem;
        const i16 unit = w.units[0], enemy = w.units[2];
        harass_globals g = w.prepared(harass_idle, false);
        place_unit(enemy, 8704, 8192, 32768);
        place_unit(unit, c.unit.x, c.unit.y);
        get_monster(unit)->waypoint_count = 0;
        w.store(g);
        w.run_action(0);
        // This must stop the test on failure, since the next line reads the waypoint at count - 1.
        ASSERT_GT(get_monster(unit)->waypoint_count, 0);
        // The last waypoint is the destination; any before it are merely steps on the path.
        const world_point2d to = get_monster(unit)->waypoints[get_monster(unit)->waypoint_count - 1];
        const i32 dx = to.x - 8704, dy = to.y - 8192;
        EXPECT_NEAR(std::sqrt(double(dx) * dx + double(dy) * dy), 3072, 4);
        // The point is stored in whole units, so small errors are allowed: 4 in distance, and 96
        // in angle, about half a degree.
        EXPECT_LE(absolute_angle_difference(arctangent(dx, dy), angle(c.expected_angle)), 96);
    }
}

TEST(Harass, units_lost_fire_the_casualty_list_once_and_with_none_left_it_is_finished)
{
    harass_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    EXPECT_EQ(w.run_action(0), 0);
    EXPECT_EQ(w.globals().count, 2);
    EXPECT_EQ(w.globals().flags & HARASS_STARTED, HARASS_STARTED);
    delete_monster(w.units[0], 0);
    EXPECT_EQ(w.run_action(0), 0);
    EXPECT_TRUE(active(1));
    EXPECT_EQ(w.globals().count, 1);
    // With the flag cleared, the next run shows whether the same loss is reported twice.
    quiet(1);
    EXPECT_EQ(w.run_action(0), 0);
    EXPECT_FALSE(active(1));
    delete_monster(w.units[1], 0);
    // Losing the last unit fires the list once more and ends the action, where the earlier runs
    // returned 0 to go on.
    EXPECT_EQ(w.run_action(0), MAP_ACTION_FINISHED);
    EXPECT_TRUE(active(1));
}

TEST(Harass, a_corrupt_state_block_from_the_map_is_checked_before_use)
{
    harass_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    harass_globals g = w.prepared(harass_idle, false);
    // Of the four entries below just the first should survive. Each of the others breaks a single
    // rule, so one missing check would leave a count above 1.
    g.count = 4;
    // This is not the action's own index; the run must put the right one back.
    g.action = 1999;
    g.units[0].target_object = 9000;                         // outside the objects: forgotten
    g.units[1] = {999, 0x8001, 0, harass_idle, -1};          // no such unit slot: dropped
    g.units[2] = g.units[0];
    g.units[2].state = 9;                                    // no such state: dropped
    g.units[3] = g.units[0];
    g.units[3].identifier = u16(g.units[3].identifier + 1);  // stale: dropped
    g.flags |= HARASS_HAS_WAYPOINT;
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int.
    // The difference from the unit's x of 8192 does not fit 32 bits either, yet the waypoint must
    // still be seen as far away, which is why the unit ends up returning.
    g.waypoint = {-2147483647 - 1, 2147483647};              // as far as 32 bits go
    w.store(g);
    EXPECT_EQ(w.run_action(0), 0);
    // Dropped entries count as lost units, so the casualty list fires although no monster was
    // deleted.
    EXPECT_TRUE(active(1));
    harass_globals after = w.globals();
    EXPECT_EQ(after.count, 1);
    EXPECT_EQ(after.units[0].target_object, -1);
    EXPECT_EQ(after.action, scripted_action(0));
    EXPECT_EQ(after.units[0].state, harass_returning);

    // The block now holds one valid unit, so a count of 30000 must be cut down before it is used
    // to walk the entries.
    after.count = 30000;
    w.store(after);
    EXPECT_EQ(w.run_action(0), 0);
    EXPECT_LE(w.globals().count, 1);
}

// Items lying in the field: projectile kinds added straight into their group.
struct field_items {
    i16 body = -1;
    explicit field_items(const attack_world &w) : body(w.world->object_definition_index("body")) {}
    i16 kind(i16 item_kind, i16 item_class) { return new_test_projectile_kind(item_kind, item_class); }
    i16 item(i16 projectile_kind, i32 x, i32 y)
    {
        object_creation creation = test_object_creation(body, x, y, 0);
        const i16 object = new_object(&creation);
        // A failed creation gives a negative index, which is returned untouched so that the caller
        // can check it.
        if (object >= 0) {
            get_object(object)->kind = object_kind_projectile_item;
            // For an object of this kind, owner_index holds the projectile kind, which is how the
            // item's kind and class are found.
            get_object(object)->owner_index = projectile_kind;
            get_object(object)->flags &= ~OBJECT_HIDDEN;  // lying in the open
        }
        return object;
    }
};

TEST(Harass, skirmishers_fetch_class_8_items_before_class_6_and_nearer_within_a_class)
{
    harass_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    get_monster_definition(w.kind)->fetched_item_kind = FETCHED_KIND;
    field_items items(w);
    ASSERT_GE(items.body, 0);
    // The arguments are the item kind and then the class. "other" has a class worth fetching but
    // the wrong kind; "plain" has the right kind but class 2, which is neither 8 nor 6.
    const i16 arrows = items.kind(FETCHED_KIND, 6), bolts = items.kind(FETCHED_KIND, 8), other = items.kind(3, 8),
              plain = items.kind(FETCHED_KIND, 2);
    const i16 near_plain = items.item(plain, 8192, 9000);
    const i16 near_other = items.item(other, 8192, 8800);
    const i16 far_arrow = items.item(arrows, 8192, 14000), near_arrow = items.item(arrows, 8192, 12000);
    const i16 bolt = items.item(bolts, 8192, 16000);
    const i16 hidden_bolt = items.item(bolts, 8192, 8700);
    // At 508 away this would be the nearest bolt of all, so it proves that hidden items are passed
    // over.
    get_object(hidden_bolt)->flags |= OBJECT_HIDDEN;
    items.item(bolts, 8192 + 30000, 8192);  // beyond the harass radius
    ASSERT_GE(bolt, 0);

    EXPECT_EQ(w.run_action(0), 0);
    harass_globals g = w.globals();
    EXPECT_EQ(g.units[0].state, harass_fetching);
    // The bolt is 7808 away and the nearer arrow 3808, yet class 8 comes first. With the bolt
    // taken, the second unit gets the arrow at 12000 rather than the one at 14000.
    EXPECT_EQ(g.units[0].target_object, bolt);
    EXPECT_EQ(g.units[1].state, harass_fetching);
    EXPECT_EQ(g.units[1].target_object, near_arrow);
    (void)far_arrow;
    (void)near_plain;
    (void)near_other;

    // Fetching an item that vanished: idle again, free to look anew.
    delete_object(bolt);
    EXPECT_EQ(w.run_action(0), 0);
    g = w.globals();
    // The unit goes idle in this run and does not turn to the remaining arrow at once, while the
    // other unit keeps its own errand.
    EXPECT_EQ(g.units[0].state, harass_idle);
    EXPECT_EQ(g.units[0].target_object, -1);
    EXPECT_EQ(g.units[1].state, harass_fetching);
}

TEST(Harass, point_in_circle_is_strict_and_holds_for_far_points)
{
    // The test is distance squared < radius squared, which needs 64 bits. For (30000, 0) and 50000
    // it is 900000000 < 2500000000; in signed 32 bits the right side would turn negative and the
    // point would seem outside. For (40000, 40000) the sum is 3200000000, between 56000 squared,
    // 3136000000, and 56600 squared, 3203560000.
    struct circle_case {
        world_point2d point;
        i32 radius, expected;
    } cases[] = {
        {{3, 4}, 5, 0},           // on the circle
        {{3, 3}, 5, 1},
        {{5, 0}, 5, 0},
        {{50000, 0}, 50001, 1},   // squares past 32 bits
        {{40000, 40000}, 56000, 0},
        {{40000, 40000}, 56600, 1},
        {{-2000000000, 0}, 100, 0},
        {{0, 0}, 46341, 1},       // the radius squared is past 31 bits
        {{30000, 0}, 50000, 1},
        {{-46340, 0}, 46341, 1},
        {{46341, 0}, 46341, 0},
    };
    for (const circle_case &c : cases)
        EXPECT_EQ(point_in_circle(c.point, {0, 0}, c.radius), c.expected) << c.point.x << "," << c.point.y;
}

} // namespace
