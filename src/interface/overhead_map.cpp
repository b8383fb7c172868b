#include "interface/overhead_map.h"

// Least behaviour until the module is built.
void initialize_overhead_map() {}
void initialize_overhead_map_for_new_map() {}
void dispose_overhead_map() {}
void set_overhead_map_open(bool) {}
bool overhead_map_is_open() { return false; }
bool overhead_map_handle_input(action_queue_record *) { return false; }
void add_overhead_map_mark_points(i16, i16, const u8 *) {}
void clear_overhead_map_marks(i16) {}
void overhead_map_draw(const render_view *) {}
bool get_overhead_map_target(i16, i16, world_point2d *) { return false; }
