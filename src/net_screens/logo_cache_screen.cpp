/*
 * Turns cached logos into 1555 bitmaps and runs a picker that shows them as a grid on top of an
 * ordinary list control. When the item is initialized, a picker record with half-size pictures is
 * built and hung on the list, and each list row then covers a run of consecutive pictures. The
 * list itself knows only which row is selected, so the column is kept in the row's own data, and
 * the two together name a logo. Drawing, clicking and the get and select calls all read that
 * shared state, and the destroy message releases it.
 */
#include "net_screens/logo_cache_screen.h"

#include "dialogs/bitmaps.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/rectangles.h"
#include "interface/action_queue.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "render/opengl_textures.h"
#include "world/texture_stacks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Builds a square 16-bit bitmap from 4-byte pixels in red, green, blue, alpha order. The caller
// owns the result; null pixels or a failed allocation give null.
bitmap *logo_bitmap(const u8 *pixels, i16 width)
{
    if (!pixels) return nullptr;
    bitmap *picture = new_bitmap(width, width, i16(width * 2), PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY);
    if (!picture) return nullptr;
    for (i32 y = 0; y < width; y++) {
        u8 *row = get_bitmap_row_address(picture, 0, y);
        for (i32 x = 0; x < width; x++) {
            const u8 *pixel = pixels + (y * width + x) * 4;
            // Each channel keeps its top five bits: 255, 128, 0 becomes 31, 16, 0, which packs to
            // 0xFE00 with the opaque bit set. An alpha below 127 then clears that bit, leaving
            // 0x7E00.
            u16 value = u16(0x8000 | (pixel[0] >> 3) << 10 | (pixel[1] >> 3) << 5 | pixel[2] >> 3);
            if (pixel[3] < 127) value &= 0x7FFF;
            std::memcpy(row + x * 2, &value, 2);
        }
    }
    return picture;
}

}  // namespace

// ---------------------------------------------------------------- texture stacks

i16 add_logo_from_collection(i16 texture_stack, i16 entry, i16 frame)
{
    // The cache is given the JPEG bytes as they are stored, so despite its name pixels is still
    // compressed data and header.size is its length. That is why the encoding and the block size
    // are checked here as well as the dimensions.
    u32 size = 0;
    const void *data = get_texture_stack_data(texture_stack, &size);
    if (!data) return -1;
    texture_header header;
    const u8 *pixels = find_stack_texture(data, size, entry, frame, &header);
    if (!pixels || header.width != LOGO_WIDTH || header.height != LOGO_WIDTH || header.channels != 4 ||
        header.encoding != TEXTURE_ENCODING_JPEG || header.size > u32(LOGO_BLOCK_SIZE))
        return -1;
    return add_logo(nullptr, pixels, i32(header.size));
}

void add_texture_stack_logos()
{
    i16 stack = get_texture_stack('logo', false);
    if (stack < 0) return;
    u32 size = 0;
    const void *data = get_texture_stack_data(stack, &size);
    i32 stacks = get_texture_stack_count(stack);
    for (i32 entry = 0; entry < stacks; entry++) {
        i32 frames = get_stack_texture_count(data, size, entry);
        // The result is ignored on purpose: a frame that is not a valid logo returns -1 and the
        // loop goes on to the next one.
        for (i32 frame = 0; frame < frames; frame++) add_logo_from_collection(stack, i16(entry), i16(frame));
    }
}

bitmap *new_logo_bitmap(i32 logo) { return logo_bitmap(get_logo_pixels(logo), LOGO_WIDTH); }
bitmap *new_small_logo_bitmap(i32 logo) { return logo_bitmap(get_small_logo_pixels(logo), SMALL_LOGO_WIDTH); }


// ---------------------------------------------------------------- the 'logo' picker

