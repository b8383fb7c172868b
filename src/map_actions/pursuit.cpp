/*
 * Runs the hunt as one small state machine for each pursuer. Each run of the action takes its
 * globals from '#glo' or builds them from the parameters, drops pursuers without a body, lets
 * wandering ones notice the unit, then counts down every timer and picks the next state. Entering
 * a state goes through set_pursuer_state, which gives the matching order and sets how long the
 * state lasts. The sighting pass must come first, because it sets the moved flag and closes the
 * gaps in the list that update_pursuers then reads.
 */
#include "map_actions/pursuit.h"

#include <cstring>

#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/map_actions_internal.h"
#include "world/mesh.h"
#include "world/terrain.h"

// Indexed directly by pursuer_state, so the order here must follow the enum.
static constexpr const char *state_names[NUMBER_OF_PURSUER_STATES] = {"moving", "moving (don't interrupt)",
    "watching media", "yelling", "yelling and attacking gruond", "sniffing", "attacking", "attacking ground"};

const char *pursuer_state_name(i32 state)
{
    return state >= 0 && state < NUMBER_OF_PURSUER_STATES ? state_names[state] : "<unknown>";
}

// The u16 cast keeps an identifier with its top bit set positive: 0x8001 becomes 32769, not a
// negative number.
static i32 issuer_of(const pursuit_globals *g) { return i32(u16(get_map_action_identifier(g->action))); }

// Fails without exactly one resolvable invisible unit, or with too many waypoints. An empty
// pursuer list passes here and ends the action later in the same run.
static bool build_pursuit_globals(i16 action, pursuit_globals *g)
{
    // The struct is stored byte for byte as '#glo', so the padding is cleared as well. The last
    // position also starts at 0, 0, which makes the first sighting pass normally count as
    // movement.
    std::memset(g, 0, sizeof(*g));
    g->action = action;
    g->attack_scatter = 1536;
    g->initial_alertness = 0;
    // Alertness is tested against a random byte, so one gain from 0 gives 21 chances in 256.
    g->alertness_gain = 21;
    g->alertness_loss = 10;

    u16 identifier = 0;
    i16 invisible = NONE;
    if (map_action_get_parameters(action, 'invi', parameter_units, &identifier, 1) != 1 ||
        monster_identifiers_to_indices(&identifier, &invisible, 1) != 1) {
        debug_trace("unable to get the invisible unit! (or more than 1)");
        return false;
    }
    g->invisible_unit = invisible;
    g->invisible_identifier = identifier;

    u16 identifiers[MAXIMUM_PURSUERS];
    i16 indices[MAXIMUM_PURSUERS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_PURSUERS);
    const i16 count = n > 0 ? monster_identifiers_to_indices(identifiers, indices, i16(n)) : 0;
    for (i16 i = 0; i < count; i++) {
        // The timer starts at 0 to 11, so the pursuers don't all set off in the same run. No order
        // is given yet: a timer of 5 falls below zero on the sixth run, and the first move is
        // issued then.
        g->pursuers[i] = {indices[i], get_monster(indices[i])->identifier, pursuer_moving, i8(global_random() % 12), 0,
            i16(g->initial_alertness)};
    }
    g->pursuer_count = count;
    debug_trace("#%d pursuing monsters active", count);

    map_action_parameter_reference reference;
    // Waypoints are optional. Without them the count stays 0, and a pursuer with no point to go to
    // stands where it is.
    if (map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, 'wayp', parameter_points2d)) {
        if (reference.count > MAXIMUM_PURSUIT_WAYPOINTS) {
            debug_trace("too many waypoints in search group!");
            return false;
        }
        std::memcpy(g->waypoints, map_action_get_parameter_data(&reference), std::size_t(reference.count) * 8);
        g->waypoint_count = reference.count;
        g->waypoint_scatter = 1536;
    }
    g->liquid_notice_distance = 4096;
    g->notice_distance = 2048;
    return true;
}

