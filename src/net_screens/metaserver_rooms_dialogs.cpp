/*
 * Implements two list-based controls for choosing a room. The 'room' item is a table whose rows
 * hold only a slot number: names, counts and availability are looked up afresh when a row is drawn
 * or refreshed, and a click goes straight to the installed enter-room procedure. The 'roli' item
 * keeps a full copy of each room's record in its row, so its callers add, find and replace rows by
 * slot. Both pass their messages through list_control_proc and replace its row drawing once the
 * list box exists.
 */
#include "net_screens/metaserver_rooms_dialogs.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "net/metaserver.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- the 'room' item

namespace {

rgb_color half_bright(rgb_color color)
{
    color.red /= 2;
    color.green /= 2;
    color.blue /= 2;
    return color;
}

constexpr tag ROOM_LABELS = 'inrg';
constexpr tag ROOM_ICONS = 'JTic';
constexpr i16 ROOM_ICON_SEQUENCE = 0;
constexpr i16 ROOM_KIND_1_ICON = 3, ROOM_KIND_2_ICON = 4;
constexpr i16 ROOM_PICTURE_STAND_IN = 0;
constexpr i32 ROOM_COLUMNS = 4;  // name, players, games, kind

// Column n of a row or of the label strip: the name takes half, the
// numbers and the kind a sixth each.
void column_area(const rectangle *whole, i32 column, rectangle *area)
{
    // Column edges as running totals of sixths: a width of 300 gives 0-150, 150-200, 200-250 and
    // 250-300. Neighbouring columns compute their shared edge from the same entry, so rounding
    // leaves no gap between them.
    static const i32 sixths[ROOM_COLUMNS + 1] = {0, 3, 4, 5, 6};
    const i32 width = whole->right - whole->left;
    *area = *whole;
    area->left = i16(whole->left + width * sixths[column] / 6);
    area->right = i16(whole->left + width * sixths[column + 1] / 6);
}

// Reads the slot number that is the whole content of a 'room' row, or gives -1 for missing or
// short data. It is copied out bytewise so that the row data needs no particular alignment.
i32 row_slot(const void *data, u16 size)
{
    if (!data || size < sizeof(u16)) return -1;
    u16 slot;
    std::memcpy(&slot, data, sizeof(slot));
    return slot;
}

void draw_room_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size,
    i16 font, u16 flags)
{
    i32 slot = row_slot(data, size);
    u16 players = 0, games = 0, kind = 0;
    // Rows exist for every slot up to the highest one in use, so a slot without a room is simply
    // left blank.
    if (slot < 0 || !get_room(slot, &players, &games, nullptr, nullptr, &kind)) return;
    rgb_color color;
    if (flags & ROW_SELECTED) {
        rgb_color fill = {49858, 46517, 18247, 0};
        fill_bitmap_rectangle(target, &fill, row, clip, 16384, get_transparency_table(0));
        color = {0, 0, 0, 0};
    } else {
        get_interface_color(&color, 4);
    }
    // Rows are selectable only while the room can be entered and the item is
    // enabled; the room the player is in stays bright.

    const bool dimmed = !(flags & ROW_SELECTABLE) && slot != get_current_room_slot();
    if (dimmed) color = half_bright(color);

    rectangle area;
    column_area(row, 0, &area);
    draw_text(target, nullptr, &area, clip, font, -1, &color, get_room_name(slot), 0, 0);
    char number[16];
    std::snprintf(number, sizeof(number), "%d", int(players));
    column_area(row, 1, &area);
    draw_text(target, nullptr, &area, clip, font, -1, &color, number, 0, 0);
    std::snprintf(number, sizeof(number), "%d", int(games));
    column_area(row, 2, &area);
    draw_text(target, nullptr, &area, clip, font, -1, &color, number, 0, 0);
    // Other kinds leave the fourth column empty.
    if (kind == 1 || kind == 2) {
        column_area(row, 3, &area);
        // Half translucent over the list's dark ground: the icon dims with its row.
        draw_sequence_frame(target, get_collection(ROOM_ICONS), ROOM_ICON_SEQUENCE, NONE,
                            kind == 1 ? ROOM_KIND_1_ICON : ROOM_KIND_2_ICON, &area, clip, nullptr, dimmed ? 32768 : 0,
                            0, PLACE_LEFT, 0);
    }
}

