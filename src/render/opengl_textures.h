// The texture cache: every OpenGL texture of the game is one of its records.
//
// A record is made with no OpenGL texture behind it and names an upload
// callback; the texture is uploaded the first time the record is bound, may be
// unloaded to make room or when the context goes, and is uploaded again through
// the same callback at its next bind. Upload callbacks hand their pixels to
// `opengl_upload_texture`, which chooses the internal format, reduces the size
// and builds the mipmaps with the game's own box filters.
#pragma once

#include "platform/basic_types.h"

struct opengl_texture;
typedef void (*opengl_texture_proc)(opengl_texture *texture);

// Lives in memory only (it holds pointers).
struct opengl_texture {
    u32 gl_name;           // 0 while not resident
    u32 bytes;             // counted against the budget; 0 while not resident
    u32 width, height;     // as uploaded; the creation size until then
    float texel_width;       // 1 / width as uploaded; -1 while not resident
    float texel_height;
    u32 last_frame_used;
    opengl_texture *previous, *next;
    void *source;          // the creator's datum, read by its callbacks
    opengl_texture_proc upload;
    opengl_texture_proc bind; // after each bind of a resident record, or null
};

constexpr u32 OPENGL_TEXTURE_BUDGET = 0x40000000;
// Upload callbacks convert or decode into this buffer; the mipmap chain is built in it.
constexpr u32 OPENGL_TEXTURE_SCRATCH_SIZE = 8 * 1024 * 1024 + 4;
u8 *opengl_get_texture_scratch_buffer();

void opengl_initialize_textures(i32 record_count);
void opengl_unload_all_textures();
opengl_texture *opengl_new_texture(i32 width, i32 height, void *source, opengl_texture_proc upload,
                                   opengl_texture_proc bind);
void opengl_delete_texture(opengl_texture *texture);
void opengl_bind_texture(opengl_texture *texture, i32 unit);
// The twelve arguments are positional for every caller: colour quality, alpha
// quality, then the four switches (compression allowed, repeat, mipmaps,
// linear filtering), then the detail reduction (mip levels dropped).
void opengl_upload_texture(opengl_texture *texture, const void *pixels, i32 width, i32 height, i32 source_format,
                           i32 colour_quality, i32 alpha_quality, bool allow_compression, bool repeat,
                           bool mipmaps, bool linear, i32 detail_reduction);
void opengl_touch_texture(opengl_texture *texture);
void opengl_unload_texture(opengl_texture *texture);
void opengl_make_texture_room(u32 bytes);

// Cache figures, for the frame and for tests.
struct opengl_texture_cache_figures {
    i32 record_count;
    i32 live_count;
    u64 resident_bytes;
    u64 budget;
};
opengl_texture_cache_figures opengl_get_texture_cache_figures();
// Tests set a small budget to drive eviction.
void opengl_set_texture_budget(u64 bytes);
opengl_texture *opengl_get_bound_texture(i32 unit);

// How an upload is made, decided from its arguments and the machine alone.
enum opengl_compression_mode : i32 {
    opengl_compression_none = 0,
    opengl_compression_s3tc = 1,
    opengl_compression_arb = 2,
};

enum opengl_box_filter : i32 {
    opengl_filter_none = 0, // GLU builds the mipmaps
    opengl_filter_8,
    opengl_filter_88,
    opengl_filter_888,
    opengl_filter_8888,
    opengl_filter_565,
    opengl_filter_5551,
};

struct opengl_upload_machine {
    i32 screen_depth;
    u32 display_options; // bit 0 compression, bit 1 trilinear
    bool s3tc;
    bool texture_compression;
    i32 vendor;
    i32 max_texture_size;
};

struct opengl_upload_plan {
    bool valid;            // a source format the cache knows
    i32 compression;       // opengl_compression_mode
    i32 internal_format;
    i32 bits_per_texel;
    i32 pixel_format;      // as given to OpenGL
    i32 pixel_type;
    i32 filter;            // opengl_box_filter
    i32 bytes_per_pixel;   // of the source, 0 for GLU's format
    i32 levels;            // levels dropped before the first uploaded one
    i32 width, height;     // of the first uploaded level
    u32 bytes;
};

opengl_upload_plan opengl_plan_texture_upload(const opengl_upload_machine &machine, i32 source_format, i32 width,
                                              i32 height, i32 colour_quality, i32 alpha_quality,
                                              bool allow_compression, bool mipmaps, i32 detail_reduction);

// Box filters halving an image: 2x2 blocks, or pairs along a single row or column.
void halve_bitmap_8(void *destination, const void *source, i32 width, i32 height);
void halve_bitmap_88(void *destination, const void *source, i32 width, i32 height);
void halve_bitmap_888(void *destination, const void *source, i32 width, i32 height);
void halve_bitmap_8888(void *destination, const void *source, i32 width, i32 height);
void halve_bitmap_565(void *destination, const void *source, i32 width, i32 height);
void halve_bitmap_5551(void *destination, const void *source, i32 width, i32 height);

// Pixel converters from 16-bit texels.
void convert_565_to_888(void *destination, const void *source, i32 pixel_count);
void convert_5551_to_888(void *destination, const void *source, i32 pixel_count);
void convert_5551_to_8888(void *destination, const void *source, i32 pixel_count);
