/*
 * Implements three dialog controls: a number stepped by two arrows, a colour picker with a hue and
 * saturation wheel beside a value bar, and a banner that plays a collection's sequences in turn.
 * Each has a control procedure that allocates a signed record on create, frees it on destroy and
 * hands clicks, drawing or idle time to helpers working on that record. The public setters and
 * getters find the record through the dialog and item id, and do nothing or give zeros when the
 * item is not of their kind. Changes to what is displayed end in a redraw request; drawing only
 * reads the record.
 */
#include "dialogs/banner_colour_number.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "foundation/maths.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr i32 MAXIMUM_TIME_TICKS = 179970;  // 99:59
constexpr u16 HALF_TRANSLUCENT = 32768;
constexpr rgb_color NUMBER_TEXT_COLOR = {65535, 65535, 65535, 0};
constexpr rgb_color ARROW_COLOR = {32768, 32768, 32768, 0};
constexpr rgb_color PRESSED_ARROW_COLOR = {65535, 52428, 0, 0};

number_record *number_of(dialog_item *item)
{
    // The procedure is compared before the data is read, because another control's data has a
    // different layout. The signature then confirms the record itself.
    if (!item || !item->data || item->procedure != number_control_proc) return nullptr;
    number_record *record = reinterpret_cast<number_record *>(item->data);
    return record->signature == 'zipp' ? record : nullptr;
}

number_record *find_number(dialog *window, i16 id)
{
    return number_of(find_dialog_item(window, id));
}

void format_decimal(char *text, i32 value)
{
    std::snprintf(text, NUMBER_TEXT_SIZE, "%d", value);
}

// Takes 64 bits so that callers can pass a sum outside i32; the result fits again because both
// bounds are i32.
i32 clamp_number(i64 value, const number_record *record)
{
    return i32(value < record->minimum ? record->minimum : value > record->maximum ? record->maximum : value);
}

// Finds the first table entry whose limit lies beyond the value, so the limits must ascend. Going
// up, a value equal to a limit already uses the next entry; going down it still uses its own. With
// {10, 1} and {100, 10}, 10 steps up to 20, 20 steps down to 10, and 10 steps down to 9. Values
// past the last limit use the last step, and an empty table steps by 1.
i32 step_size(const number_record *record, bool up)
{
    if (record->step_count <= 0) return 1;
    for (i32 i = 0; i < record->step_count; i++) {
        const number_step &pair = record->steps[i];
        if (up ? pair.limit > record->value : pair.limit >= record->value) return pair.step;
    }
    return record->steps[record->step_count - 1].step;
}

// 64 bits so that a step near either end of i32 clamps instead of wrapping.
void step_number(number_record *record, bool up, bool to_limit)
{
    if (to_limit) {
        record->value = up ? record->maximum : record->minimum;
        return;
    }
    i64 step = step_size(record, up);
    // With a maximum of 100, a value of 95 and a step of 10, 105 is clamped to 100.
    record->value = clamp_number(i64(record->value) + (up ? step : -step), record);
}

// The arrow under the pointer: the item's upper half steps up, the lower down.
i16 arrow_at(const dialog_item *item, i32 x, i32 y)
{
    const rectangle &r = item->bounds;
    // The whole item counts, including the text on the left, not just the drawn arrows. Returns 0
    // outside, 1 for up and 2 for down; an item 21 high gives its top 10 rows to up and the other
    // 11 to down.
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return 0;
    return y < r.top + (r.bottom - r.top) / 2 ? 1 : 2;
}

// Handles one click message, which may be a press, a hold or a release. Only a release after at
// least one change returns 1, so the caller hears of the change once, not at every repeat.
uintptr_t track_arrows(dialog *window, dialog_item *item, number_record *record, const action_queue_record *event)
{
    uintptr_t result = 0;
    if (!test_action_bit(event, primary_button)) {
        result = record->changed ? 1 : 0;
        // Forgetting the arrow makes the next press step at once and draws both arrows unpressed.
        record->arrow = 0;
        record->last_step = 0;
        record->changed = 0;
    } else {
        i16 arrow = arrow_at(item, event->cursor_x, event->cursor_y);
        u32 now = get_dialog_frame_counter();
        // Steps at once when the pointer reaches a different arrow, then again only after more
        // than NUMBER_REPEAT_FRAMES since the last step. Moving off the item stores 0, so coming
        // back also steps at once.
        bool step = arrow != 0 && (arrow != record->arrow || now - record->last_step > NUMBER_REPEAT_FRAMES);
        record->arrow = arrow;
        if (step) {
            // A step against a limit leaves the value alone and does not count as a change. Once
            // set, the flag stays until release, even if the value returns to where it began.
            i32 before = record->value;
            step_number(record, arrow == 1, test_action_bit(event, shift_modifier));
            if (record->value != before) record->changed = 1;
            record->last_step = now;
        }
    }
    redraw_dialog_item(window, item->id);
    return result;
}

