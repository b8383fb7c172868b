/*
 * Works out orders for groups of units from the enemy clusters and armies on the map, and
 * separately swaps scenery pieces in place. The three unit actions share collect_units, which
 * turns a parameter into live unit indices with a centre and spread, and then walk the linked
 * lists of spatial groups or supergroups for enemies. Surround and melee carry state between runs
 * in a byte parameter on the action itself, read at the start and written back after the decision.
 * If that block is missing or holds an unknown state, a new one is built from the action's other
 * parameters.
 */
#include "map_actions/group_actions.h"

#include <cstring>

#include "core/alliances.h"
#include "core/unit_orders.h"
#include "foundation/data_arrays.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "units/spatial_groups.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/scenery.h"

namespace {

constexpr i32 SURROUND_TURN_LIMIT = 10922;  // a sixth of a turn
// Stands for a length of 1 in the integer push vectors, so their direction survives whole-number
// division.
constexpr i32 SURROUND_PUSH_SCALE = 16384;
// Floor for the group's spread, so that a lone unit or a tight knot still has some size in the
// contact test.
constexpr i32 MINIMUM_MELEE_SPREAD = 512;
constexpr i32 DEFAULT_MELEE_HYSTERESIS = 1536;
constexpr i32 MAXIMUM_SWITCHED_SCENERY = MAXIMUM_MAP_ACTION_OBJECT_LIST;

// Centre and spread mean something only when count is above zero; the three callers test count
// first.
struct unit_list {
    i16 units[MAXIMUM_MELEE_UNITS];
    i16 count;
    world_point2d centre;
    i32 spread;
};

// The live units a unit parameter names, at most maximum, with their centre and spread.
void collect_units(i16 action, tag tag_code, i16 maximum, unit_list *list)
{
    u16 identifiers[MAXIMUM_MELEE_UNITS];
    // The limit guards both the local identifiers and the array inside the list, which have the
    // same size.
    if (maximum > MAXIMUM_MELEE_UNITS) maximum = MAXIMUM_MELEE_UNITS;
    const i32 n = map_action_get_parameters(action, tag_code, parameter_units, identifiers, maximum);
    list->count = n > 0 ? monster_identifiers_to_indices(identifiers, list->units, i16(n)) : 0;
    // The dead go before the centre is taken, so bodies left behind don't drag it or widen the
    // spread.
    list->count = filter_out_dead_monsters(list->units, list->count);
    i32 x = 0, y = 0;
    list->spread = get_monster_group_center(list->count, list->units, &x, &y);
    list->centre = {x, y};
}

// On false the point is left unwritten, so callers must skip the unit.
bool unit_position(i16 unit, world_point2d *at)
{
    const monster_data *monster = get_monster(unit);
    if (!monster || monster->object < 0 || monster->object >= object_data_array.high_index) return false;
    const object_data *body = get_object(monster->object);
    if (!body) return false;
    *at = {body->position.x, body->position.y};
    return true;
}

i16 unit_team(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster ? i16(monster->team) : i16(NONE);
}

// Alliances are looked up only for two different teams; a team is never its own enemy.
bool enemy_teams(i16 team, i16 other) { return team != other && !teams_allied(team, other); }

// Coordinates are widened before subtracting, since the difference of two 32-bit values may need
// 33 bits.
i64 exact_distance(world_point2d a, world_point2d b)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    return i64(isqrt64(u64(dx * dx) + u64(dy * dy)));
}

// Every unit in one request; the order module takes at most its own maximum at a time.
void order_units_to(i32 issuer, const movement_order_data &field, const i16 *units, i16 count, world_point2d point)
{
    // The last piece takes what remains, and each piece gets the same order and the same target
    // point.
    for (i16 start = 0; start < count; start += MAXIMUM_ORDERED_UNITS) {
        const i16 take = i16(count - start < MAXIMUM_ORDERED_UNITS ? count - start : MAXIMUM_ORDERED_UNITS);
        issue_movement_command(issuer, &field, take, units + start, 1, &point);
    }
}

// ---------------------------------------------------------------- 'surr'

