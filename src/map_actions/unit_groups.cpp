/*
 * Runs groups of units as map actions and divides them anew as their numbers fall. A group
 * triggers its states in turn; a split action among them counts the living units of its owner,
 * picks a list of setups to match, and builds one subgroup per setup from a shared array in which
 * taken units are marked. The new subgroups then replace the owner's states, and the 'subs' value
 * of -1 written with them tells a group loop still in progress to stop. Respawning stands apart:
 * it creates missing units again from their map markers.
 */
#include "map_actions/unit_groups.h"

#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "world/markers.h"
#include "world/objects.h"

static void set_integer(i16 action, tag tag_code, i32 value)
{
    map_action_set_parameter(action, tag_code, parameter_integers, 1, &value);
}

static i32 get_integer(i16 action, tag tag_code, i32 fallback)
{
    i32 value = fallback;
    if (!map_action_get_i32(action, tag_code, parameter_integers, &value, 0)) return fallback;
    return value;
}

// An index that gives no monster and a monster that is dead both count as not alive.
static bool alive(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster && monster->action != monster_action_dead;
}

// ---------------------------------------------------------------- 'grou'

i32 group_procedure(i16 group)
{
    // The identifier is kept because the slot number alone can't show whether the group is still
    // there: a state may delete it and another action may take the slot.
    const u16 identifier = u16(get_map_action_identifier(group));
    // Must be cleared before the loop: set_group_states leaves -1 here, which would otherwise end
    // the loop before the first state.
    set_integer(group, 'subs', 0);
    for (i32 i = 0; i < MAXIMUM_TRIGGERED_GROUP_STATES; i++) {
        // A state may delete or restructure this group; stop once the slot
        // holds something else or the group was handed new states.
        if (find_map_action_by_identifier(identifier) != group || get_integer(group, 'subs', 0) != 0) break;
        u16 states[MAXIMUM_TRIGGERED_GROUP_STATES];
        // The list is read again on each round because the state just triggered may have changed
        // it. A state that can't be found is skipped and the next one still runs.
        const i32 count = map_action_get_parameters(group, 'stat', parameter_actions, states, MAXIMUM_TRIGGERED_GROUP_STATES);
        if (i >= count) break;
        const i16 state = find_map_action_by_identifier(states[i]);
        if (state < 0) continue;
        // Set before the trigger, since split_group_procedure finds the group it has to divide
        // through 'owgr'.
        map_action_set_parameter(state, 'owgr', parameter_actions, 1, &identifier);
        trigger_map_action(state);
    }
    return 0;
}

// Replaces the states of a group. It does not trigger them: they start when group_procedure next
// runs for this group. A count above the maximum is cut and a negative one becomes 0, which leaves
// the group with an empty list.
void set_group_states(i16 group, const u16 *identifiers, i32 count)
{
    if (get_map_action_type(group) != 'grou') {
        debug_trace("isn't a group action!");
        return;
    }
    if (count > MAXIMUM_GROUP_STATES) {
        debug_trace("%d group states given, only %d kept", count, MAXIMUM_GROUP_STATES);
        count = MAXIMUM_GROUP_STATES;
    }
    if (count < 0) count = 0;
    u16 kept[MAXIMUM_GROUP_STATES];
    for (i32 i = 0; i < count; i++) {
        kept[i] = identifiers[i];
        const i16 state = find_map_action_by_identifier(kept[i]);
        // A state may itself be a group whose loop is under way; the mark makes that loop stop as
        // well.
        if (state >= 0) set_integer(state, 'subs', -1);
    }
    map_action_set_parameter(group, 'stat', parameter_actions, count, count ? kept : nullptr);
    // Lets a group_procedure loop that is running for this group see that its list was replaced,
    // so it doesn't carry on at its old position in the new list.
    set_integer(group, 'subs', -1);
}

// ---------------------------------------------------------------- subgroups

