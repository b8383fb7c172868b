/*
 * Three list controls built on the general list control: text rows in colours of their owner, rows
 * that name tags, and text rows led by a 16-bit key. Each procedure hands its messages to
 * list_control_proc and, after initialize, puts its own drawing, order, flags and text offset into
 * the list box. The operations below the procedures go through own_list first, because they read
 * rows by a fixed layout. String-list rows hold a handle into one colour table shared by those
 * controls, claimed at initialize and given back at destroy. A row takes the handle its control
 * has when the row is added, so initialize has to come first.
 */
#include "dialogs/list_controls.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/fonts.h"
#include "dialogs/player_list_control.h"
#include "dialogs/list_box.h"
#include "platform/text_encoding.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "interface/interface_definition.h"
#include "render/collections.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 STRING_LIST_CONTROL = 'slst';
constexpr u32 TAG_LIST_CONTROL = 'lstg';
constexpr u32 KEYED_TEXT_LIST_CONTROL = 'lstp';
constexpr i16 SELECTION_FILL_COLOR = 6;
// The lowest ratio at which a wanted text colour is kept. Ratios run from 1 for equal colours to
// 21 for black on white.
constexpr double READABLE_CONTRAST = 4.5;
// Goes into the control definition's flags before creation, not into the list box; the bit has the
// same value as LIST_KEEP_SELECTION.
constexpr i16 TAG_LIST_KEEP_SELECTION = 0x8;

// ---------------------------------------------------------------- shared

list_box *own_list(dialog *window, i16 id, control_proc procedure)
{
    // The item must be run by exactly this procedure, so that a caller may read its rows by that
    // control's layout.
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != procedure) return nullptr;
    return get_list_item_box(window, id);
}

// The text of a row that starts at offset, read within the row's size.
void row_text(const void *data, u16 size, i32 offset, char *out, i32 out_size)
{
    // Terminated before the checks, so a null row, or an offset at or past its end, gives an empty
    // text.
    out[0] = 0;
    if (!data || size <= offset) return;
    // The text need not end in a zero byte: with size 20 and offset 8, at most 12 bytes are looked
    // at.
    i32 length = bounded_string_length(static_cast<const char *>(data) + offset, size - offset);
    if (length > out_size - 1) length = out_size - 1;
    std::memcpy(out, static_cast<const char *>(data) + offset, std::size_t(length));
    out[length] = 0;
}

// Both texts are cut to the buffers first, so texts that differ only in case, or only past
// STRING_LIST_TEXT_SIZE - 1 bytes, count as equal.
i32 compare_texts_at(const void *a, u16 size_a, const void *b, u16 size_b, i32 offset)
{
    char left[STRING_LIST_TEXT_SIZE], right[STRING_LIST_TEXT_SIZE];
    row_text(a, size_a, offset, left, sizeof(left));
    row_text(b, size_b, offset, right, sizeof(right));
    return compare_strings_case_insensitive(left, right);
}

// String-list rows and tag rows both keep their text at byte 8, so one order serves both controls.
i32 compare_texts_at_byte_8(const void *a, u16 size_a, const void *b, u16 size_b)
{
    return compare_texts_at(a, size_a, b, size_b, 8);
}

