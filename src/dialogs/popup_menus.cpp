/*
 * Runs two press-and-hold pickers for dialogs: a scrolling list of text entries and a grid of
 * sequence frames. Each control procedure allocates its record on create and frees it on destroy;
 * in between, record_of and icon_record fetch it from the dialog item. Initialize stores the
 * closed rectangle, so it must come before the first click. A press swaps in the larger open
 * rectangle, clicks with the button still down move the highlight, and the release makes the
 * highlight the selection and restores the closed rectangle.
 */
#include "dialogs/popup_menus.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_controls.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

namespace {

constexpr u32 POPUP_SIGNATURE = 'popu';
// A dark field under the texts' colour; interface colour 1 is typed text's.
constexpr i16 BACKGROUND_COLOR = 3;
constexpr i16 FRAME_COLOR = 2;
constexpr i16 TEXT_COLOR = 0;
constexpr i16 SELECTED_FILL_COLOR = 6;

// The procedure is compared before the cast because the data of another kind of control has a
// different layout; the signature then confirms the record itself. Callers need only test for
// null.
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
    // The screen writes entry_count itself, so it is limited here before it is used as an index
    // bound: a count of 9 with a capacity of 5 gives 5.
    if (!menu->entries || menu->entry_count <= 0) return 0;
    return menu->entry_count < menu->entry_capacity ? menu->entry_count : menu->entry_capacity;
}

i32 line_height(const popup_menu *menu)
{
    // Never below 1, since click divides by it.
    return menu->line_height > 0 ? menu->line_height : 1;
}

i32 rows_shown(const popup_menu *menu)
{
    // Fewer entries than visible_rows shrink the open list, and an empty menu gives 0 rows.
    i32 count = shown_count(menu), rows = menu->visible_rows > 0 ? menu->visible_rows : 1;
    return count < rows ? count : rows;
}

// Keeps the scroll window inside the entries. With 12 entries and 5 rows, a first_visible of 10
// becomes 7 and last_visible 11. The limit at zero comes last, and an empty menu ends with
// last_visible at -1, so the drawing loop has nothing to do.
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
    // The list opens with the selected entry at the top where possible; clamp_window pulls it back
    // near the end of the list or when the selection lies past the count.
    menu->first_visible = menu->selected >= 0 ? menu->selected : 0;
    clamp_window(menu);
    rectangle open = menu->closed;
    // The 2 extra pixels leave one above and one below the rows: 5 rows of 12 pixels make a height
    // of 62.
    open.bottom = i16(open.top + rows_shown(menu) * line_height(menu) + 2);
    // Kept inside the dialog: moved up when it would pass the bottom.
    rectangle frame;
    get_dialog_rectangle(window, &frame);
    i32 dialog_height = frame.bottom - frame.top;
    // Item rectangles count from the dialog's top, so the bottom is compared with the height
    // alone. In a dialog 200 high, a menu from 180 to 242 shifts by 42 and covers 138 to 200. One
    // taller than the dialog starts at 0 and ends at the dialog's height.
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

