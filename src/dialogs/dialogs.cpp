/*
 * Keeps the list of open dialogs and runs them: creation, input, modal loops, fades, idling and
 * redrawing. The shared dialogs state holds that list from back to front, the focused dialog, the
 * chain of modal runs and the input kept during a fade. Events enter through
 * dispatch_dialog_event, pass to one dialog at a time and reach controls as messages through send.
 * Changes only mark items and grow a dirty rectangle, which draw_dialog paints later. Callbacks
 * may delete dialogs, so the input, idle, redraw and modal passes hold a busy_guard that delays
 * freeing.
 */
#include "dialogs/dialogs.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/dialog_builder.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/dialog_textures.h"
#include "render/screen.h"

#include <cstring>

// When set, it replaces the game's real-time counter as the clock for animations and made-up
// events.
u32 (*dialog_frame_counter_source)() = nullptr;
// One turn of the main loop. Modal runs and wait_for_dialog_animations call it over and over, so
// it must lead to input and animation being handled, or they would wait in vain.
i32 (*dialog_shell_iterate)() = shell_iterate;

namespace {

// Size of the stack arrays in the input and idle passes; dialogs after the first 64 of the list
// are left out of such a pass.
constexpr i32 MAXIMUM_DISPATCHED_DIALOGS = 64;
constexpr i16 KEY_CODE_ESCAPE = 0;
constexpr i16 KEY_CODE_TAB = 30;
constexpr i16 KEY_CODE_RETURN = 56;
constexpr i16 KEY_CODE_KEYPAD_ENTER = 98;
constexpr i32 ACTION_CANCEL_MODIFIER = 43;
constexpr i32 ACTION_TAB_BACKWARDS = 46;
constexpr u32 ANIMATION_WAIT_LIMIT_MS = 5000;

// One modal run in progress; runs nest, each keeping its own dialog and result.
struct modal_run {
    // Either a real dialog or the marker ALL_DIALOGS_MODAL, which is compared but must not be
    // dereferenced.
    dialog *window;
    // NONE until an item is hit; any other value ends the run.
    i16 hit_item;
    bool ended;  // the modal dialog was deleted
    // The run this one interrupted, null for the outermost. The records live on the stack of
    // run_modally.
    modal_run *outer;
};

struct dialogs_state {
    // In drawing order: the last dialog is in front and is the first to be offered unfocused
    // input.
    dialog *first;
    // Not owned; delete_dialog clears it when that dialog goes.
    dialog *focused;
    // Worked out afresh by each update_dialog_animations. While it is set, dispatch_dialog_event
    // gives no input to the dialogs.
    bool animating;
    // A dialog was hidden, deleted or reordered since the last frame: what
    // lay under it must be drawn again though nothing of it is dirty.
    bool layout_changed;
    // A fade or a zoom moved since the last frame: its last step, which ends
    // the animation, is drawn too.
    bool animation_moved;
    modal_run *run;
    // Dialogs deleted while a dispatch, an idle pass or a modal run may still
    // hold them: unlinked at once, freed when the last of those ends.
    i32 busy;
    // Linked through the dialogs' own next field, which is free once they have left the main list.
    dialog *doomed;
    // The last click or key that came while a dialog faded: no item may act
    // mid-fade, but the player's input is given to the dialogs once it ends.
    bool event_held;
    action_queue_record held_event;
};

dialogs_state dialogs;

// Guards nest: only the end of the outermost one frees the doomed dialogs.
struct busy_guard {
    busy_guard() { dialogs.busy++; }
    ~busy_guard();
};

dialog *modal_dialog() { return dialogs.run ? dialogs.run->window : nullptr; }

// During a run over all dialogs, each of them counts as modal.
bool is_modal(const dialog *window)
{
    dialog *modal = modal_dialog();
    return modal && (modal == window || modal == ALL_DIALOGS_MODAL);
}

// Goes to the innermost run only; outer runs keep waiting for their own hit.
void set_hit_item(i16 item)
{
    if (dialogs.run) dialogs.run->hit_item = item;
}

u32 frame_counter()
{
    // The replacement source comes first, then the game's counter; before the globals exist, time
    // stands at 0.
    if (dialog_frame_counter_source) return dialog_frame_counter_source();
    return game_globals ? game_globals->real_time_counter.load(std::memory_order_relaxed) : 0;
}

// The dialog must already be out of the list, or never have been in it. Controls get their destroy
// message while the dialog's record is still readable, and the record goes last.
void free_dialog_record(dialog *window)
{
    opengl_dispose_dialog(window);
    // background_cached marks a picture made for this dialog alone; a collection's own bitmap is
    // not the dialog's to dispose of.
    if (window->background_cached) dispose_pointer(window->background_bitmap);
    dialog_item *item = window->items;
    while (item) {
        // Read before the item is disposed of. The control gets the address of its data, so it can
        // clear the field after freeing what it points to.
        dialog_item *next = item->next;
        if (item->procedure) item->procedure(control_message_destroy, window, item->id, &item->data);
        dispose_pointer(item);
        item = next;
    }
    dispose_pointer(window);
}

busy_guard::~busy_guard()
{
    if (--dialogs.busy > 0) return;
    while (dialogs.doomed) {
        // Each dialog leaves the doomed list before its controls hear of the end. The count is 0
        // by now, so a dialog that a control deletes meanwhile is freed at once by delete_dialog.
        dialog *window = dialogs.doomed;
        dialogs.doomed = window->next;
        free_dialog_record(window);
    }
}

// Reads the record itself, so after a callback the answer depends on a busy_guard having kept a
// deleted dialog in memory.
bool still_open(const dialog *window)
{
    return window && !window->deleted;
}

void empty_dirty(dialog *window)
{
    window->dirty = EMPTY_RECTANGLE_ACCUMULATOR;
}

// A rectangle without width or without height counts as empty, and so does the accumulator's
// starting value.
bool dirty_is_empty(const dialog *window)
{
    return window->dirty.top >= window->dirty.bottom || window->dirty.left >= window->dirty.right;
}

// Resets the dialog's own bookkeeping only. The marks on its items stay until draw_marked_items or
// clear_dialogs_dirty_state_without_drawing takes them off.
void clear_dirty_state(dialog *window)
{
    empty_dirty(window);
    window->state_flags = u16((window->state_flags & ~DIALOG_STATE_ITEMS_MARKED) | DIALOG_STATE_CLEANED);
}

void mark_overlapping_items(dialog *window);

void redraw_item(dialog *window, dialog_item *item)
{
    // Null is accepted so that the result of a lookup can be passed straight in.
    if (!item) return;
    item->flags |= ITEM_MARKED;
    window->state_flags |= DIALOG_STATE_ITEMS_MARKED;
    // A hidden dialog collects marks but no dirty area; show_dialog invalidates all of it when it
    // appears.
    if (window->state_flags & DIALOG_STATE_SHOWN) {
        if (dirty_is_empty(window)) window->dirty = item->bounds;
        else union_rectangles(&window->dirty, &item->bounds);
        // The background is laid over the whole dirty rectangle, which grows
        // with each item redrawn: every item it crosses is drawn again, or a
        // button between two changed texts would be painted over.
        mark_overlapping_items(window);
    }
}

// The control may delete the dialog or the item during the call, so a caller that goes on using
// either has to check or look it up again.
uintptr_t send(dialog *window, dialog_item *item, i16 message, void *data)
{
    return item->procedure ? item->procedure(message, window, item->id, data) : 0;
}

void centre_point(const dialog_item *item, point2d *p)
{
    p->x = i16(item->bounds.left + rectangle_width(&item->bounds) / 2);
    p->y = i16(item->bounds.top + rectangle_height(&item->bounds) / 2);
}

// The first match is the newest item under the point. Disabled and hidden items are passed over,
// so an item beneath them can still be clicked.
dialog_item *find_item_at(dialog *window, const point2d *p)
{
    for (dialog_item *item = window->items; item; item = item->next)
        if (!(item->flags & (ITEM_DISABLED | ITEM_HIDDEN)) && point_in_rectangle(&item->bounds, p)) return item;
    return nullptr;
}

void call_item_hit(dialog *window, i16 item)
{
    if (window->item_hit) window->item_hit(window, item);
}

// Returns true while the dialog is busy flashing.
bool update_dialog_flash(dialog *window)
{
    // Advances one step per call, and calls come with the events offered to the dialog. From the 9
    // set by click_dialog_item, five calls show the item pressed, three show it released and the
    // ninth reports the hit. From 0, the first call reports at once.
    if (window->flashing_item == NONE) return false;
    dialog_item *item = find_dialog_item(window, window->flashing_item);
    i32 counter = window->flash_counter - 1;
    if (counter > 3) {
        window->flash_counter = counter;
        if (item) item->pressed = 1, redraw_item(window, item);
    } else if (counter >= 1) {
        window->flash_counter = counter;
        if (item) item->pressed = 0, redraw_item(window, item);
    } else {
        // The flash is cleared before the callback, which may start another click or delete the
        // dialog. Nothing of the dialog is touched afterwards.
        i16 flashed = window->flashing_item;
        window->flash_counter = 0;
        window->flashing_item = NONE;
        if (is_modal(window)) set_hit_item(flashed);
        call_item_hit(window, flashed);
    }
    // True even on the call that reported the hit, so the event that drove the flash is not also
    // taken as input.
    return true;
}

bool handle_dialog_shortcuts(dialog *window, const action_queue_record *event)
{
    for (dialog_item *item = window->items; item; item = item->next) {
        if (item->flags & ITEM_DISABLED) continue;
        bool fire = false;
        if (item->id == window->default_item &&
            (event->key_code == KEY_CODE_RETURN || event->key_code == KEY_CODE_KEYPAD_ENTER))
            fire = true;
        // Escape, or a full stop typed with the modifier held, clicks the cancel item.
        if (!fire && item->id == window->cancel_item &&
            (event->key_code == KEY_CODE_ESCAPE ||
             (event->typed_character == '.' && test_action_bit(event, ACTION_CANCEL_MODIFIER)))) {
            play_interface_sound(2);
            fire = true;
        }
        // Both sides are checked against NONE, or an event without a character would match an item
        // without a shortcut. Case is ignored for A to Z, and an action bit, where one is set,
        // must be held too.
        if (!fire && item->shortcut_character != NONE && event->typed_character != NONE) {
            auto lower = [](i32 c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
            fire = lower(item->shortcut_character) == lower(event->typed_character) &&
                   (item->shortcut_action_bit == NONE || test_action_bit(event, item->shortcut_action_bit));
        }
        if (fire) {
            // A null event makes click_dialog_item act out a finished click. The scan ends here
            // because that click may change the item list, and the key counts as used even if the
            // click filter refused it.
            click_dialog_item(window, nullptr, item->id);
            return true;
        }
    }
    return false;
}

bool handle_dialog_key(dialog *window, action_queue_record *event)
{
    if (event->key_code == NO_KEY_CODE) return false;
    // Tab moves the focus unless the dialog was created to hand Tab to its items.
    if (event->key_code == KEY_CODE_TAB && !(window->creation_flags & DIALOG_TAB_TO_ITEM))
        return focus_next_dialog_item(window, !test_action_bit(event, ACTION_TAB_BACKWARDS));
    dialog_item *item = find_dialog_item(window, window->focus_item);
    if (!item || (item->flags & (ITEM_DISABLED | ITEM_HIDDEN))) return false;
    // Controls expect the address of a pointer to the event, for keys as for clicks.
    action_queue_record *pointer = event;
    if (!send(window, item, control_message_key, &pointer)) return false;
    // Copied while the item is at hand, because the hit callback may remove it.
    i16 id = item->id;
    if (is_modal(window)) set_hit_item(id);
    call_item_hit(window, id);
    if (still_open(window)) redraw_dialog_item(window, id);
    return true;
}

bool handle_dialog_event(dialog *window, const action_queue_record *record)
{
    // A dialog still fading in or out takes no input.
    if (window->opacity != 1.0f) return false;
    // The key filter gets a copy it may alter; the change reaches this dialog's later steps but
    // not the other dialogs.
    action_queue_record event = *record;
    if (window->key_filter && event.key_code != NO_KEY_CODE && window->key_filter(window, &event)) return true;
    if (!still_open(window)) return true;
    if (handle_dialog_shortcuts(window, &event)) return true;
    if (!still_open(window)) return true;
    // Outside a modal run the limit counts events that get this far. With a limit of 3, the third
    // calls the hit callback with NONE and the count starts over. A modal run counts its own
    // turns.
    if (!is_modal(window) && window->frame_limit != NONE) {
        if (--window->frames_left < 1) {
            window->frames_left = window->frame_limit;
            call_item_hit(window, NONE);
            if (!still_open(window)) return true;
        }
    }
    if (handle_dialog_key(window, &event)) return true;
    if (!still_open(window)) return true;

    rectangle view;
    get_screen_view_rectangle(&view);
    // From screen to dialog coordinates: with the view at 100 and the dialog at 250 inside it, a
    // cursor at 500 becomes 150.
    point2d p = {i16(event.cursor_x - view.left - window->bounds.left), i16(event.cursor_y - view.top - window->bounds.top)};
    bool taken = false;
    // A press chooses the tracked item; later events go to it even with the cursor elsewhere, so
    // the control sees a drag that leaves it. A press on an empty part of the dialog ends
    // tracking.
    if (test_action_bit(&event, primary_click)) {
        rectangle local = window->bounds;
        move_rectangle_to(&local, 0, 0);
        if (point_in_rectangle(&local, &p)) {
            dialog_item *item = find_item_at(window, &p);
            window->tracked_item = item ? item->id : NONE;
            taken = item != nullptr;
        }
    }
    if (window->tracked_item != NONE) {
        action_queue_record relative = event;
        relative.cursor_x = p.x;
        relative.cursor_y = p.y;
        // Kept in a local because callbacks during the click may change tracked_item.
        i16 tracked = window->tracked_item;
        click_dialog_item(window, &relative, tracked);
        // Tracking ends only after the control has been given the release, which is what completes
        // a click.
        if (still_open(window) && !test_action_bit(&event, primary_button)) window->tracked_item = NONE;
        taken = true;
    }
    return taken;
}

// Asking has an effect: it moves a running flash one step on. It should be asked once per dialog
// and event, and the closed or hidden cases are tested first so that their flash stands still.
bool dialog_takes_input(dialog *window)
{
    return still_open(window) && (window->state_flags & DIALOG_STATE_SHOWN) && !update_dialog_flash(window);
}

// Rounds the low edge down and the high edge up, so the result covers the exact rectangle: 3 and 5
// halved give 1 and 3. The products are formed in 64 bits and clamped to 16. The denominator must
// be positive.
void scale_axis(i16 *low, i16 *high, i64 numerator, i64 denominator)
{
    // Integer division cuts towards zero, so negative values need their own branch: -3 over 2
    // gives -2 here.
    auto floor_div = [](i64 a, i64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto clamp16 = [](i64 v) { return i16(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    *low = clamp16(floor_div(i64(*low) * numerator, denominator));
    *high = clamp16(-floor_div(-i64(*high) * numerator, denominator));
}

void mark_overlapping_items(dialog *window)
{
    bool marked;
    do {
        marked = false;
        // Each item added can widen the dirty rectangle and reach an item passed earlier, so the
        // scan repeats until one round adds nothing. ITEM_PASS_MARK lets an item be added just
        // once, which makes the loop end.
        for (dialog_item *item = window->items; item; item = item->next) {
            if (item->flags & (ITEM_HIDDEN | ITEM_PASS_MARK)) continue;
            if (!intersect_rectangles(&item->bounds, &window->dirty, nullptr)) continue;
            item->flags |= ITEM_MARKED | ITEM_PASS_MARK;
            window->state_flags |= DIALOG_STATE_ITEMS_MARKED;
            // Its whole rectangle is redrawn, so its background must be too.
            union_rectangles(&window->dirty, &item->bounds);
            marked = true;
        }
    } while (marked);
}

// Any one of these flags makes the dialog keep a background bitmap of its own instead of drawing
// the collection's.
constexpr u32 OWN_BACKGROUND_FLAGS =
    DIALOG_OPAQUE_BACKGROUND | DIALOG_DESIGN_UNITS | DIALOG_FIT_BACKGROUND | DIALOG_OWN_BACKGROUND;

// A 'jpeg' background is always the dialog's own copy, made at its size.
bool has_own_background(const dialog *window)
{
    return window->background_picture != 0 || (window->creation_flags & OWN_BACKGROUND_FLAGS);
}

// The cached or the collection's own picture of the background; none without one.
bitmap *get_background_picture(dialog *window)
{
    bool from_picture = window->background_picture != 0;
    if (!from_picture && window->background_collection == NONE) return nullptr;
    // This bitmap is the collection's, so it is neither cached in the dialog nor disposed of with
    // it.
    if (!has_own_background(window))
        return get_sequence_bitmap(window->background_collection, window->background_sequence, NONE, 0, nullptr, nullptr);
    if (window->background_bitmap) return window->background_bitmap;
    u16 flags = window->creation_flags & DIALOG_OPAQUE_BACKGROUND ? BITMAP_OWN_OPACITY : 0;
    bitmap *picture = from_picture ? new_picture_bitmap(window->background_picture)
                                   : new_bitmap_from_sequence(window->background_collection,
                                                              window->background_sequence, PIXEL_FORMAT_1555, flags, 0);
    if (!picture) return nullptr;
    i32 width = picture->width, height = picture->height;
    // Fitting to the dialog wins over design units when both are set.
    if (window->creation_flags & DIALOG_FIT_BACKGROUND) {
        width = rectangle_width(&window->bounds);
        height = rectangle_height(&window->bounds);
    } else if (window->creation_flags & DIALOG_DESIGN_UNITS) {
        // Rectangles list top, left, bottom, right, hence height before width. On an 800 by 600
        // screen, a picture of 800 by 600 comes out as 400 by 300.
        rectangle r = {0, 0, i16(height), i16(width)};
        scale_rectangle_to_screen(&r);
        width = r.right, height = r.bottom;
    }
    if (width > 0 && height > 0 && (width != picture->width || height != picture->height)) {
        bitmap *scaled = scale_bitmap(picture, i16(width), i16(height));
        // If scaling fails, the picture is used at its own size. The old one is disposed of only
        // when a different bitmap has replaced it.
        if (scaled && scaled != picture) {
            dispose_pointer(picture);
            picture = scaled;
        }
    }
    window->background_bitmap = picture;
    window->background_cached = true;
    // Changes the dialog's bounds as a side effect, and only on the call that makes the picture;
    // set_dialog_background_picture relies on this.
    if (window->creation_flags & DIALOG_SIZE_FROM_BACKGROUND) {
        window->bounds.right = i16(window->bounds.left + picture->width);
        window->bounds.bottom = i16(window->bounds.top + picture->height);
    }
    return picture;
}

// Leaves no picture cached, so the next get_background_picture makes one from the current
// settings.
void drop_background(dialog *window)
{
    if (window->background_cached) dispose_pointer(window->background_bitmap);
    window->background_bitmap = nullptr;
    window->background_cached = false;
}

// A 16-bit surface's area made empty: see-through when the surface keeps its
// own opacity, else black.
void clear_background(bitmap *target, const rectangle *area)
{
    if (target->bits_per_pixel != 16) return;
    u16 clear = target->flags & BITMAP_OWN_OPACITY ? 0 : 0x8000;
    rectangle r = *area;
    rectangle bounds = {0, 0, target->height, target->width};
    // Clipped to the surface, so the writes below stay inside its rows.
    if (!intersect_rectangles(&r, &bounds, &r)) return;
    for (i32 y = r.top; y < r.bottom; y++) {
        u8 *row = get_bitmap_row_address(target, r.left, y);
        for (i32 x = r.left; x < r.right; x++, row += 2) std::memcpy(row, &clear, 2);
    }
}

void draw_background(bitmap *target, dialog *window, const rectangle *area)
{
    // The order of choice is picture, then plain colour, then emptiness, so a colour shows only on
    // a dialog without a picture.
    bitmap *picture = get_background_picture(window);
    if (picture) {
        if (has_own_background(window)) {
            // A picture smaller than the dialog, or with see-through pixels,
            // leaves parts of the area as a dialog without one: what was drawn
            // there before (a slider's thumb before the drag, a text's old
            // letters) must not stay behind.
            clear_background(target, area);
            point2d origin = {0, 0};
            draw_bitmap(target, &origin, picture, area, nullptr, 0, nullptr);
        } else {
            // The frame is placed against the whole dialog and merely clipped to the area, so a
            // partial redraw lines up with what is already there.
            rectangle whole = {0, 0, rectangle_height(&window->bounds), rectangle_width(&window->bounds)};
            draw_sequence_frame(target, window->background_collection, window->background_sequence, NONE, 0, &whole,
                                area, nullptr, 0, 0, PLACE_LEFT | PLACE_TOP, 0);
        }
        return;
    }
    if (window->state_flags & DIALOG_STATE_BACKGROUND_COLOR) {
        fill_bitmap_rectangle(target, &window->background_color, area, nullptr, 0, nullptr);
        return;
    }
    clear_background(target, area);
}

void draw_marked_items(bitmap *target, dialog *window)
{
    for (dialog_item *item = window->items; item; item = item->next) {
        if (!(item->flags & ITEM_HIDDEN) && (item->flags & ITEM_MARKED)) {
            // The second value is 1 for the focused item and tells the control to draw itself so.
            control_draw_data data = {target, item->id == window->focus_item ? 1u : 0u};
            send(window, item, control_message_draw, &data);
        }
        // Hidden items lose their marks too, though they were not drawn.
        item->flags &= u16(~(ITEM_MARKED | ITEM_PASS_MARK));
    }
}

void unlink_dialog(dialog *window)
{
    // Walking the links and not the dialogs makes the first one no special case. A dialog that is
    // not in the list is left alone.
    for (dialog **link = &dialogs.first; *link; link = &(*link)->next) {
        if (*link == window) {
            *link = window->next;
            window->next = nullptr;
            return;
        }
    }
}

i16 run_modally(dialog *window, i16 frame_limit, bool always_modal_state)
{
    // Dialogs deleted during the run stay in memory until it ends, so the run's own pointer
    // remains readable.
    busy_guard guard;
    modal_run run = {window, NONE, false, dialogs.run};
    dialogs.run = &run;
    // return_state is shared by nested runs. Each puts the current state there and restores the
    // outer value at its end, so the outer run still finds its own way back.
    u16 saved_return = game_globals ? game_globals->return_state : 0;
    if (game_globals) {
        game_globals->return_state = game_globals->shell_state;
        // In a network game the shell keeps its game state, unless the caller insists on the modal
        // one.
        bool network_game = game_globals->shell_state == shell_state_game && game_globals->game_kind == game_kind_network;
        if (always_modal_state || !network_game) game_globals->shell_state = shell_state_modal_dialog;
    }
    // One turn passes before anything is checked or counted, so a limit of 0 still gives one turn
    // and a limit of 3 gives four.
    dialog_shell_iterate();
    i32 counter = frame_limit;
    while (run.hit_item == NONE && !run.ended && !shell_quit_requested()) {
        if (frame_limit != NONE && --counter < 0) break;
        dialog_shell_iterate();
    }
    if (game_globals) {
        // A quit reached during the run is kept for the main loop to end on.
        if (game_globals->shell_state != shell_state_quit) game_globals->shell_state = game_globals->return_state;
        game_globals->return_state = saved_return;
    }
    // Taken off the chain before the guard frees dialogs, so no destroy message finds a pointer to
    // this stack frame.
    dialogs.run = run.outer;
    // A run whose dialog was deleted answers NONE even if an item had been hit.
    return run.ended ? i16(NONE) : run.hit_item;
}

}  // namespace

// ---------------------------------------------------------------- creation and deletion

dialog *new_dialog(tag dialog_tag, dialog_item_hit_proc item_hit, dialog_click_filter_proc click_filter,
                   i16 frame_limit, u32 creation_flags)
{
    dialog *window = static_cast<dialog *>(allocate_pointer(sizeof(dialog)));
    if (!window) return nullptr;
    std::memset(window, 0, sizeof(dialog));
    window->background_collection = creation_flags & DIALOG_NO_BACKGROUND ? i16(NONE) : get_collection('baie');
    window->background_sequence = 5;
    window->state_flags = creation_flags & DIALOG_CREATED_HIDDEN ? 0 : DIALOG_STATE_SHOWN;
    // Set by hand because 0 from the cleared memory would be an item id.
    window->tracked_item = window->focus_item = window->default_item = window->cancel_item = NONE;
    window->flashing_item = NONE;
    window->frame_limit = window->frames_left = frame_limit;
    window->built_from = dialog_tag;
    window->item_hit = item_hit;
    window->click_filter = click_filter;
    window->creation_flags = creation_flags;
    window->created_frame = window->last_animation_frame = frame_counter();
    window->fade_time = 1.0f;
    window->maximum_opacity = 1.0f;
    // Opacity is still 0 from the cleared memory, and the fade waits while fade_on_hold is set.
    // Until then the dialog counts as animating.
    window->fading_in = 1;
    window->fade_on_hold = 1;
    window->second_phase_time = 1.0f;
    window->zoom_factor = 1.0f;
    empty_dirty(window);

    rectangle bounds = {0, 0, 0, 0};
    if (!build_dialog_from_tag(window, dialog_tag, &bounds, 0)) {
        // The dialog is not in the list yet, so its record and the items made so far can be freed
        // directly.
        free_dialog_record(window);
        return nullptr;
    }
    window->bounds = bounds;
    if (creation_flags & DIALOG_CENTRED) {
        rectangle view, centred;
        get_screen_view_rectangle(&view);
        // Dialog bounds are relative to the view, so both rectangles are moved to the origin
        // before centring.
        move_rectangle_to(&view, 0, 0);
        move_rectangle_to(&window->bounds, 0, 0);
        center_rectangle(&view, &window->bounds, &centred, 0);
        window->bounds = centred;
    }
    // Has to follow the building, as it asks the items. If one accepts, the focus also leaves the
    // dialog that had it.
    focus_next_dialog_item(window, true);
    // Appended at the end of the list, which is the front.
    dialog **link = &dialogs.first;
    while (*link) link = &(*link)->next;
    *link = window;
    invalidate_dialog(window);
    window->needs_upload = 1;
    return window;
}

void delete_dialog(dialog *window)
{
    // A second delete does nothing, so callbacks may delete a dialog that is already on its way
    // out.
    if (!window || window->deleted) return;
    unlink_dialog(window);
    if (dialogs.focused == window) dialogs.focused = nullptr;
    // Input kept through a fade was meant for the screen as it stood; once a
    // dialog of it goes, a click could land on something else.
    dialogs.event_held = false;
    // Runs may nest on the same dialog, so the whole chain is searched and not just the innermost
    // run.
    for (modal_run *run = dialogs.run; run; run = run->outer)
        if (run->window == window) run->ended = true;
    window->deleted = true;
    dialogs.layout_changed = true;
    if (dialogs.busy > 0) {
        // Some caller further up may still hold the pointer; the outermost guard frees the record.
        window->next = dialogs.doomed;
        dialogs.doomed = window;
        return;
    }
    free_dialog_record(window);
}

void dispose_all_dialogs()
{
    while (dialogs.first) delete_dialog(dialogs.first);
    // While a pass or a modal run is active, the state still holds its chain and the doomed
    // dialogs, so it is wiped only when nothing is busy.
    if (dialogs.busy == 0) dialogs = {};
}

u32 get_dialog_frame_counter()
{
    return frame_counter();
}

void clear_dialogs_dirty_state_without_drawing(dialog *window)
{
    if (!window) return;
    for (dialog_item *item = window->items; item; item = item->next) item->flags &= u16(~(ITEM_MARKED | ITEM_PASS_MARK));
    clear_dirty_state(window);
    // The fade is let go with its clock set to now, so the time spent on hold does not count as
    // fading.
    if (window->fade_on_hold) {
        window->fade_on_hold = 0;
        window->last_animation_frame = frame_counter();
    }
}

dialog *get_first_dialog()
{
    return dialogs.first;
}

// The behaviour of a plain clickable item, also used for types without a control of their own. It
// keeps a copy of the creation text as the item's data and draws nothing.
uintptr_t default_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        const char *text = creation && creation->text ? creation->text : "";
        std::size_t length = std::strlen(text);
        char *copy = static_cast<char *>(allocate_pointer(length + 1));
        // Out of memory gives 0, the same as an item without data, which the destroy message
        // accepts.
        if (!copy) return 0;
        std::memcpy(copy, text, length + 1);
        return uintptr_t(copy);
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) dispose_pointer(reinterpret_cast<void *>(*private_data));
        if (private_data) *private_data = 0;
        return 0;
    }
    case control_message_click: {
        dialog_item *item = find_dialog_item(window, id);
        const action_queue_record *event = *static_cast<const action_queue_record *const *>(data);
        if (!item || !event) return 0;
        point2d p = {event->cursor_x, event->cursor_y};
        bool inside = point_in_rectangle(&item->bounds, &p);
        bool held = test_action_bit(event, primary_button);
        // Pressed follows the cursor while the button is held: dragging out releases the look and
        // dragging back restores it. Only a change causes a redraw.
        i16 pressed = inside && held ? 1 : 0;
        bool changed = pressed != item->pressed;
        item->pressed = pressed;
        if (changed) redraw_item(window, item);
        // The click counts on release inside. Pressing answers 0, releasing over the item 1,
        // releasing elsewhere 0. The made-up event of click_dialog_item has no button down and
        // sits at the centre, so it answers 1 at once.
        return inside && !held ? 1 : 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- appearance

void show_dialog(dialog *window, bool shown)
{
    if (!window) return;
    if (shown) window->state_flags |= DIALOG_STATE_SHOWN;
    else window->state_flags &= u16(~DIALOG_STATE_SHOWN);
    // A hidden dialog is skipped by update_dialog_animations, so hiding takes effect at once and
    // its opacity stays where it was.
    window->fading_in = shown ? 1 : 0;
    dialogs.layout_changed = true;
    if (shown) invalidate_dialog(window);
}

// Only turns the fade around. The dialog stays shown and in the list while its opacity falls, so
// removing it afterwards is up to the caller.
void fade_out_dialog(dialog *window)
{
    if (!window) return;
    window->fading_in = 0;
    invalidate_dialog(window);
}

void bring_dialog_to_front(dialog *window)
{
    if (!window || window->deleted) return;
    show_dialog(window, true);
    // Unlinked and appended again, since the place in the list decides both drawing order and who
    // gets input first.
    unlink_dialog(window);
    dialog **link = &dialogs.first;
    while (*link) link = &(*link)->next;
    *link = window;
}

void set_dialog_rectangle(dialog *window, const rectangle *bounds)
{
    if (!window || !bounds) return;
    // Measured before the bounds are replaced. A mere move keeps the surface, as its contents do
    // not depend on the position.
    bool resized = rectangle_width(bounds) != rectangle_width(&window->bounds) ||
                   rectangle_height(bounds) != rectangle_height(&window->bounds);
    window->bounds = *bounds;
    // A surface of the old size cannot hold the new one.
    if (resized) opengl_dispose_dialog(window);
    invalidate_dialog(window);
}

void get_dialog_rectangle(const dialog *window, rectangle *bounds)
{
    if (window && bounds) *bounds = window->bounds;
}

void set_dialog_background(dialog *window, i16 collection, i16 sequence)
{
    if (!window) return;
    drop_background(window);
    // A picture tag would take precedence over the collection, so it is cleared.
    window->background_picture = 0;
    window->background_collection = collection;
    window->background_sequence = sequence;
    invalidate_dialog(window);
}

void set_dialog_background_picture(dialog *window, tag picture)
{
    if (!window) return;
    drop_background(window);
    window->background_collection = NONE;
    window->background_picture = picture == NONE_TAG ? 0 : picture;
    // Made now, so that a picture that cannot be read is not tried on every
    // redraw and a dialog sized from its picture has its size at once.
    rectangle before = window->bounds;
    if (window->background_picture && !get_background_picture(window)) window->background_picture = 0;
    if (window->background_picture && (window->creation_flags & DIALOG_SIZE_FROM_BACKGROUND)) {
        // Making the picture has already changed the bounds in place. They are put back and set
        // again through set_dialog_rectangle, which then sees the change of size and drops the old
        // surface. The dialog ends up at the origin with the picture's size.
        rectangle sized = window->bounds;
        move_rectangle_to(&sized, 0, 0);
        window->bounds = before;
        set_dialog_rectangle(window, &sized);
    }
    // The new picture shows only once it is on the dialog's surface.
    window->fade_on_hold = 1;
    invalidate_dialog(window);
}

bitmap *get_dialog_background_bitmap(dialog *window)
{
    // Null also for a dialog that draws its collection's frame directly, since it has no bitmap of
    // its own.
    if (!window || !has_own_background(window)) return nullptr;
    return get_background_picture(window);
}

void set_dialog_background_color(dialog *window, const rgb_color *color)
{
    if (!window || !color) return;
    window->background_color = *color;
    window->state_flags |= DIALOG_STATE_BACKGROUND_COLOR;
    invalidate_dialog(window);
}

void set_dialog_fade(dialog *window, float fade_time, float maximum_opacity)
{
    if (!window) return;
    window->fade_time = fade_time;
    window->maximum_opacity = maximum_opacity;
}

void get_interface_color(rgb_color *color, i16 index)
{
    if (!color) return;
    u16 c[4];
    get_collection_palette_color(get_collection('baie'), 13, index, c);
    set_rgb_color(color, c[0], c[1], c[2]);
    color->flags = c[3];
}

// ---------------------------------------------------------------- items

void add_dialog_item(dialog *window, u32 type, i16 id, const rectangle *bounds, const char *creation_text)
{
    if (!window || !bounds) return;
    // The cleared definition gives an item without flags. The bounds are used as given: the
    // scaling by creation flags belongs to build_dialog_from_tag.
    control_definition definition = {};
    definition.type = type;
    definition.id = id;
    definition.bounds = *bounds;
    create_dialog_item(window, &definition, creation_text ? creation_text : "", 0);
}

dialog_item *find_dialog_item(dialog *window, i16 id)
{
    if (!window) return nullptr;
    // If two items share an id, the one created last is found, as new items go in at the head.
    for (dialog_item *item = window->items; item; item = item->next)
        if (item->id == id) return item;
    return nullptr;
}

dialog_item *get_nth_dialog_item(dialog *window, i16 n)
{
    if (!window || n < 0) return nullptr;
    dialog_item *item = window->items;
    while (item && n-- > 0) item = item->next;
    return item;
}

// Counts from the head of the list, the newest item, in the same order as get_nth_dialog_item.
i16 get_dialog_item_index(dialog *window, i16 id)
{
    if (!window) return NONE;
    i16 n = 0;
    for (dialog_item *item = window->items; item; item = item->next, n++)
        if (item->id == id) return n;
    return NONE;
}

i16 count_dialog_items(const dialog *window)
{
    i16 n = 0;
    if (window)
        for (const dialog_item *item = window->items; item; item = item->next) n++;
    return n;
}

uintptr_t get_dialog_item_data(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    return item ? item->data : 0;
}

void set_dialog_item_user_value(dialog *window, i16 id, u32 value)
{
    if (dialog_item *item = find_dialog_item(window, id)) item->user_value = value;
}

u32 get_dialog_item_user_value(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    return item ? item->user_value : 0;
}

void set_dialog_item_rectangle(dialog *window, i16 id, const rectangle *bounds)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !bounds) return;
    rectangle old = item->bounds;
    item->bounds = *bounds;
    // The old place needs its background back and the new one needs the item. The bounds are
    // already changed, so overlaps are worked out from the new position.
    invalidate_dialog_rectangle(window, &old);
    invalidate_dialog_rectangle(window, bounds);
}

bool get_dialog_item_rectangle(dialog *window, i16 id, rectangle *bounds)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !bounds) return false;
    *bounds = item->bounds;
    return true;
}

