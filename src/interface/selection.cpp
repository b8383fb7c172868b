#include "interface/selection.h"

#include <cstdio>
#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "foundation/maths.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/interface_definition.h"
#include "interface/overhead_map.h"
#include "interface/keyboard_configurations.h"
#include "interface/mouse_cursor.h"
#include "interface/observer.h"
#include "interface/picking.h"
#include "render/collections.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/formations.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

static const char *const SOURCE = "selection";

namespace {

// Actions this module reads beyond those the input module names.
enum : i16 {
    cancel_selection_key = 10,
    next_group_key = 11,
    order_stop_key = 12,
    select_all_key = 13,
    clear_group_key = 14,
    group_mode_key = 15,
    follow_selection_key = 16,
    order_scatter_key = 17,
    order_retreat_key = 18,
    attack_mode_key = 19,
    special_ability_key = 20,
    rename_key = 21,
    message_key = 22,
    give_units_key = 23,
    order_stand_ground_key = 24,
    alliance_key = 32,
    order_taunt_key = 53,
    rotate_right_key = 54,
    rotate_left_key = 55,
};

constexpr u16 GAME_KEY_SHIFT = 57;
constexpr u32 DEFINITION_NEVER_SELECTED = 0x80000;
constexpr i16 CLASS_NEVER_SELECTED = 5;
constexpr i16 NUMBER_OF_CLASSES = 7;
constexpr u32 OBJECT_CLEARS_EMPTY_SELECTION = 0x400;
constexpr u32 OBJECT_OUT_OF_UNIT_QUERY = 0x200;
constexpr u32 MONSTER_LEFT_OUT_OF_LIKE_SELECTION = 1u << 28;
constexpr u32 MONSTER_ALWAYS_TARGET = 0x4000;
constexpr u32 MONSTER_TARGET_IN_TYPE_12 = 0x2000;
constexpr u32 MONSTER_TARGET_IN_TYPE_11 = 0x800;
constexpr u32 GAME_OPTION_FOREIGN_OWNERS_HIDDEN = 0x80;

constexpr i32 BLINK_RECORDS = 7;
constexpr i32 LINGER_RECORDS = 7;
constexpr i32 GROUP_HOLD_RECORDS = 15;
constexpr i32 GROUP_MESSAGE_TICKS = 15;
constexpr u32 HOVER_PERIOD_MS = 250;
constexpr i32 DOUBLE_PRESS_PIXELS = 8;
constexpr i32 DOUBLE_PRESS_RECORDS = 10;
constexpr i32 DRAG_PIXELS = 8;
constexpr i32 DRAG_PIXELS_LIGHT = 4;
constexpr i32 FACING_DRAG_RECORDS = 15;
constexpr i32 FACING_DRAG_PIXELS = 251;
constexpr i32 STILL_PIXELS = 5;
constexpr i32 WAYPOINT_CLOSING_DISTANCE = 512;
constexpr i64 FORMATION_LINK_DISTANCE = 5120;
constexpr i32 MAXIMUM_HANDLERS = 16;
constexpr i32 RENAME_ENTRY_LENGTH = 17;
constexpr i32 MESSAGE_ENTRY_LENGTH = 49;

// World marker kinds of an order.
enum : i16 { marker_last_waypoint = 0, marker_waypoint = 1, marker_attack = 2, marker_impassable = 3 };

struct handler_entry {
    i16 action;
    selection_action_handler handler;
};

// "selection globals"; memory only.
struct selection_globals {
    u16 state;
    i16 mode;
    i16 press_target_kind;       // 0 attack target pending, 1 a unit was clicked, -1 none
    bool band_modifier;
    bool press_command_modifier;
    bool press_shift_modifier;
    u16 formation_type;
    bool formation_chosen;
    i16 group_digit;
    i32 group_hold_counter;
    i16 mode_linger;
    i16 order_blink;
    i16 prompt_list;             // 'insm'
    i16 message_list;            // 'insp'
    action_queue_record press_record;
    u32 press_hit_kind;          // PICK_GROUND or PICK_OBJECT, 0 none
    i32 press_ground[2];
    i16 press_object;
    selection_list current;
    selection_list band;
    selection_list stored[NUMBER_OF_STORED_SELECTIONS];
    i16 attack_target;
    i16 attack_target_blink;
    selection_list attack_targets;
    i16 waypoint_count;
    world_point2d waypoints[MAXIMUM_SELECTION_WAYPOINTS];
    i16 last_found_group;
    i16 handler_count;
    handler_entry handlers[MAXIMUM_HANDLERS];
    u32 last_hover_pick;
    bool follow;

    // The pointer half.
    i16 pending_unit;
    i16 still_counter;
    action_queue_record previous_record;
    bool band_shown;
    rectangle band_rectangle;
    selection_list kept_attackers;
    i16 target_object;
    u16 target_object_identifier;
    i16 double_press_unit;
    bool overhead_map_press;
    u32 press_frame;             // the press record's time stamp
    bool moved_once;             // the cursor once moved 5 pixels or more in a record

