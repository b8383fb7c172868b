// The selection set, its lists and stored groups, and what it tells of
// itself (its description, portrait and items); the start-up and new map.
#include "interface/selection.h"

#include <cstdio>
#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/interface_internal.h"
#include "world/collections.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "world/objects.h"

static const char *const SOURCE = "selection";

namespace interface_internal {

// Null until initialize_selection has allocated it, and still null if that failed. Helpers such as
// store_group, recall_group and selection_orderable use it untested, so their callers must know it
// exists.
selection_globals *globals = nullptr;

// ---------------------------------------------------------------- helpers

bool has(const action_queue_record *record, i16 action) { return test_action_bit(record, action); }

const monster_definition *definition_of(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    return monster ? get_monster_definition(monster->definition_index) : nullptr;
}

i16 class_of(i16 unit)
{
    const monster_definition *definition = definition_of(unit);
    return definition ? definition->class_ : -1;
}

// A unit without a definition counts as never selected, which keeps an index with no monster
// behind it out of the lists.
bool never_selected(i16 unit)
{
    const monster_definition *definition = definition_of(unit);
    return !definition || definition->class_ == CLASS_NEVER_SELECTED || (definition->flags & DEFINITION_NEVER_SELECTED);
}

object_data *unit_object(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    // Null for a unit that has no object at present, so callers must test the result.
    if (!monster || monster->object < 0 || monster->object >= object_data_array.high_index) return nullptr;
    return get_object(monster->object);
}

// The unit whose object this is, -1 when it is no unit's.
i16 unit_of_object(i16 object_index)
{
    if (object_index < 0 || object_index >= object_data_array.high_index) return -1;
    const object_data *object = get_object(object_index);
    if (!object || object->kind != object_kind_unit) return -1;
    const monster_data *monster = get_monster(object->owner_index);
    // The link must hold both ways: when the owner now points to another object, this one is not
    // taken for the unit's.
    return monster && monster->object == object_index ? object->owner_index : -1;
}

bool in_film() { return game_globals && game_globals->game_kind == game_kind_film; }
bool in_network_game() { return game_globals && game_globals->game_kind == game_kind_network; }

bool selection_orderable()
{
    // A selection marked foreign can be shown and described but is neither ordered nor stored as a
    // group.
    return globals->current.count > 0 && !(globals->current.flags & SELECTION_FOREIGN);
}

void set_object_flag(i16 unit, u32 flag, bool on)
{
    if (object_data *object = unit_object(unit)) object->flags = on ? object->flags | flag : object->flags & ~flag;
}

void clear_waypoints() { globals->waypoint_count = 0; }

}  // namespace interface_internal

using namespace interface_internal;

namespace {

void show_group_message()
{
    char body[256];
    if (globals->current.count == 1) std::snprintf(body, sizeof(body), "%s", get_monster_name(globals->current.units[0]));
    else describe_selection(body, sizeof(body));
    set_hud_centered_message(get_string_from_list(globals->message_list, 0), body, GROUP_MESSAGE_TICKS);
}

// Comparing the counts and looking one way is enough because selection_list_change never adds a
// unit twice. {3, 7} equals {7, 3}.
bool lists_equal_as_sets(const selection_list *a, const selection_list *b)
{
    if (a->count != b->count) return false;
    for (i16 i = 0; i < a->count; i++)
        if (selection_list_find(b, a->units[i]) < 0) return false;
    return true;
}

}  // namespace

