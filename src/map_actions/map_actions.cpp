/*
 * Runs a map's scripted actions. A periodic update triggers the active actions whose time has
 * come; a trigger checks conditions, runs the procedure for the action's type and hands back
 * result bits that decide whether it stays active. Actions affect one another through lists of
 * identifiers kept in their parameters. Records live in a data array and parameters in one shared
 * buffer, both filled by the loader. The order is initialize_map_actions once, then for each map
 * initialize_map_actions_for_new_map, map_actions_load and resolve_map_action_parameters. Chains
 * and procedures may delete actions, so records are fetched again by index and identifier after
 * they run.
 */
#include "map_actions/map_actions.h"

#include <cstdio>
#include <cstring>

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "map_actions/action_procs.h"
#include "map_actions/attack_ai.h"
#include "map_actions/map_action_parameters.h"
#include "units/spatial_groups.h"

data_array map_action_data_array = {"map action", MAXIMUM_MAP_ACTIONS, i16(sizeof(map_action)), 0};

// Null until initialize_map_actions succeeds, and kept from map to map. Its valid field is 1
// between initialize_map_actions_for_new_map and dispose_map_actions, and marks the span in which
// the parameter buffer may be used.
static map_action_globals *globals_block = nullptr;

static constexpr tag NAME_TAG = 'name';
static constexpr const char *UNNAMED_ACTION = "<unnamed action>";

map_action_globals *get_map_action_globals() { return globals_block; }

// Out-of-range indices give null, and callers lean on this: the -1 that
// find_map_action_by_identifier returns for an unknown identifier can be passed straight in. A
// negative high_index is treated as an array not ready for use.
map_action *get_map_action(i16 index)
{
    if (index < 0 || index >= MAXIMUM_MAP_ACTIONS || !map_action_data_array.elements ||
        map_action_data_array.high_index < 0)
        return nullptr;
    return static_cast<map_action *>(get_data_array_element(&map_action_data_array, index));
}

// The low 15 bits select the table entry, so 0x8005 looks at entry 5. The record found must then
// hold the same full identifier, otherwise the lookup gives -1.
i16 find_map_action_by_identifier(u16 identifier)
{
    if (identifier < IDENTIFIER_BASE || !map_action_data_array.identifier_table ||
        map_action_data_array.high_index < 0)
        return -1;
    const u16 index = map_action_data_array.identifier_table[identifier & 0x7FFF];
    if (index == UNUSED_IDENTIFIER_ENTRY) return -1;
    const map_action *action = get_map_action(i16(index));
    return action && action->identifier == identifier ? i16(index) : i16(-1);
}

static u32 game_time_now() { return game_globals ? game_globals->game_time : 0; }

// An action is still the one a caller started with only while its slot holds
// the same identifier: procedures may delete actions and make new ones.
static map_action *still_there(i16 index, u16 identifier)
{
    map_action *action = get_map_action(index);
    return action && action->identifier == identifier ? action : nullptr;
}

// ---------------------------------------------------------------- lists

void for_each_listed_map_action(map_action_operation operation, const u16 *identifiers, i32 count)
{
    // The cap matches the size of the local arrays that callers fill through copy_list.
    if (count > MAXIMUM_LISTED_MAP_ACTIONS) count = MAXIMUM_LISTED_MAP_ACTIONS;
    for (i32 i = 0; i < count; i++) {
        // Each identifier is looked up just before its turn, not all at once beforehand, so an
        // action deleted by an earlier operation in the same list is skipped.
        const i16 index = find_map_action_by_identifier(identifiers[i]);
        if (index >= 0) operation(index);
    }
}

// Up to the first 30 identifiers of a type-3 parameter, copied out because
// what they trigger may move the parameter.
static i32 copy_list(const map_action_parameter_reference *reference, u16 *identifiers)
{
    const i32 count = reference->count < MAXIMUM_LISTED_MAP_ACTIONS ? reference->count : MAXIMUM_LISTED_MAP_ACTIONS;
    // Identifiers are two bytes each. The destination must have room for
    // MAXIMUM_LISTED_MAP_ACTIONS of them.
    std::memcpy(identifiers, map_action_get_parameter_data(reference), std::size_t(count) * 2);
    return count;
}

// Uses the first matching parameter, which may come through a link. The return value tells whether
// such a parameter exists, not whether an operation ran: an empty list still gives 1.
i32 for_each_map_action_in_parameter(map_action_operation operation, i16 action, tag parameter_tag)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, action, PARAMETER_EMPTY_TOO, parameter_tag, parameter_actions))
        return 0;
    u16 identifiers[MAXIMUM_LISTED_MAP_ACTIONS];
    const i32 count = copy_list(&reference, identifiers);
    for_each_listed_map_action(operation, identifiers, count);
    return 1;
}

