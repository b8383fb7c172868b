/*
 * Maps four-character action codes to the procedures that run them, and implements two of those
 * procedures, for 'acli' and 'ctrl'. A lookup walks the table up to its zero entry, while a
 * separate list of built codes decides whether a code counts as built. The 'acli' procedure reads
 * its lists of actions and optional chances from the action's parameters, then activates first and
 * deactivates second. The 'ctrl' procedure changes its subject units one by one and compares each
 * unit before and after, so that its result tells whether anything really changed.
 */
#include "map_actions/action_procs.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/random.h"
#include "map_actions/attack_ai.h"
#include "map_actions/camera_actions.h"
#include "map_actions/guard_and_harass.h"
#include "map_actions/heal_action.h"
#include "map_actions/leader.h"
#include "map_actions/legion.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "map_actions/following.h"
#include "map_actions/geometry_filter.h"
#include "map_actions/group_actions.h"
#include "map_actions/lightning_action.h"
#include "map_actions/mesh_cell_action.h"
#include "map_actions/meandering_units.h"
#include "map_actions/monster_waves.h"
#include "map_actions/move_onto_targets.h"
#include "map_actions/pursuit.h"
#include "map_actions/suicide_units.h"
#include "map_actions/movement_procedures.h"
#include "map_actions/unit_groups.h"
#include "map_actions/object_actions.h"
#include "map_actions/platoons.h"
#include "map_actions/script_logic.h"
#include "map_actions/sniffing.h"
#include "map_actions/soaring.h"
#include "map_actions/test_units_action.h"
#include "map_actions/skeletal_animation_action.h"
#include "units/monster_update.h"
#include "units/monsters.h"
#include "world/objects.h"
#include "world/local_projectile_groups.h"
#include "world/particle_systems.h"

i32 map_action_procedure_not_built(i16)
{
    debug_trace("procedure '%s' not built", "");
    return 0;
}

#define NOT_BUILT map_action_procedure_not_built

// The zero entry must stay last, since lookups stop at the first zero code and have no other
// bound. The array is sized from MAP_ACTION_TYPE_COUNT, so a new row needs that constant raised
// with it or the table no longer compiles. The code must go into built_codes too, or
// map_action_procedure_is_built denies it.
const map_action_type_entry map_action_types[MAP_ACTION_TYPE_COUNT + 1] = {
    {'guar', guard_map_action}, {'grou', group_procedure}, {'rout', route_map_action}, {'spup', split_group_procedure}, {'gene', general_order_map_action},
    {'move', move_map_action}, {'atta', attack_map_action}, {'plat', platoon_procedure}, {'plmo', platoon_state_procedure}, {'plsc', platoon_state_procedure},
    {'squa', squad_procedure}, {'mung', munge_map_action}, {'soun', sound_wait_map_action}, {'endg', end_game_map_action}, {'tuni', test_units_map_action},
    {'ctrl', control_map_action}, {'wand', wander_map_action}, {'acli', activate_listed_actions}, {'surr', surround_map_action},
    {'look', look_map_action}, {'obmo', camera_map_action}, {'part', map_action_particle_system}, {'snif', sniff_map_action}, {'goal', goal_map_action},
    {'plan', plan_map_action}, {'ngty', net_game_type_map_action}, {'pick', pick_up_map_action}, {'lead', leader_action}, {'obco', object_control_action},
    {'legi', legion_action}, {'geom', geometry_filter}, {'knot', monster_waves_map_action}, {'lock', lock_map_action}, {'ambi', ambient_sound_map_action},
    {'foll', follow_map_action}, {'mece', mesh_cell_action}, {'sham', map_action_sham}, {'suic', suicide_map_action}, {'mele', melee_map_action},
    {'lpgr', map_action_local_projectile_group}, {'girl', harass_map_action}, {'assa', assassin_map_action}, {'invi', pursuit_map_action}, {'mean', meander_map_action},
    {'ligh', map_action_lightning}, {'dela', delay_map_action}, {'moma', move_onto_targets_map_action}, {'miss', mission_text_map_action}, {'plyc', player_count_map_action},
    {'chic', chicken_map_action}, {'deer', deer_map_action}, {'soar', soar_map_action}, {'peas', peasant_map_action}, {'swsc', switch_scenery_map_action},
    {'skan', map_action_skan}, {'spwn', respawn_procedure}, {'obac', object_activation_action}, {'math', math_map_action}, {'fade', fade_map_action},
    {0, nullptr}};

