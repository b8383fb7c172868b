/*
 * Runs and paints the push buttons and check boxes of dialogs, keeping their state in a record
 * reached through the dialog item's data. Control messages drive its life: create allocates the
 * record, initialize picks the art from the item's width, a click steps the frame and plays a
 * sound, draw paints, and destroy frees. The setters find the record by window and item number and
 * do nothing when there is none. Dialogs in design units show pictures scaled to the item and
 * cached per view; other dialogs draw the sequence frames directly. The item's bounds are stored
 * at initialize, and label placement depends on them.
 */
#include "dialogs/buttons.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/simple_controls.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

namespace {

// Widths in pixels that split the three faces: 65 gives sequence 8, 66 to 94 give sequence 3, and
// 95 gives sequence 11.
constexpr i16 BUTTON_NARROW_WIDTH = 66;
constexpr i16 BUTTON_WIDE_WIDTH = 94;
constexpr i16 BUTTON_NARROW_SEQUENCE = 8;
constexpr i16 BUTTON_MIDDLE_SEQUENCE = 3;
constexpr i16 BUTTON_WIDE_SEQUENCE = 11;
constexpr i16 CHECK_BOX_SEQUENCE = 1;
// Used on both sides of a picture when the label is placed beside it, and passed as the margin
// when the frame is drawn, so the two stay in step.
constexpr i16 FRAME_MARGIN = 4;
constexpr i16 LABEL_OFFSET = 45;
constexpr i16 CHECK_BOX_LABEL_GAP = 2;
constexpr u16 LABEL_COLOR_INDEX = 2;

// Only items of the button kinds hold a button record; other items' data may be far shorter.
bool is_button_item(const dialog_item *item)
{
    // The kind is known by its procedure pointer alone. A further control that stores a
    // button_record has to be added here, or record_of returns null for it and the setters ignore
    // it.
    return item->procedure == button_control_proc || item->procedure == checkbox_control_proc ||
           item->procedure == radio_control_proc;
}

button_record *record_of(dialog_item *item)
{
    // A null item is accepted, so callers can pass the result of a lookup straight in. The kind is
    // tested before the data is read as a record, because reading the magic of a shorter block
    // would run past its end.
    if (!item || !item->data || !is_button_item(item)) return nullptr;
    button_record *record = reinterpret_cast<button_record *>(item->data);
    return record->magic == BUTTON_MAGIC ? record : nullptr;
}

void drop_cached_pictures(button_record *record)
{
    // Taken by reference, so that clearing the pointer changes the record itself; a second call
    // then finds null and frees nothing twice.
    for (bitmap *&picture : record->cached) {
        if (picture) dispose_pointer(picture);
        picture = nullptr;
    }
}

void copy_label(button_record *record, const char *text)
{
    // One byte is kept for the terminator, so longer text is cut to BUTTON_LABEL_SIZE - 1
    // characters. Null text gives an empty label.
    std::size_t length = text ? strnlen(text, BUTTON_LABEL_SIZE - 1) : 0;
    if (length) std::memcpy(record->label, text, length);
    record->label[length] = 0;
}

void place_label(button_record *record)
{
    // Starts again from the full bounds, so a left edge set for an earlier style or picture does
    // not linger. When both label styles are set, the one beside the frame wins if its bitmap is
    // found.
    record->label_area = record->bounds;
    if (record->style & BUTTON_LABEL_AT_45) record->label_area.left = i16(record->bounds.left + LABEL_OFFSET);
    if ((record->style & BUTTON_LABEL_BESIDE_FRAME) && record->collection != NONE && record->sequence != NONE) {
        const bitmap *frame = get_sequence_bitmap(record->collection, record->sequence, 0, 0, nullptr, nullptr);
        // Measured on view 0 at its stored size: with the item at 10 and a frame 20 wide, the
        // label starts at 10 + 4 + 20 + 4 = 38.
        if (frame) record->label_area.left = i16(record->bounds.left + FRAME_MARGIN + frame->width + FRAME_MARGIN);
    }
}

// Art drawn beside its label (a check box's box, a picture with its caption
// beside it) rather than under it.
bool art_beside_label(const button_record *record)
{
    return record->style & (BUTTON_CHECK_BOX_LAYOUT | BUTTON_LABEL_BESIDE_FRAME);
}

// The size a view's picture is drawn at in a dialog of design units. A face
// under its label fills the item: the sequence is chosen by the item's width
// in pixels, so scaling the art by the screen factors alone would leave it
// smaller or larger than the item it belongs to. Art beside its label is as
// tall as the item, in its own proportions: drawn for the screen's pixels
// and scaled down from design units it would shrink to a dot.
bool picture_size(const dialog_item *item, const button_record *record, const bitmap *frame, i16 *width, i16 *height)
{
    const i32 item_width = rectangle_width(&item->bounds), item_height = rectangle_height(&item->bounds);
    // Rejects empty items and empty frames, which also keeps the division by the frame's height
    // below from dividing by zero.
    if (item_width <= 0 || item_height <= 0 || frame->width <= 0 || frame->height <= 0) return false;
    if (!art_beside_label(record)) {
        *width = i16(item_width);
        *height = i16(item_height);
        return true;
    }
    // Worked in 32 bits, since the product can exceed 16. A 20 × 10 frame in an item 30 high
    // becomes 60 wide; the result is then held between 1 and the item's width.
    i32 w = i32(frame->width) * item_height / frame->height;
    *width = i16(w < 1 ? 1 : w > item_width ? item_width : w);
    *height = i16(item_height);
    return true;
}

// The picture of one view at the item's size, made on first use and made
// again when the item's size changes.
bitmap *cached_picture(const dialog_item *item, button_record *record, i16 view)
{
    // The view indexes the record's cache, so it is bounded before use.
    if (view < 0 || view >= BUTTON_CACHED_VIEWS) return nullptr;
    const bitmap *frame = get_sequence_bitmap(record->collection, record->sequence, view, 0, nullptr, nullptr);
    i16 width = 0, height = 0;
    if (!frame || !picture_size(item, record, frame, &width, &height)) return nullptr;
    if (bitmap *cached = record->cached[view]) {
        // The size is the cache's only key. A changed sequence is not noticed here, which is why
        // set_button_picture drops the pictures itself.
        if (cached->width == width && cached->height == height) return cached;
        dispose_pointer(cached);
        record->cached[view] = nullptr;
    }
    // Bit 15 marks the picture's own pixels: the rest shows what lies beneath.
    bitmap *picture = new_bitmap(frame->width, frame->height, i16(frame->width * 2), PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY);
    if (!picture) return nullptr;
    // Built for the new picture's own pixel format and needed just for the one drawing below, so
    // it is released right after it.
    u8 *shading = build_shading_table(record->collection, nullptr, false, picture);
    if (!shading) {
        dispose_pointer(picture);
        return nullptr;
    }
    point2d origin = {0, 0};
    // Drawn opaque whatever the button's fade: the cached picture is shared by enabled and
    // disabled states, and the translucency is applied when it is put on the target.
    draw_bitmap(picture, &origin, frame, nullptr, shading, 0, get_transparency_table(0));
    dispose_shading_table(shading);
    if (width != picture->width || height != picture->height) {
        bitmap *scaled = scale_bitmap(picture, width, height);
        // The unscaled picture is freed only once a different one has replaced it. If scaling
        // yields none, the unscaled one is kept and shown, and its size makes the next call try
        // again.
        if (scaled && scaled != picture) {
            dispose_pointer(picture);
            picture = scaled;
        }
    }
    record->cached[view] = picture;
    return picture;
}

// 0 for an enabled button without fade (a factor of 255 would leave it 1/256
// translucent, and true-colour pictures are not drawn translucent at all),
// exactly half for a disabled one.
static u16 faded_translucency(const button_record *record, u32 disabled)
{
    // Limited first, so that the subtraction from 65535 below cannot wrap around.
    u32 fade = record->fade > 65535 ? 65535 : record->fade;
    // Multiplies two opacities, the state's out of 256 and the fade's out of 65535. With no fade,
    // 128 gives 65535 - 32767 = 32768 and 64 gives 65535 - 49151 = 16384; full fade gives 65535 in
    // either case.
    u32 t = 65535 - (((256 - disabled) * (65535 - fade)) >> 8);
    return u16(t > 65535 ? 65535 : t);
}

u16 button_translucency(const dialog_item *item, const button_record *record)
{
    return faded_translucency(record, item->flags & ITEM_DISABLED ? 128 : 0);
}

// A disabled button's label is dimmed by a quarter, not a half: at half its
// letters fell under 3:1 on the faded face and could not be read at all.
static u16 label_translucency(const dialog_item *item, const button_record *record)
{
    return faded_translucency(record, item->flags & ITEM_DISABLED ? 64 : 0);
}

// The screen-scaled picture over the target, blended at the translucency's
// level where it is not opaque (the transfers draw true-colour pictures only
// opaque).
void draw_scaled_picture(bitmap *target, const bitmap *picture, const point2d *at, const rectangle *clip,
                         u16 translucency)
{
    // From 61440 up the level would be 15, and the picture is left out altogether. Levels 1 to 14
    // are blended below.
    if (translucency >= 0xF000) return;
    i32 level = translucency >> 12;
    // Blending copies 1555 pixels as they are, so the target must have that format; other targets
    // get the picture opaque at partial fades. A half-faded picture, 32768, has level 8.
    if (level == 0 || target->bits_per_pixel != 16 || target->pixel_format != PIXEL_FORMAT_1555) {
        draw_bitmap(target, at, picture, clip, nullptr, 0, nullptr);
        return;
    }
    // Clipped by hand to the target and the given area, since the pixels are written one at a time
    // at computed positions.
    rectangle limit = {0, 0, target->height, target->width};
    if (clip && !intersect_rectangles(&limit, clip, &limit)) return;
    const u8 *table = get_transparency_table(0);
    for (i32 y = 0; y < picture->height; y++) {
        i32 ty = at->y + y;
        if (ty < limit.top || ty >= limit.bottom) continue;
        const u8 *row = get_bitmap_row_address(const_cast<bitmap *>(picture), 0, y);
        for (i32 x = 0; x < picture->width; x++) {
            i32 tx = at->x + x;
            if (tx < limit.left || tx >= limit.right) continue;
            u16 pixel;
            std::memcpy(&pixel, row + 2 * x, 2);
            // A clear bit 15 means the art left this pixel alone, so the target shows through.
            if (pixel & 0x8000) put_bitmap_pixel(target, tx, ty, pixel, level, table);
        }
    }
}

void draw_button(dialog *window, dialog_item *item, button_record *record, bitmap *target)
{
    u16 translucency = button_translucency(item, record);
    // Set before painting while the item is pressed and cleared near the end once it is not, so
    // during the draw that follows a release it still holds 1.
    if (item->pressed) record->held = 1;
    bool has_picture = record->collection != NONE && record->sequence != NONE;
    // Pressed wins over the state: a set button shows view 1 while held down and view 2 after it
    // is let go.
    i16 view = item->pressed ? 1 : record->state ? 2 : 0;
    u16 justification = TEXT_CENTERED | TEXT_VERTICALLY_CENTERED;
    u16 placement = 0;
    if (record->style & BUTTON_LABEL_AT_45) justification = 0;
    else if (record->style & BUTTON_LABEL_BESIDE_FRAME) {
        justification = TEXT_VERTICALLY_CENTERED;
        if (has_picture) placement = PLACE_LEFT;
    }
    rectangle label_area = item->bounds;
    if (record->style & BUTTON_LABEL_AT_45) label_area.right = record->label_area.right;
    // Only the horizontal edges come from the stored label area; top and bottom follow the item's
    // current bounds.
    if (record->style & (BUTTON_LABEL_AT_45 | BUTTON_LABEL_BESIDE_FRAME)) label_area.left = record->label_area.left;

    // Colour table, overlay and current frame take part only in the unscaled branch; the scaled
    // one shows frame 0 of the view in the collection's plain colours.
    bool scaled = window->creation_flags & DIALOG_DESIGN_UNITS;
    if (has_picture && !scaled) {
        const void *shading = nullptr;
        if (record->color_table != NONE) {
            shading = get_collection_shading_table(record->collection, record->color_table, record->color_table_argument);
            if (shading) placement |= PLACE_GIVEN_SHADING;
        }
        // A disabled button shows frame 0, but its record keeps the real frame for when it is
        // enabled again.
        i16 frame = item->flags & ITEM_DISABLED ? 0 : record->frame;
        rectangle area = item->bounds;
        draw_sequence_frame(target, record->collection, record->sequence, view, frame, &area, &item->bounds, shading,
                            translucency, 0, placement, FRAME_MARGIN);
        if (record->overlay_collection != NONE && record->overlay_sequence != NONE) {
            // Set afresh because the area is passed by a pointer through which the previous call
            // can change it.
            area = item->bounds;
            draw_sequence_frame(target, record->overlay_collection, record->overlay_sequence, NONE, 0, &area,
                                &item->bounds, nullptr, translucency, 0, 0, 0);
        }
    } else if (has_picture) {
        // A sequence with fewer views shows its views in turn.
        i32 views = record->frame_count > 0 ? record->frame_count : 1;
        // With two views, view 2 wraps to view 0, so a set button looks like an unset one; with
        // one view, all three states share it.
        bitmap *picture = cached_picture(item, record, i16(view % views));
        if (picture) {
            // A check box's box stands at the item's edge; a picture with its
            // caption beside it keeps the margin it has in other dialogs.
            const bool beside = art_beside_label(record);
            const i16 margin = beside && !(record->style & BUTTON_CHECK_BOX_LAYOUT) ? FRAME_MARGIN : i16(0);
            point2d at = {i16(item->bounds.left + margin), item->bounds.top};
            draw_scaled_picture(target, picture, &at, &item->bounds, translucency);
            if (beside) {
                // A third of the picture's width, but at least 2: a box 30 wide leaves 10, one 6
                // wide leaves 2.
                i32 gap = picture->width / 3 > CHECK_BOX_LABEL_GAP ? picture->width / 3 : CHECK_BOX_LABEL_GAP;
                // Replaces the edge from place_label, which was measured on the unscaled frame and
                // would not match the picture just drawn.
                label_area.left = i16(at.x + picture->width + gap);
            }
        }
    }
    if (!item->pressed) record->held = 0;
    // Drawn last so that it lies over the face, and with its own, weaker dimming when the item is
    // disabled.
    if (record->label[0])
        draw_text(target, nullptr, &label_area, &item->bounds, get_interface_font(scaled ? 0 : 2), -1,
                  &record->label_color, record->label, justification, label_translucency(item, record));
}

void step_frame(dialog_item *item, button_record *record, const action_queue_record *event)
{
    if (record->frame_count < 1) return;
    // Once such a button has left frame 0, clicks no longer move it; set_button_frame still can.
    if ((record->style & BUTTON_KEEPS_LATER_FRAMES) && record->frame != 0) return;
    bool backwards = event && test_action_bit(event, shift_modifier);
    i32 frame = record->frame + (backwards ? -1 : 1);
    // Wraps at both ends: with three frames, stepping back from 0 gives 2 and stepping on from 2
    // gives 0.
    if (frame < 0) frame = record->frame_count - 1;
    if (frame >= record->frame_count) frame = 0;
    record->frame = i16(frame);
    (void)item;
}

button_record *find_record(dialog *window, i16 item)
{
    return record_of(find_dialog_item(window, item));
}

}  // namespace