// Relative luminance of a colour (0 black .. 1 white), each channel made linear.
double luminance(const rgb_color &color)
{
    // Undoes the sRGB curve: a channel of 32768 is about 0.5 as stored but only about 0.214 as
    // light.
    const auto linear = [](u16 channel) {
        double c = channel / 65535.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives 1.
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrast(const rgb_color &a, const rgb_color &b)
{
    double la = luminance(a), lb = luminance(b);
    return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// A selected row's highlight is opaque: over a see-through list the text
// would otherwise stand on whatever lies behind, and its colour could not be
// chosen to read.
void fill_selected_row(bitmap *target, const rectangle *row, const rectangle *clip, rgb_color *fill)
{
    // The fill goes back to the caller, which needs it to choose a text colour that reads on it.
    get_interface_color(fill, SELECTION_FILL_COLOR);
    fill_bitmap_rectangle(target, fill, row, clip, 0, nullptr);
}

// Creation through the list, then this control's own drawing, order and flags.
uintptr_t create_on_list(dialog *window, i16 id, void *data, u16 extra_definition_flags)
{
    const control_creation_data *creation = static_cast<const control_creation_data *>(data);
    if (!creation || !creation->definition) return 0;
    // The caller's definition is const, so the extra flags go into a copy. The copy and the
    // creation data around it live only as long as this call.
    control_definition definition = *creation->definition;
    definition.flags |= extra_definition_flags;
    control_creation_data changed = {&definition, creation->text};
    return list_control_proc(control_message_create, window, id, &changed);
}

// ---------------------------------------------------------------- string-list box

struct string_list_colors {
    // normal is for selectable rows and unselectable for the others. selected is only a wish:
    // readable_text_color may replace it on the highlight.
    rgb_color normal, unselectable, selected;
};

// Rows name their owner's colours by a handle (slot + 1) into this table.
constexpr i32 STRING_LIST_COLOR_SLOTS = 64;
// Starts zeroed, with every slot free. Handle 1 is slot 0, which leaves handle 0 to mean no owner.
struct {
    std::array<string_list_colors, STRING_LIST_COLOR_SLOTS> colors;
    std::array<bool, STRING_LIST_COLOR_SLOTS> used;
} string_list_owners;

// A claimed slot keeps the interface colours as they are at this call; a row without a live owner
// asks for them again at each draw.
void default_string_list_colors(string_list_colors *colors)
{
    get_interface_color(&colors->normal, 0);
    get_interface_color(&colors->unselectable, 4);
    get_interface_color(&colors->selected, 7);
}

// Takes the lowest free slot and resets its colours, so those of an earlier owner do not show.
// When all 64 are taken the result is 0: the control still works, but its rows draw in the default
// colours and set_string_list_colors has no effect on it.
u32 new_string_list_owner()
{
    for (i32 i = 0; i < STRING_LIST_COLOR_SLOTS; i++)
        if (!string_list_owners.used[std::size_t(i)]) {
            string_list_owners.used[std::size_t(i)] = true;
            default_string_list_colors(&string_list_owners.colors[std::size_t(i)]);
            return u32(i + 1);
        }
    return 0;
}

// Handle 0 is refused before the subtraction, which would wrap to a huge index. A slot that has
// been given back also answers null.
const string_list_colors *string_list_owner(u32 handle)
{
    if (handle == 0 || handle > u32(STRING_LIST_COLOR_SLOTS) || !string_list_owners.used[handle - 1]) return nullptr;
    return &string_list_owners.colors[handle - 1];
}

// The owner data pointer holds the handle itself, not an address, and must not be followed. A null
// pointer reads as handle 0.
u32 owner_handle(dialog *window, i16 id)
{
    return u32(reinterpret_cast<uintptr_t>(get_list_item_owner_data(window, id)));
}

// The colours are looked up through the handle at each draw, so new owner colours show on rows
// added long before.
void draw_string_list_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size,
                          i16 font, u16 flags)
{
    if (!data || size < offsetof(string_list_row, text)) return;
    u32 handle;
    // Row data is plain bytes, so the handle is copied out of bytes 4 to 7, just before the text.
    std::memcpy(&handle, static_cast<const u8 *>(data) + 4, sizeof(handle));
    string_list_colors colors;
    if (const string_list_colors *owner = string_list_owner(handle)) colors = *owner;
    else default_string_list_colors(&colors);
    rgb_color selected_color = colors.selected;
    if (flags & ROW_SELECTED) {
        rgb_color fill;
        fill_selected_row(target, row, clip, &fill);
        selected_color = readable_text_color(&fill, &colors.selected);
    }
    // Selection is tested first, so a selected row takes the selected colour even when it is not
    // selectable.
    const rgb_color *color = (flags & ROW_SELECTED) ? &selected_color
                             : (flags & ROW_SELECTABLE) ? &colors.normal
                                                        : &colors.unselectable;
    char text[STRING_LIST_TEXT_SIZE];
    row_text(data, size, 8, text, sizeof(text));
    // A row with a height of its own was measured for wrapped text and is drawn wrapped; other
    // rows get one line, shortened to the row's width.
    if (flags & ROW_OWN_HEIGHT) {
        draw_text(target, nullptr, row, clip, font, -1, color, text, TEXT_WRAP, 0);
    } else {
        char shortened[MAXIMUM_TEXT_WORK];
        shorten_text_to_fit(font, text, -1, row->right - row->left, shortened, sizeof(shortened));
        draw_text(target, nullptr, row, clip, font, -1, color, shortened, 0, 0);
    }
}

// Refuses a row smaller than the whole record, so callers may read any field. Drawing is less
// strict and needs only the bytes before the text.
const string_list_row *string_row(list_box *list, i32 index)
{
    const void *data = nullptr;
    u16 size = 0;
    if (!get_list_row(list, index, &data, &size) || size < sizeof(string_list_row)) return nullptr;
    return static_cast<const string_list_row *>(data);
}

// ---------------------------------------------------------------- tag list

void draw_tag_list_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size,
                       i16 font, u16 flags)
{
    rgb_color color;
    get_interface_color(&color, (flags & ROW_SELECTED) ? 7 : 2);
    if (flags & ROW_SELECTED) {
        rgb_color fill;
        fill_selected_row(target, row, clip, &fill);
        // color is both the wish and the result; this works because the function returns by value.
        color = readable_text_color(&fill, &color);
    }
    // A row longer than the record carries a label that runs on past the
    // name (a screen's mark on it); it is shortened to the row's width.
    char label[STRING_LIST_TEXT_SIZE], shortened[MAXIMUM_TEXT_WORK];
    // Either way row_text stops at the row's own size; the last argument only limits how much of
    // the label is taken.
    row_text(data, size, 8, label, size > sizeof(tag_list_row) ? i32(sizeof(label)) : TAG_LIST_NAME_SIZE);
    shorten_text_to_fit(font, label, -1, row->right - row->left, shortened, sizeof(shortened));
    draw_text(target, nullptr, row, clip, font, -1, &color, shortened, 0, 0);
}

// ---------------------------------------------------------------- keyed text list

i16 row_key(const void *data, u16 size)
{
    // A row too short to hold a key counts as key 0.
    i16 key = 0;
    if (data && size >= sizeof(key)) std::memcpy(&key, data, sizeof(key));
    return key;
}

// Subtracted in 32 bits, so the widest gap, 32767 - (-32768) = 65535, does not wrap and turn the
// order round.
i32 compare_keys(const void *a, u16 size_a, const void *b, u16 size_b)
{
    return i32(row_key(a, size_a)) - i32(row_key(b, size_b));
}

void draw_keyed_text_row(bitmap *target, const rectangle *row, const rectangle *clip, const void *data, u16 size,
                         i16 font, u16 flags)
{
    bool selected = flags & ROW_SELECTED, selectable = flags & ROW_SELECTABLE;
    rgb_color color, fill;
    // An unselectable row keeps colour 4 even when selected. The highlight depends on selection
    // alone, so that colour too is then checked against the fill.
    get_interface_color(&color, selected && selectable ? 7 : selectable ? 3 : 4);
    if (selected) {
        fill_selected_row(target, row, clip, &fill);
        color = readable_text_color(&fill, &color);
    }
    char text[STRING_LIST_TEXT_SIZE];
    row_text(data, size, 2, text, sizeof(text));
    draw_text(target, nullptr, row, clip, font, -1, &color, text, 0, 0);
}

// Flags are only added, so those the list box already has stay. text_offset has to agree with what
// draw and compare read: 8 for string-list and tag rows, 2 for keyed rows.
void set_up_list(dialog *window, i16 id, list_draw_proc draw, list_compare_proc compare, u16 flags,
                 i16 text_offset)
{
    list_box *list = get_list_item_box(window, id);
    if (!list) return;
    list->draw = draw;
    list->compare = compare;
    list->flags |= flags;
    list->text_offset = text_offset;
}

}  // namespace

