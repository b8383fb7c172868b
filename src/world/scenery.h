// Scenery: trees, rocks, buildings and items placed on the map, each an object
// made from a scenery definition, as a shape of a collection or a skeletal
// model. Scenery may block the cells under it, animate, break and carry a flag.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/definitions.h"
#include "foundation/maths.h"

struct marker_data;
struct marker_palette_entry;
struct damage_definition;
struct damage_origin;

constexpr i16 MAXIMUM_SCENERY_DEFINITIONS = 1024;
constexpr i16 MAXIMUM_ANIMATED_SCENERY = 4096;

// scenery_definition flags
constexpr u32 SCENERY_SOLID = 0x1;
constexpr u32 SCENERY_RANDOM_FACING = 0x2;
constexpr u32 SCENERY_FLAG_POST = 0x8;
constexpr u32 SCENERY_MARKED_MODEL = 0x10;
constexpr u32 SCENERY_ANIMATED = 0x40;
constexpr u32 SCENERY_BLOCKS_CELLS = 0x80;
constexpr u32 SCENERY_MODEL_BASED = 0x400;
constexpr u32 SCENERY_MODEL_OPTION = 0x800;
constexpr u32 SCENERY_ACTIVATABLE_IN_MODE_1 = 0x2000;
constexpr u32 SCENERY_ACTIVATABLE_IN_MODE_0 = 0x4000;
constexpr u32 SCENERY_ACTIVATED = 0x8000;

// 128 bytes, big-endian in the tag ('scen').
struct scenery_definition {
    u32 flags;
    tag collection_reference_tag;    // 4 'core', shape scenery
    tag object_tag;                  // 8 'obje'
    tag projectile_tag;              // 12 'proj': an item standing for that projectile
    u16 flag_game_type;              // 16
    u16 flag_value;                  // 18
    u8 unused_20[4];
    tag damaged_group_tag;           // 24 'prgr'
    tag destroyed_group_tag;         // 28 'prgr'
    u8 unused_32[8];
    i16 idle_sequence;               // 40 (a model's animation)
    i16 destroyed_sequence;          // 42
    u8 unused_44[12];
    tag intact_model_tag;            // 56 'skmd'
    tag destroyed_model_tag;         // 60 'skmd'
    u8 unused_64[42];
    i16 intact_model;                // 106 run time
    i16 destroyed_model;             // 108 run time
    u8 unused_110[2];
    i16 damaged_group;               // 112 run time
    i16 destroyed_group;             // 114 run time
    u8 unused_116[4];
    i16 collection_reference;        // 120 run time
    u8 unused_122[2];
    i16 object_definition;           // 124 run time
    i16 projectile_definition;       // 126 run time, -1 none
};
static_assert(sizeof(scenery_definition) == 128);
inline constexpr byte_swap_code scenery_definition_descriptor[] = {BYTE_SWAP_GROUP, 1,
    -4, -4, -4, -4, -2, -2, 4, -4, -4, 8, -2, -2, 12, -4, -4, 42, -2, -2, 2, -2, -2, 4, -2, 2, -2, -2,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<scenery_definition>(scenery_definition_descriptor));

// "scenery" ('scen', version 2, 1024 definitions of 128 bytes).
extern definition_group scenery_definitions;
// The definition, NULL for a missing or not ready one.
const scenery_definition *get_scenery_definition(i16 definition_index);

// Element of the data array "anim. scenery"; memory only.
struct animated_scenery_data {
    u16 identifier;
    u16 flags;            // bit 0: plays backwards
    i16 object_index;
    u8 collection;
    u8 sequence;
    u8 frame;
    u8 phase;
    u8 ticks_per_frame;
    u8 unused;
    u32 ticks;
};
static_assert(sizeof(animated_scenery_data) == 16);
constexpr u16 ANIMATED_SCENERY_BACKWARDS = 0x1;
const animated_scenery_data *get_animated_scenery(i16 index);

void initialize_scenery();
void initialize_scenery_for_new_map();
void dispose_scenery();

// The object index, -1 when the object cannot be made. placement: position and
// the eight orientation words (the marker's layout from the position on).
struct scenery_placement {
    world_point3d position;
    u16 words[8];
};
i16 new_scenery(i16 definition_index, const scenery_placement *placement, i16 slot);

// The "Scenery" marker type's procedures.
void scenery_marker_palette_proc(marker_palette_entry *entry);
i16 place_scenery_marker(marker_data *marker);
// The palette entry's scenery definition index, -1 when it cannot be loaded.
i16 get_scenery_marker_definition(marker_palette_entry *entry);

// Tick step 14.
void update_animated_scenery();
// The element index, -1 when the array is full.
i16 new_animated_scenery(i16 object_index, u16 flags);
// Frees an "anim. scenery" element (-1 does nothing).
void delete_animated_scenery(i16 animated_scenery_index);

// Damage dealt to a scenery object (from deal_damage).
void damage_scenery(i16 object_index, const damage_definition *damage, damage_origin *origin);

// Marks the cells under a footprint as blocked (type 14), or clears the square
// back to type 6 and lets blocking scenery near it mark its cells again.
void mark_scenery_footprint(const world_point2d &point, i32 radius, bool mark);
// The footprint radius of a standing blocking scenery object (kind 1), -1 for
// any other object.
i32 get_blocking_scenery_radius(i16 object_index);

// Marks what a definition uses (groups, models, projectile) for preloading.
void mark_scenery_dependencies(i16 definition_index, i32 argument);
// The same for a scenery object's definition (its owner index).
void mark_scenery_object_dependencies(i16 definition_index);
