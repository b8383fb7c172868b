// Drawing the terrain: each subsection's texture (its base map, marks and
// stains where the fog lets them show), the cells each frame selects and the
// OpenGL passes over them.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct render_view;

// New map (the grid's new size set): the last map's textures let go, the
// drawing's side of every subsection and the marks forgotten.
void reset_mesh_drawing();
// The map's subsection textures, when the map has a usable terrain texture
// stack. False on a data mismatch.
bool build_subsection_textures();
// End of map: the textures and the marks let go.
void dispose_mesh_drawing();

// Whether the cell was among those selected for the last drawn frame: false
// before any frame and for any cell off the map. It follows the local
// camera, so it differs between machines.
bool subsection_cell_is_visible(i32 cell_x, i32 cell_y);

// A mark of the first texture of stack number texture of the texture stack,
// rotated (bit 0 swaps the axes, bits 1 and 2 mirror x and y), centred on the
// point: listed in every subsection it overlaps. Nothing off the map, under
// media standing above the ground, for a mark wider than 4096 world units or
// one whose texture is missing; dropped when the pool of 8192 is full.
void add_terrain_mark(i16 texture_stack, i16 texture, u8 rotation, const world_point3d &point);
i32 get_terrain_mark_count();

// Per drawn frame: marks the cells of each subsection whose ground lies inside
// the view's six planes (a box exactly its radius outside a plane still
// counts; none without a view), then fills the draw slots of the nearest
// visible subsections: vertices, colours from the global light and the
// frame's local lights, and the visible cells' triangles.
void select_visible_mesh_subsections(const render_view *view);
void prepare_visible_mesh_subsections();

// Sets the subsection's needs-composing flag (index row × grid width + column):
// its whole texture is composed again at its next use.
void mark_subsection_for_retexture(i16 subsection);

// Each subsection's texture: 128 × 128 texels in 5-6-5 colour, texel k of a
// row lying at world x = column × 8192 + k × 64. Composed from its base map
// (stack number row × columns + column of the map's terrain texture stack, its
// first 24-bit texture), its marks and the stains, where the fog lets them
// show; then only the changed rectangle is composed again. NULL while the map
// has no textures. composed receives the rectangle composed by this call
// (first x, end x, first y, end y; empty when first x is 128), which is what
// the renderer uploads.
constexpr i32 SUBSECTION_TEXTURE_SIZE = 128;
constexpr i32 MAXIMUM_TERRAIN_MARKS = 8192;
const u16 *get_subsection_texture(i32 column, i32 row, u8 composed[4]);
bool subsection_texture_is_composed(i32 column, i32 row);
// What mark_stain_texels_changed does: widens the changed rectangle of each
// composed texture over the stain texel rectangle (right and bottom excluded).
void widen_subsection_textures_for_stain(i32 left, i32 top, i32 right, i32 bottom);

// The terrain passes of the OpenGL world frame (view or none), each over every
// visible subsection, nearest first, twenty at a time: the lit ground writing
// depth; the subsection textures multiplied in (sending only what changed
// since the last upload), then the detail texture where the map has one; the
// liquid in its shading colour, as opaque as its strength.
// Where the driver has four units that read each other, ground no shadow
// touches takes its light, its texture and its detail in the lighting pass,
// and the later passes draw only the shadowed cells.
void draw_mesh_lighting_pass(const render_view *view);
void draw_mesh_texture_pass(const render_view *view);
void draw_media_surfaces(const render_view *view);
// Off keeps the detail in a pass of its own everywhere, as on a driver with
// fewer units; on by default.
void allow_terrain_detail_in_lighting_pass(bool allowed);
