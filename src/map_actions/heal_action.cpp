/*
 * Sends the first listed healer to the ally with the lowest share of its full vitality, by a
 * forced attack order. Unit lists from the action's parameters become indices of units in play,
 * each ally's vitality becomes a 16.16 share, and the lowest share under the threshold wins.
 * Nothing is kept between runs, so the choice is made afresh each time. When no ally is low
 * enough, a fallback action can be triggered instead.
 */
#include "map_actions/heal_action.h"

#include <cstring>

#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

namespace {

constexpr i32 HEAL_UNITS = 400;
constexpr i64 FULL_VITALITY = 0x10000;
constexpr u16 HEAL_ORDER_FLAGS = ATTACK_ORDER_FORCE;

// The unit's vitality as a 16.16 share of its kind's full vitality; false for
// a unit without a body or of a kind whose full vitality is not positive.
bool vitality_share(i16 unit, i64 *share)
{
    const monster_data *monster = get_monster(unit);
    if (!monster || monster->object < 0 || monster->object >= object_data_array.maximum) return false;
    const object_data *body = get_object(monster->object);
    const monster_definition *definition = get_monster_definition(monster->definition_index);
    const object_definition *kind = definition ? get_object_definition(definition->object_definition_index) : nullptr;
    if (!body || !kind || kind->base_vitality <= 0) return false;
    *share = i64(body->vitality) * 65536 / kind->base_vitality;
    return true;
}

bool read_threshold(i16 action, i64 *threshold)
{
    map_action_parameter_reference reference;
    // Elements of another size are refused, as the copy below takes exactly four bytes.
    if (!map_action_find_parameter(&reference, action, 0, '<vit', -1) || reference.count < 1 ||
        map_action_parameter_element_size(reference.type) != 4)
        return false;
    i32 value;
    std::memcpy(&value, map_action_get_parameter_data(&reference), sizeof(value));
    *threshold = value;
    return true;
}

} // namespace

i32 get_map_action_monsters(i16 action, tag tag_code, i16 *buffer, i32 maximum)
{
    u16 identifiers[MAXIMUM_MONSTERS];
    // Keeps the read within identifiers, however large the caller's buffer is.
    if (maximum > MAXIMUM_MONSTERS) maximum = MAXIMUM_MONSTERS;
    const i32 listed = map_action_get_parameters(action, tag_code, parameter_units, identifiers, maximum);
    const i16 count = monster_identifiers_to_indices(identifiers, buffer, i16(listed));
    return filter_out_inactive_monsters(buffer, count);
}

i32 map_action_sham(i16 action)
{
    i16 healers[HEAL_UNITS], allies[HEAL_UNITS];
    const i32 healer_count = get_map_action_monsters(action, 'subj', healers, HEAL_UNITS);
    const i32 ally_count = get_map_action_monsters(action, 'ally', allies, HEAL_UNITS);
    if (healer_count <= 0 || ally_count <= 0) return 0;
    i64 threshold;
    if (!read_threshold(action, &threshold)) {
        debug_trace("No heal threshold!");
        return 0;
    }
    i16 candidate = -1;
    // Starting from a full share leaves out unhurt allies even when the threshold is above
    // 0x10000. With a threshold of 0x8000, vitality 30 of 120 gives 30 * 65536 / 120 = 0x4000 and
    // qualifies; of equal shares the first listed stays.
    i64 best = FULL_VITALITY;
    for (i32 i = 0; i < ally_count; i++) {
        i64 share;
        if (!vitality_share(allies[i], &share)) continue;
        if (share < threshold && share < best) {
            candidate = allies[i];
            best = share;
        }
    }
    if (candidate >= 0) {
        const i32 issuer = i32(u16(get_map_action_identifier(action)));
        issue_attack_command(issuer, HEAL_ORDER_FLAGS, 1, &healers[0], 1, &candidate);
        return MAP_ACTION_SUCCESS;
    }
    // Reached only when healers, allies and a threshold were found but no ally was low enough.
    i16 fallback;
    if (map_action_get_i16(action, 'fall', parameter_actions, &fallback, 0))
        trigger_map_action(find_map_action_by_identifier(u16(fallback)));
    return 0;
}