static const object_data *invisible_body(const pursuit_globals *g)
{
    return behaviour_unit_body(g->invisible_unit, g->invisible_identifier);
}

static void move_pursuer(const pursuit_globals *g, pursuer *p, world_point2d to, u16 flags, angle facing)
{
    movement_order_data field = {};
    field.flags = flags;
    field.facing = facing;
    issue_movement_command(issuer_of(g), &field, 1, &p->unit_index, 1, &to);
}

// Enters a state: records it, issues its order and sets the timer. The point is where to go, look
// or strike; null makes a moving pursuer pick a random waypoint and makes the other states that
// use a point fall back on the pursuer's own position.
static void set_pursuer_state(pursuit_globals *g, i32 i, i16 state, const world_point2d *point)
{
    pursuer *p = &g->pursuers[i];
    p->state = state;
    const object_data *body = behaviour_unit_body(p->unit_index, p->identifier);
    const world_point2d at = body ? behaviour_point(body) : world_point2d{0, 0};
    const i32 issuer = issuer_of(g);
    switch (state) {
    case pursuer_moving:
    case pursuer_moving_uninterrupted: {
        world_point2d to;
        if (point) {
            to = *point;
            move_pursuer(g, p, to, MOVEMENT_GIVEN_FACING, arctangent(i32(i64(to.x) - at.x), i32(i64(to.y) - at.y)));
        } else if (g->waypoint_count > 0) {
            const world_point2d w = g->waypoints[global_random() % u16(g->waypoint_count)];
            const i64 spread = 2 * i64(g->waypoint_scatter);
            // Scatters the goal around the waypoint on each axis: with a scatter of 1536 the
            // spread is 3072, so a remainder of 0 lands 1536 below the waypoint and 3071 lands
            // 1535 above it.
            const i32 dx = behaviour_modulo(global_random(), spread);
            const i32 dy = behaviour_modulo(global_random(), spread);
            to = {i32(w.x - g->waypoint_scatter + dx), i32(w.y - g->waypoint_scatter + dy)};
            move_pursuer(g, p, to, 0, 0);
        } else {
            // Nowhere to search: stand and look again soon.
            p->timer = 2;
            break;
        }
        const monster_data *monster = get_monster(p->unit_index);
        const i64 speed = monster ? monster->speed : 0;
        // Allows time for the walk plus two runs: a distance of 3200 at speed 50 gives 2 + 3200 /
        // 1600 = 4. A speed of 0 skips the division and leaves 2.
        p->timer = i8(2 + (speed > 0 ? distance2d(to, at) / (32 * speed) : 0));
        break;
    }
    case pursuer_watching_media:
    case pursuer_sniffing: {
        const world_point2d to = point ? *point : at;
        // The destination is the pursuer's own position, so the order only turns it on the spot to
        // face the point.
        move_pursuer(g, p, at, MOVEMENT_GIVEN_FACING, arctangent(i32(i64(to.x) - at.x), i32(i64(to.y) - at.y)));
        p->timer = i8(2 + (global_random() & 3));
        break;
    }
    case pursuer_yelling:
    case pursuer_yelling_attacking_ground:
        // Both yells give the same order; they differ in the attack that update_pursuers starts
        // once the timer runs out.
        issue_general_order_command(issuer, general_order_special_ability, 1, &p->unit_index);
        p->timer = 1;
        break;
    case pursuer_attacking: {
        const i16 target = g->invisible_unit;
        // Sets no timer, as update_pursuers has no way out of this state and the sighting pass
        // interrupts just the two moving ones.
        issue_attack_command(issuer, 0, 1, &p->unit_index, 1, &target);
        break;
    }
    case pursuer_attacking_ground: {
        const world_point2d centre = point ? *point : at;
        const i32 half = g->attack_scatter / 2;
        attack_location_order_data field = {};
        field.x = centre.x - half + behaviour_modulo(global_random(), g->attack_scatter);
        field.y = centre.y - half + behaviour_modulo(global_random(), g->attack_scatter);
        field.z = mesh_height_at_point(field.x, field.y, 0);
        // Over media the aim is lifted to the surface when that is higher than the ground below
        // it.
        if (const mesh_cell *cell = get_mesh_cell(field.x >> 9, field.y >> 9))
            if ((cell->flags & CELL_MEDIA_BITS) && cell->media_height > field.z) field.z = cell->media_height;
        issue_attack_location_command(issuer, &field, 1, &p->unit_index);
        p->timer = 4;
        // Draws 0 to 5 further attacks. A count that has run down to 0 is drawn again on the next
        // entry, so the series ends after a draw of 0 that no movement of the unit raises.
        if (p->repeat == 0) p->repeat = i8(global_random() % 6);
        break;
    }
    default:
        break;
    }
    debug_trace("unit %d set to state %s", p->unit_index, pursuer_state_name(state));
}

