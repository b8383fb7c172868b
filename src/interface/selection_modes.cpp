// The pointer modes (what the next click means), the keys that enter them or
// give orders, the digits' groups and formations, and the console's text
// entry of the rename and message modes.
#include "interface/selection.h"

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/rectangles.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/interface_internal.h"
#include "interface/mouse_cursor.h"
#include "units/monsters.h"
#include "world/formations.h"
#include "world/objects.h"

using namespace interface_internal;

namespace {

// ---------------------------------------------------------------- players for modes 7 and 8

// The d-th (from 0) other player in play, of the local team only when asked; -1 when none.
i16 other_player(i16 d, bool same_team)
{
    // A negative d stands for no digit and yields no player.
    if (d < 0) return -1;
    for (i16 player = 0; player < get_player_count(); player++) {
        if (player == local_player_index) continue;
        const player_data *record = get_player_data(player);
        if (!record || (record->flags & PLAYER_NOT_PLAYING)) continue;
        if (same_team && record->team != local_team_index) continue;
        // Counts d down over the eligible players only. With players 0 to 3 all in play and the
        // local player being 1, d = 1 passes player 0, skips player 1 and returns player 2.
        if (d-- == 0) return player;
    }
    return -1;
}

i16 players_in_play()
{
    i16 n = 0;
    for (i16 player = 0; player < get_player_count(); player++) {
        const player_data *record = get_player_data(player);
        if (record && !(record->flags & PLAYER_NOT_PLAYING)) n++;
    }
    return n;
}

void give_selection_to(i16 player)
{
    // Accepts the -1 of other_player, so a digit that matches nobody gives nothing away.
    if (player < 0 || !selection_orderable()) return;
    issue_detach_command(ORDER_ISSUER_QUEUE, 0, player, globals->current.count, globals->current.units);
}

void toggle_alliance_with(i16 player)
{
    const player_data *record = get_player_data(player);
    if (!record || local_team_index < 0) return;
    alliance_command_data field = {0, {0, 0}, local_team_index, record->team};
    issue_alliance_command(-1, &field);
}

// ---------------------------------------------------------------- the key table

void issue_rotation(angle turn)
{
    // The turn is made around the centre of the whole group, so it takes at least two units.
    if (!selection_orderable() || globals->current.count < 2) return;
    i32 x, y;
    get_monster_group_center(globals->current.count, globals->current.units, &x, &y);
    rotation_order_data field = {0, turn, x, y};
    issue_rotation_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
}

// Works as a switch: selects the local player's visible, selectable units up to the list's limit,
// or clears the selection when it already holds all of them.
void select_all()
{
    if (in_film() || !monster_data_array.elements) return;
    static selection_list everyone;
    everyone.count = 0;
    everyone.flags = 0;
    for (i16 unit = 0; unit < monster_data_array.high_index && everyone.count < MAXIMUM_SELECTED_UNITS; unit++) {
        const monster_data *monster = get_monster(unit);
        if (!monster || monster->owner != local_player_index || never_selected(unit)) continue;
        const object_data *object = unit_object(unit);
        if (!object || (object->flags & OBJECT_HIDDEN)) continue;
        everyone.units[everyone.count++] = unit;
    }
    // A foreign selection never counts as complete, so it is replaced, not just cleared. The
    // comparison has to finish before clear_selection empties the list it reads.
    bool all_selected = !(globals->current.flags & SELECTION_FOREIGN);
    for (i16 i = 0; i < everyone.count && all_selected; i++)
        all_selected = selection_list_find(&globals->current, everyone.units[i]) >= 0;
    clear_selection();
    if (!all_selected) selection_list_copy_into(&globals->current, &everyone, selection_add);
}

}  // namespace

