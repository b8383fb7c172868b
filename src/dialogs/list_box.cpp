/*
 * Keeps a scrolling list of rows, each holding its own copy of the caller's bytes, and wraps it as
 * a dialog control. Row tops are pixel offsets from the start of the content, and lay_out
 * recomputes them, the scroll bar flag and the scroll limit after rows, heights or margins change.
 * Clicks and keys share the selection and scrolling helpers, while tracking remembers between
 * events which part took the press. Rows are painted by the list's draw procedure.
 * list_control_proc turns dialog messages into these calls, and the item accessors find the list
 * by window and item id.
 */
#include "dialogs/list_box.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "foundation/heap_sort.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

#include <cstring>

// When set, replaces the machine clock for click times and the type-ahead pause.
u32 (*list_box_clock)() = nullptr;

namespace {

constexpr u32 LIST_SIGNATURE = 'list';
constexpr i16 CAPACITY_STEP = 10;
// The largest i16: row_capacity and last_clicked_row are cast to that type, so more rows could not
// be recorded.
constexpr i32 MOST_ROWS = 32767;
constexpr i32 SCROLL_BAR_DESIGN_WIDTH = 35;
constexpr u32 TYPE_AHEAD_PAUSE_MS = 2000;
// 255 bytes of text and the terminator; longer row texts are cut for comparing.
constexpr i32 ROW_TEXT_WORK = 256;

enum : u16 { KEY_UP = 72, KEY_DOWN = 73, KEY_HOME = 77, KEY_PAGE_UP = 78, KEY_END = 80, KEY_PAGE_DOWN = 81 };

u32 now()
{
    return list_box_clock ? list_box_clock() : machine_tick_count();
}

// Also false for a null list, so callers can pass the result of get_list_item_box without testing
// it first.
bool valid_row(const list_box *list, i32 index)
{
    return list && index >= 0 && index < list->row_count;
}

// Makes each top the sum of the heights above it: heights 20, 20 and 30 give tops 0, 20 and 40 and
// a content height of 70. With a view of 60 the bar flag goes on and the scroll limit becomes 10.
// It must run after any change to rows, heights or vertical margin, since the content height is
// read from the last row alone.
void lay_out(list_box *list)
{
    i32 top = 0;
    for (i32 i = 0; i < list->row_count; i++) {
        list->rows[i].top = top;
        top += list->rows[i].height;
    }
    if (top > get_list_view_height(list)) list->flags |= LIST_SCROLL_BAR_SHOWN;
    else list->flags &= u16(~LIST_SCROLL_BAR_SHOWN);
    // Clamps the old position again, because removed or shorter rows may have lowered the limit.
    scroll_list_to(list, list->scroll);
}

i32 maximum_scroll(const list_box *list)
{
    i32 extra = get_list_content_height(list) - get_list_view_height(list);
    return extra > 0 ? extra : 0;
}

// lay_out sets the first flag by height alone; LIST_NO_SCROLL_BAR suppresses the bar without
// losing that result.
bool scroll_bar_shown(const list_box *list)
{
    return (list->flags & LIST_SCROLL_BAR_SHOWN) && !(list->flags & LIST_NO_SCROLL_BAR);
}

// Rows shorter than the view may sit against its bottom.
i32 bottom_shift(const list_box *list)
{
    if (!(list->flags & LIST_FROM_BOTTOM)) return 0;
    i32 spare = get_list_view_height(list) - get_list_content_height(list);
    return spare > 0 ? spare : 0;
}

// The bar sits against the right edge of the bounds, so its width comes off beside the margin: a
// list from 0 to 200 with margin 1 and a bar of 35 has its rows between 1 and 164.
rectangle view_area(const list_box *list)
{
    rectangle r = list->bounds;
    r.left = i16(r.left + list->horizontal_margin);
    r.right = i16(r.right - list->horizontal_margin - (scroll_bar_shown(list) ? list->scroll_bar_width : 0));
    r.top = i16(r.top + list->vertical_margin);
    r.bottom = i16(r.bottom - list->vertical_margin);
    return r;
}

// The emptied slots make scroll_picture build each picture again when it is next drawn.
void dispose_pictures(list_box *list)
{
    for (bitmap *&picture : list->pictures) {
        if (picture) dispose_pointer(picture);
        picture = nullptr;
    }
}

// The scroll bar's parts: arrows of the bar's width at either end, the track between.
struct scroll_bar_geometry {
    rectangle bar;
    i32 track_top, track_length;
    i32 thumb_top, thumb_length;  // thumb_length 0: no thumb
};

// Worked case: bounds from 0 to 270 and a bar of 35 leave a track of 200 starting at 35. With 800
// pixels of content and a view of 266, the thumb is 200 × 266 / 800 = 66 long and the scroll limit
// is 534. At scroll 267 the thumb top is 35 + 134 × 267 / 534 = 102.
scroll_bar_geometry scroll_bar_of(const list_box *list)
{
    scroll_bar_geometry g = {};
    g.bar = list->bounds;
    g.bar.left = i16(g.bar.right - list->scroll_bar_width);
    i32 arrow = list->scroll_bar_width;
    g.track_top = g.bar.top + arrow;
    g.track_length = rectangle_height(&g.bar) - 2 * arrow;
    i32 content = get_list_content_height(list);
    // Returning here leaves thumb_length 0, which part_at and draw_scroll_bar take as no thumb.
    if (g.track_length <= 0 || content <= 0 || (list->flags & LIST_NO_SCROLL_BAR)) return g;
    i64 length = i64(g.track_length) * get_list_view_height(list) / content;
    // Long lists keep a thumb of at least half the arrow height, 17 for a bar of 35. The track
    // limit is applied afterwards, so on a very short track it wins over this minimum.
    if (length < arrow / 2) length = arrow / 2;
    if (length > g.track_length) length = g.track_length;
    if (length < 1) length = 1;
    g.thumb_length = i32(length);
    i32 range = maximum_scroll(list);
    g.thumb_top = g.track_top + (range > 0 ? i32(i64(g.track_length - g.thumb_length) * list->scroll / range) : 0);
    return g;
}

// Looks at y alone; the caller has already checked that the point is inside the bar.
i16 part_at(const list_box *list, const scroll_bar_geometry &g, i32 y)
{
    if (y < g.track_top) return LIST_PART_UP;
    if (y >= g.track_top + (g.track_length > 0 ? g.track_length : 0)) return LIST_PART_DOWN;
    if (g.thumb_length == 0) return LIST_TRACK_NONE;
    if (y < g.thumb_top) return LIST_PART_PAGE_UP;
    if (y < g.thumb_top + g.thumb_length) return list->flags & LIST_NO_SCROLL_BAR ? LIST_TRACK_NONE : LIST_PART_THUMB;
    return LIST_PART_PAGE_DOWN;
}

// Converts the pointer to content coordinates: with the view's top at 2 and a scroll of 30, y 52
// becomes 80. Outside the view, or below the last row, the answer is NONE. The bottom shift is
// nonzero only when the content is shorter than the view, and then the scroll is 0.
i32 row_at(const list_box *list, const point2d *where)
{
    rectangle view = view_area(list);
    if (!point_in_rectangle(&view, where)) return NONE;
    i32 y = where->y - view.top + list->scroll - bottom_shift(list);
    for (i32 i = 0; i < list->row_count; i++)
        if (y >= list->rows[i].top && y < list->rows[i].top + list->rows[i].height) return i;
    return NONE;
}

// A row's text, within its size, from the list's text offset.
void row_text(const list_box *list, const list_row *row, char *out)
{
    i32 offset = list->text_offset > 0 ? list->text_offset : 0;
    // Text may end at the row's size without a terminator: a 10-byte row with offset 4 yields at
    // most 6 bytes. An offset at or past the end yields an empty text.
    i32 available = row->size > offset ? row->size - offset : 0;
    if (available > ROW_TEXT_WORK - 1) available = ROW_TEXT_WORK - 1;
    const char *text = static_cast<const char *>(row->data) + offset;
    i32 n = 0;
    while (n < available && text[n]) n++;
    std::memcpy(out, text, std::size_t(n));
    out[n] = 0;
}

// Carries the row's position before sorting, because heap sort by itself does not preserve the
// order of equal rows.
struct sort_entry {
    list_row row;
    i32 order;
};
// heap_sort's comparison takes just two entries, so the list's own procedure travels through this
// variable. It is set only while sort_list runs, hence a compare procedure must not start another
// sort.
list_compare_proc sorting_compare = nullptr;
i32 compare_sort_entries(const void *a, const void *b)
{
    const sort_entry *x = static_cast<const sort_entry *>(a), *y = static_cast<const sort_entry *>(b);
    i32 result = sorting_compare(x->row.data, x->row.size, y->row.data, y->row.size);
    // Equal rows keep their order.
    if (result == 0) result = x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
    return result;
}

// Returns the picture scaled to the bar's width and the given height, cached in the list, which
// owns it. Each part has a normal and a pressed slot, so part 2 pressed is slot 5; part must be 0
// to 2. When the collection or its bitmap is missing the result is null, and the caller leaves
// that part out.
bitmap *scroll_picture(list_box *list, i16 part, bool pressed, i32 height)
{
    static constexpr tag collections[3] = {'NS01', 'NS03', 'NS02'};  // up, down, thumb
    i32 slot = part * 2 + (pressed ? 1 : 0);
    bitmap *&cached = list->pictures[slot];
    // The size is part of the match because the thumb's height changes with the content.
    if (cached && cached->height == height && cached->width == list->scroll_bar_width) return cached;
    if (cached) dispose_pointer(cached);
    cached = nullptr;
    i16 collection = get_collection(collections[part]);
    if (collection == NONE) return nullptr;
    // A collection with a single sequence shows the same picture pressed and released.
    i16 sequence = pressed && get_collection_sequence_count(collection) > 1 ? 1 : 0;
    bitmap *picture = new_bitmap_from_sequence(collection, sequence, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY, 0);
    if (!picture) return nullptr;
    bitmap *scaled = scale_bitmap(picture, list->scroll_bar_width, i16(height));
    // If scaling fails, the unscaled picture is kept for this draw; unless it happens to fit
    // already, the size test above discards it and tries again next time.
    if (scaled && scaled != picture) {
        dispose_pointer(picture);
        picture = scaled;
    }
    cached = picture;
    return cached;
}

// The track gets no picture of its own. A part looks pressed while tracking names it, and a thumb
// of length 0 is skipped.
void draw_scroll_bar(bitmap *target, list_box *list)
{
    scroll_bar_geometry g = scroll_bar_of(list);
    i32 arrow = list->scroll_bar_width;
    if (arrow <= 0) return;
    struct {
        i16 part;
        i32 top, height;
    } const parts[3] = {{LIST_PART_UP, g.bar.top, arrow}, {LIST_PART_DOWN, g.bar.bottom - arrow, arrow},
                        {LIST_PART_THUMB, g.thumb_top, g.thumb_length}};
    for (const auto &p : parts) {
        if (p.height <= 0) continue;
        bitmap *picture = scroll_picture(list, p.part, list->tracking == p.part, p.height);
        if (!picture) continue;
        point2d at = {g.bar.left, i16(p.top)};
        draw_bitmap(target, &at, picture, &g.bar, nullptr, 0, nullptr);
    }
}

}  // namespace

