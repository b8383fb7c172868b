// 'knot': waves of units brought in where the arrival circle is clear, and
// the units at two partnered points exchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_actions/ambient_life.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/monster_waves.h"
#include "support/unit_behaviour_world.h"
#include "units/monsters.h"
#include "world/markers.h"

namespace {

// Everything not given here starts at zero: no waves in either list, the idle state, no exchange
// pending. The action fields must be set to NONE by hand, because zero is a real action index and
// would name the first action in the script.
monster_wave_globals knot_record(i32 x, i32 y, i32 radius, i32 hold = 0)
{
    monster_wave_globals g = {};
    g.arrival = {x, y};
    g.radius = radius;
    g.hold_time = hold;
    g.start_action = NONE;
    g.partner = NONE;
    return g;
}

// The arguments are positions in the test's script, and a negative one becomes NONE. So wave(2, 4)
// lists its units in action 2, has action 4 for its completion and has no destination.
monster_wave wave(i32 subject, i32 completion = -1, i32 destination = -1)
{
    return {subject < 0 ? i16(NONE) : scripted_action(subject), completion < 0 ? i16(NONE) : scripted_action(completion),
        destination < 0 ? i16(NONE) : scripted_action(destination)};
}

// Returns a copy of the knot's state record, so a test that changes it must store it again with
// set_globals. ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is
// recorded and the test goes on.
monster_wave_globals knot_state(const unit_behaviour_world &w, i32 n)
{
    monster_wave_globals g{};
    EXPECT_TRUE(w.globals(&g, n));
    return g;
}

// Reads the position from the unit's body, not from its marker, so a test can check that both were
// moved.
world_point2d unit_at(i16 unit)
{
    const object_data *body = get_object(get_monster(unit)->object);
    return {body->position.x, body->position.y};
}

// Markers whose units have not been made yet.
void unmake_units(const unit_behaviour_world &w, std::vector<i16> units)
{
    // The marker is found through the unit's index, so the lookup must come before data_index is
    // overwritten. Each unit passed in needs a marker, as the result is used without a check.
    for (i16 unit : units) {
        marker_data *marker = get_marker_by_data_index(UNIT_MARKER_TYPE, u16(unit));
        delete_monster(unit, 0);
        marker->data_index = NO_MARKER_DATA;
    }
    (void)w;
}

// Knot 0 and 1 ('knot'), wave subjects 2 and 3, an arrival list 4, a start action 5.
const std::string two_knots = "action \"east\" 'knot'\naction \"west\" 'knot'\n"
                              "action \"wave a\" none\nparam 'subj' 2 1000 1001\n"
                              "action \"wave b\" none\nparam 'subj' 2 1002\n"
                              "action \"arrived\" none\naction \"starting\" none\n";

// Covers a knot with no '#glo' parameter and one whose '#glo' is only three bytes, too short for a
// state record.
TEST(MonsterWaves, a_knot_without_its_state_record_ends_at_once_and_changes_nothing)
{
    for (const char *shipped : {"", "param '#glo' 1 hex 01 02 03\n"}) {
        unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096), std::string("action \"east\" 'knot'\n") + shipped);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        // Counted before the run, so that a knot which added a state record of its own would be
        // noticed.
        const i16 parameters = get_map_action(scripted_action(0))->parameter_count;
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
        EXPECT_EQ(get_map_action(scripted_action(0))->parameter_count, parameters);
    }
    // Counts outside 0..16 make the record unreadable too.
    for (i16 count : {i16(17), i16(-1)}) {
        // 17 and -1 are the values just outside the accepted range on either side.
        SCOPED_TRACE(count);
        unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096), two_knots);
        ASSERT_TRUE(w.ready()) << w.world->problem;
        monster_wave_globals g = knot_record(8192, 8192, 1024);
        g.waiting_count = count;
        w.set_globals(g);
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
        // The record is built afresh so that in_play_count is its only bad value; otherwise the
        // waiting count left from above could cause the same result.
        g = knot_record(8192, 8192, 1024);
        g.in_play_count = count;
        w.set_globals(g);
        EXPECT_EQ(w.run(), MAP_ACTION_FINISHED);
    }
}