// Codes whose procedures are built; every other entry is the placeholder.
static constexpr tag built_codes[] = {'acli', 'ctrl', 'move', 'rout', 'wand', 'chic', 'deer', 'peas', 'grou', 'spup', 'spwn', 'foll', 'math', 'lock', 'dela', 'mung', 'plan', 'miss', 'tuni', 'gene', 'pick', 'ngty', 'plyc', 'goal', 'endg', 'obac', 'obco', 'snif', 'part', 'lpgr', 'atta', 'guar', 'girl', 'sham', 'skan', 'obmo', 'fade', 'ambi', 'soun', 'soar', 'suic', 'assa', 'mean', 'knot', 'invi', 'moma', 'plat', 'plmo', 'plsc', 'squa', 'lead', 'legi', 'ligh', 'surr', 'mele', 'look', 'swsc', 'mece', 'geom'};

// A linear walk in which the first entry with the code wins, so a later duplicate would not be
// reached. Code 0 gives none, as the walk ends on the zero entry before comparing it.
map_action_procedure get_map_action_procedure(tag code)
{
    for (const map_action_type_entry *entry = map_action_types; entry->code; entry++)
        if (entry->code == code) return entry->procedure;
    return nullptr;
}

i32 map_action_procedure_is_built(tag code)
{
    for (tag built : built_codes)
        if (built == code) return get_map_action_procedure(code) != nullptr;
    return 0;
}

// An entry is reported at most once, against its next twin, because the inner loop breaks on the
// first match. A code standing three times therefore gives two reports, one from the first entry
// and one from the second.
void check_map_action_type_table(const map_action_type_entry *entries, i32 count)
{
    for (i32 i = 0; i < count; i++) {
        for (i32 j = i + 1; j < count; j++) {
            if (entries[i].code != entries[j].code) continue;
            const tag code = entries[i].code;
            const char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
            report_error(error_assertion, "action_procs", __LINE__, "duplicate action tag '%s'", text);
            break;
        }
    }
}

void check_map_action_types() { check_map_action_type_table(map_action_types, MAP_ACTION_TYPE_COUNT); }

// ---------------------------------------------------------------- 'acli'

static constexpr i32 ACLI_LIST_SIZE = 32;

// An action meant to run once that has already been activated. Only the single-choice path of
// activate_listed_actions asks this, so that a used-up action passes its turn to the next in the
// list.
static bool spent(const map_action *action)
{
    return (action->flags & MAP_ACTION_ACTIVATE_ONCE) && (action->flags & MAP_ACTION_WAS_ACTIVATED);
}

// Chances of a list of n, when a parameter of exactly n chances exists.
static bool read_chances(i16 action, tag chance_tag, i32 n, i32 *chances)
{
    map_action_parameter_reference reference;
    // A count other than n is treated as no chances at all, since chances pair with the listed
    // actions by position. The equal count also bounds the copy below to n entries of 4 bytes.
    if (!map_action_find_parameter(&reference, action, 0, chance_tag, parameter_fractions) || reference.count != n)
        return false;
    std::memcpy(chances, map_action_get_parameter_data(&reference), std::size_t(n) * 4);
    return true;
}

// Compares without the low eight bits: a chance of 0x8000 becomes 128 and passes for random values
// below 0x8000, while a chance from 0 to 255 becomes 0 and fails. Every call draws a random
// number, so adding or dropping a call shifts what later callers get.
static bool chance_passes(i32 chance) { return i32(global_random() >> 8) < (chance >> 8); }

i32 activate_listed_actions(i16 action)
{
    bool acted = false;
    u16 listed[ACLI_LIST_SIZE];
    i32 chances[ACLI_LIST_SIZE];
    const i32 n = map_action_get_parameters(action, 'acti', parameter_actions, listed, ACLI_LIST_SIZE);
    if (n > 0) {
        const bool random_start = map_action_has_flag(action, 'rand', parameter_flag);
        const bool only = map_action_has_flag(action, 'only', parameter_flag);
        const bool with_chances = read_chances(action, 'acch', n, chances);
        if (random_start || only) {
            // With 'rand' the walk starts anywhere and wraps round: for four actions and a start
            // of 2 it tries 2, 3, 0, 1. With 'only' alone it starts at the first. Either way it
            // ends at the first action that is activated.
            const i32 start = random_start ? global_random() % n : 0;
            for (i32 k = 0; k < n && !acted; k++) {
                const i32 at = (start + k) % n;
                const i16 index = find_map_action_by_identifier(listed[at]);
                const map_action *candidate = get_map_action(index);
                if (!candidate || spent(candidate)) continue;
                if (!with_chances || chance_passes(chances[at])) {
                    debug_trace("Activating single action");
                    activate_map_action(index);
                    acted = true;
                }
            }
        } else {
            debug_trace(with_chances ? "%d<%d, Activating action" : "Activating all actions");
            for (i32 i = 0; i < n; i++) {
                const i16 index = find_map_action_by_identifier(listed[i]);
                // The chance is drawn before the index is checked, so a listed action that doesn't
                // exist still uses up its random number.
                if (with_chances && !chance_passes(chances[i])) continue;
                if (index < 0) continue;
                activate_map_action(index);
                acted = true;
            }
        }
    }

    // Reuses the two arrays, so the activation list must be finished with by now. An action named
    // in both lists can be activated above and then deactivated here.
    const i32 m = map_action_get_parameters(action, 'deac', parameter_actions, listed, ACLI_LIST_SIZE);
    if (m > 0) {
        if (read_chances(action, 'dech', m, chances)) {
            for (i32 i = 0; i < m; i++) {
                const i16 index = find_map_action_by_identifier(listed[i]);
                if (!chance_passes(chances[i]) || index < 0) continue;
                debug_trace("%d<%d, Deactivating action");
                deactivate_map_action(index);
                acted = true;
            }
        } else {
            debug_trace("Deactivating all actions");
            for (i32 i = 0; i < m; i++) deactivate_map_action(find_map_action_by_identifier(listed[i]));
            // Without chances the result is success even if no listed identifier was found, unlike
            // the branch above, which counts only actions it found.
            return MAP_ACTION_SUCCESS;
        }
    }
    return acted ? MAP_ACTION_SUCCESS : 0;
}