// With all false, asks whether at least one listed action has succeeded; with all true, whether
// none has failed to. Identifiers that no longer resolve are passed over, so an empty list, or one
// whose actions are all gone, gives 0 for the first question and 1 for the second.
i32 map_action_list_succeeded(const u16 *identifiers, i32 count, bool all)
{
    for (i32 i = 0; i < count; i++) {
        const map_action *action = get_map_action(find_map_action_by_identifier(identifiers[i]));
        if (!action) continue;
        const bool succeeded = (action->flags & MAP_ACTION_SUCCEEDED) != 0;
        if (!all && succeeded) return 1;
        if (all && !succeeded) return 0;
    }
    return all ? 1 : 0;
}

// Applies, in parameter order, first_operation to the lists of the action's
// own first_tag parameters and second_operation to those of second_tag. The
// walk ends early when the action goes away under it.
static void walk_chains(i16 index, tag first_tag, map_action_operation first_operation, tag second_tag,
    map_action_operation second_operation)
{
    const map_action *action = get_map_action(index);
    if (!action) return;
    const u16 identifier = action->identifier;
    for (i16 ordinal = 0;; ordinal++) {
        // Fetched again on each round because the operations just run may have deleted this action
        // or changed its parameters. The count and the header are therefore read afresh too, and
        // no header pointer is kept across a chain.
        action = still_there(index, identifier);
        if (!action || ordinal >= action->parameter_count) return;
        const map_action_parameter_header *header = get_map_action_parameter_header(index, ordinal);
        if (!header) return;
        if (header->type != parameter_actions || header->count == 0) continue;
        map_action_operation operation = header->tag_code == first_tag    ? first_operation
                                         : header->tag_code == second_tag ? second_operation
                                                                          : nullptr;
        // A tag that matches neither argument ends up here, and so does a tag passed with a null
        // operation, which lets a caller walk a single kind of list.
        if (!operation) continue;
        // Built by hand from the header, as the ordinal already names the parameter and no search
        // is needed.
        const map_action_parameter_reference reference = {header->tag_code, header->type, i16(header->count), index,
            ordinal};
        u16 identifiers[MAXIMUM_LISTED_MAP_ACTIONS];
        const i32 count = copy_list(&reference, identifiers);
        for_each_listed_map_action(operation, identifiers, count);
    }
}

// Adapts trigger_map_action to the operation signature by dropping its result. An action triggered
// this way gets no map_action_succeed or map_action_fail call from here, unlike one triggered by
// the update.
static void trigger_operation(i16 index) { trigger_map_action(index); }

// ---------------------------------------------------------------- engine

void schedule_map_action(i16 index, bool first)
{
    map_action *action = get_map_action(index);
    if (!action) return;
    const u32 now = game_time_now();
    // Without the matching flag the action is due at once, whatever its delay fields hold. first
    // selects between the delay after activation and the delay between repeats.
    if (!(action->flags & (first ? MAP_ACTION_DELAY_FIRST : MAP_ACTION_DELAY_REPEAT))) {
        action->next_time = now;
        return;
    }
    // The random part is a 16-bit fraction of random_delay. At time 1000 with delay 60,
    // random_delay 30 and a random value of 32768, it is (32768 * 30) >> 16 = 15, so the action is
    // due at 1075. No random number is drawn when random_delay is 0.
    const u64 r = action->random_delay >= 1 ? global_random() : 0;
    const u64 next = u64(now) + action->delay + ((r * action->random_delay) >> 16);
    // The sum is made in 64 bits and held at the largest u32. If it wrapped, a very long delay
    // would come out as a time already past.
    action->next_time = next > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(next);
}

// Does nothing for an action that is already active, so activating it twice neither repeats its
// chains nor restarts its delay. An activate-once action is also refused after its first
// activation, since WAS_ACTIVATED stays set through deactivation.
void activate_map_action(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action || (action->flags & MAP_ACTION_ACTIVE)) return;
    if ((action->flags & MAP_ACTION_ACTIVATE_ONCE) && (action->flags & MAP_ACTION_WAS_ACTIVATED)) return;
    // Marked active before the chains run, so that a chain leading back here stops.
    action->flags |= MAP_ACTION_ACTIVE | MAP_ACTION_WAS_ACTIVATED | MAP_ACTION_NOT_YET_EXECUTED;
    const u16 identifier = action->identifier;
    walk_chains(index, 'aoca', activate_map_action, 'aoed', deactivate_map_action);
    // Scheduling comes after the chains, and just for the same action: a chain may have deleted it
    // and its slot may hold another.
    if (still_there(index, identifier)) schedule_map_action(index, true);
}

void deactivate_map_action(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action || !(action->flags & MAP_ACTION_ACTIVE)) return;
    // Cleared before the chains run, so that a 'doed' list leading back here meets the guard above
    // and stops. A 'doca' list naming this action can turn it on again.
    action->flags &= ~MAP_ACTION_ACTIVE;
    walk_chains(index, 'doca', activate_map_action, 'doed', deactivate_map_action);
}