// ---------------------------------------------------------------- procedures

void register_list_based_controls()
{
    // The list accessors, and own_list through them, answer for a control of this kind only once
    // its procedure is registered, so this runs before the controls are used.
    register_list_based_control(string_list_control_proc);
    register_list_based_control(tag_list_control_proc);
    register_list_based_control(keyed_text_list_control_proc);
    register_list_based_control(chat_control_proc);
    register_list_based_control(player_list_control_proc);
}

uintptr_t string_list_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return create_on_list(window, id, data, 0);
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, id, data);
        // An item whose own procedure merely passes messages on to this one is left as the list
        // control set it up.
        if (!own_list(window, id, string_list_control_proc)) return result;
        // Its rows keep their wrapped heights.
        set_up_list(window, id, draw_string_list_row, compare_texts_at_byte_8,
                    LIST_BACKDROP | LIST_KEEP_SELECTION | LIST_OWN_HEIGHTS, 8);
        list_box *list = get_list_item_box(window, id);
        // Row heights are measured with the list's font when rows are added, so the font is set
        // before there are any.
        set_list_font(list, get_interface_font(0));
        list->maximum_rows = 0;
        // A handle already held is kept, so a repeated initialize does not use up a second slot.
        if (!owner_handle(window, id)) set_list_item_owner_data(window, id, reinterpret_cast<void *>(uintptr_t(new_string_list_owner())));
        return result;
    }
    case control_message_destroy: {
        // The item is being freed: the list_item is reached only through the data given.
        uintptr_t *private_data = static_cast<uintptr_t *>(data);
        // The slot is freed before the list control sees the message, while the list_item can
        // still be read. Handle 0 means no slot was claimed.
        if (private_data && *private_data) {
            u32 handle = u32(reinterpret_cast<uintptr_t>(reinterpret_cast<list_item *>(*private_data)->owner_data));
            if (handle && handle <= u32(STRING_LIST_COLOR_SLOTS)) string_list_owners.used[handle - 1] = false;
        }
        return list_control_proc(message, window, id, data);
    }
    default:
        return list_control_proc(message, window, id, data);
    }
}