void set_dialog_item_shortcut(dialog *window, i16 id, i16 character, i16 action_bit)
{
    if (dialog_item *item = find_dialog_item(window, id)) {
        item->shortcut_character = character;
        item->shortcut_action_bit = action_bit;
    }
}

bool is_dialog_item_enabled(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    return item && !(item->flags & ITEM_DISABLED);
}

bool is_dialog_item_visible(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    return item && !(item->flags & ITEM_HIDDEN);
}

// The flags are negative ones, disabled and hidden, so switching on clears and switching off sets.
static void set_item_state(dialog *window, i16 id, bool on, u16 flag)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item) return;
    u16 before = item->flags;
    if (on) item->flags &= u16(~flag);
    else item->flags |= flag;
    // An item switched off in the middle of a click or flash lets go of both, so its pending hit
    // is not reported.
    if (!on && window->tracked_item == id) {
        window->tracked_item = NONE;
        window->flashing_item = NONE;
        window->flash_counter = 0;
        item->pressed = 0;
        redraw_item(window, item);
    }
    // A repeated request sends no message and causes no redraw.
    if (before == item->flags) return;
    // -1 means unchanged: hiding sends -1 and 0, enabling sends 1 and -1.
    control_state_data data = {flag == ITEM_DISABLED ? i32(on) : -1, flag == ITEM_HIDDEN ? i32(on) : -1};
    send(window, item, control_message_state_changed, &data);
    if (!still_open(window)) return;
    // A change of enabling alters only the item's look; a change of visibility also concerns what
    // lies behind it.
    if (flag == ITEM_DISABLED) redraw_item(window, item);
    else invalidate_dialog_rectangle(window, &item->bounds);
}