uintptr_t button_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // The item list is being freed while items are destroyed: it is not walked then.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        button_record *record = static_cast<button_record *>(allocate_pointer(sizeof(button_record)));
        if (!record) return 0;
        // Zero is the wanted start for state, fade and frame, and the null picture pointers let
        // drop_cached_pictures run before anything is cached.
        std::memset(record, 0, sizeof(button_record));
        record->magic = BUTTON_MAGIC;
        record->overlay_collection = record->overlay_sequence = NONE;
        // Zero would pass for a real collection or sequence in the drawing tests, so absence has
        // to be written as NONE.
        record->collection = record->sequence = NONE;
        record->color_table = NONE;
        record->click_sound = BUTTON_CLICK_SOUND;
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        copy_label(record, creation ? creation->text : nullptr);
        get_interface_color(&record->label_color, LABEL_COLOR_INDEX);
        return uintptr_t(record);
    }
    case control_message_initialize: {
        button_record *record = record_of(item);
        if (!record) return 0;
        // Must precede set_button_picture, which places the label from these bounds.
        record->bounds = item->bounds;
        drop_cached_pictures(record);
        i16 width = rectangle_width(&item->bounds);
        i16 sequence = width < BUTTON_NARROW_WIDTH  ? BUTTON_NARROW_SEQUENCE
                       : width <= BUTTON_WIDE_WIDTH ? BUTTON_MIDDLE_SEQUENCE
                                                    : BUTTON_WIDE_SEQUENCE;
        set_button_picture(window, id, get_collection('baie'), sequence);
        return 0;
    }
    case control_message_destroy: {
        // Here data points to the slot holding the record, as the item cannot be looked up. The
        // slot is cleared after freeing, so a repeated message does nothing.
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            button_record *record = reinterpret_cast<button_record *>(*private_data);
            // The picture pointers live in the record, so they are released before it.
            drop_cached_pictures(record);
            dispose_pointer(record);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        // The default procedure decides whether the click was completed; on 0 neither the frame
        // nor the sound follows. Its result is passed on unchanged.
        uintptr_t completed = default_control_proc(message, window, id, data);
        button_record *record = record_of(item);
        if (!completed || !record) return completed;
        // For a click, data points to a pointer to the event. Without one the frame steps
        // forwards.
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        step_frame(item, record, event);
        // A hidden item still steps its frame but stays silent.
        if (!(item->flags & ITEM_HIDDEN)) play_interface_sound(i16(record->click_sound));
        return completed;
    }
    case control_message_draw: {
        button_record *record = record_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (record && draw && draw->target) draw_button(window, item, record, draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t checkbox_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // Runs the button's handling first, so at initialize the face chosen by width is in place and
    // is then replaced by the check box's art.
    uintptr_t result = button_control_proc(message, window, id, data);
    if (message == control_message_initialize) {
        if (button_record *record = find_record(window, id)) {
            // Set before the picture, because set_button_picture places the label according to the
            // style.
            record->style = BUTTON_STYLE_CHECK_BOX;
            set_button_picture(window, id, get_collection('baie'), CHECK_BOX_SEQUENCE);
        }
    }
    return result;
}

button_record *get_button_record(dialog *window, i16 item)
{
    return find_record(window, item);
}

i32 set_button_text(dialog *window, i16 item, const char *text)
{
    button_record *record = find_record(window, item);
    if (!record) return 0;
    char label[BUTTON_LABEL_SIZE];
    // Kept for comparison after copying: text that differs only beyond the cut-off leaves the
    // label the same, and then 0 is returned without a redraw.
    std::memcpy(label, record->label, sizeof(label));
    copy_label(record, text);
    if (std::strcmp(label, record->label) == 0) return 0;
    redraw_dialog_item(window, item);
    return 1;
}

void get_button_text(dialog *window, i16 item, char *text)
{
    if (!text) return;
    button_record *record = find_record(window, item);
    // Copies the whole label field, not just the text, so the caller's buffer must hold
    // BUTTON_LABEL_SIZE bytes. Without a record only a terminator is written.
    if (record) std::memcpy(text, record->label, BUTTON_LABEL_SIZE);
    else text[0] = 0;
}

void set_button_picture(dialog *window, i16 item, i16 collection, i16 sequence)
{
    dialog_item *owner = find_dialog_item(window, item);
    button_record *record = record_of(owner);
    if (!record) return;
    record->collection = collection;
    record->sequence = sequence;
    // The tests run left to right, so the validity check is not asked about NONE.
    bool valid = collection != NONE && sequence != NONE && collection_sequence_valid(collection, sequence);
    record->frame_count = valid ? i16(get_sequence_frame_count(collection, sequence, 2)) : 0;
    // This alone makes the button count as having no picture; the collection is kept as given. The
    // label is still drawn.
    if (!valid) record->sequence = NONE;
    if (record->frame >= record->frame_count) record->frame = 0;
    // A picture with a single frame is marked to flash, and the mark is removed when a later
    // picture has more frames or none.
    if (record->frame_count == 1) owner->flags |= ITEM_FLASHES;
    else owner->flags &= u16(~ITEM_FLASHES);
    // The cached views show the previous sequence and could have the right size by chance, so they
    // go before the redraw.
    drop_cached_pictures(record);
    place_label(record);
    redraw_dialog_item(window, item);
}

void set_button_frame(dialog *window, i16 item, i16 frame)
{
    button_record *record = find_record(window, item);
    if (!record) return;
    // With no frames this gives -1, which the next line raises to 0, as it does a negative
    // argument.
    if (frame >= record->frame_count) frame = i16(record->frame_count - 1);
    record->frame = frame < 0 ? i16(0) : frame;
    redraw_dialog_item(window, item);
}

i16 get_button_frame(dialog *window, i16 item)
{
    button_record *record = find_record(window, item);
    return record ? record->frame : i16(0);
}

void set_button_style(dialog *window, i16 item, u32 style)
{
    button_record *record = find_record(window, item);
    if (!record) return;
    // Cached pictures may stay: a style that changes the size they are drawn at is caught by the
    // size test in cached_picture.
    record->style = style;
    place_label(record);
    redraw_dialog_item(window, item);
}

void set_button_click_sound(dialog *window, i16 item, i32 sound)
{
    if (button_record *record = find_record(window, item)) record->click_sound = sound;
}

void set_button_fade(dialog *window, i16 item, u32 fade)
{
    button_record *record = find_record(window, item);
    if (!record) return;
    u32 clamped = fade > 65535 ? 65535 : fade;
    // Compared after limiting, so repeated values above 65535 cause no further redraws.
    if (clamped == record->fade) return;
    record->fade = clamped;
    redraw_dialog_item(window, item);
}

void set_button_state(dialog *window, i16 item, u32 state)
{
    button_record *record = find_record(window, item);
    if (!record || record->state == state) return;
    // Stored as given, and any value but 0 selects view 2 when the button is not pressed.
    record->state = state;
    redraw_dialog_item(window, item);
}

u32 get_button_state(dialog *window, i16 item)
{
    button_record *record = find_record(window, item);
    return record ? record->state : 0;
}

void set_button_text_color(dialog *window, i16 item, const rgb_color *color)
{
    button_record *record = find_record(window, item);
    // Asks for no redraw, unlike most setters here, so the colour appears when the item is next
    // drawn.
    if (record && color) record->label_color = *color;
}

bool get_checkbox_state(dialog *window, i16 item)
{
    // An item without a button record reads as unchecked, since its state is returned as 0.
    return get_button_state(window, item) != 0;
}

void set_checkbox_state(dialog *window, i16 item, bool checked)
{
    set_button_state(window, item, checked ? 1 : 0);
}