static void update_pursuit_sighting(pursuit_globals *g)
{
    const object_data *invisible = invisible_body(g);
    if (!invisible) return;
    const world_point2d position = behaviour_point(invisible);
    g->moved = (u16(position.x - g->last_position.x) != 0 || u16(position.y - g->last_position.y) != 0) ? 1 : 0;
    // Any of these bits selects the longer notice distance, 4096 instead of 2048, and makes a
    // pursuer watch rather than sniff.
    const bool liquid = (invisible->flags & 0xE0) != 0;
    // The index advances at the end of the body and not here, because a removal shifts the next
    // pursuer into the same place.
    for (i32 i = 0; i < g->pursuer_count;) {
        pursuer *p = &g->pursuers[i];
        const object_data *body = behaviour_unit_body(p->unit_index, p->identifier);
        if (!body) {
            std::memmove(p, p + 1, sizeof(pursuer) * std::size_t(g->pursuer_count - i - 1));
            g->pursuer_count--;
            // Runs once for each pursuer lost, not once for the whole pass.
            for_each_map_action_in_parameter(activate_map_action, g->action, 'casu');
            continue;
        }
        const world_point2d at = behaviour_point(body);
        const i32 notice = liquid ? g->liquid_notice_distance : g->notice_distance;
        if (g->moved && (p->state == pursuer_moving || p->state == pursuer_moving_uninterrupted) &&
            distance2d(position, at) < notice) {
            // Dot product of the pursuer's facing with the direction to the unit: above zero means
            // the unit is in the half plane ahead. One moving in front is noticed without a roll,
            // while one behind must beat the alertness test, where an alertness of 64 succeeds one
            // time in four.
            const i64 ahead = i64(cosine(body->facing)) * (i64(position.x) - at.x) +
                              i64(sine(body->facing)) * (i64(position.y) - at.y);
            if (ahead > 0 || i32(global_random() & 0xFF) < p->alertness)
                set_pursuer_state(g, i, liquid ? pursuer_watching_media : pursuer_sniffing, &position);
        }
        i++;
    }
    g->last_position = position;
}

// Saturates instead of wrapping to a negative value. From 256 up, each test against a random byte
// succeeds.
static i16 raise_alertness(const pursuit_globals *g, i16 alertness)
{
    return behaviour_saturate16(i64(alertness) + g->alertness_gain);
}

