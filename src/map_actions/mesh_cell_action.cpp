/*
 * Changes the mesh cells under the 'pnts' points: killed and terrain bits, ground height, raised
 * surface and media height. A first pass checks each target and records what its source cell,
 * shifted by 'xoff' and 'yoff', holds. A second pass writes the cells from these records, so no
 * target picks up another's change. After each cell the monsters and objects around it are brought
 * up to date and its subsection is marked for new texture.
 */
#include "map_actions/mesh_cell_action.h"

#include <cstring>

#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/mesh_effects.h"
#include "world/mesh_subsections.h"

namespace {

enum height_source : i32 { source_ground = 0, source_level_surface = 1, source_media_surface = 2 };

constexpr u16 TERRAIN_BITS = 0x00FF;

// A target and what its source cell held before anything changed.
struct cell_entry {
    world_point2d point;
    i32 x, y;
    i16 ground;
    u16 normal_indices;
    u16 flags;
    u16 first_object;
    i16 media_height;
    i16 level_surface;
};

// Shared by all calls and refilled from the start by each, so the contents hold only for the run
// that wrote them.
cell_entry entries[MAXIMUM_MESH_CELL_ACTION_POINTS];

i16 clamp_height(i64 value) { return i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

struct height_operation {
    bool on;
    i32 offset;
    i32 source;
};

// Either parameter of the pair switches the operation on; a source outside 0..2 is the default.
height_operation read_operation(i16 action, tag offset_tag, tag source_tag, i32 default_source)
{
    // For the ground pair, 'phhe' of 100 alone gives the source cell's ground plus 100; 'phso' of
    // 2 alone gives its media height with offset 0.
    height_operation operation{false, 0, default_source};
    if (map_action_get_i32(action, offset_tag, parameter_distances, &operation.offset, 0)) operation.on = true;
    i32 source = default_source;
    if (map_action_get_i32(action, source_tag, parameter_integers, &source, 0)) {
        operation.on = true;
        if (source >= source_ground && source <= source_media_surface) operation.source = source;
    }
    return operation;
}

// Returned in 64 bits so that adding any 32-bit offset cannot overflow before clamp_height.
i64 source_value(const cell_entry &entry, i32 source)
{
    switch (source) {
    case source_level_surface: return entry.level_surface;
    case source_media_surface: return entry.media_height;
    default: return entry.ground;
    }
}

void settle_around(i32 x, i32 y)
{
    settle_cell_objects(i16(x), i16(y));
    if (x > 0) settle_cell_objects(i16(x - 1), i16(y));
    if (x > 0 && y > 0) settle_cell_objects(i16(x - 1), i16(y - 1));
    if (y > 0) settle_cell_objects(i16(x), i16(y - 1));
}

}  // namespace

i32 mesh_cell_action(i16 action)
{
    static world_point2d points[MAXIMUM_MESH_CELL_ACTION_POINTS];
    const i32 point_count =
        map_action_get_parameters(action, 'pnts', parameter_points2d, points, MAXIMUM_MESH_CELL_ACTION_POINTS);
    const i32 width = get_mesh_width(), height = get_mesh_height();
    i32 x_offset = 0, y_offset = 0;
    map_action_get_i32(action, 'xoff', parameter_integers, &x_offset, 0);
    map_action_get_i32(action, 'yoff', parameter_integers, &y_offset, 0);

    i32 count = 0;
    for (i32 p = 0; p < point_count; p++) {
        // The shift rounds down, so a point just below 0 falls in cell -1 and is refused; a
        // division would put it in cell 0.
        const i32 x = points[p].x >> MESH_CELL_SHIFT, y = points[p].y >> MESH_CELL_SHIFT;
        if (x < 0 || x >= width || y < 0 || y >= height) {
            debug_trace("Cell out of bounds: %d not in [0, %d] or %d not in [0, %d]!", x, width, y, height);
            continue;
        }
        const i64 source_x = i64(x) + x_offset, source_y = i64(y) + y_offset;
        if (source_x < 0 || source_x >= width || source_y < 0 || source_y >= height) {
            debug_trace("source cell %d,%d for target %d,%d is off of map", i32(source_x), i32(source_y), x, y);
            continue;
        }
        bool duplicate = false;
        for (i32 k = 0; k < count && !duplicate; k++) duplicate = entries[k].x == x && entries[k].y == y;
        if (duplicate) {
            debug_trace("duplicate cells");
            continue;
        }
        const mesh_cell *source = get_mesh_cell(i32(source_x), i32(source_y));
        // Each point adds at most one entry, so count never passes point_count.
        cell_entry &entry = entries[count++];
        entry.point = points[p];
        entry.x = x;
        entry.y = y;
        entry.ground = source->height;
        entry.normal_indices = source->normal_indices;
        entry.flags = source->flags;
        entry.first_object = source->first_object;
        entry.media_height = source->media_height;
        // Height 100 and level 20 give a surface of 121; the level step in the second pass takes
        // the 1 off again.
        entry.level_surface = clamp_height(i64(source->height) + source->level + 1);
    }
    if (count == 0) {
        debug_trace("No cells found for operation!");
        return 0;
    }

    // mask names the bits to change and set holds their new values, so unkilling is a mask bit
    // without its set bit.
    u16 set = 0, mask = 0;
    map_action_parameter_reference reference;
    if (map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'kill', parameter_flag)) {
        // A 'kill' without a value kills.
        const bool kill = reference.count <= 0 || map_action_get_parameter_data(&reference)[0] != 0;
        mask = CELL_KILLED;
        if (kill) set = CELL_KILLED;
        debug_trace(kill ? "Killing cells" : "Unkilling cells");
    }
    i32 terrain = 0;
    if (map_action_get_i32(action, 'teco', parameter_integers, &terrain, 0)) {
        // Outside 0..15 the value would spill into the killed and media bits.
        if (terrain < 0 || terrain > 15) {
            debug_trace("terrain cost %d out of range", terrain);
        } else {
            // The cost goes into both four-bit halves of the low byte: 3 becomes 0x33.
            set |= u16(terrain * 16 | terrain);
            mask |= TERRAIN_BITS;
            debug_trace("Setting terrain cost to %d", terrain);
        }
    }
    const height_operation ground = read_operation(action, 'phhe', 'phso', source_ground);
    const height_operation level = read_operation(action, 'rehe', 'reso', source_level_surface);
    const height_operation media = read_operation(action, 'mehe', 'meso', source_media_surface);

