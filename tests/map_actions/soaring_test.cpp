// Soaring creatures ('soar', place_monster_aloft) and the sound-wait action ('soun').
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/ambient_life.h"
#include "map_actions/camera_actions.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/soaring.h"
#include "sound/sound_manager.h"
#include "support/map_action_builder.h"
#include "support/unit_map.h"
#include "support/world_fixture.h"
#include "support/sound_calls.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace {

// Units of the test kind placed as soaring creatures: each gets its 'soar'
// action and record through new_monster, as a map's would.
struct flock {
    test_world world;
    std::vector<i16> birds;
    // The definition must carry 'soar' before the units are placed, because placing them is what
    // gives them their action and record. If the world, the players or the definition is missing,
    // the constructor returns early and leaves birds empty, so a test has to check the size before
    // it indexes.
    explicit flock(i32 count, i16 blocks = 2)
        : world(unit_map(blocks, blocks, unit_marker_row(0, count, 2048, 2048)), unit_map_object_definitions())
    {
        if (!world.loaded || !make_test_players({0, 1})) return;
        monster_definition *kind = get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG));
        if (!kind) return;
        initialize_monster_ambient_life();
        initialize_monster_ambient_life_for_new_map();
        kind->ambient_life = 'soar';
        // Seeding before the placement makes any draw it takes the same on each run of the tests.
        set_global_random_seed(0x5EED);
        birds = place_test_units();
        // Units placed from this definition after the flock would otherwise soar as well.
        kind->ambient_life = u32(NONE);
    }
    // k counts within the flock; birds turns it into the monster index. The result points at the
    // live record, so tests can set the timers through it.
    soaring_record *record(std::size_t k) { return static_cast<soaring_record *>(get_monster_ambient_record(birds[k])); }
    object_data *body(std::size_t k) { return get_object(get_monster(birds[k])->object); }
};

// Finds the action that steers one unit by scanning the whole action table for a 'subj' equal to
// its identifier, not its index. An action without a subject fails the count check and is passed
// over; NONE comes back when nothing matches.
i16 action_of(i16 unit)
{
    const u16 identifier = get_monster(unit)->identifier;
    for (i16 i = 0; i < MAXIMUM_MAP_ACTIONS; i++) {
        if (!get_map_action(i)) continue;
        u16 subject = 0;
        if (map_action_get_parameters(i, 'subj', parameter_units, &subject, 1) == 1 && subject == identifier) return i;
    }
    return NONE;
}

} // namespace

TEST(Soaring, a_new_creature_is_lifted_high_above_the_ground)
{
    flock birds(1);
    ASSERT_TRUE(birds.world.loaded) << birds.world.problem;
    ASSERT_EQ(birds.birds.size(), 1u);
    const object_data *body = birds.body(0);
    const i32 ground = mesh_height_at_point(body->position.x, body->position.y, HEIGHT_MODE_GROUND);
    // The lift is 1280 plus less than 512, so over ground at height 0 the creature starts between
    // 1280 and 1791.
    EXPECT_GE(body->position.z, ground + 1280);
    EXPECT_LT(body->position.z, ground + 1280 + 512);
    ASSERT_NE(birds.record(0), nullptr);
    EXPECT_EQ(birds.record(0)->movement_timer, 0) << "it chooses its way at its first run";
    EXPECT_EQ(birds.record(0)->action_timer, 0);
}