// The value's text on the left, the two arrows stacked in a square on the right.
void draw_number(const dialog_item *item, const number_record *record, bitmap *target)
{
    const rectangle &r = item->bounds;
    i32 height = r.bottom - r.top;
    // The arrow square is as wide as the item is high, but takes at most half the width: an item
    // of 100 by 20 keeps 80 for the text and 20 for the arrows.
    i32 side = height < (r.right - r.left) / 2 ? height : (r.right - r.left) / 2;
    rectangle text_area = r;
    text_area.right = i16(r.right - side);
    char text[NUMBER_TEXT_SIZE];
    (record->format ? record->format : format_decimal)(text, record->value);
    // The text may come from a caller's format procedure, so the last byte is forced to zero
    // before strlen reads the buffer.
    text[NUMBER_TEXT_SIZE - 1] = 0;
    u16 translucency = item->flags & ITEM_DISABLED ? HALF_TRANSLUCENT : 0;
    draw_text(target, nullptr, &text_area, &r, get_interface_font(0), i32(std::strlen(text)), &NUMBER_TEXT_COLOR,
              text, 0, translucency);
    if (side <= 1) return;
    for (i16 arrow = 1; arrow <= 2; arrow++) {
        rectangle box = {i16(arrow == 1 ? r.top : r.top + height / 2), i16(r.right - side),
                         i16(arrow == 1 ? r.top + height / 2 : r.bottom), r.right};
        // A triangle pointing up or down, one row at a time.
        i32 rows = box.bottom - box.top;
        for (i32 row = 0; row < rows; row++) {
            // Half the width of this row. With a side of 20 and 10 rows, the up arrow grows from a
            // reach of 1 to 10, so from 2 to 20 pixels wide; the down arrow runs the other way.
            i32 reach = (arrow == 1 ? row + 1 : rows - row) * side / (2 * (rows > 0 ? rows : 1));
            i32 middle = box.left + side / 2;
            rectangle line = {i16(box.top + row), i16(middle - reach), i16(box.top + row + 1), i16(middle + reach)};
            fill_bitmap_rectangle(target, record->arrow == arrow ? &PRESSED_ARROW_COLOR : &ARROW_COLOR, &line, &r,
                                  translucency, nullptr);
        }
    }
}

banner_record *banner_of(dialog_item *item)
{
    if (!item || !item->data || item->procedure != banner_control_proc) return nullptr;
    banner_record *record = reinterpret_cast<banner_record *>(item->data);
    return record->signature == 'bann' ? record : nullptr;
}

// -1 for a sequence that cannot be played: none there or without frames.
i32 frame_duration(i16 collection, i16 sequence)
{
    if (sequence < 0 || sequence >= get_collection_sequence_count(collection)) return -1;
    const sequence_data *data = get_collection_sequence(collection, sequence);
    if (!data || data->frame_count <= 0) return -1;
    return data->ticks_per_frame;
}

// Advances the banner by at most one frame per call. Time comes from the dialog frame counter, so
// the pace does not depend on how often idle messages arrive, unless they come further apart than
// a frame lasts.
void step_banner(dialog *window, dialog_item *item, banner_record *record)
{
    u32 now = get_dialog_frame_counter();
    if (record->collection == NONE || frame_duration(record->collection, record->sequence) < 0) {
        // The clock is kept current while nothing can play, so that this time is not charged to a
        // later frame.
        record->last_step = now;
        return;
    }
    record->ticks_left -= i32(now - record->last_step);
    record->last_step = now;
    // The frame changes when the count falls below zero, not at zero: from 3, with one count per
    // call, it goes 2, 1, 0, -1 and changes on the fourth call.
    if (record->ticks_left >= 0) return;
    i16 sequence = record->sequence, frame = i16(record->frame + 1);
    if (frame >= get_collection_sequence(record->collection, sequence)->frame_count) {
        frame = 0;
        sequence++;
        // Goes back to sequence 0 after the last sequence, and also on reaching one without
        // frames.
        if (frame_duration(record->collection, sequence) < 0) sequence = 0;
    }
    i32 duration = frame_duration(record->collection, sequence);
    if (duration < 0) {
        // A later sequence without frames: start over where there are some.
        sequence = record->sequence;
        // The current sequence passed the check at the top, so this duration is valid; its frame
        // is already back at 0.
        duration = frame_duration(record->collection, sequence);
    }
    // Starts from the full duration and drops any overshoot, so a long gap delays the animation
    // but skips no frames.
    record->ticks_left = duration;
    // A single sequence with one frame comes back to itself and needs no redraw.
    bool changed = sequence != record->sequence || frame != record->frame;
    record->sequence = sequence;
    record->frame = frame;
    if (changed) redraw_dialog_item(window, item->id);
}

