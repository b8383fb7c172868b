/*
 * Turns an action's subject units into movement orders: along waypoints, to the nearest
 * destination, or to random points around a centre or home. Nothing here writes a position; the
 * units get there by carrying out the orders. The three ambient procedures also keep a record for
 * each unit with a home and a timer. A waiting unit's timer falls by 30 a run, and once it has run
 * out a new walk is ordered and the timer is set from the travel time plus a random share. Points
 * for wandering and fleeing pass through wandering_point, which holds them out of the map's edge
 * band.
 */
#include "map_actions/movement_procedures.h"

#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/ambient_life.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"

static constexpr i32 MOVE_SUBJECTS = 300;
// The largest of the three limits, which is why it sizes the identifier buffer in read_subjects.
// Raising another limit above it would let a read overrun that buffer.
static constexpr i32 ROUTE_SUBJECTS = 400;
static constexpr i32 WANDERER_SUBJECTS = 300;

// Live subject units of the action, in list order.
static i16 read_subjects(i16 action, tag tag_code, i32 maximum, i16 *indices)
{
    u16 identifiers[ROUTE_SUBJECTS];
    const i32 count = map_action_get_parameters(action, tag_code, parameter_units, identifiers, maximum);
    if (count <= 0) return 0;
    return monster_identifiers_to_indices(identifiers, indices, i16(count));
}

// The object index is checked against the array before the lookup, so a unit without a valid
// object gives null.
static const object_data *monster_body(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return nullptr;
    return get_object(monster->object);
}

static bool monster_position(i16 monster_index, world_point2d *point)
{
    const object_data *body = monster_body(monster_index);
    if (!body) return false;
    *point = {body->position.x, body->position.y};
    return true;
}

// Squares rank distances just as the distances themselves do and need no root. They are taken in
// 64 bits because an offset of 46341 already overflows a signed 32-bit square.
static u64 distance_squared(world_point2d a, world_point2d b)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return u64(dx * dx) + u64(dy * dy);
}

static i32 distance(world_point2d a, world_point2d b) { return i32(isqrt64(distance_squared(a, b))); }

world_point2d clamp_point_to_map(world_point2d point)
{
    // The last point on the map is one unit short of its full width: 64 cells of 512 give 32767.
    // The lower bound is applied last, so an empty mesh yields 0 and not -1.
    const i32 right = i32(get_mesh_width()) * 512 - 1, bottom = i32(get_mesh_height()) * 512 - 1;
    if (point.x > right) point.x = right;
    if (point.y > bottom) point.y = bottom;
    if (point.x < 0) point.x = 0;
    if (point.y < 0) point.y = 0;
    return point;
}

// Sine and cosine are scaled by 16384, which the shift by 14 takes out again: a cosine of 8192 is
// one half, so a length of 1000 moves x by 500. The product is formed in 64 bits to leave room for
// long distances.
static world_point2d point_along(world_point2d from, angle direction, i32 length)
{
    return {i32(from.x + ((i64(cosine(direction)) * length) >> 14)),
        i32(from.y + ((i64(sine(direction)) * length) >> 14))};
}

// Where a wanderer is sent, `length` along `direction`: a unit that walks into
// the band along the map's edge leaves the battle, and wandering, grazing or
// running from a threat is no leaving.
static world_point2d wandering_point(world_point2d from, angle direction, i32 length)
{
    return held_out_of_edge_band(point_along(from, direction, length));
}

// The centre of the units' positions; false when none has a body.
static bool units_centre(const i16 *units, i32 count, world_point2d *centre)
{
    i64 x = 0, y = 0;
    i32 n = 0;
    for (i32 i = 0; i < count; i++) {
        world_point2d p;
        // A unit without a body is left out of the divisor too, so it does not drag the centre
        // towards 0.
        if (!monster_position(units[i], &p)) continue;
        x += p.x;
        y += p.y;
        n++;
    }
    if (!n) return false;
    *centre = {i32(x / n), i32(y / n)};
    return true;
}

// The order data starts out zeroed, so apart from the flags passed in the order asks for no
// formation and no facing.
static void order_to_point(i32 issuer, i16 monster_index, world_point2d point, u16 flags = 0)
{
    movement_order_data field = {};
    field.flags = flags;
    issue_movement_command(issuer, &field, 1, &monster_index, 1, &point);
}