surround_state fresh_surround_state(i16 action)
{
    surround_state state{surround_surrounding, NONE, NONE, NONE};
    i32 value = 0;
    // Clamped because the stored field has 16 bits: a 'loss' of 40000 becomes 32767 instead of
    // wrapping to a negative number. A 'loss' of -1 equals NONE and so sets no limit.
    if (map_action_get_i32(action, 'loss', parameter_integers, &value, 0))
        state.loss_limit = i16(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    // A 'time' of 0 makes the very first run switch to the attack.
    if (map_action_get_i32(action, 'time', parameter_integers, &value, 0)) state.remaining_runs = value;
    return state;
}

void activate_attack_list(i16 action)
{
    u16 listed[64];
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, 0, 'acat', parameter_actions)) return;
    // Works in pieces of 64 to fit the local buffer: 150 entries go as 64, 64 and 22.
    for (i32 start = 0; start < reference.count; start += 64) {
        const i32 take = reference.count - start < 64 ? reference.count - start : 64;
        // Re-read each piece: activating may run triggers that rewrite parameters.
        if (!map_action_find_parameter(&reference, action, 0, 'acat', parameter_actions) || reference.count <= start)
            return;
        // Identifiers take two bytes each, hence the doubled offset. The piece is copied out
        // before anything is activated, because the data pointer can't be relied on once triggers
        // have run.
        const u8 *data = map_action_get_parameter_data(&reference) + 2 * start;
        for (i32 i = 0; i < take; i++) std::memcpy(&listed[i], data + 2 * i, 2);
        for (i32 i = 0; i < take; i++) {
            const i16 index = find_map_action_by_identifier(listed[i]);
            // An identifier that no longer matches an action is passed over and the rest still
            // run.
            if (index != NONE) activate_map_action(index);
        }
    }
}

// Each unit heads for the rim of the enemy cluster nearest it, turned away from its fellows.
void spread_round_cluster(i16 action, const i16 *units, i16 count)
{
    for (i16 i = 0; i < count; i++) {
        world_point2d at;
        if (!unit_position(units[i], &at)) continue;
        // Taken per unit, so a group of mixed teams measures each member against its own enemies.
        const i16 team = unit_team(units[i]);
        const spatial_group *cluster = nullptr;
        i64 best = 0;
        // Bounds the walk, so a list whose links formed a loop would still end.
        i32 guard = 0;
        for (i16 g = get_first_spatial_group(); g != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
            const spatial_group *group = get_spatial_group(g);
            if (!group) break;
            if (enemy_teams(team, group->team)) {
                // Nearness is judged to the cluster's rim, not its centre. A centre 5000 away with
                // radius 1000 and reach 500 gives 3500, and beats a small one 4500 away with 200
                // and 100, which gives 4200.
                const i64 edge = exact_distance(at, group->centre) - group->radius - group->reach;
                if (!cluster || edge < best) {
                    cluster = group;
                    best = edge;
                }
            }
            g = group->next;
        }
        if (!cluster) continue;
        const i64 rim = i64(cluster->radius) + cluster->reach;

        // Sum of equal-length vectors pointing from each fellow to this unit; a distant fellow
        // counts as much as a near one.
        i64 push_x = 0, push_y = 0;
        bool pushed = false;
        for (i16 j = 0; j < count; j++) {
            world_point2d other;
            if (j == i || !unit_position(units[j], &other)) continue;
            const i64 d = exact_distance(at, other);
            // A fellow on the same spot gives no direction and would divide by zero.
            if (d <= 0) continue;
            // With an offset of (300, 400) the distance is 500, and the push grows by (9830,
            // 13107).
            push_x += (i64(at.x) - other.x) * SURROUND_PUSH_SCALE / d;
            push_y += (i64(at.y) - other.y) * SURROUND_PUSH_SCALE / d;
            pushed = true;
        }
        // A unit alone, or with its fellows all on its own spot, gets no order in this run.
        if (!pushed) continue;
        // Sums of up to 300 unit vectors of 16384 fit 32 bits.
        const angle away = arctangent(i32(push_x), i32(push_y));
        // Direction from the cluster's centre out to the unit, which is where it would stand if it
        // simply walked straight in.
        const angle outward = arctangent(i32(i64(at.x) - cluster->centre.x), i32(i64(at.y) - cluster->centre.y));
        // The turn is taken from outward towards away and limited to either side. A difference of
        // 20000 becomes 10922, so the unit shifts a sixth of a turn round the rim instead of
        // crossing to the far side.
        i32 turn = signed_angle_difference(outward, away);
        if (turn > SURROUND_TURN_LIMIT) turn = SURROUND_TURN_LIMIT;
        if (turn < -SURROUND_TURN_LIMIT) turn = -SURROUND_TURN_LIMIT;
        world_point2d goal = cluster->centre;
        // Radius plus reach was summed in 64 bits and is capped here, because the translation
        // takes a 32-bit length.
        translate_point2d(&goal, i32(rim > 0x7FFFFFFF ? 0x7FFFFFFF : rim), angle(outward + turn));
        const movement_order_data field{};
        // Ordered one unit at a time, since each has its own goal; the action's index is passed as
        // the issuer.
        order_units_to(action, field, &units[i], 1, goal);
    }
}

}  // namespace

