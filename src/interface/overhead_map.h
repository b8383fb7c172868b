// The overhead map.
#pragma once

#include "foundation/basic_types.h"
#include "foundation/maths.h"

struct action_queue_record;

void initialize_overhead_map();
void initialize_overhead_map_for_new_map();
void dispose_overhead_map();
void set_overhead_map_open(bool open);
bool overhead_map_is_open();
bool overhead_map_handle_input(action_queue_record *record);

// The player's marks on the overhead map (points of 2 raw bytes each).
// Least behaviour until marks are built: nothing is kept.
void add_overhead_map_mark_points(i16 player, i16 count, const u8 *points);
void clear_overhead_map_marks(i16 flag);

struct render_view;
// Drawn by the frame renderer after the world. Least behaviour: nothing is drawn.
void overhead_map_draw(const render_view *view);

// The world point under the cursor on the open overhead map; false when none.
// Least behaviour until the map is drawn: none.
bool get_overhead_map_target(i16 x, i16 y, world_point2d *point);
