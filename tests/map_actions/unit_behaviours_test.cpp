// The six unit behaviour procedures together: their draws from the global
// generator run by run, and a scripted game of all six that plays the same
// way twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/crc.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/monster_waves.h"
#include "map_actions/pursuit.h"
#include "map_actions/suicide_units.h"
#include "support/map_action_builder.h"
#include "support/demo_valley.h"
#include "support/test_game.h"
#include "support/test_map.h"
#include "units/spatial_groups.h"
#include "world/markers.h"
#include "support/unit_behaviour_world.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

// Team 0: units 1000-1007 along y 8192; team 1: units 1008-1015 along y 20480.
const std::string markers = unit_marker_row(0, 8, 4096, 8192) + unit_marker_row(1, 8, 4096, 20480);

// Pairs a script with the generator draws it must cost. The draws are compared as whole vectors,
// so a case needs exactly as many numbers as draws_per_run is given runs, eight here.
struct draw_case {
    const char *what;
    std::string script;
    std::vector<i32> draws;  // per engine run, from the first
};

// Units walk a fixed step towards their last waypoint each tick: the game is
// the procedures', not the movement's.
void walk_units()
{
    // Slots below high_index may be free, so a null monster is passed over rather than ending the
    // loop.
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        monster_data *monster = get_monster(i);
        object_data *body = monster ? get_object(monster->object) : nullptr;
        if (!body || monster->waypoint_count == 0) continue;
        // Only the last waypoint is aimed at. A path with corners is walked straight to its end,
        // through whatever lies between.
        const world_point2d goal = monster->waypoints[monster->waypoint_count - 1];
        const i32 dx = goal.x - body->position.x, dy = goal.y - body->position.y;
        const i32 step = 32;
        // Each axis is limited to 32 on its own: with dx 100 and dy -10 the unit moves by 32 and
        // -10, then by 32 and 0. The last step is the exact remainder, so the unit lands on the
        // goal and cannot overshoot it.
        place_unit(i, body->position.x + (dx > step ? step : dx < -step ? -step : dx),
            body->position.y + (dy > step ? step : dy < -step ? -step : dy));
        // dx and dy were measured before the step, so the waypoints are cleared one tick after the
        // unit reaches the goal, not on the tick it arrives.
        if (dx == 0 && dy == 0) monster->waypoint_count = 0;
    }
}

// Runs the script's actions through the engine's own update, from game time 3.
std::vector<i32> draws_per_run(unit_behaviour_world &w, i32 runs)
{
    std::vector<i32> draws;
    for (i32 run = 0; run < runs; run++) {
        // The seed is read on both sides of map_actions_update alone, so anything drawn while the
        // units walk below stays out of the count.
        const u32 before = get_global_random_seed();
        map_actions_update();
        draws.push_back(global_draws_between(before, get_global_random_seed()));
        // Eight ticks pass between runs, so the updates fall at game times 3, 11, 19 and so on,
        // and a unit can cover at most 256 per axis from one run to the next.
        for (i32 tick = 0; tick < 8; tick++) {
            walk_units();
            w.game.game_time++;
        }
    }
    return draws;
}

