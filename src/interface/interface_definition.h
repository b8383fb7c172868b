// The interface's look at play (its definition and sounds load with the
// simulation, world/interface_definition): the interface collection and its
// colours, the ground markers' textures, the interface fonts and sounds, the
// fading world markers where orders go and the band of a box selection.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/maths.h"
#include "foundation/tag_file_formats.h"

#include <cstddef>

struct definition_group;
struct bitmap;
struct rectangle;

constexpr i16 NUMBER_OF_WORLD_MARKER_KINDS = 6;
constexpr i32 MAXIMUM_WORLD_MARKERS = 256;
constexpr u32 WORLD_MARKER_LIFETIME = 20;  // ticks

void initialize_interface();
// New map: the definition, the six marker textures, no markers. False (kind
// 11 reported) when the definition or its marker stack is missing.
bool initialize_interface_for_new_map(tag interface_tag);
void dispose_interface();

// The loaded definition's collection, its interface colour table and a bitmap
// of it; -1 / none without a definition.
i16 get_interface_collection();
i16 get_interface_color_table();
bitmap *get_interface_bitmap(i16 n);
// Interface colour n (1 the selection band, 56 the panels): red, green, blue
// and the entry's fourth word. White when the swatch row or the colour table
// lacks it.
void get_interface_swatch_color(i16 n, u16 color[4]);

// Plays interface sound number index (0-12) when it was found.
void play_interface_sound(i16 index);
// Test seam: when set, called with each index asked for.
extern void (*play_interface_sound_seam)(i16 index);

// The interface font of a size class for the current screen size: class 2 is
// always the smallest, class 5 steps up with the screen from 1024 x 768,
// others from 800 x 600 (classes 6 and 7 one and two sizes larger). -1 when
// the font is missing; a missing font is not looked up again.
i16 get_interface_font(i16 size_class);
// Forgets the fonts found (tests, and when the fonts are disposed).
void reset_interface_fonts();

// A square of 204 world units on the ground at the point, in the texture of
// its kind (0-5); a fading one lasts WORLD_MARKER_LIFETIME ticks, the others
// until the end of the map. Nothing when no decal is free or the kind is unknown.
void add_world_marker(i16 kind, const world_point2d &point, bool fades);
void remove_world_markers();
// The fading markers: their count, and marker n's kind, decal and creation time.
i32 get_world_marker_count();
bool get_world_marker(i32 n, i16 *kind, i16 *decal, u32 *created);

// A band (top, left, bottom, right in view pixels) drawn as the selection
// rectangle draws the one selection is dragging.
void draw_selection_band(const rectangle &band);

// Per frame: the ground markers (which also fade them) and, after the world,
// the band-selection rectangle.
void draw_world_markers();
void draw_selection_rectangle();

// While F8 is held, the shown keyboard bindings of the current set as cells of
// key and action names over a 2D destination: a bitmap with pixels, or the
// OpenGL screen. The shell draws it over everything else of the frame (the
// world, the bars, the overhead map and the dialogs) but the cursor, so that
// it is read whole. Nothing without 'inan' and 'inkn'.
void draw_key_help(bitmap *destination);
// The same over a render view's destination.
void draw_key_help_overlay(void *view);