void set_dialog_item_enabled(dialog *window, i16 id, bool on) { set_item_state(window, id, on, ITEM_DISABLED); }
void set_dialog_item_visible(dialog *window, i16 id, bool on) { set_item_state(window, id, on, ITEM_HIDDEN); }

void redraw_dialog_item(dialog *window, i16 id)
{
    redraw_item(window, find_dialog_item(window, id));
}

void delete_dialog_items_above(dialog *window, i16 id)
{
    if (!window) return;
    dialog_item **link = &window->items;
    while (*link) {
        dialog_item *item = *link;
        if (item->id > id) {
            *link = item->next;
            send(window, item, control_message_destroy, &item->data);
            dispose_pointer(item);
        } else {
            link = &item->next;
        }
    }
    invalidate_dialog(window);
}

void delete_dialog_items(dialog *window)
{
    // Goes by id: items numbered above 0 are removed.
    delete_dialog_items_above(window, 0);
}

// ---------------------------------------------------------------- redraw bookkeeping

void invalidate_dialog(dialog *window)
{
    if (!window) return;
    clear_dirty_state(window);
    // Dirty rectangles are in dialog coordinates, so the bounds are moved to the origin first.
    rectangle whole = window->bounds;
    move_rectangle_to(&whole, 0, 0);
    invalidate_dialog_rectangle(window, &whole);
}

