// Terrain stains: a colour layer over the whole map, finer than the cells,
// held in blocks of 16 × 16 texels of which 2560 stay unpacked in a cache.
// Visual only: nothing in the tick reads it.
#pragma once

#include "platform/basic_types.h"

constexpr i32 STAIN_BLOCK_TEXELS = 16;
constexpr i32 STAIN_CACHE_BLOCKS = 2560;

// Block flags.
constexpr u32 STAIN_BLOCK_CHANGED = 0x1;    // changed since unpacked
constexpr u32 STAIN_BLOCK_HAS_STAIN = 0x2;
constexpr u32 STAIN_BLOCK_PHASES = 0x3C;     // one flow phase each

struct stain_texel {
    u16 red, green, blue;  // colour × amount scale
    u16 amount;            // 0 none
};
static_assert(sizeof(stain_texel) == 8);

struct slope_texel {
    u16 steepness;  // 0..128, 0 flat or a local minimum
    u16 direction;  // downhill angle
};
static_assert(sizeof(slope_texel) == 4);

struct stain_block {
    u16 x, y;  // 0xFFFF when free
    i16 next, previous;
    u32 flags;
    stain_texel texels[STAIN_BLOCK_TEXELS * STAIN_BLOCK_TEXELS];
    slope_texel slopes[STAIN_BLOCK_TEXELS * STAIN_BLOCK_TEXELS];
};

// Start-up: no table yet.
void initialize_mesh_stains();
// New map, from mesh_load: an empty table for the map's size.
void allocate_mesh_stains();
// End of map.
void dispose_mesh_stains();

// The cached block, unpacked on demand; none outside the table, or for a block
// without stain unless create is set.
stain_block *get_stain_block(i32 block_x, i32 block_y, bool create);
// The table's size in blocks; 0 without a map.
i32 get_stain_table_width();
i32 get_stain_table_height();

#include "foundation/maths.h"

// The stain texel under a world point: the block and the place in it; false off the grid.
bool get_stain_texel(const world_point3d *point, i32 *block_x, i32 *block_y, i32 *texel);

// Exchanges stain colour between the ground at the point and a tint (r, g,
// b, a): a wet foot picks colour up and leaves it elsewhere.
void exchange_mesh_stain(const world_point3d *point, u8 tint[4]);

// Stains the terrain at the point (strength 0..255).
void add_mesh_stain(const world_point3d *point, u8 red, u8 green, u8 blue, u8 strength);

// Widens the changed-texel rectangle of each composed terrain subsection the
// stain texel rectangle (right and bottom excluded) overlaps (mesh_subsections).
void mark_stain_texels_changed(i32 left, i32 top, i32 right, i32 bottom);

// Per drawn frame: spreads the stain colours of the blocks in the frame's
// visible cells downhill, `passes` passes (0..8); the frame's update_mesh_stains.
void flow_mesh_stains_in_frame(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom, i32 passes);
// The flow over the blocks of a cell rectangle; what a frame's flow runs.
void flow_mesh_stains(i32 cell_left, i32 cell_top, i32 cell_right, i32 cell_bottom, i32 passes);
// Stops the flow for the rest of the map (after the hidden picture is painted).
void freeze_mesh_stains();
