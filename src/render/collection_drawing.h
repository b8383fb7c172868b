// The drawing's side of the collections: their pictures prepared for the
// screen, and the shading and transparency tables the software drawing reads.
#pragma once

#include "platform/basic_types.h"

struct bitmap;

// Fills an added colour table of the collection (see
// add_collection_color_table): kind 0 its 64 shades, another kind its five
// shading-ramp rows.
void fill_collection_shading_table(i16 collection, u8 *table, i16 kind, const void *hue_colors, i32 a, i32 b);
// A 1024-byte row of 256 pixel values of the collection's colours, in the
// screen's depth when asked, else the target bitmap's, else the collections';
// none when out of memory. Freed with dispose_shading_table.
u8 *build_shading_table(i16 collection, const void *hue_colors, bool use_screen_depth, const bitmap *target);
void dispose_shading_table(u8 *table);
// Transparency table 0 (blend) or 1 (brightness-weighted), 16384 bytes,
// built on first use once the collections have started up; none before,
// for another number or when out of memory.
const u8 *get_transparency_table(i16 which);
// Table n, or row shade of it; none when n is out of range.
const u8 *get_collection_shading_table(i16 collection, i16 table, i16 shade);

// A collection's bitmaps, prepared on first use (flag 0x2000, owner, and
// flag 0x2 when a pixel of index 0 is found); none for an index out of range.
bitmap *get_collection_bitmap(i16 collection, i16 bitmap_index);
void prepare_collection_bitmap(i16 collection, i16 bitmap_index, i32 unused, i32 *out);
// The prepared bitmap of a frame (arguments as get_sequence_frame), or none.
bitmap *get_sequence_bitmap(i16 collection, i16 sequence, i16 facing, i32 time, i16 origin[2], i16 key_point[2]);
// Prepares every (frame, view) bitmap of the sequence; frames × views (0 below 1).
i32 prepare_sequence_bitmaps(i16 collection, i16 sequence, i32 *out);
// The colour of pixel index of the first row of the sequence's first picture;
// white (65535 each, flags 0) without one.
void get_collection_palette_color(i16 collection, i16 sequence, i16 index, u16 color[4]);
u16 get_shapes_pixel_format();