// A quarter of the full channel: the least share of the wheel picture that stays visible when the
// value is low.
constexpr u16 MINIMUM_WHEEL_VALUE = 16384;
constexpr u16 FULL_CHANNEL = 65535;
constexpr rgb_color BLACK = {0, 0, 0, 0};
constexpr rgb_color MARKER_COLOR = {65535, 65535, 65535, 0};

color_picker_record *picker_of(dialog_item *item)
{
    if (!item || !item->data || item->procedure != color_picker_control_proc) return nullptr;
    color_picker_record *record = reinterpret_cast<color_picker_record *>(item->data);
    return record->signature == 'colr' ? record : nullptr;
}

color_picker_record *find_picker(dialog *window, i16 id)
{
    return picker_of(find_dialog_item(window, id));
}

// Design units (1600 × 1200) to the screen, then placed at the item's corner.
rectangle picker_rectangle(const dialog_item *item, i16 top, i16 left, i16 bottom, i16 right)
{
    rectangle r = {top, left, bottom, right};
    // Only the design offsets are scaled. The item's corner is added afterwards, since its bounds
    // are already in screen units.
    scale_rectangle_to_screen(&r);
    r.top = i16(r.top + item->bounds.top);
    r.bottom = i16(r.bottom + item->bounds.top);
    r.left = i16(r.left + item->bounds.left);
    r.right = i16(r.right + item->bounds.left);
    return r;
}