TEST(UnitBehaviours, each_procedure_draws_from_the_global_generator_as_it_always_has)
{
    // In the first four cases the first run draws once for each unit in 'subj' (3, 2, 3 and 3),
    // while 'knot' and 'moma' draw nothing in any run. 'mean' and 'invi' draw again in the seventh
    // run, 8 and 6 times, which is why the cases are followed for eight runs.
    const draw_case cases[] = {
        {"'suic' with 'dela'", "action \"s\" 'suic' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002\nparam 'dela' 5 200000\n",
            {3, 0, 0, 0, 0, 0, 0, 0}},
        {"'assa' with 'dela'", "action \"a\" 'assa' mode 2 initially_active\nparam 'subj' 2 1000 1001\nparam 'dela' 5 3\n",
            {2, 0, 0, 0, 0, 0, 0, 0}},
        {"'mean'", "action \"m\" 'mean' mode 2 initially_active\nparam 'subj' 2 1000 1001 1002\nparam 'wayp' 13 8192 12288 2048 2048\n",
            {3, 0, 0, 0, 0, 0, 8, 0}},
        {"'invi'", "action \"i\" 'invi' mode 2 initially_active\nparam 'invi' 2 1008\nparam 'subj' 2 1000 1001 1002\n"
                   "param 'wayp' 13 8192 12288 2048 2048\n",
            {3, 0, 0, 0, 0, 0, 6, 0}},
        {"'knot'", "action \"k\" 'knot' mode 2 initially_active\nparam '#glo' 1 record knot\narrival 20000 4096\nradius 1024\n"
                   "waiting \"w\" none none\naction \"w\" none\nparam 'subj' 2 1000 1001\n",
            {0, 0, 0, 0, 0, 0, 0, 0}},
        {"'moma'", "action \"o\" 'moma' mode 2 initially_active\nparam 'subj' 2 1000 1001\nparam 'dest' 13 16384 16384\n",
            {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Units draw their speeds when they are placed.
        set_global_random_seed(0x600D);
        unit_behaviour_world w(markers, c.script);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // Index 8 is unit 1008, the first of team 1's row and the one the 'invi' case names. It is
        // hidden in every case, so all six start from the same units.
        set_monster_invisible(w.units[8], true);
        const std::vector<i32> draws = draws_per_run(w, 8);
        std::string shown;
        for (i32 d : draws) shown += std::to_string(d) + " ";
        EXPECT_EQ(draws, c.draws) << shown;
    }
}

}  // namespace

namespace {

// All six at once: suicide runners and assassins of team 0 against team 1,
// meandering and hunting units, two partnered knots trading the units in
// their circles, and a shift of two units onto a point.
const std::string all_six =
    "action \"suicide\" 'suic' mode 2 initially_active\nparam 'subj' 2 1000 1001\nparam 'dela' 5 100000\n"
    "param 'deth' 5 2\n"
    "action \"assassins\" 'assa' mode 2 initially_active\nparam 'subj' 2 1002\n"
    "action \"meander\" 'mean' mode 2 initially_active\nparam 'subj' 2 1009 1010 1011\nparam 'thre' 0\n"
    "param 'wayp' 13 8192 12288 2048 24576\n"
    "action \"hunt\" 'invi' mode 2 initially_active\nparam 'invi' 2 1008\nparam 'subj' 2 1003 1004\n"
    "param 'wayp' 13 4096 20480 12288 16384\n"
    "action \"east\" 'knot' mode 2 initially_active\nparam '#glo' 1 record knot\narrival 6144 8192\nradius 1536\n"
    "in_play \"wave e\" none none\npartner \"west\"\nexchange_pending 1\nhold_time 16\n"
    "action \"west\" 'knot' mode 2 initially_active\nparam '#glo' 1 record knot\narrival 24576 4096\nradius 1536\n"
    "in_play \"wave w\" none none\npartner \"east\"\n"
    "action \"wave e\" none\nparam 'subj' 2 1005\n"
    "action \"wave w\" none\nparam 'subj' 2 1006\n"
    "action \"shift\" 'moma' mode 0 initially_active delay_first delay 40\nparam 'subj' 2 1012 1013\n"
    "param 'dest' 13 16384 12288\n";

// Folds what the game can differ in into one number: the generator's seed, then the units in index
// order, then the first six actions. The order of the updates is part of the result, so both games
// must walk the same slots in the same sequence.
u32 digest_of_the_game()
{
    u32 crc;
    crc_start(&crc);
    // With the seed included, one draw too many shows at once, even before it has changed what a
    // unit does.
    const u32 seed = get_global_random_seed();
    crc_update(&crc, &seed, 4);
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster) continue;
        // The fields are widened into a plain array of u32, so no padding bytes of monster_data
        // reach the checksum.
        const u32 words[] = {monster->identifier, monster->flags, u32(monster->target), monster->waypoint_count,
            u32(monster->action)};
        crc_update(&crc, words, sizeof(words));
        if (const object_data *body = get_object(monster->object)) crc_update(&crc, &body->position, sizeof(body->position));
    }
    // Indices 0 to 5 are the actions from "suicide" to "west" in script order. The two waves and
    // the shift come after them and show through the units they affect, hashed above.
    for (i32 n = 0; n < 6; n++) {
        i16 count = 0;
        // The state is hashed as raw bytes, so a value that differs between two equal games, such
        // as a pointer, would make the digests differ. An action without '#glo' adds only its
        // flags.
        const u8 *state = map_action_get_bytes(scripted_action(n), '#glo', &count);
        if (state) crc_update(&crc, state, count);
        const map_action *action = get_map_action(scripted_action(n));
        if (action) crc_update(&crc, &action->flags, 4);
    }
    return crc;
}

std::vector<u32> play_all_six()
{
    std::vector<u32> digests;
    // Seeded before the world is built, because placing the units already draws from the
    // generator.
    set_global_random_seed(0xF11B);
    unit_behaviour_world w(markers, all_six);
    // EXPECT and an early return are used because ASSERT needs a function returning void. The
    // empty result then fails the caller's check for 60 digests.
    EXPECT_TRUE(w.ready()) << (w.world ? w.world->problem : "");
    if (!w.ready()) return digests;
    set_monster_invisible(w.units[8], true);
    for (i32 tick = 0; tick < 480; tick++) {
        map_actions_update();
        update_monsters();
        w.game.game_time++;
        // Ticks 0, 8, 16 up to 472 are recorded, which makes 60 digests out of 480 ticks.
        if ((tick & 7) == 0) digests.push_back(digest_of_the_game());
    }
    return digests;
}