TEST(MonsterWaves, a_wave_of_markers_without_units_is_made_centred_on_the_arrival_point)
{
    // Markers 1000 at (0, 0) and 1001 at (1000, 0): centre (500, 0); arrival (5000, 5000).
    unit_behaviour_world w("marker type 3 palette_index 0 position 0 0 0 facing 0\n"
                           "marker type 3 palette_index 0 position 1000 0 0 facing 0\n" +
                               unit_marker_row(1, 1, 20480, 20480),
        two_knots);
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // Only the two units of the wave are unmade. The third stays at (20480, 20480), far outside
    // the circle of radius 1024, and does not hold the wave back.
    unmake_units(w, {w.units[0], w.units[1]});
    monster_wave_globals g = knot_record(5000, 5000, 1024, 0);
    g.waiting[0] = wave(2, 4);
    g.waiting_count = 1;
    g.start_action = scripted_action(5);
    w.set_globals(g);

    EXPECT_EQ(w.run(), 0);  // the circle is clear: the wave comes in
    g = knot_state(w, 0);
    EXPECT_EQ(g.state, monster_waves_bringing_in);
    EXPECT_EQ(g.change_time, w.game.game_time);
    const marker_data *first = get_marker_by_identifier(UNIT_MARKER_TYPE, 1000);
    const marker_data *second = get_marker_by_identifier(UNIT_MARKER_TYPE, 1001);
    // The whole wave is shifted by arrival minus centre: (5000 - 500, 5000 - 0) = (4500, 5000).
    // The marker at x 0 goes to 4500 and the one at x 1000 goes to 5500, so their spacing is kept.
    // The units are then made at the moved markers.
    EXPECT_EQ(first->position.x, 4500);
    EXPECT_EQ(first->position.y, 5000);
    EXPECT_EQ(second->position.x, 5500);
    ASSERT_NE(first->data_index, NO_MARKER_DATA);
    EXPECT_EQ(unit_at(i16(first->data_index)), (world_point2d{4500, 5000}));
    EXPECT_EQ(unit_at(i16(second->data_index)), (world_point2d{5500, 5000}));

    // Hold time 0: the next run (8 ticks later) completes the arrival; with
    // no partner the knot is done on the run after.
    EXPECT_EQ(w.run_later(), 0);
    g = knot_state(w, 0);
    EXPECT_EQ(g.state, monster_waves_idle);
    // A completed arrival moves the wave from the waiting list to the list in play and starts its
    // completion action, here action 4.
    EXPECT_EQ(g.waiting_count, 0);
    EXPECT_EQ(g.in_play_count, 1);
    EXPECT_EQ(g.exchange_pending, 0u);
    EXPECT_TRUE(scripted_action_active(4));
    EXPECT_EQ(w.run_later(), MAP_ACTION_SUCCESS | MAP_ACTION_FINISHED);
}

TEST(MonsterWaves, units_in_the_circle_hold_the_next_wave_back_and_the_move_keeps_units_on_the_map)
{
    // 1000-1001 the wave (far west), 1002 a stranger standing in the circle.
    unit_behaviour_world w(unit_marker_row(0, 2, 1024, 1024) + unit_marker_row(1, 1, 32000, 30000),
        "action \"east\" 'knot'\naction \"unused\" none\naction \"wave a\" none\nparam 'subj' 2 1000 1001\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // The arrival point is at the map's corner: the wave's east unit would land past it.
    monster_wave_globals g = knot_record(32767, 30000, 2048, 100);
    g.waiting[0] = wave(2);
    g.waiting_count = 1;
    w.set_globals(g);
    for (i32 run = 0; run < 3; run++) EXPECT_EQ(w.run_later(), 0);
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_idle);  // any team's unit blocks it
    delete_monster(w.units[2], 0);
    EXPECT_EQ(w.run_later(), 0);
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_bringing_in);
    // The wave's units stand 512 apart, so each lands 256 from the centre. The west one comes to
    // 32767 - 256 = 32511; the east one would come to 33023, past the edge, and is held at 32767.
    EXPECT_EQ(unit_at(w.units[0]), (world_point2d{32767 - 256, 30000}));
    EXPECT_EQ(unit_at(w.units[1]).x, 32767);  // stopped at the edge
    EXPECT_EQ(get_monster(w.units[1])->flags & MONSTER_FLAG_OUT_OF_PLAY, 0u);
    // Held for 100 ticks.
    for (i32 run = 0; run < 12; run++) w.run_later();
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_bringing_in);
    // Runs are 8 ticks apart. Twelve of them make 96 ticks, still short of the hold time of 100;
    // this thirteenth makes 104 and ends the hold.
    w.run_later();
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_idle);
}