    i16 hover_object;
    u16 hover_identifier;
};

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

bool never_selected(i16 unit)
{
    const monster_definition *definition = definition_of(unit);
    return !definition || definition->class_ == CLASS_NEVER_SELECTED || (definition->flags & DEFINITION_NEVER_SELECTED);
}

object_data *unit_object(i16 unit)
{
    const monster_data *monster = get_monster(unit);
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
    return monster && monster->object == object_index ? object->owner_index : -1;
}

bool in_film() { return game_globals && game_globals->game_kind == game_kind_film; }
bool in_network_game() { return game_globals && game_globals->game_kind == game_kind_network; }

bool selection_orderable()
{
    return globals->current.count > 0 && !(globals->current.flags & SELECTION_FOREIGN);
}

void set_object_flag(i16 unit, u32 flag, bool on)
{
    if (object_data *object = unit_object(unit)) object->flags = on ? object->flags | flag : object->flags & ~flag;
}

void clear_waypoints() { globals->waypoint_count = 0; }

void set_hover_object(i16 object_index)
{
    if (globals->hover_object >= 0 && globals->hover_object != object_index) {
        if (object_data *old = get_object_checked(globals->hover_object, globals->hover_identifier))
            old->flags &= ~OBJECT_HOVER_HIGHLIGHT;
    }
    globals->hover_object = -1;
    if (object_index < 0) return;
    object_data *object = get_object(object_index);
    object->flags |= OBJECT_HOVER_HIGHLIGHT;
    globals->hover_object = object_index;
    globals->hover_identifier = object->identifier;
}

void copy_selection_units(i16 *units, i16 *count)
{
    *count = globals->current.count;
    std::memcpy(units, globals->current.units, sizeof(i16) * u32(*count));
}

// ---------------------------------------------------------------- highlights and blinks

void update_attack_target_highlight(bool on)
{
    if (on) {
        if (globals->target_object >= 0)
            if (object_data *object = get_object_checked(globals->target_object, globals->target_object_identifier))
                object->flags |= OBJECT_TARGET_HIGHLIGHT;
        for (i16 i = 0; i < globals->attack_targets.count; i++) {
            const i16 unit = globals->attack_targets.units[i];
            if (selection_list_find(&globals->current, unit) < 0) set_object_flag(unit, OBJECT_TARGET_HIGHLIGHT, true);
        }
        return;
    }
    if (globals->target_object >= 0)
        if (object_data *object = get_object_checked(globals->target_object, globals->target_object_identifier))
            object->flags &= ~OBJECT_TARGET_HIGHLIGHT;
    if (!monster_data_array.elements) return;
    for (i16 unit = 0; unit < monster_data_array.high_index; unit++)
        if (get_monster(unit)) set_object_flag(unit, OBJECT_TARGET_HIGHLIGHT, false);
}

// The selected units' highlight goes off for a few records after an order, and the pointer mode ends.
void start_order_blink()
{
    set_pointer_mode(pointer_mode_normal);
    globals->order_blink = BLINK_RECORDS;
    for (i16 i = 0; i < globals->current.count; i++)
        set_object_flag(globals->current.units[i], OBJECT_SELECTION_HIGHLIGHT, false);
}

void set_target_object(i16 object_index)
{
    update_attack_target_highlight(false);
    const object_data *object = object_index >= 0 ? get_object(object_index) : nullptr;
    globals->target_object = object ? object_index : -1;
    globals->target_object_identifier = object ? object->identifier : 0;
    globals->attack_targets.count = 0;
    globals->attack_target_blink = BLINK_RECORDS;
    update_attack_target_highlight(true);
}

// ---------------------------------------------------------------- groups

void show_group_message()
{
    char body[256];
    if (globals->current.count == 1) std::snprintf(body, sizeof(body), "%s", get_monster_name(globals->current.units[0]));
    else describe_selection(body, sizeof(body));
    set_hud_centered_message(get_string_from_list(globals->message_list, 0), body, GROUP_MESSAGE_TICKS);
}

void store_group(i16 group)
{
    if (group < 0 || group >= NUMBER_OF_STORED_SELECTIONS || (globals->current.flags & SELECTION_FOREIGN)) return;
    selection_list *list = &globals->stored[group];
    list->count = 0;
    list->flags = 0;
    selection_list_copy_into(list, &globals->current, selection_add);
    show_group_message();
    // Every machine and the film learn the group through the command.
    u16 identifiers[MAXIMUM_SELECTED_UNITS];
    monster_indices_to_identifiers(list->units, identifiers, list->count);
    issue_store_group_command(0, u16(group), list->count, identifiers);
}

void recall_group(i16 group)
{
    if (group < 0 || group >= NUMBER_OF_STORED_SELECTIONS) return;
    clear_selection();
    selection_list_copy_into(&globals->current, &globals->stored[group], selection_add);
}

bool lists_equal_as_sets(const selection_list *a, const selection_list *b)
{
    if (a->count != b->count) return false;
    for (i16 i = 0; i < a->count; i++)
        if (selection_list_find(b, a->units[i]) < 0) return false;
    return true;
}

void select_next_group(bool backwards)
{
    i16 start = find_group_matching_selection(false);
    if (start < 0) start = backwards ? 0 : NUMBER_OF_STORED_SELECTIONS - 1;
    for (i16 step = 1; step <= NUMBER_OF_STORED_SELECTIONS; step++) {
        const i16 n = i16((start + (backwards ? -step : step) + 2 * NUMBER_OF_STORED_SELECTIONS) % NUMBER_OF_STORED_SELECTIONS);
        if (globals->stored[n].count == 0) continue;
        clear_selection();
        selection_list_copy_into(&globals->current, &globals->stored[n], selection_add);
        globals->last_found_group = n;
        return;
    }
}

// ---------------------------------------------------------------- players for modes 7 and 8

// The d-th (from 0) other player in play, of the local team only when asked; -1 when none.
i16 other_player(i16 d, bool same_team)
{
    if (d < 0) return -1;
    for (i16 player = 0; player < get_player_count(); player++) {
        if (player == local_player_index) continue;
        const player_data *record = get_player_data(player);
        if (!record || (record->flags & PLAYER_NOT_PLAYING)) continue;
        if (same_team && record->team != local_team_index) continue;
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
    if (!selection_orderable() || globals->current.count < 2) return;
    i32 x, y;
    get_monster_group_center(globals->current.count, globals->current.units, &x, &y);
    rotation_order_data field = {0, turn, x, y};
    issue_rotation_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
}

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
    bool all_selected = !(globals->current.flags & SELECTION_FOREIGN);
    for (i16 i = 0; i < everyone.count && all_selected; i++)
        all_selected = selection_list_find(&globals->current, everyone.units[i]) >= 0;
    clear_selection();
    if (!all_selected) selection_list_copy_into(&globals->current, &everyone, selection_add);
}

void run_key_table(const action_queue_record *record)
{
    if (has(record, next_group_key) || test_bound_action(record, 7) || has(record, wheel_back) ||
        has(record, wheel_forward))
        select_next_group(has(record, shift_modifier) || has(record, wheel_forward));
    if (has(record, clear_group_key)) {
        const i16 group = find_group_matching_selection(false);
        if (group >= 0) globals->stored[group].count = 0;
        clear_selection();
    }
    if (has(record, select_all_key)) select_all();
    if (has(record, follow_selection_key) || test_bound_action(record, 6)) globals->follow = !globals->follow;
    if (has(record, group_mode_pressed)) set_pointer_mode(pointer_mode_group);
    if (has(record, rename_key)) set_pointer_mode(pointer_mode_rename);
    if (has(record, message_key) && local_player_index >= 0) {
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
    if (has(record, rotate_right_key)) issue_rotation(61440);
    if (has(record, rotate_left_key)) issue_rotation(4096);
}

void run_digit_logic(const action_queue_record *record)
{
    const i16 d = i16(get_action_value(record, group_digit, GROUP_DIGIT_VALUE_WIDTH));
    switch (globals->mode) {
    case pointer_mode_give_units:
        give_selection_to(other_player(d, true));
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
                if (++globals->group_hold_counter > GROUP_HOLD_RECORDS) {
                    store_group(d);
                    globals->group_digit = -1;
                    set_pointer_mode(pointer_mode_normal);
                }
            } else {
                recall_group(d);
            }
        } else if (globals->group_digit != -1) {
            recall_group(globals->group_digit);
            globals->group_digit = -1;
        }
        return;
    default:
        if (d >= 0 && formation_type_valid(d)) set_selection_formation(d);
        return;
    }
}