void measure_unit_distances(u32 *distances, const world_point2d *point, const i16 *units, i32 count)
{
    // Distances run parallel to units, with entry i belonging to units[i]. Without a point every
    // untaken unit gets 0, so take_nearest_unit simply follows the order of the list.
    for (i32 i = 0; i < count; i++) {
        if (u16(units[i]) == TAKEN_GROUP_UNIT) {
            distances[i] = UNTAKEN_DISTANCE_NONE;
            continue;
        }
        distances[i] = 0;
        if (!point) continue;
        const monster_data *monster = get_monster(units[i]);
        const object_data *body = monster && monster->object >= 0 && monster->object < object_data_array.maximum
                                      ? get_object(monster->object)
                                      : nullptr;
        if (!body) {
            distances[i] = UNTAKEN_DISTANCE_NONE;
            continue;
        }
        // Differences are widened to 64 bits before squaring, as squares of large coordinates
        // would overflow 32 bits.
        const i64 dx = i64(body->position.x) - point->x, dy = i64(body->position.y) - point->y;
        const u32 d = isqrt64(u64(dx * dx) + u64(dy * dy));
        // A real distance is held one below the marker value, so it can't be confused with a unit
        // that has no position.
        distances[i] = d < u32(UNTAKEN_DISTANCE_NONE) ? d : u32(UNTAKEN_DISTANCE_NONE) - 1;
    }
}

// Finds the untaken unit with the smallest distance and marks its slot in the caller's array, so
// the next call can't return it again. On equal distances the earlier entry wins. A unit without a
// body has the largest distance and is taken last, but it is still taken; NONE means that nothing
// is left.
i16 take_nearest_unit(const u32 *distances, i16 *units, i32 count)
{
    i32 best = -1;
    for (i32 i = 0; i < count; i++) {
        if (u16(units[i]) == TAKEN_GROUP_UNIT) continue;
        if (best < 0 || distances[i] < distances[best]) best = i;
    }
    if (best < 0) return NONE;
    const i16 unit = units[best];
    units[best] = i16(TAKEN_GROUP_UNIT);
    return unit;
}

// Builds one group from a setup action and removes its units from the shared array. Count must not
// exceed MAXIMUM_GROUP_UNITS, the size of the local arrays. The empty 'subj' written first stays
// when no unit is taken, so the group always has a unit list.
i16 create_subgroup(i16 setup, i16 *units, i32 count)
{
    const i16 group = create_map_action(-1);
    if (group < 0) return NONE;
    set_map_action_type(group, 'grou');
    map_action_set_parameter(group, 'subj', parameter_units, 0, nullptr);

    u32 distances[MAXIMUM_GROUP_UNITS];
    world_point2d point;
    const bool has_point = map_action_get_point2d(setup, 'deci', &point, 0) != 0;
    measure_unit_distances(distances, has_point ? &point : nullptr, units, count);

    // Counts only what earlier subgroups left over, and a fractional 'coun' is a share of that
    // remainder.
    i32 available = 0;
    for (i32 i = 0; i < count; i++)
        if (u16(units[i]) != TAKEN_GROUP_UNIT) available++;
    i64 wanted = available;
    i32 value;
    if (map_action_get_i32(setup, 'coun', parameter_integers, &value, 0)) {
        wanted = value;
    } else if (map_action_get_i32(setup, 'coun', parameter_fractions, &value, 0)) {
        // The fraction is scaled by 65536 and the result rounds down: half of 9 units is 9 * 32768
        // >> 16 = 4. Without 'coun' the group takes everything left, and the limits below keep the
        // number between 0 and what is available.
        wanted = (i64(available) * value) >> 16;
    }
    if (wanted < 0) wanted = 0;
    if (wanted > available) wanted = available;

    u16 identifiers[MAXIMUM_GROUP_UNITS];
    i32 taken = 0;
    while (taken < wanted) {
        const i16 unit = take_nearest_unit(distances, units, count);
        if (unit == NONE) break;
        const monster_data *monster = get_monster(unit);
        identifiers[taken++] = monster ? monster->identifier : 0;
    }
    if (taken) map_action_set_parameter(group, 'subj', parameter_units, taken, identifiers);

    // The list is read element by element: a long one keeps its first 16.
    u16 states[MAXIMUM_GROUP_STATES];
    map_action_parameter_reference reference;
    if (map_action_find_parameter(&reference, setup, 0, 'init', parameter_actions)) {
        if (reference.count > MAXIMUM_GROUP_STATES)
            debug_trace("%d initial states, only %d kept", reference.count, MAXIMUM_GROUP_STATES);
        const i32 n = map_action_get_parameters(setup, 'init', parameter_actions, states, MAXIMUM_GROUP_STATES);
        set_group_states(group, states, n);
    }
    return group;
}

