#include "world/path.h"

#include <algorithm>
#include <cstdlib>

#include "core/alliances.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/fire_cells.h"
#include "world/mesh.h"
#include "world/objects.h"

data_array path_data_array = {"path", MAXIMUM_PATHS, i16(sizeof(path_data)), 0};

// Search nodes link by index into the pool; g and f are kept in 32 bits so
// that fire penalties cannot wrap them and reorder the open list.
struct path_node {
    i16 parent;
    i16 direction;         // by which the node was entered, -1 for the start node
    i16 x, y;              // window-relative cell
    i16 steps;
    i32 g, f;
};

constexpr i32 VISITED_SET_BYTES = PATH_WINDOW_SIZE * PATH_WINDOW_SIZE / 8;
constexpr i32 PATH_DIRECTIONS_BYTES = 4 + MAXIMUM_PATH_NODES;
constexpr i32 MAXIMUM_CORNERS = 23;
constexpr i32 STRAIGHT_COST = 16;
constexpr i32 DIAGONAL_COST = 22;
constexpr i32 MAXIMUM_WALK_PIECE = 30720;

static path_node *path_nodes = nullptr;
static u32 *visited_cells = nullptr;
// The open list: a binary heap of node indices keyed by (f, newest first),
// which pops the same nodes in the same order as a list sorted by f with each
// new node inserted before the first of equal f.
// Each entry is a key that holds the node's f and index, ordered as the
// nodes pop, so the heap compares its entries without reading the nodes.
static u64 *open_heap = nullptr;
// The directions of the path being turned into waypoints.
static u8 *path_directions = nullptr;

static path_search_statistics last_statistics;
static u32 *expansion_order = nullptr;

struct path_direction {
    i8 dx, dy;
    u16 bit;
};
static constexpr path_direction directions[8] = {
    {1, 1, 0x01}, {1, -1, 0x02}, {-1, -1, 0x04}, {-1, 1, 0x08},
    {0, 1, 0x10}, {1, 0, 0x20}, {0, -1, 0x40}, {-1, 0, 0x80},
};

static i32 map_width() { return get_mesh_width(); }
static i32 map_height() { return get_mesh_height(); }

static bool cell_in_map(i32 x, i32 y)
{
    return x >= 0 && y >= 0 && x < map_width() && y < map_height();
}

static u16 cell_flags(i32 x, i32 y)
{
    return get_mesh_cell(x, y)->flags;
}

static bool type_forbidden(u16 forbidden, u32 type)
{
    return (forbidden >> type) & 1;
}

void initialize_paths()
{
    i32 node_bytes = i32(sizeof(path_node)) * MAXIMUM_PATH_NODES;
    path_nodes = static_cast<path_node *>(allocate_pointer(std::size_t(node_bytes)));
    open_heap = static_cast<u64 *>(allocate_pointer(sizeof(u64) * MAXIMUM_PATH_NODES));
    expansion_order = static_cast<u32 *>(allocate_pointer(sizeof(u32) * MAXIMUM_PATH_NODES));
    if (!path_nodes || !open_heap || !expansion_order)
        report_error(error_out_of_memory, "path", __LINE__, "couldn't allocate #%d bytes for pathfinding nodes.",
            node_bytes);
    visited_cells = static_cast<u32 *>(allocate_pointer(VISITED_SET_BYTES));
    if (!visited_cells)
        report_error(error_out_of_memory, "path", __LINE__, "couldn't allocate #%d bytes for pathfinding visited list.",
            VISITED_SET_BYTES);
    // Taken once here rather than per path: the search never allocates.
    path_directions = static_cast<u8 *>(allocate_pointer(PATH_DIRECTIONS_BYTES));
    if (!path_directions)
        report_error(error_out_of_memory, "path", __LINE__, "couldn't allocate #%d bytes for path data.",
            PATH_DIRECTIONS_BYTES);
    allocate_data_array(&path_data_array);
}

void initialize_paths_for_new_map()
{
    make_data_array_valid(&path_data_array);
}

void dispose_paths()
{
    make_data_array_invalid(&path_data_array);
}

path_data *get_path(i16 path_handle)
{
    if (path_handle < 0 || path_handle >= MAXIMUM_PATHS || path_data_array.high_index < 0 ||
        path_handle >= path_data_array.high_index)
        return nullptr;
    return static_cast<path_data *>(get_data_array_element(&path_data_array, path_handle));
}

void delete_path(i16 *path_handle)
{
    if (get_path(*path_handle))
        delete_data_array_element(&path_data_array, *path_handle);
    *path_handle = -1;
}

i16 get_unit_fire_modifier(i16 unit_index)
{
    i16 definition_index = -1;
    if (unit_index >= 0 && unit_index < MAXIMUM_MONSTERS && monster_data_array.high_index > unit_index) {
        auto *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit_index));
        if (monster && monster->object >= 0 && monster->object < MAXIMUM_OBJECTS &&
            object_data_array.high_index > monster->object) {
            object_data *object = get_object(monster->object);
            if (object) definition_index = object->definition_index;
        }
    }
    return get_object_definition(definition_index)->damage_modifiers[damage_modifier_fire];
}

static bool cell_is_burning(i32 x, i32 y, u16 flags)
{
    return (flags & CELL_HAS_FIRE) && fire_cell_at(i16(x), i16(y));
}