// Relies on the last row's top being current, so lay_out must have run since rows or heights last
// changed.
i32 get_list_content_height(const list_box *list)
{
    if (!list || list->row_count <= 0) return 0;
    const list_row &last = list->rows[list->row_count - 1];
    return last.top + last.height;
}

i32 get_list_view_height(const list_box *list)
{
    return list ? rectangle_height(&list->bounds) - 2 * list->vertical_margin : 0;
}

// Returns null if either allocation fails, leaving nothing allocated. LIST_TAKES_FOCUS is always
// added to the given flags; list_control_proc clears it again for dialog items.
list_box *new_list_box(const rectangle *bounds, u16 flags)
{
    list_box *list = static_cast<list_box *>(allocate_pointer(sizeof(list_box)));
    if (!list) return nullptr;
    std::memset(list, 0, sizeof(list_box));
    list->rows = static_cast<list_row *>(allocate_pointer(sizeof(list_row) * CAPACITY_STEP));
    if (!list->rows) {
        dispose_pointer(list);
        return nullptr;
    }
    list->signature = LIST_SIGNATURE;
    if (bounds) list->bounds = *bounds;
    list->flags = u16(flags | LIST_TAKES_FOCUS);
    list->row_capacity = CAPACITY_STEP;
    list->maximum_rows = LIST_MAXIMUM_ROWS_AT_START;
    list->last_clicked_row = NONE;
    list->tracking = LIST_TRACK_NONE;
    list->double_click_item = NONE;
    list->horizontal_margin = 1;
    list->vertical_margin = 2;
    list->step = 4;
    list->page_divisor = 4;
    float x_scale = 1, y_scale = 1;
    get_screen_scale_factors(&x_scale, &y_scale);
    // Rounds to the nearest pixel: at a scale of 1.5, 35 becomes 52.5 and then 53.
    list->scroll_bar_width = i16(SCROLL_BAR_DESIGN_WIDTH * x_scale + 0.5f);
    set_list_font(list, get_interface_font(0));
    return list;
}