// Records success and runs the success chains. The flag is set first, so actions reached through
// the chains already see this one as succeeded when they test their 'prer' and 'inhi' lists.
void map_action_succeed(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action) return;
    debug_trace("succeeded");
    action->flags |= MAP_ACTION_SUCCEEDED;
    const u16 identifier = action->identifier;
    walk_chains(index, 'soca', activate_map_action, 'soed', deactivate_map_action);
    action = still_there(index, identifier);
    // Mode 2 means active until success, so it ends here even when success is reported by a caller
    // other than the update. When the update then deactivates it as well, the second call finds it
    // inactive and returns.
    if (action && action->mode == 2) deactivate_map_action(index);
}

// The counterpart of map_action_succeed: it withdraws an earlier success before running the
// failure chains. It does not deactivate; the update decides that from the mode.
void map_action_fail(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action) return;
    action->flags &= ~MAP_ACTION_SUCCEEDED;
    walk_chains(index, 'foca', activate_map_action, 'foed', deactivate_map_action);
}

// Runs the error chains and leaves the success and active flags as they are.
void map_action_error(i16 index)
{
    if (!get_map_action(index)) return;
    debug_trace("had an error");
    walk_chains(index, 'reca', activate_map_action, 'reed', deactivate_map_action);
}

// Calls the procedure for the action's type and returns its result bits unchanged, or 0 when there
// is no action, type or procedure to run.
i32 execute_map_action(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action) return 0;
    if (action->type == NONE_TAG) {
        debug_trace("can't execute NULL actions");
        return 0;
    }
    const map_action_procedure procedure = get_map_action_procedure(action->type);
    if (!procedure) {
        debug_trace("couldn't locate action tag '%s'.", "");
        return 0;
    }
    const u16 identifier = action->identifier;
    const i32 result = procedure(index);
    // The success flag is dropped whatever the procedure returned. The update sets it again
    // through map_action_succeed, which is why that call must come after execution. The procedure
    // may have deleted its own action, hence the check.
    if ((action = still_there(index, identifier))) action->flags &= ~(MAP_ACTION_SUCCEEDED | MAP_ACTION_NOT_YET_EXECUTED);
    return result;
}

// Tests the conditions, runs the chains that precede execution, then executes. The result has
// MAP_ACTION_RAN set if the conditions let it through; 0 means it was blocked or refused. It does
// not look at the active flag or the due time, so an 'isrt' list can trigger an inactive action.
i32 trigger_map_action(i16 index)
{
    map_action_globals *g = globals_block;
    const map_action *action = get_map_action(index);
    if (!action || !g) return 0;
    if (g->trigger_depth >= MAXIMUM_MAP_ACTION_TRIGGER_DEPTH) {
        debug_trace("recursion limit is #%d", MAXIMUM_MAP_ACTION_TRIGGER_DEPTH);
        return 0;
    }
    // The stack holds the actions whose triggers are still in progress. Meeting the same index
    // again means a cycle, such as A triggering B triggering A, and the inner trigger is refused.
    for (i16 i = 0; i < g->trigger_depth; i++) {
        if (g->trigger_stack[i] == index) {
            debug_trace("no trigger recursion");
            return 0;
        }
    }
    // From here to the decrement at the end there must be no early return, or the entry would stay
    // on the stack and this action would be refused from then on.
    g->trigger_stack[g->trigger_depth++] = index;

    bool inhibited = false, missing = false;
    map_action_parameter_iterator iterator;
    map_action_parameter_reference reference;
    initialize_map_action_parameter_iterator(&iterator, index, PARAMETER_NO_LINKS, NONE_TAG, parameter_actions);
    while (get_next_map_action_parameter(&iterator, &reference)) {
        if (reference.tag_code != 'inhi' && reference.tag_code != 'prer') continue;
        u16 identifiers[MAXIMUM_LISTED_MAP_ACTIONS];
        const i32 count = copy_list(&reference, identifiers);
        // One succeeded action in an 'inhi' list is enough to block, and one in a 'prer' list is
        // enough to satisfy it. Several 'prer' parameters must each be satisfied, so alternatives
        // go in one list and joint requirements in separate ones. A 'prer' list whose actions are
        // all gone counts as not satisfied.
        const bool any = map_action_list_succeeded(identifiers, count, false) != 0;
        if (reference.tag_code == 'inhi' && any) {
            inhibited = true;
            break;
        }
        if (reference.tag_code == 'prer' && !any) {
            missing = true;
            break;
        }
    }

    i32 result = 0;
    if (!inhibited && !missing) {
        // 'eoca' and 'toca' both activate; 'isrt' triggers.
        const u16 identifier = action->identifier;
        // Same walk as walk_chains, with the same need to fetch the action and header again each
        // round, but for three tags. These lists run before the action's own procedure.
        for (i16 ordinal = 0;; ordinal++) {
            const map_action *self = still_there(index, identifier);
            if (!self || ordinal >= self->parameter_count) break;
            const map_action_parameter_header *header = get_map_action_parameter_header(index, ordinal);
            if (!header) break;
            if (header->type != parameter_actions || header->count == 0) continue;
            const tag code = header->tag_code;
            if (code != 'eoca' && code != 'toca' && code != 'isrt') continue;
            const map_action_parameter_reference list = {code, header->type, i16(header->count), index, ordinal};
            u16 identifiers[MAXIMUM_LISTED_MAP_ACTIONS];
            const i32 count = copy_list(&list, identifiers);
            for_each_listed_map_action(code == 'isrt' ? trigger_operation : activate_map_action, identifiers, count);
        }
        // The ran bit is added even when execution returned 0, so an action without a usable
        // procedure counts as run without success and takes the failure path in the update.
        result = execute_map_action(index) | MAP_ACTION_RAN;
    } else {
        debug_trace(inhibited ? "inhibited" : "missing prerequisites");
        // A blocked action still signals why: 'acin' lists are activated when inhibited, 'acmp'
        // lists when a prerequisite is missing.
        walk_chains(index, inhibited ? 'acin' : 'acmp', activate_map_action, NONE_TAG, nullptr);
    }
    g->trigger_depth--;
    return result;
}