bool cell_is_passable(u16 forbidden, bool ignore_fire, i32 x, i32 y)
{
    if (!cell_in_map(x, y)) return false;
    u16 flags = cell_flags(x, y);
    if (type_forbidden(forbidden, (flags >> 4) & 0xF) || type_forbidden(forbidden, flags & 0xF)) return false;
    return ignore_fire || !cell_is_burning(x, y, flags);
}

u16 passable_directions(i32 x, i32 y, u16 forbidden)
{
    // Every search step asks this: the cells are read in place, the map's size once.
    const i32 width = map_width();
    const mesh_cell *cells = get_mesh_cells() + y * width + x;
    u16 mask = 0xFF;
    if (x - 1 < 0) mask &= ~0x8C;
    if (x + 1 >= width) mask &= ~0x23;
    if (y - 1 < 0) mask &= ~0x46;
    if (y + 1 >= map_height()) mask &= ~0x19;
    for (const path_direction &d : directions) {
        if (!(mask & d.bit)) continue;
        u16 flags = cells[d.dy * width + d.dx].flags;
        if (type_forbidden(forbidden, (flags >> 4) & 0xF) || type_forbidden(forbidden, flags & 0xF))
            mask &= ~d.bit;
    }
    u16 flags = cells->flags;
    bool high_forbidden = type_forbidden(forbidden, (flags >> 4) & 0xF);
    bool low_forbidden = type_forbidden(forbidden, flags & 0xF);
    if ((x & 1) != (y & 1)) {
        if (high_forbidden) mask &= ~(0x04 | 0x40 | 0x80);
        if (low_forbidden) mask &= ~(0x01 | 0x10 | 0x20);
    } else {
        if (high_forbidden) mask &= ~(0x08 | 0x10 | 0x80);
        if (low_forbidden) mask &= ~(0x02 | 0x20 | 0x40);
    }
    return mask;
}

i32 path_heuristic(i32 dx, i32 dy)
{
    i32 a = 16 * (dx < 0 ? -dx : dx);
    i32 b = 16 * (dy < 0 ? -dy : dy);
    return a > b ? a + b / 2 : b + a / 2;
}

const path_search_statistics *get_last_path_search_statistics()
{
    return &last_statistics;
}

const u32 *get_last_path_expansion_order(i32 *count)
{
    *count = last_statistics.nodes_expanded;
    return expansion_order;
}

// Lower f first, the newer of equals first: f with its sign bit flipped
// above the index counted down from the largest.
static_assert(MAXIMUM_PATH_NODES <= 0x8000);
static u64 open_key(i16 node)
{
    return (u64(u32(path_nodes[node].f) ^ 0x80000000u) << 16) | u64(0x7FFF - node);
}

static void open_push(i32 *count, i16 node)
{
    const u64 key = open_key(node);
    i32 at = (*count)++;
    while (at > 0) {
        i32 parent = (at - 1) / 2;
        if (!(key < open_heap[parent])) break;
        open_heap[at] = open_heap[parent];
        at = parent;
    }
    open_heap[at] = key;
}

static i16 open_pop(i32 *count)
{
    const u64 top = open_heap[0];
    const u64 last = open_heap[--(*count)];
    i32 at = 0;
    for (;;) {
        i32 child = at * 2 + 1;
        if (child >= *count) break;
        if (child + 1 < *count && open_heap[child + 1] < open_heap[child]) child++;
        if (!(open_heap[child] < last)) break;
        open_heap[at] = open_heap[child];
        at = child;
    }
    if (*count > 0) open_heap[at] = last;
    return i16(0x7FFF - i32(top & 0xFFFF));
}

static i32 window_origin(i32 start, i32 size)
{
    i32 origin = start - PATH_WINDOW_SIZE / 2;
    if (origin < 0) return 0;
    return origin < size - PATH_WINDOW_SIZE ? origin : size - PATH_WINDOW_SIZE;
}

static bool take_visited(i32 x, i32 y)
{
    u32 &word = visited_cells[y * 4 + (x >> 5)];
    u32 bit = u32(1) << (x & 31);
    if (word & bit) return false;
    word |= bit;
    return true;
}