// Handles both the held button and its release. Only the release returns 1, and it does so even
// when the selection stays the same; while the button is held the result is 0.
uintptr_t click(dialog *window, i16 id, popup_menu *menu, const action_queue_record *event)
{
    dialog_item *item = find_dialog_item(window, id);
    i32 count = shown_count(menu);
    if (!item || count == 0) return 0;
    point2d where = {event->cursor_x, event->cursor_y};
    bool inside = point_in_rectangle(&item->bounds, &where);
    if (!test_action_bit(event, primary_button)) {
        // The highlight left by the last held click becomes the selection, but only if the release
        // is inside the item. It is checked against the count again because the screen can change
        // the entries between clicks.
        if (inside && menu->highlighted >= 0 && menu->highlighted < count) menu->selected = menu->highlighted;
        menu->highlighted = NONE;
        close_menu(window, id, menu);
        redraw_dialog_item(window, id);
        return 1;
    }
    // Dragging out drops the highlight but leaves the menu open, so the user can come back or
    // release outside to keep the old selection.
    if (!inside) {
        menu->highlighted = NONE;
        redraw_dialog_item(window, id);
        return 0;
    }
    if (!menu->open) {
        open_menu(window, id, menu);
        // Opening gave the item a new rectangle, so its bounds are read and tested again before
        // the cursor is turned into a row.
        item = find_dialog_item(window, id);
        if (!item) return 0;
        if (!point_in_rectangle(&item->bounds, &where)) {
            redraw_dialog_item(window, id);
            return 0;
        }
    }
    clamp_window(menu);
    i32 rows = rows_shown(menu);
    // The 1 skips the pixel above the first row. With the top at 100 and 12-pixel lines, y = 130
    // gives 29 / 12 = row 2. The limits below catch the pixel under the last row, which would
    // otherwise count as one row too many.
    i32 row = (where.y - item->bounds.top - 1) / line_height(menu);
    if (row < 0) row = 0;
    if (row > rows - 1) row = rows - 1;
    menu->highlighted = menu->first_visible + row;
    if (menu->highlighted >= count) menu->highlighted = count - 1;
    // Holding on the first or last shown row scrolls by one entry per click message. The highlight
    // was set before the scroll: with first_visible 3 and row 0, entry 3 is highlighted and the
    // window moves to 2, so the next message highlights entry 2.
    if (row == 0 && menu->first_visible > 0) menu->first_visible--;
    else if (row == rows - 1 && menu->first_visible + rows < count) menu->first_visible++;
    // Brings last_visible in line with the moved first_visible, since draw loops between the two.
    clamp_window(menu);
    redraw_dialog_item(window, id);
    return 0;
}

// Stacks four one-pixel lines, 1, 3, 5 and 7 pixels wide, starting at the tip (x, y): downward
// from it when up is true, upward from it otherwise.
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
    // Rows start one pixel below the top and stay 2 pixels off each side, matching the height
    // open_menu reserved and the offset click subtracts.
    rectangle row = {i16(area.top + 1), i16(area.left + 2), i16(area.top + 1 + height), i16(area.right - 2)};
    if (!menu->open) {
        // Closed: the selected entry, or the label when there is none.
        bool chosen = menu->selected >= 0 && menu->selected < count;
        const char *text = chosen ? menu->entries[menu->selected].text : menu->label;
        draw_entry(target, &row, text ? text : "", nullptr, menu->font, 0);
        return;
    }
    // The test against count matters when the screen has shortened the list since last_visible was
    // set.
    for (i32 i = menu->first_visible; i <= menu->last_visible && i < count; i++) {
        u16 flags = u16((i == menu->highlighted ? POPUP_ENTRY_HIGHLIGHTED : 0) |
                        (i == menu->selected ? POPUP_ENTRY_SELECTED : 0));
        const char *text = menu->entries[i].text;
        // A null text is passed on as an empty string, so a replacement drawing procedure gets a
        // valid pointer from here.
        draw_entry(target, &row, text ? text : "", nullptr, menu->font, flags);
        offset_rectangle(&row, 0, i16(height));
    }
    i16 middle = i16((area.left + area.right) / 2);
    // The arrows are drawn last, over the entries, and appear only on a side where more entries
    // can be scrolled into view.
    if (menu->first_visible > 0) fill_triangle(target, &frame_color, &area, middle, i16(area.top + 2), true);
    if (menu->last_visible < count - 1) fill_triangle(target, &frame_color, &area, middle, i16(area.bottom - 3), false);
}

}  // namespace

// Used when the record has no drawing procedure of its own. Highlighted and selected entries get
// the same fill; the closed field passes no flags and so stays on the plain background.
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
        // Zeroing leaves the menu closed, without entries and with a null draw, which selects
        // draw_popup_menu_entry.
        std::memset(menu, 0, sizeof(popup_menu));
        menu->entries = static_cast<popup_menu_entry *>(allocate_pointer(sizeof(popup_menu_entry) * POPUP_VISIBLE_ROWS));
        if (!menu->entries) {
            // Without its entry array the record is given back at once, so create yields either a
            // complete record or 0.
            dispose_pointer(menu);
            return 0;
        }
        std::memset(menu->entries, 0, sizeof(popup_menu_entry) * POPUP_VISIBLE_ROWS);
        menu->signature = POPUP_SIGNATURE;
        menu->entry_capacity = POPUP_VISIBLE_ROWS;
        // Zero is a valid entry index, so the cleared fields must be set to NONE explicitly.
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
            // Position and width come from the item's own bounds, but the height is replaced by
            // one text line plus 2 pixels: 14 for a 12-pixel font. The result is what close_menu
            // restores.
            menu->closed = item->bounds;
            menu->closed.bottom = i16(menu->closed.top + line_height(menu) + 2);
            set_dialog_item_rectangle(window, id, &menu->closed);
        }
        return 0;
    case control_message_destroy: {
        // Here data points to the item's private value. The entries go before the record that
        // holds their pointer, and the value is cleared so that a repeated destroy does nothing.
        // The entry texts are not disposed of here.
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
        // For a click, data is the address of a pointer to the event, hence the extra dereference.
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

// Passing null brings back draw_popup_menu_entry.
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
    // Points into the record's own array, so it must not be kept once the screen has resized the
    // entries.
    return &menu->entries[n];
}

