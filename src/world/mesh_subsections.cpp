/*
 * Divides the map into a coarse grid of subsections and lists in each the objects whose bounding
 * box touches it, so that collision queries look only at nearby objects. build_mesh_subsections
 * sizes the grid and empties the lists; objects are then added, and added again after they move.
 * Segment queries walk the subsections under the segment, drop distant objects and repeats, and
 * hand the others to a test function. Textures and terrain marks are left to the drawing through
 * hooks.
 */
#include "world/mesh_subsections.h"

#include "foundation/random.h"
#include "core/simulation_hooks.h"
#include "render/texture_stacks.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/skelmodel_instances.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct mesh_subsection {
    i16 object_count;
    i16 objects[MAXIMUM_SUBSECTION_OBJECTS];
};

mesh_subsection subsections[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID];
i32 grid_width = 0, grid_height = 0;
i32 listed_total = 0;  // entries in all object lists: deleting unlisted objects costs nothing

// Needs a count of at least 1, since a count of 0 would give -1; callers check for an empty grid
// first.
i32 clamp_index(i64 value, i32 count)
{
    return value < 0 ? 0 : value >= count ? count - 1 : i32(value);
}

// The subsections a box of world units covers, clamped into the grid.
struct subsection_span {
    i32 x0, y0, x1, y1;
};

// A box off the map is pulled into the edge subsections. Objects and queries are clamped in the
// same way, so they still meet there.
subsection_span span_of(i64 left, i64 top, i64 right, i64 bottom)
{
    return {clamp_index(left >> SUBSECTION_SHIFT, grid_width), clamp_index(top >> SUBSECTION_SHIFT, grid_height),
        clamp_index(right >> SUBSECTION_SHIFT, grid_width), clamp_index(bottom >> SUBSECTION_SHIFT, grid_height)};
}

bool within(const world_point3d &a, const world_point3d &b, i64 reach)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y, dz = i64(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz <= reach * reach;
}

// Lists can still name an object that has gone, so callers must handle a null result.
const object_data *live_object_at(i16 index)
{
    if (index < 0 || !object_data_array.elements || index >= object_data_array.maximum) return nullptr;
    return get_object(index);
}

bool model_test(const world_point3d *start, world_point3d *end, i32 radius, world_vector3d *normal, i16 object)
{
    return skelmodel_segment_collision(start, end, radius, normal, object) != 0;
}

}  // namespace

bool build_mesh_subsections()
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    // Rounds up after leaving one out: a width of 129 gives 8 subsections and 130 gives 9.
    grid_width = width > 0 ? (width + 14) >> 4 : 0;
    grid_height = height > 0 ? (height + 14) >> 4 : 0;
    if (grid_width > MAXIMUM_SUBSECTION_GRID) grid_width = MAXIMUM_SUBSECTION_GRID;
    if (grid_height > MAXIMUM_SUBSECTION_GRID) grid_height = MAXIMUM_SUBSECTION_GRID;
    // hook: the drawing lets the last map's textures go and forgets its marks.
    run_hook(&simulation_hooks::reset_mesh_drawing);
    for (auto &row : subsections)
        for (mesh_subsection &subsection : row) subsection = {};
    listed_total = 0;
    // The object lists serve the tick, so they stand whatever the textures do.
    // hook: the drawing makes the map's subsection textures.
    return grid_width <= 0 || run_hook_or(true, &simulation_hooks::build_subsection_textures);
}

void dispose_mesh_subsections()
{
    // hook: the drawing lets the map's textures and marks go.
    run_hook(&simulation_hooks::dispose_mesh_drawing);
    // The lists keep their old contents, but with a grid of size zero no lookup reaches them, and
    // the next build clears them.
    grid_width = grid_height = 0;
    listed_total = 0;
}

i32 get_subsection_grid_width() { return grid_width; }
i32 get_subsection_grid_height() { return grid_height; }

void add_object_to_subsections(i16 object_index)
{
    const object_data *object = live_object_at(object_index);
    if (grid_width <= 0) return;
    if (!object) return;
    // Clearing the old entries first makes this call serve for moved objects too and keeps an
    // object from being listed twice in one subsection.
    remove_object_from_subsections(object_index);
    const i64 r = object->radius > 0 ? object->radius : 0;
    const subsection_span span = span_of(i64(object->position.x) - r, i64(object->position.y) - r,
        i64(object->position.x) + r, i64(object->position.y) + r);
    for (i32 y = span.y0; y <= span.y1; y++)
        for (i32 x = span.x0; x <= span.x1; x++) {
            mesh_subsection &subsection = subsections[y][x];
            // A full list leaves the object out of this subsection without notice; it can still be
            // found through the others it covers.
            if (subsection.object_count < MAXIMUM_SUBSECTION_OBJECTS) {
                subsection.objects[subsection.object_count++] = object_index;
                listed_total++;
            }
        }
}

