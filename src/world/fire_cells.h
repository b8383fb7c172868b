// Fire cells: burning ground on maps that allow it. A burning cell damages what
// stands in it, spreads to its neighbours in weakening waves and scares units
// out of the way. All draws come from the global generator.
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"

// The mesh header flag of maps where fire burns.
constexpr u32 MAP_ALLOWS_FIRE = 0x01000000;

// Cell flag of a cell that has (or had) a fire cell. It stays when the fire
// goes out: burnt ground does not burn again.
constexpr u16 CELL_HAS_FIRE = 0x0200;

constexpr i16 MAXIMUM_FIRE_CELLS = 128;
constexpr u16 DIRECT_FIRE_STRENGTH = 0xFFFF;
constexpr u16 FIRE_STRENGTH_LOSS = 21845;  // per generation: at most three

// Element of the data array "fire cells"; memory only.
struct fire_cell {
    u16 identifier;
    u16 word;
    i16 x, y;                 // cell
    u16 strength;             // 0xFFFF lit directly, lower when spread
    i16 flame_group;          // local projectile group, -1 none
    i16 source_word;          // damage origin word
    i16 attacker;             // unit index
    i16 attacker_identifier;
    i16 lifetime;             // ticks left
};
static_assert(sizeof(fire_cell) == 20);

extern data_array fire_cell_data_array;

// Step 11 of the tick.
void update_fire_cells();

void initialize_fire_cells();
void initialize_fire_cells_for_new_map();
void dispose_fire_cells();

// Whether a live fire cell stands at the cell.
bool fire_cell_at(i16 cell_x, i16 cell_y);

// Sets the cell burning when its terrain catches (one global draw on a fire
// map when the cell has not burnt yet).
void ignite_cell(i16 source_word, i16 attacker, i16 attacker_identifier, i16 cell_x, i16 cell_y);

struct world_point3d;
// Plays the fire sound for the sound manager: (manager record, point, ambient
// sound definition, volume 0..).
typedef void (*fire_sound_play_proc)(void *manager, const world_point3d *point, i16 ambient_sound, i32 volume);
// Per frame, for the sound manager: the loudest fire near the listener is
// played through the callback while fewer than 7 channels are in use, and the
// channel counted. Needs the ambient sound 'amfi'.
void update_fire_sounds(void *manager, i16 *channels_in_use, fire_sound_play_proc play);