void invalidate_all_dialogs()
{
    for (dialog *window = dialogs.first; window; window = window->next) invalidate_dialog(window);
}

void invalidate_dialog_rectangle(dialog *window, const rectangle *area)
{
    if (!window || !area) return;
    // Reported even for a hidden dialog; the dirty rectangle below is kept only for shown ones.
    opengl_invalidate_dialog_rect(window, area);
    if (!(window->state_flags & DIALOG_STATE_SHOWN)) return;
    rectangle whole = window->bounds, clipped;
    move_rectangle_to(&whole, 0, 0);
    // An area wholly outside the dialog changes nothing.
    if (!intersect_rectangles(area, &whole, &clipped)) return;
    if (dirty_is_empty(window)) window->dirty = clipped;
    else union_rectangles(&window->dirty, &clipped);
    mark_overlapping_items(window);
}

void draw_dialog(bitmap *target, dialog *window)
{
    if (!target || !window || !(window->state_flags & DIALOG_STATE_SHOWN)) return;
    // A dialog with its own draw procedure paints everything itself. The others lay the background
    // over the dirty area first and then draw the marked items on top.
    if (window->draw) {
        window->draw(window, target);
    } else if (!dirty_is_empty(window)) {
        rectangle area = window->dirty;
        draw_background(target, window, &area);
        draw_marked_items(target, window);
    } else if (window->state_flags & DIALOG_STATE_ITEMS_MARKED) {
        // No area is dirty here, so the items are drawn over what the surface already holds.
        draw_marked_items(target, window);
        window->needs_upload = 1;
    }
    // Comes last because the branches above read the dirty rectangle and the marks.
    clear_dirty_state(window);
}

