// Markers: the placements of a map (units, scenery, sound sources,
// projectiles, local projectile groups, the observer) and their palette, kept
// in the mesh data block. Swapped when the mesh loads, numbered at new map,
// walked by filtering iterators and placed at map start through the
// procedures of their type.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

constexpr i16 NUMBER_OF_MARKER_TYPES = 12;
constexpr i16 OBSERVER_MARKER_TYPE = 0;
constexpr i16 SCENERY_MARKER_TYPE = 1;
constexpr i16 UNIT_MARKER_TYPE = 3;
constexpr i16 SOUND_SOURCE_MARKER_TYPE = 5;
constexpr i16 PROJECTILE_MARKER_TYPE = 9;
constexpr i16 LOCAL_PROJECTILE_GROUP_MARKER_TYPE = 10;

constexpr i16 FIRST_MARKER_NUMBER = 1000;
constexpr i16 SCENERY_MARKER_IDENTIFIER_OFFSET = 8437;
constexpr u16 MARKER_ANY = 0xFFFF;  // iterator filters
constexpr u16 NO_MARKER_DATA = 0xFFFF;
// Flag 1: the marker creates nothing at placement and waits for its map action.
constexpr u32 MARKER_FLAG_DORMANT = 0x1;
constexpr i32 MARKER_LOADING_STEPS = 32;

// 64 bytes, big-endian in the mesh data block ("marker data").
struct marker_data {
    u32 flags;
    i16 type;                // 0..11
    i16 palette_index;       // ordinal among the palette entries of the type
    i16 identifier;          // 0 in the file: numbered at new map
    i16 minimum_difficulty;
    world_point3d position;
    // A unit hands these six to its object in this order.
    world_vector3d velocity; // 24
    i16 height;              // 30: ground clearance
    angle facing;            // 32
    angle pitch;             // 34
    u8 user_data[16];        // 36, swapped by the type's user-data descriptor
    i16 type_value;          // 52
    u8 raw_54[6];
    u16 data_index;          // 60, run-time: what the marker created (0xFFFF none)
    u16 data_identifier;     // 62, run-time
};
static_assert(sizeof(marker_data) == 64);

inline constexpr byte_swap_code marker_data_descriptor[] = {
    -100, 1, -4, -2, -2, -2, -2, -4, -4, -4, -2, -2, -2, -2, -2, -2, 16, -2, 6, 4, -101};
static_assert(byte_swap_descriptor_covers<marker_data>(marker_data_descriptor));

// The user data of a sound source ("marker user data").
struct marker_user_data {
    i16 value;
    u8 raw[14];
};
static_assert(sizeof(marker_user_data) == 16);
inline constexpr byte_swap_code marker_user_data_descriptor[] = {-100, 1, -2, 14, -101};
static_assert(byte_swap_descriptor_covers<marker_user_data>(marker_user_data_descriptor));

// 32 bytes, big-endian in the mesh ("marker palette entry").
struct marker_palette_entry {
    i16 type;
    i16 flags;
    u32 definition_tag;
    i16 value;                 // per type; the team of a unit entry
    u8 raw_10[2];
    u32 network_game_type_mask;
    u8 raw_16[12];
    u16 counter;               // run-time, 0 at new map
    u16 definition_index;      // run-time, 0xFFFF at new map
};
static_assert(sizeof(marker_palette_entry) == 32);
inline constexpr byte_swap_code marker_palette_entry_descriptor[] = {-100, 1, -2, -2, -4, -2, 2, -4, 12, 4, -101};
static_assert(byte_swap_descriptor_covers<marker_palette_entry>(marker_palette_entry_descriptor));

// Caller-owned.
struct marker_iterator {
    u16 type;           // 65535 any
    u16 palette_index;  // 65535 any
    u16 data_index;     // 65535 any
    u16 last_index;     // 65535 none
    i16 next_index;
};

struct marker_palette_iterator {
    u16 type;            // 65535 any
    u32 definition_tag;  // -1 any
    i16 last_index;      // -1 none
    u16 ordinal;         // 65535 before the first match
    i16 next_index;
};

typedef void (*marker_palette_proc)(marker_palette_entry *entry);
// Writes the marker's data index when it creates something; the result is not used.
typedef i16 (*marker_placement_proc)(marker_data *marker);

struct marker_type_definition {
    tag definition_group_tag;  // NONE_TAG without one
    char name[32];
    marker_palette_proc palette;
    marker_placement_proc placement;
    byte_swap_descriptor user_data;
};

// The row of the type; NULL outside 0..11.
const marker_type_definition *get_marker_type_definition(i16 type);
// Replaces a type's two procedures and returns the previous row (test procedures).
marker_type_definition set_marker_type_procedures(i16 type, marker_palette_proc palette,
    marker_placement_proc placement);

void initialize_markers();
// Clears the palette's run-time words and numbers the markers.
void initialize_markers_for_new_map();
// Map start: the palette and placement procedures of the 12 types, in 32 progress steps.
void create_marker_objects();

void initialize_marker_iterator(marker_iterator *iterator, u16 type, u16 palette_index, u16 data_index);
// NULL after the last matching marker.
marker_data *get_next_marker(marker_iterator *iterator);

void initialize_marker_palette_iterator(marker_palette_iterator *iterator, u16 type, tag definition_tag);
// NULL after the last matching entry.
marker_palette_entry *get_next_marker_palette_entry(marker_palette_iterator *iterator);

// The n-th (from 0) palette entry of the type; NULL when there are fewer.
marker_palette_entry *get_marker_palette_entry(i16 type, i16 n);
// The first match in stored order; NULL when none.
marker_data *get_marker_by_identifier(i16 type, i16 identifier);
// The marker that created that object or unit; 0xFFFF finds nothing.
marker_data *get_marker_by_data_index(i16 type, u16 data_index);

// For the mesh loader: big-endian to host order in place. Types outside 0..11
// get no user-data swap.
void byte_swap_markers(marker_data *markers, i32 count);
void byte_swap_marker_palette(marker_palette_entry *entries, i32 count);