bool inside(const rectangle &r, i32 x, i32 y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Replaces the wheel picture, which the record owns. The wheel's rectangle must be set beforehand,
// because it gives the size to scale to.
void load_wheel_picture(color_picker_record *record, tag collection_tag)
{
    if (record->wheel_picture) dispose_pointer(record->wheel_picture);
    // Cleared before the load can fail, so the record never keeps a pointer to the freed picture.
    // Without a picture the wheel is not drawn, but the bar, swatch and markers still are.
    record->wheel_picture = nullptr;
    bitmap *picture = new_bitmap_from_sequence(get_collection(collection_tag), 0, PIXEL_FORMAT_1555, 0, 0);
    if (!picture) return;
    i16 width = i16(record->wheel.right - record->wheel.left), height = i16(record->wheel.bottom - record->wheel.top);
    if (width > 0 && height > 0 && (width != picture->width || height != picture->height)) {
        bitmap *scaled = scale_bitmap(picture, width, height);
        // If scaling gives nothing, the unscaled picture is kept. The original is freed only when
        // a separate bitmap replaces it.
        if (scaled && scaled != picture) {
            dispose_pointer(picture);
            picture = scaled;
        }
    }
    record->wheel_picture = picture;
}

// Taken from the width alone, and at least 1 because pick_color divides by it.
i32 wheel_radius(const color_picker_record *record)
{
    i32 radius = (record->wheel.right - record->wheel.left) / 2;
    return radius < 1 ? 1 : radius;
}

void wheel_centre(const color_picker_record *record, i32 *x, i32 *y)
{
    *x = record->wheel.left + wheel_radius(record);
    *y = record->wheel.top + (record->wheel.bottom - record->wheel.top) / 2;
}

// Decides which way the value runs: left to right on a wide bar, top to bottom otherwise. Picking,
// shading and the marker all ask here, so they agree.
bool bar_is_wide(const color_picker_record *record)
{
    return record->bar.right - record->bar.left > record->bar.bottom - record->bar.top;
}

i32 bar_length(const color_picker_record *record)
{
    i32 length = bar_is_wide(record) ? record->bar.right - record->bar.left : record->bar.bottom - record->bar.top;
    // At least 1, because lengths are used as divisors.
    return length < 1 ? 1 : length;
}

u16 clamp_channel(i64 value)
{
    return u16(value < 0 ? 0 : value > FULL_CHANNEL ? FULL_CHANNEL : value);
}

// Sets hue and saturation from a point on the wheel, or value from a point on the bar; elsewhere
// the colour stays. Returns whether anything changed, so that a still pointer causes no redraw.
bool pick_color(color_picker_record *record, i32 x, i32 y)
{
    hsv_color before = record->color;
    if (inside(record->wheel, x, y)) {
        i32 cx, cy;
        wheel_centre(record, &cx, &cy);
        i32 dx = x - cx, dy = y - cy;
        // Measured with y growing downward. draw_picker places its marker with cosine for x and
        // sine for y, so the two must keep the same sense of direction.
        record->color.hue = arctangent(dx, dy);
        // The square's corners lie beyond the rim: full saturation there.
        i64 distance = isqrt64(u64(i64(dx) * dx + i64(dy) * dy));
        // With a radius of 100, a point 50 from the centre gives 50 * 65535 / 100 = 32767, about
        // half saturation.
        record->color.saturation = clamp_channel(distance * FULL_CHANNEL / wheel_radius(record));
    } else if (inside(record->bar, x, y)) {
        i64 offset = bar_is_wide(record) ? x - record->bar.left : y - record->bar.top;
        // On a bar 200 long, offset 50 gives 50 * 65535 / 200 = 16383. The product is made in 64
        // bits.
        record->color.value = clamp_channel(offset * FULL_CHANNEL / bar_length(record));
    }
    return before.hue != record->color.hue || before.saturation != record->color.saturation ||
           before.value != record->color.value;
}

// A translucency keeps that share of what lies below, through the table (without one the fill is opaque).
void fill(bitmap *target, const rgb_color &color, i32 top, i32 left, i32 bottom, i32 right, const rectangle &clip,
          u16 translucency = 0, const u8 *table = nullptr)
{
    rectangle r = {i16(top), i16(left), i16(bottom), i16(right)};
    fill_bitmap_rectangle(target, &color, &r, &clip, translucency, table);
}

// Draws in layers: the wheel, its dimming, the bar, the swatch and last the markers, which would
// otherwise be covered.
void draw_picker(const dialog_item *item, const color_picker_record *record, bitmap *target)
{
    const rectangle &clip = item->bounds;
    const rectangle &w = record->wheel;
    if (record->wheel_picture) {
        point2d at = {w.left, w.top};
        draw_bitmap(target, &at, record->wheel_picture, &clip, nullptr, 0, get_transparency_table(0));
        // Dimmed toward the current value, never so far that the hues vanish.
        u16 shown = record->color.value < MINIMUM_WHEEL_VALUE ? MINIMUM_WHEEL_VALUE : record->color.value;
        if (shown < FULL_CHANNEL)
            fill(target, BLACK, w.top, w.left, w.bottom, w.right, clip, shown, get_transparency_table(0));
    }
    // The value bar: dark to bright at the current hue and saturation.
    const rectangle &b = record->bar;
    i32 length = bar_length(record);
    for (i32 i = 0; i < length; i++) {
        // Each one-pixel strip takes the current colour and replaces only its value, so the bar
        // follows hue and saturation.
        hsv_color shade = record->color;
        shade.value = clamp_channel(i64(i) * FULL_CHANNEL / length);
        rgb_color rgb;
        hsv_to_rgb(&shade, &rgb);
        if (bar_is_wide(record)) fill(target, rgb, b.top, b.left + i, b.bottom, b.left + i + 1, clip);
        else fill(target, rgb, b.top + i, b.left, b.top + i + 1, b.right, clip);
    }
    rgb_color swatch;
    hsv_to_rgb(&record->color, &swatch);
    fill(target, swatch, record->swatch.top, record->swatch.left, record->swatch.bottom, record->swatch.right, clip);
    // Markers: a small square on the wheel, a line across the bar.
    i32 cx, cy;
    wheel_centre(record, &cx, &cy);
    // Turns saturation back into a distance from the centre: 0 lies on the centre and 65535 on the
    // rim.
    i32 reach = record->color.saturation * wheel_radius(record) / FULL_CHANNEL;
    i32 mx = cx + cosine(record->color.hue) * reach / TRIG_ONE, my = cy + sine(record->color.hue) * reach / TRIG_ONE;
    fill(target, MARKER_COLOR, my - 1, mx - 1, my + 2, mx + 2, clip);
    // Dividing by 65536 keeps the marker inside the bar: full value on a length of 200 gives 199,
    // the last strip.
    i32 at = i32(i64(record->color.value) * length / (FULL_CHANNEL + 1));
    if (bar_is_wide(record)) fill(target, MARKER_COLOR, b.top, b.left + at, b.bottom, b.left + at + 1, clip);
    else fill(target, MARKER_COLOR, b.top + at, b.left, b.top + at + 1, b.right, clip);
}

}  // namespace