// ---------------------------------------------------------------- 'spup'

i32 split_group_procedure(i16 action)
{
    const u16 own_identifier = u16(get_map_action_identifier(action));
    u16 owner_identifier = 0;
    i16 owner = NONE;
    if (map_action_get_parameters(action, 'owgr', parameter_actions, &owner_identifier, 1) == 1)
        owner = find_map_action_by_identifier(owner_identifier);
    u16 identifiers[MAXIMUM_GROUP_UNITS];
    const i32 listed = owner >= 0 ? map_action_get_parameters(owner, 'subj', parameter_units, identifiers, MAXIMUM_GROUP_UNITS) : 0;
    map_action_parameter_reference thresholds, setups;
    const bool has_thresholds = map_action_find_parameter(&thresholds, action, PARAMETER_EMPTY_TOO, 'thre', parameter_integers);
    const bool has_setups = map_action_find_parameter(&setups, action, 0, 'setu', parameter_times);
    // N thresholds divide the unit counts into N + 1 ranges and each range needs its own setup. An
    // empty threshold list is allowed and goes with a single setup.
    if (owner < 0 || listed <= 0 || !has_thresholds || !has_setups || setups.count != thresholds.count + 1) {
        debug_trace("missing or corrupted basic parameters");
        return 0;
    }

    i16 units[MAXIMUM_GROUP_UNITS];
    i32 count = monster_identifiers_to_indices(identifiers, units, i16(listed));
    i32 living = 0;
    // Dead units are squeezed out in place, so both the choice of range and the shares of the
    // subgroups rest on living units only.
    for (i32 i = 0; i < count; i++)
        if (alive(units[i])) units[living++] = units[i];
    count = living;

    // Element by element: the lists may be any length.
    i32 range = thresholds.count;
    // The first threshold that is not exceeded wins, so the list has to ascend. With thresholds 3
    // and 8, 3 units choose range 0, 5 choose range 1 and 9 match neither, which leaves the last
    // range, 2.
    for (i32 k = 0; k < thresholds.count; k++) {
        i32 threshold;
        if (!map_action_get_i32(action, 'thre', parameter_integers, &threshold, k)) break;
        if (living <= threshold) {
            range = k;
            break;
        }
    }
    debug_trace("chose threshold #%d (#%d units)", range, living);
    i32 setup_tag_value = 0;
    if (!map_action_get_i32(action, 'setu', parameter_times, &setup_tag_value, range)) return 0;
    // The 'setu' entry is itself a tag: it names another parameter of this same action, which
    // lists the setup actions for the chosen range.
    const tag setup_tag = tag(setup_tag_value);
    map_action_parameter_reference setup;
    if (!map_action_find_parameter(&setup, action, PARAMETER_EMPTY_TOO, setup_tag, parameter_actions)) {
        debug_trace("missing setup data");
        return 0;
    }

    // The groups of the last split go; never this action or its owner.
    u16 children[MAXIMUM_GROUP_STATES];
    // The old groups are deleted only after all the checks above have passed, so a split that
    // can't go ahead leaves the previous one standing.
    const i32 old = map_action_get_parameters(action, 'chil', parameter_actions, children, MAXIMUM_GROUP_STATES);
    for (i32 i = 0; i < old; i++) {
        if (children[i] == own_identifier || children[i] == owner_identifier) continue;
        delete_map_action(find_map_action_by_identifier(children[i]));
    }
    map_action_set_parameter(action, 'chil', parameter_actions, 0, nullptr);

    i32 made = 0;
    for (i32 s = 0; s < setup.count; s++) {
        u16 setup_identifier;
        // Re-read after each creation: new actions may move the parameters.
        if (!map_action_get_i16(action, setup_tag, parameter_actions, reinterpret_cast<i16 *>(&setup_identifier), s))
            break;
        const i16 setup_action = find_map_action_by_identifier(setup_identifier);
        if (setup_action < 0) continue;
        if (made >= MAXIMUM_GROUP_STATES) {
            debug_trace("more than %d subgroups, the rest left out", MAXIMUM_GROUP_STATES);
            break;
        }
        // All subgroups draw on the same array, so a unit joins at most one of them and the order
        // of the setups matters. With 10 units, a setup asking for 4, one for half and one without
        // 'coun' receive 4, 3 and 3.
        const i16 group = create_subgroup(setup_action, units, count);
        if (group < 0) continue;
        children[made++] = u16(get_map_action_identifier(group));
    }
    map_action_set_parameter(action, 'chil', parameter_actions, made, made ? children : nullptr);
    // The owner is looked up again because actions were deleted and created since its slot was
    // first found.
    owner = find_map_action_by_identifier(owner_identifier);
    // The new subgroups replace the owner's whole list of states; if none were made, that list
    // becomes empty.
    if (owner >= 0) set_group_states(owner, children, made);
    return 0;
}