void redraw_dirty_dialogs()
{
    busy_guard guard;
    for (dialog *window = dialogs.first; window; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN)) continue;
        if (dirty_is_empty(window) && !(window->state_flags & DIALOG_STATE_ITEMS_MARKED)) continue;
        opengl_prepare_dialog(window);
    }
}

bool get_dirty_dialogs_rectangle(rectangle *area, bool *reported)
{
    rectangle total = EMPTY_RECTANGLE_ACCUMULATOR;
    bool any = false, flag = false;
    for (dialog *window = dialogs.first; window; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN)) continue;
        if (window->creation_flags & (DIALOG_REPORT_DIRTY_A | DIALOG_REPORT_DIRTY_B)) flag = true;
        // Without a modal run, dialogs with an opaque background count every time, dirty or not.
        if (!dirty_is_empty(window) || (window->state_flags & DIALOG_STATE_ITEMS_MARKED) ||
            (!dialogs.run && (window->creation_flags & DIALOG_OPAQUE_BACKGROUND))) {
            // The whole dialog is added and not just its dirty part, which is in dialog
            // coordinates.
            union_rectangles(&total, &window->bounds);
            any = true;
        }
    }
    if (area) *area = total;
    // Tells only whether a shown dialog carries one of the two report flags, whatever its dirty
    // state.
    if (reported) *reported = flag;
    return any;
}

