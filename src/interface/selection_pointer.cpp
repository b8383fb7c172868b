// The pointer's records: presses picking a unit, an object or the ground,
// drags into a band or a facing, double presses, and the per-record handler
// that runs them with the keys, the handlers and the highlights.
#include "interface/selection.h"

#include <cstring>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "core/unit_orders.h"
#include "dialogs/rectangles.h"
#include "foundation/maths.h"
#include "interface/action_queue.h"
#include "interface/console.h"
#include "interface/interface_definition.h"
#include "interface/interface_internal.h"
#include "interface/keyboard_configurations.h"
#include "interface/observer.h"
#include "interface/overhead_map.h"
#include "interface/picking.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

using namespace interface_internal;

namespace {

// The caller's array must hold MAXIMUM_SELECTED_UNITS entries; the copy stays as it is if the
// selection changes afterwards.
void copy_selection_units(i16 *units, i16 *count)
{
    *count = globals->current.count;
    std::memcpy(units, globals->current.units, sizeof(i16) * u32(*count));
}

// ---------------------------------------------------------------- presses

i16 max_abs_distance(i32 dx, i32 dy)
{
    // The larger of the two axis distances: -30 and 12 give 30.
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    // Capped before narrowing, since 40000 cast straight to i16 would turn negative and pass for a
    // short distance.
    return i16((dx > dy ? dx : dy) > 32767 ? 32767 : (dx > dy ? dx : dy));
}

// The point pick of the press, with the overhead map standing in for the world while the cursor is on it.
struct press_picker {
    // Callers read the details of a hit from here in both cases; for the map, next() fills in the
    // ground point itself.
    pick_query query;
    // Read after the picking is over too, when the press stores it as overhead_map_press.
    bool on_map;
    world_point2d map_point;
    // Limits the map to one hit for each begin().
    bool map_given;