// Index of the node the path ends at, or -1.
static i16 search_path_grid(i16 unit_index, path_request *request, i32 *origin_x, i32 *origin_y)
{
    last_statistics = {};
    if (!path_nodes || !visited_cells || !open_heap) return -1;
    i32 ox = window_origin(request->start_cell_x, map_width());
    i32 oy = window_origin(request->start_cell_y, map_height());
    *origin_x = ox;
    *origin_y = oy;
    for (i32 i = 0; i < VISITED_SET_BYTES / 4; i++) visited_cells[i] = 0;
    i32 fire_modifier = get_unit_fire_modifier(unit_index);
    u16 forbidden = request->forbidden_terrain;
    i32 goal_x = request->goal_cell_x, goal_y = request->goal_cell_y;

    path_node &start = path_nodes[0];
    start.x = i16(request->start_cell_x - ox);
    start.y = i16(request->start_cell_y - oy);
    start.direction = -1;
    start.g = 0;
    start.f = path_heuristic(request->start_cell_x - goal_x, request->start_cell_y - goal_y);
    start.steps = 0;
    start.parent = -1;
    i32 node_count = 1;
    i32 open_count = 0;
    open_push(&open_count, 0);

    while (open_count > 0) {
        i16 current = open_pop(&open_count);
        const path_node node = path_nodes[current];
        expansion_order[last_statistics.nodes_expanded++] = u32(u16(node.x + ox)) | (u32(u16(node.y + oy)) << 16);
        i32 step = node.direction < 4 ? DIAGONAL_COST : STRAIGHT_COST;
        // Most nodes made are never expanded: their ways out are read only now.
        const u16 ways_out = passable_directions(node.x + ox, node.y + oy, forbidden);
        for (i32 d = 0; d < 8; d++) {
            if (!(ways_out & directions[d].bit)) continue;
            i32 nx = node.x + directions[d].dx, ny = node.y + directions[d].dy;
            if (nx < 0 || ny < 0 || nx >= PATH_WINDOW_SIZE || ny >= PATH_WINDOW_SIZE) {
                request->flags |= PATH_PARTIAL;
                last_statistics.nodes_made = node_count;
                return current;
            }
            u32 &word = visited_cells[ny * 4 + (nx >> 5)];
            if (word & (u32(1) << (nx & 31))) continue;
            i32 cell_x = nx + ox, cell_y = ny + oy;
            i32 cost = step;
            if (cell_is_burning(cell_x, cell_y, cell_flags(cell_x, cell_y)))
                cost += (cost * fire_modifier * 5) >> 8;
            i32 g = node.g + cost;
            i32 f = g + path_heuristic(cell_x - goal_x, cell_y - goal_y);
            take_visited(nx, ny);
            if (node_count >= MAXIMUM_PATH_NODES) continue;
            i16 made = i16(node_count++);
            path_node &next = path_nodes[made];
            next.x = i16(nx);
            next.y = i16(ny);
            next.parent = current;
            next.direction = i16(d);
            next.g = g;
            next.f = f;
            next.steps = i16(node.steps + 1);
            if (cell_x == goal_x && cell_y == goal_y) {
                last_statistics.nodes_made = node_count;
                return made;
            }
            open_push(&open_count, made);
        }
    }
    last_statistics.nodes_made = node_count;

    i16 best = 0;
    for (i32 i = 1; i < node_count; i++) {
        if (path_nodes[i].f - path_nodes[i].g < path_nodes[best].f - path_nodes[best].g) best = i16(i);
    }
    if (best == 0) return -1;
    request->flags |= PATH_PARTIAL;
    return best;
}

static world_point2d cell_centre(i32 x, i32 y)
{
    return {(x << 9) | 0x100, (y << 9) | 0x100};
}

static void build_path_waypoints(path_data *path, i16 end, const path_request *request, i16 unit_index)
{
    i32 count = 0;
    for (i16 node = end; path_nodes[node].parent >= 0; node = path_nodes[node].parent)
        path_directions[count++] = u8(path_nodes[node].direction);
    path->flags = request->flags;
    if (count == 0) {
        // A search that ends where it began leads nowhere: stay.
        path->waypoint_x = request->start_x;
        path->waypoint_y = request->start_y;
        return;
    }

    world_point2d corners[MAXIMUM_CORNERS];
    i32 corner_count = 0;
    i32 x = request->start_cell_x, y = request->start_cell_y;
    i32 previous = -1;
    for (i32 i = count - 1; i >= 0; i--) {
        i32 d = path_directions[i];
        x += directions[d].dx;
        y += directions[d].dy;
        // Past the last corner slot the last one keeps moving along.
        if (d != previous && corner_count < MAXIMUM_CORNERS) corner_count++;
        corners[corner_count - 1] = cell_centre(x, y);
        previous = d;
    }

    // String pulling; only the first kept point becomes the waypoint, and the
    // walk tests have no side effects, so the rest need not be computed.
    bool partial = request->flags & PATH_PARTIAL;
    world_point2d anchor = {request->start_x, request->start_y};
    world_point2d goal = {request->goal_x, request->goal_y};
    i32 last_target = partial ? corner_count : corner_count + 1;
    for (i32 i = 2; i <= last_target; i++) {
        const world_point2d &target = i <= corner_count ? corners[i - 1] : goal;
        if (!path_is_walkable(anchor, target, unit_index, request->forbidden_terrain)) {
            path->waypoint_x = corners[i - 2].x;
            path->waypoint_y = corners[i - 2].y;
            return;
        }
    }
    const world_point2d &last = partial ? corners[corner_count - 1] : goal;
    path->waypoint_x = last.x;
    path->waypoint_y = last.y;
}

static i32 clamp_coordinate(i32 value, i32 cells)
{
    i32 limit = cells * 512 - 1;
    return value < 0 ? 0 : value > limit ? limit : value;
}