    // Subsections are numbered row by row: with a grid 8 wide, column 3 of row 2 is 19.
    const i32 grid_width = get_subsection_grid_width();
    for (i32 e = 0; e < count; e++) {
        const cell_entry &entry = entries[e];
        mesh_cell *cell = get_mesh_cell(entry.x, entry.y);
        // The base is the source cell's recorded flags, so with an offset the bits outside mask
        // are copied as well.
        cell->flags = u16((entry.flags & ~mask) | set);
        if (ground.on) {
            // The level must be worked out while the cell still has its old height. Going from
            // height 100 and level 20 to value 130, it becomes 20 - 130 + 100 = -10, and 130 - 10
            // is still 120.
            const i64 value = source_value(entry, ground.source) + ground.offset;
            // The raised surface stays where it was.
            cell->level = clamp_height(i64(cell->level) - value + cell->height);
            cell->height = clamp_height(value);
        }
        // Runs after the ground step because it measures from the new height: surface 121 with
        // offset 10 over height 100 gives level 30.
        if (level.on)
            cell->level = clamp_height(source_value(entry, level.source) + level.offset - cell->height - 1);
        if (media.on) cell->media_height = clamp_height(source_value(entry, media.source) + media.offset);
        // This and the settling come after the writes, so that they meet the cell's final heights.
        refresh_monsters_around_cell(entry.x, entry.y);
        settle_around(entry.x, entry.y);
        // hook: the drawing composes the moved ground's texture again.
        run_hook(&simulation_hooks::mark_subsection_for_retexture,
            i16((entry.point.y >> SUBSECTION_SHIFT) * grid_width + (entry.point.x >> SUBSECTION_SHIFT)));
    }
    return MAP_ACTION_SUCCESS;
}