bool get_next_dialog_bitmap(dialog_bitmap_iterator *iterator)
{
    if (!iterator) return false;
    // A cleared iterator starts at the back of the list. The following dialog is remembered
    // between calls, so it must not be deleted before the next one.
    dialog *window = iterator->started ? iterator->next : dialogs.first;
    iterator->started = true;
    for (; window; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN) || !window->offscreen) continue;
        iterator->window = window;
        iterator->left = window->bounds.left;
        iterator->top = window->bounds.top;
        iterator->offscreen = window->offscreen;
        iterator->next = window->next;
        return true;
    }
    iterator->next = nullptr;
    return false;
}

void draw_dialog_bitmaps()
{
    for (dialog *window = dialogs.first; window; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN)) continue;
        // A dialog with no surface to draw would hold its fade, and so all
        // input, for ever.
        if (!opengl_draw_dialog(window) && window->fade_on_hold) {
            window->fade_on_hold = 0;
            window->last_animation_frame = frame_counter();
        }
    }
}

// ---------------------------------------------------------------- focus, default and cancel

void set_dialog_focus(dialog *window, i16 id)
{
    if (!window) return;
    // Focusing the same item again sends no messages and redraws nothing.
    if (dialogs.focused == window && window->focus_item == id) return;
    dialog *previous = dialogs.focused;
    if (previous) {
        if (dialog_item *old = find_dialog_item(previous, previous->focus_item)) {
            u32 off = 0;
            // The old item hears that it lost the focus before the new one hears that it got it.
            send(previous, old, control_message_focus, &off);
        }
        if (previous != window) invalidate_dialog(previous);
        // Only one dialog has a focused item at a time. This precedes the assignment below because
        // both may concern the same dialog.
        previous->focus_item = NONE;
    }
    window->focus_item = id;
    if (dialog_item *item = find_dialog_item(window, id)) {
        u32 on = 1;
        send(window, item, control_message_focus, &on);
    }
    // The whole dialog is redrawn, as both the old and the new item may look different.
    invalidate_dialog(window);
    dialogs.focused = window;
}