TEST(Soaring, each_run_glides_and_sends_the_creature_to_a_random_point_of_the_map)
{
    flock birds(3);
    ASSERT_TRUE(birds.world.loaded) << birds.world.problem;
    ASSERT_EQ(birds.birds.size(), 3u);
    game_globals->game_kind = game_kind_local;
    // The second is knocked flat and skipped; the third cannot move.
    get_monster(birds.birds[1])->action = monster_action_knocked_flat;
    // The travel time is a distance divided by speed, so this creature covers the case where that
    // division cannot be made.
    get_monster(birds.birds[2])->speed = 0;
    // A copy and not a pointer, since the check after the run needs the values from before it.
    const soaring_record second_before = *birds.record(1);

    // The first run: the gliding action's timer (the first draw), then a way.
    const u32 seed = 0x1234;
    set_global_random_seed(seed);
    // The draw is taken in advance and the seed put back, so the action meets this same value as
    // its own first draw.
    const i32 action_draw = global_random();
    set_global_random_seed(seed);
    EXPECT_EQ(execute_map_action(action_of(birds.birds[0])), 0);
    const monster_data *first = get_monster(birds.birds[0]);
    // A draw of 0 to 65535 scales to 0 to 29, giving a timer of 90 to 119; a draw of 32768 gives
    // 90 + 15 = 105.
    EXPECT_EQ(birds.record(0)->action_timer, 90 + ((action_draw * 30) >> 16));
    EXPECT_EQ(first->action_parameter, 22) << "gliding";
    ASSERT_GE(first->waypoint_count, 1);

    // With its gliding timer running and standing still, the way alone is
    // drawn: column, row, then x and y within the cell.
    birds.record(0)->action_timer = 60;
    get_object(first->object)->velocity = {0, 0, 0};
    set_global_random_seed(seed);
    // The four draws below must stay in this order, as each takes the next value of the sequence.
    // The scaling gives 0 to width - 2: with a width of 33, a draw of 32768 gives column 16.
    const i32 column = i32((i64(global_random()) * (get_mesh_width() - 1)) >> 16);
    const i32 row = i32((i64(global_random()) * (get_mesh_height() - 1)) >> 16);
    // The offset within the cell runs from 0 to 510, so the point stays short of the next cell's
    // edge.
    const i32 x = column * 512 + ((i32(global_random()) * 511) >> 16);
    const i32 y = row * 512 + ((i32(global_random()) * 511) >> 16);
    set_global_random_seed(seed);
    EXPECT_EQ(execute_map_action(action_of(birds.birds[0])), 0);
    first = get_monster(birds.birds[0]);
    // One run takes 30 off a timer: 60 - 30.
    EXPECT_EQ(birds.record(0)->action_timer, 30);
    ASSERT_GE(first->waypoint_count, 1);
    // The destination is the last waypoint, and the list may hold others before it.
    EXPECT_EQ(first->waypoints[first->waypoint_count - 1].x, x);
    EXPECT_EQ(first->waypoints[first->waypoint_count - 1].y, y);
    const object_data *body = birds.body(0);
    const i64 dx = x - body->position.x, dy = y - body->position.y;
    // The timer is the flying time less 60, so a new way is due before the old one is flown out. A
    // distance of 3000 at speed 20 gives 150 - 60 = 90.
    EXPECT_EQ(birds.record(0)->movement_timer, i64(isqrt64(u64(dx * dx + dy * dy))) / first->speed - 60);

    // Its subjects are its own: the other two have actions of their own.
    EXPECT_EQ(execute_map_action(action_of(birds.birds[1])), 0);
    // A skipped creature's timers do not even count down.
    EXPECT_EQ(birds.record(1)->action_timer, second_before.action_timer);
    EXPECT_EQ(birds.record(1)->movement_timer, second_before.movement_timer);
    EXPECT_EQ(execute_map_action(action_of(birds.birds[2])), 0);
    EXPECT_EQ(birds.record(2)->movement_timer, 0) << "no speed, no timer: sent again next run";

    // While it flies and glides, the timers only count down and nothing is drawn.
    get_monster(birds.birds[0])->action = monster_action_move;
    // Any movement will do here: a velocity of zero would make a new way due and cause draws.
    get_object(get_monster(birds.birds[0])->object)->velocity = {3, 0, 0};
    *birds.record(0) = {200, 100};
    // Each draw moves the seed on, so an unchanged seed after the run proves that nothing was
    // drawn.
    const u32 draws_seed = get_global_random_seed();
    EXPECT_EQ(execute_map_action(action_of(birds.birds[0])), 0);
    EXPECT_EQ(birds.record(0)->movement_timer, 170);
    EXPECT_EQ(birds.record(0)->action_timer, 70);
    EXPECT_EQ(get_global_random_seed(), draws_seed);
    // Standing still, its way is due again whatever the timer says.
    get_object(get_monster(birds.birds[0])->object)->velocity = {0, 0, 0};
    EXPECT_EQ(execute_map_action(action_of(birds.birds[0])), 0);
    EXPECT_NE(get_global_random_seed(), draws_seed);
    // Counting down alone would have left 170 - 30 = 140; another value shows that the timer was
    // set anew.
    EXPECT_NE(birds.record(0)->movement_timer, 140);
}

