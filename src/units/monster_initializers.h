// Monster initializers: the veterans carried between the levels of a series,
// and the captains' unit trading before a game starts.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct new_game_parameter_data;

constexpr u32 MONSTER_INITIALIZER_SIZE = 104;
constexpr u32 MAXIMUM_MONSTER_INITIALIZERS = 400;
constexpr i32 MONSTER_INITIALIZER_NAME_LENGTH = 20;

// 104 bytes, big-endian when stored ("monster initializer").
struct monster_initializer {
    i16 monster_index;          // the unit that took this veteran in this game, -1 none
    u8 unused_2[2];
    u32 player_identifier;
    u32 unit_type_keys[2];      // the unit definition's own tag and its monster tag
    i8 experience;
    i8 games_survived;
    i8 appearance;              // the object's tint >> 3
    u8 name_index;
    u8 unused_20[64];
    char name[MONSTER_INITIALIZER_NAME_LENGTH];  // NUL-terminated within the 20 bytes
};
static_assert(sizeof(monster_initializer) == MONSTER_INITIALIZER_SIZE);
inline constexpr byte_swap_code monster_initializer_descriptor[] = {
    BYTE_SWAP_GROUP, 1, -2, 2, -4, -4, -4, 4, 64, 20, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<monster_initializer>(monster_initializer_descriptor));

// Start-up: false (after reporting kind 8) when the buffers cannot be allocated.
bool initialize_monster_initializers();
void dispose_monster_initializers();

void reset_monster_initializers();
// New map: no record is taken in this game yet, and no team has points left over.
void mark_monster_initializers_unused();
void backup_monster_initializers();
void restore_monster_initializers();

// The records of a film or saved game (big-endian). At most 400 are taken; a
// trailing part of a record is ignored; more than 400 are reported (kind 10).
void load_monster_initializers(const void *data, u32 size);
// The records a new recording must carry, big-endian: a buffer (free with
// dispose_pointer) or NULL, and its byte size (count × 104). With the new
// game's parameters it hands what the new-map sequence will leave (the backup
// when the game restores it, none when the series starts afresh); without,
// the current records.
void get_monster_initializer_data(void **data, u32 *size, const new_game_parameter_data *parameters);
const monster_initializer *get_monster_initializers(i16 *count);

// Game end: stores the surviving units of human players, best first.
void capture_veteran_monsters();
// The best stored veteran for the unit type; NULL when there is none.
monster_initializer *find_monster_initializer(i16 unit_type);

// ---- unit trading ----

constexpr i32 MAXIMUM_UNIT_SELECTION_ENTRIES = 16;
constexpr i32 MAXIMUM_UNIT_SELECTION_ROWS = 8;
constexpr u32 UNIT_SELECTION_TRADEABLE = 0x1;

struct unit_selection_entry {
    u32 flags;
    i16 palette_index;   // ordinal of the first palette entry of the type
    i16 unit_type;       // unit definition index
    i16 current_count;
    i16 minimum;
    i16 maximum;
    i16 point_cost;      // 0 when the definition's is below 1
};

i32 compare_unit_selection_entries(const void *a, const void *b);
// The team's unit types (16 entries allocated; free with dispose_pointer), or
// NULL for team -1 or no memory. The count handed back is at most 8.
unit_selection_entry *gather_unit_selection(i16 team, i16 *count);
// The unit placement command's executor.
void place_team_units(i16 team, i16 count, const u16 *counts, bool fill);
// The points the team has not spent on its last placement (0 at new map).
i32 get_team_points_left(i16 team);