uintptr_t color_picker_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // On destroy the item is not looked up; the record is reached through the data argument
    // instead.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        color_picker_record *record = static_cast<color_picker_record *>(allocate_pointer(sizeof(color_picker_record)));
        if (!record) return 0;
        // Zeroed, the record holds black, empty rectangles and no wheel picture, which
        // load_wheel_picture relies on when it checks for an old one.
        std::memset(record, 0, sizeof(color_picker_record));
        record->signature = 'colr';
        return uintptr_t(record);
    }
    case control_message_initialize: {
        // The item's place is known once it is laid out.
        color_picker_record *record = picker_of(item);
        if (!record) return 0;
        // The rectangles come before the picture, which is scaled to the wheel's size.
        record->wheel = picker_rectangle(item, 70, 59, 306, 295);
        record->bar = picker_rectangle(item, 73, 312, 316, 338);
        record->swatch = picker_rectangle(item, 1, 1, 77, 77);
        load_wheel_picture(record, 'inw1');
        return 0;
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        // The data points to the slot holding the record's address. The picture is freed before
        // the record that refers to it, and the slot is zeroed so that a second destroy does
        // nothing.
        if (private_data && *private_data) {
            color_picker_record *record = reinterpret_cast<color_picker_record *>(*private_data);
            if (record->wheel_picture) dispose_pointer(record->wheel_picture);
            dispose_pointer(record);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        color_picker_record *record = picker_of(item);
        // The data points to a pointer to the event, hence the double indirection.
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!record || !event) return 0;
        // A release returns 1 whether or not the colour changed, unlike the number control, which
        // reports only a changed value.
        if (!test_action_bit(event, primary_button)) return 1;
        if (pick_color(record, event->cursor_x, event->cursor_y)) redraw_dialog_item(window, id);
        return 0;
    }
    case control_message_draw: {
        color_picker_record *record = picker_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target) return 0;
        draw_picker(item, record, draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Gives black when the item is not a colour picker, so the caller's colour is set either way.
void get_color_picker_color(dialog *window, i16 item, rgb_color *color)
{
    const color_picker_record *record = find_picker(window, item);
    if (!color) return;
    if (!record) {
        *color = {0, 0, 0, 0};
        return;
    }
    hsv_to_rgb(&record->color, color);
}

void set_color_picker_color(dialog *window, i16 item, const rgb_color *color)
{
    color_picker_record *record = find_picker(window, item);
    if (!record || !color) return;
    // The colour is kept as HSV, the form the wheel and bar work in; get_color_picker_color
    // converts it back.
    rgb_to_hsv(color, &record->color);
    redraw_dialog_item(window, item);
}

// Swaps the wheel's picture but keeps the chosen colour. The item must have been initialized,
// since the new picture is scaled to its wheel rectangle.
void set_color_picker_second_picture(dialog *window, i16 item)
{
    color_picker_record *record = find_picker(window, item);
    if (!record) return;
    load_wheel_picture(record, 'inw2');
    redraw_dialog_item(window, item);
}

uintptr_t banner_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        banner_record *record = static_cast<banner_record *>(allocate_pointer(sizeof(banner_record)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(banner_record));
        record->signature = 'bann';
        // Zero could be a real collection, so NONE marks the banner as not yet loaded; drawing and
        // stepping both skip it in that state.
        record->collection = record->sequence = record->frame = NONE;
        return uintptr_t(record);
    }
    case control_message_initialize: {
        banner_record *record = banner_of(item);
        if (!record) return 0;
        record->collection = get_collection('inmb');
        record->sequence = 0;
        record->frame = 0;
        record->last_step = get_dialog_frame_counter();
        // May be -1 when sequence 0 cannot be played. step_banner checks for that before it uses
        // the count.
        record->ticks_left = record->collection == NONE ? 0 : frame_duration(record->collection, 0);
        return 0;
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            dispose_pointer(reinterpret_cast<void *>(*private_data));
            *private_data = 0;
        }
        return 0;
    }
    case control_message_draw: {
        banner_record *record = banner_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target || record->collection == NONE) return 0;
        if (frame_duration(record->collection, record->sequence) < 0) return 0;
        // A copy is passed for placing, so the call cannot alter the item's bounds, which also
        // serve as the clip.
        rectangle area = item->bounds;
        draw_sequence_frame(draw->target, record->collection, record->sequence, NONE, record->frame, &area,
                            &item->bounds, nullptr, 0, 0, PLACE_ORIGIN_AT_CENTRE | PLACE_WRITE_BACK, 0);
        return 0;
    }
    case control_message_wants_idle:
        // Asks for idle messages, the only place where the animation advances.
        return 1;
    case control_message_idle: {
        banner_record *record = banner_of(item);
        if (record) step_banner(window, item, record);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t number_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        number_record *record = static_cast<number_record *>(allocate_pointer(sizeof(number_record)));
        if (!record) return 0;
        // A zeroed record has the range 0 to 0 and no step table, so the arrows change nothing
        // until set_number_value widens the range.
        std::memset(record, 0, sizeof(number_record));
        record->signature = 'zipp';
        record->format = format_decimal;
        return uintptr_t(record);
    }
    case control_message_initialize:
        return 0;
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            dispose_pointer(reinterpret_cast<void *>(*private_data));
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        number_record *record = number_of(item);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!record || !event) return 0;
        return track_arrows(window, item, record, event);
    }
    case control_message_draw: {
        number_record *record = number_of(item);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target) return 0;
        draw_number(item, record, draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Changes range and value together; -1 leaves that part as it was, so -1 itself cannot be set
// through here. On a number at 80 in 0 to 100, passing -1, 50, -1 lowers the maximum and brings
// the value to 50.
void set_number_value(dialog *window, i16 item, i32 minimum, i32 maximum, i32 value)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    if (minimum != -1) number->minimum = minimum;
    if (maximum != -1) number->maximum = maximum;
    if (value != -1) number->value = value;
    // Crossed bounds are settled before clamping, in favour of the minimum: 10 and 5 become 10 and
    // 10.
    if (number->maximum < number->minimum) number->maximum = number->minimum;
    number->value = clamp_number(number->value, number);
    redraw_dialog_item(window, item);
}

