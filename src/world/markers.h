// Markers: the placements of a map and their palette, kept in the mesh data block.
#pragma once

#include "foundation/basic_types.h"

constexpr i16 UNIT_MARKER_TYPE = 3;

// 32 bytes, big-endian in the mesh.
struct marker_palette_entry {
    i16 type;
    i16 flags;
    u32 definition_tag;
    i16 value;              // per type; the team of a unit entry
    u8 raw_10[2];
    u32 network_game_type_mask;
    u8 raw_16[12];
    u16 counter;            // run-time
    u16 definition_index;   // run-time
};
static_assert(sizeof(marker_palette_entry) == 32);

// Caller-owned.
struct marker_palette_iterator {
    u16 type;          // 65535 any
    u32 definition_tag; // -1 any
    i16 last_index;    // -1 none
    u16 ordinal;       // 65535 before the first match
    i16 next_index;
};

void initialize_marker_palette_iterator(marker_palette_iterator *iterator, u16 type, tag definition_tag);
// NULL after the last matching entry.
marker_palette_entry *get_next_marker_palette_entry(marker_palette_iterator *iterator);

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_markers();
void initialize_markers_for_new_map();
void create_marker_objects();
