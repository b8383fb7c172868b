// Terrain subsections and their textures.
#pragma once

#include "platform/basic_types.h"

struct render_view;

constexpr i32 SUBSECTION_CELLS = 16;
constexpr i32 SUBSECTION_SHIFT = 13;          // world units: a point lies in subsection (x >> 13, y >> 13)
constexpr i32 MAXIMUM_SUBSECTION_GRID = 32;   // columns and rows
constexpr i32 MAXIMUM_SUBSECTION_OBJECTS = 40;

// New map, from mesh_load: the grid of (cells + 14) >> 16 columns and rows,
// every object list empty. False on a data mismatch.
bool build_mesh_subsections();
// The grid's size; 0 × 0 before a map is built.
i32 get_subsection_grid_width();
i32 get_subsection_grid_height();
// End of map.
void dispose_mesh_subsections();

#include "foundation/maths.h"

// Keep the object in the lists of the subsections its radius overlaps, at its
// current position; a full list leaves it out. Removing takes it out of every list.
void add_object_to_subsections(i16 object_index);
void remove_object_from_subsections(i16 object_index);
// The objects a subsection lists (count returned, NULL objects for none).
i32 get_subsection_objects(i32 column, i32 row, const i16 **objects);

// Each listed object of the subsections the segment's box (widened by the
// radius) touches, other than the ignored one, whose centre lies within its
// radius plus the given radius of either end, is handed to the test; the
// answers are OR-ed. The test may move end.
typedef bool (*subsection_segment_test)(const world_point3d *start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 object_index);
bool query_subsection_objects_near_segment(const world_point3d &start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 ignored_object, subsection_segment_test test);

// Whether the cell was among those selected for the last drawn frame: false
// before any frame and for any cell off the map. It follows the local
// camera, so it differs between machines.
bool subsection_cell_is_visible(i32 cell_x, i32 cell_y);

// The swept sphere of the radius from start to end against the solid models
// listed in the subsections the segment crosses (never the object itself).
// On a hit: true, end moved to the hit point and normal set (16384 = 1.0).
bool mesh_subsection_model_collision(const world_point3d &start, world_point3d *end, i16 radius,
    world_vector3d *normal, i16 object_index);

// A mark of a random texture of the stack, at a random rotation, at the
// point. The two draws of the global generator are made in this order, even
// when no mark follows.
void add_random_terrain_mark(i16 texture_stack, const world_point3d *point);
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
