// Unit visibility (fog of war) for the local player: the units of its side
// mark circles of mesh cells into a back buffer; every 64 ticks the back
// buffer becomes the front one, and all that was ever seen accumulates in a
// permanent buffer. Each machine keeps its own view, so the simulation never
// reads these buffers; the renderer, the overhead map and sound gating do.
#pragma once

#include "platform/basic_types.h"

// Two bits per cell, 16 cells to a word, rows of the mesh's width.
constexpr u8 CELL_UNSEEN = 0;
constexpr u8 CELL_SEEN_AT_EDGE = 1;
constexpr u8 CELL_SEEN_WELL = 3;

constexpr i32 NUMBER_OF_SIGHT_CLASSES = 3;
// The unit marker flag with which a unit reveals its surroundings to everyone.
constexpr u32 MARKER_REVEALS_TO_ALL = 0x8;

// Start-up: the globals and the sight stamps; buffers absent.
void initialize_monster_visibility();
// The map's three buffers, zero-filled and published; then twice a swap and
// the marks of every live unit.
void initialize_monster_visibility_for_new_map();
// Frees the map's buffers.
void dispose_monster_visibility();

// The unit marks what it sees into the back buffer (once per 64 ticks per unit).
void mark_monster_visibility(i16 monster_index);
// The 64-tick swap: the marked buffer becomes the front one.
void update_monster_visibility();
// The cell at the mean position of the units that marked in the last period.
void get_visibility_center(i16 *x, i16 *y);

// The grids' width and height in cells (0, 0 without a map).
void get_visibility_grid_size(u16 *width, u16 *height);
// The published buffers (NULL without a map) and the game time they were published at.
const u32 *get_visibility_front_buffer();
const u32 *get_visibility_permanent_buffer();
u32 get_visibility_publication_time();
// The local player's 2-bit view of a cell in the front buffer: 0 unseen, 1 at
// the edge of sight, 3 well within it (bit 0x2: seen now); 0 outside the map;
// 3 everywhere while no map's buffers exist.
u8 get_cell_visibility(i32 cell_x, i32 cell_y);
// The same for the permanent buffer (0 while none exists).
u8 get_cell_explored(i32 cell_x, i32 cell_y);

// A sight stamp's row dy (-radius .. radius): its first cell's offset from
// the centre column and its width; false outside the stamp. For tests.
bool get_sight_stamp_row(i16 sight_class, i32 dy, i32 *first, i32 *width);