// Rows go first: each owns its data, and delete_list_row still lays the list out, which needs both
// the row array and the list itself.
void delete_list_box(list_box *list)
{
    if (!list) return;
    delete_list_rows(list->row_count, 0, list);
    dispose_pictures(list);
    dispose_pointer(list->rows);
    list->signature = 0;
    dispose_pointer(list);
}

// Returns the new row's index, or NONE if memory or the row limit fails. Null data with a size
// gives a zeroed row. Older indices can shift, both through dropped rows and through sorted
// insertion.
i32 add_list_row(const void *data, u16 size, list_box *list, u16 height, bool selectable)
{
    if (!list) return NONE;
    // Copying before any row is dropped lets data point into a row that is about to go, and means
    // a failed allocation costs no rows.
    void *copy = allocate_pointer(size ? size : 1);
    if (!copy) return NONE;
    if (size && data) std::memcpy(copy, data, size);
    else if (size) std::memset(copy, 0, size);
    // A maximum of 0 or below sets no limit.
    while (list->maximum_rows > 0 && list->row_count >= list->maximum_rows && list->row_count > 0)
        delete_list_row(0, list);
    if (list->row_count >= MOST_ROWS) {
        dispose_pointer(copy);
        return NONE;
    }
    // Grows while one slot is still free: with a capacity of 10, the tenth row already triggers
    // the step to 20.
    if (list->row_count + 1 >= list->row_capacity) {
        i32 capacity = list->row_capacity + CAPACITY_STEP;
        void *grown = resize_pointer(list->rows, sizeof(list_row) * std::size_t(capacity));
        if (!grown) {
            dispose_pointer(copy);
            return NONE;
        }
        list->rows = static_cast<list_row *>(grown);
        list->row_capacity = i16(capacity > MOST_ROWS ? MOST_ROWS : capacity);
    }
    i32 at = list->row_count;
    // Inserts before the first row that the new one does not sort after, so a new row lands ahead
    // of its equals. The existing rows must already be in order; without a compare procedure the
    // row goes at the end.
    if (list->compare)
        for (i32 i = 0; i < list->row_count; i++)
            if (list->compare(copy, size, list->rows[i].data, list->rows[i].size) < 1) {
                at = i;
                break;
            }
    std::memmove(list->rows + at + 1, list->rows + at, sizeof(list_row) * std::size_t(list->row_count - at));
    // The list's default height overrides the caller's unless the list allows individual heights
    // or has no default.
    u16 row_height = (list->flags & LIST_OWN_HEIGHTS) || list->default_row_height <= 0 ? height
                                                                                        : u16(list->default_row_height);
    list->rows[at] = {copy, row_height, 0, size, u16(selectable ? ROW_SELECTABLE : 0)};
    list->row_count++;
    lay_out(list);
    // Has to come after lay_out, because until then the new row's top is 0.
    if (list->flags & LIST_SCROLL_TO_NEW) scroll_list_to_row(at, list);
    return at;
}

void delete_list_row(i32 index, list_box *list)
{
    if (!valid_row(list, index)) return;
    dispose_pointer(list->rows[index].data);
    std::memmove(list->rows + index, list->rows + index + 1, sizeof(list_row) * std::size_t(list->row_count - index - 1));
    list->row_count--;
    // Keeps the double-click test on the same row: if row 5 was clicked last and row 2 goes, the
    // index becomes 4.
    if (list->last_clicked_row == index) list->last_clicked_row = NONE;
    else if (list->last_clicked_row > index) list->last_clicked_row--;
    lay_out(list);
}

// Deletes at the same index again and again, because the later rows move up each time. A count
// that runs past the end simply stops there.
void delete_list_rows(i32 count, i32 first, list_box *list)
{
    if (!list || first < 0) return;
    for (i32 i = 0; i < count && valid_row(list, first); i++) delete_list_row(first, list);
}

