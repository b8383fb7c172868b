// The highlights the selection sets on objects for the renderer: the
// attack target's, the order blink and the hover highlight under the pointer.
#include "interface/selection.h"

#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_internal.h"
#include "interface/picking.h"
#include "units/monsters.h"
#include "world/objects.h"

using namespace interface_internal;

namespace {

// Moves the hover highlight to one object, or to none for a negative index, so that at most one
// object tracked here carries it.
void set_hover_object(i16 object_index)
{
    // The old object is looked up by index and stored identifier together, so a slot that has
    // since been given to another object does not lose a flag by mistake.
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

}  // namespace

namespace interface_internal {

// Switching on lights the single target object and the listed attack targets, but leaves out
// listed units that are also selected. Switching off does not rely on that list: it sweeps every
// unit, so units that have dropped out of the list are cleared too.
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
    // This must run before the fields below change, because it finds the old target through them.
    // A negative index then leaves no target, and the emptied list means only the new object
    // lights up.
    update_attack_target_highlight(false);
    const object_data *object = object_index >= 0 ? get_object(object_index) : nullptr;
    globals->target_object = object ? object_index : -1;
    globals->target_object_identifier = object ? object->identifier : 0;
    globals->attack_targets.count = 0;
    globals->attack_target_blink = BLINK_RECORDS;
    update_attack_target_highlight(true);
}

void hover_pick(const action_queue_record *record)
{
    const u32 now = machine_tick_count();
    // Zero means no pick has been made yet, which is why a tick count of 0 is stored as 1. The
    // unsigned subtraction stays correct when the counter wraps. Between picks the previous
    // highlight simply stays.
    if (globals->last_hover_pick != 0 && now - globals->last_hover_pick < HOVER_PERIOD_MS) return;
    globals->last_hover_pick = now ? now : 1;
    pick_query query;
    begin_point_pick(&query, record->cursor_x, record->cursor_y, PICK_OBJECT);
    i16 found = -1;
    while (next_pick(&query) == PICK_OBJECT) {
        const i16 unit = unit_of_object(query.object);
        if (unit < 0 || never_selected(unit)) continue;
        // Skipping a selected unit moves on to the next pick, so an unselected unit under the same
        // point can still be found.
        if (get_object(query.object)->flags & OBJECT_SELECTION_HIGHLIGHT) continue;
        found = query.object;
        break;
    }
    set_hover_object(found);
}

}  // namespace interface_internal