// ---------------------------------------------------------------- the icon pop-up

namespace {

// As record_of does, this checks the procedure before the cast; here two fixed marks, written at
// creation, stand in for a signature.
icon_popup *icon_record(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !item->data || item->procedure != icon_popup_control_proc) return nullptr;
    icon_popup *popup = reinterpret_cast<icon_popup *>(item->data);
    return popup->marks[0] == 21777 && popup->marks[1] == 9024 ? popup : nullptr;
}

// The smallest root whose square is at least n: 9 gives 3, 10 gives 4, and 0 gives 0.
i32 rounded_up_square_root(i32 n)
{
    i32 root = 0;
    while (root * root < n) root++;
    return root;
}

// Must run after a change to the entry count, columns or row limit, because drawing and hit
// testing use the stored rows and cell size. Columns are held to 1 through
// ICON_POPUP_MOST_COLUMNS, which also keeps the division below from dividing by zero.
void lay_out_icons(icon_popup *popup)
{
    if (popup->columns < 1) popup->columns = 1;
    if (popup->columns > ICON_POPUP_MOST_COLUMNS) popup->columns = ICON_POPUP_MOST_COLUMNS;
    // Rounds up so a partly filled row counts: 10 entries in 4 columns give 13 / 4 = 3 rows. A
    // most_rows of zero or less sets no limit.
    i32 rows = (popup->entry_count + popup->columns - 1) / popup->columns;
    if (popup->most_rows > 0 && rows > popup->most_rows) rows = popup->most_rows;
    popup->rows = rows < 1 ? 1 : rows;
    // All cells take the size of frame 0, from the alternate sequence if it has a bitmap,
    // otherwise from the main one. With neither, the size is 0.
    const bitmap *first = get_sequence_bitmap(popup->collection, popup->alternate_sequence, NONE, 0, nullptr, nullptr);
    if (!first) first = get_sequence_bitmap(popup->collection, popup->sequence, NONE, 0, nullptr, nullptr);
    popup->cell_width = first ? first->width : 0;
    popup->cell_height = first ? first->height : 0;
}

// The entry a cell shows: the selection in the first cell, entry 0 in the selection's place.
i32 cell_entry(const icon_popup *popup, i32 cell)
{
    // With entry 3 selected, cells 0 to 4 show entries 3, 1, 2, 0, 4. No valid selection counts as
    // entry 0, which leaves the plain order.
    i32 selected = popup->selected >= 0 && popup->selected < popup->entry_count ? popup->selected : 0;
    if (cell == 0) return selected;
    if (cell == selected) return 0;
    return cell;
}

// Computed afresh by both icon_click and icon_draw, so the cells hit are the cells drawn. Each
// cell brings one spacing and one more closes the row: 4 columns of 32 pixels need 4 * 34 + 2 =
// 138, before any hook adjustment.
rectangle grid_rectangle(dialog *window, const icon_popup *popup)
{
    i32 width = popup->columns * (popup->cell_width + ICON_POPUP_SPACING) + ICON_POPUP_SPACING;
    if (popup->hook) width -= 8 * ICON_POPUP_SPACING;
    i32 height = popup->rows * (popup->cell_height + ICON_POPUP_SPACING) + ICON_POPUP_SPACING;
    rectangle frame;
    get_dialog_rectangle(window, &frame);
    i32 left = popup->closed.left, top = popup->closed.top;
    // Moved up and left to stay inside the dialog.
    if (left + width > frame.right - frame.left) left = frame.right - frame.left - width;
    if (top + height > frame.bottom - frame.top) top = frame.bottom - frame.top - height;
    // Done after the shift, so a grid larger than the dialog keeps its top left corner in view.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    return {i16(top), i16(left), i16(top + height), i16(left + width)};
}