// ---------------------------------------------------------------- 'spwn'

i32 respawn_procedure(i16 action)
{
    u16 listed[MAXIMUM_GROUP_UNITS];
    const i32 count = map_action_get_parameters(action, 'subj', parameter_units, listed, MAXIMUM_GROUP_UNITS);
    if (count <= 0) return 0;
    u16 missing[MAXIMUM_GROUP_UNITS];
    i32 missing_count = 0;
    for (i32 i = 0; i < count; i++) {
        i16 index;
        // An identifier that no longer resolves to a monster is the sign that the unit is gone and
        // may be created again.
        if (monster_identifiers_to_indices(&listed[i], &index, 1) == 0) missing[missing_count++] = listed[i];
    }
    if (missing_count == 0) return 0;
    // With 'wait' nothing happens until every listed unit is missing; without it the gaps are
    // filled as they appear.
    if (map_action_has_flag(action, 'wait', -1) && missing_count != count) return 0;
    i32 maximum;
    if (map_action_get_i32(action, 'maxs', parameter_integers, &maximum, 0)) {
        if (maximum <= 0) return 0;
        // When more are missing than 'maxs' allows, those listed first are chosen. A limit of 0 or
        // less stops the respawn altogether.
        if (missing_count > maximum) missing_count = maximum;
    }

    marker_iterator iterator;
    initialize_marker_iterator(&iterator, UNIT_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    // One pass over the unit markers serves all missing units: each marker is compared with the
    // list and creates at most one monster.
    while (marker_data *marker = get_next_marker(&iterator)) {
        for (i32 i = 0; i < missing_count; i++) {
            if (u16(marker->identifier) != missing[i]) continue;
            marker->data_index = 0xFFFF;
            new_monster(marker);
            break;
        }
    }

    i16 target = action;
    u16 user = 0;
    if (map_action_get_parameters(action, 'user', parameter_actions, &user, 1) == 1) {
        const i16 other = find_map_action_by_identifier(user);
        if (other >= 0) target = other;
    }
    i32 tag_value = 0;
    // The identifiers go to the 'subj' list of the action named by 'user', which hands it the
    // respawned units. If there is no such action they are kept in this action's own 'user'
    // parameter, and 'refn' can name a different destination in either case.
    tag destination = target == action ? tag('user') : tag('subj');
    if (map_action_get_i32(action, 'refn', parameter_times, &tag_value, 0)) destination = tag(tag_value);
    map_action_set_parameter(target, destination, parameter_units, missing_count, missing);
    return MAP_ACTION_SUCCESS;
}
