// Texture stacks ('txst' tags): the tags loaded and checked, one block per
// stack kept until the end of the map. The textures made from them for the
// screen are render/texture_stack_drawing's.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"

// The 'txst' tag data, big-endian: this header, stack count references, and
// at each reference's offset a stack header followed by its texture headers.
struct texture_stack_tag_header {
    u16 stack_count;
    u8 padding[2];
};
static_assert(sizeof(texture_stack_tag_header) == 4);
inline constexpr byte_swap_code texture_stack_tag_header_descriptor[] = {-100, 1, -2, 2, -101};  // "txst_tagheader"
static_assert(byte_swap_descriptor_covers<texture_stack_tag_header>(texture_stack_tag_header_descriptor));

struct texture_stack_reference {
    u32 offset;  // of the stack header, from the start of the tag data
    u32 value_4;
    u16 value_8;
    u16 value_10;
};
static_assert(sizeof(texture_stack_reference) == 12);
inline constexpr byte_swap_code texture_stack_reference_descriptor[] = {-100, 1, -4, -4, -2, -2, -101};  // "txst_stackref"
static_assert(byte_swap_descriptor_covers<texture_stack_reference>(texture_stack_reference_descriptor));

struct texture_stack_header {
    u16 texture_count;
    u8 padding[2];
};
static_assert(sizeof(texture_stack_header) == 4);
inline constexpr byte_swap_code texture_stack_header_descriptor[] = {-100, 1, -2, 2, -101};  // "txst_stackheader"
static_assert(byte_swap_descriptor_covers<texture_stack_header>(texture_stack_header_descriptor));

constexpr u8 TEXTURE_ENCODING_RAW = 0;
constexpr u8 TEXTURE_ENCODING_JPEG = 1;

struct texture_header {
    u32 offset;    // of the pixel data, from the start of its stack header
    u32 size;
    u8 channels;   // 1 to 4
    u8 encoding;
    u8 value_10;
    u8 value_11;
    u16 width;
    u16 height;
    u16 values_16[6];
};
static_assert(sizeof(texture_header) == 28);
inline constexpr byte_swap_code texture_header_descriptor[] = {
    -100, 1, -4, -4, 4, -2, -2, -2, -2, -2, -2, -2, -2, -101};  // "txst_texheader"
static_assert(byte_swap_descriptor_covers<texture_header>(texture_header_descriptor));

constexpr i32 MAXIMUM_TEXTURE_STACKS = 1024;

void initialize_texture_stacks();
void initialize_texture_stacks_for_new_map();
void dispose_texture_stacks();

// The index of the stack of that 'txst' tag, loading it on first use; -1 when
// the tag is missing, unreadable or does not hold together, or the array is
// full. A failed load leaves nothing behind, so a later request tries again.
i16 get_texture_stack(tag stack_tag, bool read_ahead);
// The index of a loaded stack of that tag, -1 when none is loaded.
i16 find_texture_stack(tag stack_tag);
// The number of stacks the tag holds (its first u16); 0 for -1 or an unreadable tag.
u16 get_texture_stack_count(i16 stack_index);

// The stack's whole tag as load_texture_stack_data gives it, kept until the
// end of the map; none for -1 or a stack not loaded.
const void *get_texture_stack_data(i16 stack_index, u32 *size);

// The loading half: the whole 'txst' tag read and converted, its references,
// stack headers and texture headers checked to lie inside it without
// overlapping. The block is freed with dispose_pointer; none (kind 10 or 11
// reported) when the tag is missing or does not hold together.
void *load_texture_stack_data(tag stack_tag, bool read_ahead, u32 *size);
// The header and pixels of texture number texture of stack number stack in
// such a block; none when out of range or when its pixels leave the block.
const u8 *find_stack_texture(const void *data, u32 size, i32 stack, i32 texture, texture_header *header);

// The number of textures of stack number stack in such a block, -1 when out of range.
i32 get_stack_texture_count(const void *data, u32 size, i32 stack);
// The 'txst' tag of a loaded stack, NONE_TAG for another index.
tag get_texture_stack_tag(i16 stack_index);
