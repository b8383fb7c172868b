/*
 * Procedures of the script actions: arithmetic, locks, delayed release of units, edits to other
 * actions, tests of the game's state, orders, goals and the end of the game. Each takes an action
 * index, reads its settings from that action's parameters by tag, and returns MAP_ACTION_SUCCESS
 * or 0, which is also what a lock reads from its keys. What must last between runs is kept in
 * parameters: a lock's '#sta', a delay's '#del', a math result in 'user'. A procedure that
 * triggers other actions and then goes on using its own must first check that its slot still holds
 * it.
 */
#include "map_actions/script_logic.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "core/unit_orders.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/strings.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "units/monsters.h"
#include "world/flags.h"
#include "world/objects.h"

static u32 now() { return game_globals ? game_globals->game_time : 0; }

// An action may delete or replace itself while the actions it triggers run;
// after each trigger the procedure checks its slot still holds it.
static bool still_here(i16 action, u16 identifier)
{
    const map_action *record = get_map_action(action);
    return record && record->identifier == identifier;
}

// ---------------------------------------------------------------- 'math'

static i32 total_elements(i16 action, tag field)
{
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    initialize_map_action_parameter_iterator(&iterator, action, 0, field, -1);
    i64 total = 0;
    while (get_next_map_action_parameter(&iterator, &reference)) total += reference.count;
    return total > INT_MAX ? INT_MAX : i32(total);
}

// An operand is a literal integer if there is one, otherwise a field of a named action. If that
// field holds no integer, its element count is used, so a 'subj' list of 12 units reads as 12. A
// missing action or missing parameters read as 0.
static i32 read_operand(i16 action, tag integer_tag, tag action_tag, tag field_tag, tag negate_tag, tag not_tag)
{
    i32 value = 0;
    i16 named = 0;
    i32 field = 0;
    if (map_action_get_i32(action, integer_tag, parameter_integers, &value, 0)) {
    } else if (map_action_get_i16(action, action_tag, parameter_actions, &named, 0) &&
               map_action_get_i32(action, field_tag, parameter_times, &field, 0)) {
        const i16 target = find_map_action_by_identifier(u16(named));
        value = 0;
        if (target >= 0 && !map_action_get_i32(target, tag(field), parameter_integers, &value, 0))
            value = total_elements(target, tag(field));
    } else {
        value = 0;
    }
    // The logical not comes before the negation: with both flags 0 becomes 1 and then -1, while 5
    // becomes 0 and stays 0.
    if (map_action_has_flag(action, not_tag, -1)) value = !value;
    // Negating as unsigned keeps INT_MIN defined; it wraps to itself.
    if (map_action_has_flag(action, negate_tag, -1)) value = i32(0u - u32(value));
    return value;
}

// Division by zero yields 0. INT_MIN / -1 has no 32-bit result and is undefined in C++, so the
// wrapped value is returned instead.
static i32 divide(i32 left, i32 right)
{
    if (right == 0) return 0;
    if (left == INT_MIN && right == -1) return INT_MIN;
    return left / right;
}

// A divisor of -1 leaves no remainder, and answering early avoids the overflow of INT_MIN % -1.
// Otherwise the sign follows the left operand: -7 and 3 give -1.
static i32 remainder_of(i32 left, i32 right)
{
    if (right == 0 || right == -1) return 0;
    return left % right;
}