i16 get_dialog_focus(const dialog *window)
{
    return window ? window->focus_item : i16(NONE);
}

bool focus_next_dialog_item(dialog *window, bool forward)
{
    i16 n = count_dialog_items(window);
    if (n == 0) return false;
    i32 p = get_dialog_item_index(window, window->focus_item);
    // The list runs from newest to oldest, so forward means one step down. With five items and the
    // focus at index 2, forward tries 1, 0, 4, 3 and then 2 again. With nothing focused, both
    // directions step up.
    i32 step = p != NONE && forward ? -1 : 1;
    for (i32 i = 0; i < n; i++) {
        p = (n + step + p) % n;
        dialog_item *item = get_nth_dialog_item(window, i16(p));
        u32 take = 1;
        // An item the player can neither see nor use takes no keys: Tab that
        // found only such items goes on to the game (the overhead map's key).
        if (item && (item->flags & (ITEM_DISABLED | ITEM_HIDDEN))) continue;
        // The focus message doubles as a question: a nonzero answer accepts. set_dialog_focus then
        // sends it again, so a control must bear getting it twice.
        if (item && send(window, item, control_message_focus, &take)) {
            set_dialog_focus(window, item->id);
            return true;
        }
    }
    return false;
}

void set_dialog_default_item(dialog *window, i16 id)
{
    if (!window) return;
    bool had_default = window->default_item != NONE;
    if (had_default) {
        redraw_dialog_item(window, window->default_item);
        // Return clicks the default; its own character would click it twice over.
        set_dialog_item_shortcut(window, id, NONE, NONE);
    }
    window->default_item = id;
    // Old and new default are both redrawn, since a control may show that Return clicks it.
    if (id != NONE) redraw_dialog_item(window, id);
}

void set_dialog_cancel_item(dialog *window, i16 id)
{
    if (!window) return;
    if (window->cancel_item != NONE) redraw_dialog_item(window, window->cancel_item);
    window->cancel_item = id;
    if (id != NONE) redraw_dialog_item(window, id);
}

// ---------------------------------------------------------------- input

bool click_dialog_item(dialog *window, const action_queue_record *event, i16 id)
{
    // Puts a click to one item. The click filter may refuse it, then the control decides, and an
    // accepted click only starts the flash; the hit itself is reported later by
    // update_dialog_flash.
    dialog_item *item = find_dialog_item(window, id);
    if (!item) return false;
    if (window->click_filter && !window->click_filter(window, id)) return false;
    // The filter may have deleted the dialog or the item, so both are checked afresh.
    if (!still_open(window) || !(item = find_dialog_item(window, id))) return false;
    // The cleared action bits read as a released button. With the cursor at the item's centre, x
    // 50 for edges at 10 and 90, the control sees a completed click.
    action_queue_record synthetic = {};
    if (!event) {
        synthetic.time_stamp = frame_counter();
        synthetic.typed_character = NONE;
        synthetic.key_code = NO_KEY_CODE;
        point2d centre;
        centre_point(item, &centre);
        synthetic.cursor_x = centre.x;
        synthetic.cursor_y = centre.y;
        event = &synthetic;
    }
    const action_queue_record *pointer = event;
    // A control answers 0 while the button is merely held, so nothing flashes until the click is
    // complete.
    if (!send(window, item, control_message_click, &pointer)) return false;
    if (!still_open(window)) return true;
    // Only one item can flash at a time. An earlier flash is cut short here, and its hit is not
    // reported.
    if (dialog_item *previous = find_dialog_item(window, window->flashing_item)) {
        previous->pressed = 0;
        redraw_item(window, previous);
    }
    // Looked up again because the control may have removed its own item while handling the click.
    item = find_dialog_item(window, id);
    if (!item) return true;
    window->flashing_item = id;
    bool flashes = item->flags & ITEM_FLASHES;
    // 9 gives the visible flash before the hit is reported; 0 has it reported at the next update.
    window->flash_counter = flashes ? 9 : 0;
    item->pressed = flashes ? 1 : 0;
    redraw_item(window, item);
    return true;
}

namespace {

bool is_click_or_key(const action_queue_record &record)
{
    // The bits are stored in 32-bit words: bit 37, say, is bit 5 of word 1.
    return (record.action_bits[primary_click >> 5] & (1u << (primary_click & 31))) ||
           record.key_code != NO_KEY_CODE || record.typed_character >= 0;
}

bool offer_dialog_event(action_queue_record *record);

} // namespace

bool dispatch_dialog_event(action_queue_record *record)
{
    if (!record) return false;
    if (dialogs.animating) {
        if (is_click_or_key(*record)) {
            // Only the latest click or key is kept, and it replaces an earlier one. Other events,
            // such as plain cursor moves, do not push it out.
            dialogs.held_event = *record;
            dialogs.event_held = true;
        }
        return false;
    }
    if (dialogs.event_held) {
        action_queue_record held = dialogs.held_event;
        // Cleared before the event is offered: a callback may start a modal run that dispatches
        // again and would deliver it a second time.
        dialogs.event_held = false;
        offer_dialog_event(&held);
    }
    // The answer concerns the current record only, not the held one offered before it.
    return offer_dialog_event(record);
}

void drop_held_dialog_event()
{
    dialogs.event_held = false;
}

namespace {

bool offer_dialog_event(action_queue_record *record)
{
    busy_guard guard;
    // The record's ring slot may be reused by a modal run inside a callback.
    action_queue_record event = *record;
    dialog *modal = modal_dialog();
    // A single modal dialog gets all input. The others are not asked even when it is fading or
    // does not want the event.
    if (modal && modal != ALL_DIALOGS_MODAL) {
        if (modal->opacity != 1.0f || !dialog_takes_input(modal)) return false;
        return handle_dialog_event(modal, &event);
    }
    dialog *focused = dialogs.focused;
    // Without a single modal dialog, the focused one is asked first, wherever it lies in the list.
    if (focused && dialog_takes_input(focused) && handle_dialog_event(focused, &event)) return true;
    dialog *collected[MAXIMUM_DISPATCHED_DIALOGS];
    i32 count = 0;
    for (dialog *window = dialogs.first; window && count < MAXIMUM_DISPATCHED_DIALOGS; window = window->next)
        collected[count++] = window;
    // From the end of the list, so from front to back; the first dialog to take the event ends the
    // search.
    for (i32 i = count - 1; i >= 0; i--) {
        dialog *window = collected[i];
        // It has had its turn, and asking again would also move its flash on twice.
        if (window == focused) continue;
        // Callbacks may delete dialogs; a deleted one is held until the guard ends.
        if (!dialog_takes_input(window)) continue;
        if (handle_dialog_event(window, &event)) return true;
    }
    return false;
}

} // namespace

i16 run_modal_dialog(dialog *window)
{
    if (!window || window->deleted) return NONE;
    return run_modally(window, window->frame_limit, false);
}