namespace interface_internal {

void store_group(i16 group)
{
    if (group < 0 || group >= NUMBER_OF_STORED_SELECTIONS || (globals->current.flags & SELECTION_FOREIGN)) return;
    selection_list *list = &globals->stored[group];
    // The group is replaced, not extended; storing while nothing is selected empties it.
    list->count = 0;
    list->flags = 0;
    selection_list_copy_into(list, &globals->current, selection_add);
    show_group_message();
    // Every machine and the film learn the group through the command.
    u16 identifiers[MAXIMUM_SELECTED_UNITS];
    // The command carries identifiers, not this machine's indices; store_selection_group does the
    // reverse conversion.
    monster_indices_to_identifiers(list->units, identifiers, list->count);
    issue_store_group_command(0, u16(group), list->count, identifiers);
}

void recall_group(i16 group)
{
    if (group < 0 || group >= NUMBER_OF_STORED_SELECTIONS) return;
    // Clearing first makes the group replace the selection, so recalling an empty group leaves
    // nothing selected.
    clear_selection();
    selection_list_copy_into(&globals->current, &globals->stored[group], selection_add);
}

void select_next_group(bool backwards)
{
    i16 start = find_group_matching_selection(false);
    // With no matching group the start is chosen so that the first step lands on group 0 going
    // forwards and on the last group going backwards.
    if (start < 0) start = backwards ? 0 : NUMBER_OF_STORED_SELECTIONS - 1;
    // The last step comes back to the start, so a lone filled group is selected again; with all
    // groups empty the selection stays as it is.
    for (i16 step = 1; step <= NUMBER_OF_STORED_SELECTIONS; step++) {
        // The added multiple keeps the left side of % from going negative. If there were ten
        // groups, five steps back from 2 would give 17 % 10 = 7.
        const i16 n = i16((start + (backwards ? -step : step) + 2 * NUMBER_OF_STORED_SELECTIONS) % NUMBER_OF_STORED_SELECTIONS);
        if (globals->stored[n].count == 0) continue;
        clear_selection();
        selection_list_copy_into(&globals->current, &globals->stored[n], selection_add);
        globals->last_found_group = n;
        return;
    }
}

}  // namespace interface_internal

// ---------------------------------------------------------------- lifecycle

void initialize_selection()
{
    // A second call keeps the state and, as important, does not register the callback below a
    // second time.
    if (globals) return;
    globals = static_cast<selection_globals *>(allocate_pointer(sizeof(selection_globals)));
    if (!globals) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "unable to allocate %d bytes for selection globals",
            i32(sizeof(selection_globals)));
        return;
    }
    std::memset(globals, 0, sizeof(*globals));
    // Until a map sets the state to idle the getters return null and the callback does nothing.
    globals->state = pointer_inactive;
    globals->mode = pointer_mode_normal;
    globals->hover_object = -1;
    // Takes the unit out of each place here that may hold it: the selection, the band, the target
    // and attacker lists, the single indices and the stored groups. A new field that keeps a unit
    // index needs its line here too.
    register_monster_event_callback([](i16 unit, i32) {
        if (!globals || globals->state == pointer_inactive) return;
        // True when the unit was in the selection, read before it is removed. The pointer mode is
        // reset only if this removal emptied the selection, not when it was empty already.
        const bool emptied = selection_list_find(&globals->current, unit) >= 0;
        selection_list_change(&globals->current, unit, selection_remove);
        if (emptied && globals->current.count == 0) set_pointer_mode(pointer_mode_normal);
        if (globals->state == pointer_band) selection_list_change(&globals->band, unit, selection_remove);
        selection_list_change(&globals->attack_targets, unit, selection_remove);
        selection_list_change(&globals->kept_attackers, unit, selection_remove);
        if (globals->attack_target == unit) globals->attack_target = -1;
        if (globals->pending_unit == unit) globals->pending_unit = -1;
        if (globals->double_press_unit == unit) globals->double_press_unit = -1;
        for (selection_list &list : globals->stored) selection_list_change(&list, unit, selection_remove);
    });
}