// Knot "east" (0) at (4096, 4096) has wave a (1000, 1001) in play; "west" (1)
// at (24576, 24576) has wave b (1002) in play; both partnered.
struct exchange_world : unit_behaviour_world {
    // Only east has an exchange pending; west just names east as its partner. The records are left
    // unset when the world did not load, so each test must check ready() before it relies on them.
    exchange_world()
        : unit_behaviour_world(unit_marker_row(0, 2, 4096, 4096) + unit_marker_row(1, 1, 24576, 24576), two_knots)
    {
        if (!ready()) return;
        monster_wave_globals east = knot_record(4096, 4096, 2048), west = knot_record(24576, 24576, 2048);
        east.in_play[0] = wave(2);
        east.in_play_count = 1;
        east.partner = scripted_action(1);
        east.exchange_pending = 1;
        west.in_play[0] = wave(3);
        west.in_play_count = 1;
        west.partner = scripted_action(0);
        set_globals(east, 0);
        set_globals(west, 1);
    }
};

// A failed read and an empty list both give an empty vector, since a count of zero or less copies
// nothing.
std::vector<u16> subject_list(i32 n)
{
    u16 identifiers[400];
    const i32 count = map_action_get_parameters(scripted_action(n), 'subj', parameter_units, identifiers, 400);
    return std::vector<u16>(identifiers, identifiers + (count > 0 ? count : 0));
}

TEST(MonsterWaves, partners_exchange_the_units_in_their_circles_and_bring_them_in_at_the_other_point)
{
    exchange_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // Both circles empty: the exchange waits.
    for (i16 unit : w.units) place_unit(unit, 16384, 16384);
    EXPECT_EQ(w.run_later(0), 0);
    // The request stays pending, so a later run can try the exchange again.
    EXPECT_EQ(knot_state(w, 0).exchange_pending, 1u);
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_idle);

    // Units back in both circles: both knots send them out.
    place_unit(w.units[0], 4096, 4096);
    place_unit(w.units[1], 4608, 4096);
    place_unit(w.units[2], 24576, 24576);
    // Unit lists hold identifiers, not unit indices, so the expected values are converted here.
    const u16 a0 = get_monster(w.units[0])->identifier, a1 = get_monster(w.units[1])->identifier;
    const u16 b0 = get_monster(w.units[2])->identifier;
    // Only east is run, yet west changes state as well: the knot with the pending exchange sets
    // both sides going.
    EXPECT_EQ(w.run_later(0), 0);
    monster_wave_globals east = knot_state(w, 0), west = knot_state(w, 1);
    EXPECT_EQ(east.state, monster_waves_sending_out);
    EXPECT_EQ(west.state, monster_waves_sending_out);
    // The wave has gone from the list in play back to the waiting list, now with the partner as
    // its destination. Its subject list holds the units found in the circle.
    EXPECT_EQ(east.waiting_count, 1);
    EXPECT_EQ(east.in_play_count, 0);
    EXPECT_EQ(east.waiting[0].destination, scripted_action(1));
    EXPECT_EQ(subject_list(2), (std::vector<u16>{a0, a1}));
    EXPECT_EQ(subject_list(3), (std::vector<u16>{b0}));
    EXPECT_NE(get_monster(w.units[0])->flags & MONSTER_FLAG_OUT_OF_PLAY, 0u);
    EXPECT_NE(get_monster(w.units[2])->flags & MONSTER_FLAG_OUT_OF_PLAY, 0u);

    // After the hold each hands its wave to the other; then each brings it in.
    w.run_later(0);
    // East has already run at this tick and put wave a behind wave b in west's waiting list. West
    // now sends off its first entry, wave b, which leaves wave a with west and gives wave b to
    // east. East has not run since, so it is still idle.
    w.run(1);
    east = knot_state(w, 0);
    west = knot_state(w, 1);
    EXPECT_EQ(east.state, monster_waves_idle);
    EXPECT_EQ(west.waiting_count, 1);
    EXPECT_EQ(west.waiting[0].subject_action, scripted_action(2));
    EXPECT_EQ(east.waiting_count, 1);
    EXPECT_EQ(east.waiting[0].subject_action, scripted_action(3));
    w.run_later(1);
    EXPECT_EQ(knot_state(w, 1).state, monster_waves_bringing_in);
    EXPECT_EQ(get_monster(w.units[0])->flags & MONSTER_FLAG_OUT_OF_PLAY, 0u);
    const world_point2d arrived = unit_at(w.units[0]);
    // The wave's centre was x (4096 + 4608) / 2 = 4352, so the shift is 24576 - 4352 = 20224 and
    // the first unit lands at 4096 + 20224 = 24320, which is 24576 - 256.
    EXPECT_NEAR(arrived.x, 24576 - 256, 1);
    EXPECT_EQ(arrived.y, 24576);
    EXPECT_EQ(w.run_later(1), 0);  // with a partner a knot never finishes by itself
    EXPECT_EQ(w.run_later(1), 0);
}

