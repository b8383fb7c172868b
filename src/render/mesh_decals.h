// Mesh decals: textured quadrilaterals draped over the terrain cells, kept in
// lists their owners hold (selection rings, interface markers, ground marks).
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"

// Decal kind bits.
constexpr u16 MESH_DECAL_PERSISTENT = 0x1;       // kept after drawing
constexpr u16 MESH_DECAL_RAISED_TO_LEVEL = 0x2;  // always on the level surface
constexpr u16 MESH_DECAL_ABOVE_MEDIA = 0x4;

constexpr i16 MAXIMUM_MESH_DECALS = 2048;
constexpr u16 MESH_DECAL_COVERS_NOTHING = 0xFFFF;

// Element of the data array "mesh decal"; memory only.
struct mesh_decal {
    u16 identifier;
    u16 kind;
    i16 next, previous;       // -1 none
    i16 minimum_height;
    i16 covered[4];           // first column, first row, end column, end row; first column 0xFFFF: nothing
    u8 unused_18[2];
    f32 origin_u, origin_v;   // at the first covered cell's corner
    f32 du_dx, dv_dx, du_dy, dv_dy;  // per cell
    u32 color;                // RGBA
};
static_assert(sizeof(mesh_decal) == 48);

struct opengl_texture;
// Memory only: the texture is the owner's texture-cache record.
struct mesh_decal_list {
    opengl_texture *texture;  // none draws nothing
    i16 first, last;          // -1 empty
};

extern data_array mesh_decal_data_array;

void initialize_mesh_decals();
void initialize_mesh_decals_for_new_map();
void dispose_mesh_decals();

void initialize_mesh_decal_list(mesh_decal_list *list);
// Appends a decal to the list; -1 when the array is full.
i16 new_mesh_decal(mesh_decal_list *list, u16 kind);
void delete_mesh_decal(mesh_decal_list *list, i16 decal);
// Frees every decal of the list and empties it; nothing when the list's ends
// do not hold together.
void delete_mesh_decal_list(mesh_decal_list *list);
// Drapes the decal over the cells under the quadrilateral p0..p3 (x, y pairs):
// u runs 0..1 from p0 to p1 and v from p0 to p3.
void set_mesh_decal_quad(i16 decal, const i32 corners[4][2], i16 minimum_height);
// Draws the list's decals on the cells they cover (visible cells x0, y0, x1,
// y1, or null for all), with their colours or without, then frees the decals
// that live one frame. Nothing is drawn for a list without a texture or
// without an OpenGL context, or for a decal whose grid of vertices is over
// 1024; its one-frame decals go all the same.
void draw_mesh_decals(mesh_decal_list *list, bool with_colors, const i16 *visible_cells);