// Once the state turns to attacking it stays there: no path leads back to surrounding while the
// block survives.
i32 surround_map_action(i16 action)
{
    surround_state state;
    if (!map_action_get_fixed_bytes(action, '#cst', i32(sizeof(state)), &state) ||
        (state.state != surround_surrounding && state.state != surround_attacking))
        state = fresh_surround_state(action);
    unit_list list;
    collect_units(action, 'subj', MAXIMUM_SURROUND_UNITS, &list);
    // Fixed on the first run, so later losses are counted from the group's starting strength.
    if (state.initial_count == NONE) state.initial_count = list.count;

    // With a limit of 3 and 10 units at the start, this becomes true when 7 are left.
    const bool losses = state.loss_limit != NONE && state.initial_count - list.count >= state.loss_limit;
    // Tested before the countdown: a 'time' of 2 is seen as 2, then 1, then 0, so the third run
    // attacks. A start of -1 only moves further from zero and never triggers.
    const bool time_up = state.remaining_runs == 0;
    // The floor keeps a long-lived action from counting down past the 32-bit range.
    if (state.remaining_runs > -0x7FFFFFFF) state.remaining_runs--;
    if ((losses || time_up) && state.state == surround_surrounding) {
        state.state = surround_attacking;
        activate_attack_list(action);
    }
    // Kept even when the group is gone, so the switch and its list fire once.
    map_action_set_parameter(action, '#cst', parameter_bytes, i32(sizeof(state)), &state);
    if (list.count == 0) return MAP_ACTION_FINISHED;

    // Looks at the state as just updated, so the run that switches also sends the first attack
    // request.
    if (state.state == surround_surrounding) {
        spread_round_cluster(action, list.units, list.count);
    } else {
        attack_ai_zone zone = attack_ai_zone_from_action(action);
        // The zone's other settings come from the action, but its centre follows the group as it
        // moves.
        zone.centre = list.centre;
        add_attack_ai_request(list.units, list.count, zone);
    }
    return 0;
}

// ---------------------------------------------------------------- 'mele'

static bool build_melee_globals(i16 action, melee_globals *globals)
{
    *globals = {MELEE_STARTED, action, melee_marching, 0, DEFAULT_MELEE_HYSTERESIS};
    // Defaults are set beforehand because the results of these two reads aren't checked.
    map_action_get_i32(action, 'form', parameter_integers, &globals->formation, 0);
    map_action_get_i32(action, 'dith', parameter_distances, &globals->hysteresis, 0);
    return map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(*globals)), globals) != 0;
}