// Ticks to cover the distance; a unit that cannot move takes none.
static i32 travel_time(i16 monster_index, i32 length)
{
    const monster_data *monster = get_monster(monster_index);
    return monster && monster->speed > 0 ? length / monster->speed : 0;
}

// ---------------------------------------------------------------- 'move'

i32 move_map_action(i16 action)
{
    i16 units[MOVE_SUBJECTS];
    i16 count = read_subjects(action, 'subj', MOVE_SUBJECTS, units);
    // If this leaves nobody, the action returns 0 just as it does without subjects.
    count = filter_out_player_ordered_monsters(units, count);
    if (count <= 0) {
        debug_trace("missing or invalid subject field");
        return 0;
    }

    map_action_parameter_reference reference;
    i32 waypoint_count = 0;
    if (map_action_find_parameter(&reference, action, 0, 'wayp', parameter_points2d)) waypoint_count = reference.count;
    // With 'clos' the group goes only to the waypoint nearest its centre. That point is written
    // back as the action's single waypoint, so later runs no longer choose. As this comes before
    // the limit test, a list longer than the maximum is still accepted here.
    if (waypoint_count > 0 && map_action_has_flag(action, 'clos', parameter_flag)) {
        world_point2d centre = {0, 0};
        units_centre(units, count, &centre);
        world_point2d best = {0, 0};
        u64 best_distance = 0;
        for (i32 i = 0; i < waypoint_count; i++) {
            world_point2d point;
            if (!map_action_get_point2d(action, 'wayp', &point, i)) break;
            const u64 d = distance_squared(point, centre);
            // The first point is taken unconditionally because best_distance holds no real
            // distance yet. Of equally near points the earlier one stays.
            if (i == 0 || d < best_distance) best = point, best_distance = d;
        }
        map_action_set_parameter(action, 'wayp', parameter_points2d, 1, &best);
        waypoint_count = 1;
    }
    if (waypoint_count <= 0 || waypoint_count > MAXIMUM_MOVE_WAYPOINTS) {
        debug_trace("missing or too many waypoint(s) (maximum %d)", MAXIMUM_MOVE_WAYPOINTS);
        return 0;
    }
    world_point2d waypoints[MAXIMUM_MOVE_WAYPOINTS];
    for (i32 i = 0; i < waypoint_count; i++)
        if (!map_action_get_point2d(action, 'wayp', &waypoints[i], i)) return 0;

    movement_order_data field = {};
    // 'cycl' takes precedence: 'back' is looked at only without it, and sets the patrol flag as
    // well.
    if (map_action_has_flag(action, 'cycl', parameter_flag)) {
        field.flags |= MOVEMENT_PATROL;
    } else if (map_action_has_flag(action, 'back', parameter_flag)) {
        field.flags |= MOVEMENT_PATROL | MOVEMENT_BACK_AND_FORTH;
    }
    if (map_action_has_flag(action, 'prta', parameter_flag)) field.flags |= MOVEMENT_KEEP_ATTACK;
    i32 formation = 0;
    if (map_action_get_i32(action, 'form', parameter_integers, &formation, 0)) {
        field.formation = u16(formation);
        field.flags |= MOVEMENT_IN_FORMATION;
    }
    i16 facing = 0;
    // A facing given outright wins over units to be faced. Otherwise the direction runs from the
    // subjects' centre to the centre of the 'obfa' units, worked out once when the order is given,
    // so it does not follow them afterwards.
    if (map_action_get_i16(action, 'fifa', parameter_facings, &facing, 0)) {
        field.facing = u16(facing);
        field.flags |= MOVEMENT_GIVEN_FACING;
    } else {
        i16 faced[MOVE_SUBJECTS];
        const i16 faced_count = read_subjects(action, 'obfa', MOVE_SUBJECTS, faced);
        world_point2d from, to;
        if (faced_count > 0 && units_centre(units, count, &from) && units_centre(faced, faced_count, &to)) {
            field.facing = arctangent(to.x - from.x, to.y - from.y);
            field.flags |= MOVEMENT_GIVEN_FACING;
        }
    }
    // Going through u16 keeps the issuer within 0 to 65535 whatever the sign of the identifier.
    const i32 issuer = i32(u16(get_map_action_identifier(action)));
    issue_movement_command(issuer, &field, count, units, i16(waypoint_count), waypoints);
    debug_trace("#%d monsters moved", count);
    return MAP_ACTION_SUCCESS;
}