// Decides from one trigger's result whether the action is switched off. Mode 1 stops after a run,
// 2 after a success, 4 after a run without success, and 3 is never stopped here. Other modes, 0
// among them, stop after one attempt even if it was blocked. A blocked mode 1 action gives result
// 0, so it stays active and is tried again.
static bool mode_deactivates(i16 mode, i32 result)
{
    const bool ran = (result & MAP_ACTION_RAN) != 0, succeeded = (result & MAP_ACTION_SUCCESS) != 0;
    switch (mode) {
    case 1: return ran;
    case 2: return ran && succeeded;
    case 3: return false;
    case 4: return ran && !succeeded;
    default: return true;
    }
}

void map_actions_update()
{
    map_action_globals *g = globals_block;
    if (!g || !g->valid) return;
    const u32 now = game_time_now();
    // Works on one tick in eight, at times 3, 11, 19 and so on, and also at time 0. A due time
    // between two of these waits for the next one.
    if (now != 0 && (now & 7) != 3) return;

    // Initial activation waits for the first update instead of happening during loading, so that
    // the chains it sets off find all the map's actions in place.
    if (!g->started) {
        for (i16 i = 0; i < map_action_data_array.high_index; i++) {
            const map_action *action = get_map_action(i);
            if (action && (action->flags & MAP_ACTION_INITIALLY_ACTIVE)) activate_map_action(i);
        }
        g->started = 1;
    }
    build_spatial_groups();
    reset_attack_ai_requests();

    if (game_globals && game_globals->game_kind == game_kind_demo) {
        const i32 count = get_attack_ai_demo_script_count();
        // In a demo the actions are not triggered; the attack scripts take turns instead. With
        // three scripts, time 11 gives step 1 % 3 = 1 and time 27 gives 3 % 3 = 0.
        if (count > 0) attack_ai_demo_step(i16((now >> 3) % u32(count)));
    } else {
        // high_index is read again on each round, so an action created during the pass in a later
        // slot can still be reached in the same pass.
        for (i16 i = 0; i < map_action_data_array.high_index; i++) {
            const map_action *action = get_map_action(i);
            if (!action || !(action->flags & MAP_ACTION_ACTIVE) || action->next_time > now) continue;
            const u16 identifier = action->identifier;
            const i32 result = trigger_map_action(i);
            if (!still_there(i, identifier)) continue;
            // A blocked trigger has no ran bit and so counts as neither success nor failure: the
            // success flag and the chains of both kinds are left alone.
            if (result & MAP_ACTION_RAN) {
                if (result & MAP_ACTION_SUCCESS) map_action_succeed(i);
                else map_action_fail(i);
            }
            action = still_there(i, identifier);
            if (!action) continue;
            // The success or failure chains have run by now and may have deleted the action, hence
            // the second check. A procedure can end its action in any mode by returning the
            // finished bit; otherwise the mode decides, and what stays active gets its next due
            // time.
            if ((result & MAP_ACTION_FINISHED) || mode_deactivates(action->mode, result)) deactivate_map_action(i);
            else schedule_map_action(i, false);
        }
    }
    update_attack_ai();
}

// ---------------------------------------------------------------- parameters by action type

void for_each_map_action_parameter(tag action_type, i16 parameter_type, map_action_parameter_visit visit,
    void *context)
{
    if (!globals_block || !globals_block->valid) return;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action || action->type != action_type) continue;
        map_action_parameter_iterator iterator;
        map_action_parameter_reference reference;
        initialize_map_action_parameter_iterator(&iterator, i, 0, NONE_TAG, parameter_type);
        while (get_next_map_action_parameter(&iterator, &reference))
            visit(map_action_get_parameter_data(&reference), reference.count, context);
    }
}

// ---------------------------------------------------------------- loading

// One bit per 4-byte unit of the parameter area: where headers start, and
// which units some action's block already holds.
static u32 header_starts[MAP_ACTION_PARAMETER_BUFFER_SIZE / 4 / 32];
static u32 claimed_units[MAP_ACTION_PARAMETER_BUFFER_SIZE / 4 / 32];
// One bit for each value of an identifier's low 15 bits, used during loading to refuse duplicates.
static u32 identifiers_seen[32768 / 32];