i16 find_path(i16 unit_index, path_request *request)
{
    if (path_data_array.high_index < 0 || !mesh_is_loaded()) return -1;
    request->start_x = clamp_coordinate(request->start_x, map_width());
    request->start_y = clamp_coordinate(request->start_y, map_height());
    request->goal_x = clamp_coordinate(request->goal_x, map_width());
    request->goal_y = clamp_coordinate(request->goal_y, map_height());
    request->start_cell_x = i16(request->start_x >> 9);
    request->start_cell_y = i16(request->start_y >> 9);
    request->goal_cell_x = i16(request->goal_x >> 9);
    request->goal_cell_y = i16(request->goal_y >> 9);

    i16 handle = new_data_array_element(&path_data_array);
    if (handle < 0) return -1;
    path_data *path = get_path(handle);
    path->unit_index = u32(i32(unit_index));
    if (request->start_cell_x == request->goal_cell_x && request->start_cell_y == request->goal_cell_y) {
        path->flags = 0;
        path->waypoint_x = request->goal_x;
        path->waypoint_y = request->goal_y;
    } else {
        i32 ox, oy;
        i16 end = search_path_grid(unit_index, request, &ox, &oy);
        if (end < 0) {
            request->goal_x = request->start_x;
            request->goal_y = request->start_y;
            request->goal_cell_x = request->start_cell_x;
            request->goal_cell_y = request->start_cell_y;
            delete_data_array_element(&path_data_array, handle);
            return -2;
        }
        build_path_waypoints(path, end, request, unit_index);
    }

    if (unit_index >= 0 && unit_index < MAXIMUM_MONSTERS && monster_data_array.high_index > unit_index) {
        auto *monster = static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit_index));
        if (monster) monster->goal = {path->waypoint_x, path->waypoint_y};
    }
    return handle;
}

bool walk_straight_cells(world_point2d p, world_point2d q, straight_cell_visit visit, void *context)
{
    i32 x = p.x >> 9, y = p.y >> 9;
    i32 end_x = q.x >> 9, end_y = q.y >> 9;
    if (!visit(x, y, context)) return false;
    if (y == end_y) {
        i32 step = end_x > x ? 1 : -1;
        while (x != end_x) {
            x += step;
            if (!visit(x, y, context)) return false;
        }
        return true;
    }
    if (x == end_x) {
        i32 step = end_y > y ? 1 : -1;
        while (y != end_y) {
            y += step;
            if (!visit(x, y, context)) return false;
        }
        return true;
    }
    i32 dx = q.x - p.x, dy = q.y - p.y;
    if ((dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy)) {
        i32 slope = dy * 256 / dx;
        i32 step = dx > 0 ? 1 : -1;
        while (x != end_x) {
            i32 boundary = step > 0 ? (x + 1) << 9 : (x << 9) - 1;
            i32 new_x = x + step;
            i32 new_y = (p.y + (((boundary - p.x) * slope) >> 8)) >> 9;
            if (new_x == end_x) new_y = end_y;
            if (new_y != y) {
                bool corner = step > 0 ? visit(x, new_y, context)
                                       : visit(new_x, y, context);
                if (!corner) return false;
            }
            x = new_x;
            y = new_y;
            if (!visit(x, y, context)) return false;
        }
    } else {
        i32 slope = dx * 256 / dy;
        i32 step = dy > 0 ? 1 : -1;
        while (y != end_y) {
            i32 boundary = step > 0 ? (y + 1) << 9 : (y << 9) - 1;
            i32 new_y = y + step;
            i32 new_x = (p.x + (((boundary - p.y) * slope) >> 8)) >> 9;
            if (new_y == end_y) new_x = end_x;
            if (new_x != x) {
                bool corner = step > 0 ? visit(x, new_y, context)
                                       : visit(new_x, y, context);
                if (!corner) return false;
            }
            x = new_x;
            y = new_y;
            if (!visit(x, y, context)) return false;
        }
    }
    return true;
}

struct passability {
    u16 forbidden;
    bool ignore_fire;
};

static bool cell_passes(i32 x, i32 y, void *context)
{
    const passability *test = static_cast<const passability *>(context);
    return cell_is_passable(test->forbidden, test->ignore_fire, x, y);
}

// Walks the cells from p's to q's, testing each; false at the first blocked one.
static bool walk_piece(world_point2d p, world_point2d q, u16 forbidden, bool ignore_fire)
{
    passability test = {forbidden, ignore_fire};
    return walk_straight_cells(p, q, cell_passes, &test);
}

bool path_is_walkable(const world_point2d &from, const world_point2d &to, i16 unit_index, u16 forbidden)
{
    if (!mesh_is_loaded()) return false;
    bool ignore_fire = get_unit_fire_modifier(unit_index) == 0;
    i32 dx = to.x - from.x, dy = to.y - from.y;
    i32 longest = dx < 0 ? -dx : dx;
    if ((dy < 0 ? -dy : dy) > longest) longest = dy < 0 ? -dy : dy;
    i32 pieces = longest > MAXIMUM_WALK_PIECE ? longest / MAXIMUM_WALK_PIECE + 1 : 1;
    world_point2d p = from;
    for (i32 s = 1; s <= pieces; s++) {
        i32 fraction = s * 256 / pieces;
        world_point2d q = s == pieces ? to : world_point2d{from.x + i32((i64(dx) * fraction) >> 8),
                                                         from.y + i32((i64(dy) * fraction) >> 8)};
        if (!walk_piece(p, q, forbidden, ignore_fire)) return false;
        p = q;
    }
    return true;
}

// ---------------------------------------------------------------- obstacle avoidance
//
// The search above plans round terrain only; units and solid objects are
// avoided here, locally, each time a unit takes its next waypoint. Integer
// arithmetic, fixed orders and no random draws, like the search.