// Hands out a pointer to the list's own copy, which stays valid until that row is deleted;
// set_list_row overwrites it in place.
bool get_list_row(const list_box *list, i32 index, const void **data, u16 *size)
{
    if (!valid_row(list, index)) return false;
    if (data) *data = list->rows[index].data;
    if (size) *size = list->rows[index].size;
    return true;
}

// Copies as many bytes as the row was created with, so data must hold at least that many. The row
// keeps its place even if its sort order changes.
void set_list_row(list_box *list, i32 index, const void *data)
{
    if (!valid_row(list, index) || !data) return;
    std::memcpy(list->rows[index].data, data, list->rows[index].size);
}

// Here a compare procedure answers nonzero for a match, unlike the ordering kind used for
// insertion and sorting, where 0 means equal. Without one, size and bytes must both agree. On
// failure index is left untouched.
bool find_list_row(const void *data, u16 size, list_compare_proc compare, i32 *index, const list_box *list)
{
    if (!list) return false;
    for (i32 i = 0; i < list->row_count; i++) {
        const list_row &row = list->rows[i];
        bool match = compare ? compare(data, size, row.data, row.size) != 0
                             : row.size == size && (size == 0 || std::memcmp(row.data, data, size) == 0);
        if (match) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

// At most one row ends up selected, since the others are cleared first. Choosing an unselectable
// row clears the selection too, unless LIST_KEEP_SELECTION is set. The result tells whether the
// row can be selected, even when turning it off.
bool select_list_row(bool on, i32 index, list_box *list)
{
    if (!valid_row(list, index)) return false;
    bool selectable = (list->flags & LIST_ALL_SELECTABLE) || (list->rows[index].flags & ROW_SELECTABLE);
    if (!on) {
        list->rows[index].flags &= u16(~ROW_SELECTED);
    } else if (selectable) {
        deselect_list_rows(list);
        list->rows[index].flags |= ROW_SELECTED;
    } else if (!(list->flags & LIST_KEEP_SELECTION)) {
        deselect_list_rows(list);
    }
    return selectable;
}

void deselect_list_rows(list_box *list)
{
    if (!list) return;
    for (i32 i = 0; i < list->row_count; i++) list->rows[i].flags &= u16(~ROW_SELECTED);
}

// index is both input and output: the search starts at it, or just after it with from_next, and it
// becomes NONE when nothing is found. Callers must therefore set it before the call.
bool find_selected_row(bool from_next, i32 *index, const list_box *list)
{
    if (!list || !index) return false;
    for (i32 i = from_next ? *index + 1 : (*index > 0 ? *index : 0); i < list->row_count; i++)
        if (list->rows[i].flags & ROW_SELECTED) {
            *index = i;
            return true;
        }
    *index = NONE;
    return false;
}

// Gives existing rows the font's line height, even in a list with individual heights. A font
// without a height leaves them alone and clears the default, so later rows use the height passed
// with them.
void set_list_font(list_box *list, i16 font)
{
    if (!list) return;
    list->font = font;
    i16 height = get_font_line_height(font);
    list->default_row_height = height > 0 ? height : 0;
    if (height > 0) set_list_row_heights(list, u16(height));
}

void set_list_row_heights(list_box *list, u16 height)
{
    if (!list) return;
    for (i32 i = 0; i < list->row_count; i++) list->rows[i].height = height;
    lay_out(list);
}

// Rows move whole, with data and flags, so the selection follows its row. The last clicked index
// would name a different row afterwards and is reset. If the work array can't be allocated, the
// order stays as it was.
void sort_list(list_box *list)
{
    if (!list || !list->compare || list->row_count < 2) return;
    std::size_t size = sizeof(sort_entry) * std::size_t(list->row_count);
    sort_entry *entries = static_cast<sort_entry *>(allocate_pointer(size));
    if (!entries) return;
    for (i32 i = 0; i < list->row_count; i++) entries[i] = {list->rows[i], i};
    sorting_compare = list->compare;
    heap_sort(entries, list->row_count, i32(sizeof(sort_entry)), compare_sort_entries);
    sorting_compare = nullptr;
    for (i32 i = 0; i < list->row_count; i++) list->rows[i] = entries[i].row;
    dispose_pointer(entries);
    list->last_clicked_row = NONE;
    lay_out(list);
}

void scroll_list_to(list_box *list, i32 pixels)
{
    if (!list) return;
    i32 range = maximum_scroll(list);
    list->scroll = pixels < 0 ? 0 : pixels > range ? range : pixels;
}

// Moves no further than needed: with a view of 100 and scroll 0, a row from 110 to 130 scrolls the
// list to 30. A row already in full view changes nothing.
void scroll_list_to_row(i32 index, list_box *list)
{
    if (!valid_row(list, index)) return;
    const list_row &row = list->rows[index];
    i32 view = get_list_view_height(list);
    if (row.top < list->scroll) scroll_list_to(list, row.top);
    else if (row.top + row.height > list->scroll + view) scroll_list_to(list, row.top + row.height - view);
}

void scroll_list_step(list_box *list, i16 step)
{
    if (!list || get_list_content_height(list) <= get_list_view_height(list)) return;
    // A page is a fraction of the view, a quarter by default: a view of 266 moves by 66. A divisor
    // of 0 or below counts as 1.
    i32 page = get_list_view_height(list) / (list->page_divisor > 0 ? list->page_divisor : 1);
    switch (step) {
    case LIST_PART_UP: scroll_list_to(list, list->scroll - list->step); break;
    case LIST_PART_DOWN: scroll_list_to(list, list->scroll + list->step); break;
    case LIST_PART_PAGE_UP: scroll_list_to(list, list->scroll - page); break;
    case LIST_PART_PAGE_DOWN: scroll_list_to(list, list->scroll + page); break;
    default: break;
    }
}

// Called for the press and again while the button stays down; tracking tells the two apart, and
// list_control_proc resets it on release. The scroll bar is tried first, then the rows. The result
// is 1 only when a double click falls on the row that was clicked last.
i32 handle_list_click(list_box *list, const point2d *where, u16 modifiers, bool, bool double_click)
{
    if (!list || !where) return 0;
    if (scroll_bar_shown(list)) {
        scroll_bar_geometry g = scroll_bar_of(list);
        // A grabbed thumb follows the pointer even when it leaves the bar.
        if (list->tracking == LIST_PART_THUMB) {
            i32 free_length = g.track_length - g.thumb_length;
            if (free_length > 0) {
                // Reverses the thumb placement in scroll_bar_of: with a track of 200, a thumb of
                // 66 and a limit of 534, dragging 67 pixels down from the top gives 67 × 534 / 134
                // = 267.
                i64 position = i64(where->y - g.track_top - list->drag_offset) * maximum_scroll(list) / free_length;
                scroll_list_to(list, i32(position));
            }
            return 0;
        }
        if (point_in_rectangle(&g.bar, where)) {
            i16 part = part_at(list, g, where->y);
            // While the button is held, the pressed part repeats on each call and other parts are
            // ignored. Paging therefore stops once the thumb arrives under the pointer, and the
            // thumb is not grabbed by accident.
            if (part != LIST_TRACK_NONE && (list->tracking == LIST_TRACK_NONE || list->tracking == part)) {
                list->tracking = part;
                // Remembers where on the thumb it was grabbed, so it does not jump to the pointer
                // on the first move.
                if (part == LIST_PART_THUMB) list->drag_offset = where->y - g.thumb_top;
                else scroll_list_step(list, part);
            }
            return 0;
        }
    }
    // Tested after the scroll bar, so a list that ignores clicks on its rows can still be
    // scrolled.
    if (list->flags & LIST_IGNORES_POINTER) return 0;
    i32 row = row_at(list, where);
    i32 result = 0;
    if (row == NONE) {
        list->flags &= u16(~LIST_EXTENDING);
        if (!(list->flags & LIST_KEEP_SELECTION)) deselect_list_rows(list);
    } else if (list->tracking == LIST_TRACK_NONE) {
        list->flags &= u16(~LIST_EXTENDING);
        if ((list->flags & LIST_CLICK_DESELECTS) && (list->rows[row].flags & ROW_SELECTED)) {
            select_list_row(false, row, list);
            list->tracking = LIST_TRACK_DESELECTED;
        } else {
            // 2 and 4 are the option and control bits that list_control_proc assembles.
            if (select_list_row(true, row, list) && (modifiers & (2 | 4))) list->flags |= LIST_EXTENDING;
            // Compares with the previous click, which is why last_clicked_row is not updated until
            // the end.
            if (double_click && row == list->last_clicked_row) result = 1;
            list->tracking = LIST_TRACK_SELECTED;
        }
    }
    list->last_click_time = now();
    if (row != NONE) list->last_clicked_row = i16(row);
    return result;
}

// Goes by the row's own flag and does not consider LIST_ALL_SELECTABLE. With no such row above, it
// returns index unchanged, so the caller stays where it was.
i32 previous_selectable_row(const list_box *list, i32 index)
{
    if (!list) return index;
    for (i32 i = index - 1; i >= 0; i--)
        if (i < list->row_count && (list->rows[i].flags & ROW_SELECTABLE)) return i;
    return index;
}

// A negative index starts the search at row 0; with no match the index comes back unchanged.
i32 next_selectable_row(const list_box *list, i32 index)
{
    if (!list) return index;
    for (i32 i = index + 1 < 0 ? 0 : index + 1; i < list->row_count; i++)
        if (list->rows[i].flags & ROW_SELECTABLE) return i;
    return index;
}

i32 compare_list_row_texts(const void *a, u16 size_a, const void *b, u16 size_b)
{
    // Plain rows: the text starts the data.
    list_box shape = {};
    // Wraps the bare data in temporary rows so that row_text applies its length limits here too;
    // the zeroed list gives a text offset of 0.
    list_row x = {const_cast<void *>(a), 0, 0, size_a, 0}, y = {const_cast<void *>(b), 0, 0, size_b, 0};
    char left[ROW_TEXT_WORK], right[ROW_TEXT_WORK];
    row_text(&shape, &x, left);
    row_text(&shape, &y, right);
    return compare_strings_case_insensitive(left, right);
}

// Type-ahead: the first row whose text begins with the typed text, ignoring
// case, else the first row that sorts after it.
static i32 type_ahead_row(const list_box *list, const char *typed)
{
    std::size_t length = std::strlen(typed);
    i32 after = NONE;
    char text[ROW_TEXT_WORK], prefix[ROW_TEXT_WORK];
    for (i32 i = 0; i < list->row_count; i++) {
        row_text(list, &list->rows[i], text);
        std::memcpy(prefix, text, ROW_TEXT_WORK);
        // Cuts the row's text to the typed length: with "ma" typed, "Main" is compared as "Ma" and
        // matches. A shorter row is compared whole.
        if (std::strlen(prefix) > length) prefix[length] = 0;
        if (compare_strings_case_insensitive(prefix, typed) == 0) return i;
        // Keeps the first later row in list order: typing "c" over Alpha, Beta and Delta picks
        // Delta. The scan goes on, because a real prefix match further down takes precedence.
        if (after == NONE && compare_strings_case_insensitive(text, typed) > 0) after = i;
    }
    return after;
}

// Returns whether the key was used; an empty list uses none. Without an owner there is nowhere to
// collect typed characters, so type-ahead is off.
static bool list_key(list_box *list, list_item *owner, const action_queue_record *record)
{
    if (!list || !record || list->row_count == 0) return false;
    i32 selected = 0;
    bool any = find_selected_row(false, &selected, list);
    i32 last = list->row_count - 1;
    i32 chosen = NONE;
    switch (record->key_code) {
    case KEY_UP: chosen = any ? previous_selectable_row(list, selected) : next_selectable_row(list, 0); break;
    case KEY_DOWN: chosen = any ? next_selectable_row(list, selected) : previous_selectable_row(list, last); break;
    case KEY_HOME: chosen = next_selectable_row(list, 0); break;
    case KEY_END: chosen = previous_selectable_row(list, last); break;
    // Paging moves the view and leaves the selection where it is.
    case KEY_PAGE_UP: scroll_list_step(list, LIST_PART_PAGE_UP); return true;
    case KEY_PAGE_DOWN: scroll_list_step(list, LIST_PART_PAGE_DOWN); return true;
    default: {
        if (!owner || record->typed_character < 1 || record->typed_character > 255) return false;
        u32 time = now();
        std::size_t length = std::strlen(owner->type_ahead);
        // Unsigned subtraction keeps the pause right when the clock wraps around. A full buffer
        // starts over as a pause does; type_ahead needs LIST_TYPE_AHEAD_SIZE + 1 bytes, the last
        // for the terminator.
        if (time - owner->last_type_time > TYPE_AHEAD_PAUSE_MS || length >= std::size_t(LIST_TYPE_AHEAD_SIZE)) length = 0;
        owner->type_ahead[length] = char(record->typed_character);
        owner->type_ahead[length + 1] = 0;
        owner->last_type_time = time;
        chosen = type_ahead_row(list, owner->type_ahead);
        // The character is kept and counts as used, but the selection does not move.
        if (chosen == NONE) return true;
        break;
    }
    }
    // Cleared here because select_list_row keeps the old selection when the chosen row is
    // unselectable and LIST_KEEP_SELECTION is set.
    deselect_list_rows(list);
    select_list_row(true, chosen, list);
    scroll_list_to_row(chosen, list);
    return true;
}

bool handle_list_key(list_box *list, const action_queue_record *record)
{
    return list_key(list, nullptr, record);
}

// Paints backdrop, scroll bar and rows in that order. The font handed to the draw procedure comes
// from large_font, not from the list's font field.
void draw_list_box(bitmap *target, list_box *list, bool enabled, bool large_font)
{
    if (!target || !list) return;
    const rectangle &r = list->bounds;
    if (list->flags & LIST_BACKDROP) {
        rgb_color black = {0, 0, 0, 0};
        const u8 *table = get_transparency_table(0);
        // The top and bottom edges span the full width and the sides fit between them, so no
        // corner pixel is blended twice.
        rectangle edges[4] = {{r.top, r.left, i16(r.top + 1), r.right}, {i16(r.bottom - 1), r.left, r.bottom, r.right},
                              {i16(r.top + 1), r.left, i16(r.bottom - 1), i16(r.left + 1)},
                              {i16(r.top + 1), i16(r.right - 1), i16(r.bottom - 1), r.right}};
        for (const rectangle &edge : edges) fill_bitmap_rectangle(target, &black, &edge, &r, 32768, table);
        rectangle inside = {i16(r.top + 1), i16(r.left + 1), i16(r.bottom - 1), i16(r.right - 1)};
        fill_bitmap_rectangle(target, &black, &inside, &r, 21845, table);
    }
    if (scroll_bar_shown(list)) draw_scroll_bar(target, list);
    if (!list->draw) return;
    rectangle view = view_area(list);
    i16 font = get_interface_font(large_font ? 2 : 0);
    i32 origin = view.top - list->scroll + bottom_shift(list);
    for (i32 i = 0; i < list->row_count; i++) {
        const list_row &row = list->rows[i];
        i32 top = origin + row.top, bottom = top + row.height;
        // Tested in 32 bits before the casts below, since rows far down a long list can lie beyond
        // the 16-bit range of a rectangle.
        if (bottom <= view.top || top >= view.bottom) continue;
        rectangle area = {i16(top), view.left, i16(bottom), view.right};
        u16 flags = row.flags;
        // Changes a local copy: the draw procedure sees the rows of a disabled list as
        // unselectable, while the list keeps its flags.
        if (!enabled) flags &= u16(~ROW_SELECTABLE);
        if (list->flags & LIST_OWN_HEIGHTS) flags |= ROW_OWN_HEIGHT;
        // area may stick out of the view at either end; view is passed along so that the procedure
        // can clip to it.
        list->draw(target, &area, &view, row.data, row.size, font, flags);
    }
}

// ---------------------------------------------------------------- the 'list' control

namespace {

// Controls built on the list forward their messages here; their items hold a list_item too.
constexpr i32 LIST_BASED_CONTROL_SLOTS = 16;
control_proc list_based_controls[LIST_BASED_CONTROL_SLOTS];

bool is_list_item_procedure(control_proc procedure)
{
    if (procedure == list_control_proc) return true;
    for (control_proc known : list_based_controls)
        if (known && known == procedure) return true;
    return false;
}

// Item data is read as a list_item only when the item's procedure is known to create one. The
// signature then confirms the list itself. Any failed test gives null, which the accessors treat
// as no list.
list_item *item_record(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || !item->data || !is_list_item_procedure(item->procedure)) return nullptr;
    list_item *record = reinterpret_cast<list_item *>(item->data);
    return record->list && record->list->signature == LIST_SIGNATURE ? record : nullptr;
}

void redraw(dialog *window, i16 id)
{
    redraw_dialog_item(window, id);
}

}  // namespace

// Registering a procedure again succeeds without using another slot. Null, or a full table, gives
// false. It has to happen before the item accessors are used on that control's items.
bool register_list_based_control(control_proc procedure)
{
    if (!procedure || is_list_item_procedure(procedure)) return procedure != nullptr;
    for (control_proc &slot : list_based_controls)
        if (!slot) {
            slot = procedure;
            return true;
        }
    return false;
}

// Creation returns the new list_item as the item's private data, or 0 on failure. A click returns
// 1 when the selected row changed, a key when it was used, and a focus request when the list
// accepts focus.
uintptr_t list_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    // The item list is being freed while items are destroyed: it is not walked then.
    dialog_item *item = message == control_message_destroy ? nullptr : find_dialog_item(window, id);
    switch (message) {
    case control_message_create: {
        const control_creation_data *creation = static_cast<const control_creation_data *>(data);
        if (!creation || !creation->definition) return 0;
        list_item *record = static_cast<list_item *>(allocate_pointer(sizeof(list_item)));
        if (!record) return 0;
        std::memset(record, 0, sizeof(list_item));
        record->list = new_list_box(&creation->definition->bounds, creation->definition->flags);
        if (!record->list) {
            dispose_pointer(record);
            return 0;
        }
        // The draw message makes the same choice of interface font, so the row heights measured
        // here suit the font the rows are drawn with.
        bool scaled = window && (window->creation_flags & DIALOG_DESIGN_UNITS);
        set_list_font(record->list, get_interface_font(scaled ? 0 : 2));
        // A list item refuses focus until set_list_item_flags turns this on.
        record->list->flags &= u16(~LIST_TAKES_FOCUS);
        return uintptr_t(record);
    }
    case control_message_initialize:
        if (list_item *record = item_record(window, id)) {
            // The item's own bounds replace those taken from the definition, and a different view
            // height calls for a new layout.
            record->list->bounds = item->bounds;
            lay_out(record->list);
        }
        return 0;
    case control_message_destroy: {
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        // data points at the private data slot itself; clearing that slot makes a repeated destroy
        // message do nothing.
        if (private_data && *private_data) {
            list_item *record = reinterpret_cast<list_item *>(*private_data);
            delete_list_box(record->list);
            dispose_pointer(record);
            *private_data = 0;
        }
        return 0;
    }
    case control_message_click: {
        list_item *record = item_record(window, id);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!record || !event) return 0;
        list_box *list = record->list;
        // An event without the button down ends the press: tracking is cleared, and the redraw
        // shows the arrow or thumb released.
        if (!test_action_bit(event, primary_button)) {
            list->tracking = LIST_TRACK_NONE;
            redraw(window, id);
            return 0;
        }
        u16 modifiers = u16((test_action_bit(event, command_modifier) ? 1 : 0) |
                            (test_action_bit(event, option_modifier) ? 2 : 0) |
                            (test_action_bit(event, control_modifier) ? 4 : 0) |
                            (test_action_bit(event, shift_modifier) ? 8 : 0));
        // Both searches start at row 0 and give NONE without a selection, so gaining or losing one
        // also counts as a change.
        i32 before = 0;
        find_selected_row(false, &before, list);
        point2d where = {event->cursor_x, event->cursor_y};
        i32 double_clicked = handle_list_click(list, &where, modifiers, test_action_bit(event, primary_click),
                                               test_action_bit(event, primary_double_click));
        i32 after = 0;
        find_selected_row(false, &after, list);
        if ((list->flags & LIST_TAKES_FOCUS) && get_dialog_focus(window) != id) set_dialog_focus(window, id);
        redraw(window, id);
        // Comes last, after focus and redraw: once the other item has handled its click, only the
        // two local indices are read.
        if (double_clicked && list->double_click_item != NONE) click_dialog_item(window, nullptr, list->double_click_item);
        return before != after ? 1 : 0;
    }
    case control_message_key: {
        list_item *record = item_record(window, id);
        const action_queue_record *event = data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
        if (!record || !list_key(record->list, record, event)) return 0;
        redraw(window, id);
        return 1;
    }
    case control_message_focus: {
        list_item *record = item_record(window, id);
        return record && (record->list->flags & LIST_TAKES_FOCUS) ? 1 : 0;
    }
    case control_message_draw: {
        list_item *record = item_record(window, id);
        const control_draw_data *draw = static_cast<const control_draw_data *>(data);
        if (!record || !draw || !draw->target) return 0;
        bool scaled = window->creation_flags & DIALOG_DESIGN_UNITS;
        draw_list_box(draw->target, record->list, !(item->flags & ITEM_DISABLED), !scaled);
        if ((record->list->flags & LIST_FOCUS_FRAME) && draw->focused) {
            rgb_color black = {0, 0, 0, 0};
            rectangle outer = record->list->bounds;
            // Two nested one-pixel frames outside the list: with a left edge of 10 they start at 6
            // and 7.
            inset_rectangle(&outer, -4, -4);
            rectangle inner = outer;
            inset_rectangle(&inner, 1, 1);
            frame_bitmap_rectangle(draw->target, &black, &outer, nullptr, 32768, get_transparency_table(0));
            frame_bitmap_rectangle(draw->target, &black, &inner, nullptr, 0, nullptr);
        }
        return 0;
    }
    default:
        return default_control_proc(message, window, id, data);
    }
}