// Every operator works from the two operands, not from the result so far, so with several flags
// the last one tested wins: 7 and 3 with both '+___' and '>___' give 1, not 10. With no operator
// the left operand passes through. 'onot' and 'oneg' then act on the result.
i32 math_map_action(i16 action)
{
    const i32 left = read_operand(action, 'lint', 'lact', 'lfld', 'lneg', 'lnot');
    const i32 right = read_operand(action, 'rint', 'ract', 'rfld', 'rneg', 'rnot');
    auto has = [action](tag code) { return map_action_has_flag(action, code, -1); };

    i32 result = left;
    if (has('+___')) result = i32(u32(left) + u32(right));
    // Kept as maps rely on it: '-___' adds.
    if (has('-___')) result = i32(u32(left) + u32(right));
    if (has('*___')) result = i32(u32(left) * u32(right));
    if (has('div_')) result = divide(left, right);
    if (has('%___')) result = remainder_of(left, right);
    if (has('<___')) result = left < right;
    if (has('<=__')) result = left <= right;
    if (has('>___')) result = left > right;
    if (has('>=__')) result = left >= right;
    if (has('==__')) result = left == right;
    if (has('!=__')) result = left != right;
    if (has('and_')) result = left && right;
    if (has('or__')) result = left || right;
    if (has('xor_')) result = (left != 0) != (right != 0);
    if (has('onot')) result = !result;
    if (has('oneg')) result = i32(0u - u32(result));

    // The result stays on this action, where another math action can read it as an operand, and is
    // also written to the 'dfld' field of the 'dact' action when both are given and that action
    // exists.
    map_action_set_parameter(action, 'user', parameter_integers, 1, &result);
    i16 destination = 0;
    i32 field = 0;
    if (map_action_get_i16(action, 'dact', parameter_actions, &destination, 0) &&
        map_action_get_i32(action, 'dfld', parameter_times, &field, 0)) {
        const i16 target = find_map_action_by_identifier(u16(destination));
        if (target >= 0) map_action_set_parameter(target, tag(field), parameter_integers, 1, &result);
    }
    // A result other than zero is success, so a comparison can serve as a lock's key.
    return result ? MAP_ACTION_SUCCESS : 0;
}

// ---------------------------------------------------------------- 'lock'

// A list of more identifiers than the state holds is refused like an empty one.
static i16 read_lock_list(i16 action, tag list_tag, u16 *identifiers)
{
    // One place more than the limit, which tells a list that is too long from one that is just
    // full.
    u16 buffer[MAXIMUM_LOCK_KEYS + 1];
    const i32 n = map_action_get_parameters(action, list_tag, parameter_actions, buffer, MAXIMUM_LOCK_KEYS + 1);
    if (n > MAXIMUM_LOCK_KEYS) {
        debug_trace("more than %d identifiers in a lock's list", MAXIMUM_LOCK_KEYS);
        return -1;
    }
    std::memcpy(identifiers, buffer, std::size_t(n) * 2);
    return i16(n);
}

// The stored counts bound loops over fixed arrays, so a state that fails here is thrown away and
// built again from the parameters. A last open count of -1 is valid and means no count has been
// settled yet.
static bool lock_state_is_sound(const lock_state &state)
{
    if (state.key_count < 1 || state.key_count > MAXIMUM_LOCK_KEYS) return false;
    if (state.activation_count < 0 || state.activation_count > MAXIMUM_LOCK_KEYS) return false;
    if (state.deactivation_count < 0 || state.deactivation_count > MAXIMUM_LOCK_KEYS) return false;
    if (state.last_open_count < -1 || state.last_open_count > MAXIMUM_LOCK_KEYS) return false;
    for (i32 k = 0; k < MAXIMUM_LOCK_KEYS; k++)
        if (state.key_states[k] != 0 && state.key_states[k] != 1) return false;
    return true;
}

static bool build_lock_state(i16 action, lock_state *state)
{
    *state = {};
    // No real count equals -1, so the first run counts as a change even with every key closed. The
    // key states start at 0, so a key that is closed from the start triggers no deactivation.
    state->last_open_count = -1;
    state->key_count = read_lock_list(action, 'keys', state->keys);
    if (state->key_count <= 0) {
        debug_trace("no keys found");
        debug_trace("no keys found for lock!");
        return false;
    }
    state->activation_count = read_lock_list(action, 'acti', state->activations);
    state->deactivation_count = read_lock_list(action, 'deac', state->deactivations);
    const i16 a = state->activation_count, d = state->deactivation_count;
    // The two lists pair up with the keys by position: a lock with three keys needs three entries
    // in both, or none in either.
    if (a < 0 || d < 0 || a != d || (a != 0 && a != state->key_count)) {
        debug_trace("activation count != deactivation count, or they don't equal 0 or number of keys");
        return false;
    }
    return true;
}