TEST(MonsterWaves, an_exchange_sends_out_the_first_waiting_wave_and_waits_while_a_list_is_full)
{
    exchange_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    monster_wave_globals east = knot_state(w, 0);
    // A wave already waiting at east (wave b's action, no destination).
    east.waiting[0] = wave(3);
    east.waiting_count = 1;
    w.set_globals(east, 0);
    // East's own units stand in its circle, so the waiting wave cannot come in, and the pending
    // exchange goes ahead instead.
    w.run_later(0);
    east = knot_state(w, 0);
    EXPECT_EQ(east.state, monster_waves_sending_out);
    ASSERT_EQ(east.waiting_count, 2);
    EXPECT_EQ(east.waiting[0].subject_action, scripted_action(3));  // sent out first
    EXPECT_EQ(east.waiting[1].subject_action, scripted_action(2));

    // A full waiting list holds the exchange back.
    exchange_world full;
    ASSERT_TRUE(full.ready()) << full.world->problem;
    monster_wave_globals west = knot_state(full, 1);
    // It is the partner's list that is filled here, while east's own has room: east must look at
    // both sides before it sends its units out.
    for (monster_wave &entry : west.waiting) entry = wave(3);
    west.waiting_count = MAXIMUM_MONSTER_WAVES;
    west.state = monster_waves_bringing_in;  // so that it does not bring them in meanwhile
    west.hold_time = 1 << 30;
    full.set_globals(west, 1);
    full.run_later(0);
    EXPECT_EQ(knot_state(full, 0).state, monster_waves_idle);
    EXPECT_EQ(knot_state(full, 0).exchange_pending, 1u);
}