list_box *get_list_item_box(dialog *window, i16 item)
{
    list_item *record = item_record(window, item);
    return record ? record->list : nullptr;
}

// The pointer is just stored; destroying the item frees the list and its record but not this data,
// which stays the caller's.
void set_list_item_owner_data(dialog *window, i16 item, void *data)
{
    if (list_item *record = item_record(window, item)) record->owner_data = data;
}

void *get_list_item_owner_data(dialog *window, i16 item)
{
    list_item *record = item_record(window, item);
    return record ? record->owner_data : nullptr;
}

i32 get_list_item_selection(dialog *window, i16 item)
{
    i32 index = 0;
    return find_selected_row(false, &index, get_list_item_box(window, item)) ? index : NONE;
}

bool get_list_item_row(dialog *window, i16 item, i32 index, const void **data, u16 *size)
{
    return get_list_row(get_list_item_box(window, item), index, data, size);
}

// The replacement bytes must match the size the row was added with. LIST_QUIET_REPLACE lets a
// caller change many rows and redraw once.
void set_list_item_row(dialog *window, i16 item, i32 index, const void *data)
{
    list_box *list = get_list_item_box(window, item);
    if (!valid_row(list, index)) return;
    set_list_row(list, index, data);
    if (!(list->flags & LIST_QUIET_REPLACE)) redraw(window, item);
}

