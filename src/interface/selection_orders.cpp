// The orders the selection gives: general orders, attacks spread over the
// target's neighbours, moves in formation with their markers, and the units
// near a unit that a double press selects.
#include "interface/selection.h"

#include <cstring>

#include "core/alliances.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/maths.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "interface/interface_internal.h"
#include "interface/picking.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

using namespace interface_internal;

namespace {

// Walks breadth first from the first unit of the selection. The queue doubles as the list of units
// reached, so the selection is linked exactly when tail ends equal to count. send_movement asks
// this only when no formation was chosen.
bool units_linked()
{
    // Every unit reaches every other through steps shorter than the link distance.
    const i16 count = globals->current.count;
    // An empty selection must leave here: the walk below queues entry 0 unasked and would end with
    // tail 1 against a count of 0.
    if (count < 2) return true;
    bool reached[MAXIMUM_SELECTED_UNITS] = {};
    i16 queue[MAXIMUM_SELECTED_UNITS];
    i16 head = 0, tail = 0;
    reached[0] = true;
    queue[tail++] = 0;
    while (head < tail) {
        const object_data *a = unit_object(globals->current.units[queue[head++]]);
        // A unit without an object can neither be reached nor lead on to others, so one such unit
        // makes the answer false.
        for (i16 j = 0; j < count; j++) {
            if (reached[j]) continue;
            const object_data *b = unit_object(globals->current.units[j]);
            if (!a || !b) continue;
            // Widened before subtracting, since map distances squared can pass 32 bits. The
            // comparison is strict: two units exactly at the link distance are not linked.
            const i64 ex = i64(a->position.x) - b->position.x, ey = i64(a->position.y) - b->position.y;
            if (ex * ex + ey * ey < FORMATION_LINK_DISTANCE * FORMATION_LINK_DISTANCE) {
                reached[j] = true;
                queue[tail++] = j;
            }
        }
    }
    return tail == count;
}

// The markers of the order: each unit's planned spot at each waypoint.
void show_order_markers(const movement_order_data &field, bool sent)
{
    remove_world_markers();
    // Rows follow the place in the selection, not the unit index. The tables are static to keep
    // them off the stack, so the function must not be entered again while it runs.
    static world_point2d points[MAXIMUM_SELECTED_UNITS][MAXIMUM_ORDER_WAYPOINTS];
    static angle facings[MAXIMUM_SELECTED_UNITS][MAXIMUM_ORDER_WAYPOINTS];
    world_point2d waypoints[MAXIMUM_ORDER_WAYPOINTS];
    // The copy has no bound of its own: waypoint_count must stay within MAXIMUM_ORDER_WAYPOINTS.
    // issue_drag_order stops adding points at MAXIMUM_SELECTION_WAYPOINTS.
    std::memcpy(waypoints, globals->waypoints, sizeof(world_point2d) * u32(globals->waypoint_count));
    const i16 count = globals->current.count;
    const i16 planned = plan_group_movement(local_player_index, &field, count, globals->current.units,
        globals->waypoint_count, waypoints, points, facings, nullptr);
    // Starts with every bit set and keeps the bits all units share. Masks 0110 and 0011 leave
    // 0010, so only terrain type 1 counts as impassable; terrain that stops just some of the units
    // is not marked.
    u16 shared_mask = 0xFFFF;
    for (i16 u = 0; u < count; u++)
        if (const monster_data *monster = get_monster(globals->current.units[u])) shared_mask &= monster->impassable_terrain;
    for (i16 u = 0; u < count; u++) {
        for (i16 w = 0; w < planned; w++) {
            const i16 type = mesh_terrain_type_at_point(points[u][w]);
            // While waypoints are still being gathered no point is the last one, so the last
            // marker appears only for an order that was sent.
            i16 kind = sent && w == planned - 1 ? marker_last_waypoint : marker_waypoint;
            // The range test keeps the shift inside the 16 bits of the mask. Impassable ground
            // overrides the last-waypoint marker too.
            if (count > 0 && type >= 0 && type < 16 && (shared_mask & (1u << type))) kind = marker_impassable;
            add_world_marker(kind, points[u][w], true);
        }
    }
}

void send_movement(u16 flags, angle facing)
{
    movement_order_data field = {flags, 0, u16(facing), {0, 0}};
    // A chosen formation sets both the flag and the type. A scattered selection gets the flag
    // alone and keeps the zero formation the order was initialised with.
    if (globals->formation_chosen) {
        field.flags |= MOVEMENT_IN_FORMATION;
        field.formation = globals->formation_type;
    } else if (!units_linked()) {
        field.flags |= MOVEMENT_IN_FORMATION;
    }
    issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units,
        globals->waypoint_count, globals->waypoints);
    // Must come before clear_waypoints, because the markers are planned from the same gathered
    // waypoints the order used.
    show_order_markers(field, true);
    play_monster_group_sound(globals->current.units, globals->current.count, 3);
    start_order_blink();
    clear_waypoints();
}