// Whether one of the named units stands in one of the supergroup's clusters.
static bool supergroup_holds(const spatial_supergroup *supergroup, const i16 *named, i16 named_count)
{
    for (i16 k = 0; k < supergroup->group_count && k < MAXIMUM_SUPERGROUP_GROUPS; k++) {
        const spatial_group *group = get_spatial_group(supergroup->groups[k]);
        const i16 *members = group ? get_spatial_group_members(supergroup->groups[k]) : nullptr;
        // A cluster that can't be found, or has no member list, simply holds none of the named
        // units.
        if (!members) continue;
        for (i16 m = 0; m < group->count; m++)
            for (i16 n = 0; n < named_count; n++)
                if (members[m] == named[n]) return true;
    }
    return false;
}

// Cheap estimate: the longer side plus half the shorter. Offsets of 3000 and 4000 give 5500 where
// the true distance is 5000; the excess peaks at about 12 percent.
static i64 octagonal_distance(world_point2d a, world_point2d b)
{
    i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y;
    if (dx < 0) dx = -dx;
    if (dy < 0) dy = -dy;
    return dx > dy ? dx + dy / 2 : dy + dx / 2;
}

i32 melee_map_action(i16 action)
{
    melee_globals globals;
    if (!map_action_get_fixed_bytes(action, '#glo', i32(sizeof(globals)), &globals) ||
        globals.state < melee_no_target || globals.state > melee_attacking) {
        // Without a stored block the state couldn't carry over, so the run ends before giving
        // orders.
        if (!build_melee_globals(action, &globals)) {
            debug_trace("couldn't create globals");
            return 0;
        }
    }
    unit_list subjects;
    collect_units(action, 'subj', MAXIMUM_MELEE_UNITS, &subjects);
    if (subjects.count == 0) return MAP_ACTION_FINISHED;
    if (subjects.spread < MINIMUM_MELEE_SPREAD) subjects.spread = MINIMUM_MELEE_SPREAD;
    // The first live unit's team speaks for the whole group.
    const i16 team = unit_team(subjects.units[0]);

    u16 identifiers[MAXIMUM_MELEE_UNITS];
    i16 named[MAXIMUM_MELEE_UNITS];
    const i32 n = map_action_get_parameters(action, 'obje', parameter_units, identifiers, MAXIMUM_MELEE_UNITS);
    // Set by the parameter having entries, not by their being found. If none of the named units
    // resolves, no army matches and the group has no target, instead of falling back to any enemy.
    const bool naming = n > 0;
    const i16 named_count = naming ? monster_identifiers_to_indices(identifiers, named, i16(n)) : 0;

    const spatial_supergroup *target = nullptr;
    i64 best = 0;
    i32 guard = 0;
    for (i16 s = get_first_spatial_supergroup(); s != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_supergroup *supergroup = get_spatial_supergroup(s);
        if (!supergroup) break;
        // Advanced before the filters, so that a skipped army doesn't stall the walk.
        s = supergroup->next;
        if (!enemy_teams(team, i16(supergroup->team))) continue;
        if (naming && !supergroup_holds(supergroup, named, named_count)) continue;
        const i64 d = octagonal_distance(subjects.centre, supergroup->centre) - supergroup->radius;
        // The nearer army wins, except that a group not yet attacking also prefers a stronger one
        // that is less than the hysteresis farther off. With 1536, a stronger army at 5000
        // replaces one at 4000, since 3464 is below 4000; at 6000 it would not. Once attacking,
        // distance alone decides.
        if (!target || d < best ||
            (globals.state != melee_attacking && supergroup->strength > target->strength &&
                d - globals.hysteresis < best)) {
            target = supergroup;
            best = d;
        }
    }

    if (!target) {
        // No orders go out, but the action stays alive and searches again on its next run.
        globals.state = melee_no_target;
    } else if (best - subjects.spread < 0) {
        // Reached when the army's edge lies within the group's spread: 400 away against the
        // minimum spread of 512 is contact.
        globals.state = melee_attacking;
        const attack_ai_zone zone{ATTACK_ZONE_WHOLE_MAP, subjects.centre, 0};
        add_attack_ai_request(subjects.units, subjects.count, zone);
    } else {
        globals.state = melee_marching;
        movement_order_data field{};
        field.flags = MOVEMENT_IN_FORMATION;
        field.formation = u16(globals.formation);
        // Sent afresh on each marching run, so the goal keeps up with the army's centre.
        order_units_to(ORDER_ISSUER_AI, field, subjects.units, subjects.count, target->centre);
    }
    // The saved state decides whether the next run may still favour a stronger army.
    map_action_set_parameter(action, '#glo', parameter_bytes, i32(sizeof(globals)), &globals);
    return 0;
}