void set_list_item_double_click_item(dialog *window, i16 item, i16 target)
{
    if (list_box *list = get_list_item_box(window, item)) list->double_click_item = target;
}

// Clears the selection first, so an unselectable row or an index out of range leaves nothing
// selected. The list does not scroll to the row.
void select_list_item_row(dialog *window, i16 item, i32 index)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    deselect_list_rows(list);
    select_list_row(true, index, list);
    redraw(window, item);
}

void deselect_list_item_rows(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    deselect_list_rows(list);
    redraw(window, item);
}

i32 add_list_item_row(dialog *window, i16 item, const void *data, u16 size, u16 height, bool selectable)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return NONE;
    i32 index = add_list_row(data, size, list, height, selectable);
    redraw(window, item);
    return index;
}

void delete_list_item_row(dialog *window, i16 item, i32 index)
{
    list_box *list = get_list_item_box(window, item);
    if (!valid_row(list, index)) return;
    delete_list_row(index, list);
    redraw(window, item);
}

void delete_list_item_rows(dialog *window, i16 item, i32 count, i32 first)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    delete_list_rows(count, first, list);
    redraw(window, item);
}

i32 get_list_item_row_count(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list ? list->row_count : 0;
}

// Takes effect at the next added row, which then drops as many from the front as needed; rows
// already present are not trimmed now.
void set_list_item_maximum_rows(dialog *window, i16 item, i16 maximum)
{
    if (list_box *list = get_list_item_box(window, item)) list->maximum_rows = maximum;
}