// ---------------------------------------------------------------- presses

i16 max_abs_distance(i32 dx, i32 dy)
{
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    return i16((dx > dy ? dx : dy) > 32767 ? 32767 : (dx > dy ? dx : dy));
}

// The point pick of the press, with the overhead map standing in for the world while the cursor is on it.
struct press_picker {
    pick_query query;
    bool on_map;
    world_point2d map_point;
    bool map_given;

    void begin(const action_queue_record *record, u32 mask)
    {
        begin_point_pick(&query, record->cursor_x, record->cursor_y, mask);
        on_map = get_overhead_map_target(record->cursor_x, record->cursor_y, &map_point);
        map_given = false;
    }
    u32 next()
    {
        if (on_map) {
            if (map_given) return 0;
            map_given = true;
            query.hit_kind = PICK_GROUND;
            query.ground_point[0] = map_point.x;
            query.ground_point[1] = map_point.y;
            return PICK_GROUND;
        }
        return next_pick(&query);
    }
};

i16 ground_height_for_attack(i32 x, i32 y)
{
    i16 z = mesh_height_at_point(x, y, HEIGHT_MODE_HIGHER_OF_GROUND_AND_MEDIA);
    const mesh_cell *cell = get_mesh_cell(x >> 9, y >> 9);
    if (cell && (cell->flags & CELL_MEDIA_BITS) && cell->media_height > z) z = cell->media_height;
    return z;
}

bool is_forced(const action_queue_record *record, i16 unit, bool own)
{
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = definition_of(unit);
    if (!monster || !definition) return false;
    const u16 type = game_globals ? game_globals->network_game_type : 0;
    return (has(record, option_modifier) && has(record, shift_modifier) && !own) ||
           (monster->flags & MONSTER_ALWAYS_TARGET) ||
           (type == 12 && (monster->flags & MONSTER_TARGET_IN_TYPE_12) && !own) ||
           (type == 11 && (monster->flags & MONSTER_TARGET_IN_TYPE_11) && !own) ||
           (definition->flags & DEFINITION_NEVER_SELECTED);
}

// The attack by press; returns the new state.
u16 attack_by_press(const action_queue_record *record, i16 unit)
{
    const u16 flags = globals->mode == pointer_mode_special_ability ? ATTACK_ORDER_FORCE : 0;
    const bool plain = get_selection_majority_class() == 0 && !has(record, shift_modifier);
    i16 units[MAXIMUM_SELECTED_UNITS], count;
    copy_selection_units(units, &count);
    issue_attack_order(count, units, unit, flags, plain);
    const monster_definition *definition = definition_of(unit);
    if (definition && !(definition->flags & DEFINITION_NEVER_SELECTED)) play_monster_group_sound(units, count, 0);
    if (globals->mode != pointer_mode_special_ability) {
        globals->attack_target = unit;
        globals->kept_attackers = globals->current;
        globals->press_target_kind = 0;
    }
    start_order_blink();
    return pointer_wait_for_release;
}

void select_single_unit(i16 unit)
{
    clear_selection();
    selection_list_change(&globals->current, unit, selection_add);
    play_monster_group_sound(&unit, 1, 5);
}

// The unit decision of a press; returns the state, or pointer_idle with nothing decided.
u16 press_on_unit(const action_queue_record *record, i16 unit, i16 *target_kind)
{
    const monster_data *monster = get_monster(unit);
    const i16 unit_class = class_of(unit);
    const bool own = unit_class != CLASS_NEVER_SELECTED && monster->team == local_team_index;
    const bool allied = teams_allied(local_team_index, monster->team) != 0;
    bool forced = is_forced(record, unit, own);
    if (!forced && globals->mode == pointer_mode_special_ability && (own || allied)) {
        for (i16 i = globals->current.count - 1; i >= 0; i--)
            if (!monster_has_special_attack_flag(globals->current.units[i]))
                selection_list_change(&globals->current, globals->current.units[i], selection_remove);
        forced = globals->current.count > 0;
    }
    if (unit_class == CLASS_NEVER_SELECTED && !forced) return pointer_idle;

    const u8 relation = get_monster_relation_flags(unit);
    if (selection_orderable() && (!(relation & 2) || forced)) {
        const u16 state = attack_by_press(record, unit);
        *target_kind = globals->press_target_kind;
        return state;
    }
    if (!(relation & 1)) {
        clear_selection();
        selection_list_change(&globals->current, unit, selection_toggle);
        globals->current.flags |= SELECTION_FOREIGN;
        return pointer_wait_for_release;
    }
    if (has(record, shift_modifier)) {
        const bool was_selected = selection_list_find(&globals->current, unit) >= 0;
        selection_list_change(&globals->current, unit, selection_toggle);
        if (!was_selected) play_monster_group_sound(&unit, 1, 5);
        *target_kind = 1;
        globals->double_press_unit = unit;
        return pointer_wait_for_release;
    }
    if (selection_list_find(&globals->current, unit) < 0) select_single_unit(unit);
    else globals->pending_unit = unit;
    globals->double_press_unit = unit;
    *target_kind = 1;
    globals->still_counter = -1;
    return pointer_unit_press;
}

// An object that is no unit's, in pass B; returns the state, or pointer_idle to look further.
u16 press_on_object(i16 object_index)
{
    object_data *object = get_object(object_index);
    if (globals->current.count == 0) {
        if (object->flags & OBJECT_CLEARS_EMPTY_SELECTION) clear_selection();
        return pointer_idle;
    }
    if (globals->mode != pointer_mode_normal || (globals->current.flags & SELECTION_FOREIGN)) return pointer_idle;
    object_order_data field = {0, {0, 0}, u16(object_index), object->identifier};
    if (object_is_activatable(object_index)) {
        field.flags = (object->flags2 & OBJECT_ACTIVATED) ? 0 : 1;
        issue_object_activation_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
    } else {
        for (i16 i = 0; i < globals->current.count; i++)
            if (!monster_can_pick_up_object(globals->current.units[i], object_index, object->identifier))
                return pointer_idle;
        issue_pick_up_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
    }
    set_target_object(object_index);
    start_order_blink();
    return pointer_wait_for_release;
}