// ---------------------------------------------------------------- 'rout'

i32 route_map_action(i16 action)
{
    i16 units[ROUTE_SUBJECTS];
    i16 count = read_subjects(action, 'subj', ROUTE_SUBJECTS, units);
    count = filter_out_dead_monsters(units, count);
    count = filter_out_player_ordered_monsters(units, count);
    // The action reports success and finishes only when no subject is left to order. Until then
    // each run gives the units fresh orders from where they now stand.
    if (count <= 0) return MAP_ACTION_SUCCESS | MAP_ACTION_FINISHED;
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, 0, 'dest', parameter_points2d) || reference.count <= 0) {
        debug_trace("missing or invalid destination field");
        return 0;
    }
    const i32 destinations = reference.count;
    // Each unit gets the destination nearest to itself, so a group may split up. Of equally near
    // destinations the first listed wins.
    for (i32 i = 0; i < count; i++) {
        world_point2d position;
        if (!monster_position(units[i], &position)) continue;
        world_point2d best = {0, 0};
        u64 best_distance = 0;
        bool found = false;
        for (i32 k = 0; k < destinations; k++) {
            world_point2d point;
            if (!map_action_get_point2d(action, 'dest', &point, k)) break;
            const u64 d = distance_squared(point, position);
            if (!found || d < best_distance) best = point, best_distance = d, found = true;
        }
        if (found) order_to_point(action, units[i], best);
    }
    return 0;
}

// ---------------------------------------------------------------- 'wand'

i32 wander_map_action(i16 action)
{
    i16 units[WANDERER_SUBJECTS];
    const i16 count = read_subjects(action, 'subj', WANDERER_SUBJECTS, units);
    world_point2d centre;
    if (!map_action_get_point2d(action, 'cent', &centre, 0)) {
        debug_trace("missing centerpoint");
        return 0;
    }
    i32 radius = 0;
    if (!map_action_get_i32(action, 'radi', parameter_distances, &radius, 0)) {
        debug_trace("no random radius");
        return 0;
    }
    if (count <= 0) return 0;
    const i32 issuer = i32(u16(get_map_action_identifier(action)));
    for (i32 i = 0; i < count; i++) {
        // The two draws are separate statements so that their order is fixed; as arguments of one
        // call they could be evaluated in either order and give different points from the same
        // random sequence.
        const angle direction = global_random();
        const u16 draw = global_random();
        // The remainder keeps the length below the radius: a draw of 40000 with a radius of 3000
        // gives 1000. A radius of 0 or less sends the units to the centre and keeps zero out of
        // the division.
        const i32 length = radius > 0 ? i32(draw) % radius : 0;
        order_to_point(issuer, units[i], wandering_point(centre, direction, length));
    }
    return MAP_ACTION_SUCCESS;
}

// ---------------------------------------------------------------- threats

i16 find_ambient_threat(i16 monster_index, i32 cells)
{
    const monster_data *monster = get_monster(monster_index);
    const object_data *body = monster_body(monster_index);
    if (!monster || !body) return NONE;
    const world_point2d at = {body->position.x, body->position.y};
    const i32 cx = at.x >> MESH_CELL_SHIFT, cy = at.y >> MESH_CELL_SHIFT;
    // The search covers a square of cells cut off at the map's edges: with cells at 3 it is at
    // most 7 by 7 around the unit's own cell.
    const i32 x0 = cx - cells < 0 ? 0 : cx - cells, y0 = cy - cells < 0 ? 0 : cy - cells;
    const i32 x1 = cx + cells >= get_mesh_width() ? get_mesh_width() - 1 : cx + cells;
    const i32 y1 = cy + cells >= get_mesh_height() ? get_mesh_height() - 1 : cy + cells;
    i16 best = NONE;
    u64 best_distance = 0;
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            // The walk is bounded by the array, so a damaged chain cannot spin.
            i32 steps = 0;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && steps < object_data_array.maximum; steps++) {
                const object_data *other = o >= 0 && o < object_data_array.maximum ? get_object(o) : nullptr;
                if (!other) break;
                const i16 next = other->next_in_cell;
                if (other->kind == object_kind_unit && !(other->flags & OBJECT_HIDDEN)) {
                    const monster_data *unit = get_monster(other->owner_index);
                    // Units of the same definition never alarm each other. The team is not looked
                    // at, so a unit of another definition counts whichever side it is on, unless
                    // its flag 0x4 is set.
                    if (unit && unit->definition_index != monster->definition_index && !(unit->flags & 0x4)) {
                        const u64 d = distance_squared({other->position.x, other->position.y}, at);
                        if (best == NONE || d < best_distance) best = o, best_distance = d;
                    }
                }
                o = next;
            }
        }
    }
    // This is an object index, not a unit index: chicken_map_action passes it to get_object.
    return best;
}