namespace {

constexpr i32 OBSTACLE_WINDOW = 16;
constexpr i32 ARRIVED_DISTANCE = 128;
constexpr i32 ARRIVED_DISTANCE_WITH_TARGET = 512;
constexpr i32 STEERING_REACH = 8192;
constexpr i32 DETOUR_SEARCH_LIMIT = 20;
constexpr i32 NO_DETOUR = -1;
constexpr u32 OBJECT_NOT_AN_OBSTACLE = 0x800000;
constexpr u8 AVOIDANCE_STATE_NO_OBSTACLE = 0x4;

// An obstacle as the line tests see it from the unit. The tests run up to
// forty times over one list from one start, so these are made once when
// the steering begins, and the root and angles once when first needed.
struct obstacle_view {
    i64 cx, cy;      // the centre, relative to the start
    i64 r;           // the obstacle's radius and the unit's, together
    i64 distance;    // to the centre, once sized
    i32 half;        // the half-angle it covers, once known
    bool touching;   // close enough to touch the unit
    bool sized;      // distance, half and touching are known
    bool bearing_known;
    angle bearing;
};

struct avoidance_state {
    i16 count;
    path_obstacle obstacles[MAXIMUM_PATH_OBSTACLES];
    obstacle_view views[MAXIMUM_PATH_OBSTACLES];
    world_point2d start;
    i32 object_radius;
    i32 definition_radius;
    i64 largest_r;   // of the views; passing a touching obstacle only shrinks one
    // The views' centres in 32 bits, for the first pass of the line tests;
    // far marks a centre that does not fit, left at 0 here.
    i32 near_x[MAXIMUM_PATH_OBSTACLES], near_y[MAXIMUM_PATH_OBSTACLES];
    u8 far[MAXIMUM_PATH_OBSTACLES];
    i32 searches;
    world_point2d detours[2];
    // Touching obstacles passed (and so shrunk) in this steering so far; while
    // none is, the second side's first line is the first side's, already found.
    i32 shrunk;
    world_point2d first_line_a, first_line_b;
    bool first_line_reused;
};

avoidance_state avoidance;

i64 squared(i64 v) { return v * v; }

i64 exact_distance(const world_point2d &a, const world_point2d &b)
{
    return i64(isqrt64(u64(squared(i64(a.x) - b.x) + squared(i64(a.y) - b.y))));
}

i32 own_radius(const path_obstacle &entry)
{
    return (entry.flags & PATH_OBSTACLE_PASSABLE_ALLY) ? avoidance.definition_radius : avoidance.object_radius;
}

i32 clamp_into(i32 value, i32 low, i32 high) { return value < low ? low : value > high ? high : value; }

// Whether the other unit is left out of the obstacles, as the unit sees it.
// Whether the two are allied is asked at most once, and only when it counts.
template <typename allied_query>
bool unit_is_ignored(const monster_data *monster, const monster_definition *definition, const monster_data *other,
    const monster_definition *other_definition, const monster_data *target, const object_data *own,
    const object_data *body, allied_query &allied)
{
    if ((definition->target_kind != 0) != (other_definition->target_kind != 0)) return true;
    if (body->flags & OBJECT_NOT_AN_OBSTACLE) return true;
    if (other->action == monster_action_move && absolute_angle_difference(own->facing, body->facing) < 16384 &&
        allied()) {
        i64 apart = squared(i64(own->position.x) - body->position.x) + squared(i64(own->position.y) - body->position.y);
        if (monster->avoidance_priority <= other->avoidance_priority || apart > squared(1024)) return true;
    }
    if (other->avoidance_state & AVOIDANCE_STATE_NO_OBSTACLE) return true;
    if (other->action == monster_action_idle && (other->flags & MONSTER_FLAG_RECHECK)) return true;
    if (target && other->definition_index == target->definition_index && !allied()) return true;
    return false;
}

// The solid objects of a 16 × 16-cell window biased toward the unit's
// facing: 4 to 12 cells behind it, the rest ahead. At most 64, in row order.
void gather_path_obstacles(const monster_data *monster, const monster_definition *definition, const object_data *own)
{
    avoidance.count = 0;
    u32 g = (u32(own->facing) + 8192) & 0xFFFF;
    u32 quadrant = g >> 14, t = (g & 0x3FFF) * 2 + 16384;
    u32 wx = 0, wy = 0;
    switch (quadrant) {
    case 0: wx = 16384, wy = 65536 - t; break;
    case 1: wx = t, wy = 16384; break;
    case 2: wx = 49152, wy = t; break;
    default: wx = 65536 - t, wy = 49152; break;
    }
    i32 left = (own->position.x >> MESH_CELL_SHIFT) - i32((wx * OBSTACLE_WINDOW) >> 16);
    i32 top = (own->position.y >> MESH_CELL_SHIFT) - i32((wy * OBSTACLE_WINDOW) >> 16);
    left = clamp_into(left, 0, map_width() - OBSTACLE_WINDOW > 0 ? map_width() - OBSTACLE_WINDOW : 0);
    top = clamp_into(top, 0, map_height() - OBSTACLE_WINDOW > 0 ? map_height() - OBSTACLE_WINDOW : 0);

    // This walk runs for every moving unit each time it takes a waypoint:
    // the cells' occupancy bits pass over the empty ones without reading
    // them, a row of the window at a time, and what the unit's own record
    // says is read once for the whole window.
    const i32 width = map_width(), height = map_height();
    const mesh_cell *cells = get_mesh_cells();
    const u32 *occupied = get_object_cell_bits();
    if (!cells || !occupied) return;
    const monster_data *target = (monster->flags & MONSTER_FLAG_HAS_TARGET) ? get_monster(monster->target) : nullptr;
    const bool picking_up = (monster->flags & MONSTER_FLAG_PICK_UP_ORDER) != 0;
    const i32 right = left + OBSTACLE_WINDOW < width ? left + OBSTACLE_WINDOW : width;
    if (right <= left) return;
    const i32 span = right - left;
    const i16 own_object = monster->object;
    // Neighbours are mostly of a few kinds: the last kind's definition is kept.
    i16 last_kind = NONE;
    const monster_definition *last_kind_definition = nullptr;
    for (i32 y = top; y < top + OBSTACLE_WINDOW && y < height; y++) {
        const i32 first_cell = y * width + left, last_cell = first_cell + span - 1;
        u64 word = occupied[first_cell / 32];
        if (last_cell / 32 != first_cell / 32) word |= u64(occupied[last_cell / 32]) << 32;
        u32 row = u32(word >> (first_cell % 32)) & u32((u64(1) << span) - 1);
        for (; row; row &= row - 1) {
            const i32 cell = first_cell + __builtin_ctz(row);
            const u16 first = cells[cell].first_object;
            const object_data *body;
            for (i16 o = first == NO_CELL_OBJECT ? i16(NONE) : i16(first); o != NONE; o = body->next_in_cell) {
                if (avoidance.count >= MAXIMUM_PATH_OBSTACLES) return;
                body = get_object(o);
                if ((body->flags & OBJECT_HIDDEN) || !(body->flags & OBJECT_SOLID) || o == own_object) continue;
                u16 flags = 0;
                i32 radius = body->radius;
                if (body->kind == object_kind_unit) {
                    const monster_data *other = get_monster(body->owner_index);
                    if (!other) continue;
                    if (other->definition_index != last_kind) {
                        last_kind = other->definition_index;
                        last_kind_definition = get_monster_definition(last_kind);
                    }
                    const monster_definition *other_definition = last_kind_definition;
                    if (!other_definition) continue;
                    i32 allied_known = -1;
                    auto allied = [&] {
                        if (allied_known < 0) allied_known = monster_records_allied(monster, other) ? 1 : 0;
                        return allied_known != 0;
                    };
                    if (unit_is_ignored(monster, definition, other, other_definition, target, own, body, allied)) continue;
                    if (definitions_let_allies_pass(definition, other_definition) && allied()) {
                        flags |= PATH_OBSTACLE_PASSABLE_ALLY;
                        radius = u16(other_definition->allied_radius);
                    }
                    if (other->action == monster_action_move || other->action == monster_action_turn ||
                        (other->flags & MONSTER_FLAG_RECHECK))
                        flags |= PATH_OBSTACLE_TRANSIENT;
                } else if (picking_up && o == monster->order_object &&
                           body->identifier == u16(monster->order_object_identifier)) {
                    continue;
                }
                avoidance.obstacles[avoidance.count++] = {flags, body->position.x, body->position.y, u16(radius), u16(o)};
            }
        }
    }
}

// Pulls the goal back toward the unit in tenths while a standing obstacle covers it.
void pull_waypoint_clear(const monster_data *monster, world_point2d *goal)
{
    if (monster->flags & MONSTER_FLAG_HAS_TARGET) return;
    const world_point2d wanted = *goal;
    const world_point2d &start = avoidance.start;
    for (i32 k = 9; k >= 0; k--) {
        bool covered = false;
        for (i16 i = 0; i < avoidance.count && !covered; i++) {
            const path_obstacle &entry = avoidance.obstacles[i];
            if (entry.flags & PATH_OBSTACLE_TRANSIENT) continue;
            i64 reach = own_radius(entry) + i64(entry.radius) + 95;
            covered = squared(i64(goal->x) - entry.x) + squared(i64(goal->y) - entry.y) < squared(reach);
        }
        if (!covered) return;
        goal->x = i32(start.x + (i64(wanted.x) - start.x) * k / 10);
        goal->y = i32(start.y + (i64(wanted.y) - start.y) * k / 10);
    }
}

// value × dot / length2, truncated toward zero; 128-bit only where the
// product passes 63 bits (far points), the same quotient either way.
i64 scaled_along(i64 value, i64 dot, i64 length2)
{
    i64 product;
    if (!__builtin_mul_overflow(value, dot, &product)) return product / length2;
    return i64((__int128(value) * dot) / length2);
}

world_point2d point_along(const world_point2d &from, i64 length, angle direction)
{
    return {i32(from.x + ((length * cosine(direction)) >> TRIG_SHIFT)),
        i32(from.y + ((length * sine(direction)) >> TRIG_SHIFT))};
}

// The obstacle that most blocks the line from the start to the point (the
// widest half-angle, or the first one touching the unit), with its two
// tangent points; false when the line is clear.
bool first_obstacle_on_line(const world_point2d &point, world_point2d *a_out, world_point2d *b_out)
{
    const world_point2d &start = avoidance.start;
    i64 dx = i64(point.x) - start.x, dy = i64(point.y) - start.y;
    i64 d = i64(isqrt64(u64(dx * dx + dy * dy)));
    i16 winner = NONE;
    i32 best = -1;
    bool winner_touches = false;
    i64 winner_distance = 0, winner_r = 0;
    angle winner_bearing = 0;
    // Radii repeat from obstacle to obstacle: the last scale is kept rather than divided again.
    i64 scaled_r = -1, scale = 0;
    // The box test below only grows with the radius, so a centre outside the
    // box of the largest radius is outside its own: one pass without products
    // over the centres in 32 bits leaves the few obstacles near the line, still
    // in their order. Centres too far for 32 bits always take the full test.
    u8 near[MAXIMUM_PATH_OBSTACLES];
    const i32 count = avoidance.count;
    {
        const i64 r = avoidance.largest_r, clearance = r + 85;
        const i64 widest = d > 0 ? ((r + 85 + d) << 16) / d : 0;
        const i64 ex = (dx * widest) >> 16, ey = (dy * widest) >> 16;
        auto bound = [](i64 v) { return i32(std::clamp<i64>(v, INT32_MIN, INT32_MAX)); };
        const i32 low_x = bound(std::min<i64>(0, ex) - clearance), high_x = bound(std::max<i64>(0, ex) + clearance);
        const i32 low_y = bound(std::min<i64>(0, ey) - clearance), high_y = bound(std::max<i64>(0, ey) + clearance);
        const i32 *xs = avoidance.near_x, *ys = avoidance.near_y;
        const u8 *far = avoidance.far;
        for (i32 i = 0; i < count; i++)
            near[i] = u8(((xs[i] > low_x) & (xs[i] < high_x) & (ys[i] > low_y) & (ys[i] < high_y)) | far[i]);
    }
    for (i16 i = 0; i < count; i++) {
        if (!near[i]) continue;
        obstacle_view &view = avoidance.views[i];
        const i64 r = view.r;
        if (r != scaled_r) {
            scaled_r = r;
            scale = d > 0 ? ((r + 85 + d) << 16) / d : 0;
        }
        i64 ex = (dx * scale) >> 16, ey = (dy * scale) >> 16;
        // The closest point of the extended segment to the obstacle's centre.
        const i64 cx = view.cx, cy = view.cy;
        // That point lies within the segment's bounding box, so a centre
        // that far outside it on one axis is already clear of the line.
        const i64 clearance = r + 85;
        // Most obstacles fail here, unpredictably: one branch for all four sides.
        const bool outside = (int(cx + clearance <= std::min<i64>(0, ex)) | int(cx - clearance >= std::max<i64>(0, ex)) |
                                 int(cy + clearance <= std::min<i64>(0, ey)) | int(cy - clearance >= std::max<i64>(0, ey))) != 0;
        if (outside) continue;
        i64 length2 = ex * ex + ey * ey;
        i64 px = 0, py = 0;
        if (length2 > 0) {
            i64 dot = cx * ex + cy * ey;
            if (dot >= length2) {
                px = ex;
                py = ey;
            } else if (dot > 0) {
                px = scaled_along(ex, dot, length2);
                py = scaled_along(ey, dot, length2);
            }
        }
        if (squared(cx - px) + squared(cy - py) >= squared(clearance)) continue;
        if (!view.sized) {
            const i64 distance = view.distance = i64(isqrt64(u64(cx * cx + cy * cy)));
            view.touching = false;
            if (distance >= r + 255) {
                view.half = arcsine(i32(((r + 255) << 14) / distance));
            } else if (distance < r + 95) {
                view.half = 16384;
                view.touching = true;
            } else {
                view.half = arcsine(i32(((r + 95) * 16384) / distance));
            }
            view.sized = true;
        }
        const i32 half = view.half;
        const bool touching = view.touching;
        if (touching || half > best) {
            winner = i;
            best = half;
            winner_distance = view.distance;
            winner_r = r;
            if (!view.bearing_known) {
                view.bearing = arctangent(i32(cx), i32(cy));
                view.bearing_known = true;
            }
            winner_bearing = view.bearing;
            winner_touches = touching;
        }
        if (touching) break;
    }
    if (winner == NONE) return false;
    path_obstacle &entry = avoidance.obstacles[winner];
    i64 length;
    if (winner_distance <= winner_r + 85)
        length = own_radius(entry) + 256;
    else if (winner_distance >= winner_r + 255)
        length = i64(isqrt64(u64(squared(winner_distance) - squared(winner_r + 255)))) + 256;
    else
        length = i64(isqrt64(u64(squared(winner_distance) - squared(winner_r + 85)))) + 256;
    *a_out = point_along(start, length, angle(winner_bearing + best));
    *b_out = point_along(start, length, angle(winner_bearing - best));
    // Passed once, a touching obstacle counts only by the unit's own size.
    if (winner_touches) {
        avoidance.shrunk++;
        entry.radius = 0;
        obstacle_view &view = avoidance.views[winner];
        view.r = own_radius(entry);
        view.sized = false;
    }
    return true;
}

// Follows the tangent points of the blocking obstacles on one side until a
// clear line is found (at most 20 searches); true when the line to the
// point itself was blocked.
bool find_detour_point(const world_point2d &point, i32 side)
{
    if (++avoidance.searches > DETOUR_SEARCH_LIMIT) return false;
    world_point2d a, b;
    const bool first = avoidance.searches == 1;
    if (first && side == 1 && avoidance.first_line_reused) {
        a = avoidance.first_line_a;
        b = avoidance.first_line_b;
    } else if (!first_obstacle_on_line(point, &a, &b)) {
        avoidance.detours[side] = point;
        return false;
    } else if (first && side == 0) {
        avoidance.first_line_a = a;
        avoidance.first_line_b = b;
    }
    const world_point2d &start = avoidance.start;
    i64 cross = (i64(point.y) - start.y) * (i64(a.x) - start.x) - (i64(point.x) - start.x) * (i64(a.y) - start.y);
    bool s = cross < 1;
    find_detour_point(side == 0 ? (s ? a : b) : (s ? b : a), side);
    return true;
}

bool point_is_usable(const world_point2d &point, u16 forbidden)
{
    u16 flags = cell_flags(point.x >> MESH_CELL_SHIFT, point.y >> MESH_CELL_SHIFT);
    return !type_forbidden(forbidden, (flags >> 4) & 0xF) && !type_forbidden(forbidden, flags & 0xF);
}

void steer_around_obstacles(monster_data *monster, const monster_definition *definition)
{
    const world_point2d &start = avoidance.start;
    world_point2d goal = monster->goal;
    i64 distance = exact_distance(start, goal);
    if (distance > STEERING_REACH) {
        goal.x = i32(start.x + (i64(goal.x) - start.x) * STEERING_REACH / distance);
        goal.y = i32(start.y + (i64(goal.y) - start.y) * STEERING_REACH / distance);
        monster->goal = goal;
    }
    for (world_point2d &detour : avoidance.detours) detour = {NO_DETOUR, NO_DETOUR};
    if (avoidance.count == 0) return;

    avoidance.largest_r = 0;
    for (i16 i = 0; i < avoidance.count; i++) {
        const path_obstacle &entry = avoidance.obstacles[i];
        obstacle_view &view = avoidance.views[i];
        view.cx = i64(entry.x) - start.x;
        view.cy = i64(entry.y) - start.y;
        view.r = own_radius(entry) + i64(entry.radius);
        view.sized = view.bearing_known = false;
        avoidance.largest_r = std::max(avoidance.largest_r, view.r);
        constexpr i64 FITS = i64(1) << 30;
        const bool far = view.cx <= -FITS || view.cx >= FITS || view.cy <= -FITS || view.cy >= FITS;
        avoidance.far[i] = far;
        avoidance.near_x[i] = far ? 0 : i32(view.cx);
        avoidance.near_y[i] = far ? 0 : i32(view.cy);
    }
    avoidance.searches = 0;
    avoidance.shrunk = 0;
    avoidance.first_line_reused = false;
    bool found = find_detour_point(goal, 0);
    if (found) {
        avoidance.searches = 0;
        avoidance.first_line_reused = avoidance.shrunk == 0;
        found = find_detour_point(goal, 1);
    }
    world_point2d *detours = avoidance.detours;
    if (detours[0].x == NO_DETOUR || detours[1].x == NO_DETOUR) return;

    bool usable[2];
    for (i32 side = 0; side < 2; side++) {
        detours[side].x = clamp_coordinate(detours[side].x, map_width());
        detours[side].y = clamp_coordinate(detours[side].y, map_height());
        usable[side] = point_is_usable(detours[side], definition->impassable_terrain);
    }
    i32 chosen;
    if (usable[0] && usable[1]) {
        angle to_goal = arctangent(goal.x - start.x, goal.y - start.y);
        i32 turn0 = absolute_angle_difference(arctangent(detours[0].x - start.x, detours[0].y - start.y), to_goal);
        i32 turn1 = absolute_angle_difference(arctangent(detours[1].x - start.x, detours[1].y - start.y), to_goal);
        chosen = turn0 < turn1 ? 0 : 1;
    } else if (usable[0] || usable[1]) {
        chosen = usable[0] ? 0 : 1;
    } else {
        monster->flags |= MONSTER_FLAG_DETOURING;
        return;
    }
    monster->goal = detours[chosen];
    if (!found) {
        monster->last_attacker = NONE;
        monster->flags &= ~MONSTER_FLAG_DETOURING;
    } else {
        monster->flags |= MONSTER_FLAG_DETOURING;
    }
}

} // namespace