bool ground_under(const action_queue_record &record, world_point2d *point)
{
    pick_query query;
    // Only the ground is asked for, so units and objects under the cursor do not get in the way.
    // When no ground is hit the function returns false and leaves *point unwritten.
    begin_point_pick(&query, record.cursor_x, record.cursor_y, PICK_GROUND);
    if (next_pick(&query) != PICK_GROUND) return false;
    *point = {query.ground_point[0], query.ground_point[1]};
    return true;
}

}  // namespace

namespace interface_internal {

void issue_drag_order(const action_queue_record *record)
{
    // Runs on the release, while the state still tells what the press became. The destination is
    // the ground point kept from the press; the release point serves only to work out a facing.
    u16 flags = 0;
    angle facing = 0;
    if (globals->state == pointer_facing_drag) {
        flags |= MOVEMENT_GIVEN_FACING;
        // A drag begun on the overhead map has no world points to turn along.
        if (!globals->overhead_map_press) {
            // The facing runs from the ground under the press to the ground under the release. A
            // drag that ends on its starting point has no direction, so it is kept away from the
            // arctangent.
            world_point2d from, to;
            if (ground_under(globals->press_record, &from) && ground_under(*record, &to) &&
                (to.x != from.x || to.y != from.y))
                facing = arctangent(to.x - from.x, to.y - from.y);
        }
    }
    // press_on_unit left a unit here that was already selected when pressed. Released without a
    // drag, it becomes the whole selection, and no order is sent. A facing drag has another state
    // and goes on to the orders below.
    if ((globals->state == pointer_unit_press || globals->state == pointer_press) && globals->pending_unit >= 0 &&
        !globals->band_modifier) {
        const i16 unit = globals->pending_unit;
        globals->pending_unit = -1;
        select_single_unit(unit);
        // Marks the press as one on a unit, so that a second press soon after selects the units
        // like this one.
        globals->press_target_kind = 1;
        globals->double_press_unit = unit;
        return;
    }
    if (!selection_orderable()) return;
    if (globals->press_hit_kind == PICK_GROUND) {
        const world_point2d point = {globals->press_ground[0], globals->press_ground[1]};
        // A press close to a gathered waypoint closes the path instead of adding a point. With
        // three waypoints, a press by the first (w = 0) sends a patrol, and one by the third (w =
        // 2) sends a patrol with the back-and-forth flag. The earliest waypoint in range wins.
        for (i16 w = 0; w < globals->waypoint_count; w++) {
            const i64 ex = i64(point.x) - globals->waypoints[w].x, ey = i64(point.y) - globals->waypoints[w].y;
            if (ex * ex + ey * ey <= i64(WAYPOINT_CLOSING_DISTANCE) * WAYPOINT_CLOSING_DISTANCE) {
                send_movement(u16(flags | MOVEMENT_PATROL | (w != 0 ? MOVEMENT_BACK_AND_FORTH : 0)), facing);
                return;
            }
        }
        // With the list full the new point is dropped, but the order still goes out with the
        // points already held.
        if (globals->waypoint_count < MAXIMUM_SELECTION_WAYPOINTS) globals->waypoints[globals->waypoint_count++] = point;
        // Shift as it was at the press, not at the release, keeps the path open: the points stay
        // gathered and only their markers are shown. The first ground press without shift sends
        // them all.
        if (!globals->press_shift_modifier) {
            send_movement(flags, facing);
        } else {
            movement_order_data field = {flags, 0, u16(facing), {0, 0}};
            show_order_markers(field, false);
        }
        return;
    }
    if (globals->press_hit_kind == PICK_OBJECT && unit_of_object(globals->press_object) >= 0) {
        // A facing drag that began on a unit turns the selection without moving it: the order
        // carries a facing and no waypoints.
        if (globals->state == pointer_facing_drag) {
            movement_order_data field = {u16(MOVEMENT_GIVEN_FACING), 0, u16(facing), {0, 0}};
            issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units, 0,
                nullptr);
            start_order_blink();
        } else if (globals->waypoint_count > 0) {
            // A press on a unit with waypoints gathered ends the path as a patrol that also has
            // the return flag. Here the waypoints are sent directly, without the formation choice
            // or the markers of send_movement.
            movement_order_data field = {u16(MOVEMENT_RETURN_TO_CENTRE | MOVEMENT_PATROL), 0, 0, {0, 0}};
            issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units,
                globals->waypoint_count, globals->waypoints);
            clear_waypoints();
            start_order_blink();
        }
    }
}

}  // namespace interface_internal