void initialize_selection_for_new_map()
{
    if (!globals) initialize_selection();
    if (!globals) return;
    const i16 handler_count = globals->handler_count;
    handler_entry handlers[MAXIMUM_HANDLERS];
    // The registered handlers are set aside because the memset wipes the whole structure, stored
    // groups included.
    std::memcpy(handlers, globals->handlers, sizeof(handlers));
    std::memset(globals, 0, sizeof(*globals));
    // Handlers belong to their modules, registered once at start-up.
    globals->handler_count = handler_count;
    std::memcpy(globals->handlers, handlers, sizeof(handlers));
    globals->state = pointer_idle;
    globals->mode = pointer_mode_normal;
    globals->formation_type = 0;
    globals->group_digit = -1;
    // The tag is looked for first, so a missing list leaves NONE instead of being loaded.
    globals->prompt_list = find_tag('stli', 'insm') != NONE ? get_string_list('insm') : NONE;
    globals->message_list = find_tag('stli', 'insp') != NONE ? get_string_list('insp') : NONE;
    // The memset left 0 in these fields, which is a valid index, so none has to be written as -1.
    globals->press_target_kind = -1;
    globals->pending_unit = -1;
    globals->still_counter = -1;
    globals->attack_target = -1;
    globals->target_object = -1;
    globals->double_press_unit = -1;
    globals->press_object = -1;
    globals->hover_object = -1;
    globals->follow = false;
}

void dispose_selection()
{
    // The memory stays allocated because the monster callback remains registered; the inactive
    // state is what makes it return at once.
    if (globals) globals->state = pointer_inactive;
}

// ---------------------------------------------------------------- lists

i16 selection_list_find(const selection_list *list, i16 unit)
{
    for (i16 i = 0; i < list->count; i++)
        if (list->units[i] == unit) return i;
    return -1;
}

void selection_list_change(selection_list *list, i16 unit, i16 mode)
{
    // This holds for removal as well, so a unit must be taken out while its monster and definition
    // can still be looked up.
    if (never_selected(unit)) return;
    const i16 at = selection_list_find(list, unit);
    if ((mode == selection_add && at >= 0) || (mode == selection_remove && at < 0)) return;
    if (mode != selection_add && mode != selection_remove && mode != selection_toggle) return;
    list->flags |= SELECTION_CHANGED;
    // After the tests above, an absent unit means adding and a present one removing, in every
    // mode. A toggle is decided by this alone.
    const bool added = at < 0;
    if (added) {
        // A full list leaves the unit out without telling the caller.
        if (list->count >= MAXIMUM_SELECTED_UNITS) return;
        list->units[list->count++] = unit;
    } else {
        // The order of the others is kept: removing 9 from {4, 9, 6} moves one entry and leaves
        // {4, 6}. The portrait depends on this order, since it shows the first unit.
        std::memmove(&list->units[at], &list->units[at + 1], sizeof(i16) * u32(list->count - at - 1));
        list->count--;
    }
    // Only the current selection lights up objects and drops waypoints; stored groups and other
    // lists change without visible effect.
    if (globals && list == &globals->current) {
        set_object_flag(unit, OBJECT_SELECTION_HIGHLIGHT, added);
        clear_waypoints();
        // A formation chosen with a digit belongs to the units it was chosen for.
        globals->formation_chosen = false;
    }
}

// When removing, the source must not be the destination, as the list would shrink under the loop.
void selection_list_copy_into(selection_list *destination, const selection_list *source, i16 mode)
{
    for (i16 i = 0; i < source->count; i++) selection_list_change(destination, source->units[i], mode);
}

void clear_selection()
{
    if (!globals) return;
    // Units leave from the end, so no entries have to be moved up.
    selection_list *list = &globals->current;
    while (list->count > 0) selection_list_change(list, list->units[list->count - 1], selection_remove);
    list->count = 0;
    // Assigned, not added, so the foreign mark goes as well.
    list->flags = SELECTION_CHANGED;
    // Goes through all units because target and hover highlights may lie on units that were not
    // selected.
    if (monster_data_array.elements)
        for (i16 unit = 0; unit < monster_data_array.high_index; unit++)
            if (get_monster(unit))
                set_object_flag(unit, OBJECT_SELECTION_HIGHLIGHT | OBJECT_TARGET_HIGHLIGHT | OBJECT_HOVER_HIGHLIGHT, false);
    globals->hover_object = -1;
    set_pointer_mode(pointer_mode_normal);
    globals->formation_chosen = false;
}

// Null before the first map and after dispose_selection, so callers must test it.
const selection_list *get_selection() { return globals && globals->state != pointer_inactive ? &globals->current : nullptr; }