void advance_monster_path(i16 unit_index)
{
    monster_data *monster = get_monster(unit_index);
    if (!monster || monster->object < 0 || monster->object >= MAXIMUM_OBJECTS) return;
    const object_data *own = get_object(monster->object);
    if (!own) return;
    const path_data *path = get_path(monster->path);
    avoidance.count = 0;
    if (!path) {
        monster->goal = {own->position.x, own->position.y};
        return;
    }
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    monster->goal = {path->waypoint_x, path->waypoint_y};
    if (!definition) return;
    avoidance.start = {own->position.x, own->position.y};
    avoidance.object_radius = own->radius;
    avoidance.definition_radius = u16(definition->allied_radius);
    gather_path_obstacles(monster, definition, own);
    pull_waypoint_clear(monster, &monster->goal);

    i32 dx = std::abs(own->position.x - monster->goal.x), dy = std::abs(own->position.y - monster->goal.y);
    if ((dx < ARRIVED_DISTANCE && dy < ARRIVED_DISTANCE) ||
        ((monster->flags & MONSTER_FLAG_HAS_TARGET) && dx < ARRIVED_DISTANCE_WITH_TARGET &&
            dy < ARRIVED_DISTANCE_WITH_TARGET)) {
        monster->flags &= ~MONSTER_FLAG_DETOURING;
        return;
    }
    steer_around_obstacles(monster, definition);
}

const path_obstacle *get_path_obstacles(i32 *count)
{
    if (count) *count = avoidance.count;
    return avoidance.obstacles;
}
