// 'knot': waves of units brought in at an arrival point one after another,
// each as soon as the arrival circle is clear, and the units standing at two
// partnered points exchanged between them. The state is a record the map
// stores with the action; the procedure cannot make one.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

#include <cstddef>

constexpr i32 MAXIMUM_MONSTER_WAVES = 16;
constexpr i32 MAXIMUM_WAVE_UNITS = 400;
constexpr i32 MAXIMUM_UNITS_IN_CIRCLE = 32;
constexpr u16 NO_WAVE_PARTNER = 0xFFFF;

enum monster_wave_state : u16 {
    monster_waves_idle = 0,
    monster_waves_bringing_in = 1,
    monster_waves_sending_out = 2,
};

// One list entry; the three are action indices (block positions), -1 none.
struct monster_wave {
    i16 subject_action;     // whose 'subj' lists the wave's unit-marker identifiers
    i16 completion_action;  // activated when the arrival or departure completes
    i16 destination;        // the 'knot' that receives the wave when it is sent out
};
static_assert(sizeof(monster_wave) == 6);

// The '#glo' state (type 1, never swapped: little-endian in the map).
struct monster_wave_globals {
    i16 action;
    u8 unused_2[2];
    world_point2d arrival;
    i32 radius;
    u16 state;
    u8 unused_18[2];
    u32 exchange_pending;
    u32 change_time;
    i32 hold_time;  // ticks
    u8 unused_32[4];
    i16 start_action;  // triggered when a wave starts to come in
    monster_wave waiting[MAXIMUM_MONSTER_WAVES];
    i16 waiting_count;
    monster_wave in_play[MAXIMUM_MONSTER_WAVES];
    i16 in_play_count;
    i16 partner;
    u8 unused_236[4];
    u32 centring;  // 0 the mean of the positions, else the middle of their bounding box
};
static_assert(sizeof(monster_wave_globals) == 244);
static_assert(offsetof(monster_wave_globals, state) == 16 && offsetof(monster_wave_globals, start_action) == 36);
static_assert(offsetof(monster_wave_globals, waiting) == 38 && offsetof(monster_wave_globals, waiting_count) == 134);
static_assert(offsetof(monster_wave_globals, in_play) == 136 && offsetof(monster_wave_globals, in_play_count) == 232);
static_assert(offsetof(monster_wave_globals, partner) == 234 && offsetof(monster_wave_globals, centring) == 240);

// 0 working, 6 done with nothing left and no partner, 4 without a state record.
i32 monster_waves_map_action(i16 action);
// Zeroes the record and fails: the state comes only with the map.
i32 build_monster_wave_globals(i16 action, monster_wave_globals *globals);
void set_monster_wave_state(monster_wave_globals *globals, u16 state);

// Identifiers of the units (every team) whose shown objects stand strictly
// inside the circle, in index order, at most 32 listed and counted.
i32 collect_units_in_circle(world_point2d centre, i32 radius, u16 *identifiers);
i32 count_units_in_circle(world_point2d centre, i32 radius);
// The centre of the wave's marker and unit positions; the number of positions used.
i32 monster_wave_center(i32 count, const u16 *identifiers, world_point2d *centre, u32 method);
// The spread (largest extent from the centre); (-1, -1) and 0 for no points.
i32 points_center(i32 count, const world_point2d *points, world_point2d *centre, u32 method);
void exchange_monster_waves(monster_wave_globals *a, monster_wave_globals *b);

// Replaces the action's own parameters of that tag and type (links not
// followed, empty ones too) by one holding the identifiers. The count, or -1
// leaving the old ones in place when the new list does not fit.
i32 replace_action_unit_list(i16 action, tag tag_code, i16 type, const u16 *identifiers, i32 count);

// List operations; each returns false, changing nothing, on a full or empty list.
bool append_waiting_wave(monster_wave_globals *globals, const monster_wave &entry);
bool append_wave_in_play(monster_wave_globals *globals, const monster_wave &entry);
bool remove_first_waiting_wave(monster_wave_globals *globals);
bool remove_first_wave_in_play(monster_wave_globals *globals);