i16 run_dialogs_modally()
{
    if (!dialogs.first) return NONE;
    // The first dialog's limit serves for all of them, and the modal shell state is set even in a
    // network game.
    return run_modally(ALL_DIALOGS_MODAL, dialogs.first->frame_limit, true);
}

void wait_for_dialog_animations()
{
    // Cleared so that only an animation reported during the turns below prolongs the wait. At
    // least one turn passes.
    dialogs.animating = false;
    u32 start = machine_tick_count();
    do {
        dialog_shell_iterate();
        // The unsigned difference stays right when the tick count wraps. Without this limit, a
        // fade that never ends would hang the caller.
        if (dialogs.animating && machine_tick_count() - start > ANIMATION_WAIT_LIMIT_MS) {
            log_message(__FILE__, __LINE__, "Gave up waiting for the dialogs' animations");
            return;
        }
    } while (dialogs.animating);
}

// ---------------------------------------------------------------- idle and fades

void idle_dialogs()
{
    busy_guard guard;
    dialog *modal = modal_dialog();
    // Collected first: a control may delete its dialog, or another, while idling.
    dialog *collected[MAXIMUM_DISPATCHED_DIALOGS];
    i32 count = 0;
    // During a modal run on one dialog, the others do not idle.
    for (dialog *window = dialogs.first; window && count < MAXIMUM_DISPATCHED_DIALOGS; window = window->next)
        if (!modal || modal == ALL_DIALOGS_MODAL || window == modal) collected[count++] = window;
    for (i32 i = 0; i < count; i++) {
        dialog *window = collected[i];
        for (dialog_item *item = window->items; item && still_open(window); item = item->next) {
            if (!(item->flags & ITEM_WANTS_IDLE)) continue;
            u8 scratch[64] = {};
            // A nonzero answer asks for a redraw, which is skipped if the control has closed its
            // dialog.
            if (send(window, item, control_message_idle, scratch) && still_open(window)) redraw_item(window, item);
        }
    }
}

static void update_dialog_animation(dialog *window, i32 elapsed);

void update_dialog_animations()
{
    u32 now = frame_counter();
    dialogs.animating = false;
    for (dialog *window = dialogs.first; window; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN)) continue;
        // The difference is taken unsigned and read as signed, so a wrapped counter still gives a
        // small step. If the clock went back, this step is skipped and the next one counts from
        // the new time.
        i32 elapsed = i32(now - window->last_animation_frame);
        window->last_animation_frame = now;
        if (elapsed < 0) continue;
        // The old values are compared afterwards because the step that completes a fade no longer
        // sets animating, yet still has to be drawn.
        const float opacity = window->opacity, second_phase = window->second_phase;
        update_dialog_animation(window, elapsed);
        // The second phase shows only as a zoomed dialog's magnification.
        const bool zoom_moved = (window->creation_flags & DIALOG_ZOOMED) && window->second_phase != second_phase;
        if (window->opacity != opacity || zoom_moved) dialogs.animation_moved = true;
    }
}

static void update_dialog_animation(dialog *window, i32 elapsed)
{
    // Opacity stands still on hold, but the dialog counts as animating, which keeps input back and
    // frames coming.
    if (window->fade_on_hold) {
        dialogs.animating = true;
        return;
    }
    if (window->fade_delay > 0) {
        window->fade_delay -= elapsed;
        if (window->fade_delay > 0) {
            dialogs.animating = true;
            return;
        }
        // Time left over from the delay goes into the fade: a delay of 5 with 8 elapsed leaves 3.
        elapsed = -window->fade_delay;
        window->fade_delay = 0;
    }
    bool instant = !(window->fade_time > 0.0f);
    // With a fade time of 1, each tick adds 8/30, about 0.27, so the fourth tick reaches full
    // opacity. A time of 0 or less jumps to the end.
    float step = instant ? 1.0f : float(elapsed) * 8.0f / (window->fade_time * 30.0f);
    // A quarter of the step makes this style last four times as long.
    if ((window->creation_flags & DIALOG_FADE_STYLES) == DIALOG_FADE_RIPPLE && !instant) step *= 0.25f;
    // Fading out stops at 0 and leaves the second phase as it is.
    if (!window->fading_in) {
        window->opacity = instant ? 0.0f : window->opacity - step;
        if (window->opacity < 0.0f) window->opacity = 0.0f;
        if (window->opacity > 0.0f) dialogs.animating = true;
        return;
    }
    window->opacity = instant ? 1.0f : window->opacity + step;
    if (window->opacity > 1.0f) window->opacity = 1.0f;
    if (window->opacity < 1.0f) {
        dialogs.animating = true;
        return;
    }
    // Reached only at full opacity, so the second phase follows the fade. With a time of 1,
    // fifteen ticks add 0.5; a time of 0 or less completes it in one step.
    float s = window->second_phase_time > 0.0f ? float(elapsed) / (window->second_phase_time * 30.0f) : 1.0f;
    if (window->second_phase_delay > 0.0f) {
        // The delay is measured in the same fractions as the phase: 0.5 with a time of 2 lasts 30
        // ticks.
        window->second_phase_delay -= s;
    } else {
        window->second_phase += s;
        if (window->second_phase > 1.0f) window->second_phase = 1.0f;
    }
}

bool dialogs_are_animating()
{
    return dialogs.animating;
}

void clear_dialogs_animating()
{
    dialogs.animating = false;
}

bool dialogs_want_frame()
{
    bool wanted = dialogs.animating || dialogs.layout_changed || dialogs.animation_moved;
    // Reading resets these two flags, so a second call in the same frame may answer no; one caller
    // per frame should ask. animating is left for the next update.
    dialogs.layout_changed = false;
    dialogs.animation_moved = false;
    for (dialog *window = dialogs.first; window && !wanted; window = window->next) {
        if (!(window->state_flags & DIALOG_STATE_SHOWN)) continue;
        wanted = !dirty_is_empty(window) || (window->state_flags & DIALOG_STATE_ITEMS_MARKED);
    }
    return wanted;
}

// ---------------------------------------------------------------- scaling

void get_screen_scale_factors(float *x, float *y)
{
    // Design units cover a screen of 1600 by 1200, so a width of 800 gives 0.5.
    if (x) *x = float(get_screen_width()) * (1.0f / 1600.0f);
    if (y) *y = float(get_screen_height()) * (1.0f / 1200.0f);
}

void scale_rectangle(rectangle *r, i32 x_numerator, i32 x_denominator, i32 y_numerator, i32 y_denominator)
{
    // scale_axis divides by these, so a rectangle with a zero or negative denominator is left
    // unchanged.
    if (!r || x_denominator <= 0 || y_denominator <= 0) return;
    scale_axis(&r->left, &r->right, x_numerator, x_denominator);
    scale_axis(&r->top, &r->bottom, y_numerator, y_denominator);
}

void scale_rectangle_to_screen(rectangle *r)
{
    // Edges move outwards when they do not fall on whole units: on a screen 1024 wide, 100 to 201
    // becomes 64 to 129.
    scale_rectangle(r, get_screen_width(), 1600, get_screen_height(), 1200);
}

void scale_point_to_screen(point2d *p)
{
    if (!p) return;
    // Adding half the divisor rounds a point to the nearest unit, unlike a rectangle's edges: 3 on
    // a screen 800 wide is 1.5 and becomes 2.
    p->x = i16((2 * i64(p->x) * get_screen_width() + 1600) / 3200);
    p->y = i16((2 * i64(p->y) * get_screen_height() + 1200) / 2400);
}