namespace interface_internal {

// The tests are independent, so one record can trigger several actions, in this order. When it
// carries several mode keys, the last one that set_pointer_mode accepts decides the mode.
void run_key_table(const action_queue_record *record)
{
    if (has(record, next_group_key) || test_bound_action(record, 7) || has(record, wheel_back) ||
        has(record, wheel_forward))
        select_next_group(has(record, shift_modifier) || has(record, wheel_forward));
    if (has(record, clear_group_key)) {
        // The group is found by comparing it with the current selection, so this must come before
        // the clearing. Passing false keeps an empty group from matching.
        const i16 group = find_group_matching_selection(false);
        if (group >= 0) globals->stored[group].count = 0;
        clear_selection();
    }
    if (has(record, select_all_key)) select_all();
    if (has(record, follow_selection_key) || test_bound_action(record, 6)) globals->follow = !globals->follow;
    if (has(record, group_mode_pressed)) set_pointer_mode(pointer_mode_group);
    if (has(record, rename_key)) set_pointer_mode(pointer_mode_rename);
    if (has(record, message_key) && local_player_index >= 0) {
        // Having a teammate is enough to make this a team message; without one, shift asks for it.
        const bool team = get_team_player_count(local_team_index) > 1 || has(record, shift_modifier) ||
                          record->key_code == GAME_KEY_SHIFT;
        set_pointer_mode(team ? pointer_mode_team_message : pointer_mode_message);
    }
    if (has(record, give_units_key)) set_pointer_mode(pointer_mode_give_units);
    if (has(record, alliance_key)) set_pointer_mode(pointer_mode_alliance);
    if (has(record, order_scatter_key)) issue_general_order(general_order_scatter);
    if (has(record, order_retreat_key)) issue_general_order(general_order_retreat);
    if (has(record, order_stand_ground_key)) issue_general_order(general_order_stand_ground);
    if (has(record, order_taunt_key)) issue_general_order(general_order_taunt);
    if (has(record, special_ability_key)) set_pointer_mode(pointer_mode_special_ability);
    if (has(record, order_stop_key)) issue_general_order(general_order_stop);
    if (has(record, attack_mode_pressed)) set_pointer_mode(pointer_mode_attack);
    // The two values add up to 65536, so for an angle that wraps at 16 bits the keys turn by equal
    // amounts in opposite directions.
    if (has(record, rotate_right_key)) issue_rotation(61440);
    if (has(record, rotate_left_key)) issue_rotation(4096);
}

// Gives a digit its meaning from the current mode: a player to give units to or to ally with, a
// group to store or recall, or otherwise a formation.
void run_digit_logic(const action_queue_record *record)
{
    const i16 d = i16(get_action_value(record, group_digit, GROUP_DIGIT_VALUE_WIDTH));
    switch (globals->mode) {
    case pointer_mode_give_units:
        give_selection_to(other_player(d, true));
        // The mode ends whether or not the digit matched a player.
        set_pointer_mode(pointer_mode_normal);
        return;
    case pointer_mode_alliance:
        toggle_alliance_with(other_player(d, false));
        set_pointer_mode(pointer_mode_normal);
        return;
    case pointer_mode_group:
        if (d >= 0) {
            globals->group_digit = d;
            if (globals->current.count > 0) {
                // With units selected, a held digit is counted once per record, and storing
                // happens on the record after GROUP_HOLD_RECORDS of them. The counter restarts
                // only when group mode is entered, not when the digit changes.
                if (++globals->group_hold_counter > GROUP_HOLD_RECORDS) {
                    store_group(d);
                    // Forgetting the digit keeps its release from being taken for a short press,
                    // which would recall the group.
                    globals->group_digit = -1;
                    set_pointer_mode(pointer_mode_normal);
                }
            } else {
                // With nothing selected there is nothing to store, so the group is recalled
                // without waiting for the release.
                recall_group(d);
            }
        } else if (globals->group_digit != -1) {
            // The first record without a digit marks the release: the press was too short to
            // store, so it recalls.
            recall_group(globals->group_digit);
            globals->group_digit = -1;
        }
        return;
    default:
        if (d >= 0 && formation_type_valid(d)) set_selection_formation(d);
        return;
    }
}

// State 2 delivers the text and state 3 drops it; both end the mode, and any other state leaves
// the entry running. An empty message is not sent, while an empty name is still passed on.
void handle_text_entry()
{
    char text[MESSAGE_ENTRY_LENGTH > RENAME_ENTRY_LENGTH ? MESSAGE_ENTRY_LENGTH : RENAME_ENTRY_LENGTH];
    const i16 state = get_console_text_entry(text, i32(sizeof(text)));
    if (state == 2) {
        if ((globals->mode == pointer_mode_message || globals->mode == pointer_mode_team_message) && *text)
            issue_text_message_command(globals->mode == pointer_mode_message ? 1 : 0, text);
        if (globals->mode == pointer_mode_rename && selection_orderable())
            issue_rename_command(ORDER_ISSUER_QUEUE, 0, globals->current.count, globals->current.units, text);
        // Comes after the commands, since it overwrites the mode they test and resets the
        // console's entry.
        set_pointer_mode(pointer_mode_normal);
    } else if (state == 3) {
        set_pointer_mode(pointer_mode_normal);
    }
}

}  // namespace interface_internal

// Both getters can be called before the selection is initialised and then report an inactive
// pointer in normal mode.
u16 get_pointer_state() { return globals ? globals->state : u16(pointer_inactive); }
i16 get_pointer_mode() { return globals ? globals->mode : i16(pointer_mode_normal); }

// The pointer's shape follows its mode: cursor 1 for none, mode + 2 otherwise.
static void enter_pointer_mode(i16 mode)
{
    globals->mode = mode;
    set_mouse_cursor(mode < 0 ? 1 : i16(mode + 2));
}