// Cells fill row by row: in 4 columns, cell 5 is column 1 of row 1. It relies on columns being at
// least 1.
rectangle cell_rectangle(const rectangle &grid, const icon_popup *popup, i32 cell)
{
    i32 column = cell % popup->columns, row = cell / popup->columns;
    i16 left = i16(grid.left + ICON_POPUP_SPACING + column * (popup->cell_width + ICON_POPUP_SPACING));
    i16 top = i16(grid.top + ICON_POPUP_SPACING + row * (popup->cell_height + ICON_POPUP_SPACING));
    return {top, left, i16(top + popup->cell_height), i16(left + popup->cell_width)};
}

// The last row may be partly empty, and a row limit may hide entries: 10 entries in 4 columns show
// 10 cells in 3 rows, but 8 when limited to 2 rows.
i32 shown_cells(const icon_popup *popup)
{
    i32 cells = popup->columns * popup->rows;
    return cells < popup->entry_count ? cells : popup->entry_count;
}

// Takes an entry index but hands the callback the frame number stored there. Without a callback,
// every entry in range is available.
bool frame_available(const icon_popup *popup, i32 entry)
{
    if (entry < 0 || entry >= popup->entry_count) return false;
    return !popup->available || popup->available(popup->entries[entry]);
}

i32 selected_frame(const icon_popup *popup)
{
    return popup->selected >= 0 && popup->selected < popup->entry_count ? popup->entries[popup->selected] : NONE;
}

void default_icon_draw(bitmap *target, const rectangle *cell, i16 collection, i16 sequence, i16 frame, bool dimmed)
{
    rectangle area = *cell;
    draw_sequence_frame(target, collection, sequence, NONE, frame, &area, cell, nullptr, dimmed ? 32768 : 0, 0,
                        PLACE_LEFT | PLACE_TOP, 0);
}

// Returns 1 only on a release that changes the selected frame, unlike the text menu, which reports
// each release.
uintptr_t icon_click(dialog *window, i16 id, icon_popup *popup, const action_queue_record *event)
{
    point2d where = {event->cursor_x, event->cursor_y};
    i32 before = selected_frame(popup);
    if (test_action_bit(event, primary_button)) {
        if (popup->entry_count <= 0) return 0;
        if (!popup->open) {
            popup->open = true;
            rectangle grid = grid_rectangle(window, popup);
            set_dialog_item_rectangle(window, id, &grid);
        }
        rectangle grid = grid_rectangle(window, popup);
        // Over a gap between cells or an unavailable frame the previous highlight stays; only
        // leaving the grid clears it. The release does not look at the cursor again, so that kept
        // highlight is what gets picked.
        i32 highlighted = popup->highlighted;
        if (point_in_rectangle(&grid, &where)) {
            for (i32 cell = 0; cell < shown_cells(popup); cell++) {
                rectangle r = cell_rectangle(grid, popup, cell);
                if (!point_in_rectangle(&r, &where)) continue;
                if (frame_available(popup, cell_entry(popup, cell))) highlighted = cell;
                break;
            }
        } else {
            highlighted = NONE;
        }
        if (highlighted != popup->highlighted) {
            popup->highlighted = highlighted;
            redraw_dialog_item(window, id);
        }
        return 0;
    }
    if (!popup->open) return 0;
    // The highlight is a cell index and the selection an entry index, so cell_entry must translate
    // it while the old selection, on which the cell order depends, is still in place.
    if (popup->highlighted >= 0 && popup->highlighted < shown_cells(popup))
        popup->selected = cell_entry(popup, popup->highlighted);
    popup->highlighted = NONE;
    popup->open = false;
    set_dialog_item_rectangle(window, id, &popup->closed);
    redraw_dialog_item(window, id);
    return selected_frame(popup) != before ? 1 : 0;
}