// Works in three passes: trigger all keys, act on the keys that changed, then act on a change in
// the number open. If the lock is deleted or replaced along the way it returns at once and stores
// nothing.
i32 lock_map_action(i16 action)
{
    const map_action *record = get_map_action(action);
    if (!record) return 0;
    const u16 identifier = record->identifier;

    lock_state state;
    if (!map_action_get_fixed_bytes(action, '#sta', LOCK_STATE_SIZE, &state) || !lock_state_is_sound(state)) {
        if (!build_lock_state(action, &state)) return 0;
    }

    // All keys are read before any change is acted on, so an activation can't alter how a later
    // key reads in this run. A key whose action is missing counts as closed.
    i16 opened[MAXIMUM_LOCK_KEYS] = {};
    for (i32 k = 0; k < state.key_count; k++) {
        const i16 key = find_map_action_by_identifier(state.keys[k]);
        if (key < 0) {
            debug_trace("action identifier missing!");
            continue;
        }
        opened[k] = (trigger_map_action(key) & MAP_ACTION_SUCCESS) ? 1 : 0;
        if (!still_here(action, identifier)) return 0;
    }

    i16 open_count = 0;
    for (i32 k = 0; k < state.key_count; k++) {
        // Added before the unchanged keys are skipped, since the total must include keys that were
        // already open.
        open_count += opened[k];
        if (opened[k] == state.key_states[k]) continue;
        debug_trace("changing state of lock %d to %d", k, opened[k]);
        state.key_states[k] = opened[k];
        // Without activation lists the key's new state is still recorded; just the trigger is left
        // out.
        if (state.activation_count == 0) continue;
        const u16 next = opened[k] ? state.activations[k] : state.deactivations[k];
        trigger_map_action(find_map_action_by_identifier(next));
        if (!still_here(action, identifier)) return 0;
    }

    if (open_count != state.last_open_count) {
        char text[8];
        // The list for a transition is tagged with the count itself: with two keys open the text
        // is "2". Its first identifier is the action to trigger, its second an optional
        // inhibition.
        std::snprintf(text, sizeof text, "%d", open_count);
        u16 transition[2];
        const i32 n = map_action_get_parameters(action, string_to_tag(text), parameter_actions, transition, 2);
        bool inhibited = false;
        if (n >= 2) {
            const i16 inhibition = find_map_action_by_identifier(transition[1]);
            if (inhibition >= 0) {
                const i32 result = trigger_map_action(inhibition);
                debug_trace("trigger of inhibition %d returned 0x%x", inhibition, result);
                if (!still_here(action, identifier)) return 0;
                // Success from the inhibition holds the transition back.
                if (result & MAP_ACTION_SUCCESS) {
                    debug_trace("inhibition not met");
                    inhibited = true;
                }
            }
        }
        if (!inhibited) {
            const i16 target = n >= 1 ? find_map_action_by_identifier(transition[0]) : -1;
            if (n < 1) debug_trace("no state transition action found?");
            else if (target < 0) debug_trace("no state transition action specified");
            else {
                debug_trace("key count changed from %d to %d, triggered '%s'", state.last_open_count, open_count,
                    get_map_action_name(target));
                trigger_map_action(target);
                if (!still_here(action, identifier)) return 0;
            }
            // Recorded even when there was no action to trigger, so the same count is not handled
            // on each run. An inhibited change is not recorded and is tried again next run, unless
            // the count has returned to its old value by then.
            state.last_open_count = open_count;
        }
    }
    map_action_set_parameter(action, '#sta', parameter_bytes, LOCK_STATE_SIZE, &state);
    return 0;
}

// ---------------------------------------------------------------- 'dela'

static bool usable(u16 identifier)
{
    i16 index = -1;
    if (monster_identifiers_to_indices(&identifier, &index, 1) != 1) return false;
    const monster_data *monster = get_monster(index);
    return monster && monster->action != 15 && !(monster->flags & MONSTER_FLAG_OUT_OF_PLAY);
}

// Stands in '#del' in place of a release time once a unit has been handed over.
constexpr i32 RELEASED = -1;