// Bit n lives in word n / 32, so n = 37 is bit 5 of word 1. The caller keeps n within the array.
static bool test_bit(const u32 *bits, i64 n) { return (bits[n >> 5] >> (n & 31)) & 1; }
static void set_bit(u32 *bits, i64 n) { bits[n >> 5] |= 1u << (n & 31); }

// Always returns false, so the loader can report the reason and return 0 in one statement.
static bool refuse_block(const char *why, i32 value)
{
    report_error(error_data_corrupted, "map_actions", __LINE__, "map action block refused: %s (#%d).", why, value);
    return false;
}

// Walks the area (swapping each header and its elements from big-endian when
// asked) and marks where headers start; false when it does not tile.
static bool walk_parameter_area(u8 *area, i64 size, bool swap)
{
    std::memset(header_starts, 0, sizeof(header_starts));
    i64 position = 0;
    while (position < size) {
        // The header must fit before it is read, and further down its elements must fit before
        // they are swapped, so neither step goes past the area.
        if (position + MAP_ACTION_PARAMETER_HEADER_SIZE > size) return false;
        auto *header = reinterpret_cast<map_action_parameter_header *>(area + position);
        if (swap) byte_swap_data("map action parameter header", header, sizeof(*header), 1,
            map_action_parameter_header_descriptor);
        const i32 element = map_action_parameter_element_size(header->type);
        if (element < 0) return false;
        // Three parameter_actions elements take 6 bytes, padded to 8; with the header the next
        // parameter starts 16 bytes on. Since every step is a multiple of 4, one bit per 4-byte
        // unit is enough to mark the headers.
        const i64 data = padded_parameter_bytes(i32(header->count) * element);
        if (position + MAP_ACTION_PARAMETER_HEADER_SIZE + data > size) return false;
        set_bit(header_starts, position >> 2);
        if (swap && header->count > 0 && element > 1)
            byte_swap_data("map action parameter data", area + position + MAP_ACTION_PARAMETER_HEADER_SIZE, element,
                header->count, map_action_parameter_element_descriptor(header->type));
        position += MAP_ACTION_PARAMETER_HEADER_SIZE + data;
    }
    return true;
}

// Relies on walk_parameter_area having accepted the same area first: header_starts must be filled,
// the headers in host order and their types known. The block must start on a marked header, hold
// exactly parameter_count parameters and end exactly at its stated size.
static bool action_block_is_sound(const map_action *action, const u8 *area, i64 size)
{
    const i64 offset = action->parameter_offset, bytes = action->parameter_bytes;
    if (action->parameter_count < 0 || bytes < 0 || offset < 0 || offset + bytes > size) return false;
    if (bytes == 0) return action->parameter_count == 0;
    if ((offset & 3) || !test_bit(header_starts, offset >> 2)) return false;
    i64 position = offset;
    for (i32 n = 0; n < action->parameter_count; n++) {
        if (position + MAP_ACTION_PARAMETER_HEADER_SIZE > offset + bytes) return false;
        const auto *header = reinterpret_cast<const map_action_parameter_header *>(area + position);
        position += MAP_ACTION_PARAMETER_HEADER_SIZE +
                    padded_parameter_bytes(i32(header->count) * map_action_parameter_element_size(header->type));
    }
    if (position != offset + bytes) return false;
    // Claims the block's units. A unit already taken means two actions share parameter bytes, and
    // resizing or deleting one would then damage the other.
    for (i64 unit = offset >> 2; unit < (offset + bytes) >> 2; unit++) {
        if (test_bit(claimed_units, unit)) return false;
        set_bit(claimed_units, unit);
    }
    return true;
}

