/*
 * Sets units or unit markers down at new places directly, in one of three ways chosen by the
 * parameter the action carries: 'team' first, then 'dest', otherwise targets. The two ways that
 * act on units turn identifiers into indices, tell the deselect hook, take the object out of its
 * cell's list, write the new position and link it in again. The way for markers picks the team's
 * largest supergroup and searches outward from its centre for a cell without solid objects. The
 * work is done within one call, and no state is kept between calls.
 */
#include "map_actions/move_onto_targets.h"

#include <cstring>

#include "core/simulation_hooks.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "map_actions/movement_procedures.h"
#include "units/spatial_groups.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/terrain.h"

// Rings 0 to 19 are tried, so the search reaches at most 19 cells from the centre cell on either
// axis.
static constexpr i32 FREE_CELL_RINGS = 20;

i32 cell_free_of_solid_objects(i32 cell_x, i32 cell_y)
{
    if (!get_mesh_cell(cell_x, cell_y)) return 0;
    // The walk takes at most as many steps as the object array has slots, so a chain that loops
    // back on itself still ends. A link to a missing object ends it too, and the cell then counts
    // as free if nothing solid came before.
    i32 guard = 0;
    for (i16 o = get_first_object_in_cell(cell_x, cell_y); o != NONE && guard < object_data_array.maximum; guard++) {
        const object_data *object = get_object(o);
        if (!object) break;
        if ((object->flags & 0x400) && !(object->flags & 0x200)) return 0;
        o = object->next_in_cell;
    }
    return 1;
}

// Null for a missing unit as well as for one without a usable body, so callers skip both with one
// test.
static object_data *unit_object(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    return monster ? behaviour_unit_body(monster_index, monster->identifier) : nullptr;
}

static i16 to_units(const u16 *identifiers, i32 count, i16 *indices)
{
    // Keeps a failed or empty read away from the conversion.
    return count > 0 ? monster_identifiers_to_indices(identifiers, indices, i16(count)) : 0;
}

static void take_over_targets(i16 action, const u16 *subject_identifiers, i32 subject_count)
{
    u16 identifiers[MAXIMUM_MOVED_UNITS];
    i16 subjects[MAXIMUM_MOVED_UNITS], targets[MAXIMUM_MOVED_UNITS];
    const i32 n = map_action_get_parameters(action, 'targ', parameter_units, identifiers, MAXIMUM_MOVED_UNITS);
    const i16 target_count = to_units(identifiers, n, targets);
    const i16 count = to_units(subject_identifiers, subject_count, subjects);
    // Subjects and targets are paired by their place in the two lists and the shorter list ends
    // the work: with 5 subjects and 3 targets the last two subjects are left alone.
    for (i32 i = 0; i < count && i < target_count; i++) {
        const i16 s = subjects[i], t = targets[i];
        // A unit listed as its own target would copy onto itself and then
        // lose its veteran record.
        if (s == t) continue;
        object_data *to = unit_object(s);
        const object_data *from = unit_object(t);
        // Both bodies must exist before anything changes, so a pair is taken over whole or not at
        // all.
        if (!to || !from) continue;
        run_hook(&simulation_hooks::deselect_monster, s);
        const i16 object = get_monster(s)->object;
        // Cell lists follow the position, so the object leaves its old cell before the copy and
        // joins the new one after it.
        unlink_object_from_cell(object);
        // Fields are copied one by one instead of the whole record, because the subject's object
        // must keep its own owner_index and next_in_cell, which tie it to its unit and to its
        // cell's list.
        to->position = from->position;
        to->velocity = from->velocity;
        to->ground_clearance = from->ground_clearance;
        to->facing = from->facing;
        to->pitch = from->pitch;
        to->roll = from->roll;
        to->spare = from->spare;
        link_object_to_cell(object);
        to->vitality = from->vitality;
        to->second_vitality = from->second_vitality;
        to->scale = from->scale;
        to->radius = from->radius;
        to->lower_extent = from->lower_extent;
        to->upper_extent = from->upper_extent;
        to->collection = from->collection;
        to->sequence = from->sequence;
        to->tint = from->tint;
        to->frame = from->frame;
        to->phase = from->phase;
        to->ticks_per_frame = from->ticks_per_frame;
        to->view = from->view;

        monster_data *subject = get_monster(s);
        monster_data *target = get_monster(t);
        subject->battles_survived = target->battles_survived;
        subject->name_index = target->name_index;
        subject->terrain = target->terrain;
        subject->ammunition = target->ammunition;
        subject->experience = target->experience;
        // Cleared only after the copy, so that battles and experience move over and are not
        // doubled. The name, terrain and ammunition remain with the target as well.
        target->battles_survived = 0;
        target->experience = 0;
        std::memcpy(subject->name, target->name, sizeof(subject->name));
        // Ends the name within its field even if the copied bytes held no terminator.
        subject->name[sizeof(subject->name) - 1] = 0;
    }
}