uintptr_t tag_list_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        return create_on_list(window, id, data, TAG_LIST_KEEP_SELECTION);
    case control_message_initialize: {
        uintptr_t result = list_control_proc(message, window, id, data);
        if (!own_list(window, id, tag_list_control_proc)) return result;
        // The keep-selection bit already went in through the definition at create; these settings
        // need the list box itself.
        set_up_list(window, id, draw_tag_list_row, compare_texts_at_byte_8, LIST_TAKES_FOCUS, 8);
        get_list_item_box(window, id)->maximum_rows = 0;
        return result;
    }
    default:
        return list_control_proc(message, window, id, data);
    }
}

// The list control handles each message first, and its row limit is left alone, unlike in the
// other two controls.
uintptr_t keyed_text_list_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    uintptr_t result = list_control_proc(message, window, id, data);
    if (message == control_message_initialize && own_list(window, id, keyed_text_list_control_proc))
        set_up_list(window, id, draw_keyed_text_row, compare_keys, LIST_BACKDROP, 2);
    return result;
}

// ---------------------------------------------------------------- string-list box operations

i32 add_string_list_row(dialog *window, i16 item, const char *text, u32 value, bool selectable)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    if (!list) return NONE;
    string_list_row row = {};
    row.value = value;
    row.colors = owner_handle(window, item);
    copy_text_whole_characters(row.text, sizeof(row.text), text);
    i16 height = 0;
    // The scroll bar's width comes off whether or not the bar is showing, so the wrapping does not
    // depend on it: a box 200 wide with a bar of 16 wraps at 184.
    i32 width = list->bounds.right - list->bounds.left - list->scroll_bar_width;
    get_wrapped_text_height(row.text, list->font, -1, i16(width > 0 ? width : 0), &height);
    // A text that measures no height still gets one line, or at least 1 pixel, so that the row
    // takes up room.
    if (height <= 0) height = i16(get_font_line_height(list->font) > 0 ? get_font_line_height(list->font) : 1);
    return add_list_row(&row, sizeof(row), list, u16(height), selectable);
}

