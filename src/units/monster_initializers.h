// Monster initializers: the units of a map, and those carried over between levels.
#pragma once

#include "foundation/basic_types.h"

// Keeps the surviving units for the next level.
void capture_veteran_monsters();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void reset_monster_initializers();
void backup_monster_initializers();
void restore_monster_initializers();

constexpr u32 MONSTER_INITIALIZER_SIZE = 104;
constexpr u32 MAXIMUM_MONSTER_INITIALIZERS = 400;

// The records of a film or saved game (size / 104 of them, big-endian).
void load_monster_initializers(const void *data, u32 size);
// The records for a new recording, big-endian: a buffer (free with
// dispose_pointer) or NULL, and its byte size (count × 104).
void get_monster_initializer_data(void **data, u32 *size);

// 104 bytes, big-endian when stored ("monster initializer").
struct monster_initializer {
    i16 monster_index;          // the unit that took this veteran in this game, -1 none
    u8 unused_2[2];
    u32 player_identifier;
    u32 unit_type_keys[2];
    i8 experience;
    i8 games_survived;
    i8 appearance;
    u8 name_index;
    u8 unused_20[64];
    char name[20];
};
static_assert(sizeof(monster_initializer) == MONSTER_INITIALIZER_SIZE);

// New map: no record is taken in this game yet.
void mark_monster_initializers_unused();
// The best stored veteran for the unit type, none when there is none.
// Least behaviour until veterans are kept: none.
monster_initializer *find_monster_initializer(i16 unit_type);
// The unit placement command's executor. Least behaviour: nothing is placed.
void place_team_units(i16 team, i16 count, const u16 *counts, bool fill);