TEST(MonsterWaves, a_knot_that_is_its_own_partner_or_destination_keeps_its_waves)
{
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096), two_knots);
    ASSERT_TRUE(w.ready()) << w.world->problem;
    monster_wave_globals g = knot_record(4096, 4096, 2048, 0);
    g.partner = scripted_action(0);  // itself: no partner
    g.waiting[0] = wave(2, -1, 0);   // its own destination
    g.waiting_count = 1;
    // The state is set directly, so the test starts at the hand-over without an exchange before
    // it. With a hold time of 0 the next run acts on it.
    g.state = monster_waves_sending_out;
    w.set_globals(g);
    w.run_later();
    g = knot_state(w, 0);
    EXPECT_EQ(g.state, monster_waves_idle);
    ASSERT_EQ(g.waiting_count, 1);  // back in its own list, not lost
    EXPECT_EQ(g.waiting[0].subject_action, scripted_action(2));

    // A destination that is no knot (or no action) keeps the wave here, in play.
    g.waiting[0] = wave(2, -1, 2);
    g.state = monster_waves_sending_out;
    w.set_globals(g);
    w.run_later();
    g = knot_state(w, 0);
    EXPECT_EQ(g.waiting_count, 0);
    EXPECT_EQ(g.in_play_count, 1);

    // Sixteen waves in play and another arrives: the oldest is forgotten.
    for (i32 i = 0; i < MAXIMUM_MONSTER_WAVES; i++) g.in_play[i] = wave(3);
    g.in_play_count = MAXIMUM_MONSTER_WAVES;
    g.waiting[0] = wave(2);
    g.waiting_count = 1;
    g.state = monster_waves_bringing_in;
    w.set_globals(g);
    w.run_later();
    g = knot_state(w, 0);
    EXPECT_EQ(g.in_play_count, MAXIMUM_MONSTER_WAVES);
    EXPECT_EQ(g.in_play[MAXIMUM_MONSTER_WAVES - 1].subject_action, scripted_action(2));
    EXPECT_EQ(g.exchange_pending, 0u);  // no partner

    // States 1 and 2 with nothing waiting fall back to idle.
    g.waiting_count = 0;
    g.state = monster_waves_sending_out;
    w.set_globals(g);
    w.run_later();
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_idle);
}

TEST(MonsterWaves, units_in_a_circle_are_counted_exactly_for_any_radius_up_to_32)
{
    // 40 units in rows round (16384, 16384), one far off at (30000, 30000).
    std::string markers;
    // Four rows of ten units, 512 apart: x runs from 14336 to 18944 and y from 14336 to 15872.
    for (i32 row = 0; row < 4; row++) markers += unit_marker_row(i16(row & 1), 10, 14336, 14336 + 512 * row);
    markers += unit_marker_row(0, 1, 30000, 30000);
    unit_behaviour_world w(markers, "action \"east\" 'knot'\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    u16 identifiers[MAXIMUM_UNITS_IN_CIRCLE];
    // All 41 units lie within this radius, but the result stops at 32, so the identifier buffer is
    // never overrun.
    EXPECT_EQ(collect_units_in_circle({16384, 16384}, 100000, identifiers), 32);
    EXPECT_EQ(identifiers[0], get_monster(w.units[0])->identifier);
    // A radius past 46340 squares beyond 32 bits; the far unit is 19700 away.
    for (i16 unit : w.units) place_unit(unit, 100, 100);
    place_unit(w.units.back(), 19800, 100);
    // 60000 squared is 3,600,000,000, above the largest signed 32-bit value, 2,147,483,647. A
    // product that wrapped would turn negative and no unit would be counted.
    EXPECT_EQ(count_units_in_circle({100, 100}, 60000), 32);
    for (std::size_t i = 0; i + 1 < w.units.size(); i++) delete_monster(w.units[i], 0);
    EXPECT_EQ(count_units_in_circle({100, 100}, 60000), 1);
    // The last unit is at x 19800, exactly 19700 from the centre, and a unit on the edge of the
    // circle does not count.
    EXPECT_EQ(count_units_in_circle({100, 100}, 19700), 0);  // strictly inside
    get_object(get_monster(w.units.back())->object)->flags |= 0x200;
    EXPECT_EQ(count_units_in_circle({100, 100}, 60000), 0);  // hidden

    world_point2d centre;
    const world_point2d points[] = {{0, 0}, {1000, 0}, {-7, 3}};
    // The value returned, 500, is the distance from the centre to either point.
    EXPECT_EQ(points_center(2, points, &centre, 0), 500);
    EXPECT_EQ(centre, (world_point2d{500, 0}));
    // With 1 as the last argument the result is the middle of the points' extent: x (-7 + 1000) /
    // 2 = 496.5, cut to 496, and y (0 + 3) / 2 = 1.5, cut to 1. The average of the three x values
    // would be 331.
    points_center(3, points, &centre, 1);
    EXPECT_EQ(centre, (world_point2d{496, 1}));
    // With no points there is no centre, so it is set to (-1, -1) and 0 is returned.
    EXPECT_EQ(points_center(0, points, &centre, 0), 0);
    EXPECT_EQ(centre, (world_point2d{-1, -1}));
}

TEST(MonsterWaves, replacing_a_unit_list_in_a_nearly_full_buffer_keeps_the_old_list)
{
    unit_behaviour_world w(unit_marker_row(0, 1, 4096, 4096), two_knots);
    ASSERT_TRUE(w.ready()) << w.world->problem;
    const u16 shorter[] = {7};
    EXPECT_EQ(replace_action_unit_list(scripted_action(2), 'subj', parameter_units, shorter, 1), 1);
    EXPECT_EQ(subject_list(2), (std::vector<u16>{7}));
    // Fill the buffer with another action's parameter until little room is left.
    map_action_globals *g = get_map_action_globals();
    const i32 free_bytes = g->buffer_size - g->used_bytes;
    std::vector<u8> filler(std::size_t(free_bytes), 0);
    i32 size = free_bytes - 64;
    // One parameter has to fit a block, so a large buffer takes several filler actions. The size
    // also never exceeds the filler vector, which holds free_bytes bytes.
    if (size > MAXIMUM_MAP_ACTION_BLOCK_BYTES - 64) size = MAXIMUM_MAP_ACTION_BLOCK_BYTES - 64;
    // Ends with at most 64 bytes free. The 40 bytes held back each time leave space beside the
    // data, and the loop stops early if an action or its parameter cannot be made.
    while (g->buffer_size - g->used_bytes > 64) {
        i16 filler_action = create_map_action(NONE);
        if (filler_action < 0) break;
        const i32 room = g->buffer_size - g->used_bytes - 40;
        const i32 bytes = room < size ? room : size;
        if (bytes <= 0 || !map_action_set_parameter(filler_action, 'fill', parameter_bytes, bytes, filler.data())) break;
    }
    std::vector<u16> many(200, 9);
    // 200 identifiers of two bytes need 400 bytes, more than is left even with the old list's two
    // bytes given back. The call must return -1 without having removed the old list first.
    EXPECT_EQ(replace_action_unit_list(scripted_action(2), 'subj', parameter_units, many.data(), 200), -1);
    EXPECT_EQ(subject_list(2), (std::vector<u16>{7}));
}

}  // namespace