// The column labels sit above the rows, in the strip the list leaves free.
void draw_room_labels(bitmap *target, const rectangle *item_bounds, const list_box *list)
{
    rectangle strip = *item_bounds;
    // The strip runs from the item's top to the list's top, which the initialize message moved
    // down. If the list was too short for that, the strip has no height and no labels are drawn.
    strip.bottom = list->bounds.top;
    if (strip.bottom <= strip.top) return;
    rgb_color color;
    get_interface_color(&color, 4);
    const i16 labels = get_string_list(ROOM_LABELS);
    for (i32 column = 0; column < ROOM_COLUMNS; column++) {
        rectangle area;
        column_area(&strip, column, &area);
        draw_text(target, nullptr, &area, &strip, list->font, -1, &color, get_string_from_list(labels, column), 0, 0);
    }
}

// Tells a 'room' item by its control procedure, so a call on any other item is ignored.
bool is_room_item(dialog *window, i16 item)
{
    dialog_item *owner = find_dialog_item(window, item);
    return owner && owner->procedure == room_control_proc;
}

}  // namespace

// Brings the rows in line with the room table. Rows are added but never removed here, and row n
// always holds slot n; the click handling relies on that when it selects a row by a room number.
void refresh_room_control(dialog *window, i16 item)
{
    if (!is_room_item(window, item)) return;
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    i32 highest = -1;
    for (i32 slot = 0; slot < ROOM_SLOT_COUNT; slot++)
        if (room_exists(slot)) highest = slot;
    // With 3 rows and a highest slot of 6, this adds slots 3, 4, 5 and 6. A failed add must end
    // the loop, because row_count would stop growing.
    while (list->row_count <= highest) {
        u16 slot = u16(list->row_count);
        if (add_list_row(&slot, sizeof(slot), list, 0, false) < 0) break;
    }
    bool enabled = is_dialog_item_enabled(window, item);
    for (i32 row = 0; row < list->row_count; row++) {
        // The selectable flag decides both whether a row can be picked and whether draw_room_row
        // dims it. A row that loses the flag is deselected too, so no selection stays on a room
        // that cannot be entered.
        bool on = enabled && room_available(row_slot(list->rows[row].data, list->rows[row].size));
        list->rows[row].flags = u16(on ? list->rows[row].flags | ROW_SELECTABLE : list->rows[row].flags & ~ROW_SELECTABLE);
        if (!on && (list->rows[row].flags & ROW_SELECTED)) select_list_row(false, row, list);
    }
    redraw_dialog_item(window, item);
}

uintptr_t room_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    switch (message) {
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, item, data);
        if (list_box *list = get_list_item_box(window, item)) {
            list->draw = draw_room_row;
            list->maximum_rows = 0;
            // Room for the column labels above the rows, while rows still fit.
            const i16 strip = get_font_line_height(list->font);
            // With a line height of 12 the list must be more than 24 pixels high before it gives
            // up its top 12 for the labels.
            if (strip > 0 && list->bounds.bottom - list->bounds.top > 2 * strip) list->bounds.top = i16(list->bounds.top + strip);
        }
        refresh_room_control(window, item);
        return result;
    }
    case control_message_draw: {
        // The labels are drawn after the list so that its own drawing cannot cover them.
        uintptr_t result = list_control_proc(message, window, item, data);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        const dialog_item *owner = find_dialog_item(window, item);
        if (list_box *list = get_list_item_box(window, item); list && owner && draw && draw->target)
            draw_room_labels(draw->target, &owner->bounds, list);
        return result;
    }
    case control_message_click: {
        // Availability may have changed since the last refresh, so the flags are renewed before
        // the list decides whether the clicked row can be selected.
        refresh_room_control(window, item);
        uintptr_t result = list_control_proc(message, window, item, data);
        i32 row = get_list_item_selection(window, item);
        // Stops when the list did not take the click, when no row is selected, or when no
        // procedure for entering rooms is installed; in the last case the click only selects.
        if (!result || row < 0 || !get_enter_room_proc()) return result;
        list_box *list = get_list_item_box(window, item);
        i32 slot = list ? row_slot(list->rows[row].data, list->rows[row].size) : -1;
        if (!room_available(slot)) return result;
        i32 entered = get_enter_room_proc()(window, item, slot, 1);
        // The selection follows the enter procedure's answer, not the click: the clicked row is
        // dropped first, and a row is selected again only if the answer is a valid row number. A
        // negative answer leaves none selected.
        deselect_list_item_rows(window, item);
        if (entered >= 0 && list && entered < list->row_count) select_list_item_row(window, item, entered);
        if (rooms_refresh_proc refresh = get_rooms_refresh_proc()) refresh();
        return result;
    }
    default:
        return list_control_proc(message, window, item, data);
    }
}

