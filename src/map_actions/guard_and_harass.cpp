/*
 * Runs two standing map actions against nearby enemy clusters. Guarding tests how close the enemy
 * is to a point and, from that, either hands the guards to a calm action or requests an attack
 * around the point. Harassing keeps a small state machine per unit: each run finds the nearest
 * enemy cluster, lets the unit's state and position choose an order, and records the next state.
 * That table lives in the action's '#glo' parameter, so it is loaded and checked first, stripped
 * of lost units, and stored again at the end.
 */
#include "map_actions/guard_and_harass.h"

#include <cstring>

#include "core/alliances.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/projectile_definitions.h"
#include "units/spatial_groups.h"
#include "world/objects.h"

namespace {

constexpr i16 NONE_INDEX = -1;
constexpr i32 GUARDS = 300;
constexpr i32 STATE_ACTIONS = MAXIMUM_LISTED_MAP_ACTIONS;
// How far past the inner radius an enemy edge can still raise or hold the alert, even if the outer
// radius is larger.
constexpr i32 GUARD_WAVERING_BAND = 8192;
constexpr i32 GUARD_FULL_CHANCE = 0x4000;
// Serves both the search radius and the pursuit radius when the map gives none.
constexpr i32 DEFAULT_HARASS_RADIUS = 20480;
constexpr i32 WAYPOINT_REACHED = 2560;
constexpr i32 CLOSE_MARGIN = 1024;
// With 32768 as half a circle, this is 11.25 degrees to one side.
constexpr i32 FLANK_ANGLE = 2048;
// The same scale makes this 67.5 degrees.
constexpr i32 REAR_ANGLE_EXTRA = 12288;
constexpr i32 HALF_CIRCLE = 32768;
constexpr i32 REAR_MINIMUM_DISTANCE = 3072;
constexpr i16 FAVOURED_ITEM_CLASS = 8;
constexpr i16 SECOND_ITEM_CLASS = 6;

world_point2d flat(const object_data *body) { return {body->position.x, body->position.y}; }

// Points may come from a map's parameters, anywhere in 32 bits: their
// differences take 33 bits and their squares are kept from wrapping.
constexpr u64 FAR_APART = u64(1) << 31;

// All bits set marks points too far apart to square. Below that limit each side is under 2^31, so
// the two squares sum to less than 2^63.
u64 squared_distance(const world_point2d &a, const world_point2d &b)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    const u64 ax = u64(dx < 0 ? -dx : dx), ay = u64(dy < 0 ? -dy : dy);
    if (ax >= FAR_APART || ay >= FAR_APART) return ~u64(0);
    return ax * ax + ay * ay;
}

i64 exact_distance(const world_point2d &a, const world_point2d &b)
{
    const u64 squared = squared_distance(a, b);
    // The marker becomes 2^31, which is still beyond any radius held in 32 bits.
    return squared == ~u64(0) ? i64(FAR_APART) : i64(isqrt64(squared));
}

bool is_enemy(i16 team, const spatial_group *group)
{
    return group->team != team && !teams_allied(team, group->team);
}

world_point2d point_from(const world_point2d &centre, angle direction, i32 length)
{
    world_point2d point = centre;
    translate_point2d(&point, length, direction);
    return point;
}

// A missing parameter and an identifier with no action behind it both come back as -1.
i16 action_by_element(i16 action, tag code, i32 element)
{
    i16 identifier;
    if (!map_action_get_i16(action, code, parameter_actions, &identifier, element)) return NONE_INDEX;
    // Identifiers are unsigned; the cast restores those above 32767 that were read as negative.
    return find_map_action_by_identifier(u16(identifier));
}

// ---------------------------------------------------------------- guard

// Whether the alert action is held back by one of its 'inhi' actions having succeeded.
bool alert_inhibited(i16 alert)
{
    u16 listed[STATE_ACTIONS];
    // The list belongs to the alert action, not to the guard action that asks. An absent or empty
    // list holds nothing back.
    const i32 count = map_action_get_parameters(alert, 'inhi', parameter_actions, listed, STATE_ACTIONS);
    return count > 0 && map_action_list_succeeded(listed, count, false);
}