// The data is count records followed directly by the parameter area. It is swapped in place when
// asked, so the caller's copy changes even if the block is then refused. Returns 1 on success,
// also for an empty block, and 0 otherwise.
i32 map_actions_load(i32 count, i32 size, void *data, bool swap)
{
    map_action_globals *g = globals_block;
    if (count == 0 && size == 0) return 1;
    if (count < 0 || count > MAXIMUM_MAP_ACTIONS) return refuse_block("action count", count);
    if (size < 0 || i64(size) < i64(MAP_ACTION_RECORD_SIZE) * count) return refuse_block("block size", size);
    const i64 area_size = i64(size) - i64(MAP_ACTION_RECORD_SIZE) * count;
    // Must come before walk_parameter_area, because the bitmaps have just enough bits for an area
    // of this size.
    if (area_size > MAP_ACTION_PARAMETER_BUFFER_SIZE) return refuse_block("parameter area size", i32(area_size));
    if (!data || !g || !g->parameter_buffer) return refuse_block("no map loading", size);

    auto *records = static_cast<map_action *>(data);
    u8 *area = static_cast<u8 *>(data) + i64(MAP_ACTION_RECORD_SIZE) * count;
    if (swap) byte_swap_data("map action", records, MAP_ACTION_RECORD_SIZE, count, map_action_descriptor);
    if (!walk_parameter_area(area, area_size, swap)) return refuse_block("parameter area", i32(area_size));

    std::memset(claimed_units, 0, sizeof(claimed_units));
    std::memset(identifiers_seen, 0, sizeof(identifiers_seen));
    for (i32 i = 0; i < count; i++) {
        const map_action &action = records[i];
        if (action.identifier < IDENTIFIER_BASE || action.identifier > MAXIMUM_STORED_MAP_ACTION_IDENTIFIER ||
            test_bit(identifiers_seen, action.identifier & 0x7FFF))
            return refuse_block("action identifier", action.identifier);
        set_bit(identifiers_seen, action.identifier & 0x7FFF);
        if (action.mode < 0 || action.mode > MAXIMUM_MAP_ACTION_MODE) return refuse_block("action mode", action.mode);
        if (!action_block_is_sound(&action, area, area_size)) return refuse_block("action parameters", i);
    }

    // The live buffer and array are touched after all records have passed, so a refused block
    // leaves them as they were. The area goes to the start of the buffer, which keeps the stored
    // parameter offsets right but overwrites what was there.
    std::memcpy(g->parameter_buffer, area, std::size_t(area_size));
    g->used_bytes = i32(area_size);
    add_data_array_elements(&map_action_data_array, records, count);
    return 1;
}

// Replaces definition tags by definition indices in place. Both are four bytes, so no parameter
// changes size. It must run once per load: a second pass would take the indices for tags. Tags
// that are empty, unknown or not ready become -1, and so do all elements of a parameter_cleared
// parameter.
void resolve_map_action_parameters()
{
    if (!globals_block || !globals_block->valid) return;
    for (i16 i = 0; i < map_action_data_array.high_index; i++) {
        const map_action *action = get_map_action(i);
        if (!action) continue;
        map_action_parameter_iterator iterator;
        map_action_parameter_reference reference;
        // Links are not followed, so each parameter is converted through its owner alone and not
        // again through the actions that link to it.
        initialize_map_action_parameter_iterator(&iterator, i, PARAMETER_NO_LINKS | PARAMETER_EMPTY_TOO, NONE_TAG, -1);
        while (get_next_map_action_parameter(&iterator, &reference)) {
            tag group_tag;
            switch (reference.type) {
            case parameter_projectile_groups: group_tag = 'prgr'; break;
            case parameter_sounds: group_tag = 'soun'; break;
            case parameter_projectiles: group_tag = 'proj'; break;
            case parameter_scenery: group_tag = 'scen'; break;
            case parameter_cleared: group_tag = NONE_TAG; break;
            default: continue;
            }
            u8 *elements = map_action_get_parameter_data(&reference);
            definition_group *group = group_tag == NONE_TAG ? nullptr : find_definition_group(group_tag);
            for (i32 e = 0; e < reference.count; e++) {
                tag stored;
                std::memcpy(&stored, elements + 4 * e, 4);
                i32 index = -1;
                if (group && stored != NONE_TAG) {
                    const i16 found = get_definition_index(group, stored);
                    if (found >= 0 && definition_is_ready(group, found)) index = found;
                }
                std::memcpy(elements + 4 * e, &index, 4);
            }
        }
    }
}

// ---------------------------------------------------------------- lifecycle

void initialize_map_actions()
{
    globals_block = static_cast<map_action_globals *>(allocate_pointer(sizeof(map_action_globals)));
    if (!globals_block) {
        report_error(error_out_of_memory, "map_actions", __LINE__, "couldn't allocate #%d bytes for map_action_globals",
            i32(sizeof(map_action_globals)));
        return;
    }
    // Zeroing also sets valid to 0, which keeps the update and the other map-dependent functions
    // idle until a map is set up.
    std::memset(globals_block, 0, sizeof(*globals_block));
    initialize_spatial_groups();
    initialize_attack_ai();
    check_map_action_types();
    allocate_data_array_with_identifiers(&map_action_data_array);
}

void initialize_map_actions_for_new_map()
{
    map_action_globals *g = globals_block;
    if (!g) return;
    // A map still in place is disposed of first. This frees its buffer, and it also leaves valid
    // at 0 should the allocation below fail.
    if (g->valid) dispose_map_actions();
    g->parameter_buffer = static_cast<u8 *>(allocate_pointer(MAP_ACTION_PARAMETER_BUFFER_SIZE));
    if (!g->parameter_buffer) {
        report_error(error_out_of_memory, "map_actions", __LINE__, "couldn't allocate #%d bytes for parameter buffer",
            MAP_ACTION_PARAMETER_BUFFER_SIZE);
        return;
    }
    std::memset(g->parameter_buffer, 0, MAP_ACTION_PARAMETER_BUFFER_SIZE);
    initialize_spatial_groups_for_new_map();
    initialize_attack_ai_for_new_map();
    make_data_array_valid(&map_action_data_array);
    g->valid = 1;
    // Makes the next update activate the new map's initially active actions.
    g->started = 0;
    g->used_bytes = 0;
    g->buffer_size = MAP_ACTION_PARAMETER_BUFFER_SIZE;
    g->trigger_depth = 0;
}