static void shift_group(i16 action, const u16 *subject_identifiers, i32 subject_count)
{
    world_point2d destination = {0, 0};
    map_action_get_point2d(action, 'dest', &destination, 0);
    i16 subjects[MAXIMUM_MOVED_UNITS];
    const i16 count = to_units(subject_identifiers, subject_count, subjects);
    if (count <= 0) return;
    i32 cx = 0, cy = 0;
    get_monster_group_center(count, subjects, &cx, &cy);
    // One offset serves the whole group and so keeps its shape: with the centre at x 4000 and the
    // destination at 10000, a unit at 4100 lands at 10100.
    const i64 dx = i64(destination.x) - cx, dy = i64(destination.y) - cy;
    for (i32 i = 0; i < count; i++) {
        object_data *body = unit_object(subjects[i]);
        if (!body) continue;
        run_hook(&simulation_hooks::deselect_monster, subjects[i]);
        const i16 object = get_monster(subjects[i])->object;
        unlink_object_from_cell(object);
        // A group shifted past the edge stops at it, as placing an object does.
        const world_point2d point =
            clamp_point_to_map({i32(body->position.x + dx), i32(body->position.y + dy)});
        body->position.x = point.x;
        body->position.y = point.y;
        // Taken at the clamped point, so the unit stands on the ground of its new place; its old
        // height could leave it above or below that ground.
        body->position.z = mesh_height_at_point(point.x, point.y, HEIGHT_MODE_GROUND);
        link_object_to_cell(object);
    }
}

// Tries square rings around the centre cell, for each ring the left and right columns and then the
// top and bottom rows. The first free cell found wins, so the result is on the nearest ring but
// not necessarily at the shortest distance. A cell is 512 units wide: x 1300 lies in cell 2, whose
// middle is 1280.
static world_point2d free_cell_near(world_point2d centre)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i32 cx = centre.x >> 9, cy = centre.y >> 9;
    auto clamp = [](i32 v, i32 limit) { return v < 0 ? 0 : v > limit - 1 ? limit - 1 : v; };
    for (i32 r = 0; r < FREE_CELL_RINGS && width > 0 && height > 0; r++) {
        // A ring that crosses the map's edge is pulled back onto the border cells. Some cells are
        // then tested more than once, but none lies off the map.
        const i32 x0 = clamp(cx - r, width), x1 = clamp(cx + r, width);
        const i32 y0 = clamp(cy - r, height), y1 = clamp(cy + r, height);
        for (i32 y = y0; y <= y1; y++) {
            if (cell_free_of_solid_objects(x0, y)) return {x0 * 512 + 256, y * 512 + 256};
            if (cell_free_of_solid_objects(x1, y)) return {x1 * 512 + 256, y * 512 + 256};
        }
        for (i32 x = x0; x <= x1; x++) {
            if (cell_free_of_solid_objects(x, y0)) return {x * 512 + 256, y0 * 512 + 256};
            if (cell_free_of_solid_objects(x, y1)) return {x * 512 + 256, y1 * 512 + 256};
        }
    }
    // With no free cell in reach, or no mesh, the centre itself is used even if it is occupied.
    return centre;
}

static void place_markers_by_army(i16 action, const u16 *subject_identifiers, i32 subject_count)
{
    i32 team = 0;
    map_action_get_i32(action, 'team', parameter_integers, &team, 0);
    const spatial_supergroup *best = nullptr;
    i32 guard = 0;
    for (i16 s = get_first_spatial_supergroup(); s != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_supergroup *supergroup = get_spatial_supergroup(s);
        if (!supergroup) break;
        s = supergroup->next;
        if (i32(supergroup->team) != team) continue;
        // The comparison is strict and starts from 0, so the first of equally large supergroups is
        // kept and an empty one is never chosen.
        if (i16(supergroup->count) > (best ? i16(best->count) : i16(0))) best = supergroup;
    }
    if (!best) return;
    const world_point2d centre = best->centre;
    const world_point2d point = free_cell_near(centre);
    const i16 z = mesh_height_at_point(centre.x, centre.y, HEIGHT_MODE_GROUND);
    // Points from the chosen cell back to the army's centre, so the markers look towards the army.
    const angle facing = arctangent(i32(i64(centre.x) - point.x), i32(i64(centre.y) - point.y));
    // The markers all receive the same point, height and facing; nothing here spreads them out.
    for (i32 i = 0; i < subject_count; i++) {
        marker_data *marker = get_marker_by_identifier(UNIT_MARKER_TYPE, i16(subject_identifiers[i]));
        if (!marker) continue;
        marker->position.x = point.x;
        marker->position.y = point.y;
        marker->position.z = z;
        marker->facing = facing;
    }
}

i32 move_onto_targets_map_action(i16 action)
{
    u16 subjects[MAXIMUM_MOVED_UNITS];
    const i32 count = map_action_get_parameters(action, 'subj', parameter_units, subjects, MAXIMUM_MOVED_UNITS);
    if (count <= 0) return MAP_ACTION_SUCCESS;
    map_action_parameter_reference reference;
    if (map_action_find_parameter(&reference, action, 0, 'team', parameter_integers))
        place_markers_by_army(action, subjects, count);
    else if (map_action_find_parameter(&reference, action, 0, 'dest', parameter_points2d))
        shift_group(action, subjects, count);
    else
        take_over_targets(action, subjects, count);
    return MAP_ACTION_SUCCESS;
}
