/*
 * Runs two map actions on objects. One filters a parameter-selected list by activation, then
 * switches that bit on or off for the survivors. The other gathers item objects of one projectile
 * type and reveals them all, or hides them all but one random pick. Both answer with success or 0,
 * and the static list is scratch space for a single run.
 */
#include "map_actions/object_actions.h"

#include "foundation/definitions.h"
#include "foundation/random.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/projectile_definitions.h"
#include "world/objects.h"

i32 object_activation_action(i16 action)
{
    static i16 objects[MAXIMUM_MAP_ACTION_OBJECT_LIST];
    i32 n = map_action_get_object_list(action, NONE_TAG, NONE_TAG, 'sobj', objects);
    bool dropped = false;
    // Compacts the list in place and drops missing objects too, so the loops below can use
    // get_object unchecked. With both test flags set, the second pass empties whatever the first
    // kept. A shortened list makes the action answer 0, yet the survivors are still changed.
    auto keep = [&](bool activated) {
        i32 kept = 0;
        for (i32 i = 0; i < n; i++) {
            const object_data *object = get_object(objects[i]);
            if (object && bool(object->flags2 & OBJECT_ACTIVATED) == activated) objects[kept++] = objects[i];
        }
        if (kept != n) dropped = true;
        n = kept;
    };
    if (map_action_has_flag(action, 'teac', parameter_flag)) keep(true);
    if (map_action_has_flag(action, 'tede', parameter_flag)) keep(false);
    if (n > 0 && map_action_has_flag(action, 'acac', parameter_flag))
        for (i32 i = 0; i < n; i++) get_object(objects[i])->flags2 |= OBJECT_ACTIVATED;
    // Runs after the setting step, so with both flags present the objects end up deactivated.
    if (map_action_has_flag(action, 'acde', parameter_flag))
        for (i32 i = 0; i < n; i++) get_object(objects[i])->flags2 &= u16(~OBJECT_ACTIVATED);
    return dropped ? 0 : MAP_ACTION_SUCCESS;
}

struct item_reference {
    i16 index;
    u16 identifier;
};

i32 object_control_action(i16 action)
{
    i32 item_tag = 0;
    if (!map_action_get_i32(action, 'type', parameter_times, &item_tag, 0)) return 0;

    item_reference items[MAXIMUM_CONTROLLED_ITEMS];
    i32 count = 0;
    for (i16 i = 0; i < object_data_array.high_index && count < MAXIMUM_CONTROLLED_ITEMS; i++) {
        const object_data *object = get_object(i);
        if (!object || object->kind != object_kind_projectile_item) continue;
        if (get_definition_subgroup_tag(&projectile_definitions, object->owner_index) != tag(item_tag)) continue;
        items[count++] = {i, object->identifier};
    }

    i32 result = 0;
    if (map_action_has_flag(action, 'real', parameter_flag) && count > 0) {
        for (i32 k = 0; k < count; k++) {
            object_data *object = get_object_checked(items[k].index, items[k].identifier);
            if (object && !(object->flags2 & OBJECT_STAYS_HIDDEN)) object->flags &= ~OBJECT_HIDDEN;
        }
        result = MAP_ACTION_SUCCESS;
    }
    // Follows 'real', so it hides again what that revealed, except the pick. With 4 items a draw
    // of 40000 picks 160000 >> 16 = 2.
    if (map_action_has_flag(action, 'rera', parameter_flag)) {
        // Drawn whenever asked, items or not, so every machine draws alike.
        const i32 chosen = i32((u32(global_random()) * u32(count)) >> 16);
        for (i32 k = 0; k < count; k++) {
            object_data *object = get_object_checked(items[k].index, items[k].identifier);
            if (!object) continue;
            if (k != chosen) object->flags |= OBJECT_HIDDEN;
            else if (!(object->flags & 0x1) && !(object->flags2 & OBJECT_STAYS_HIDDEN)) object->flags &= ~OBJECT_HIDDEN;
        }
        result = MAP_ACTION_SUCCESS;
    }
    return count == 0 ? 0 : result;
}