namespace {

constexpr u32 PICKER_SIGNATURE = 'logo';
// A 36-pixel cell holds a 32-pixel picture with a 2-pixel border on each side, which is where the
// offset of 2 in draw_picker_row comes from. Change these sizes together.
constexpr i16 CELL = 36;
constexpr u16 PICKER_ROW_HEIGHT = 40;
constexpr i16 PICKED_LOGO_WIDTH = 32;

// One per picker item, owned through the list's owner data. The logos and pictures arrays run in
// parallel: entry n of one is the cache index of the bitmap in entry n of the other, and only the
// first count entries are filled.
struct logo_picker {
    u32 signature;
    i16 per_row;
    i16 spacing;  // extra pixels between cells
    i32 count;
    i16 *logos;
    bitmap **pictures;
};

// The data of one list row, covering pictures first to first + count - 1. It points back to the
// picker because the drawing callback receives nothing but this data.
struct picker_row {
    logo_picker *picker;
    i32 first;
    i16 count;
    i16 selected_column;  // -1 none
};

// Checks the item's procedure before reading its owner data, then the signature, so another kind
// of item or a list without a picker gives null.
logo_picker *picker_of(dialog *window, i16 item)
{
    dialog_item *found = find_dialog_item(window, item);
    if (!found || found->procedure != logo_control_proc) return nullptr;
    logo_picker *picker = static_cast<logo_picker *>(get_list_item_owner_data(window, item));
    return picker && picker->signature == PICKER_SIGNATURE ? picker : nullptr;
}

// Returns the list's own copy of the row, not a duplicate, so writing selected_column through it
// changes what is drawn and selected.
picker_row *picker_row_at(list_box *list, i32 index)
{
    if (!list || index < 0 || index >= list->row_count || list->rows[index].size != sizeof(picker_row)) return nullptr;
    return static_cast<picker_row *>(list->rows[index].data);
}

void draw_picker_row(bitmap *target, const rectangle *area, const rectangle *clip, const void *data, u16 size, i16,
                     u16 flags)
{
    if (!target || !area || !data || size != sizeof(picker_row)) return;
    const picker_row *row = static_cast<const picker_row *>(data);
    const logo_picker *picker = row->picker;
    // With a spacing of 5 the step is 41, so column 2 fills from 82 to 118 pixels right of the
    // row's edge and its picture starts at 84. The highlight is filled first so that the pictures
    // land on top of it.
    i32 step = CELL + picker->spacing;
    if ((flags & ROW_SELECTED) && row->selected_column >= 0) {
        rgb_color fill = {0xFEFE, 0xF9F9, 0xD0D0, 0};
        rectangle cell = {area->top, i16(area->left + row->selected_column * step), area->bottom,
                          i16(area->left + row->selected_column * step + CELL)};
        fill_bitmap_rectangle(target, &fill, &cell, clip, 0, nullptr);
    }
    for (i32 column = 0; column < row->count; column++) {
        const bitmap *picture = picker->pictures[row->first + column];
        if (!picture) continue;
        point2d at = {i16(area->left + column * step + 2), i16(area->top + 2)};
        draw_bitmap(target, &at, picture, clip, nullptr, 0, nullptr);
    }
}

// Also handles a picker whose arrays could not be allocated: count is still 0 then, so the loop
// never reads the missing pictures array.
void dispose_picker(logo_picker *picker)
{
    if (!picker) return;
    for (i32 i = 0; i < picker->count; i++)
        if (picker->pictures[i]) dispose_pointer(picker->pictures[i]);
    if (picker->pictures) dispose_pointer(picker->pictures);
    if (picker->logos) dispose_pointer(picker->logos);
    dispose_pointer(picker);
}

bitmap *picked_logo_bitmap(i32 logo)
{
    const u8 *pixels = get_logo_pixels(logo);
    if (!pixels) return nullptr;
    u8 half[PICKED_LOGO_WIDTH * PICKED_LOGO_WIDTH * 4];
    halve_bitmap_8888(half, pixels, LOGO_WIDTH, LOGO_WIDTH);
    return logo_bitmap(half, PICKED_LOGO_WIDTH);
}

// Takes a snapshot of the cache, so the texture stack's logos have to be added before the table is
// scanned. Unused table entries are skipped, which packs the pictures without gaps; the arrays
// have room for the whole table, so they cannot overflow.
void fill_picker(list_box *list, logo_picker *picker)
{
    add_texture_stack_logos();
    picker->logos = static_cast<i16 *>(allocate_pointer(sizeof(i16) * LOGO_TABLE_ENTRIES));
    picker->pictures = static_cast<bitmap **>(allocate_pointer(sizeof(bitmap *) * LOGO_TABLE_ENTRIES));
    if (!picker->logos || !picker->pictures) return;
    for (i32 logo = 0; logo < LOGO_TABLE_ENTRIES; logo++) {
        bitmap *picture = picked_logo_bitmap(logo);
        if (!picture) continue;
        picker->logos[picker->count] = i16(logo);
        picker->pictures[picker->count++] = picture;
    }
    // With 12 pictures and 5 to a row, the rows start at 0, 5 and 10 and the last one holds 2.
    for (i32 first = 0; first < picker->count; first += picker->per_row) {
        picker_row row = {picker, first, i16(std::min<i32>(picker->per_row, picker->count - first)), -1};
        add_list_row(&row, sizeof row, list, PICKER_ROW_HEIGHT, true);
    }
}

// The row and column of the picker's selection, false without one.
bool selected_cell(dialog *window, i16 item, picker_row **row)
{
    list_box *list = get_list_item_box(window, item);
    i32 index = 0;
    if (!list || !find_selected_row(false, &index, list)) return false;
    *row = picker_row_at(list, index);
    return *row != nullptr;
}

}  // namespace

