#include "dialogs/popup_menus.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_controls.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"

#include <cstring>

namespace {

constexpr u32 POPUP_SIGNATURE = 'popu';
constexpr i16 BACKGROUND_COLOR = 1;
constexpr i16 FRAME_COLOR = 2;
constexpr i16 TEXT_COLOR = 0;
constexpr i16 SELECTED_FILL_COLOR = 6;

popup_menu *record_of(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !item->data || item->procedure != popup_menu_control_proc) return nullptr;
    popup_menu *menu = reinterpret_cast<popup_menu *>(item->data);
    return menu->signature == POPUP_SIGNATURE ? menu : nullptr;
}

// What the screen wrote, within what the record holds.
i32 shown_count(const popup_menu *menu)
{
    if (!menu->entries || menu->entry_count <= 0) return 0;
    return menu->entry_count < menu->entry_capacity ? menu->entry_count : menu->entry_capacity;
}

i32 line_height(const popup_menu *menu)
{
    return menu->line_height > 0 ? menu->line_height : 1;
}

i32 rows_shown(const popup_menu *menu)
{
    i32 count = shown_count(menu), rows = menu->visible_rows > 0 ? menu->visible_rows : 1;
    return count < rows ? count : rows;
}

void clamp_window(popup_menu *menu)
{
    i32 count = shown_count(menu), rows = rows_shown(menu);
    if (menu->first_visible > count - rows) menu->first_visible = count - rows;
    if (menu->first_visible < 0) menu->first_visible = 0;
    menu->last_visible = menu->first_visible + rows - 1;
}

void open_menu(dialog *window, i16 id, popup_menu *menu)
{
    menu->open = true;
    menu->first_visible = menu->selected >= 0 ? menu->selected : 0;
    clamp_window(menu);
    rectangle open = menu->closed;
    open.bottom = i16(open.top + rows_shown(menu) * line_height(menu) + 2);
    // Kept inside the dialog: moved up when it would pass the bottom.
    rectangle frame;
    get_dialog_rectangle(window, &frame);
    i32 dialog_height = frame.bottom - frame.top;
    if (open.bottom > dialog_height) {
        i16 shift = i16(open.bottom - dialog_height);
        open.top = i16(open.top - shift > 0 ? open.top - shift : 0);
        open.bottom = i16(open.bottom - shift);
    }
    set_dialog_item_rectangle(window, id, &open);
}

void close_menu(dialog *window, i16 id, popup_menu *menu)
{
    if (!menu->open) return;
    menu->open = false;
    set_dialog_item_rectangle(window, id, &menu->closed);
}

uintptr_t click(dialog *window, i16 id, popup_menu *menu, const action_queue_record *event)
{
    dialog_item *item = find_dialog_item(window, id);
    i32 count = shown_count(menu);
    if (!item || count == 0) return 0;
    point2d where = {event->cursor_x, event->cursor_y};
    bool inside = point_in_rectangle(&item->bounds, &where);
    if (!test_action_bit(event, primary_button)) {
        if (inside && menu->highlighted >= 0 && menu->highlighted < count) menu->selected = menu->highlighted;
        menu->highlighted = NONE;
        close_menu(window, id, menu);
        redraw_dialog_item(window, id);
        return 1;
    }
    if (!inside) {
        menu->highlighted = NONE;
        redraw_dialog_item(window, id);
        return 0;
    }
    if (!menu->open) {
        open_menu(window, id, menu);
        item = find_dialog_item(window, id);
        if (!item) return 0;
        if (!point_in_rectangle(&item->bounds, &where)) {
            redraw_dialog_item(window, id);
            return 0;
        }
    }
    clamp_window(menu);
    i32 rows = rows_shown(menu);
    i32 row = (where.y - item->bounds.top - 1) / line_height(menu);
    if (row < 0) row = 0;
    if (row > rows - 1) row = rows - 1;
    menu->highlighted = menu->first_visible + row;
    if (menu->highlighted >= count) menu->highlighted = count - 1;
    if (row == 0 && menu->first_visible > 0) menu->first_visible--;
    else if (row == rows - 1 && menu->first_visible + rows < count) menu->first_visible++;
    clamp_window(menu);
    redraw_dialog_item(window, id);
    return 0;
}

void fill_triangle(bitmap *target, const rgb_color *color, const rectangle *clip, i16 x, i16 y, bool up)
{
    for (i16 i = 0; i < 4; i++) {
        i16 row = i16(up ? y + i : y - i);
        rectangle line = {row, i16(x - i), i16(row + 1), i16(x + i + 1)};
        fill_bitmap_rectangle(target, color, &line, clip, 0, nullptr);
    }
}