void issue_general_order(u16 kind)
{
    // Does nothing before the selection globals exist or while the selection cannot take orders;
    // the kind is passed on unchanged.
    if (!globals || !selection_orderable()) return;
    issue_general_order_command(ORDER_ISSUER_QUEUE, kind, globals->current.count, globals->current.units);
}

i16 query_units_near(i16 seed, i16 *units, const unit_query &query)
{
    // The units array is both the result and the queue of a breadth-first walk: each unit found
    // has its own surroundings searched in turn, so a chain of neighbours can reach far beyond the
    // radius. The caller's array must hold query.maximum entries.
    const monster_data *first = get_monster(seed);
    if (!first || query.maximum <= 0) return 0;
    i16 count = 0;
    // The seed is listed first without being put to the tests, so callers can count on it at index
    // 0.
    units[count++] = seed;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    // The side in cells: radius 2 gives 5, the unit's own cell with two on each side.
    const i32 side = 2 * i32(query.radius < 0 ? 0 : query.radius) + 1;
    for (i16 visited = 0; visited < count; visited++) {
        const object_data *centre = unit_object(units[visited]);
        if (!centre) continue;
        // The square, moved inside the map; a square wider than the map covers it.
        i32 x0 = (centre->position.x >> 9) - query.radius, y0 = (centre->position.y >> 9) - query.radius;
        // Shifting keeps the square at full size by the edge. On a map 64 cells wide with radius
        // 2, a unit in cell 63 gives x0 = 61; 61 + 5 passes 64, so x0 becomes 59 and cells 59 to
        // 63 are searched.
        if (x0 + side > width) x0 = width - side;
        if (y0 + side > height) y0 = height - side;
        // Must follow the upper clamp, which goes negative when the square is wider than the map.
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        const i32 x1 = x0 + side < width ? x0 + side : width, y1 = y0 + side < height ? y0 + side : height;
        for (i32 y = y0; y < y1; y++)
            for (i32 x = x0; x < x1; x++)
                for (i16 o = get_first_object_in_cell(x, y); o >= 0; o = get_object(o)->next_in_cell) {
                    // Checked before each object, so the list cannot outgrow the maximum. A full
                    // list ends the whole walk, and what was found so far is the result.
                    if (count >= query.maximum) return count;
                    const object_data *object = get_object(o);
                    if (object->flags & OBJECT_OUT_OF_UNIT_QUERY) continue;
                    const i16 unit = unit_of_object(o);
                    if (unit < 0) continue;
                    const monster_data *monster = get_monster(unit);
                    const monster_definition *definition = get_monster_definition(monster->definition_index);
                    if (!definition) continue;
                    // Code 0 wants a match, code 1 wants a difference, and other codes such as -1
                    // let everything through.
                    auto test = [](i16 code, bool equal) { return code == 0 ? equal : code == 1 ? !equal : true; };
                    if (!test(query.owner_test, monster->owner == query.owner)) continue;
                    // The team test has one more code: 2 asks for an alliance rather than for the
                    // same team.
                    if (query.team_test == 2 ? teams_allied(monster->team, query.team) != 0
                                             : !test(query.team_test, monster->team == query.team))
                        continue;
                    if (!test(query.type_a_test, definition->collection_model_index == query.type_a)) continue;
                    if (!test(query.type_b_test, definition->skeletal_model_index == query.type_b)) continue;
                    const bool flagged = (definition->flags & DEFINITION_NEVER_SELECTED) != 0;
                    if (!test(query.flag_test, flagged == (query.flag_state != 0))) continue;
                    bool listed = false;
                    // Squares of neighbouring units overlap, so the same unit turns up again and
                    // again. Without this check repeats would fill the list and the walk would
                    // revisit them.
                    for (i16 i = 0; i < count && !listed; i++) listed = units[i] == unit;
                    if (!listed) units[count++] = unit;
                }
    }
    return count;
}