namespace {

TEST(MonsterWaves, the_kit_writes_a_knot_state_from_named_fields_with_actions_as_block_positions)
{
    // The record names "west" and "wave a" before the script defines them, so names must be
    // resolved against the whole script. By position, "arrived" is 0, "east" 1, "west" 2 and "wave
    // a" 3.
    unit_behaviour_world w(unit_marker_row(0, 2, 4096, 4096),
        "action \"arrived\" none\n"
        "action \"east\" 'knot'\nparam '#glo' 1 record knot\narrival 15000 15000\nradius 2048\nhold_time 16\n"
        "start_action \"arrived\"\nwaiting \"wave a\" \"arrived\" \"west\"\nwaiting \"wave a\" none none\n"
        "in_play none none \"east\"\npartner \"west\"\ncentring 1\n"
        "action \"west\" 'knot'\nparam '#glo' 1 record knot\narrival 20000 20000\nradius 1024\n"
        "action \"wave a\" none\nparam 'subj' 2 1000 1001\n");
    ASSERT_TRUE(w.ready()) << w.world->problem;
    monster_wave_globals g{};
    ASSERT_TRUE(w.globals(&g, 1));
    EXPECT_EQ(g.action, scripted_action(1));
    EXPECT_EQ(g.arrival, (world_point2d{15000, 15000}));
    EXPECT_EQ(g.radius, 2048);
    EXPECT_EQ(g.hold_time, 16);
    EXPECT_EQ(g.state, 0);
    EXPECT_EQ(g.start_action, scripted_action(0));
    ASSERT_EQ(g.waiting_count, 2);
    EXPECT_EQ(g.waiting[0].subject_action, scripted_action(3));
    EXPECT_EQ(g.waiting[0].completion_action, scripted_action(0));
    EXPECT_EQ(g.waiting[0].destination, scripted_action(2));
    EXPECT_EQ(g.waiting[1].completion_action, NONE);
    ASSERT_EQ(g.in_play_count, 1);
    EXPECT_EQ(g.in_play[0].destination, scripted_action(1));
    EXPECT_EQ(g.partner, scripted_action(2));
    EXPECT_EQ(g.centring, 1u);
    ASSERT_TRUE(w.globals(&g, 2));
    // Action fields that the script leaves out are written as NONE, not zero, which would name
    // "arrived".
    EXPECT_EQ(g.partner, NONE);
    EXPECT_EQ(g.start_action, NONE);
    EXPECT_EQ(g.waiting_count, 0);

    // The knot runs from it: the circle at (15000, 15000) is clear, so the first wave comes in.
    EXPECT_EQ(w.run(1), 0);
    EXPECT_EQ(knot_state(w, 1).state, monster_waves_bringing_in);
    // The wave's units start at x 4096 and 4608 with their centre at 4352, so the first lands 256
    // west of the arrival point, at 14744.
    EXPECT_EQ(unit_at(w.units[0]), (world_point2d{15000 - 256, 15000}));
}

TEST(MonsterWaves, the_kit_refuses_a_knot_state_it_cannot_write)
{
    // Each case is appended to one knot action, and problem is the part of the message that must
    // appear in the reported text.
    struct {
        const char *what;
        std::string lines;
        const char *problem;
    } cases[] = {
        {"an unknown record", "param '#glo' 1 record nope\n", "no record is named 'nope'"},
        {"an unknown action", "param '#glo' 1 record knot\npartner \"nowhere\"\n", "no action is named \"nowhere\""},
        {"a field without its values", "param '#glo' 1 record knot\narrival 5\n", "'arrival' takes 2 value(s)"},
        {"seventeen waves", "param '#glo' 1 record knot\n" + [] {
             std::string lines;
             for (i32 i = 0; i < 17; i++) lines += "waiting none none none\n";
             return lines;
         }(), "a wave list holds 16 entries"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> block;
        u32 count = 0;
        std::string problem;
        EXPECT_FALSE(build_map_action_block("action \"east\" 'knot'\n" + c.lines, &block, &count, &problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // A field line after the record's action ends belongs to nothing.
    std::vector<u8> block;
    u32 count = 0;
    std::string problem;
    // "radius" is a field the knot record knows, so the line is refused for its place after the
    // next action and not for its name.
    EXPECT_FALSE(build_map_action_block("action \"east\" 'knot'\nparam '#glo' 1 record knot\naction \"next\" none\n"
                                        "radius 5\n",
        &block, &count, &problem));
}

}  // namespace

namespace {

TEST(MonsterWaves, block_positions_still_name_the_knots_with_ambient_units_on_the_map)
{
    initialize_monster_ambient_life();
    initialize_monster_ambient_life_for_new_map();
    exchange_world w;
    ASSERT_TRUE(w.ready()) << w.world->problem;
    // These actions are created while the map is already loaded, after the knots' records have
    // stored their partners as action indices. They must not shift the script's actions, or the
    // partners would point elsewhere.
    for (i16 unit : w.units) get_monster(unit)->ambient_action = new_monster_ambient_action(unit, 'chic');
    // The script's actions sit at their places in the block.
    for (i32 n = 0; n < 6; n++) EXPECT_EQ(scripted_action(n), n);
    place_unit(w.units[2], 24576, 24576);
    w.run_later(0);
    EXPECT_EQ(knot_state(w, 0).state, monster_waves_sending_out);
    EXPECT_EQ(knot_state(w, 1).state, monster_waves_sending_out);
    // The plain index 1 is used on purpose: the stored destination must be the block position of
    // "west" itself.
    EXPECT_EQ(knot_state(w, 0).waiting[0].destination, 1);
}

}  // namespace
