/*
 * Keeps a group of units wandering. Each run loads the action's '#glo' record, or builds it from
 * the parameters when there is none, and works on a local copy that is stored back at the end.
 * Units that are gone are dropped first, and the action finishes once none remain. Each unit left
 * then either steps away from a nearby unit of another team or counts its wait down to a new walk,
 * which sets the next wait.
 */
#include "map_actions/meandering_units.h"

#include <cstring>

#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "world/mesh.h"

// Reach of the scatter on each axis, five cells of 512: the draw runs 0..5119, so a target lands
// from waypoint - 2560 to waypoint + 2559.
static constexpr i32 MEANDER_SCATTER = 2560;

static bool build_meander_globals(i16 action, meander_globals *g)
{
    // The whole record is stored as bytes, so unused slots and padding need a value too. Without
    // 'wayp' the waypoint count stays zero and no walk starts.
    std::memset(g, 0, sizeof(*g));
    g->action = action;
    u16 identifiers[MAXIMUM_MEANDERING_UNITS];
    i16 indices[MAXIMUM_MEANDERING_UNITS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_MEANDERING_UNITS);
    const i16 count = n > 0 ? monster_identifiers_to_indices(identifiers, indices, i16(n)) : 0;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        // The identifier is kept beside the index to tell a reused slot from the chosen unit. The
        // wait of 0..11 staggers the starts: 0 walks on this very run, 11 on the twelfth.
        g->units[i] = {indices[i], monster->identifier, i16(global_random() % 12)};
    }
    g->unit_count = count;
    debug_trace("#%d meandering monsters active", count);

    map_action_parameter_reference reference;
    if (map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'wayp', parameter_points2d)) {
        if (reference.count > MAXIMUM_MEANDER_WAYPOINTS) {
            debug_trace("too many waypoints in search group!");
            // Nothing has been stored yet, so the next run tries the build again.
            return false;
        }
        std::memcpy(g->waypoints, map_action_get_parameter_data(&reference), std::size_t(reference.count) * 8);
        g->waypoint_count = reference.count;
        g->scatter = MEANDER_SCATTER;
    }
    g->threat_window = 3;
    map_action_get_i32(action, 'tscw', parameter_integers, &g->threat_window, 0);
    return true;
}

// The nearest object of a unit of another team, not hidden and not marked
// 0x04, within the window of cells round the unit's cell.
static const object_data *find_meander_threat(const meander_globals *g, const monster_data *monster,
    world_point2d at)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    i32 window = g->threat_window < 0 ? 0 : g->threat_window;
    // width + height spans the map from any of its cells, and the cap keeps the sums below small.
    // With window 3, cell 10 and width 12, x runs 7..11.
    if (window > width + height) window = width + height;
    const i32 cx = at.x >> 9, cy = at.y >> 9;
    const i32 x0 = cx - window < 0 ? 0 : cx - window, x1 = cx + window >= width ? width - 1 : cx + window;
    const i32 y0 = cy - window < 0 ? 0 : cy - window, y1 = cy + window >= height ? height - 1 : cy + window;
    const object_data *best = nullptr;
    u64 best_distance = 0;
    for (i32 y = y0; y <= y1; y++) {
        for (i32 x = x0; x <= x1; x++) {
            i32 guard = 0;
            for (i16 o = get_first_object_in_cell(x, y); o != NONE && guard < object_data_array.maximum; guard++) {
                const object_data *object = get_object(o);
                if (!object) break;
                o = object->next_in_cell;
                if (object->kind != object_kind_unit || (object->flags & 0x200)) continue;
                const monster_data *other = get_monster(object->owner_index);
                if (!other || other->team == monster->team || (other->flags & 0x04)) continue;
                const u64 d = exact_distance_squared(at, {object->position.x, object->position.y});
                if (!best || d < best_distance) best = object, best_distance = d;
            }
        }
    }
    return best;
}

static void new_meander_walk(const meander_globals *g, meandering_unit *unit, world_point2d at, i16 action)
{
    // Nowhere to go: the unit stays and is asked again next run.
    if (g->waypoint_count <= 0) {
        unit->wait = 0;
        return;
    }
    const world_point2d waypoint = g->waypoints[global_random() % u16(g->waypoint_count)];
    const i64 spread = 2 * i64(g->scatter);
    const i32 dx = behaviour_modulo(global_random(), spread);
    const i32 dy = behaviour_modulo(global_random(), spread);
    const world_point2d point = {i32(waypoint.x + dx - g->scatter), i32(waypoint.y + dy - g->scatter)};
    movement_order_data field = {};
    // The u16 cast keeps identifiers above 0x7FFF positive as issuers: 0xFFFD goes in as 65533,
    // not -3.
    issue_movement_command(i32(u16(get_map_action_identifier(action))), &field, 1, &unit->unit_index, 1, &point);
    const monster_data *monster = get_monster(unit->unit_index);
    const i64 speed = monster ? monster->speed : 0;
    // Distance 6400 at speed 20 gives 6400 / 640 = 10, so n = 6 and the wait is 6..11. n is at
    // least 1 even for no distance; a unit without speed waits 1.
    const i64 n = speed > 0 ? (exact_distance(at, point) / (32 * speed) + 2) / 2 : 1;
    unit->wait = behaviour_saturate16(n + behaviour_modulo(global_random(), n));
}

i32 meander_map_action(i16 action)
{
    meander_globals g;
    if (!read_or_build_action_globals(action, &g, build_meander_globals)) return 0;
    g.action = action;
    clamp_stored_count(&g.unit_count, MAXIMUM_MEANDERING_UNITS);
    clamp_stored_count(&g.waypoint_count, MAXIMUM_MEANDER_WAYPOINTS);

    for (i32 i = 0; i < g.unit_count;) {
        if (behaviour_unit_alive(g.units[i].unit_index, g.units[i].identifier)) {
            i++;
            continue;
        }
        // i is not advanced, because the next unit moves into this place. 'casu' is activated once
        // per lost unit.
        std::memmove(&g.units[i], &g.units[i + 1], sizeof(meandering_unit) * std::size_t(g.unit_count - i - 1));
        g.unit_count--;
        for_each_map_action_in_parameter(activate_map_action, action, 'casu');
    }
    if (g.unit_count == 0) {
        // Storing the empty record makes a later run finish again instead of rebuilding the group
        // from 'subj'.
        map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
        return MAP_ACTION_FINISHED;
    }

    const bool wary = map_action_has_flag(action, 'thre', -1);
    for (i32 i = 0; i < g.unit_count; i++) {
        meandering_unit &unit = g.units[i];
        const object_data *body = behaviour_unit_body(unit.unit_index, unit.identifier);
        if (!body) continue;
        const world_point2d at = behaviour_point(body);
        const object_data *threat = wary ? find_meander_threat(&g, get_monster(unit.unit_index), at) : nullptr;
        if (threat) {
            // The vector runs from threat to unit. The table is scaled to 16384, so a quarter of
            // it is a step of 4096, eight cells.
            const angle away = arctangent(i32(i64(at.x) - threat->position.x), i32(i64(at.y) - threat->position.y));
            const world_point2d point = {at.x + cosine(away) / 4, at.y + sine(away) / 4};
            movement_order_data field = {};
            issue_movement_command(ORDER_ISSUER_AI, &field, 1, &unit.unit_index, 1, &point);
            // The first run without a threat brings this to -1 and starts a walk at once.
            unit.wait = 0;
            continue;
        }
        unit.wait--;
        if (unit.wait < 0) new_meander_walk(&g, &unit, at, action);
    }
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
    return 0;
}
