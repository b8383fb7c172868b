// The tagged, typed parameters of map actions, packed action by action in
// one shared buffer. A 'link' parameter makes another action's parameters
// visible as if they were the action's own.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"

constexpr i16 MAXIMUM_MAP_ACTION_PARAMETER_TYPE = 22;
constexpr i32 MAP_ACTION_PARAMETER_HEADER_SIZE = 8;
constexpr i32 MAXIMUM_MAP_ACTION_BLOCK_BYTES = 32767;      // a block's size is an i16
constexpr i32 MAXIMUM_MAP_ACTION_PARAMETER_ELEMENTS = 32767;
constexpr i32 MAXIMUM_MAP_ACTION_WALK = 200;
constexpr i32 MAP_ACTION_WALK_BITMAP_WORDS = 2048 / 32;
constexpr i32 MAXIMUM_MAP_ACTION_OBJECT_LIST = 8192;
constexpr i32 SCENERY_OBJECT_IDENTIFIER_BIAS = 0x20F5;

enum map_action_parameter_type : i16 {
    parameter_flag = 0,
    parameter_bytes = 1,
    parameter_units = 2,
    parameter_actions = 3,
    parameter_facings = 4,
    parameter_integers = 5,
    parameter_distances = 6,
    parameter_times = 7,
    parameter_fractions = 8,
    parameter_projectile_groups = 9,
    parameter_cleared = 10,
    parameter_sounds = 11,
    parameter_projectiles = 12,
    parameter_points2d = 13,
    parameter_quads = 14,
    parameter_objects = 15,
    parameter_words16 = 16,
    parameter_sound_words = 17,
    parameter_points3d = 18,
    parameter_groups = 19,
    parameter_words20 = 20,
    parameter_scenery_objects = 21,
    parameter_scenery = 22,
};

struct map_action_parameter_header {
    u16 type;
    u16 count;
    tag tag_code;
};
static_assert(sizeof(map_action_parameter_header) == MAP_ACTION_PARAMETER_HEADER_SIZE);
constexpr byte_swap_code map_action_parameter_header_descriptor[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<map_action_parameter_header>(map_action_parameter_header_descriptor));

// Bytes of one element, -1 for a type outside 0..22.
i32 map_action_parameter_element_size(i32 type);
// The descriptor of one element of the type ("map action parameter data").
byte_swap_descriptor map_action_parameter_element_descriptor(i32 type);
// count elements of the type, padded with zeros to a multiple of 4.
constexpr i32 padded_parameter_bytes(i32 bytes) { return (bytes + 3) & ~3; }

struct map_action_parameter_reference {
    tag tag_code;
    u16 type;
    i16 count;
    i16 action;
    i16 ordinal;
};

// Iterator flags.
constexpr i16 PARAMETER_NO_LINKS = 0x01;
constexpr i16 PARAMETER_EMPTY_TOO = 0x02;
constexpr i16 PARAMETER_SKIP_SINGLE = 0x04;

struct map_action_parameter_iterator {
    i16 list_index;
    i16 ordinal;
    i32 position;  // byte offset of the next parameter within the current action's block
    i16 flags;
    i16 type;
    tag tag_code;
    i16 list_count;
    i16 list[MAXIMUM_MAP_ACTION_WALK];
    u32 bitmap[MAP_ACTION_WALK_BITMAP_WORDS];
};

// Search and read; tag NONE_TAG and type -1 match any.
void initialize_map_action_parameter_iterator(map_action_parameter_iterator *iterator, i16 action, i16 flags,
    tag tag_code, i16 type);
i32 get_next_map_action_parameter(map_action_parameter_iterator *iterator, map_action_parameter_reference *reference);
i32 map_action_find_parameter(map_action_parameter_reference *reference, i16 action, i16 flags, tag tag_code,
    i16 type);
// A flag parameter: present, empty included, with that type (-1: any type).
bool map_action_has_flag(i16 action, tag tag_code, i16 type);
i32 map_action_get_parameters(i16 action, tag tag_code, i16 type, void *buffer, i32 maximum);
i32 map_action_get_i8(i16 action, tag tag_code, i16 type, i8 *value, i32 element);
i32 map_action_get_i16(i16 action, tag tag_code, i16 type, i16 *value, i32 element);
i32 map_action_get_i32(i16 action, tag tag_code, i16 type, i32 *value, i32 element);
i32 map_action_get_point2d(i16 action, tag tag_code, world_point2d *point, i32 element);
// Valid until the next write; copy at once. count gets the element count when given.
const u8 *map_action_get_bytes(i16 action, tag tag_code, i16 *count = nullptr);
i32 map_action_get_fixed_bytes(i16 action, tag tag_code, i32 length, void *buffer);
u8 *map_action_get_parameter_data(const map_action_parameter_reference *reference);
map_action_parameter_header *get_map_action_parameter_header(i16 action, i16 ordinal);
i32 map_action_get_object_list(i16 action, tag unit_tag, tag object_tag, tag scenery_tag, i16 *indices);

// Write. Each returns 1, or 0 leaving the action unchanged.
i32 map_action_add_parameter(map_action_parameter_reference *reference, i16 action, tag tag_code, i16 type);
void map_action_delete_parameter(map_action_parameter_reference *reference);
i32 map_action_set_parameter_count(map_action_parameter_reference *reference, i32 count, const void *data);
i32 map_action_append_elements(map_action_parameter_reference *reference, i32 count, const void *data);
i32 map_action_copy_parameter(const map_action_parameter_reference *source,
    map_action_parameter_reference *destination);
i32 map_action_set_parameter(i16 action, tag tag_code, i16 type, i32 count, const void *data);

// The engine's block operations.
i32 resize_map_action_parameters(i16 action, i32 new_size);
i32 resize_map_action_parameter(i16 action, i16 ordinal, i32 count);
// Checks an action block's parameter area as it comes from a map (host order
// for the headers when swapped is false): 0 when it does not tile into
// parameters of known types.
bool map_action_parameter_area_is_sound(const u8 *area, i32 size, bool big_endian);