// ---- the 'roli' item

namespace {

constexpr u16 ROOM_LIST_ROW_HEIGHT = 39;
constexpr u16 LIST_OPTION_64 = 64, LIST_OPTION_1024 = 1024, LIST_OPTION_32 = 32;

bool is_room_list_item(dialog *window, i16 item)
{
    dialog_item *owner = find_dialog_item(window, item);
    return owner && owner->procedure == room_list_control_proc;
}

// Copies a row's data out as a room_list_row and ends both strings by force, so the comparing and
// formatting code can treat them as ordinary C strings whatever was stored. Data too short for the
// record is refused.
bool row_of(const void *data, u16 size, room_list_row *row)
{
    if (!data || size < sizeof(room_list_row)) return false;
    std::memcpy(row, data, sizeof(*row));
    row->name[sizeof(row->name) - 1] = 0;
    row->level[sizeof(row->level) - 1] = 0;
    return true;
}

// Orders rows by ascending slot. Unreadable rows compare as equal to everything.
i32 room_list_row_compare(const void *a, u16 size_a, const void *b, u16 size_b)
{
    room_list_row left, right;
    if (!row_of(a, size_a, &left) || !row_of(b, size_b, &right)) return 0;
    return i32(left.slot) - i32(right.slot);
}

// Pure ranked wins over ranked, so the order of the tests matters when both flags are set. The
// ranking index in draw_room_list_row follows the same precedence.
const char *ranking_word(const room_list_row &row)
{
    return row.pure_ranked ? "PURE RANKED" : row.ranked ? "RANKED" : "UNRANKED";
}

void draw_room_list_row(bitmap *target, const rectangle *area, const rectangle *clip, const void *data, u16 size,
    i16 font, u16 flags)
{
    room_list_row row;
    if (!row_of(data, size, &row)) return;
    rgb_color color;
    get_interface_color(&color, (flags & ROW_SELECTED) ? 7 : 4);

    // The room's own picture in a square at the row's left; a room without
    // one shows the list's common picture.
    rectangle picture = *area;
    // The square's side is the row height, 39 pixels at the default, cut down if the row itself is
    // narrower.
    picture.right = i16(std::min<i32>(area->right, area->left + (area->bottom - area->top)));
    rectangle picture_clip = picture;
    // When the picture lies wholly outside the clip the rectangle is emptied, and the test before
    // drawing then skips it.
    if (clip && !intersect_rectangles(&picture_clip, clip, &picture_clip)) picture_clip = {};
    const i32 own = get_room_picture_collection(row.slot);
    i16 collection = own >= 0 ? get_collection(tag(own)) : NONE;
    i16 frame = 0;
    // Reached both when the room names no picture and when the collection it names cannot be
    // found.
    if (collection == NONE) {
        collection = get_collection(ROOM_ICONS);
        frame = ROOM_PICTURE_STAND_IN;
    }
    if (picture_clip.right > picture_clip.left)
        draw_sequence_frame(target, collection, 0, NONE, frame, &picture, &picture_clip, nullptr, 0, 0,
                            PLACE_LEFT | PLACE_TOP, 0);

    // The number column is as wide as three digits plus 4 pixels, so the names line up from row to
    // row whatever the counts are.
    i32 number_width = get_text_width(font, 3, "999");
    rectangle numbers = *area;
    numbers.left = picture.right;
    numbers.right = i16(std::min<i32>(area->right, numbers.left + number_width + 4));
    char text[128];
    std::snprintf(text, sizeof(text), "%d\n%d\n", int(row.players), int(row.games));
    draw_text(target, nullptr, &numbers, clip, font, -1, &color, text, 0, 0);

    // The string list is looked up once and kept for later rows; while the lookup gives a negative
    // result it is tried again on the next draw.
    static i16 kinds = -1;
    if (kinds < 0) kinds = get_string_list('JMRk');
    // Strings 0, 1 and 2 are for ranked, unranked and pure ranked, and 3 to 5 for the levels in
    // the order of the array below. A ranked room with level "Training" therefore shows RANKED,
    // string 0, a comma and string 4.
    i32 ranking = row.pure_ranked ? 2 : row.ranked ? 0 : 1;
    char level[64] = "";
    static const char *const levels[3] = {"Experienced", "Training", "Tournament"};
    // "Any", like a level that is not in the array, leaves the suffix empty.
    if (std::strcmp(row.level, "Any") != 0)
        for (i32 i = 0; i < 3; i++)
            if (std::strcmp(row.level, levels[i]) == 0)
                std::snprintf(level, sizeof(level), ", %s", get_string_from_list(kinds, 3 + i));
    std::snprintf(text, sizeof(text), "%s\n%s %s%s", row.name, ranking_word(row), get_string_from_list(kinds, ranking),
        level);
    rectangle words = *area;
    words.left = numbers.right;
    draw_text(target, nullptr, &words, clip, font, -1, &color, text, 0, 0);
}

// The common gate for the functions below: null for an item of another type, so each of them fails
// quietly instead of reading foreign rows.
list_box *room_list(dialog *window, i16 item)
{
    return is_room_list_item(window, item) ? get_list_item_box(window, item) : nullptr;
}

}  // namespace

