// Sprites: small camera-facing animated quads (particles, smoke, trails,
// ground tufts). Types come from 'spri' tags; instances from a pool, which
// projectiles and particle groups fill and place; each sprite's animation
// runs on its type's sequences. The drawing (render/sprite_drawing) lists the
// animated ones and draws those in view through one shared atlas texture.
// The tick never reads a sprite's animation, its draw-list slot or the atlas.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

struct world_point3d;

// Sprite flags.
constexpr u8 SPRITE_VISIBLE = 0x1;     // alive and animated
constexpr u8 SPRITE_IN_VIEW = 0x4;
constexpr u8 SPRITE_PLACED = 0x8;      // inside the map's grid
constexpr u8 SPRITE_EXPENDABLE = 0x10;
constexpr u8 SPRITE_FOGGED = 0x20;     // hidden where its cell is under fog
constexpr u8 SPRITE_GROUND = 0x40;

// A sprite of the pool; lives in memory only.
struct sprite {
    i32 x, y, z;
    angle facing;
    u8 flags;
    u8 unused_15;
    u8 colors[4];           // tint, 255 = unchanged
    i16 draw_slot;          // -1 when not listed
    i16 type;               // -1: free
    u16 next, previous;     // the owner's circular list
    i32 ticks_left;         // in the current frame of the animation
    u32 last_update;        // game time of the last animation step
    i32 lifetime;           // ticks or loops left, as the sequence counts them
    i16 variant;
    i16 frame;
    i16 scale;              // 256 = 1
    bool time_stored;
};

// 65534 records: an index is handed out as an i16 holding its u16 value, so
// -1 (0xFFFF) is never a sprite.
constexpr i32 MAXIMUM_SPRITES = 65534;
constexpr i32 MAXIMUM_SPRITE_TYPES = 1024;

// The 'spri' tag: this head, F frame sources, S sequences, then each
// sequence's six per-frame arrays of 32-bit values in order (frame source
// index, duration, colour × 4, rotation, interpolation step, size).
struct sprite_type_header {
    u32 frame_source_count;
    u32 sequence_count;
    u32 total_weight;       // run time
    u32 unused_12;
    u32 sprite_tag;         // run time
    u32 frame_sources;      // run time, zero in the tag
    u32 sequences;          // run time, zero in the tag
};
static_assert(sizeof(sprite_type_header) == 28);
inline constexpr byte_swap_code sprite_type_header_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<sprite_type_header>(sprite_type_header_descriptor));

// Each frame source of the tag: its quad and where its texels are (the
// drawing's record, render/sprite_drawing.h).
constexpr u32 SPRITE_FRAME_SOURCE_SIZE = 128;

constexpr u32 SPRITE_SEQUENCE_COUNTS_LOOPS = 0x2;
constexpr u32 SPRITE_SEQUENCE_COUNTS_TICKS = 0x4;

struct sprite_sequence {
    u32 frame_count;
    u32 weight;
    u32 lifetime;           // ticks or loops
    u32 flags;
    u32 arrays[6];          // run time, zero in the tag
};
static_assert(sizeof(sprite_sequence) == 40);
inline constexpr byte_swap_code sprite_sequence_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -101};
static_assert(byte_swap_descriptor_covers<sprite_sequence>(sprite_sequence_descriptor));
constexpr i32 SPRITE_SEQUENCE_ARRAY_VALUES = 9;  // 32-bit values per frame over the six arrays

void initialize_sprites_for_new_map();
void dispose_sprites();

// The sprite type of a 'spri' tag, loading it on first use; -1 when the tag
// is missing, does not hold together, or 1024 types are loaded.
i16 get_sprite_index(tag sprite_tag);
i32 get_sprite_type_count();
// The type's sequence count (0 for none) and a sequence's frame count.
i32 get_sprite_sequence_count(i16 type);
i32 get_sprite_frame_count(i16 type, i16 variant);
// A sequence's flags (0 for none) and a type's tag (NONE_TAG for none).
u32 get_sprite_sequence_flags(i16 type, i16 variant);
tag get_sprite_type_tag(i16 type);

// A sprite of the type (variant -1: drawn by weight from the local generator)
// from the pool; -1 for an unknown type or when the pool is empty.
i16 new_sprite(i16 sprite_type, i16 variant);
void delete_sprite(i16 sprite);
// Deletes every sprite of the owner's circular list.
void delete_sprite_list(i16 owner);
// Links the sprite into the owner's list (both stay where they are drawn).
void join_sprite_list(i16 owner, i16 sprite);
// The live sprite, nullptr for none.
sprite *get_sprite(i16 sprite);
// The record of a pool slot, live or free (nullptr past the pool), and the
// slot after the highest ever used since the pool was reset: for the drawing's walks.
sprite *get_sprite_record(u16 slot);
i32 get_sprite_high_slot();
// Number of sprites in use.
i32 get_sprite_count();
// Keeps the animation flag, adds the caller's flags and moves the sprite to
// the point; flag 8 is set when the point lies inside the map's grid.
void place_sprite(i16 sprite, const world_point3d &location, u16 flags);
// Advances its animation by the ticks (-1: the game ticks since its last
// step); 1 when it has run out, else 0.
i32 animate_sprite(i16 sprite, i16 ticks);
// Deletes every sprite carrying the expendable flag.
void delete_expendable_sprites();
// Deletes the sprites standing in cells x0..x1-1, y0..y1-1 that carry the flag.
void delete_sprites_in_cells(i32 x0, i32 y0, i32 x1, i32 y1, u16 flag);
// Live sprites carrying all the flags.
i32 count_sprites_with_flags(u16 flags);