// The first run just draws up a release time for each unit in '#del' and returns. Later runs hand
// the units whose time has passed to the 'user' action and activate it; success comes once none
// are left waiting.
i32 delay_map_action(i16 action)
{
    u16 listed[MAXIMUM_SCRIPT_SUBJECTS], units[MAXIMUM_SCRIPT_SUBJECTS];
    const i32 listed_count = map_action_get_parameters(action, 'subj', parameter_units, listed, MAXIMUM_SCRIPT_SUBJECTS);
    i32 n = 0;
    for (i32 i = 0; i < listed_count; i++)
        if (usable(listed[i])) units[n++] = listed[i];
    if (n == 0) return 0;
    debug_trace("found %d monsters", n);

    i32 time = 0;
    if (!map_action_get_i32(action, 'time', parameter_fractions, &time, 0)) {
        debug_trace("no delay time!");
        return 0;
    }
    // The time is a 16.16 fraction in seconds and the game runs 30 ticks a second: 2.5 seconds is
    // 163840, and 163840 * 30 >> 16 gives 75 ticks. The product is taken in 64 bits because it can
    // pass 32.
    const i64 span = (i64(time) * 30) >> 16;
    const i64 current = now();

    std::vector<i32> release(std::size_t(n), RELEASED);
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, '#del',
            parameter_integers)) {
        const bool spread = map_action_has_flag(action, 'dist', -1);
        for (i32 i = 0; i < n; i++) {
            // With 'dist' the releases are evenly spaced, so a span of 90 ticks and three units
            // gives 30, 60 and 90. Otherwise each unit gets a random part of the span: a draw of
            // 32768 gives 45.
            const i64 offset = spread ? span * (i + 1) / n : (span * global_random()) >> 16;
            const i64 at = current + offset;
            release[std::size_t(i)] = at > INT_MAX ? INT_MAX : i32(at);
        }
        map_action_set_parameter(action, '#del', parameter_integers, n, release.data());
        return 0;
    }
    // A unit beyond a short stored list counts as released.
    map_action_get_parameters(action, '#del', parameter_integers, release.data(), n);

    i16 named = 0;
    if (!map_action_get_i16(action, 'user', parameter_actions, &named, 0)) {
        debug_trace("no action to add the results to!");
        return 0;
    }
    const i16 target = find_map_action_by_identifier(u16(named));
    if (target < 0) {
        debug_trace("action to add results to is NONE!");
        return 0;
    }

    std::vector<u16> released;
    bool all = true;
    for (i32 i = 0; i < n; i++) {
        i32 &at = release[std::size_t(i)];
        // The time must have passed, not just arrived: a unit due at tick 100 goes on the first
        // run at tick 101 or later.
        if (at != RELEASED && at < current) {
            at = RELEASED;
            released.push_back(units[i]);
        }
        // Tested after the release above, so the run that lets the last unit go already reports
        // success.
        if (at != RELEASED) all = false;
    }
    // Stored before the target is activated, so the hand-over is on record whatever that action
    // goes on to do.
    map_action_set_parameter(action, '#del', parameter_integers, n, release.data());
    if (!released.empty()) {
        i32 list_tag = 0;
        // 'type' names the list on the target that receives the units. It is given the units
        // released in this run, not those of earlier ones.
        if (!map_action_get_i32(action, 'type', parameter_times, &list_tag, 0)) {
            debug_trace("using default type 'subj'");
            list_tag = i32('subj');
        }
        map_action_set_parameter(target, tag(list_tag), parameter_units, i32(released.size()), released.data());
        activate_map_action(target);
        debug_trace("%d monsters added to %s", i32(released.size()), get_map_action_name(target));
    }
    return all ? MAP_ACTION_SUCCESS : 0;
}

// ---------------------------------------------------------------- 'mung'

struct munge_parameter {
    tag tag_code;
    i16 type;
    i32 count;
    std::vector<u8> data;
};

// Searches afresh after each deletion, as a reference found earlier can't be relied on once blocks
// have moved. It ends when no block with this tag and type is left.
static void delete_parameters(i16 target, tag tag_code, i16 type)
{
    map_action_parameter_reference reference;
    while (map_action_find_parameter(&reference, target, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, tag_code, type))
        map_action_delete_parameter(&reference);
}

static void insert_parameter(i16 target, const munge_parameter &value)
{
    map_action_parameter_reference reference;
    if (map_action_add_parameter(&reference, target, value.tag_code, value.type))
        map_action_set_parameter_count(&reference, value.count, value.data.data());
}

// The operations on parameters read the value, so the caller must supply one for each tag that
// munge_takes_value accepts; those on whole actions ignore it. 'prep' replaces every matching
// block with a single new one, while 'papp' extends a matching block and inserts one if there is
// none.
static void apply_munge(tag operation, i16 target, const munge_parameter *value)
{
    map_action_parameter_reference reference;
    switch (operation) {
    case 'pins': insert_parameter(target, *value); break;
    case 'prep':
        delete_parameters(target, value->tag_code, value->type);
        insert_parameter(target, *value);
        break;
    case 'pdel': delete_parameters(target, value->tag_code, value->type); break;
    case 'papp':
        if (map_action_find_parameter(&reference, target, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, value->tag_code,
                value->type))
            map_action_append_elements(&reference, value->count, value->data.data());
        else
            insert_parameter(target, *value);
        break;
    case 'adea': deactivate_map_action(target); break;
    case 'aact': activate_map_action(target); break;
    case 'adel': delete_map_action(target); break;
    case 'asuc': map_action_succeed(target); break;
    default: break;
    }
}