// Frees what belongs to the map and keeps the globals for the next one. A second call finds valid
// at 0 and does nothing.
void dispose_map_actions()
{
    map_action_globals *g = globals_block;
    if (!g || !g->valid) return;
    dispose_pointer(g->parameter_buffer);
    g->parameter_buffer = nullptr;
    make_data_array_invalid(&map_action_data_array);
    g->valid = 0;
    g->used_bytes = 0;
}

// ---------------------------------------------------------------- record operations

i16 new_map_action(i16 template_index)
{
    map_action_globals *g = globals_block;
    if (!g || !g->valid) return -1;
    const i16 index = new_data_array_element(&map_action_data_array);
    if (index < 0) return -1;
    map_action *action = get_map_action(index);
    action->type = NONE_TAG;
    // The new block is empty and sits at the end of the used part of the buffer, where it can
    // grow.
    action->parameter_offset = g->used_bytes;
    // Adding an element may hand out the very slot the template index names; the new record is
    // then not its own template.
    const map_action *model = template_index != index ? get_map_action(template_index) : nullptr;
    if (model) {
        if (!resize_map_action_parameters(index, model->parameter_bytes)) {
            // Without room for the parameters the half-made record is removed again, so the caller
            // sees either a complete copy or -1.
            delete_data_array_element(&map_action_data_array, index);
            return -1;
        }
        // Both offsets are read from the records after the resize, as resizing may move blocks
        // within the buffer.
        std::memcpy(g->parameter_buffer + action->parameter_offset, g->parameter_buffer + model->parameter_offset,
            std::size_t(model->parameter_bytes));
        // The whole record is copied over next, so the identifier and the offset of the new block
        // are saved and put back. The rest is taken as it stands, including the flags and due
        // time: a copy of an active action is active too.
        const u16 identifier = action->identifier;
        const i32 offset = action->parameter_offset;
        *action = *model;
        action->identifier = identifier;
        action->parameter_offset = offset;
    }
    return index;
}

i16 create_map_action(i16 template_index)
{
    // A copy brings its template's name along with the other parameters, so the default name is
    // given just when there is no template. This is asked before the new element exists, because
    // the new slot could otherwise be mistaken for the template.
    const bool named = get_map_action(template_index) != nullptr;
    const i16 index = new_map_action(template_index);
    if (index >= 0 && !named) set_map_action_name(index, "new action");
    return index;
}

void delete_map_action(i16 index)
{
    map_action *action = get_map_action(index);
    if (!action) return;
    // The parameter space is given up while the record still exists, since the resize finds the
    // block through it.
    resize_map_action_parameters(index, 0);
    action->parameter_count = 0;
    delete_data_array_element(&map_action_data_array, index);
}

tag get_map_action_type(i16 index)
{
    const map_action *action = get_map_action(index);
    return action ? action->type : NONE_TAG;
}

void set_map_action_type(i16 index, tag type)
{
    if (map_action *action = get_map_action(index)) action->type = type;
}

// Identifiers above 32767 come back negative, for example 0x8005 as -32763. Cast to u16 before
// looking one up; -1 means no such action.
i16 get_map_action_identifier(i16 index)
{
    const map_action *action = get_map_action(index);
    return action ? i16(action->identifier) : i16(-1);
}

// Text longer than the form allows is cut short. The count includes the terminating zero, which
// get_map_action_name looks for: "door" is stored as 5 bytes. The local copy also allows text to
// point into the parameter buffer, which the write may rearrange.
void set_map_action_name(i16 index, const char *text)
{
    const std::size_t length = strnlen(text, MAP_ACTION_FORM_TEXT_SIZE - 1);
    char name[MAP_ACTION_FORM_TEXT_SIZE];
    std::memcpy(name, text, length);
    name[length] = 0;
    map_action_set_parameter(index, NAME_TAG, parameter_bytes, i32(length + 1), name);
}

// Links are not followed, so a linked action's name is not taken for this one's. The result may
// point into the parameter buffer and should be used before the next parameter write.
const char *get_map_action_name(i16 index)
{
    map_action_parameter_reference reference;
    if (!map_action_find_parameter(&reference, index, PARAMETER_NO_LINKS, NAME_TAG, parameter_bytes))
        return UNNAMED_ACTION;
    const char *text = reinterpret_cast<const char *>(map_action_get_parameter_data(&reference));
    // A name the map does not end inside its parameter is not read on.
    return text && std::memchr(text, 0, std::size_t(reference.count)) ? text : UNNAMED_ACTION;
}