    // May be called again on the same picker: the press does so to start its second pass afresh
    // with another mask.
    void begin(const action_queue_record *record, u32 mask)
    {
        begin_point_pick(&query, record->cursor_x, record->cursor_y, mask);
        on_map = get_overhead_map_target(record->cursor_x, record->cursor_y, &map_point);
        map_given = false;
    }
    u32 next()
    {
        // On the map the mask plays no part: the first call gives the ground, the next gives 0.
        // The unit pass of a press therefore stops at once there and leaves the map to the ground
        // pass.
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
    // Cells are 512 units wide, hence the shift by 9. A medium standing higher than the sampled
    // height raises the target to its surface; outside the mesh there is no cell and the sampled
    // height stands.
    const mesh_cell *cell = get_mesh_cell(x >> 9, y >> 9);
    if (cell && (cell->flags & CELL_MEDIA_BITS) && cell->media_height > z) z = cell->media_height;
    return z;
}

bool is_forced(const action_queue_record *record, i16 unit, bool own)
{
    // Decides whether a press attacks a unit that its relation to the player would otherwise
    // spare. The modifier keys and the two game types do not work on the player's own units; the
    // always-target and never-selected flags do.
    const monster_data *monster = get_monster(unit);
    const monster_definition *definition = definition_of(unit);
    if (!monster || !definition) return false;
    // Without game globals the type is 0, which matches neither of the game types tested below.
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
    // Shift turns the plain attack off; without it the order is plain when class 0 is the majority
    // of the selection.
    const bool plain = get_selection_majority_class() == 0 && !has(record, shift_modifier);
    i16 units[MAXIMUM_SELECTED_UNITS], count;
    // The order and the sound both work from this copy rather than from the live selection list.
    copy_selection_units(units, &count);
    issue_attack_order(count, units, unit, flags, plain);
    const monster_definition *definition = definition_of(unit);
    if (definition && !(definition->flags & DEFINITION_NEVER_SELECTED)) play_monster_group_sound(units, count, 0);
    // Keeps target and attackers so that handle_double_press can give the same order again with
    // flag 1. Special-ability attacks are not kept, so a second press does not repeat them.
    if (globals->mode != pointer_mode_special_ability) {
        globals->attack_target = unit;
        globals->kept_attackers = globals->current;
        // Only a message to press_on_unit, which hands the value on: handle_selection_press writes
        // the global anew from its local target_kind.
        globals->press_target_kind = 0;
    }
    start_order_blink();
    return pointer_wait_for_release;
}

}  // namespace

namespace interface_internal {

void select_single_unit(i16 unit)
{
    // The clear must come first, so that the unit ends up as the whole selection.
    clear_selection();
    selection_list_change(&globals->current, unit, selection_add);
    play_monster_group_sound(&unit, 1, 5);
}

}  // namespace interface_internal

namespace {

// The unit decision of a press; returns the state, or pointer_idle with nothing decided.
u16 press_on_unit(const action_queue_record *record, i16 unit, i16 *target_kind)
{
    const monster_data *monster = get_monster(unit);
    const i16 unit_class = class_of(unit);
    // A unit of a never-selected class does not count as own, even on the local team.
    const bool own = unit_class != CLASS_NEVER_SELECTED && monster->team == local_team_index;
    const bool allied = teams_allied(local_team_index, monster->team) != 0;
    bool forced = is_forced(record, unit, own);
    // In special-ability mode a friendly unit can be a target too. Units without a special attack
    // are dropped from the selection, and the press is forced only if somebody is left to carry it
    // out.
    if (!forced && globals->mode == pointer_mode_special_ability && (own || allied)) {
        // Goes backwards so that a removal cannot make the loop skip an entry.
        for (i16 i = globals->current.count - 1; i >= 0; i--)
            if (!monster_has_special_attack_flag(globals->current.units[i]))
                selection_list_change(&globals->current, globals->current.units[i], selection_remove);
        forced = globals->current.count > 0;
    }
    // pointer_idle tells the caller that the press decided nothing, and the caller does not go on
    // to look behind this unit.
    if (unit_class == CLASS_NEVER_SELECTED && !forced) return pointer_idle;

    const u8 relation = get_monster_relation_flags(unit);
    // Attack comes before selection: with an orderable selection, a unit whose relation lacks bit
    // 2 is attacked, and one that has it only when forced.
    if (selection_orderable() && (!(relation & 2) || forced)) {
        const u16 state = attack_by_press(record, unit);
        *target_kind = globals->press_target_kind;
        return state;
    }
    // Without relation bit 1 the unit can be looked at but not commanded. It is selected alone and
    // marked foreign, which the next press clears and prune_foreign_selection watches.
    if (!(relation & 1)) {
        clear_selection();
        selection_list_change(&globals->current, unit, selection_toggle);
        globals->current.flags |= SELECTION_FOREIGN;
        return pointer_wait_for_release;
    }
    if (has(record, shift_modifier)) {
        // Asked before the toggle, so that the sound plays only when the unit joins and not when
        // it leaves.
        const bool was_selected = selection_list_find(&globals->current, unit) >= 0;
        selection_list_change(&globals->current, unit, selection_toggle);
        if (!was_selected) play_monster_group_sound(&unit, 1, 5);
        *target_kind = 1;
        globals->double_press_unit = unit;
        return pointer_wait_for_release;
    }
    // A press on a unit already selected leaves the group whole, because it may yet become a
    // facing drag for all of them. issue_drag_order narrows the selection to pending_unit if the
    // button comes up first.
    if (selection_list_find(&globals->current, unit) < 0) select_single_unit(unit);
    else globals->pending_unit = unit;
    globals->double_press_unit = unit;
    *target_kind = 1;
    // Below zero means not counting yet; the first real movement in handle_selection_drag sets it
    // to 0.
    globals->still_counter = -1;
    return pointer_unit_press;
}

// An object that is no unit's, in pass B; returns the state, or pointer_idle to look further.
u16 press_on_object(i16 object_index)
{
    object_data *object = get_object(object_index);
    // With nobody to send, an object cannot decide the press, and the search goes on to what lies
    // behind it.
    if (globals->current.count == 0) {
        if (object->flags & OBJECT_CLEARS_EMPTY_SELECTION) clear_selection();
        return pointer_idle;
    }
    if (globals->mode != pointer_mode_normal || (globals->current.flags & SELECTION_FOREIGN)) return pointer_idle;
    object_order_data field = {0, {0, 0}, u16(object_index), object->identifier};
    if (object_is_activatable(object_index)) {
        // Asks for the opposite of the present state: 0 for an activated object, 1 for one that is
        // not.
        field.flags = (object->flags2 & OBJECT_ACTIVATED) ? 0 : 1;
        issue_object_activation_command(ORDER_ISSUER_QUEUE, &field, globals->current.count, globals->current.units);
    } else {
        // One unit that cannot pick the object up is enough to refuse it for all, and the press
        // then falls through to whatever is behind.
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
    // These presses can only grow into a band, not into a facing drag. With shift, a release
    // without a drag adds a waypoint.
    if (has(record, shift_modifier) || globals->current.count == 0) return pointer_press;
    // Attacks on the ground are ordered at the press itself and not at the release, so waiting for
    // the release is all that remains.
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
        // Special-ability mode falls back to attack mode here, which update_selection ends once
        // its key is up and mode_linger has run out.
        set_pointer_mode(pointer_mode_attack);
        return pointer_wait_for_release;
    }
    // The move itself waits for the release, because a drag may still add a facing or turn into a
    // band.
    globals->still_counter = -1;
    return pointer_unit_press;
}

void handle_selection_press(const action_queue_record *record)
{
    // A foreign selection lasts only until the next press, so none of the orders below can be
    // given to it.
    if (globals->current.flags & SELECTION_FOREIGN) clear_selection();
    // Forgets the unit of an earlier press, which the release would otherwise select.
    globals->pending_unit = -1;
    update_attack_target_highlight(false);
    // Cleared before anything is decided, so a press that comes to nothing leaves no target for a
    // double press to act on.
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
            // Ground in front of the units, or no hit at all, leaves the press to pass B.
            if (kind != PICK_OBJECT) break;
            const i16 unit = unit_of_object(picker.query.object);
            // Objects that belong to no unit are skipped here and looked at again in pass B, so a
            // unit behind one of them is still found first.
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
        // The picks ran out without a usable hit: the selection is dropped, and the state keeps
        // the held button from starting another press.
        if (kind == 0) {
            clear_selection();
            state = pointer_wait_for_release;
            decided = true;
            break;
        }
        if (kind == PICK_OBJECT) {
            const i16 object_index = picker.query.object;
            // Units are looked through here. In attack mode, where pass A is skipped, this lets
            // the order land on the ground behind them.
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
        // Kept for the release, when issue_drag_order takes this point as the destination or
        // waypoint.
        globals->press_hit_kind = PICK_GROUND;
        globals->press_ground[0] = picker.query.ground_point[0];
        globals->press_ground[1] = picker.query.ground_point[1];
        globals->press_object = -1;
        break;
    }

done:
    globals->overhead_map_press = picker.on_map;
    // An undecided press leaves the state and the previous press record untouched.
    if (!decided) return;
    globals->state = state;
    // The starting point for everything that follows: drag distances, the length of the press and
    // the double-press test are all measured from this record. The modifiers below are likewise
    // fixed as they were at the press.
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
    // Sorts the corners, so the band is a proper rectangle whichever way it is drawn. A press at
    // (200, 150) dragged to (120, 180) gives left 120, right 200, top 150 and bottom 180.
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
    // A light press is free of the limits in step 1 and uses its own threshold, DRAG_PIXELS_LIGHT,
    // in step 2.
    const bool light = globals->band_modifier || object_press;

    // 1. A facing drag held too long, or still too long, or drawn too far becomes a band.
    if ((globals->state == pointer_unit_press || globals->state == pointer_facing_drag) && !light) {
        // The straight distance from the press, whereas m below is the movement since the last
        // record. Both are squared in 64 bits to avoid overflow.
        const i32 d = i32(isqrt64(u64(i64(dx) * dx + i64(dy) * dy)));
        const i32 mx = record->cursor_x - globals->previous_record.cursor_x;
        const i32 my = record->cursor_y - globals->previous_record.cursor_y;
        const i32 m = i32(isqrt64(u64(i64(mx) * mx + i64(my) * my)));
        if (m >= STILL_PIXELS) {
            globals->moved_once = true;
            globals->still_counter = 0;
        } else if (globals->moved_once && globals->still_counter >= 0) {
            // Counts records of rest, but only after a first movement. A move sets 0, the next
            // still record gives 1 and another gives 2, which passes the limit below; moving again
            // starts over.
            globals->still_counter++;
        }
        // Any one of the three limits is enough. Step 2 sees the changed state in the same record,
        // so a facing drag can become a band without a pause.
        if (i32(record->time_stamp - globals->press_frame) > FACING_DRAG_RECORDS || globals->still_counter > 1 ||
            d >= FACING_DRAG_PIXELS)
            globals->state = pointer_press;
    }

    // 2. Far enough from the press point: a band or a facing drag begins.
    if (globals->state == pointer_unit_press || globals->state == pointer_press) {
        // Measured along the larger axis, unlike the straight distance of step 1.
        if (max_abs_distance(dx, dy) >= (light ? DRAG_PIXELS_LIGHT : DRAG_PIXELS)) {
            if (globals->state == pointer_press) {
                // Without shift the band starts from nothing; with it, from the units already
                // selected. That starting list is kept in band for as long as the drag lasts.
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
        // The selection is rebuilt for every record from the starting list, so units that the band
        // no longer covers drop out again.
        clear_selection();
        selection_list_copy_into(&globals->current, &globals->band, selection_toggle);
        // Must precede the pick below, which searches the rectangle stored here.
        band_from_press(record);
        pick_query query;
        begin_rectangle_pick(&query, globals->band_rectangle, PICK_OBJECT);
        while (next_pick(&query) == PICK_OBJECT) {
            const i16 unit = unit_of_object(query.object);
            // Relation bit 1 is what press_on_unit also asks for before a unit may join a
            // selection, so foreign units under the band are left alone.
            if (unit < 0 || !(get_monster_relation_flags(unit) & 1)) continue;
            selection_list_change(&globals->current, unit,
                globals->press_command_modifier ? selection_remove : selection_add);
        }
    }
}

// ---------------------------------------------------------------- the per-record steps

void follow_the_selection()
{
    if (!globals->follow || globals->current.count == 0) return;
    // Summed in 64 bits, since the positions of many units together can pass 32.
    i64 x = 0, y = 0;
    i16 n = 0;
    for (i16 i = 0; i < globals->current.count; i++)
        if (const object_data *object = unit_object(globals->current.units[i])) {
            // n counts only the units that have an object, so the average is taken over positions
            // really added.
            x += object->position.x;
            y += object->position.y;
            n++;
        }
    // Also keeps the division below from dividing by zero when no selected unit has an object.
    if (n == 0) return;
    observer_position position;
    // Read first so that only x and y change and the rest of the observer's position is written
    // back as it was.
    get_observer_position(&position);
    position.x = i32(x / n);
    position.y = i32(y / n);
    set_observer_position(&position);
}

void prune_foreign_selection()
{
    if (!(globals->current.flags & SELECTION_FOREIGN)) return;
    // Backwards again because of the removals. A unit leaves when its object is gone or when
    // visibility bit 0x2 of its cell is clear.
    for (i16 i = globals->current.count - 1; i >= 0; i--) {
        const object_data *object = unit_object(globals->current.units[i]);
        if (!object || !(get_cell_visibility(object->position.x >> 9, object->position.y >> 9) & 0x2))
            selection_list_change(&globals->current, globals->current.units[i], selection_remove);
    }
}

void run_handlers(action_queue_record *record)
{
    // Each action bit is tested when its turn comes, so a handler that changes the record affects
    // the handlers after it and the later steps of update_selection.
    for (i16 i = 0; i < globals->handler_count; i++)
        if (has(record, globals->handlers[i].action)) globals->handlers[i].handler(record);
}

bool is_double_press(const action_queue_record *record)
{
    // The second press must be bound to action 2, lie near the first and come soon after it. A
    // press that decided nothing does not move the point and time it is compared with.
    return test_bound_action(record, 2) &&
           max_abs_distance(record->cursor_x - globals->press_record.cursor_x,
               record->cursor_y - globals->press_record.cursor_y) <= DOUBLE_PRESS_PIXELS &&
           i32(record->time_stamp - globals->press_frame) < DOUBLE_PRESS_RECORDS;
}

void handle_double_press(const action_queue_record *record)
{
    // Kind 1 is a press on a unit of the player's and selects the units like it, adding to the
    // selection with command or shift held. Kind 0 is an attack, repeated by the attackers kept
    // from the first press, whatever is selected now.
    if (globals->press_target_kind == 1) {
        select_units_like(globals->double_press_unit, has(record, command_modifier) || has(record, shift_modifier));
    } else if (globals->press_target_kind == 0 && globals->kept_attackers.count > 0) {
        issue_attack_order(globals->kept_attackers.count, globals->kept_attackers.units, globals->attack_target,
            1, false);
    }
    globals->state = pointer_wait_for_release;
    // Spends the target, so a further press in quick succession does not repeat the action.
    globals->press_target_kind = -1;
}

}  // namespace

// ---------------------------------------------------------------- the per-record handler

void update_selection(action_queue_record *record)
{
    if (!globals || !record || globals->state == pointer_inactive) return;

    // 1-5.
    follow_the_selection();
    // Comes before the handlers run, because they look for the action bit set here. A negative
    // slot means there is none to set.
    if (test_bound_action(record, 4)) {
        set_pointer_mode(pointer_mode_attack);
        const input_definition *set = get_current_input_definition();
        if (set && set->special_slots[0] >= 0) set_action_bit(record, set->special_slots[0]);
    }
    // Testing first and decrementing after makes the loop run on the one record where the counter
    // reaches zero, and not again.
    if (globals->order_blink > 0 && --globals->order_blink == 0)
        for (i16 i = 0; i < globals->current.count; i++)
            set_object_flag(globals->current.units[i], OBJECT_SELECTION_HIGHLIGHT, true);
    prune_foreign_selection();
    hover_pick(record);

    // 6, 7. A record typed into the console is the console's alone.
    if (console_handle_input(record)) return;
    // From here on the steps act on the record's input; the following, pruning and hovering above
    // go on even while the console takes it.
    update_observer(record);
    run_handlers(record);

    // 8, 9.
    if (has(record, cancel_selection_key) || test_bound_action(record, 5)) {
        // Read before the state is overwritten below. Cancelling in the middle of a band brings
        // back the selection the band started from, while any other cancel leaves nothing
        // selected.
        const bool banding = globals->state == pointer_band;
        clear_selection();
        if (banding) selection_list_copy_into(&globals->current, &globals->band, selection_toggle);
        globals->state = pointer_wait_for_release;
        globals->band_shown = false;
    } else if (is_double_press(record)) {
        // Tested ahead of the ordinary press, which would otherwise take the second press and
        // overwrite the target kind needed here.
        handle_double_press(record);
    } else {
        // Starting a press and holding one are separate bindings: action 0 is asked for while
        // idle, action 1 once a press is under way.
        const bool held = globals->state == pointer_idle ? test_bound_action(record, 0) : test_bound_action(record, 1);
        if (held) {
            if (globals->state == pointer_idle) {
                globals->band_modifier = has(record, option_modifier);
                // In these modes a press only ends the mode. Waiting for the release keeps the
                // same press from selecting or ordering anything.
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
            // Must run before the state is reset, since issue_drag_order reads it. A band needs no
            // order at the release: its units were selected while it was drawn.
            if (globals->state >= pointer_unit_press && globals->state <= pointer_press) issue_drag_order(record);
            if (globals->state != pointer_idle) globals->band_shown = false;
            globals->state = pointer_idle;
            // While its key is held the mode keeps a full linger count; afterwards each record
            // with the button up takes one off. A count of 2 goes to 1, 0 and -1, so the mode ends
            // on the third such record.
            const bool lingering_key = (globals->mode == pointer_mode_group && has(record, group_mode_key)) ||
                                       (globals->mode == pointer_mode_attack && has(record, attack_mode_key));
            if (globals->mode == pointer_mode_group || globals->mode == pointer_mode_attack) {
                if (lingering_key) globals->mode_linger = LINGER_RECORDS;
                else if (--globals->mode_linger < 0) set_pointer_mode(pointer_mode_normal);
            }
        }
        // Reached with the button held or up, but not after a cancel or a double press. A digit,
        // or group mode by itself, goes to the digit logic in place of the key table.
        if (!has(record, group_digit_pressed) && globals->mode != pointer_mode_group) run_key_table(record);
        else run_digit_logic(record);
    }

    // 10-12.
    if (globals->attack_target_blink > 0 && --globals->attack_target_blink == 0) update_attack_target_highlight(false);
    handle_text_entry();
    // Stored last, because the drag step compares the cursor with the record before. A record the
    // console took returns earlier and is not stored.
    globals->previous_record = *record;
}
