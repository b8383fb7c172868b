// The interface's look ('inte', loaded from 'stin' at each new map) and the
// interface's sounds. They load before the map's own definitions and so take
// the first collection, texture stack and sound indices; the game keeps the
// indices of the map's (a map action's sound among them), so they load with the
// simulation, with or without a screen. The interface draws and plays them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/tag_file_formats.h"

#include <cstddef>

struct definition_group;

// 256 bytes, big-endian in its tag. The last four fields are filled at load.
struct interface_definition {
    tag collection_tag;          // '.256'
    tag font_tags[8];            // kept; the fonts come from get_interface_font
    u8 reserved[198];
    i16 font_indices[8];
    i16 collection_index;
    i16 color_table_index;
    i16 texture_stack_index;     // 'ingi'
};
static_assert(sizeof(interface_definition) == 256);
static_assert(offsetof(interface_definition, font_indices) == 234);

// "interface": one u32, eight u32, then the rest as it is.
inline constexpr byte_swap_code interface_definition_descriptor[] = {-100, 1, -4, -100, 8, -4, -101, 220, -101};
static_assert(byte_swap_descriptor_covers<interface_definition>(interface_definition_descriptor));

// ('inte', version 1, one definition.)
extern definition_group interface_definitions;

constexpr tag INTERFACE_DEFINITION_TAG = 'stin';
constexpr tag INTERFACE_MARKER_STACK_TAG = 'ingi';
constexpr i32 NUMBER_OF_INTERFACE_SOUNDS = 13;

// Postprocess of a loaded definition: the collection, a colour table of it
// and the marker stack; 0 when any is missing.
i32 postprocess_interface_definition(definition_group *group, i16 index, tag_handle handle, void *definition);

// Looks up the 13 interface sounds by tag ('incb' .. 'inpx').
void load_interface_sounds();
// The sound index found for each interface sound, -1 when missing.
i16 get_interface_sound(i16 index);