void issue_attack_order(i16 count, const i16 *attackers, i16 target, u16 flags, bool plain)
{
    if (!globals || count <= 0 || !get_monster(target)) return;
    static i16 targets[MAXIMUM_SELECTED_UNITS];
    i16 target_count = 1;
    targets[0] = target;
    // One or two attackers go for the single target; from three on the order may be spread over
    // the units around it.
    bool spread = count > 2;
    // Unless the order is plain, a single attacker of class 1 is enough to keep everyone on the
    // one target.
    if (spread && !plain)
        for (i16 i = 0; i < count && spread; i++) spread = class_of(attackers[i]) != 1;
    if (spread) {
        const monster_data *victim = get_monster(target);
        const monster_definition *definition = get_monster_definition(victim->definition_index);
        // Neighbours must match the target in this flag, so an order on a selectable unit does not
        // spill onto ones that are never selected, nor the other way round.
        const i16 flag_state = definition && (definition->flags & DEFINITION_NEVER_SELECTED) ? 1 : 0;
        unit_query query = {};
        query.maximum = MAXIMUM_SELECTED_UNITS;
        query.radius = 2;
        query.owner_test = -1;
        query.flag_state = flag_state;
        query.flag_test = 0;
        if (plain) {
            const monster_data *first = get_monster(attackers[0]);
            query.team = first ? first->team : -1;
            query.team_test = 2;
            query.type_a_test = query.type_b_test = -1;
        } else {
            // Limits the spread to the target's own team and to units with both of its models.
            query.team = victim->team;
            query.team_test = 0;
            query.type_a = definition ? definition->collection_model_index : 0;
            query.type_b = definition ? definition->skeletal_model_index : 0;
            query.type_a_test = query.type_b_test = 0;
        }
        // The query lists its seed first, so the unit that was pressed remains targets[0].
        target_count = query_units_near(target, targets, query);
    }
    issue_attack_command(ORDER_ISSUER_QUEUE, flags, count, attackers, target_count, targets);
    globals->attack_targets.count = 0;
    globals->attack_targets.flags = 0;
    for (i16 i = 0; i < target_count; i++) globals->attack_targets.units[globals->attack_targets.count++] = targets[i];
    update_attack_target_highlight(false);
    globals->target_object = -1;
    // update_selection counts this down once per record and switches the highlight off when it
    // reaches zero.
    globals->attack_target_blink = BLINK_RECORDS;
    update_attack_target_highlight(true);
}

void select_units_like(i16 unit, bool additive)
{
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!globals || !definition) return;
    static i16 like[MAXIMUM_SELECTED_UNITS];
    unit_query query = {};
    query.maximum = MAXIMUM_SELECTED_UNITS;
    // Searches 9 by 9 cells around each unit found. Since the walk goes on from unit to unit, a
    // long column is taken whole, up to the maximum.
    query.radius = 4;
    query.owner = monster->owner;
    query.owner_test = 0;
    query.team_test = -1;
    query.type_a = definition->collection_model_index;
    query.type_b = definition->skeletal_model_index;
    query.type_a_test = query.type_b_test = 0;
    query.flag_test = -1;
    i16 count = query_units_near(unit, like, query);
    i16 kept = 0;
    // Packs the list in place, which works because kept never runs ahead of i. The pressed unit
    // can be left out here as well.
    for (i16 i = 0; i < count; i++)
        if (!(get_monster(like[i])->flags & MONSTER_LEFT_OUT_OF_LIKE_SELECTION)) like[kept++] = like[i];
    // Must be worked out before clear_selection empties the list it looks in. An empty kept list
    // counts as all selected.
    bool all_selected = true;
    for (i16 i = 0; i < kept && all_selected; i++) all_selected = selection_list_find(&globals->current, like[i]) >= 0;
    if (!additive) clear_selection();
    // With the whole group already selected, only the pressed unit changes: after the clear above
    // the toggle leaves it selected alone, while in the additive case it takes that unit out.
    if (all_selected) {
        selection_list_change(&globals->current, unit, selection_toggle);
        return;
    }
    for (i16 i = 0; i < kept; i++) selection_list_change(&globals->current, like[i], selection_add);
}
