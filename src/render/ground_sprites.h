// Ground sprites: grass tufts and pebbles scattered over the terrain by
// greyscale density maps, one density per cell. Pure decoration: placed with
// the local generator seeded from the subsection, never read by the tick.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

constexpr i32 GROUND_SPRITE_SLOT_COUNT = 4;

// "ground sprites": four of these, then the density pictures (JPEG).
struct ground_sprite_slot {
    tag sprite_tag;
    u32 density_offset;   // in the tag data; 0 for an empty slot
    u32 density_size;     // 0 for none
    u32 density_map;      // run-time
    i16 tries_per_cell;
    u16 sprite_type;      // run-time, 0xFFFF none
    u8 unused_20[16];     // run-time, carried
    u8 unused_36[64];     // carried
};
static_assert(sizeof(ground_sprite_slot) == 100);
inline constexpr byte_swap_code ground_sprite_slot_descriptor[] = {-100, 1, -4, -4, -4, 4, -2, 18, 64, -101};
static_assert(byte_swap_descriptor_covers<ground_sprite_slot>(ground_sprite_slot_descriptor));

constexpr i32 GROUND_SPRITES_HEADER_SIZE = GROUND_SPRITE_SLOT_COUNT * i32(sizeof(ground_sprite_slot));
// Ground sprites are only loaded with this display option.
constexpr u16 GROUND_SPRITES_DISPLAY_OPTION = 0x10;
// Sprite flags of placed ground sprites: decoration, and ours to clear.
constexpr u16 GROUND_SPRITE_FLAGS = 0x2 | 0x40;

// Start-up: the four slots empty.
void initialize_ground_sprites();
// At map load, from the mesh loader: the ground sprites tag (the mesh's own tag
// when it names none). A slot whose picture cannot be used is skipped with a
// log line; the others still load.
void load_ground_sprites(tag sprites_tag);
void dispose_ground_sprites();

// The density 0..255 of the cell in a slot's map; -1 for a slot without map or
// sprite type, or a cell off the map.
i32 get_ground_sprite_density(i32 slot, i32 cell_x, i32 cell_y);
// The slot as loaded (run-time fields resolved); NULL outside 0..3.
const ground_sprite_slot *get_ground_sprite_slot(i32 slot);

// When the renderer builds and drops the terrain subsection (x, y) of 16 × 16 cells.
// The same subsection always gets the same sprites; the local generator is left
// where it was.
void populate_ground_sprites(i32 subsection_x, i32 subsection_y);
void clear_ground_sprites(i32 subsection_x, i32 subsection_y);