bool deer_threat_test(i16 monster_index) { return find_ambient_threat(monster_index, 6) != NONE; }

// Units of the ambient action that may act this run: live, not knocked flat.
static i16 read_wanderers(i16 action, i16 *units)
{
    return read_subjects(action, 'subj', WANDERER_SUBJECTS, units);
}

// The procedures rely on the body test here: a unit that passes has a position that can be read.
static bool may_wander(i16 monster_index)
{
    const monster_data *monster = get_monster(monster_index);
    return monster && monster->action != monster_action_knocked_flat && monster_body(monster_index);
}

// ---------------------------------------------------------------- 'chic'

i32 chicken_map_action(i16 action)
{
    i16 units[WANDERER_SUBJECTS];
    const i16 count = read_wanderers(action, units);
    for (i32 i = 0; i < count; i++) {
        const i16 unit = units[i];
        if (!may_wander(unit)) continue;
        auto *record = static_cast<ambient_wanderer_record *>(get_monster_ambient_record(unit));
        if (!record) continue;
        world_point2d position;
        // The result needs no test, because may_wander has just found the body.
        monster_position(unit, &position);
        const world_point2d home = {record->home_x, record->home_y};
        world_point2d target = position;

        bool fled = false;
        const i16 threat = find_ambient_threat(unit, 3);
        if (threat != NONE) {
            const object_data *danger = get_object(threat);
            const angle away = arctangent(position.x - danger->position.x, position.y - danger->position.y);
            // Multiplying a 16-bit draw by a range and shifting by 16 gives 0 up to the range less
            // one, so the length is 1536 to 4607. A draw of 32768 gives 1536 + 1536 = 3072.
            const i32 length = 1536 + ((i32(global_random()) * 3072) >> 16);
            // The flight is measured from home and only its direction comes from the threat, so
            // repeated alarms do not drive the unit farther and farther away.
            target = wandering_point(home, away, length);
            order_to_point(ORDER_ISSUER_AI, unit, target);
            fled = true;
        }
        if (record->timer > 0) {
            record->timer -= 30;
            // A unit that is still waiting goes on only if it has just fled, so that its timer is
            // set anew for that trip.
            if (!fled) continue;
        } else {
            const angle direction = global_random();
            const i32 length = (i32(global_random()) * 2560) >> 16;
            target = wandering_point(home, direction, length);
            order_to_point(ORDER_ISSUER_AI, unit, target);
        }
        if (!monster_position(unit, &position)) continue;
        // The random part adds -60 to 89 ticks, so a trip of 600 ticks sets 540 to 689 and the
        // next order may come shortly before arrival or after a rest. A short trip can make the
        // timer negative, which just means the unit is due on the next run.
        record->timer = travel_time(unit, distance(position, target)) + ((i32(global_random()) * 150) >> 16) - 60;
    }
    return 0;
}

// ---------------------------------------------------------------- 'deer'