// Entry n becomes a row of value n, selectable only if bit n of the mask is set. With three
// entries and mask 0x5, rows 0 and 2 are added; add_all adds row 1 as well, unselectable. Rows
// already in the list stay.
void fill_string_list_control(dialog *window, i16 item, i16 string_list, u32 mask, bool add_all)
{
    if (!own_list(window, item, string_list_control_proc)) return;
    i32 count = string_list_count(string_list);
    for (i32 n = 0; n < count; n++) {
        // Rows past the mask's 32 bits are outside it.
        bool in_mask = n < 32 && (mask & (u32(1) << n));
        if (!add_all && !in_mask) continue;
        add_string_list_row(window, item, get_string_from_list(string_list, n), u32(n), in_mask);
    }
    redraw_dialog_item(window, item);
}

// Answers the row's value, not its index; the two differ once entries were left out or the list
// was sorted.
i32 get_string_list_selection(dialog *window, i16 item)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    i32 index = 0;
    if (!list || !find_selected_row(false, &index, list)) return NONE;
    const string_list_row *row = string_row(list, index);
    return row ? i32(row->value) : NONE;
}

// text must have room for STRING_LIST_TEXT_SIZE bytes and is left untouched when the answer is
// false.
bool get_string_list_row_text(dialog *window, i16 item, i32 row, char *text)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    const string_list_row *found = list ? string_row(list, row) : nullptr;
    if (!found || !text) return false;
    row_text(found, sizeof(string_list_row), 8, text, STRING_LIST_TEXT_SIZE);
    return true;
}

// Unselectable rows are passed over even if their value matches. The old selection is cleared only
// after a match is found, so a value that is not there changes nothing.
bool select_string_list_value(dialog *window, i16 item, u32 value)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    if (!list) return false;
    for (i32 i = 0; i < list->row_count; i++) {
        const string_list_row *row = string_row(list, i);
        if (row && row->value == value && (list->rows[i].flags & ROW_SELECTABLE)) {
            deselect_list_rows(list);
            select_list_row(true, i, list);
            redraw_dialog_item(window, item);
            return true;
        }
    }
    return false;
}

// Called in a loop with *row starting at 0 until it answers false. The search includes the row it
// starts from, so *row is left one past the row found: with rows 2 and 5 selected it goes 0, 3, 6.
// On failure *row keeps its value.
bool get_next_selected_string_list_text(dialog *window, i16 item, char *text, i32 *row)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    if (!list || !row || !text || *row < 0) return false;
    i32 index = *row;
    if (!find_selected_row(false, &index, list) || index < 0) return false;
    if (!get_string_list_row_text(window, item, index, text)) return false;
    *row = index + 1;
    return true;
}

// Removes the first match only. It returns at once because row and i no longer fit the list after
// the deletion.
void delete_string_list_value(dialog *window, i16 item, u32 value)
{
    list_box *list = own_list(window, item, string_list_control_proc);
    if (!list) return;
    for (i32 i = 0; i < list->row_count; i++) {
        const string_list_row *row = string_row(list, i);
        if (row && row->value == value) {
            delete_list_row(i, list);
            redraw_dialog_item(window, item);
            return;
        }
    }
}

