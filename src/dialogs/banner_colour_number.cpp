#include "dialogs/banner_colour_number.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collections.h"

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

i32 clamp_number(i64 value, const number_record *record)
{
    return i32(value < record->minimum ? record->minimum : value > record->maximum ? record->maximum : value);
}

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
    record->value = clamp_number(i64(record->value) + (up ? step : -step), record);
}

// The arrow under the pointer: the item's upper half steps up, the lower down.
i16 arrow_at(const dialog_item *item, i32 x, i32 y)
{
    const rectangle &r = item->bounds;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return 0;
    return y < r.top + (r.bottom - r.top) / 2 ? 1 : 2;
}

uintptr_t track_arrows(dialog *window, dialog_item *item, number_record *record, const action_queue_record *event)
{
    uintptr_t result = 0;
    if (!test_action_bit(event, primary_button)) {
        result = record->changed ? 1 : 0;
        record->arrow = 0;
        record->last_step = 0;
        record->changed = 0;
    } else {
        i16 arrow = arrow_at(item, event->cursor_x, event->cursor_y);
        u32 now = get_dialog_frame_counter();
        bool step = arrow != 0 && (arrow != record->arrow || now - record->last_step > NUMBER_REPEAT_FRAMES);
        record->arrow = arrow;
        if (step) {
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
    i32 side = height < (r.right - r.left) / 2 ? height : (r.right - r.left) / 2;
    rectangle text_area = r;
    text_area.right = i16(r.right - side);
    char text[NUMBER_TEXT_SIZE];
    (record->format ? record->format : format_decimal)(text, record->value);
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

void step_banner(dialog *window, dialog_item *item, banner_record *record)
{
    u32 now = get_dialog_frame_counter();
    if (record->collection == NONE || frame_duration(record->collection, record->sequence) < 0) {
        record->last_step = now;
        return;
    }
    record->ticks_left -= i32(now - record->last_step);
    record->last_step = now;
    if (record->ticks_left >= 0) return;
    i16 sequence = record->sequence, frame = i16(record->frame + 1);
    if (frame >= get_collection_sequence(record->collection, sequence)->frame_count) {
        frame = 0;
        sequence++;
        if (frame_duration(record->collection, sequence) < 0) sequence = 0;
    }
    i32 duration = frame_duration(record->collection, sequence);
    if (duration < 0) {
        // A later sequence without frames: start over where there are some.
        sequence = record->sequence;
        duration = frame_duration(record->collection, sequence);
    }
    record->ticks_left = duration;
    bool changed = sequence != record->sequence || frame != record->frame;
    record->sequence = sequence;
    record->frame = frame;
    if (changed) redraw_dialog_item(window, item->id);
}

}  // namespace

uintptr_t banner_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        banner_record *record = static_cast<banner_record *>(allocate_pointer(sizeof(banner_record)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(banner_record));
        record->signature = 'bann';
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
        rectangle area = item->bounds;
        draw_sequence_frame(draw->target, record->collection, record->sequence, NONE, record->frame, &area,
                            &item->bounds, nullptr, 0, 0, PLACE_ORIGIN_AT_CENTRE | PLACE_WRITE_BACK, 0);
        return 0;
    }
    case control_message_wants_idle:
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

void set_number_value(dialog *window, i16 item, i32 minimum, i32 maximum, i32 value)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    if (minimum != -1) number->minimum = minimum;
    if (maximum != -1) number->maximum = maximum;
    if (value != -1) number->value = value;
    if (number->maximum < number->minimum) number->maximum = number->minimum;
    number->value = clamp_number(number->value, number);
    redraw_dialog_item(window, item);
}

i32 get_number_value(dialog *window, i16 item)
{
    const number_record *number = find_number(window, item);
    return number ? number->value : 0;
}

void get_number_range(dialog *window, i16 item, i32 *minimum, i32 *maximum)
{
    const number_record *number = find_number(window, item);
    if (minimum) *minimum = number ? number->minimum : 0;
    if (maximum) *maximum = number ? number->maximum : 0;
}

void set_number_step_table(dialog *window, i16 item, i32 count, const number_step *table)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    if (!table || count < 0) count = 0;
    if (count > MAXIMUM_NUMBER_STEPS) count = MAXIMUM_NUMBER_STEPS;
    number->step_count = count;
    for (i32 i = 0; i < count; i++) number->steps[i] = table[i];
}

void set_number_format_proc(dialog *window, i16 item, number_format_proc format)
{
    number_record *number = find_number(window, item);
    if (!number) return;
    number->format = format ? format : format_decimal;
    redraw_dialog_item(window, item);
}

void format_number_as_time(char *text, i32 ticks)
{
    if (ticks < 0) ticks = 0;
    if (ticks > MAXIMUM_TIME_TICKS) ticks = MAXIMUM_TIME_TICKS;
    std::snprintf(text, NUMBER_TEXT_SIZE, "%d:%02d", ticks / 1800, ticks % 1800 / 30);
}