TEST(UnitBehaviours, a_game_of_all_six_plays_the_same_way_twice)
{
    // Both games run in one process, so anything the first leaves behind that affects the second
    // also shows as a difference.
    const std::vector<u32> first = play_all_six();
    const std::vector<u32> second = play_all_six();
    ASSERT_EQ(first.size(), 60u);
    ASSERT_EQ(second.size(), first.size());
    // Stops at the first digest that differs, since later ones would differ as a consequence.
    // Digest i belongs to tick 8 * i, so a failure at 5 points to tick 40.
    for (std::size_t i = 0; i < first.size(); i++) ASSERT_EQ(first[i], second[i]) << "engine run " << i;
    // The game does move: the state is not the same from start to end.
    EXPECT_NE(first.front(), first.back());
}

}  // namespace

namespace {

// The demo's behaviour valley, played headless for forty seconds.
TEST(UnitBehaviours, on_the_demo_behaviour_valley_squads_run_gates_trade_searchers_hunt_and_reinforcements_move)
{
    temporary_tag_folder folder("kest-demo-behaviours");
    std::string problem;
    ASSERT_TRUE(load_demo_valley_for_units(&folder, true, &problem, DEMO_BEHAVIOUR_VALLEY_MESH_TAG)) << problem;
    test_game game{game_kind_local};
    set_global_random_seed(0xDE30);
    const std::vector<i16> placed = place_test_units();
    initialize_spatial_groups();
    initialize_spatial_groups_for_new_map();
    const i16 squad = map_action_named("suicide squad"), east = map_action_named("east gate");
    const i16 searchers = map_action_named("searchers"), reinforce = map_action_named("reinforce");
    ASSERT_NE(squad, NONE);
    ASSERT_NE(east, NONE);
    ASSERT_NE(searchers, NONE);
    ASSERT_NE(reinforce, NONE);
    const marker_data *reinforcement = get_marker_by_identifier(UNIT_MARKER_TYPE, 3113);
    ASSERT_NE(reinforcement, nullptr);
    // A copy, because the marker itself is expected to move: the same pointer is read again after
    // the game and compared with this.
    const world_point3d waiting_at = reinforcement->position;
    i16 gate_unit = NONE;
    for (i16 unit : placed)
        if (get_monster(unit)->identifier == 3108) gate_unit = unit;
    ASSERT_NE(gate_unit, NONE);

    // Filled in the order of placed, which the check after the game walks again to match each
    // runner with its start.
    std::vector<world_point2d> squad_start;
    for (i16 unit : placed)
        if (get_monster(unit)->identifier >= 3100 && get_monster(unit)->identifier <= 3102)
            squad_start.push_back({get_object(get_monster(unit)->object)->position.x,
                get_object(get_monster(unit)->object)->position.y});
    ASSERT_EQ(squad_start.size(), 3u);
    bool exchanged = false, came_west = false;
    for (u32 tick = 0; tick < 1200; tick++) {
        game.game_time = tick;
        map_actions_update();
        update_monsters();
        // The eastern gate's footman is sent west and comes in there.
        if (const monster_data *traded = get_monster(gate_unit)) {
            const object_data *body = get_object(traded->object);
            // The flag stays set once the unit has been in play inside the square around (6144,
            // 18432), with x between 4096 and 8192 and y between 16384 and 20480. Where it goes
            // afterwards does not matter, nor does its position while it is out of play.
            if (!(traded->flags & MONSTER_FLAG_OUT_OF_PLAY) && std::abs(body->position.x - 6144) < 2048 &&
                std::abs(body->position.y - 18432) < 2048)
                came_west = true;
        }
        monster_wave_globals knot{};
        // Looked at on every tick and remembered, because the gate may have left the sending-out
        // state by the time the game ends.
        if (map_action_get_fixed_bytes(east, '#glo', i32(sizeof(knot)), &knot) && knot.state == monster_waves_sending_out)
            exchanged = true;
    }
    suicide_globals squad_state{};
    EXPECT_TRUE(map_action_get_fixed_bytes(squad, '#glo', i32(sizeof(squad_state)), &squad_state));
    // The squad ran: each of its footmen is well away from where it stood.
    i32 k = 0;
    for (i16 unit : placed) {
        const monster_data *monster = get_monster(unit);
        if (!monster || monster->identifier < 3100 || monster->identifier > 3102) continue;
        const object_data *runner = get_object(monster->object);
        // Squared distances are compared, which spares a root: 1500 on both axes gives 4500000 and
        // passes the limit of 4194304, while 1400 on both gives 3920000 and fails. The products
        // are i64 because a difference above 46340 squared no longer fits in 32 bits.
        const i64 dx = runner->position.x - squad_start[k].x, dy = runner->position.y - squad_start[k].y;
        EXPECT_GT(dx * dx + dy * dy, i64(2048) * 2048) << monster->identifier;
        k++;
    }
    EXPECT_TRUE(exchanged);
    pursuit_globals hunt{};
    ASSERT_TRUE(map_action_get_fixed_bytes(searchers, '#glo', i32(sizeof(hunt)), &hunt));
    EXPECT_EQ(hunt.pursuer_count, 2);
    EXPECT_NE(reinforcement->position.x, waiting_at.x);
    EXPECT_TRUE(came_west);
    unload_test_map();
}

}  // namespace