void draw(bitmap *target, dialog *window, i16 id, popup_menu *menu)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !target) return;
    rectangle area = item->bounds;
    rgb_color background, frame_color;
    get_interface_color(&background, BACKGROUND_COLOR);
    get_interface_color(&frame_color, FRAME_COLOR);
    fill_bitmap_rectangle(target, &background, &area, &area, 0, nullptr);
    rectangle frame = area;
    inset_rectangle(&frame, 1, 1);
    frame_bitmap_rectangle(target, &frame_color, &frame, &area, 0, nullptr);
    popup_draw_proc draw_entry = menu->draw ? menu->draw : draw_popup_menu_entry;
    i32 count = shown_count(menu), height = line_height(menu);
    rectangle row = {i16(area.top + 1), i16(area.left + 2), i16(area.top + 1 + height), i16(area.right - 2)};
    if (!menu->open) {
        // Closed: the selected entry, or the label when there is none.
        bool chosen = menu->selected >= 0 && menu->selected < count;
        const char *text = chosen ? menu->entries[menu->selected].text : menu->label;
        draw_entry(target, &row, text ? text : "", nullptr, menu->font, 0);
        return;
    }
    for (i32 i = menu->first_visible; i <= menu->last_visible && i < count; i++) {
        u16 flags = u16((i == menu->highlighted ? POPUP_ENTRY_HIGHLIGHTED : 0) |
                        (i == menu->selected ? POPUP_ENTRY_SELECTED : 0));
        const char *text = menu->entries[i].text;
        draw_entry(target, &row, text ? text : "", nullptr, menu->font, flags);
        offset_rectangle(&row, 0, i16(height));
    }
    i16 middle = i16((area.left + area.right) / 2);
    if (menu->first_visible > 0) fill_triangle(target, &frame_color, &area, middle, i16(area.top + 2), true);
    if (menu->last_visible < count - 1) fill_triangle(target, &frame_color, &area, middle, i16(area.bottom - 3), false);
}

}  // namespace

void draw_popup_menu_entry(bitmap *target, const rectangle *area, const char *text, void *, i16 font, u16 flags)
{
    if (!target || !area) return;
    if (flags & (POPUP_ENTRY_SELECTED | POPUP_ENTRY_HIGHLIGHTED)) {
        rgb_color fill;
        get_interface_color(&fill, SELECTED_FILL_COLOR);
        fill_bitmap_rectangle(target, &fill, area, area, 0, nullptr);
    }
    rgb_color color;
    get_interface_color(&color, TEXT_COLOR);
    draw_text(target, nullptr, area, area, font, -1, &color, text ? text : "", TEXT_VERTICALLY_CENTERED, 0);
}

uintptr_t popup_menu_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (!creation || !creation->definition) return 0;
        popup_menu *menu = static_cast<popup_menu *>(allocate_pointer(sizeof(popup_menu)));
        if (!menu) return 0;
        std::memset(menu, 0, sizeof(popup_menu));
        menu->entries = static_cast<popup_menu_entry *>(allocate_pointer(sizeof(popup_menu_entry) * POPUP_VISIBLE_ROWS));
        if (!menu->entries) {
            dispose_pointer(menu);
            return 0;
        }
        std::memset(menu->entries, 0, sizeof(popup_menu_entry) * POPUP_VISIBLE_ROWS);
        menu->signature = POPUP_SIGNATURE;
        menu->entry_capacity = POPUP_VISIBLE_ROWS;
        menu->selected = menu->highlighted = NONE;
        menu->visible_rows = POPUP_VISIBLE_ROWS;
        menu->font = get_interface_font(0);
        menu->line_height = get_font_line_height(menu->font);
        if (menu->line_height < 1) menu->line_height = 1;
        copy_text_whole_characters(menu->label, POPUP_LABEL_SIZE, creation->text);
        return uintptr_t(menu);
    }
    case control_message_initialize:
        if (popup_menu *menu = record_of(window, id)) {
            dialog_item *item = find_dialog_item(window, id);
            menu->closed = item->bounds;
            menu->closed.bottom = i16(menu->closed.top + line_height(menu) + 2);
            set_dialog_item_rectangle(window, id, &menu->closed);
        }
        return 0;
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            popup_menu *menu = reinterpret_cast<popup_menu *>(*private_data);
            if (menu->entries) dispose_pointer(menu->entries);
            dispose_pointer(menu);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        popup_menu *menu = record_of(window, id);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!menu || !event) return 0;
        return click(window, id, menu, event);
    }
    case control_message_draw: {
        popup_menu *menu = record_of(window, id);
        const control_draw_data *target = static_cast<const control_draw_data *>(data);
        if (menu && target) draw(target->target, window, id, menu);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

popup_menu *get_popup_menu(dialog *window, i16 item)
{
    return record_of(window, item);
}

void set_popup_menu_draw_proc(dialog *window, i16 item, popup_draw_proc draw_entry)
{
    popup_menu *menu = record_of(window, item);
    if (!menu) return;
    menu->draw = draw_entry;
    redraw_dialog_item(window, item);
}

const popup_menu_entry *get_popup_menu_entry(dialog *window, i16 item, i32 n)
{
    popup_menu *menu = record_of(window, item);
    if (!menu || n < 0 || n >= shown_count(menu)) return nullptr;
    return &menu->entries[n];
}