void icon_draw(bitmap *target, dialog *window, icon_popup *popup)
{
    if (!target) return;
    icon_popup_draw_proc draw_cell = popup->draw ? popup->draw : default_icon_draw;
    if (!popup->open) {
        rectangle area = popup->closed;
        draw_sequence_frame(target, popup->frame_collection, ICON_POPUP_FRAME_SEQUENCE, NONE, 0, &area, &popup->closed,
                            nullptr, 0, 0, 0, 0);
        i32 frame = selected_frame(popup);
        // Without a selection the closed field shows just its frame.
        if (frame != NONE) {
            rectangle cell = popup->closed;
            inset_rectangle(&cell, ICON_POPUP_SPACING, ICON_POPUP_SPACING);
            draw_cell(target, &cell, popup->collection, popup->sequence, i16(frame), false);
        }
        return;
    }
    rectangle grid = grid_rectangle(window, popup);
    rgb_color background;
    get_interface_color(&background, BACKGROUND_COLOR);
    fill_bitmap_rectangle(target, &background, &grid, &grid, 0, nullptr);
    for (i32 cell = 0; cell < shown_cells(popup); cell++) {
        i32 entry = cell_entry(popup, cell);
        rectangle r = cell_rectangle(grid, popup, cell);
        draw_cell(target, &r, popup->collection, popup->sequence, popup->entries[entry], !frame_available(popup, entry));
        // Compared by cell, not by entry, and drawn after the icon so that it lies on top.
        if (cell == popup->highlighted)
            draw_sequence_frame(target, popup->frame_collection, ICON_POPUP_HIGHLIGHT_SEQUENCE, NONE, 0, &r, &grid,
                                nullptr, 0, 0, 0, 0);
    }
}

}  // namespace

