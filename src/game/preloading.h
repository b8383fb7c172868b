// Preloading: a map's preload list ('prel' tag named like the map) lists the
// definitions the map needed last time, in the order of their data in the
// files, so that they and their media can be read in one sequential pass.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

struct definition_group;

constexpr i32 MAXIMUM_PRELOAD_ENTRIES = 1024;
constexpr u32 PRELOAD_ENTRIES_OFFSET = 32;

// The first 32 bytes of a 'prel' tag.
struct preload_header {
    u32 entry_count;
    u32 entry_offset;  // 32 as written
    u32 entry_size;    // entry_count × 8
    u32 reserved[5];   // zero; the loaded entries are kept beside the header
};
static_assert(sizeof(preload_header) == 32);

struct preload_entry {
    tag group_tag;
    tag subgroup_tag;
};
static_assert(sizeof(preload_entry) == 8);

inline constexpr byte_swap_code preload_header_descriptor[] = {-100, 1, -4, -4, -4, -4, -4, -4, -4, -4, -101};
inline constexpr byte_swap_code preload_entry_descriptor[] = {-100, 1, -4, -4, -101};
static_assert(byte_swap_descriptor_covers<preload_header>(preload_header_descriptor));
static_assert(byte_swap_descriptor_covers<preload_entry>(preload_entry_descriptor));

extern definition_group preload_definitions;  // "preload", 'prel'

// Start-up: allocates the "preload" group.
void initialize_preloading();
// New map: loads the map's list; its index in "preload", -1 when the map has
// none or the list is refused.
i16 load_preload_list(tag map_tag);
// The loaded list and its entries, NULL when none is loaded.
const preload_header *get_preload_list(const preload_entry **entries);
// Packs the tags of the loaded list into the map cache and mounts it.
bool mount_preload_set();
// End of map: forgets the list.
void dispose_preloading();

// The per-map pass over the listed definitions.
void preload_listed_definitions();
// Loads one definition and its media, marking it preloaded; its index or -1.
i16 preload_definition(definition_group *group, tag subgroup_tag);

// Writes the map's list from the loaded definitions, once a mesh is loaded.
void save_preload_data(tag map_tag);
// The writer itself, whether or not a mesh is loaded; true on success.
bool write_preload_data(tag map_tag);
