// Fire cells: burning ground.
#pragma once

#include "foundation/basic_types.h"

void update_fire_cells();

// Hooks called by the shell and the module lifecycle; least behaviour until the module is built.
void initialize_fire_cells();
void initialize_fire_cells_for_new_map();
void dispose_fire_cells();

// Cell flag of a cell that has (or had) a fire cell.
constexpr u16 CELL_HAS_FIRE = 0x0200;

// Whether a live fire cell stands at the cell.
bool fire_cell_at(i16 cell_x, i16 cell_y);
// Until fire cells are built, tests name the burning cells here ({x, y} pairs).
void set_stand_in_burning_cells(const i16 (*cells)[2], i32 count);

// Sets the cell burning when its terrain catches. Least behaviour until fire
// spreads: nothing.
void ignite_cell(i16 source_word, i16 attacker, i16 attacker_identifier, i16 cell_x, i16 cell_y);
