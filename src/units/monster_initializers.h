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