// ---------------------------------------------------------------- harass

struct harass_view {
    i16 unit;
    world_point2d position;
    i16 group;                 // the enemy group harassed, -1 none near
    // Null exactly when group is -1; the fields below are filled in only when it is set.
    const spatial_group *cluster;
    i64 distance;              // to its centre
    // Within the cluster's radius and reach plus CLOSE_MARGIN.
    bool close;
    // In the half of the plane the cluster faces; a unit exactly abreast counts as in front.
    bool in_front;
};

i16 read_team(const harass_globals &state, const monster_data *monster)
{
    // The stored team is the first unit's from when the block was built. A value outside 0 to 15
    // falls back to the unit's own team.
    return state.team >= 0 && state.team < 16 ? i16(state.team) : i16(monster->team);
}

void find_enemy_cluster(const harass_globals &state, i16 team, harass_view *view)
{
    view->group = NONE_INDEX;
    view->cluster = nullptr;
    for (i16 g = get_first_spatial_group(); g != NONE_INDEX; g = get_spatial_group(g)->next) {
        const spatial_group *group = get_spatial_group(g);
        if (!is_enemy(team, group)) continue;
        const i64 distance = exact_distance(view->position, group->centre);
        // Measured to the cluster's centre, so a wide cluster whose edge is inside the radius can
        // still be passed over.
        if (distance >= state.radius) continue;
        // At equal distance the cluster found first is kept.
        if (view->group == NONE_INDEX || distance < view->distance) {
            view->group = g;
            view->cluster = group;
            view->distance = distance;
        }
    }
    if (!view->cluster) return;
    const spatial_group *c = view->cluster;
    // At distance 3000 with radius 1200 and reach 900 the sum is -124, which is close; at 3124 it
    // is 0 and no longer close.
    view->close = view->distance - CLOSE_MARGIN - c->radius - c->reach < 0;
    const i64 dx = i64(view->position.x) - c->centre.x, dy = i64(view->position.y) - c->centre.y;
    // Dot product of the offset with the facing direction. Only its sign matters, so the scale of
    // the sine table drops out.
    view->in_front = dx * cosine(c->facing) + dy * sine(c->facing) >= 0;
}

bool has_melee_mark(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    return definition && definition->melee_mark != 0;
}

// A group's mark is its first member's; a member whose slot was freed has none.
bool cluster_has_melee_mark(i16 group)
{
    // The count is tested first because an empty group has no first member to read.
    if (get_spatial_group(group)->count <= 0) return false;
    return has_melee_mark(get_spatial_group_members(group)[0]);
}

void order_attack(const harass_view &view)
{
    // The zone is the cluster's own circle, without its reach.
    const attack_ai_zone zone = {0, view.cluster->centre, view.cluster->radius};
    add_attack_ai_request(&view.unit, 1, zone);
}

void order_move(i16 unit, const world_point2d &to, angle facing)
{
    movement_order_data field = {};
    field.flags = MOVEMENT_GIVEN_FACING;
    field.facing = facing;
    issue_movement_command(ORDER_ISSUER_AI, &field, 1, &unit, 1, &to);
}

angle facing_towards(const world_point2d &from, const world_point2d &to)
{
    i64 dx = i64(to.x) - from.x, dy = i64(to.y) - from.y;
    // Offsets can need 33 bits but the arctangent takes 32, so both are halved together, which
    // keeps their ratio and so the angle. An offset of (4000000000, 1000000000) is halved twice,
    // to (1000000000, 250000000).
    while (dx > 0x3FFFFFFF || dx < -0x3FFFFFFF || dy > 0x3FFFFFFF || dy < -0x3FFFFFFF) {
        dx /= 2;
        dy /= 2;
    }
    return arctangent(i32(dx), i32(dy));
}

angle direction_from_cluster(const harass_view &view)
{
    return facing_towards(view.cluster->centre, view.position);
}

