// Texture stacks ('txst' tags).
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
constexpr i32 MAXIMUM_TEXTURE_STACK_ENTRIES = 1024;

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

struct opengl_texture;
// An OpenGL texture of one texture of a loaded stack, uploaded through
// upload_texture_from_stack; none when the texture is not there, the entry
// array is full or the texture cache refuses. The switches go to the upload:
// clamp s and t, switch 3 and 4 are its four switches in order; luminance
// makes a one-channel texture luminance instead of alpha; quality and mip
// levels are its colour and alpha quality, extra its detail reduction.
opengl_texture *new_texture_from_stack(i16 stack_index, i16 stack, i16 texture, u8 quality, u8 mip_levels,
    bool clamp_s, bool clamp_t, bool switch_3, bool switch_4, bool luminance, u16 extra);
// Deletes the texture, and frees its entry when one holds it.
void delete_texture_from_stack(opengl_texture *texture);
// The texture cache's upload callback for those textures. A JPEG-coded
// texture is decoded at every upload; one that does not decode, does not fit
// the scratch buffer or holds fewer bytes than its size stays blank (logged).
void upload_texture_from_stack(opengl_texture *texture);

// The source format of a texture of that many channels (-1 for another count).
i32 texture_stack_source_format(u8 channels, bool luminance);
// The pixels of a stack texture ready to upload: raw ones in place, JPEG-coded
// ones decoded into the texture scratch buffer; none (logged, with the stack's
// name) when it is not there, does not decode or does not fit.
const u8 *texture_stack_pixels(const void *data, u32 size, i32 stack, i32 texture, texture_header *header,
    const char *name);