i32 deer_map_action(i16 action)
{
    i16 units[WANDERER_SUBJECTS];
    const i16 count = read_wanderers(action, units);
    for (i32 i = 0; i < count; i++) {
        const i16 unit = units[i];
        if (!may_wander(unit)) continue;
        auto *record = static_cast<ambient_deer_record *>(get_monster_ambient_record(unit));
        if (!record) continue;

        if (deer_threat_test(unit)) {
            // One unit's alarm orders all the action's units to retreat, not just the one that
            // noticed the threat.
            issue_general_order_command(ORDER_ISSUER_AI, general_order_retreat, count, units);
            // Between 150 and 209 ticks, during which no new walk is ordered and the retreat can
            // run its course.
            record->timer = 150 + ((i32(global_random()) * 60) >> 16);
            perform_monster_action(unit, 21);
            record->flags |= DEER_HAS_FLED;
        }
        const monster_data *monster = get_monster(unit);
        const object_data *body = monster_body(unit);
        if (!monster || !body) continue;
        const i16 vitality = body->vitality;
        const i16 attacker = monster->last_attacker;
        // A drop in vitality since the last run shows that the unit was hurt. It flees only if the
        // attacker can still be found, since the direction is taken from the attacker's position.
        if (vitality < i16(record->vitality) && get_monster(attacker)) {
            world_point2d position, from;
            monster_position(unit, &position);
            if (monster_position(attacker, &from)) {
                const angle away = arctangent(position.x - from.x, position.y - from.y);
                // 7680 units are 15 cells, measured from where the unit stands and not from its
                // home, so this flight really does lead away.
                order_to_point(ORDER_ISSUER_AI, unit, wandering_point(position, away, 7680),
                    MOVEMENT_RUN);
                record->timer = 150 + ((i32(global_random()) * 60) >> 16);
                record->flags |= DEER_HAS_FLED;
            }
        }
        // Refreshed on each run, whether the unit fled or not; with an old value a single wound
        // would set off a new flight every run.
        if (const object_data *now = monster_body(unit)) record->vitality = u16(now->vitality);

        if (record->timer < 1) {
            world_point2d position;
            if (!monster_position(unit, &position)) continue;
            // The place reached by fleeing becomes the new home, so the unit wanders there and
            // does not walk back to what drove it off. Clearing the flag makes this happen once
            // for each flight.
            if (record->flags & DEER_HAS_FLED) {
                record->home_x = position.x;
                record->home_y = position.y;
                record->flags &= ~DEER_HAS_FLED;
            }
            const angle direction = global_random();
            // Gives 512 to 3071 units, so each walk is aimed at least one cell away from home.
            const i32 length = 512 + ((i32(global_random()) * 2560) >> 16);
            const world_point2d target =
                wandering_point({record->home_x, record->home_y}, direction, length);
            order_to_point(ORDER_ISSUER_AI, unit, target);
            perform_monster_action(unit, 20);
            if (!monster_position(unit, &position)) continue;
            // The travel time plus 540 to 1139 ticks, so the unit stays a good while at its goal
            // before it walks again.
            record->timer =
                travel_time(unit, distance(position, target)) + 540 + ((i32(global_random()) * 600) >> 16);
        } else {
            record->timer -= 30;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- 'peas'

i32 peasant_map_action(i16 action)
{
    i16 units[WANDERER_SUBJECTS];
    const i16 count = read_wanderers(action, units);
    for (i32 i = 0; i < count; i++) {
        const i16 unit = units[i];
        if (!may_wander(unit)) continue;
        auto *record = static_cast<ambient_wanderer_record *>(get_monster_ambient_record(unit));
        if (!record) continue;
        // No threat is looked for here; until the timer runs out the unit is left to its last
        // order.
        if (record->timer >= 1) {
            record->timer -= 30;
            continue;
        }
        const angle direction = global_random();
        // Five times the draw shifted by 6 equals 5120 times the draw shifted by 16, so the length
        // is 5120 to 10239, or 10 to just under 20 cells from home.
        const i32 length = 5120 + ((i32(global_random()) * 5) >> 6);
        const world_point2d target = wandering_point({record->home_x, record->home_y}, direction, length);
        order_to_point(ORDER_ISSUER_AI, unit, target);
        world_point2d position;
        if (!monster_position(unit, &position)) continue;
        // The random part runs from -60 to 239 ticks, so the pause after a walk is usually longer
        // than the one in chicken_map_action.
        record->timer = travel_time(unit, distance(position, target)) + ((i32(global_random()) * 300) >> 16) - 60;
    }
    return 0;
}