i32 get_number_value(dialog *window, i16 item)
{
    const number_record *number = find_number(window, item);
    // 0 also stands for an item that is not a number control, so callers cannot tell that from a
    // real zero.
    return number ? number->value : 0;
}

void get_number_range(dialog *window, i16 item, i32 *minimum, i32 *maximum)
{
    const number_record *number = find_number(window, item);
    // Either pointer may be null when only one bound is wanted.
    if (minimum) *minimum = number ? number->minimum : 0;
    if (maximum) *maximum = number ? number->maximum : 0;
}

// Copies the entries, so the caller's table need not outlive the call. Entries past
// MAXIMUM_NUMBER_STEPS are dropped, and a null table or negative count clears the table, which
// brings back steps of 1. Limits must ascend for step_size to choose correctly.
void set_number_step_table(dialog *window, i16 item, i32 count, const number_step *table)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    if (!table || count < 0) count = 0;
    if (count > MAXIMUM_NUMBER_STEPS) count = MAXIMUM_NUMBER_STEPS;
    number->step_count = count;
    for (i32 i = 0; i < count; i++) number->steps[i] = table[i];
}

// The procedure must write a terminated text within NUMBER_TEXT_SIZE bytes, the size of
// draw_number's buffer. Null brings back plain decimal.
void set_number_format_proc(dialog *window, i16 item, number_format_proc format)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    number->format = format ? format : format_decimal;
    redraw_dialog_item(window, item);
}

// Usable as a format procedure for set_number_format_proc. Counts 30 ticks to a second and 1800 to
// a minute, dropping part seconds: 4545 ticks is 2 minutes and 945 ticks over, shown as 2:31.
// Values outside the range show as 0:00 or 99:59, while the number itself is unchanged.
void format_number_as_time(char *text, i32 ticks)
{
    if (ticks < 0) ticks = 0;
    if (ticks > MAXIMUM_TIME_TICKS) ticks = MAXIMUM_TIME_TICKS;
    std::snprintf(text, NUMBER_TEXT_SIZE, "%d:%02d", ticks / 1800, ticks % 1800 / 30);
}