// Decides whether the walk consumes a value block for each listed action, so a new operation that
// needs a value must be added here as well as in apply_munge.
static bool munge_takes_value(tag operation)
{
    return operation == 'pins' || operation == 'prep' || operation == 'pdel' || operation == 'papp';
}

static bool munge_operation_known(tag operation)
{
    return munge_takes_value(operation) || operation == 'adea' || operation == 'aact' || operation == 'adel' ||
           operation == 'asuc';
}

// Reads its own parameters in order as a small program. A list of actions is tagged with the
// operation, and an operation that needs values is followed by one block per listed action: a
// 'pins' list of two actions followed by blocks A and B inserts A in the first and B in the
// second, and the walk goes on after B.
i32 munge_map_action(i16 action)
{
    debug_trace("Munging...");
    // The operations add, delete and move blocks, this action's own among
    // them, so the walk goes over a copy taken now.
    std::vector<munge_parameter> walk;
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    initialize_map_action_parameter_iterator(&iterator, action, PARAMETER_NO_LINKS, NONE_TAG, -1);
    while (get_next_map_action_parameter(&iterator, &reference)) {
        // Empty blocks are left out of the copy, so they don't count as values either.
        if (reference.count <= 0) continue;
        munge_parameter copy{reference.tag_code, i16(reference.type), reference.count, {}};
        const u8 *data = map_action_get_parameter_data(&reference);
        copy.data.assign(data, data + i64(reference.count) * map_action_parameter_element_size(reference.type));
        walk.push_back(std::move(copy));
    }

    for (std::size_t at = 0; at < walk.size(); at++) {
        const munge_parameter &list = walk[at];
        if (list.type != parameter_actions) continue;
        if (!munge_operation_known(list.tag_code)) {
            // A tag holds its first character in the top byte, so the bytes are unpacked from high
            // to low.
            const char text[5] = {char(list.tag_code >> 24), char(list.tag_code >> 16), char(list.tag_code >> 8),
                char(list.tag_code), 0};
            debug_trace("bad munger field name %s", text);
            continue;
        }
        const bool takes_value = munge_takes_value(list.tag_code);
        const std::size_t list_at = at;
        for (i32 i = 0; i < list.count; i++) {
            u16 identifier;
            // Goes through list_at because at moves on with each value taken. The copy is needed
            // because the bytes carry no promise of u16 alignment.
            std::memcpy(&identifier, walk[list_at].data.data() + i * 2, 2);
            const munge_parameter *value = nullptr;
            if (takes_value) {
                // When the values run out, the remaining actions in the list are left alone.
                if (at + 1 >= walk.size()) break;
                // The value is taken before the target is looked up, so a missing action still
                // uses up its own and the later pairs stay in step.
                value = &walk[++at];
            }
            const i16 target = find_map_action_by_identifier(identifier);
            if (target >= 0) apply_munge(walk[list_at].tag_code, target, value);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- 'plan', 'miss'

i32 plan_map_action(i16 action)
{
    if (!game_globals) return 0;
    const u16 state = game_globals->game_state;
    if (map_action_has_flag(action, 'plan', -1) && state == 0) return 0;
    if (map_action_has_flag(action, 'deth', -1) && state != 4) return 0;
    if (map_action_has_flag(action, 'over', -1) && state != 5) return 0;
    i32 seconds = 0;
    // The limit is in whole seconds at 30 ticks each: a 'time' of 60 still passes at tick 1800 and
    // fails from 1801.
    if (map_action_get_i32(action, 'time', parameter_integers, &seconds, 0) &&
        i64(game_globals->game_time) > i64(seconds) * 30)
        return 0;
    return MAP_ACTION_SUCCESS;
}

// Succeeds whether or not 'adva' asks for the page to be turned.
i32 mission_text_map_action(i16 action)
{
    if (map_action_has_flag(action, 'adva', -1)) run_hook(&simulation_hooks::turn_mission_text_page, true);
    return MAP_ACTION_SUCCESS;
}

// ---------------------------------------------------------------- 'gene', 'pick'

constexpr i32 UNITS_PER_ORDER = 300;

static i32 subject_indices(i16 action, i16 *indices)
{
    u16 identifiers[MAXIMUM_SCRIPT_SUBJECTS];
    const i32 n = map_action_get_parameters(action, 'subj', parameter_units, identifiers, MAXIMUM_SCRIPT_SUBJECTS);
    return monster_identifiers_to_indices(identifiers, indices, i16(n));
}

i32 general_order_map_action(i16 action)
{
    i32 kind = 0;
    // The kind is passed on as a u16, so a value that doesn't fit is refused instead of being cut
    // down to a different order.
    if (!map_action_get_i32(action, 'type', parameter_integers, &kind, 0) || kind < 0 || kind > 0xFFFF) {
        debug_trace("missing or invalid type field");
        return 0;
    }
    i16 units[MAXIMUM_SCRIPT_SUBJECTS];
    const i32 n = subject_indices(action, units);
    if (n <= 0) {
        debug_trace("missing or invalid subject field");
        return 0;
    }
    const u16 issuer = get_map_action(action)->identifier;
    // Long lists are split over several commands: 650 units go out as 300, 300 and 50.
    for (i32 at = 0; at < n; at += UNITS_PER_ORDER) {
        const i32 batch = n - at < UNITS_PER_ORDER ? n - at : UNITS_PER_ORDER;
        issue_general_order_command(issuer, u16(kind), i16(batch), units + at);
    }
    return MAP_ACTION_SUCCESS;
}

constexpr i32 MAXIMUM_PICK_UP_OBJECTS = 20;

i32 pick_up_map_action(i16 action)
{
    i16 units[MAXIMUM_SCRIPT_SUBJECTS];
    const i32 n = subject_indices(action, units);
    if (n <= 0) {
        debug_trace("no monsters to pick up anything");
        return 0;
    }
    u16 listed[MAXIMUM_PICK_UP_OBJECTS];
    const i32 listed_count = map_action_get_parameters(action, 'obje', parameter_objects, listed, MAXIMUM_PICK_UP_OBJECTS);
    object_order_data orders[MAXIMUM_PICK_UP_OBJECTS];
    i32 objects = 0;
    for (i32 i = 0; i < listed_count; i++) {
        // Through the array's identifier table, as every object list reads
        // them: an identifier's low bits are not its slot, and an item a
        // marker placed keeps the marker's number, below IDENTIFIER_BASE.
        const u16 identifier = listed[i];
        if (identifier == 0 || !object_data_array.identifier_table) continue;
        const u16 index = object_data_array.identifier_table[identifier & 0x7FFF];
        // The table gives a slot, and the checked lookup confirms that the slot holds an object
        // with this identifier; entries that fail are skipped.
        if (index == UNUSED_IDENTIFIER_ENTRY || !get_object_checked(i16(index), identifier)) continue;
        orders[objects++] = object_order_data{0, {0, 0}, index, identifier};
    }
    if (objects == 0) {
        debug_trace("no objects found to pick up");
        return 0;
    }
    const u16 issuer = get_map_action(action)->identifier;
    // The objects are dealt out in turn: with five units and two objects, units 0, 2 and 4 go for
    // the first and 1 and 3 for the second. Even then the action returns 0, not success.
    for (i32 i = 0; i < n; i++) issue_pick_up_command(issuer, &orders[i % objects], 1, &units[i]);
    return 0;
}

// ---------------------------------------------------------------- 'ngty', 'plyc'

static bool team_gone(i16 team)
{
    const team_data *data = get_team_data(team);
    return !data || (data->flags & TEAM_ELIMINATED);
}

// Tests the network game type, a team's standing and the patch level. A parameter that is absent
// sets no condition, and the first that fails ends the test.
i32 net_game_type_map_action(i16 action)
{
    if (!game_globals) return 0;
    i32 types[10];
    const i32 type_count = map_action_get_parameters(action, 'type', parameter_integers, types, 10);
    // One match in the list is enough.
    if (type_count > 0) {
        bool found = false;
        for (i32 i = 0; i < type_count; i++) found |= u32(types[i]) == game_globals->network_game_type;
        if (!found) return 0;
    }
    i32 team = 0;
    if (map_action_get_i32(action, 'team', parameter_integers, &team, 0)) {
        i32 least = 0;
        map_action_get_i32(action, 'scor', parameter_integers, &least, 0);
        // The named team must be in the statistics with at least the 'scor' score, or 0 if none is
        // given. Unless 'ties' is set, each other team must also be gone, so one rival still in
        // play fails the test.
        const bool ties = map_action_has_flag(action, 'ties', -1);
        const team_statistics *teams = get_team_statistics();
        bool found = false;
        for (i16 i = 0; teams && i < get_team_count(); i++) {
            if (teams[i].team_index == team) {
                found = true;
                if (teams[i].score < least) return 0;
            } else if (!ties && !team_gone(teams[i].team_index)) {
                return 0;
            }
        }
        if (!found) return 0;
    }
    i32 patch = 0;
    if (map_action_get_i32(action, 'patc', parameter_integers, &patch, 0) && i32(get_patch_level()) < patch) return 0;
    return MAP_ACTION_SUCCESS;
}

// Compares the teams in play ('tc_') and the players taking part ('pc_') with the limits given;
// all of them must hold. 'pc_>' 1 with 'pc_<' 5 passes for two to four players.
i32 player_count_map_action(i16 action)
{
    const i32 teams = get_teams_in_play();
    i32 players = 0;
    for (i16 i = 0; i < get_player_count(); i++) {
        const player_data *player = get_player_data(i);
        if (player && !(player->flags & PLAYER_NOT_PLAYING)) players++;
    }
    i32 value = 0;
    auto compare = [&](tag code, i32 have, i32 sign) {
        // A comparison that is not given counts as met.
        if (!map_action_get_i32(action, code, parameter_integers, &value, 0)) return true;
        return sign == 0 ? have == value : sign < 0 ? have < value : have > value;
    };
    const bool holds = compare('tc_=', teams, 0) && compare('tc_<', teams, -1) && compare('tc_>', teams, 1) &&
                       compare('pc_=', players, 0) && compare('pc_<', players, -1) && compare('pc_>', players, 1);
    return holds ? MAP_ACTION_SUCCESS : 0;
}

// ---------------------------------------------------------------- 'goal', 'endg'

i32 goal_map_action(i16 action)
{
    i32 team = 0;
    world_point2d points[2];
    if (!map_action_get_i32(action, 'team', parameter_integers, &team, 0) || team < 0 || team > 15) return 0;
    const i32 n = map_action_get_parameters(action, 'poly', parameter_points2d, points, 2);
    // With fewer than two points part of the array is never written.
    if (n >= 2) {
        const i32 area[4] = {points[0].x, points[0].y, points[1].x, points[1].y};
        set_flag_goal_area(i16(team), i16(n), area);
    }
    return 0;
}

constexpr u32 MONSTER_FLAG_NO_CELEBRATION = 0x2000000;

// Names the winner, ends the game and, with 'noce', flags the winning side's monsters. It does
// nothing when the winning team is already 0.
i32 end_game_map_action(i16 action)
{
    if (!game_globals || game_globals->winning_team == 0) return 0;
    const bool lightning = map_action_has_flag(action, 'ligh', -1);
    // The default winner is 0 with 'ligh' and 1 without; a 'team' parameter overrides either.
    game_globals->winning_team = lightning ? 0 : 1;
    i32 team = 0;
    if (map_action_get_i32(action, 'team', parameter_integers, &team, 0)) game_globals->winning_team = u16(team);
    force_standings_update();
    end_game(0);
    // Written after end_game, so this result stands over any set there: 2 with 'fail', otherwise
    // 1. Without 'ligh' the result is left as it was.
    if (lightning) game_globals->result = map_action_has_flag(action, 'fail', -1) ? 2 : 1;
    if (map_action_has_flag(action, 'noce', -1)) {
        // Walks the slots up to the highest in use; empty ones give null and are skipped.
        for (i16 i = 0; i < monster_data_array.high_index; i++) {
            monster_data *monster = get_monster(i);
            if (monster && monster->team == i16(game_globals->winning_team))
                monster->flags |= MONSTER_FLAG_NO_CELEBRATION;
        }
    }
    debug_trace("team %d victory (endgame_state==#%d", game_globals->winning_team, game_globals->result);
    return 0;
}