// The timer drops before it is tested, so a state set with timer t times out on the run t + 1
// after it.
static void update_pursuers(pursuit_globals *g)
{
    const object_data *invisible = invisible_body(g);
    if (!invisible) return;
    const world_point2d target = behaviour_point(invisible);
    for (i32 i = 0; i < g->pursuer_count; i++) {
        pursuer *p = &g->pursuers[i];
        p->timer = i8(p->timer - 1);
        switch (p->state) {
        case pursuer_moving:
        case pursuer_moving_uninterrupted:
            if (p->timer < 0) {
                set_pursuer_state(g, i, pursuer_moving, nullptr);
                // Each leg that ends without a sighting costs alertness, down to 0.
                const i32 lowered = i32(p->alertness) - g->alertness_loss;
                p->alertness = i16(lowered < 0 ? 0 : lowered);
            }
            break;
        case pursuer_watching_media:
            // Movement late in the watch gives the unit away without a roll; otherwise the watch
            // runs out and the raised alertness decides.
            if (p->timer < 2 && g->moved) {
                set_pursuer_state(g, i, pursuer_yelling, nullptr);
            } else if (p->timer < 0) {
                p->alertness = raise_alertness(g, p->alertness);
                if (i32(global_random() & 0xFF) < p->alertness) set_pursuer_state(g, i, pursuer_yelling, nullptr);
                else set_pursuer_state(g, i, pursuer_moving_uninterrupted, nullptr);
            }
            break;
        case pursuer_yelling:
            if (p->timer < 0) set_pursuer_state(g, i, pursuer_attacking, nullptr);
            break;
        case pursuer_yelling_attacking_ground:
            // The target is the unit's position in this run, after the yell, not the place that
            // was sniffed at.
            if (p->timer < 0) set_pursuer_state(g, i, pursuer_attacking_ground, &target);
            break;
        case pursuer_sniffing:
            if (p->timer < 0) {
                p->alertness = raise_alertness(g, p->alertness);
                // One roll chooses among three outcomes. With an alertness of 100, 0 to 49 yells
                // and attacks the ground, 50 to 99 walks to the unit's position, and 100 to 255
                // goes back to wandering.
                const i32 r = global_random() & 0xFF;
                if (r < p->alertness / 2) set_pursuer_state(g, i, pursuer_yelling_attacking_ground, nullptr);
                else if (r < p->alertness) set_pursuer_state(g, i, pursuer_moving_uninterrupted, &target);
                else set_pursuer_state(g, i, pursuer_moving_uninterrupted, nullptr);
            }
            break;
        case pursuer_attacking:
            break;
        case pursuer_attacking_ground:
            // Saturates: a long chase must not wrap the count and end the attack.
            if (g->moved && p->repeat < 127) p->repeat++;
            if (p->timer < 0) {
                p->repeat--;
                if (p->repeat >= 0) {
                    set_pursuer_state(g, i, pursuer_attacking_ground, &target);
                } else {
                    set_pursuer_state(g, i, pursuer_moving, nullptr);
                    // The count is -1 here; it must return to 0, the value that makes the next
                    // ground attack draw a new one.
                    p->repeat = 0;
                }
            }
            break;
        default:
            break;
        }
    }
}

i32 pursuit_map_action(i16 action)
{
    pursuit_globals g;
    if (!read_or_build_action_globals(action, &g, build_pursuit_globals)) return 0;
    g.action = action;
    // The counts may come from a stored parameter and bound loops over fixed arrays, so they are
    // clamped before use.
    clamp_stored_count(&g.pursuer_count, MAXIMUM_PURSUERS);
    clamp_stored_count(&g.waypoint_count, MAXIMUM_PURSUIT_WAYPOINTS);
    // A state outside the enum would match no case and leave the pursuer idle for good, so it
    // falls back to moving.
    for (i32 i = 0; i < g.pursuer_count; i++)
        if (g.pursuers[i].state < 0 || g.pursuers[i].state >= NUMBER_OF_PURSUER_STATES) g.pursuers[i].state = 0;

    update_pursuit_sighting(&g);
    const object_data *invisible = invisible_body(&g);
    if (g.pursuer_count == 0 || !invisible) return MAP_ACTION_FINISHED;
    // With this bit clear the hunt is over: the 'visi' actions are activated and the state is not
    // written back.
    if (!(get_monster(g.invisible_unit)->flags2 & 0x4)) {
        for_each_map_action_in_parameter(activate_map_action, action, 'visi');
        return MAP_ACTION_FINISHED;
    }
    update_pursuers(&g);
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(g)), &g);
    return 0;
}