void remove_object_from_subsections(i16 object_index)
{
    // Every list: the object may have moved since it was listed.
    if (listed_total <= 0) return;
    for (i32 y = 0; y < grid_height; y++)
        for (i32 x = 0; x < grid_width; x++) {
            mesh_subsection &subsection = subsections[y][x];
            i16 kept = 0;
            // Closes the gaps in place and keeps the order: removing 7 from 4, 7, 9 leaves 4, 9
            // and lowers the total by one.
            for (i16 i = 0; i < subsection.object_count; i++)
                if (subsection.objects[i] != object_index) subsection.objects[kept++] = subsection.objects[i];
            listed_total -= subsection.object_count - kept;
            subsection.object_count = kept;
        }
}

i32 get_subsection_objects(i32 column, i32 row, const i16 **objects)
{
    if (column < 0 || row < 0 || column >= grid_width || row >= grid_height) {
        if (objects) *objects = nullptr;
        return 0;
    }
    // Points into the live list, so adding or removing objects can change what the caller is
    // reading.
    if (objects) *objects = subsections[row][column].objects;
    return subsections[row][column].object_count;
}

bool query_subsection_objects_near_segment(const world_point3d &start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 ignored_object, subsection_segment_test test)
{
    if (!end || !test || grid_width <= 0) return false;
    // The test receives `end` and may move it, so the span and the distance checks use this copy
    // and do not depend on the order of the objects.
    const world_point3d to = *end;
    const i64 r = radius > 0 ? radius : 0;
    const subsection_span span = span_of((start.x < to.x ? start.x : to.x) - r, (start.y < to.y ? start.y : to.y) - r,
        i64(start.x > to.x ? start.x : to.x) + r, i64(start.y > to.y ? start.y : to.y) + r);
    // An object listed in several of the subsections is tested once.
    i16 tested[MAXIMUM_SUBSECTION_GRID * MAXIMUM_SUBSECTION_OBJECTS];
    i32 tested_count = 0;
    bool hit = false;
    for (i32 y = span.y0; y <= span.y1; y++)
        for (i32 x = span.x0; x <= span.x1; x++) {
            const mesh_subsection &subsection = subsections[y][x];
            for (i16 i = 0; i < subsection.object_count; i++) {
                const i16 index = subsection.objects[i];
                if (index == ignored_object) continue;
                const object_data *object = live_object_at(index);
                if (!object) continue;
                // Sum of both radii: an object of radius 300 and a query radius of 50 give 350,
                // and either original end point within that distance lets the object through.
                const i64 reach = i64(object->radius > 0 ? object->radius : 0) + r;
                if (!within(object->position, start, reach) && !within(object->position, to, reach)) continue;
                // Only objects near the segment are ever tested, so only those
                // can have been tested already in another subsection.
                bool seen = false;
                for (i32 t = 0; t < tested_count && !seen; t++) seen = tested[t] == index;
                if (seen) continue;
                // Once the array is full, objects are still tested but no longer remembered, so a
                // repeat is then possible.
                if (tested_count < i32(sizeof(tested) / sizeof(tested[0]))) tested[tested_count++] = index;
                // The loop goes on after a hit, so later objects are tested against `end` as
                // earlier tests left it.
                if (test(&start, end, radius, normal, index)) hit = true;
            }
        }
    return hit;
}

bool mesh_subsection_model_collision(const world_point3d &start, world_point3d *end, i16 radius, world_vector3d *normal,
    i16 object_index)
{
    // object_index is the object to be ignored here, usually the one that moves, while model_test
    // receives the index of each candidate.
    return query_subsection_objects_near_segment(start, end, radius, normal, object_index, model_test);
}

void add_random_terrain_mark(i16 texture_stack, const world_point3d *point)
{
    // Both random numbers are drawn before the point is checked, so a call without a point
    // advances the random sequence just as far. A random value of 40000 gives rotation 40000 * 8
    // >> 16 = 4.
    const i32 count = get_texture_stack_count(texture_stack);
    const i32 texture = (i32(global_random()) * count) >> 16;
    const i32 rotation = (i32(global_random()) * 8) >> 16;
    // hook: the mark itself is the drawing's.
    if (point) run_hook(&simulation_hooks::add_terrain_mark, texture_stack, i16(texture), u8(rotation), *point);
}