// ---------------------------------------------------------------- 'look'

i32 look_map_action(i16 action)
{
    unit_list list;
    collect_units(action, 'subj', MAXIMUM_LOOK_UNITS, &list);
    // An empty group counts as success, so whatever waits on this test isn't held up by dead
    // units.
    if (list.count == 0) return MAP_ACTION_SUCCESS;
    const i16 team = unit_team(list.units[0]);
    i32 guard = 0;
    for (i16 g = get_first_spatial_group(); g != NONE && guard < MAXIMUM_SPATIAL_GROUPS; guard++) {
        const spatial_group *group = get_spatial_group(g);
        if (!group) break;
        g = group->next;
        if (!enemy_teams(team, group->team)) continue;
        // Touching means the two circles overlap: 3000 apart, less radius 1000, reach 500 and
        // spread 1600, gives -100. Exactly zero doesn't count.
        if (exact_distance(list.centre, group->centre) - group->radius - group->reach - list.spread < 0)
            return MAP_ACTION_SUCCESS;
    }
    return 0;
}

// ---------------------------------------------------------------- 'swsc'

i32 switch_scenery_map_action(i16 action)
{
    i32 definition = NONE;
    // The range test comes before the casts to 16 bits, which would otherwise turn a large number
    // into some other definition.
    if (!map_action_get_i32(action, 'scen', parameter_scenery, &definition, 0) || definition < 0 ||
        definition > 0x7FFF || !get_scenery_definition(i16(definition)))
        return 0;
    // Shared between calls, so this function must not be entered again while its loops are
    // running.
    static i16 objects[MAXIMUM_SWITCHED_SCENERY];
    static u16 identifiers[MAXIMUM_SWITCHED_SCENERY];
    const i32 count = map_action_get_object_list(action, NONE_TAG, NONE_TAG, 'sobj', objects);
    // Identifiers first: a replaced object's slot may be taken by its successor.
    for (i32 i = 0; i < count; i++) identifiers[i] = get_object(objects[i])->identifier;
    for (i32 i = 0; i < count; i++) {
        bool seen = false;
        // An object listed twice is swapped once. Its successor inherits the identifier and may
        // sit in the same slot, so the second entry could otherwise match the new piece and
        // replace it again.
        for (i32 k = 0; k < i && !seen; k++) seen = identifiers[k] == identifiers[i];
        object_data *old = seen ? nullptr : get_object_checked(objects[i], identifiers[i]);
        if (!old || (old->kind != object_kind_scenery && old->kind != object_kind_scenery_other)) continue;
        scenery_placement placement{};
        placement.position = old->position;
        placement.words[4] = old->facing;
        const world_point2d at = {old->position.x, old->position.y};
        // Must be read while the old object still exists; a negative radius means it blocks
        // nothing.
        const i32 blocked = get_blocking_scenery_radius(objects[i]);
        remove_object_from_subsections(objects[i]);
        delete_object(objects[i]);
        // The cells the old piece blocked open, and the new piece blocks its own.
        if (blocked >= 0) mark_scenery_footprint(at, blocked, false);
        const i16 made = new_scenery(i16(definition), &placement, NONE);
        // If the new piece can't be made, the old one is already gone and its cells stay open.
        if (made == NONE) continue;
        // Handing over the old identifier lets whatever refers to the piece by identifier find the
        // new one.
        set_data_array_element_identifier(&object_data_array, made, data_identifier(identifiers[i]));
        const i32 blocks = get_blocking_scenery_radius(made);
        if (blocks >= 0) mark_scenery_footprint(at, blocks, true);
    }
    // Reported even when the list was empty or no entry was scenery.
    return MAP_ACTION_SUCCESS;
}