// ---------------------------------------------------------------- 'ctrl'

static constexpr i32 CTRL_SUBJECTS = MAXIMUM_MONSTERS;

// What control_map_action compares of a unit. A unit that isn't found leaves everything zero with
// live false, so its vanishing or return shows up as a change.
struct unit_state {
    bool live;
    u32 flags, flags2;
    i16 vitality;
    u32 object_flags;
};

static unit_state observe_unit(u16 identifier)
{
    unit_state state = {};
    i16 index;
    if (monster_identifiers_to_indices(&identifier, &index, 1) != 1) return state;
    const monster_data *monster = get_monster(index);
    state.live = true;
    state.flags = monster->flags;
    state.flags2 = monster->flags2;
    if (monster->object >= 0 && monster->object < object_data_array.maximum) {
        if (const object_data *body = get_object(monster->object)) {
            state.vitality = body->vitality;
            state.object_flags = body->flags;
        }
    }
    return state;
}

i32 control_map_action(i16 action)
{
    u16 subjects[CTRL_SUBJECTS];
    const i32 count = map_action_get_parameters(action, 'subj', parameter_units, subjects, CTRL_SUBJECTS);
    const bool visible = map_action_has_flag(action, 'visi', parameter_flag);
    const bool invisible = map_action_has_flag(action, 'invi', parameter_flag);
    const bool ignored = map_action_has_flag(action, 'igno', parameter_flag);
    const bool remove = map_action_has_flag(action, 'remo', parameter_flag);
    const bool reinstate = map_action_has_flag(action, 'rein', parameter_flag);
    i32 fraction = 0;
    const bool heal = map_action_get_i32(action, 'hefr', parameter_fractions, &fraction, 0) != 0;

    bool changed = false;
    for (i32 i = 0; i < count; i++) {
        const unit_state before = observe_unit(subjects[i]);
        i16 index = -1;
        monster_identifiers_to_indices(&subjects[i], &index, 1);
        if (index >= 0 && visible) set_monster_invisible(index, false);
        if (index >= 0 && invisible) set_monster_invisible(index, true);
        if (index >= 0 && ignored) get_monster(index)->flags2 |= 0x10;
        if (remove) remove_monster_of_marker(i16(subjects[i]), 0);
        if (reinstate) restore_monster_of_marker(i16(subjects[i]), 0);
        if (heal) {
            // Looked up again because removal or reinstatement may have changed which index the
            // identifier stands for.
            monster_identifiers_to_indices(&subjects[i], &index, 1);
            const monster_data *monster = get_monster(index);
            object_data *body = monster && monster->object >= 0 && monster->object < object_data_array.maximum
                                    ? get_object(monster->object)
                                    : nullptr;
            const object_definition *definition = body ? get_object_definition(body->definition_index) : nullptr;
            if (definition) {
                // The fraction is 16.16 and sets the vitality outright instead of adding to it: a
                // base of 200 with 0x8000 gives 100. The product is taken in 64 bits and then held
                // to the range of an i16.
                const i64 vitality = (i64(definition->base_vitality) * fraction) >> 16;
                body->vitality = i16(vitality < -32768 ? -32768 : vitality > 32767 ? 32767 : vitality);
            }
        }
        const unit_state after = observe_unit(subjects[i]);
        // Setting a state the unit already has is no change, so an action that finds all its
        // subjects as wanted returns 0.
        if (before.live != after.live || before.flags != after.flags || before.flags2 != after.flags2 ||
            before.vitality != after.vitality || before.object_flags != after.object_flags)
            changed = true;
    }
    return changed ? MAP_ACTION_SUCCESS : 0;
}