const selection_list *get_stored_selection(i16 n)
{
    if (!globals || globals->state == pointer_inactive || n < 0 || n >= NUMBER_OF_STORED_SELECTIONS) return nullptr;
    return &globals->stored[n];
}

bool selection_changed()
{
    if (!globals) return false;
    bool changed = (globals->current.flags & SELECTION_CHANGED) != 0;
    // Reading clears the mark, so a change is reported to one caller only.
    globals->current.flags &= ~SELECTION_CHANGED;
    return changed;
}

i16 get_selection_majority_class()
{
    if (!globals || globals->current.count == 0) return -1;
    i16 counts[NUMBER_OF_CLASSES] = {};
    for (i16 i = 0; i < globals->current.count; i++) {
        const i16 unit_class = class_of(globals->current.units[i]);
        // A class outside the seven would count past the table: left out.
        if (unit_class >= 0 && unit_class < NUMBER_OF_CLASSES) counts[unit_class]++;
    }
    // A tie goes to the lower class: three units each of classes 1 and 4 give 1. If no unit had a
    // class inside the table the answer is 0, not -1.
    i16 best = 0;
    for (i16 c = 1; c < NUMBER_OF_CLASSES; c++)
        if (counts[c] > counts[best]) best = c;
    return best;
}

void describe_selection(char *buffer, i32 capacity)
{
    if (!buffer || capacity <= 0) return;
    // Set before the early returns, so an empty selection gives an empty text.
    buffer[0] = 0;
    if (!globals || globals->current.count == 0) return;
    if (globals->current.count == 1) {
        const i16 unit = globals->current.units[0];
        const monster_data *monster = get_monster(unit);
        i32 used = std::snprintf(buffer, size_t(capacity), "(%s)", get_monster_definition_name(monster->definition_index, 1));
        const bool hidden = game_globals && (game_globals->parameter_flags & GAME_OPTION_FOREIGN_OWNERS_HIDDEN);
        // snprintf returns the length it wanted, which can pass the capacity; the owner's name is
        // added only if the first part fitted.
        if (monster->owner != local_player_index && !hidden && used >= 0 && used < capacity) {
            if (const player_data *owner = get_player_data(monster->owner))
                std::snprintf(buffer + used, size_t(capacity - used), " %s", owner->appearance.player_name);
        }
        return;
    }
    // One piece per unit kind, in kind order.
    i16 kinds[MAXIMUM_SELECTED_UNITS], counts[MAXIMUM_SELECTED_UNITS], kind_count = 0;
    for (i16 i = 0; i < globals->current.count; i++) {
        const i16 definition = get_monster(globals->current.units[i])->definition_index;
        i16 k = 0;
        while (k < kind_count && kinds[k] != definition) k++;
        // A new kind is inserted in sorted place and its count moves with it. Definitions 5, 2, 5
        // give kinds {2, 5} with counts {1, 2}.
        if (k == kind_count) {
            i16 at = kind_count++;
            while (at > 0 && kinds[at - 1] > definition) {
                kinds[at] = kinds[at - 1];
                counts[at] = counts[at - 1];
                at--;
            }
            kinds[at] = definition;
            counts[at] = 0;
            k = at;
        }
        counts[k]++;
    }
    i32 used = 0;
    for (i16 k = 0; k < kind_count; k++) {
        char piece[160];
        std::snprintf(piece, sizeof(piece), "%s%d %s", k ? ", " : "", counts[k],
            get_monster_definition_name(kinds[k], counts[k]));
        const i32 length = i32(std::strlen(piece));
        // Equal is too long as well, because the terminator needs a byte. With a capacity of 20
        // and 16 used, the dots and terminator fill bytes 16 to 19; with 17 used the text simply
        // ends after the last whole piece.
        if (used + length >= capacity) {
            // The text ends inside the buffer, terminator included.
            if (used + 3 < capacity) std::memcpy(buffer + used, "...", 4);
            return;
        }
        std::memcpy(buffer + used, piece, size_t(length) + 1);
        used += length;
    }
}