void order_fall_back(const harass_view &view)
{
    // Odd and even unit indices go to opposite sides, so neighbours in the list don't aim for the
    // same point.
    const i32 side = (view.unit & 1) ? -FLANK_ANGLE : FLANK_ANGLE;
    const world_point2d to =
        point_from(view.cluster->centre, angle(direction_from_cluster(view) + side), view.cluster->radius);
    // The unit ends its move facing back at the cluster.
    order_move(view.unit, to, facing_towards(to, view.cluster->centre));
}

void order_circle_to_rear(const harass_view &view)
{
    const spatial_group *c = view.cluster;
    // Signed angle from the cluster's facing to the unit, which tells both how far round the unit
    // is and on which side.
    const i32 a = signed_angle_difference(c->facing, direction_from_cluster(view));
    const i32 magnitude = a < 0 ? -a : a;
    // A unit 8000 off the facing is sent to 20288, past the quarter turn at 16384 and so behind
    // the cluster. The cap keeps the swing from going beyond straight behind.
    const i32 swing = magnitude + REAR_ANGLE_EXTRA < HALF_CIRCLE ? magnitude + REAR_ANGLE_EXTRA : HALF_CIRCLE;
    // The distance at which a unit just stops counting as close.
    const i32 distance = i32(c->radius) + c->reach + CLOSE_MARGIN;
    // The swing keeps the sign of the unit's own side, so it goes round by the shorter way and
    // doesn't cross the cluster's front.
    const world_point2d to = point_from(c->centre, angle(c->facing + (a < 0 ? -swing : swing)),
        distance > REAR_MINIMUM_DISTANCE ? distance : REAR_MINIMUM_DISTANCE);
    order_move(view.unit, to, facing_towards(to, c->centre));
}

// The object must exist, as its identifier is read without a test; callers check it just before.
void order_pick_up(i16 unit, i16 object_index)
{
    object_order_data field = {};
    field.object_index = u16(object_index);
    field.object_identifier = get_object(object_index)->identifier;
    issue_pick_up_command(ORDER_ISSUER_AI, &field, 1, &unit);
}

// Without a waypoint nothing is ever far from it, so such units never enter the returning state.
bool waypoint_far(const harass_globals &state, const world_point2d &position)
{
    return (state.flags & HARASS_HAS_WAYPOINT) && exact_distance(position, state.waypoint) > WAYPOINT_REACHED;
}

bool fetchable(i16 object_index)
{
    // The index comes from saved state, so its range is tested before the lookup.
    if (object_index < 0 || object_index >= object_data_array.maximum) return false;
    const object_data *item = get_object(object_index);
    return item && !(item->flags & OBJECT_HIDDEN) && item->kind == object_kind_projectile_item;
}

i16 idle_without_enemy(harass_globals *state, harass_unit *entry, const harass_view &view)
{
    const monster_data *monster = get_monster(view.unit);
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    // Fetching comes before returning, but needs a kind of item set in the unit's definition and
    // empty hands.
    if (definition && definition->fetched_item_kind != NONE_INDEX && monster->carried_object == NONE_INDEX) {
        const i16 found = find_harass_object(state, view.position, definition->fetched_item_kind);
        if (found != NONE_INDEX) {
            // Claims the item in the shared table, so units handled later in this run pass over
            // it.
            entry->target_object = found;
            order_pick_up(view.unit, found);
            return harass_fetching;
        }
    }
    if (waypoint_far(*state, view.position)) {
        order_move(view.unit, state->waypoint, facing_towards(view.position, state->waypoint));
        return harass_returning;
    }
    return harass_idle;
}

i16 without_enemy(harass_globals *state, harass_unit *entry, const harass_view &view)
{
    const monster_data *monster = get_monster(view.unit);
    switch (entry->state) {
    case harass_idle: return idle_without_enemy(state, entry, view);
    case harass_fetching:
        // Still empty-handed: the pick-up is ordered again for as long as the item lies there.
        // Once it is gone or hidden, the claim is dropped and the unit idles until the next run
        // looks for another.
        if (monster->carried_object == NONE_INDEX) {
            if (fetchable(entry->target_object)) {
                order_pick_up(view.unit, entry->target_object);
                return harass_fetching;
            }
            entry->target_object = NONE_INDEX;
            return harass_idle;
        }
        if (waypoint_far(*state, view.position)) {
            order_move(view.unit, state->waypoint, facing_towards(view.position, state->waypoint));
            return harass_returning;
        }
        entry->target_object = NONE_INDEX;
        return harass_idle;
    // No new order here; the unit just waits until it comes within WAYPOINT_REACHED.
    case harass_returning: return waypoint_far(*state, view.position) ? harass_returning : harass_idle;
    // A unit that was fighting or falling back when the enemy left range goes idle, and starts
    // fetching or returning only on its next run.
    default: return harass_idle;
    }
}

