#include "dialogs/simple_controls.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "foundation/system.h"
#include "interface/interface_definition.h"
#include "render/collections.h"

#include <cstring>

namespace {

constexpr u16 HALF_TRANSLUCENT = 32768;
constexpr i16 STATIC_TEXT_COLOR_INDEX = 0;
constexpr i16 GAUGE_COLOR_INDEX = 4;
constexpr i16 RADIO_TEXT_COLOR_INDEX = 6;
constexpr i16 RADIO_SEQUENCE = 2;

template <typename record_type>
record_type *new_record()
{
    void *memory = allocate_pointer(sizeof(record_type));
    if (memory) std::memset(memory, 0, sizeof(record_type));
    return static_cast<record_type *>(memory);
}

void dispose_record(void *data)
{
    uintptr_t *private_data = static_cast<uintptr_t *>(data);
    if (!private_data || !*private_data) return;
    dispose_pointer(reinterpret_cast<void *>(*private_data));
    *private_data = 0;
}

// The record of an item made by the given procedure; none otherwise, so a
// setter aimed at the wrong kind of item changes nothing.
template <typename record_type>
record_type *record_of(dialog *window, i16 id, control_proc procedure)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != procedure || !item->data) return nullptr;
    return reinterpret_cast<record_type *>(item->data);
}

u16 clamp_level(i32 level)
{
    return u16(level < 0 ? 0 : level > GAUGE_FULL ? GAUGE_FULL : level);
}

i16 level_extent(i16 from, i16 to, u16 level)
{
    return i16(from + (i32(to - from) * level) / GAUGE_FULL);
}

void draw_static_text(dialog_item *item, static_text_record *record, bitmap *target)
{
    u16 translucency = item->flags & ITEM_DISABLED ? HALF_TRANSLUCENT : 0;
    draw_text(target, nullptr, &item->bounds, &item->bounds, get_interface_font(i16(record->font)), record->length,
              &record->color, record->text, u16(record->justification), translucency);
}

void draw_gauge(dialog_item *item, bar_gauge_record *record, bitmap *target)
{
    rectangle filled = item->bounds;
    filled.right = level_extent(item->bounds.left, item->bounds.right, record->level);
    if (filled.right > filled.left) fill_bitmap_rectangle(target, &record->color, &filled, &item->bounds, 0, nullptr);
    if (record->mark == 0) return;
    i16 x = filled.right < item->bounds.right ? filled.right : i16(item->bounds.right - 1);
    rectangle line = {level_extent(item->bounds.bottom, item->bounds.top, record->mark), x, item->bounds.bottom,
                      i16(x + 1)};
    fill_bitmap_rectangle(target, &record->color, &line, &item->bounds, 0, nullptr);
}

}  // namespace

uintptr_t static_text_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        static_text_record *record = new_record<static_text_record>();
        if (!record) return 0;
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        const char *text = creation && creation->text ? creation->text : "";
        std::size_t length = strnlen(text, STATIC_TEXT_SIZE - 1);
        std::memcpy(record->text, text, length);
        get_interface_color(&record->color, STATIC_TEXT_COLOR_INDEX);
        record->font = window && (window->creation_flags & DIALOG_DESIGN_UNITS) ? 0 : 2;
        record->length = NONE;
        record->justification = STATIC_TEXT_JUSTIFICATION_AT_START;
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (item && item->data && draw && draw->target)
            draw_static_text(item, reinterpret_cast<static_text_record *>(item->data), draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t bar_gauge_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        bar_gauge_record *record = new_record<bar_gauge_record>();
        if (!record) return 0;
        get_interface_color(&record->color, GAUGE_COLOR_INDEX);
        for (i16 &value : record->unset) value = NONE;
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_click:
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (item && item->data && draw && draw->target)
            draw_gauge(item, reinterpret_cast<bar_gauge_record *>(item->data), draw->target);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t progress_bar_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        progress_bar_record *record = new_record<progress_bar_record>();
        if (!record) return 0;
        set_rgb_color(&record->color, 0xFFFF, 0, 0x00FF);
        return uintptr_t(record);
    }
    case control_message_destroy:
        dispose_record(data);
        return 0;
    case control_message_click:
        return 0;
    case control_message_draw: {
        dialog_item *item = find_dialog_item(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!item || !item->data || !draw || !draw->target) return 0;
        progress_bar_record *record = reinterpret_cast<progress_bar_record *>(item->data);
        rectangle filled = item->bounds;
        filled.right = level_extent(item->bounds.left, item->bounds.right, clamp_level(record->level));
        if (filled.right > filled.left)
            fill_bitmap_rectangle(draw->target, &record->color, &filled, &item->bounds, HALF_TRANSLUCENT,
                                  get_transparency_table(0));
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t snap_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return uintptr_t(new_record<snap_record>());
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            snap_record *record = reinterpret_cast<snap_record *>(*private_data);
            if ((record->flags & 1) && record->block) dispose_pointer(record->block);
        }
        dispose_record(data);
        return 0;
    }
    case control_message_draw:
        return 0;
    default:
        return default_control_proc(message, window, id, data);
    }
}

uintptr_t radio_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    uintptr_t result = button_control_proc(message, window, id, data);
    if (message == control_message_initialize) {
        set_button_style(window, id, BUTTON_STYLE_RADIO);
        set_button_picture(window, id, get_collection('baie'), RADIO_SEQUENCE);
        rgb_color color;
        get_interface_color(&color, RADIO_TEXT_COLOR_INDEX);
        set_button_text_color(window, id, &color);
    }
    return result;
}

uintptr_t password_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    if (message != control_message_create || !data) return edit_text_control_proc(message, window, id, data);
    const control_creation_data *creation = static_cast<const control_creation_data *>(data);
    if (!creation->definition) return 0;
    control_definition hidden = *creation->definition;
    hidden.flags |= TEXT_BUFFER_HIDDEN;
    control_creation_data changed = {&hidden, creation->text};
    return edit_text_control_proc(message, window, id, &changed);
}

uintptr_t get_control_data(dialog *window, i16 item)
{
    return get_dialog_item_data(window, item);
}

void set_static_text(dialog *window, i16 item, const char *text)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (!record) return;
    std::size_t length = text ? strnlen(text, STATIC_TEXT_SIZE - 1) : 0;
    if (length) std::memmove(record->text, text, length);
    record->text[length] = 0;
    redraw_dialog_item(window, item);
}

void set_static_text_style(dialog *window, i16 item, u16 font, i16 length, const rgb_color *color, i32 justification)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (!record) return;
    if (font != KEEP_FONT) record->font = font;
    record->length = length;
    if (color) record->color = *color;
    if (justification != -1) record->justification = u32(justification);
    redraw_dialog_item(window, item);
}

void set_static_text_extra(dialog *window, i16 item, u16 extra)
{
    static_text_record *record = record_of<static_text_record>(window, item, static_text_control_proc);
    if (record) record->extra = extra;
}

void set_bar_gauge_value(dialog *window, i16 item, i32 level)
{
    bar_gauge_record *record = record_of<bar_gauge_record>(window, item, bar_gauge_control_proc);
    if (!record || record->level == clamp_level(level)) return;
    record->level = clamp_level(level);
    redraw_dialog_item(window, item);
}

void set_bar_gauge_mark(dialog *window, i16 item, i32 level)
{
    bar_gauge_record *record = record_of<bar_gauge_record>(window, item, bar_gauge_control_proc);
    if (!record || record->mark == clamp_level(level)) return;
    record->mark = clamp_level(level);
    redraw_dialog_item(window, item);
}
