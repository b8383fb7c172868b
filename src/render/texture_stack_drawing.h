// The OpenGL textures made from the textures of loaded texture stacks.
#pragma once

#include "platform/basic_types.h"

struct texture_header;

constexpr i32 MAXIMUM_TEXTURE_STACK_ENTRIES = 1024;

// When the stacks go (a new map, the end): every texture made from them is
// deleted; the disposal also closes the array until the next map.
void forget_texture_stack_textures(bool dispose);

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