i16 enemy_close(const harass_view &view)
{
    // A unit in front first works its way round. From the side or rear, the mark of the cluster's
    // first member decides between attacking and stepping back.
    if (view.in_front) {
        order_circle_to_rear(view);
        return harass_approaching;
    }
    if (cluster_has_melee_mark(view.group)) {
        order_attack(view);
        return harass_attacking;
    }
    order_fall_back(view);
    return harass_falling_back;
}

bool too_near_or_too_far(const harass_globals &state, const harass_view &view)
{
    return view.distance < i64(view.cluster->radius) + view.cluster->reach || view.distance > state.radius;
}

// Falling back keeps the state given.
i16 enemy_not_close(const harass_globals &state, const harass_view &view, i16 falling_back)
{
    if (too_near_or_too_far(state, view)) {
        order_fall_back(view);
        return falling_back;
    }
    // Asking for an attack is also how a distant unit closes in, hence the approaching state.
    order_attack(view);
    return harass_approaching;
}

// Zero when a definition is missing, which makes the half-vitality test in with_enemy fail.
i16 maximum_vitality(const monster_data *monster)
{
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    const object_definition *body = definition ? get_object_definition(definition->object_definition_index) : nullptr;
    return body ? body->base_vitality : 0;
}

i16 with_enemy(const harass_globals &state, harass_unit *entry, const harass_view &view)
{
    const monster_data *monster = get_monster(view.unit);
    switch (entry->state) {
    case harass_attacking:
        // Gives up the attack without an order; the next run picks up from the falling-back state.
        if (view.close && monster->carried_object == NONE_INDEX && !has_melee_mark(monster->target))
            return harass_falling_back;
        order_attack(view);
        return harass_attacking;
    // Lasts until no cluster is in range, when without_enemy sends the unit to idle.
    case harass_finishing: order_attack(view); return harass_finishing;
    case harass_falling_back:
        if (view.close) {
            // Read without a null test because harass_map_action has already skipped units that
            // have no body.
            const i32 vitality = get_monster_body(view.unit)->vitality;
            // The stored vitality is still last run's, as harass_map_action refreshes it only
            // after the unit loop. All three conditions must hold, and the distance here is to the
            // cluster's centre.
            if (vitality > entry->vitality && view.distance <= CLOSE_MARGIN && vitality < maximum_vitality(monster) / 2) {
                order_attack(view);
                return harass_finishing;
            }
            // Still close, so the move ordered earlier is left to run on.
            return harass_falling_back;
        }
        return enemy_not_close(state, view, harass_falling_back);
    case harass_approaching:
        return view.close ? enemy_close(view) : enemy_not_close(state, view, harass_approaching);
    // Idle, fetching and returning units come here on first meeting an enemy and drop what they
    // were doing.
    default: return view.close ? enemy_close(view) : enemy_not_close(state, view, harass_falling_back);
    }
}

// Called once per lost unit, so several losses in one run activate the list several times.
void fire_casualty(i16 action) { for_each_map_action_in_parameter(activate_map_action, action, 'casu'); }

u16 vitality_word(i16 unit)
{
    const object_data *body = get_monster_body(unit);
    // A negative vitality becomes 0 instead of wrapping to a large unsigned number.
    return body && body->vitality > 0 ? u16(body->vitality) : 0;
}