uintptr_t icon_popup_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create: {
        icon_popup *popup = static_cast<icon_popup *>(allocate_pointer(sizeof(icon_popup)));
        if (!popup) return 0;
        // Entries start out null with a count of 0, so presses do nothing until
        // set_icon_popup_picture supplies frames.
        std::memset(popup, 0, sizeof(icon_popup));
        popup->marks[0] = 21777;
        popup->marks[1] = 9024;
        popup->frame_collection = get_collection('baie');
        popup->collection = popup->sequence = popup->alternate_sequence = NONE;
        popup->selected = popup->highlighted = NONE;
        // One column from the start keeps the divisions by columns valid before the first layout.
        popup->columns = 1;
        return uintptr_t(popup);
    }
    case control_message_initialize:
        // The item's bounds are kept unchanged as the closed field. The second lookup cannot fail,
        // since icon_record has just found the same item.
        if (icon_popup *popup = icon_record(window, id)) popup->closed = find_dialog_item(window, id)->bounds;
        return 0;
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            icon_popup *popup = reinterpret_cast<icon_popup *>(*private_data);
            // The frame array belongs to the record and is released before it.
            if (popup->entries) dispose_pointer(popup->entries);
            dispose_pointer(popup);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        icon_popup *popup = icon_record(window, id);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        return popup && event ? icon_click(window, id, popup, event) : 0;
    }
    case control_message_draw: {
        icon_popup *popup = icon_record(window, id);
        const control_draw_data *target = static_cast<const control_draw_data *>(data);
        if (popup && target) icon_draw(target->target, window, popup);
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

// Replaces the entries with all frames of the sequence. The new array is allocated and filled
// before the old one is disposed of, so each failing path leaves the previous picture whole.
bool set_icon_popup_picture(dialog *window, i16 item, i16 collection, i16 sequence, i16 alternate_sequence, i16,
                            i32 selected_entry)
{
    icon_popup *popup = icon_record(window, item);
    if (!popup) return false;
    i32 frames = get_sequence_frame_count(collection, sequence, 1);
    // Frame numbers are stored as i16, which sets the upper limit.
    if (frames <= 0 || frames > 32767) return false;
    i16 *entries = static_cast<i16 *>(allocate_pointer(sizeof(i16) * std::size_t(frames)));
    if (!entries) return false;
    for (i32 i = 0; i < frames; i++) entries[i] = i16(i);
    if (popup->entries) dispose_pointer(popup->entries);
    popup->entries = entries;
    popup->entry_count = popup->frame_count = frames;
    popup->collection = collection;
    popup->sequence = sequence;
    popup->alternate_sequence = alternate_sequence;
    // Every frame is present at this point, so entry index and frame number are the same; an index
    // out of range selects entry 0.
    popup->selected = selected_entry >= 0 && selected_entry < frames ? selected_entry : 0;
    // Chooses a roughly square grid and overwrites earlier columns, so set_icon_popup_columns has
    // to be called after this. 10 frames give 4 columns and 3 rows; 100 give 10, which the layout
    // cuts to 8. The row limit is kept.
    popup->columns = rounded_up_square_root(frames);
    lay_out_icons(popup);
    redraw_dialog_item(window, item);
    return true;
}

i32 get_icon_popup_frame_count(dialog *window, i16 item)
{
    icon_popup *popup = icon_record(window, item);
    return popup ? popup->frame_count : 0;
}

void set_icon_popup_columns(dialog *window, i16 item, i32 columns)
{
    if (icon_popup *popup = icon_record(window, item)) {
        popup->columns = columns;
        lay_out_icons(popup);
        redraw_dialog_item(window, item);
    }
}

void set_icon_popup_rows(dialog *window, i16 item, i32 rows)
{
    if (icon_popup *popup = icon_record(window, item)) {
        // Zero or less removes the limit.
        popup->most_rows = rows;
        lay_out_icons(popup);
        redraw_dialog_item(window, item);
    }
}

void set_icon_popup_hook(dialog *window, i16 item, icon_popup_hook_proc hook)
{
    if (icon_popup *popup = icon_record(window, item)) {
        popup->hook = hook;
        lay_out_icons(popup);
        redraw_dialog_item(window, item);
    }
}

i32 get_icon_popup_selection(dialog *window, i16 item)
{
    icon_popup *popup = icon_record(window, item);
    return popup ? selected_frame(popup) : NONE;
}

void select_icon_popup_frame(dialog *window, i16 item, i32 frame)
{
    icon_popup *popup = icon_record(window, item);
    if (!popup) return;
    // Looks for the frame number rather than an index, since disabled frames leave gaps. A frame
    // that is not among the entries leaves the selection alone.
    for (i32 i = 0; i < popup->entry_count; i++)
        if (popup->entries[i] == frame) {
            popup->selected = i;
            redraw_dialog_item(window, item);
            return;
        }
}

// Adds or removes one frame while keeping the entries ascending. The selected frame cannot be
// removed, and asking for the state a frame already has leaves the entries as they are.
void set_icon_popup_frame_enabled(dialog *window, i16 item, i32 frame, bool on)
{
    icon_popup *popup = icon_record(window, item);
    if (!popup || frame < 0 || frame >= popup->frame_count) return;
    // Remembered as a frame because shifting the array moves indexes. With entries 0, 1, 2, 3 and
    // frame 3 selected, disabling frame 1 leaves 0, 2, 3, and the search below moves the selection
    // from index 3 to 2.
    i32 kept = selected_frame(popup);
    // Stops at the first entry not below the frame, which is both where it would be found and
    // where it would be inserted.
    i32 at = 0;
    while (at < popup->entry_count && popup->entries[at] < frame) at++;
    bool present = at < popup->entry_count && popup->entries[at] == frame;
    if (on && !present) {
        // entry_count < frame_count here: the array holds every frame.
        std::memmove(popup->entries + at + 1, popup->entries + at, sizeof(i16) * std::size_t(popup->entry_count - at));
        popup->entries[at] = i16(frame);
        popup->entry_count++;
    } else if (!on && present && frame != kept) {
        std::memmove(popup->entries + at, popup->entries + at + 1, sizeof(i16) * std::size_t(popup->entry_count - at - 1));
        popup->entry_count--;
    }
    popup->selected = NONE;
    for (i32 i = 0; i < popup->entry_count; i++)
        if (popup->entries[i] == kept) popup->selected = i;
    // The new count can change the number of rows; the columns stay as they were.
    lay_out_icons(popup);
    redraw_dialog_item(window, item);
}

void set_icon_popup_draw_proc(dialog *window, i16 item, icon_popup_draw_proc draw_cell)
{
    if (icon_popup *popup = icon_record(window, item)) {
        popup->draw = draw_cell;
        redraw_dialog_item(window, item);
    }
}

// Unlike set_icon_popup_frame_enabled, this keeps the entries in the grid: refused frames are
// drawn dimmed and cannot be highlighted. A selection made earlier is not checked again.
void set_icon_popup_available_proc(dialog *window, i16 item, icon_popup_available_proc available)
{
    if (icon_popup *popup = icon_record(window, item)) {
        popup->available = available;
        redraw_dialog_item(window, item);
    }
}

icon_popup *get_icon_popup(dialog *window, i16 item)
{
    return icon_record(window, item);
}
