/*
 * Runs a slider control: creates and frees its record, turns mouse presses into a value, and
 * paints a groove with a thumb over it. Clicks and drawing both place the thumb through
 * thumb_offset, so what is grabbed matches what is seen. The record carries a press from one click
 * message to the next: grab is 0 while the thumb is held, and stepped blocks further moves once a
 * press beside the thumb has moved it by one. Letting go of the button resets both.
 */
#include "dialogs/slider.h"

#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

namespace {

constexpr i32 THUMB_DESIGN_WIDTH = 95;
constexpr i32 TRACK_MINIMUM_HEIGHT = 4;
constexpr i16 TRACK_FILL_COLOR = 3, TRACK_EDGE_COLOR = 7;

// The item's data is read as a slider record only when slider_control_proc owns the item and the
// signature matches; otherwise null, which callers take as nothing to do.
slider_record *record_of(dialog_item *item)
{
    if (!item || !item->data || item->procedure != slider_control_proc) return nullptr;
    slider_record *record = reinterpret_cast<slider_record *>(item->data);
    return record->signature == 'slid' ? record : nullptr;
}

slider_record *find_record(dialog *window, i16 id)
{
    return record_of(find_dialog_item(window, id));
}

void drop_thumbs(slider_record *record)
{
    for (bitmap *&thumb : record->thumbs) {
        if (thumb) dispose_pointer(thumb);
        thumb = nullptr;
    }
}

// The distance the thumb's left edge can travel: an item 295 wide with a thumb 95 wide leaves 200.
// Zero or less when the item is no wider than the thumb.
i32 track_width(const dialog_item *item)
{
    return rectangle_width(&item->bounds) - get_slider_thumb_width();
}

// Without a track or a range there is nothing to slide along.
bool slides(const dialog_item *item, const slider_record *record)
{
    return track_width(item) > 0 && record->maximum > record->minimum;
}

// With a range of 0 to 10, a track of 200 and value 3 this gives 3 * 200 / 10 = 60. The sums are
// 64 bit because the range and the product can pass 32 bits, and the result is held within the
// track because set_slider_value stores values outside the range too.
i32 thumb_offset(const dialog_item *item, const slider_record *record)
{
    if (!slides(item, record)) return 0;
    i64 track = track_width(item);
    i64 offset = (i64(record->value) - record->minimum) * track / (i64(record->maximum) - record->minimum);
    return i32(offset < 0 ? 0 : offset > track ? track : offset);
}

// The thumb as wide as the screen's scale makes it and, so that it can be
// seen and grabbed, as tall as the item.
bitmap *thumb_picture(const dialog_item *item, slider_record *record, bool held)
{
    bitmap *&thumb = record->thumbs[held ? 1 : 0];
    if (thumb) return thumb;
    bitmap *picture = new_bitmap_from_sequence(get_collection('NS04'), held ? 1 : 0, PIXEL_FORMAT_1555, 0, 0);
    if (!picture) return nullptr;
    rectangle size = {0, 0, picture->height, picture->width};
    scale_rectangle_to_screen(&size);
    size.right = i16(get_slider_thumb_width());
    if (rectangle_height(&item->bounds) > 0) size.bottom = rectangle_height(&item->bounds);
    if (size.right > 0 && size.bottom > 0 && (size.right != picture->width || size.bottom != picture->height)) {
        bitmap *scaled = scale_bitmap(picture, size.right, size.bottom);
        if (scaled && scaled != picture) {
            dispose_pointer(picture);
            picture = scaled;
        }
    }
    thumb = picture;
    return thumb;
}

// The groove the thumb slides along, the item's whole width, so that a
// player sees where the thumb can go.
void draw_track(bitmap *target, const dialog_item *item)
{
    i32 height = rectangle_height(&item->bounds);
    // A quarter of the item's height but at least 4, then no more than the item: 40 gives 10, 12
    // gives 4 and 3 gives 3.
    i32 groove = height / 4 < TRACK_MINIMUM_HEIGHT ? TRACK_MINIMUM_HEIGHT : height / 4;
    if (groove > height) groove = height;
    rectangle track = item->bounds;
    track.top = i16(item->bounds.top + (height - groove) / 2);
    track.bottom = i16(track.top + groove);
    rgb_color fill, edge;
    get_interface_color(&fill, TRACK_FILL_COLOR);
    get_interface_color(&edge, TRACK_EDGE_COLOR);
    fill_bitmap_rectangle(target, &fill, &track, &item->bounds, 0, nullptr);
    frame_bitmap_rectangle(target, &edge, &track, &item->bounds, 0, nullptr);
}

// Takes 64 bits so that one step past the largest i32 is clamped instead of overflowing.
i32 clamp_to_range(i64 value, const slider_record *record)
{
    return i32(value < record->minimum ? record->minimum : value > record->maximum ? record->maximum : value);
}

// Returns 1 once the button is up and 0 while it is down. A press on the thumb only takes hold of
// it; the value starts to follow the cursor at the next click message.
uintptr_t track_click(dialog *window, dialog_item *item, slider_record *record, const action_queue_record *event)
{
    if (!test_action_bit(event, primary_button)) {
        record->stepped = 0;
        record->grab = SLIDER_THUMB_FREE;
        redraw_dialog_item(window, item->id);
        play_interface_sound(SLIDER_RELEASE_SOUND);
        return 1;
    }
    if (record->stepped) return 0;
    // Also keeps the divisions by track below from meeting a zero.
    if (!slides(item, record)) {
        record->value = record->minimum;
        return 0;
    }
    i32 before = record->value;
    u16 grab_before = record->grab;
    i64 track = track_width(item);
    i64 range = i64(record->maximum) - record->minimum;
    i32 x = event->cursor_x;
    i32 thumb_left = item->bounds.left + thumb_offset(item, record);
    if (record->grab == 0) {
        // Adding half the track rounds to the nearest value: with the item's left at 20, a range
        // of 0 to 10 and a track of 200, x 135 gives (115 * 10 + 100) / 200 = 6. A cursor beyond
        // the item, such as x 300, gives 14, which is clamped to 10.
        i64 value = record->minimum + ((i64(x) - item->bounds.left) * range + track / 2) / track;
        record->value = clamp_to_range(value, record);
    } else if (x >= thumb_left && x < thumb_left + get_slider_thumb_width()) {
        record->grab = 0;
    } else {
        record->value = clamp_to_range(i64(record->value) + (x < thumb_left ? -1 : 1), record);
        record->stepped = 1;
    }
    if (record->value != before || record->grab != grab_before) redraw_dialog_item(window, item->id);
    return 0;
}

}  // namespace