bool build_harass_globals(i16 action, harass_globals *state)
{
    // The whole block is later stored as raw bytes, so it starts from zeros and leaves no stray
    // memory in them.
    std::memset(state, 0, sizeof(*state));
    state->action = action;
    state->radius = DEFAULT_HARASS_RADIUS;
    state->pursuit_radius = DEFAULT_HARASS_RADIUS;
    map_action_get_i32(action, 'radi', parameter_distances, &state->radius, 0);
    map_action_get_i32(action, 'prra', parameter_distances, &state->pursuit_radius, 0);
    // The flag tells a waypoint at the origin from no waypoint.
    if (map_action_get_point2d(action, 'wayp', &state->waypoint, 0)) state->flags |= HARASS_HAS_WAYPOINT;
    u16 identifiers[MAXIMUM_HARASS_UNITS];
    i16 indices[MAXIMUM_HARASS_UNITS];
    const i32 listed = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_HARASS_UNITS);
    const i16 count = monster_identifiers_to_indices(identifiers, indices, i16(listed));
    state->team = NONE_INDEX;
    for (i16 i = 0; i < count; i++) {
        const monster_data *monster = get_monster(indices[i]);
        // The identifier is kept beside the index so that a later run can tell when the slot holds
        // another monster.
        state->units[i] = {indices[i], monster->identifier, vitality_word(indices[i]), harass_idle, NONE_INDEX};
        if (i == 0) state->team = monster->team;
    }
    state->count = count;
    if (!map_action_set_parameter(action, '#glo', parameter_bytes, HARASS_GLOBALS_SIZE, state)) {
        debug_trace("couldn't create harass action proc globals");
        return false;
    }
    debug_trace("#%d harassing monsters active", count);
    return true;
}

// The block may have come with the map: whatever it says is checked before use.
void check_harass_globals(i16 action, harass_globals *state)
{
    // The stored index is replaced by that of the action now running.
    state->action = action;
    if (state->count < 0) state->count = 0;
    if (state->count > MAXIMUM_HARASS_UNITS) state->count = MAXIMUM_HARASS_UNITS;
    i16 kept = 0;
    // Entries are moved down in place; kept never passes i, so nothing is overwritten before it is
    // read.
    for (i16 i = 0; i < state->count; i++) {
        harass_unit entry = state->units[i];
        // An entry with an impossible unit or state is treated as a loss and fires the casualty
        // list.
        if (entry.unit < 0 || entry.unit >= MAXIMUM_MONSTERS || entry.state < 0 || entry.state >= NUMBER_OF_HARASS_STATES) {
            fire_casualty(action);
            continue;
        }
        // A stale claim is cleared but the unit itself stays in the table.
        if (entry.target_object != NONE_INDEX &&
            (entry.target_object < 0 || entry.target_object >= object_data_array.maximum || !get_object(entry.target_object)))
            entry.target_object = NONE_INDEX;
        state->units[kept++] = entry;
    }
    state->count = kept;
}

} // namespace

i32 point_in_circle(const world_point2d &point, const world_point2d &centre, i32 radius)
{
    const i64 dx = i64(point.x) - centre.x, dy = i64(point.y) - centre.y;
    // Testing the enclosing square first keeps both offsets smaller than the radius, so the
    // squares below fit 64 bits. Points on the rim are outside, and a radius of zero or less holds
    // no point.
    if (dx <= -radius || dx >= radius || dy <= -radius || dy >= radius) return 0;
    return dx * dx + dy * dy < i64(radius) * radius;
}