u16 get_list_item_flags(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list ? list->flags : 0;
}

void set_list_item_flags(dialog *window, i16 item, u16 mask, bool on)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    if (on) list->flags |= mask;
    else list->flags &= u16(~mask);
    // Works out LIST_SCROLL_BAR_SHOWN again from the heights, so setting or clearing that bit
    // through mask has no lasting effect.
    lay_out(list);
    redraw(window, item);
}

void set_list_item_draw_proc(dialog *window, i16 item, list_draw_proc draw)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    list->draw = draw;
    redraw(window, item);
}

// Does not reorder the rows already there. Sort them with sort_list_item before adding more, since
// insertion expects an ordered list.
void set_list_item_compare_proc(dialog *window, i16 item, list_compare_proc compare)
{
    if (list_box *list = get_list_item_box(window, item)) list->compare = compare;
}

void sort_list_item(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    sort_list(list);
    redraw(window, item);
}

i32 get_list_item_scroll_position(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list && list->row_count ? list->scroll : 0;
}

void set_list_item_scroll_position(dialog *window, i16 item, i32 pixels)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    scroll_list_to(list, pixels);
    redraw(window, item);
}

bool is_list_item_row_selectable(dialog *window, i16 item, i32 index)
{
    list_box *list = get_list_item_box(window, item);
    if (!valid_row(list, index)) return false;
    return (list->flags & LIST_ALL_SELECTABLE) || (list->rows[index].flags & ROW_SELECTABLE);
}