u16 press_on_ground(const action_queue_record *record, const i32 point[2])
{
    if (has(record, shift_modifier) || globals->current.count == 0) return pointer_press;
    if (globals->mode == pointer_mode_attack || globals->mode == pointer_mode_special_ability) {
        if (globals->current.flags & SELECTION_FOREIGN) return pointer_wait_for_release;
        attack_location_order_data field = {};
        field.flags = globals->mode == pointer_mode_special_ability ? 1 : 0;
        field.x = point[0];
        field.y = point[1];
        field.z = ground_height_for_attack(point[0], point[1]);
        issue_attack_location_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
        add_world_marker(marker_attack, {point[0], point[1]}, true);
        start_order_blink();
        set_pointer_mode(pointer_mode_attack);
        return pointer_wait_for_release;
    }
    globals->still_counter = -1;
    return pointer_unit_press;
}

void handle_selection_press(const action_queue_record *record)
{
    if (globals->current.flags & SELECTION_FOREIGN) clear_selection();
    globals->pending_unit = -1;
    update_attack_target_highlight(false);
    globals->press_target_kind = -1;
    i16 target_kind = -1;
    u16 state = pointer_idle;
    bool decided = false;
    press_picker picker;
    u32 kind = 0;

    // Pass A: the nearest unit, unless the ground comes first.
    if (globals->mode != pointer_mode_attack) {
        picker.begin(record, 0x1ac);
        while ((kind = picker.next()) != 0) {
            if (kind != PICK_OBJECT) break;
            const i16 unit = unit_of_object(picker.query.object);
            if (unit < 0) continue;
            state = press_on_unit(record, unit, &target_kind);
            decided = state != pointer_idle;
            if (decided) {
                globals->press_hit_kind = PICK_OBJECT;
                globals->press_object = picker.query.object;
            }
            // A unit ends the press, decided or passed over.
            goto done;
        }
    }

    // Pass B: other objects and the ground.
    picker.begin(record, globals->mode == pointer_mode_attack ? 0xa0 : 0x1a0);
    while (true) {
        kind = picker.next();
        if (kind == 0) {
            clear_selection();
            state = pointer_wait_for_release;
            decided = true;
            break;
        }
        if (kind == PICK_OBJECT) {
            const i16 object_index = picker.query.object;
            if (unit_of_object(object_index) >= 0) continue;
            state = press_on_object(object_index);
            if (state == pointer_idle) continue;
            decided = true;
            globals->press_hit_kind = PICK_OBJECT;
            globals->press_object = object_index;
            break;
        }
        state = press_on_ground(record, picker.query.ground_point);
        decided = true;
        globals->press_hit_kind = PICK_GROUND;
        globals->press_ground[0] = picker.query.ground_point[0];
        globals->press_ground[1] = picker.query.ground_point[1];
        globals->press_object = -1;
        break;
    }

done:
    globals->overhead_map_press = picker.on_map;
    if (!decided) return;
    globals->state = state;
    globals->press_record = *record;
    globals->press_frame = record->time_stamp;
    globals->press_target_kind = target_kind;
    globals->band_modifier = has(record, option_modifier);
    globals->press_command_modifier = has(record, command_modifier);
    globals->press_shift_modifier = has(record, shift_modifier);
    globals->moved_once = false;
}

// ---------------------------------------------------------------- drags

void band_from_press(const action_queue_record *record)
{
    const i16 px = globals->press_record.cursor_x, py = globals->press_record.cursor_y;
    rectangle band;
    band.top = py < record->cursor_y ? py : record->cursor_y;
    band.bottom = py < record->cursor_y ? record->cursor_y : py;
    band.left = px < record->cursor_x ? px : record->cursor_x;
    band.right = px < record->cursor_x ? record->cursor_x : px;
    globals->band_rectangle = band;
    globals->band_shown = true;
}

void handle_selection_drag(const action_queue_record *record)
{
    const i32 dx = record->cursor_x - globals->press_record.cursor_x;
    const i32 dy = record->cursor_y - globals->press_record.cursor_y;
    const bool object_press = globals->press_hit_kind == PICK_OBJECT;
    const bool light = globals->band_modifier || object_press;

    // 1. A facing drag held too long, or still too long, or drawn too far becomes a band.
    if ((globals->state == pointer_unit_press || globals->state == pointer_facing_drag) && !light) {
        const i32 d = i32(isqrt64(u64(i64(dx) * dx + i64(dy) * dy)));
        const i32 mx = record->cursor_x - globals->previous_record.cursor_x;
        const i32 my = record->cursor_y - globals->previous_record.cursor_y;
        const i32 m = i32(isqrt64(u64(i64(mx) * mx + i64(my) * my)));
        if (m >= STILL_PIXELS) {
            globals->moved_once = true;
            globals->still_counter = 0;
        } else if (globals->moved_once && globals->still_counter >= 0) {
            globals->still_counter++;
        }
        if (i32(record->time_stamp - globals->press_frame) > FACING_DRAG_RECORDS || globals->still_counter > 1 ||
            d >= FACING_DRAG_PIXELS)
            globals->state = pointer_press;
    }

    // 2. Far enough from the press point: a band or a facing drag begins.
    if (globals->state == pointer_unit_press || globals->state == pointer_press) {
        if (max_abs_distance(dx, dy) >= (light ? DRAG_PIXELS_LIGHT : DRAG_PIXELS)) {
            if (globals->state == pointer_press) {
                if (!has(record, shift_modifier)) clear_selection();
                globals->band = globals->current;
                globals->state = pointer_band;
            } else {
                globals->state = pointer_facing_drag;
            }
        }
    }

    // 3. The band: the units inside it join (or, with the command modifier at the press, leave).
    if (globals->state == pointer_band) {
        clear_selection();
        selection_list_copy_into(&globals->current, &globals->band, selection_toggle);
        band_from_press(record);
        pick_query query;
        begin_rectangle_pick(&query, globals->band_rectangle, PICK_OBJECT);
        while (next_pick(&query) == PICK_OBJECT) {
            const i16 unit = unit_of_object(query.object);
            if (unit < 0 || !(get_monster_relation_flags(unit) & 1)) continue;
            selection_list_change(&globals->current, unit,
                globals->press_command_modifier ? selection_remove : selection_add);
        }
    }
}

// ---------------------------------------------------------------- releases