// Returns 1 for alert and 0 for calm; missing radii, no guard or no enemy all mean calm.
i16 guard_alert_test(i16 action, i16 first_guard, const world_point2d &point, i16 previous_state)
{
    map_action_parameter_reference reference;
    // Exactly two distances are needed, the inner radius and then the outer.
    if (!map_action_find_parameter(&reference, action, 0, 'radi', parameter_distances) || reference.count != 2) {
        debug_trace("no guard radius");
        return 0;
    }
    i32 radii[2];
    std::memcpy(radii, map_action_get_parameter_data(&reference), sizeof(radii));
    const i32 inner = radii[0], outer = radii[1];
    const monster_data *guard = get_monster(first_guard);
    if (!guard) return 0;
    bool found = false;
    i64 edge = 0;
    for (i16 g = get_first_spatial_group(); g != NONE_INDEX; g = get_spatial_group(g)->next) {
        const spatial_group *group = get_spatial_group(g);
        if (!is_enemy(guard->team, group)) continue;
        // Distance to the cluster's edge by radius alone; unlike in harassing, its reach isn't
        // counted.
        const i64 distance = exact_distance(point, group->centre) - group->radius;
        if (!found || distance < edge) {
            found = true;
            edge = distance;
        }
    }
    if (!found || edge >= outer) return 0;
    const i64 beyond = edge - inner;
    if (beyond < 0) return 1;
    // With radii 10000 and 30000 the alert already ends at an edge of 18192, well short of the
    // outer radius.
    if (beyond >= GUARD_WAVERING_BAND) return 0;
    // An alert already raised holds throughout the band, so it doesn't flicker while an enemy
    // hovers there.
    if (previous_state == 1) return 1;
    // Here inner <= edge < outer, so the band is never empty.
    const i64 chance = GUARD_FULL_CHANCE - beyond * GUARD_FULL_CHANCE / (i64(outer) - inner);
    // The shared random sequence is drawn on only here, inside the band and with no alert
    // standing.
    return i64(global_random()) < chance ? 1 : 0;
}

i32 guard_map_action(i16 action)
{
    // The guards are the 'subj' units of this other action, not of the guard action itself.
    const i16 owner = action_by_element(action, 'owgr', 0);
    if (owner == NONE_INDEX) {
        debug_trace("no subject list");
        return 0;
    }
    world_point2d point;
    if (!map_action_get_point2d(action, 'poin', &point, 0)) {
        debug_trace("missing guard point");
        return 0;
    }
    u16 listed[GUARDS];
    i16 guards[GUARDS];
    const i32 listed_count = map_action_get_parameters(owner, 'subj', parameter_units, listed, GUARDS);
    const i16 count = monster_identifiers_to_indices(listed, guards, i16(listed_count));
    // Before any state is saved this stays -1, which differs from calm, so the first quiet run
    // still starts the calm action.
    i32 previous = -1;
    map_action_get_i32(action, 'subs', parameter_integers, &previous, 0);
    i32 state = guard_alert_test(action, count > 0 ? guards[0] : NONE_INDEX, point, i16(previous));
    // Only an unchanged calm ends here. A continuing alert goes on, so its attack request is
    // renewed on each run.
    if (state == previous && state == 0) return 0;
    // Calm, but some listed guards no longer resolve: the reserve action is triggered instead of
    // the calm one. The state isn't saved, so the next run decides again from the same previous
    // state.
    if (state == 0 && count < listed_count) {
        trigger_map_action(action_by_element(action, 'rese', 0));
        return 0;
    }
    if (count == 0) return 0;
    map_action_parameter_reference reference;
    // Needs exactly two actions, calm first and alert second, because the state is used as the
    // index.
    if (!map_action_find_parameter(&reference, action, 0, 'acti', parameter_actions) || reference.count != 2) {
        debug_trace("missing state actions parameter");
        return 0;
    }
    u16 state_actions[2];
    std::memcpy(state_actions, map_action_get_parameter_data(&reference), sizeof(state_actions));
    i16 chosen = find_map_action_by_identifier(state_actions[state]);
    // A held-back alert is handled as calm and saved as calm, although the enemy is near.
    if (state == 1 && chosen != NONE_INDEX && alert_inhibited(chosen)) {
        state = 0;
        chosen = find_map_action_by_identifier(state_actions[0]);
    }
    if (chosen == NONE_INDEX) {
        debug_trace("state action deleted!");
        return 0;
    }
    if (state == 0) {
        u16 identifiers[GUARDS];
        monster_indices_to_identifiers(guards, identifiers, count);
        // The calm action receives the surviving guards as its subjects before it is triggered, so
        // it acts on the current list.
        map_action_set_parameter(chosen, 'subj', parameter_units, count, identifiers);
        trigger_map_action(chosen);
    } else {
        // The alert action isn't triggered. It only supplies the attack zone's settings, and the
        // zone is moved to the guard point.
        attack_ai_zone zone = attack_ai_zone_from_action(chosen);
        zone.centre = point;
        add_attack_ai_request(guards, count, zone);
    }
    map_action_set_parameter(action, 'subs', parameter_integers, 1, &state);
    return 0;
}

