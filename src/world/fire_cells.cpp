#include "world/fire_cells.h"

// Nothing to do until the module is built.
void update_fire_cells() {}

// Least behaviour until the module is built.
void initialize_fire_cells() {}
void initialize_fire_cells_for_new_map() {}
void dispose_fire_cells() {}

// Until fire cells are built: the cells a test names.
static i16 stand_in_burning_cells[128][2];
static i32 stand_in_burning_cell_count = 0;

void set_stand_in_burning_cells(const i16 (*cells)[2], i32 count)
{
    stand_in_burning_cell_count = count < 0 ? 0 : count > 128 ? 128 : count;
    for (i32 i = 0; i < stand_in_burning_cell_count; i++) {
        stand_in_burning_cells[i][0] = cells[i][0];
        stand_in_burning_cells[i][1] = cells[i][1];
    }
}

bool fire_cell_at(i16 cell_x, i16 cell_y)
{
    for (i32 i = 0; i < stand_in_burning_cell_count; i++) {
        if (stand_in_burning_cells[i][0] == cell_x && stand_in_burning_cells[i][1] == cell_y) return true;
    }
    return false;
}

void ignite_cell(i16, i16, i16, i16, i16) {}