// Each case either breaks, to enter the mode and show its prompts below, or returns, because the
// mode is refused or the work is already done. A return without entering leaves the previous mode
// in force, but the waypoints have been cleared by then.
void set_pointer_mode(i16 mode)
{
    if (!globals) return;
    clear_waypoints();
    const bool orderable = selection_orderable();
    switch (mode) {
    case pointer_mode_normal:
        reset_console_text_entry();
        set_console_prompts(nullptr, nullptr);
        break;
    case pointer_mode_group:
        if (in_film()) return;
        globals->group_hold_counter = 0;
        globals->group_digit = -1;
        break;
    case pointer_mode_formation:
    case pointer_mode_attack:
    case pointer_mode_rename:
        if (!orderable) return;
        if (mode == pointer_mode_rename) start_console_text_entry("", RENAME_ENTRY_LENGTH);
        break;
    case pointer_mode_special_ability: {
        if (!orderable) return;
        // All selected units must share both the ability and its list of names; one that differs
        // makes the key do nothing. A negative ability means none, 0 is ordered at once without a
        // mode change, and a positive one waits for the next click.
        i16 ability = -2, names = NONE;
        for (i16 i = 0; i < globals->current.count; i++) {
            i16 list = NONE;
            const i16 a = get_monster_special_ability(globals->current.units[i], &list);
            if (i == 0) {
                ability = a;
                names = list;
            } else if (a != ability || list != names) {
                return;
            }
        }
        if (ability < 0) return;
        if (ability == 0) {
            issue_general_order(general_order_special_ability);
            return;
        }
        enter_pointer_mode(mode);
        // These prompts come from the units' own list, so this case returns before the shared code
        // below can replace them.
        set_console_prompts(get_string_from_list(names, 0), get_string_from_list(names, 1));
        return;
    }
    case pointer_mode_message:
    case pointer_mode_team_message:
        if (!in_network_game()) return;
        // Changing between the two message modes does not restart the entry, so text already typed
        // is kept.
        if (globals->mode != pointer_mode_message && globals->mode != pointer_mode_team_message)
            start_console_text_entry("", MESSAGE_ENTRY_LENGTH);
        break;
    case pointer_mode_give_units: {
        if (!orderable) return;
        // One unit owned by another player is enough to refuse the mode.
        for (i16 i = 0; i < globals->current.count; i++)
            if (get_monster(globals->current.units[i])->owner != local_player_index) return;
        const i16 mate = other_player(0, true);
        // With exactly one teammate there is nothing to choose, so the units are given at once and
        // no digit is awaited.
        if (mate >= 0 && other_player(1, true) < 0) {
            give_selection_to(mate);
            return;
        }
        break;
    }
    case pointer_mode_alliance:
        // Requires a network game whose parameters allow alliances and at least three players in
        // play.
        if (!in_network_game() || !game_globals || !(game_globals->parameter_flags & GAME_PARAMETER_ALLIANCES_ALLOWED) ||
            players_in_play() <= 2)
            return;
        break;
    default:
        return;
    }
    enter_pointer_mode(mode);
    // Group and attack modes last a few records past their key, however entered.
    if (mode == pointer_mode_group || mode == pointer_mode_attack) globals->mode_linger = LINGER_RECORDS;
    if (mode >= 0) {
        // The prompt list holds two strings per mode, title first: attack mode, 2, uses strings 4
        // and 5. Formation mode shows the chosen formation's name in place of the second.
        const char *help = mode == pointer_mode_formation ? get_formation_name(i16(globals->formation_type))
                                                          : get_string_from_list(globals->prompt_list, 2 * mode + 1);
        set_console_prompts(get_string_from_list(globals->prompt_list, 2 * mode), help);
    }
}

void set_selection_formation(i16 type)
{
    // Checking for an orderable selection here keeps the stored formation unchanged when
    // set_pointer_mode would refuse the mode.
    if (!globals || !formation_type_valid(type) || !selection_orderable()) return;
    // Set before the mode is entered, because set_pointer_mode reads it for the prompt.
    globals->formation_type = u16(type);
    globals->formation_chosen = true;
    set_pointer_mode(pointer_mode_formation);
}

bool get_selection_band(rectangle *band)
{
    // Being in the band state is not enough; the band must also be shown. A null pointer may be
    // passed just to ask whether there is one.
    if (!globals || globals->state != pointer_band || !globals->band_shown) return false;
    if (band) *band = globals->band_rectangle;
    return true;
}

bool register_selection_action_handler(i16 action, selection_action_handler handler)
{
    // Fails before initialisation, for a null handler or when the table is full. Repeats are not
    // detected, so registering a handler twice takes two entries.
    if (!globals || !handler || globals->handler_count >= MAXIMUM_HANDLERS) return false;
    globals->handlers[globals->handler_count++] = {action, handler};
    return true;
}