i32 get_slider_thumb_width()
{
    float x_scale = 1, y_scale = 1;
    get_screen_scale_factors(&x_scale, &y_scale);
    return i32(THUMB_DESIGN_WIDTH * x_scale + 0.5f);
}

uintptr_t slider_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // The item list is being freed while items are destroyed: it is not walked then.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        slider_record *record = static_cast<slider_record *>(allocate_pointer(sizeof(slider_record)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(slider_record));
        record->signature = 'slid';
        // Zero would mean a held thumb, so the cleared record needs this value.
        record->grab = SLIDER_THUMB_FREE;
        return uintptr_t(record);
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            slider_record *record = reinterpret_cast<slider_record *>(*private_data);
            drop_thumbs(record);
            dispose_pointer(record);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        slider_record *record = record_of(item);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!record || !event) return 0;
        return track_click(window, item, record, event);
    }
    case control_message_draw: {
        slider_record *record = record_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target) return 0;
        draw_track(draw->target, item);
        bitmap *thumb = thumb_picture(item, record, record->grab == 0);
        if (!thumb) return 0;
        point2d at = {i16(item->bounds.left + thumb_offset(item, record)), item->bounds.top};
        draw_bitmap(draw->target, &at, thumb, &item->bounds, nullptr, 0, get_transparency_table(0));
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

i32 get_slider_value(dialog *window, i16 item)
{
    slider_record *record = find_record(window, item);
    return record ? record->value : 0;
}

void set_slider_value(dialog *window, i16 item, i32 value)
{
    if (slider_record *record = find_record(window, item)) record->value = value;
}

// The value is left as it is and may now lie outside the range; drawing clamps the thumb, and the
// next move by mouse brings the value back in. A maximum not above the minimum pins the thumb at
// the left.
void set_slider_range(dialog *window, i16 item, i32 minimum, i32 maximum)
{
    slider_record *record = find_record(window, item);
    if (!record) return;
    record->minimum = minimum;
    record->maximum = maximum;
}