// Picks the best unclaimed item of the given kind near a unit, or -1; items are ranked by class
// first and by distance within a class.
i16 find_harass_object(const harass_globals *state, const world_point2d &position, i16 item_kind)
{
    i16 best = NONE_INDEX;
    i32 best_rank = 0;
    u64 best_distance = 0;
    for (i16 o = 0; o < object_data_array.high_index; o++) {
        const object_data *item = get_object(o);
        if (!item || (item->flags & OBJECT_HIDDEN) || item->kind != object_kind_projectile_item) continue;
        const world_point2d at = flat(item);
        if (!point_in_circle(at, position, state->radius)) continue;
        const projectile_definition *definition = get_projectile_definition(item->owner_index);
        if (!definition || definition->item_kind != item_kind) continue;
        bool taken = false;
        // Claims in the whole table count, including those made earlier in the same run.
        for (i16 i = 0; i < state->count && !taken; i++) taken = state->units[i].target_object == o;
        // The item must lie within the pursuit radius as well as the search radius, so the smaller
        // of the two governs.
        if (taken || distance2d(position, at) >= state->pursuit_radius) continue;
        const i32 rank = definition->item_class == FAVOURED_ITEM_CLASS ? 0 : definition->item_class == SECOND_ITEM_CLASS ? 1 : 2;
        const u64 distance = squared_distance(position, at);
        // Class outranks distance: a class 8 item 9000 away beats a class 6 item at 500. On a full
        // tie the lower object index stays.
        if (best == NONE_INDEX || rank < best_rank || (rank == best_rank && distance < best_distance)) {
            best = o;
            best_rank = rank;
            best_distance = distance;
        }
    }
    return best;
}

i32 harass_map_action(i16 action)
{
    harass_globals state;
    // A stored block is checked and reused; otherwise one is built, and the first orders go out in
    // the same run.
    if (map_action_get_fixed_bytes(action, '#glo', HARASS_GLOBALS_SIZE, &state)) {
        check_harass_globals(action, &state);
    } else if (!build_harass_globals(action, &state)) {
        return 0;
    }
    i16 kept = 0;
    for (i16 i = 0; i < state.count; i++) {
        const monster_data *monster = get_monster(state.units[i].unit);
        // A different identifier means the slot now belongs to another monster, so the original
        // unit is counted as lost.
        if (!monster || monster->identifier != state.units[i].identifier) {
            fire_casualty(action);
            continue;
        }
        state.units[kept++] = state.units[i];
    }
    state.count = kept;
    if (kept == 0) {
        // The empty table is stored too, so a further run would find no units and fire no
        // casualties again.
        map_action_set_parameter(action, '#glo', parameter_bytes, HARASS_GLOBALS_SIZE, &state);
        return MAP_ACTION_FINISHED;
    }
    for (i16 i = 0; i < state.count; i++) {
        harass_unit *entry = &state.units[i];
        const monster_data *monster = get_monster(entry->unit);
        const object_data *body = get_monster_body(entry->unit);
        // Orders run at once: a unit gone during the run waits for the next one to be dropped.
        if (!monster || monster->identifier != entry->identifier || !body) continue;
        harass_view view = {};
        view.unit = entry->unit;
        view.position = flat(body);
        find_enemy_cluster(state, read_team(state, monster), &view);
        // The state goes to without_enemy by pointer so that item claims can be checked across
        // units and recorded.
        const i16 next = view.cluster ? with_enemy(state, entry, view) : without_enemy(&state, entry, view);
        if (next != entry->state) debug_trace("unit %d set to state %d", entry->unit, next);
        entry->state = next;
    }
    // Done after the loop so that with_enemy could compare against the previous run's figures.
    for (i16 i = 0; i < state.count; i++) state.units[i].vitality = vitality_word(state.units[i].unit);
    state.flags |= HARASS_STARTED;
    map_action_set_parameter(action, '#glo', parameter_bytes, HARASS_GLOBALS_SIZE, &state);
    return 0;
}