// A collection's sequence 0, when the collection has one.
static bool picture_of(i16 collection, i16 *collection_out, i16 *sequence_out)
{
    if (collection == NONE || !collection_sequence_valid(collection, 0)) return false;
    *collection_out = collection;
    *sequence_out = 0;
    return true;
}

// The ammunition of an attack that spends it (the grenadier's grenades); 0
// for a unit none of whose attacks does.
static i32 spendable_ammunition(i16 unit)
{
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = definition_of(unit);
    if (!monster || !definition || monster->ammunition <= 0) return 0;
    // Bounded by the array's size as well as by the count in the definition. The amount itself
    // belongs to the unit, not to the attack.
    for (i16 a = 0; a < definition->attack_count && a < MAXIMUM_MONSTER_ATTACKS; a++)
        if (definition->attacks[a].flags & MONSTER_ATTACK_NEEDS_AMMUNITION) return monster->ammunition;
    return 0;
}

bool get_selection_portrait(i16 *collection, i16 *sequence)
{
    if (!globals || globals->current.count == 0 || !collection || !sequence) return false;
    // The first unit in the list stands for the whole selection.
    const monster_definition *definition = definition_of(globals->current.units[0]);
    return definition && picture_of(definition->portrait_collection_index, collection, sequence);
}

i32 get_selection_item_count(i16 *collection, i16 *sequence)
{
    if (!globals || globals->current.count != 1) return 0;
    const i16 unit = globals->current.units[0];
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = definition_of(unit);
    // Only what the player's own side carries is told.
    if (!monster || !definition || local_team_index == NONE || monster->team != local_team_index) return 0;
    const i32 count = spendable_ammunition(unit);
    // Looked up into locals, so a result of 0 leaves the caller's values alone. Either output may
    // be null here, unlike in get_selection_portrait.
    i16 c = NONE, s = NONE;
    if (count <= 0 || !picture_of(definition->item_collection_index, &c, &s)) return 0;
    if (collection) *collection = c;
    if (sequence) *sequence = s;
    return count;
}

void use_selection_item()
{
    // What units carry to use (grenades, a charm) is spent through their
    // special ability: the click readies it as the ability's key does.
    set_pointer_mode(pointer_mode_special_ability);
}

i16 find_group_matching_selection(bool any)
{
    if (!globals || globals->current.count == 0 || (globals->current.flags & SELECTION_FOREIGN)) return -1;
    // The search begins after the group found last and tries that one at the end, so repeated
    // calls with any set move through the filled groups in turn.
    for (i16 step = 1; step <= NUMBER_OF_STORED_SELECTIONS; step++) {
        const i16 n = i16((globals->last_found_group + step) % NUMBER_OF_STORED_SELECTIONS);
        const selection_list *list = &globals->stored[n];
        if (any ? list->count > 0 : lists_equal_as_sets(list, &globals->current)) {
            globals->last_found_group = n;
            return n;
        }
    }
    return -1;
}

// ---------------------------------------------------------------- stored groups and outside calls

void store_selection_group(i16 group, i16 count, const u16 *identifiers)
{
    if (!globals || group < 0 || group >= NUMBER_OF_STORED_SELECTIONS || count < 0) return;
    if (count > MAXIMUM_SELECTED_UNITS) count = MAXIMUM_SELECTED_UNITS;
    i16 units[MAXIMUM_SELECTED_UNITS];
    // Without identifiers nothing is kept and the group ends up empty.
    const i16 kept = count > 0 && identifiers ? monster_identifiers_to_indices(identifiers, units, count) : 0;
    selection_list *list = &globals->stored[group];
    list->count = 0;
    list->flags = SELECTION_CHANGED;
    // Adding through selection_list_change leaves out duplicates and units that can never be
    // selected, so the group may be smaller than the count given.
    for (i16 i = 0; i < kept; i++) selection_list_change(list, units[i], selection_add);
}

void deselect_monster(i16 monster_index)
{
    if (!globals || globals->state == pointer_inactive) return;
    // Only the current selection loses the unit; stored groups keep it.
    selection_list_change(&globals->current, monster_index, selection_remove);
}