i32 get_list_item_width(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list ? rectangle_width(&list->bounds) : 0;
}

// Reports the first row alone; in a list with individual heights the others may differ.
i32 get_list_item_row_height(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list && list->row_count ? list->rows[0].height : 0;
}

// Changes existing rows and the default for later ones. A height of 0 removes the default, so new
// rows then use the height they are added with.
void set_list_item_row_height(dialog *window, i16 item, u16 height)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    list->default_row_height = i16(height);
    set_list_row_heights(list, height);
    redraw(window, item);
}

void set_list_item_margins(dialog *window, i16 item, u16 horizontal, u16 vertical)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    // 65535 in either argument leaves that margin as it is.
    if (horizontal != 65535) list->horizontal_margin = i16(horizontal);
    if (vertical != 65535) list->vertical_margin = i16(vertical);
    lay_out(list);
    redraw(window, item);
}

i32 get_list_item_scroll_bar_width(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list ? list->scroll_bar_width : 0;
}

void set_list_item_scroll_bar_width(dialog *window, i16 item, i16 pixels)
{
    list_box *list = get_list_item_box(window, item);
    if (!list || pixels < 0) return;
    // Needs no new layout, because the bar's width does not affect row heights or the view's
    // height. A width of 0 draws no bar.
    list->scroll_bar_width = pixels;
    dispose_pictures(list);
    redraw(window, item);
}

i16 get_list_item_font(dialog *window, i16 item)
{
    list_box *list = get_list_item_box(window, item);
    return list ? list->font : i16(NONE);
}

// Removes every row before changing the font, so the caller has to add them again. Pointers
// obtained through get_list_item_row are no longer valid after this.
void set_list_item_font(dialog *window, i16 item, i16 font)
{
    list_box *list = get_list_item_box(window, item);
    if (!list) return;
    delete_list_rows(list->row_count, 0, list);
    set_list_font(list, font);
    redraw(window, item);
}