// Ticks as seconds to two places, rounded to the nearest hundredth (a tick count
// never falls on a half), in integers like the rest of the engine.
static void print_seconds(char *out, u64 ticks)
{
    // Time runs at 30 ticks a second. 50 ticks give (5000 + 15) / 30 = 167, printed as 1.67.
    const u64 hundredths = (ticks * 100 + 15) / 30;
    std::snprintf(out, MAP_ACTION_FORM_TEXT_SIZE, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
}

// Seconds as an exact decimal, to ticks truncated; negatives and nonsense are 0.
static u64 parse_seconds(const char *text)
{
    while (*text == ' ') text++;
    u64 whole = 0, fraction = 0, scale = 1;
    // Digits stop counting once the value reaches the u32 limit, so a long row of digits cannot
    // overflow the 64-bit arithmetic.
    for (; *text >= '0' && *text <= '9'; text++)
        if (whole < 0xFFFFFFFFull) whole = whole * 10 + u64(*text - '0');
    if (*text == '.') {
        for (text++; *text >= '0' && *text <= '9'; text++) {
            // Nine decimals are kept; later ones are read past without effect.
            if (scale < 1000000000ull) {
                fraction = fraction * 10 + u64(*text - '0');
                scale *= 10;
            }
        }
    }
    // "2.5" gives whole 2, fraction 5 and scale 10: 60 + 150 / 10 = 75 ticks. Text that does not
    // start with a number, such as "-1", leaves all parts at their start values and gives 0.
    const u64 ticks = whole * 30 + fraction * 30 / scale;
    return ticks > 0xFFFFFFFFull ? 0xFFFFFFFFull : ticks;
}

// Fills the editable text form of an action, the reverse of map_action_from_form. The form is left
// untouched when the action does not exist.
void map_action_to_form(i16 index, map_action_form *form)
{
    const map_action *action = get_map_action(index);
    if (!action) return;
    form->mode = action->mode;
    form->activate_once = action->flags & MAP_ACTION_ACTIVATE_ONCE;
    form->initially_active = action->flags & MAP_ACTION_INITIALLY_ACTIVE;
    form->delay_first = action->flags & MAP_ACTION_DELAY_FIRST;
    form->delay_repeat = action->flags & MAP_ACTION_DELAY_REPEAT;
    std::snprintf(form->name, sizeof(form->name), "%s", get_map_action_name(index));
    if (action->type == NONE_TAG) {
        form->type[0] = 0;
    } else {
        // The tag's highest byte is its first character.
        for (i32 i = 0; i < 4; i++) form->type[i] = char(action->type >> (24 - 8 * i));
        form->type[4] = 0;
    }
    print_seconds(form->delay, action->delay);
    // The form shows the longest delay, not the random part: delay 60 and random_delay 30 appear
    // as 2.00 and 3.00. The sum is made in 64 bits so that it cannot wrap.
    print_seconds(form->maximum_delay, u64(action->delay) + action->random_delay);
}

void map_action_from_form(i16 index, const map_action_form *form)
{
    map_action *action = get_map_action(index);
    if (!action) return;
    action->mode = form->mode < 0 ? i16(0) : form->mode > MAXIMUM_MAP_ACTION_MODE ? MAXIMUM_MAP_ACTION_MODE : form->mode;
    // The four flags the form does not offer a say over the running state are kept apart from
    // those it edits, so saving a form does not activate the action or wipe its success.
    const u32 kept = action->flags & ~(MAP_ACTION_ACTIVATE_ONCE | MAP_ACTION_INITIALLY_ACTIVE | MAP_ACTION_DELAY_FIRST |
                                         MAP_ACTION_DELAY_REPEAT);
    action->flags = kept | (form->activate_once ? MAP_ACTION_ACTIVATE_ONCE : 0) |
                    (form->initially_active ? MAP_ACTION_INITIALLY_ACTIVE : 0) |
                    (form->delay_first ? MAP_ACTION_DELAY_FIRST : 0) | (form->delay_repeat ? MAP_ACTION_DELAY_REPEAT : 0);
    const std::size_t type_length = strnlen(form->type, sizeof(form->type));
    if (type_length == 0) {
        action->type = NONE_TAG;
    } else {
        // Short types are padded with spaces to four characters, so "ab" becomes 'ab  '. An empty
        // type becomes NONE_TAG, which execute_map_action refuses to run.
        char code[4] = {' ', ' ', ' ', ' '};
        std::memcpy(code, form->type, type_length < 4 ? type_length : 4);
        action->type = make_tag(code[0], code[1], code[2], code[3]);
    }
    const u64 delay = parse_seconds(form->delay), maximum = parse_seconds(form->maximum_delay);
    action->delay = u32(delay);
    // Back from longest delay to random part: "2" and "3" give 60 and 90 ticks, stored as delay 60
    // and random_delay 30. A maximum at or below the delay means no random part.
    action->random_delay = maximum > delay ? u32(maximum - delay) : 0;
    char name[MAP_ACTION_FORM_TEXT_SIZE];
    std::memcpy(name, form->name, sizeof(name) - 1);
    name[sizeof(name) - 1] = 0;
    set_map_action_name(index, name);
}