uintptr_t logo_control_proc(i16 message, dialog *window, i16 item, void *data)
{
    switch (message) {
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, item, data);
        list_box *list = get_list_item_box(window, item);
        // The list box exists only after list_control_proc has run. A picker already in place is
        // kept, since building a second one would lose the first.
        if (!list || picker_of(window, item)) return result;
        logo_picker *picker = static_cast<logo_picker *>(allocate_pointer(sizeof(logo_picker)));
        if (!picker) return result;
        std::memset(picker, 0, sizeof *picker);
        picker->signature = PICKER_SIGNATURE;
        // However narrow the item, a row holds one logo; spacing is spread
        // between cells, so a single cell has none.
        i32 usable = (list->bounds.right - list->bounds.left) - list->scroll_bar_width - 4;
        // A usable width of 200 gives 5 cells with 20 pixels left over, shared as 5 pixels in each
        // of the 4 gaps.
        picker->per_row = i16(std::max(1, usable / CELL));
        picker->spacing = picker->per_row > 1 ? i16((usable % CELL) / (picker->per_row - 1)) : i16(0);
        set_list_item_owner_data(window, item, picker);
        list->default_row_height = PICKER_ROW_HEIGHT;
        list->flags &= u16(~(LIST_TAKES_FOCUS | LIST_BACKDROP));
        list->draw = draw_picker_row;
        // select_logo finds a row by dividing the position by per_row, so the rows must stay in
        // the order they were added.
        list->compare = nullptr;
        fill_picker(list, picker);
        return result;
    }
    case control_message_click: {
        list_box *list = get_list_item_box(window, item);
        logo_picker *picker = picker_of(window, item);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!list || !picker || !event) return list_control_proc(message, window, item, data);
        // The list changes its selection while handling the click, so the old row and column are
        // noted first in case they have to be put back.
        i32 before = -1;
        if (!find_selected_row(false, &before, list)) before = -1;
        picker_row *previous = picker_row_at(list, before);
        i16 previous_column = previous ? previous->selected_column : i16(-1);
        uintptr_t result = list_control_proc(message, window, item, data);
        i32 after = -1;
        picker_row *row = find_selected_row(false, &after, list) ? picker_row_at(list, after) : nullptr;
        if (!row) return result;
        // The gap after a cell counts as part of that cell, and clicks beyond either end go to the
        // nearest column. Uses the same step as draw_picker_row, so the two must agree.
        i32 column = (event->cursor_x - (list->bounds.left + list->horizontal_margin)) / (CELL + picker->spacing);
        column = std::clamp<i32>(column, 0, picker->per_row - 1);
        if (column < row->count) {
            if (previous && previous != row) previous->selected_column = -1;
            row->selected_column = i16(column);
            return 1;
        }
        // An empty cell keeps what was picked.
        if (previous && previous != row) {
            deselect_list_rows(list);
            select_list_row(true, before, list);
            row->selected_column = -1;
        }
        if (previous) previous->selected_column = previous_column;
        return result;
    }
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        if (private_data && *private_data) {
            // For this message data leads to the list record, and the picker is taken from there.
            // Its pointer is cleared before the list's own handling, so nothing there meets freed
            // memory.
            list_item *record = reinterpret_cast<list_item *>(*private_data);
            logo_picker *picker = static_cast<logo_picker *>(record->owner_data);
            if (picker && picker->signature == PICKER_SIGNATURE) dispose_picker(picker);
            record->owner_data = nullptr;
        }
        return list_control_proc(message, window, item, data);
    }
    default:
        return list_control_proc(message, window, item, data);
    }
}

// Needs both a selected list row and a column within that row. A row starting at 10 with column 1
// selected gives logos[11], a cache index rather than a picker position.
i16 get_selected_logo(dialog *window, i16 item)
{
    logo_picker *picker = picker_of(window, item);
    picker_row *row = nullptr;
    if (!picker || !selected_cell(window, item, &row) || row->selected_column < 0 ||
        row->selected_column >= row->count)
        return -1;
    return picker->logos[row->first + row->selected_column];
}

void select_logo(dialog *window, i16 item, i16 logo)
{
    logo_picker *picker = picker_of(window, item);
    list_box *list = get_list_item_box(window, item);
    if (!picker || !list) return;
    for (i32 index = 0; index < list->row_count; index++)
        if (picker_row *row = picker_row_at(list, index)) row->selected_column = -1;
    deselect_list_rows(list);
    // With 5 to a row, position 12 is row 2, column 2. All columns and rows were cleared above, so
    // a logo that is not found leaves nothing selected.
    for (i32 position = 0; position < picker->count; position++) {
        if (picker->logos[position] != logo) continue;
        i32 index = position / picker->per_row;
        picker_row *row = picker_row_at(list, index);
        if (!row) return;
        row->selected_column = i16(position % picker->per_row);
        select_list_row(true, index, list);
        scroll_list_to_row(index, list);
        return;
    }
}

void register_logo_control()
{
    register_list_based_control(logo_control_proc);
    register_control_type('logo', logo_control_proc);
}