bool units_linked()
{
    // Every unit reaches every other through steps shorter than the link distance.
    const i16 count = globals->current.count;
    if (count < 2) return true;
    bool reached[MAXIMUM_SELECTED_UNITS] = {};
    i16 queue[MAXIMUM_SELECTED_UNITS];
    i16 head = 0, tail = 0;
    reached[0] = true;
    queue[tail++] = 0;
    while (head < tail) {
        const object_data *a = unit_object(globals->current.units[queue[head++]]);
        for (i16 j = 0; j < count; j++) {
            if (reached[j]) continue;
            const object_data *b = unit_object(globals->current.units[j]);
            if (!a || !b) continue;
            const i64 ex = i64(a->position.x) - b->position.x, ey = i64(a->position.y) - b->position.y;
            if (ex * ex + ey * ey < FORMATION_LINK_DISTANCE * FORMATION_LINK_DISTANCE) {
                reached[j] = true;
                queue[tail++] = j;
            }
        }
    }
    return tail == count;
}

// The markers of the order: each unit's planned spot at each waypoint.
void show_order_markers(const movement_order_data &field, bool sent)
{
    remove_world_markers();
    static world_point2d points[MAXIMUM_SELECTED_UNITS][MAXIMUM_ORDER_WAYPOINTS];
    static angle facings[MAXIMUM_SELECTED_UNITS][MAXIMUM_ORDER_WAYPOINTS];
    world_point2d waypoints[MAXIMUM_ORDER_WAYPOINTS];
    std::memcpy(waypoints, globals->waypoints, sizeof(world_point2d) * u32(globals->waypoint_count));
    const i16 count = globals->current.count;
    const i16 planned = plan_group_movement(local_player_index, &field, count, globals->current.units,
        globals->waypoint_count, waypoints, points, facings, nullptr);
    u16 shared_mask = 0xFFFF;
    for (i16 u = 0; u < count; u++)
        if (const monster_data *monster = get_monster(globals->current.units[u])) shared_mask &= monster->impassable_terrain;
    for (i16 u = 0; u < count; u++) {
        for (i16 w = 0; w < planned; w++) {
            const i16 type = mesh_terrain_type_at_point(points[u][w]);
            i16 kind = sent && w == planned - 1 ? marker_last_waypoint : marker_waypoint;
            if (count > 0 && type >= 0 && type < 16 && (shared_mask & (1u << type))) kind = marker_impassable;
            add_world_marker(kind, points[u][w], true);
        }
    }
}

void send_movement(u16 flags, angle facing)
{
    movement_order_data field = {flags, 0, u16(facing), {0, 0}};
    if (globals->formation_chosen) {
        field.flags |= MOVEMENT_IN_FORMATION;
        field.formation = globals->formation_type;
    } else if (!units_linked()) {
        field.flags |= MOVEMENT_IN_FORMATION;
    }
    issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units,
        globals->waypoint_count, globals->waypoints);
    show_order_markers(field, true);
    play_monster_group_sound(globals->current.units, globals->current.count, 3);
    start_order_blink();
    clear_waypoints();
}

bool ground_under(const action_queue_record &record, world_point2d *point)
{
    pick_query query;
    begin_point_pick(&query, record.cursor_x, record.cursor_y, PICK_GROUND);
    if (next_pick(&query) != PICK_GROUND) return false;
    *point = {query.ground_point[0], query.ground_point[1]};
    return true;
}

void issue_drag_order(const action_queue_record *record)
{
    u16 flags = 0;
    angle facing = 0;
    if (globals->state == pointer_facing_drag) {
        flags |= MOVEMENT_GIVEN_FACING;
        // A drag begun on the overhead map has no world points to turn along.
        if (!globals->overhead_map_press) {
            world_point2d from, to;
            if (ground_under(globals->press_record, &from) && ground_under(*record, &to) &&
                (to.x != from.x || to.y != from.y))
                facing = arctangent(to.x - from.x, to.y - from.y);
        }
    }
    if ((globals->state == pointer_unit_press || globals->state == pointer_press) && globals->pending_unit >= 0 &&
        !globals->band_modifier) {
        const i16 unit = globals->pending_unit;
        globals->pending_unit = -1;
        select_single_unit(unit);
        globals->press_target_kind = 1;
        globals->double_press_unit = unit;
        return;
    }
    if (!selection_orderable()) return;
    if (globals->press_hit_kind == PICK_GROUND) {
        const world_point2d point = {globals->press_ground[0], globals->press_ground[1]};
        for (i16 w = 0; w < globals->waypoint_count; w++) {
            const i64 ex = i64(point.x) - globals->waypoints[w].x, ey = i64(point.y) - globals->waypoints[w].y;
            if (ex * ex + ey * ey <= i64(WAYPOINT_CLOSING_DISTANCE) * WAYPOINT_CLOSING_DISTANCE) {
                send_movement(u16(flags | MOVEMENT_PATROL | (w != 0 ? MOVEMENT_BACK_AND_FORTH : 0)), facing);
                return;
            }
        }
        if (globals->waypoint_count < MAXIMUM_SELECTION_WAYPOINTS) globals->waypoints[globals->waypoint_count++] = point;
        if (!globals->press_shift_modifier) {
            send_movement(flags, facing);
        } else {
            movement_order_data field = {flags, 0, u16(facing), {0, 0}};
            show_order_markers(field, false);
        }
        return;
    }
    if (globals->press_hit_kind == PICK_OBJECT && unit_of_object(globals->press_object) >= 0) {
        if (globals->state == pointer_facing_drag) {
            movement_order_data field = {u16(MOVEMENT_GIVEN_FACING), 0, u16(facing), {0, 0}};
            issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units, 0,
                nullptr);
            start_order_blink();
        } else if (globals->waypoint_count > 0) {
            movement_order_data field = {u16(MOVEMENT_RETURN_TO_CENTRE | MOVEMENT_PATROL), 0, 0, {0, 0}};
            issue_movement_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units,
                globals->waypoint_count, globals->waypoints);
            clear_waypoints();
            start_order_blink();
        }
    }
}

// ---------------------------------------------------------------- the per-record steps

void follow_the_selection()
{
    if (!globals->follow || globals->current.count == 0) return;
    i64 x = 0, y = 0;
    i16 n = 0;
    for (i16 i = 0; i < globals->current.count; i++)
        if (const object_data *object = unit_object(globals->current.units[i])) {
            x += object->position.x;
            y += object->position.y;
            n++;
        }
    if (n == 0) return;
    observer_position position;
    get_observer_position(&position);
    position.x = i32(x / n);
    position.y = i32(y / n);
    set_observer_position(&position);
}