void set_string_list_colors(dialog *window, i16 item, const rgb_color *normal, const rgb_color *unselectable,
                            const rgb_color *selected)
{
    if (!own_list(window, item, string_list_control_proc)) return;
    u32 handle = owner_handle(window, item);
    if (!string_list_owner(handle)) return;
    string_list_colors &colors = string_list_owners.colors[handle - 1];
    // Each call starts again from the defaults, so a null argument brings back the interface
    // colour, not the one set earlier.
    default_string_list_colors(&colors);
    if (normal) colors.normal = *normal;
    if (unselectable) colors.unselectable = *unselectable;
    if (selected) colors.selected = *selected;
    redraw_dialog_item(window, item);
}

// ---------------------------------------------------------------- tag list operations

void fill_tag_list(dialog *window, i16 item, tag group_tag, tag_list_filter_proc filter, void *data, bool selectable)
{
    list_box *list = own_list(window, item, tag_list_control_proc);
    if (!list) return;
    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = group_tag;
    // One array serves all calls, so a filter must not fill a tag list itself: that would
    // overwrite the handles this loop is still reading.
    static tag_handle handles[TAG_LIST_MAXIMUM_ROWS];
    i32 found = find_matching_tags(&pattern, handles, TAG_LIST_MAXIMUM_ROWS);
    // Keeps the loop inside the array if the count reported is larger than it.
    if (found > TAG_LIST_MAXIMUM_ROWS) found = TAG_LIST_MAXIMUM_ROWS;
    for (i32 i = 0; i < found; i++) {
        tag_info info;
        if (!get_tag_info(handles[i], &info)) continue;
        if (filter && !filter(handles[i], data)) continue;
        // The row records group and identifier instead of the handle; get_tag_list_selection finds
        // the tag again from these two.
        tag_list_row row = {};
        row.group_tag = info.group_tag;
        row.identifier = info.subgroup_tag;
        copy_text_whole_characters(row.name, sizeof(row.name), info.name);
        add_list_row(&row, sizeof(row), list, u16(list->default_row_height > 0 ? list->default_row_height : 1),
                     selectable);
    }
    redraw_dialog_item(window, item);
}

tag_handle get_tag_list_selection(dialog *window, i16 item)
{
    list_box *list = own_list(window, item, tag_list_control_proc);
    i32 index = 0;
    const void *data = nullptr;
    u16 size = 0;
    if (!list || !find_selected_row(false, &index, list) || !get_list_row(list, index, &data, &size) ||
        size < sizeof(tag_list_row))
        return NONE;
    const tag_list_row *row = static_cast<const tag_list_row *>(data);
    // Looked up afresh at each call, so the answer reflects the tags present now, not those
    // present when the list was filled.
    tag_handle handle = find_tag(row->group_tag, row->identifier);
    return handle;
}

// Case counts here, unlike in the list's order. Row names are cut to TAG_LIST_NAME_SIZE - 1 bytes,
// so a longer name never matches.
bool tag_list_contains_name(dialog *window, i16 item, const char *name)
{
    list_box *list = own_list(window, item, tag_list_control_proc);
    if (!list || !name) return false;
    for (i32 i = 0; i < list->row_count; i++) {
        char row_name[TAG_LIST_NAME_SIZE];
        row_text(list->rows[i].data, list->rows[i].size, 8, row_name, sizeof(row_name));
        if (std::strcmp(row_name, name) == 0) return true;
    }
    return false;
}

// Black or white, whichever stands out more, replaces a wish that falls short, and black wins a
// tie. One of them always reaches 4.5, because their two ratios multiply to 21 and the larger is
// at least about 4.58. On a grey of luminance 0.214, black gives about 5.3 and white about 4.0, so
// black is taken.
rgb_color readable_text_color(const rgb_color *background, const rgb_color *wanted)
{
    if (contrast(*background, *wanted) >= READABLE_CONTRAST) return *wanted;
    rgb_color black = {0, 0, 0, 0}, white = {65535, 65535, 65535, 0};
    return contrast(*background, black) >= contrast(*background, white) ? black : white;
}

// A null colour gives 1, the lowest ratio, as if both colours were the same.
double color_contrast(const rgb_color *a, const rgb_color *b)
{
    return a && b ? contrast(*a, *b) : 1;
}
