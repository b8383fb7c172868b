// Path finding: a best-first search over mesh cells in a 128 × 128-cell window
// around a unit, reduced to the next waypoint the unit walks to. It runs in
// the lock-step simulation: integer only, fixed tie-breaking, no random draws.
#pragma once

#include "platform/basic_types.h"
#include "foundation/data_arrays.h"
#include "foundation/maths.h"

constexpr i16 MAXIMUM_PATHS = 400;
constexpr i32 MAXIMUM_PATH_NODES = 1024;
constexpr i32 PATH_WINDOW_SIZE = 128;

// path flags and path request flags
constexpr u16 PATH_PARTIAL = 0x0001;

// Element of the data array "path", one per unit.
struct path_data {
    u16 identifier;
    u16 flags;
    i32 waypoint_x, waypoint_y;
    u32 unit_index;
};
static_assert(sizeof(path_data) == 16);

// Filled by the caller; native, memory only.
struct path_request {
    u16 flags;                  // in: 0; out: PATH_PARTIAL
    u16 forbidden_terrain;      // bit t forbids terrain type t
    i16 object_index;
    i16 spare;
    i32 start_x, start_y;
    i32 goal_x, goal_y;
    i16 start_cell_x, start_cell_y;  // filled by find_path
    i16 goal_cell_x, goal_cell_y;
};
static_assert(sizeof(path_request) == 32);

extern data_array path_data_array;

void initialize_paths();
void initialize_paths_for_new_map();
void dispose_paths();

// A path handle, -1 when the "path" array is full, or -2 when no path could be
// started (the request's goal is then set to its start). On success the first
// waypoint is also the unit's goal.
i16 find_path(i16 unit_index, path_request *request);
void delete_path(i16 *path_handle);
// NULL for -1 or a handle that names no path.
path_data *get_path(i16 path_handle);

// The straight walk's cells from p's cell to q's, in order: x-major or y-major
// steps with 8.8 slopes, and the corner cell where the walk changes row or
// column. The visit's false ends the walk, and the walk returns false.
typedef bool (*straight_cell_visit)(i32 cell_x, i32 cell_y, void *context);
bool walk_straight_cells(world_point2d p, world_point2d q, straight_cell_visit visit, void *context);

// 1 when every cell on the straight segment is passable for the unit.
bool path_is_walkable(const world_point2d &from, const world_point2d &to, i16 unit_index, u16 forbidden_terrain);
bool cell_is_passable(u16 forbidden_terrain, bool ignore_fire, i32 cell_x, i32 cell_y);

// The fire aversion of the unit: the fire damage modifier of its object's
// definition (the defaults row for a unit or object that does not exist).
i16 get_unit_fire_modifier(i16 unit_index);

// The parts of the search, for tests.
u16 passable_directions(i32 cell_x, i32 cell_y, u16 forbidden_terrain);
i32 path_heuristic(i32 dx, i32 dy);

// Statistics of the last search, for tests and benchmarks.
struct path_search_statistics {
    i32 nodes_made;
    i32 nodes_expanded;
};
const path_search_statistics *get_last_path_search_statistics();
// The cells expanded by the last search, in the order they were taken from
// the open list (world cells, x in the low 16 bits); at most MAXIMUM_PATH_NODES.
const u32 *get_last_path_expansion_order(i32 *count);

// Obstacle avoidance. The unit's goal becomes its path's waypoint, pulled
// out of any obstacle covering it and, when solid objects stand between the
// unit and its goal, a detour point beside them; unit flag 0x80 is set while
// a detour is in use. Without a path the goal is where the unit stands.
constexpr u32 MONSTER_FLAG_DETOURING = 0x80;
constexpr i32 MAXIMUM_PATH_OBSTACLES = 64;
void advance_monster_path(i16 unit_index);

// The obstacles of the last call, in the order they were gathered. For tests.
struct path_obstacle {
    u16 flags;   // 0x1 an ally passed through; 0x2 transient (moving, turning or about to)
    i32 x, y;
    u16 radius;
    u16 object_index;
};
constexpr u16 PATH_OBSTACLE_PASSABLE_ALLY = 0x1;
constexpr u16 PATH_OBSTACLE_TRANSIENT = 0x2;
const path_obstacle *get_path_obstacles(i32 *count);