void prune_foreign_selection()
{
    if (!(globals->current.flags & SELECTION_FOREIGN)) return;
    for (i16 i = globals->current.count - 1; i >= 0; i--) {
        const object_data *object = unit_object(globals->current.units[i]);
        if (!object || !(get_cell_visibility(object->position.x >> 9, object->position.y >> 9) & 0x2))
            selection_list_change(&globals->current, globals->current.units[i], selection_remove);
    }
}

void hover_pick(const action_queue_record *record)
{
    const u32 now = machine_tick_count();
    if (globals->last_hover_pick != 0 && now - globals->last_hover_pick < HOVER_PERIOD_MS) return;
    globals->last_hover_pick = now ? now : 1;
    pick_query query;
    begin_point_pick(&query, record->cursor_x, record->cursor_y, PICK_OBJECT);
    i16 found = -1;
    while (next_pick(&query) == PICK_OBJECT) {
        const i16 unit = unit_of_object(query.object);
        if (unit < 0 || never_selected(unit)) continue;
        if (get_object(query.object)->flags & OBJECT_SELECTION_HIGHLIGHT) continue;
        found = query.object;
        break;
    }
    set_hover_object(found);
}

void run_handlers(action_queue_record *record)
{
    for (i16 i = 0; i < globals->handler_count; i++)
        if (has(record, globals->handlers[i].action)) globals->handlers[i].handler(record);
}

void handle_text_entry()
{
    char text[MESSAGE_ENTRY_LENGTH > RENAME_ENTRY_LENGTH ? MESSAGE_ENTRY_LENGTH : RENAME_ENTRY_LENGTH];
    const i16 state = get_console_text_entry(text, i32(sizeof(text)));
    if (state == 2) {
        if ((globals->mode == pointer_mode_message || globals->mode == pointer_mode_team_message) && *text)
            issue_text_message_command(globals->mode == pointer_mode_message ? 1 : 0, text);
        if (globals->mode == pointer_mode_rename && selection_orderable())
            issue_rename_command(ORDER_ISSUER_QUEUE, 0, globals->current.count, globals->current.units, text);
        set_pointer_mode(pointer_mode_normal);
    } else if (state == 3) {
        set_pointer_mode(pointer_mode_normal);
    }
}

bool is_double_press(const action_queue_record *record)
{
    return test_bound_action(record, 2) &&
           max_abs_distance(record->cursor_x - globals->press_record.cursor_x,
               record->cursor_y - globals->press_record.cursor_y) <= DOUBLE_PRESS_PIXELS &&
           i32(record->time_stamp - globals->press_frame) < DOUBLE_PRESS_RECORDS;
}

void handle_double_press(const action_queue_record *record)
{
    if (globals->press_target_kind == 1) {
        select_units_like(globals->double_press_unit, has(record, command_modifier) || has(record, shift_modifier));
    } else if (globals->press_target_kind == 0 && globals->kept_attackers.count > 0) {
        issue_attack_order(globals->kept_attackers.count, globals->kept_attackers.units, globals->attack_target,
            1, false);
    }
    globals->state = pointer_wait_for_release;
    globals->press_target_kind = -1;
}

} // namespace

// ---------------------------------------------------------------- lifecycle

void initialize_selection()
{
    if (globals) return;
    globals = static_cast<selection_globals *>(allocate_pointer(sizeof(selection_globals)));
    if (!globals) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "unable to allocate %d bytes for selection globals",
            i32(sizeof(selection_globals)));
        return;
    }
    std::memset(globals, 0, sizeof(*globals));
    globals->state = pointer_inactive;
    globals->mode = pointer_mode_normal;
    globals->hover_object = -1;
    register_monster_event_callback([](i16 unit, i32) {
        if (!globals || globals->state == pointer_inactive) return;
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
    std::memcpy(handlers, globals->handlers, sizeof(handlers));
    std::memset(globals, 0, sizeof(*globals));
    // Handlers belong to their modules, registered once at start-up.
    globals->handler_count = handler_count;
    std::memcpy(globals->handlers, handlers, sizeof(handlers));
    globals->state = pointer_idle;
    globals->mode = pointer_mode_normal;
    globals->formation_type = 0;
    globals->group_digit = -1;
    globals->prompt_list = find_tag('stli', 'insm') != NONE ? get_string_list('insm') : NONE;
    globals->message_list = find_tag('stli', 'insp') != NONE ? get_string_list('insp') : NONE;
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
    if (never_selected(unit)) return;
    const i16 at = selection_list_find(list, unit);
    if ((mode == selection_add && at >= 0) || (mode == selection_remove && at < 0)) return;
    if (mode != selection_add && mode != selection_remove && mode != selection_toggle) return;
    list->flags |= SELECTION_CHANGED;
    const bool added = at < 0;
    if (added) {
        if (list->count >= MAXIMUM_SELECTED_UNITS) return;
        list->units[list->count++] = unit;
    } else {
        std::memmove(&list->units[at], &list->units[at + 1], sizeof(i16) * u32(list->count - at - 1));
        list->count--;
    }
    if (globals && list == &globals->current) {
        set_object_flag(unit, OBJECT_SELECTION_HIGHLIGHT, added);
        clear_waypoints();
        // A formation chosen with a digit belongs to the units it was chosen for.
        globals->formation_chosen = false;
    }
}

void selection_list_copy_into(selection_list *destination, const selection_list *source, i16 mode)
{
    for (i16 i = 0; i < source->count; i++) selection_list_change(destination, source->units[i], mode);
}

void clear_selection()
{
    if (!globals) return;
    selection_list *list = &globals->current;
    while (list->count > 0) selection_list_change(list, list->units[list->count - 1], selection_remove);
    list->count = 0;
    list->flags = SELECTION_CHANGED;
    if (monster_data_array.elements)
        for (i16 unit = 0; unit < monster_data_array.high_index; unit++)
            if (get_monster(unit))
                set_object_flag(unit, OBJECT_SELECTION_HIGHLIGHT | OBJECT_TARGET_HIGHLIGHT | OBJECT_HOVER_HIGHLIGHT, false);
    globals->hover_object = -1;
    set_pointer_mode(pointer_mode_normal);
    globals->formation_chosen = false;
}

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
    i16 best = 0;
    for (i16 c = 1; c < NUMBER_OF_CLASSES; c++)
        if (counts[c] > counts[best]) best = c;
    return best;
}