TEST(SoundWait, succeeds_once_the_sound_has_ended_and_plays_only_where_it_is_heard)
{
    // scripted_action(n) follows the order of the script: 0 is the cue, 1 has no 'soun', 2 gets
    // NONE, 3 plays at the unit, and 4 and 5 differ only by 'over'.
    test_world world(unit_map(2, 2, unit_marker_row(0, 1, 2048, 2048) +
                                        "action \"cue\" 'soun'\nparam 'soun' 11 0\n"
                                        "action \"none named\" 'soun'\n"
                                        "action \"minus one\" 'soun'\nparam 'soun' 11 0\n"
                                        "action \"at the unit\" 'soun'\nparam 'soun' 11 0\nparam 'subj' 2 1000\n"
                                        "action \"ordered away\" 'soun'\nparam 'soun' 11 0\nparam 'subj' 2 1000\n"
                                        "action \"ordered, over\" 'soun'\nparam 'soun' 11 0\nparam 'subj' 2 1000\nparam 'over' 0\n"),
        unit_map_object_definitions());
    ASSERT_TRUE(world.loaded) << world.problem;
    ASSERT_TRUE(make_test_players({0, 1}));
    const std::vector<i16> units = place_test_units();
    ASSERT_EQ(units.size(), 1u);
    const i32 sound = 3, none = NONE;
    // The script's sound 0 is replaced by index 3, so the index check further down cannot pass on
    // a zero left by default.
    for (i32 n : {0, 3, 4, 5}) map_action_set_parameter(scripted_action(n), 'soun', parameter_sounds, 1, &sound);
    map_action_set_parameter(scripted_action(2), 'soun', parameter_sounds, 1, &none);
    set_map_action_test_time(100);

    // Sounds are not heard yet: each lasts no time and the action succeeds at once.
    u32 played = last_played_sound()->count;
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    // played follows the expected total: it is raised where a sound must start and compared
    // unchanged where none may.
    EXPECT_EQ(last_played_sound()->count, ++played);
    EXPECT_FALSE(last_played_sound()->positioned) << "no subjects: heard everywhere";
    EXPECT_EQ(last_played_sound()->index, sound);
    // With no sound to wait for the action does not succeed, unlike a sound that lasts no time.
    EXPECT_EQ(execute_map_action(scripted_action(1)), 0);
    EXPECT_EQ(execute_map_action(scripted_action(2)), 0);
    EXPECT_EQ(last_played_sound()->count, played);
    EXPECT_EQ(execute_map_action(scripted_action(3)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(last_played_sound()->count, ++played);
    EXPECT_TRUE(last_played_sound()->positioned) << "at the unit";
    EXPECT_EQ(last_played_sound()->position.x, get_object(get_monster(units[0])->object)->position.x);

    // A unit under its player's orders is left alone: nothing plays, the wait is over at once.
    get_monster(units[0])->flags |= MONSTER_FLAG_PLAYER_ORDERED;
    EXPECT_EQ(execute_map_action(scripted_action(4)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(last_played_sound()->count, played);
    EXPECT_EQ(execute_map_action(scripted_action(5)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(last_played_sound()->count, ++played) << "'over' keeps it";

    // A sound still playing: the state is kept until the game time reaches its end.
    sound_action_state state = {};
    state.action = scripted_action(0);
    state.sound_index = sound;
    // The clock stands at 100, so the runs at 100, 101 and 102 must wait and the one at 103
    // succeeds: the end time itself counts as over.
    state.end_time = 103;
    ASSERT_TRUE(map_action_set_parameter(scripted_action(0), '#glo', parameter_bytes, sizeof state, &state));
    for (u32 t = 100; t < 103; t++) {
        set_map_action_test_time(t);
        EXPECT_EQ(execute_map_action(scripted_action(0)), 0) << t;
    }
    set_map_action_test_time(103);
    EXPECT_EQ(execute_map_action(scripted_action(0)), MAP_ACTION_SUCCESS);
    EXPECT_EQ(last_played_sound()->count, played) << "a kept state plays nothing again";
    map_action_parameter_reference reference;
    EXPECT_FALSE(map_action_find_parameter(&reference, scripted_action(0), PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, '#glo',
        parameter_bytes)) << "finished: the next run starts afresh";
}
