// Skins of skeletal models: one stack of a model's texture stack recoloured
// towards its owner's two team colours and carrying its logo, cached so that
// every model of the same stack, colours and logo shares one texture. The
// pixels are built in the texture cache's upload callback, so an evicted skin
// is built again when it is next drawn.
#pragma once

#include "platform/basic_types.h"

struct opengl_texture;
struct rgb_color;
struct skelmodel_colors;

constexpr i32 SKIN_CACHE_ENTRIES = 2048;
constexpr i32 SKIN_SLOTS_PER_ENTRY = 17;
// Slots of every entry together, numbered in order of creation during a map.
constexpr i32 MAXIMUM_SKIN_SLOTS = 16384;
constexpr i32 RECOLOUR_TABLES = 8;

// Texture kinds (byte 10 of a stack's texture header).
enum : u8 {
    SKIN_TEXTURE_BASE = 0,
    SKIN_TEXTURE_COLOUR_MASK = 3,
    SKIN_TEXTURE_DETAIL = 5,
    SKIN_TEXTURE_SHINE = 6,
};

void initialize_skins();
void initialize_skins_for_new_map();
void dispose_skins();

// The skin slot of (texture stack, stack number, colours, logo); the colours
// count only where the stack has their mask, the logo only where its base
// texture places one. -1 when the cache or the entry's slots are full (the
// model draws untextured) or the stack is not loaded.
i16 get_skin_slot(i16 texture_stack, i16 stack_number, const rgb_color *first, const rgb_color *second, i32 logo);
// The same for a model's colour record (none: no colours and no logo).
i16 get_skin(i16 texture_stack, i16 variant, const skelmodel_colors *colors);

// The slot's texture (none when its stack has no base texture) and its
// entry's two detail textures (which 1 or 2; none unless made).
opengl_texture *get_skin_texture(i16 slot);
opengl_texture *get_skin_detail_texture(i16 slot, i32 which);
// The slot's keys, for tests and tools: RGB555 colour keys (-1 none), logo.
bool get_skin_keys(i16 slot, i16 *key_1, i16 *key_2, i32 *logo);

// Builds every cached skin now; with show, the loading bar goes from 128 to 256.
void count_skin_texels(bool show_progress);
// How the progress is shown: the loading bar's value (128..256). Tests replace it.
extern void (*skin_progress_report)(i32 bar);

// The 32768-entry table mapping each RGB555 colour (the 5-5-5-1 pixel >> 1)
// to its 5-5-5-1 recoloured pixel (bit 0 clear), for a target RGB555 colour.
// The 8 most recent are kept.
const u16 *get_recolour_table(u16 colour);
// The RGB555 key of a 16-bit-per-channel colour.
u16 rgb555_of(const rgb_color *colour);

// The slot's skin as the texture gets it: 5-5-5-1 pixels (red in bits 11-15,
// alpha in bit 0), valid until the next build; none when the stack has no
// base texture or it cannot be read.
const u16 *build_skin_pixels(i16 slot, i32 *width, i32 *height, u8 *channels);

// The texture cache's upload callbacks.
void build_skin_texture(opengl_texture *texture);
void upload_skin_detail_texture(opengl_texture *texture);
// Where a skin takes its owner's 64 x 64 RGBA logo; tests replace it.
extern const u8 *(*skin_logo_pixels)(i32 logo);

// This frame's draw list, grouped by skin: starting a frame empties it; an
// item goes to its slot's list, and its slot's entry to the head of the
// frame's entries when first used in the frame.
struct skin_draw_item {
    i16 instance;
    u8 opacity;
    u8 edge;
    i32 next;  // -1 at the end of the slot's list
};
void start_skin_frame();
bool add_skin_draw_item(i16 slot, i16 instance, u8 opacity, u8 edge);
// The slots holding items this frame: entries most recently first used first,
// each entry's slots in order. Returns the count written.
i32 get_skin_draw_slots(i16 *slots, i32 maximum);
// The first item of a slot's list this frame, -1 none; then follow next.
i32 first_skin_draw_item(i16 slot);
const skin_draw_item *get_skin_draw_item(i32 item);