void describe_selection(char *buffer, i32 capacity)
{
    if (!buffer || capacity <= 0) return;
    buffer[0] = 0;
    if (!globals || globals->current.count == 0) return;
    if (globals->current.count == 1) {
        const i16 unit = globals->current.units[0];
        const monster_data *monster = get_monster(unit);
        i32 used = std::snprintf(buffer, size_t(capacity), "(%s)", get_monster_definition_name(monster->definition_index, 1));
        const bool hidden = game_globals && (game_globals->parameter_flags & GAME_OPTION_FOREIGN_OWNERS_HIDDEN);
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
    for (i16 a = 0; a < definition->attack_count && a < MAXIMUM_MONSTER_ATTACKS; a++)
        if (definition->attacks[a].flags & MONSTER_ATTACK_NEEDS_AMMUNITION) return monster->ammunition;
    return 0;
}

bool get_selection_portrait(i16 *collection, i16 *sequence)
{
    if (!globals || globals->current.count == 0 || !collection || !sequence) return false;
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

// ---------------------------------------------------------------- modes

u16 get_pointer_state() { return globals ? globals->state : u16(pointer_inactive); }
i16 get_pointer_mode() { return globals ? globals->mode : i16(pointer_mode_normal); }

// The pointer's shape follows its mode: cursor 1 for none, mode + 2 otherwise.
static void enter_pointer_mode(i16 mode)
{
    globals->mode = mode;
    set_mouse_cursor(mode < 0 ? 1 : i16(mode + 2));
}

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
        set_console_prompts(get_string_from_list(names, 0), get_string_from_list(names, 1));
        return;
    }
    case pointer_mode_message:
    case pointer_mode_team_message:
        if (!in_network_game()) return;
        if (globals->mode != pointer_mode_message && globals->mode != pointer_mode_team_message)
            start_console_text_entry("", MESSAGE_ENTRY_LENGTH);
        break;
    case pointer_mode_give_units: {
        if (!orderable) return;
        for (i16 i = 0; i < globals->current.count; i++)
            if (get_monster(globals->current.units[i])->owner != local_player_index) return;
        const i16 mate = other_player(0, true);
        if (mate >= 0 && other_player(1, true) < 0) {
            give_selection_to(mate);
            return;
        }
        break;
    }
    case pointer_mode_alliance:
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
        const char *help = mode == pointer_mode_formation ? get_formation_name(i16(globals->formation_type))
                                                          : get_string_from_list(globals->prompt_list, 2 * mode + 1);
        set_console_prompts(get_string_from_list(globals->prompt_list, 2 * mode), help);
    }
}

void set_selection_formation(i16 type)
{
    if (!globals || !formation_type_valid(type) || !selection_orderable()) return;
    globals->formation_type = u16(type);
    globals->formation_chosen = true;
    set_pointer_mode(pointer_mode_formation);
}

bool get_selection_band(rectangle *band)
{
    if (!globals || globals->state != pointer_band || !globals->band_shown) return false;
    if (band) *band = globals->band_rectangle;
    return true;
}

bool register_selection_action_handler(i16 action, selection_action_handler handler)
{
    if (!globals || !handler || globals->handler_count >= MAXIMUM_HANDLERS) return false;
    globals->handlers[globals->handler_count++] = {action, handler};
    return true;
}

// ---------------------------------------------------------------- orders

void issue_general_order(u16 kind)
{
    if (!globals || !selection_orderable()) return;
    issue_general_order_command(ORDER_ISSUER_QUEUE, kind, globals->current.count, globals->current.units);
}

i16 query_units_near(i16 seed, i16 *units, const unit_query &query)
{
    const monster_data *first = get_monster(seed);
    if (!first || query.maximum <= 0) return 0;
    i16 count = 0;
    units[count++] = seed;
    const i32 width = get_mesh_width(), height = get_mesh_height();
    const i32 side = 2 * i32(query.radius < 0 ? 0 : query.radius) + 1;
    for (i16 visited = 0; visited < count; visited++) {
        const object_data *centre = unit_object(units[visited]);
        if (!centre) continue;
        // The square, moved inside the map; a square wider than the map covers it.
        i32 x0 = (centre->position.x >> 9) - query.radius, y0 = (centre->position.y >> 9) - query.radius;
        if (x0 + side > width) x0 = width - side;
        if (y0 + side > height) y0 = height - side;
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        const i32 x1 = x0 + side < width ? x0 + side : width, y1 = y0 + side < height ? y0 + side : height;
        for (i32 y = y0; y < y1; y++)
            for (i32 x = x0; x < x1; x++)
                for (i16 o = get_first_object_in_cell(x, y); o >= 0; o = get_object(o)->next_in_cell) {
                    if (count >= query.maximum) return count;
                    const object_data *object = get_object(o);
                    if (object->flags & OBJECT_OUT_OF_UNIT_QUERY) continue;
                    const i16 unit = unit_of_object(o);
                    if (unit < 0) continue;
                    const monster_data *monster = get_monster(unit);
                    const monster_definition *definition = get_monster_definition(monster->definition_index);
                    if (!definition) continue;
                    auto test = [](i16 code, bool equal) { return code == 0 ? equal : code == 1 ? !equal : true; };
                    if (!test(query.owner_test, monster->owner == query.owner)) continue;
                    if (query.team_test == 2 ? teams_allied(monster->team, query.team) != 0
                                             : !test(query.team_test, monster->team == query.team))
                        continue;
                    if (!test(query.type_a_test, definition->collection_model_index == query.type_a)) continue;
                    if (!test(query.type_b_test, definition->skeletal_model_index == query.type_b)) continue;
                    const bool flagged = (definition->flags & DEFINITION_NEVER_SELECTED) != 0;
                    if (!test(query.flag_test, flagged == (query.flag_state != 0))) continue;
                    bool listed = false;
                    for (i16 i = 0; i < count && !listed; i++) listed = units[i] == unit;
                    if (!listed) units[count++] = unit;
                }
    }
    return count;
}