uintptr_t room_list_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    // The list handles every message first; the changes below need the list box that its
    // initialize step creates.
    uintptr_t result = list_control_proc(message, window, item, data);
    if (message == control_message_initialize)
        if (list_box *list = get_list_item_box(window, item)) {
            list->draw = draw_room_list_row;
            list->compare = room_list_row_compare;
            list->default_row_height = ROOM_LIST_ROW_HEIGHT;
            list->flags = u16((list->flags | LIST_OPTION_64 | LIST_OPTION_1024) & ~LIST_OPTION_32);
        }
    return result;
}

// Adds the record without looking for one with the same slot, so callers that must avoid
// duplicates should ask find_room_row first.
i32 add_room_row(dialog *window, i16 item, const room_list_row *row)
{
    list_box *list = room_list(window, item);
    if (!list || !row) return -1;
    return add_list_row(row, sizeof(*row), list, ROOM_LIST_ROW_HEIGHT, true);
}

// Searches from the top and returns the index of the first row with that slot, or -1. The index
// holds only until the rows change, which is why the other functions take a slot and search again.
i32 find_room_row(dialog *window, i16 item, i32 slot)
{
    list_box *list = room_list(window, item);
    if (!list) return -1;
    for (i32 index = 0; index < list->row_count; index++) {
        room_list_row row;
        if (row_of(list->rows[index].data, list->rows[index].size, &row) && row.slot == slot) return index;
    }
    return -1;
}

i32 get_selected_room_slot(dialog *window, i16 item)
{
    list_box *list = room_list(window, item);
    i32 index = -1;
    room_list_row row;
    if (!list || !find_selected_row(false, &index, list) || index < 0) return -1;
    if (!row_of(list->rows[index].data, list->rows[index].size, &row)) return -1;
    return row.slot;
}

// Fills in a copy, so changing it does not touch the list until it is handed back through
// set_room_row.
bool get_room_row(dialog *window, i16 item, i32 slot, room_list_row *row)
{
    i32 index = find_room_row(window, item, slot);
    if (index < 0) return false;
    list_box *list = room_list(window, item);
    return row_of(list->rows[index].data, list->rows[index].size, row);
}

// The slot argument picks the row to replace. If the new record carries a different slot, later
// lookups must use that new number.
bool set_room_row(dialog *window, i16 item, i32 slot, const room_list_row *row)
{
    i32 index = find_room_row(window, item, slot);
    if (index < 0 || !row) return false;
    set_list_row(room_list(window, item), index, row);
    redraw_dialog_item(window, item);
    return true;
}

// Both procedures hand their messages on to list_control_proc, so each is registered as list based
// as well as under its own tag.
void register_game_finder_control_types()
{
    register_list_based_control(room_control_proc);
    register_list_based_control(room_list_control_proc);
    register_control_type('room', room_control_proc);
    register_control_type('roli', room_list_control_proc);
}