void issue_attack_order(i16 count, const i16 *attackers, i16 target, u16 flags, bool plain)
{
    if (!globals || count <= 0 || !get_monster(target)) return;
    static i16 targets[MAXIMUM_SELECTED_UNITS];
    i16 target_count = 1;
    targets[0] = target;
    bool spread = count > 2;
    if (spread && !plain)
        for (i16 i = 0; i < count && spread; i++) spread = class_of(attackers[i]) != 1;
    if (spread) {
        const monster_data *victim = get_monster(target);
        const monster_definition *definition = get_monster_definition(victim->definition_index);
        const i16 flag_state = definition && (definition->flags & DEFINITION_NEVER_SELECTED) ? 1 : 0;
        unit_query query = {};
        query.maximum = MAXIMUM_SELECTED_UNITS;
        query.radius = 2;
        query.owner_test = -1;
        query.flag_state = flag_state;
        query.flag_test = 0;
        if (plain) {
            const monster_data *first = get_monster(attackers[0]);
            query.team = first ? first->team : -1;
            query.team_test = 2;
            query.type_a_test = query.type_b_test = -1;
        } else {
            query.team = victim->team;
            query.team_test = 0;
            query.type_a = definition ? definition->collection_model_index : 0;
            query.type_b = definition ? definition->skeletal_model_index : 0;
            query.type_a_test = query.type_b_test = 0;
        }
        target_count = query_units_near(target, targets, query);
    }
    issue_attack_command(ORDER_ISSUER_QUEUE, flags, count, attackers, target_count, targets);
    globals->attack_targets.count = 0;
    globals->attack_targets.flags = 0;
    for (i16 i = 0; i < target_count; i++) globals->attack_targets.units[globals->attack_targets.count++] = targets[i];
    update_attack_target_highlight(false);
    globals->target_object = -1;
    globals->attack_target_blink = BLINK_RECORDS;
    update_attack_target_highlight(true);
}

void select_units_like(i16 unit, bool additive)
{
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = monster ? get_monster_definition(monster->definition_index) : nullptr;
    if (!globals || !definition) return;
    static i16 like[MAXIMUM_SELECTED_UNITS];
    unit_query query = {};
    query.maximum = MAXIMUM_SELECTED_UNITS;
    query.radius = 4;
    query.owner = monster->owner;
    query.owner_test = 0;
    query.team_test = -1;
    query.type_a = definition->collection_model_index;
    query.type_b = definition->skeletal_model_index;
    query.type_a_test = query.type_b_test = 0;
    query.flag_test = -1;
    i16 count = query_units_near(unit, like, query);
    i16 kept = 0;
    for (i16 i = 0; i < count; i++)
        if (!(get_monster(like[i])->flags & MONSTER_LEFT_OUT_OF_LIKE_SELECTION)) like[kept++] = like[i];
    bool all_selected = true;
    for (i16 i = 0; i < kept && all_selected; i++) all_selected = selection_list_find(&globals->current, like[i]) >= 0;
    if (!additive) clear_selection();
    if (all_selected) {
        selection_list_change(&globals->current, unit, selection_toggle);
        return;
    }
    for (i16 i = 0; i < kept; i++) selection_list_change(&globals->current, like[i], selection_add);
}

// ---------------------------------------------------------------- stored groups and outside calls

void store_selection_group(i16 group, i16 count, const u16 *identifiers)
{
    if (!globals || group < 0 || group >= NUMBER_OF_STORED_SELECTIONS || count < 0) return;
    if (count > MAXIMUM_SELECTED_UNITS) count = MAXIMUM_SELECTED_UNITS;
    i16 units[MAXIMUM_SELECTED_UNITS];
    const i16 kept = count > 0 && identifiers ? monster_identifiers_to_indices(identifiers, units, count) : 0;
    selection_list *list = &globals->stored[group];
    list->count = 0;
    list->flags = SELECTION_CHANGED;
    for (i16 i = 0; i < kept; i++) selection_list_change(list, units[i], selection_add);
}

void deselect_monster(i16 monster_index)
{
    if (!globals || globals->state == pointer_inactive) return;
    selection_list_change(&globals->current, monster_index, selection_remove);
}

// ---------------------------------------------------------------- the per-record handler

void update_selection(action_queue_record *record)
{
    if (!globals || !record || globals->state == pointer_inactive) return;

    // 1-5.
    follow_the_selection();
    if (test_bound_action(record, 4)) {
        set_pointer_mode(pointer_mode_attack);
        const input_definition *set = get_current_input_definition();
        if (set && set->special_slots[0] >= 0) set_action_bit(record, set->special_slots[0]);
    }
    if (globals->order_blink > 0 && --globals->order_blink == 0)
        for (i16 i = 0; i < globals->current.count; i++)
            set_object_flag(globals->current.units[i], OBJECT_SELECTION_HIGHLIGHT, true);
    prune_foreign_selection();
    hover_pick(record);

    // 6, 7. A record typed into the console is the console's alone.
    if (console_handle_input(record)) return;
    update_observer(record);
    run_handlers(record);

    // 8, 9.
    if (has(record, cancel_selection_key) || test_bound_action(record, 5)) {
        const bool banding = globals->state == pointer_band;
        clear_selection();
        if (banding) selection_list_copy_into(&globals->current, &globals->band, selection_toggle);
        globals->state = pointer_wait_for_release;
        globals->band_shown = false;
    } else if (is_double_press(record)) {
        handle_double_press(record);
    } else {
        const bool held = globals->state == pointer_idle ? test_bound_action(record, 0) : test_bound_action(record, 1);
        if (held) {
            if (globals->state == pointer_idle) {
                globals->band_modifier = has(record, option_modifier);
                if (globals->mode == pointer_mode_group || globals->mode >= pointer_mode_rename) {
                    globals->state = pointer_wait_for_release;
                    set_pointer_mode(pointer_mode_normal);
                } else {
                    handle_selection_press(record);
                }
            } else if (globals->state >= pointer_unit_press && globals->state <= pointer_band) {
                handle_selection_drag(record);
            }
        } else {
            if (globals->state >= pointer_unit_press && globals->state <= pointer_press) issue_drag_order(record);
            if (globals->state != pointer_idle) globals->band_shown = false;
            globals->state = pointer_idle;
            const bool lingering_key = (globals->mode == pointer_mode_group && has(record, group_mode_key)) ||
                                       (globals->mode == pointer_mode_attack && has(record, attack_mode_key));
            if (globals->mode == pointer_mode_group || globals->mode == pointer_mode_attack) {
                if (lingering_key) globals->mode_linger = LINGER_RECORDS;
                else if (--globals->mode_linger < 0) set_pointer_mode(pointer_mode_normal);
            }
        }
        if (!has(record, group_digit_pressed) && globals->mode != pointer_mode_group) run_key_table(record);
        else run_digit_logic(record);
    }

    // 10-12.
    if (globals->attack_target_blink > 0 && --globals->attack_target_blink == 0) update_attack_target_highlight(false);
    handle_text_entry();
    globals->previous_record = *record;
}
