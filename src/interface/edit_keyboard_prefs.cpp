/*
 * Runs the keyboard settings dialog and supplies the two controls that let a pressed key stand for
 * a binding. edit_keyboard_preferences reads the sets into working copies, builds the dialog and
 * loops in run_editor; after each hit the fields are read back into the chosen set and checked for
 * clashes, and OK alone writes the copies out. In the dialog a key travels as text: key_name turns
 * a code into the string shown and key_code_named turns it back. The list control keeps whole
 * key_binding records in its rows instead, and resolves a clash at once by unassigning the other
 * row.
 */
#include "interface/edit_keyboard_prefs.h"

#include "dialogs/bitmap_text.h"
#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/fonts.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/simple_controls.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/interface_definition.h"
#include "world/collections.h"
#include "render/screen.h"

#include <cstring>

namespace {

constexpr const char *SOURCE = "edit_keyboard_prefs";
// Laid out in design units, so that it fills the screen it is on.
constexpr u32 EDITOR_DIALOG_FLAGS = DIALOG_DESIGN_UNITS | DIALOG_CENTRED;
// Stands in a list row for a binding without a named key; the dialog's own fields show empty text
// for the same case.
constexpr const char *UNASSIGNED_TEXT = "Unassigned";
constexpr const char *PRESS_A_KEY_TEXT = "Press A Key";
constexpr i16 DUPLICATE_KEY_MESSAGE = 0;

// The layout of the shown bindings, in design units of 1600 x 1200 (on a
// 640 x 480 screen: rows 17 pixels tall and 19 apart, fields 115 wide); the
// names' column is as wide as the widest name, measured in pixels, plus 5.
constexpr i32 DESIGN_WIDTH = 1600, DESIGN_HEIGHT = 1200;
constexpr i32 LAYOUT_LEFT = 30, LAYOUT_TOP = 30;
// ROW_PITCH counts from one row's top to the next, so 48 less the 43 of ROW_HEIGHT leaves a gap of
// 5 design units.
constexpr i32 NAME_MARGIN_PIXELS = 5, ROW_HEIGHT = 43, ROW_PITCH = 48, KEY_FIELD_WIDTH = 288, COLUMN_GAP = 8;
// The font a static text takes in a dialog in design units.
constexpr i16 NAME_FONT_CLASS = 0;

// Mouse words the editor always stores: the third, fourth, seventh and eighth.
constexpr struct {
    // Counted from zero, so {2, 6} puts 6 into the third word.
    i32 index;
    i16 value;
} EDITOR_MOUSE_WORDS[] = {{2, 6}, {3, 7}, {6, 0}, {7, 1}};

// The checkboxes and the flag each stands for.
constexpr struct {
    i16 item;
    u32 flag;
} MOUSE_CHECKBOXES[] = {
    {KEY_EDITOR_EDGE_SCROLLING_ITEM, MOUSE_EDGE_SCROLLING},
    {KEY_EDITOR_OPTION_4_ITEM, MOUSE_EDITOR_OPTION_4},
    {KEY_EDITOR_OPTION_8_ITEM, MOUSE_EDITOR_OPTION_8},
    {KEY_EDITOR_INVERT_LOOK_ITEM, MOUSE_INVERT_LOOK},
};

// The position of a string in this list is the key code it names, which is what lets key_name and
// key_code_named undo each other.
i16 key_name_list()
{
    return get_string_list('inkn');
}

// The name of a key code, NULL for a code the list does not name.
const char *key_name(u16 code)
{
    i16 list = key_name_list();
    if (code == UNASSIGNED_INPUT_CODE || i32(code) >= string_list_count(list)) return nullptr;
    return get_string_from_list(list, code);
}

// The code whose name is exactly the text, else unassigned.
u16 key_code_named(const char *text)
{
    i16 list = key_name_list();
    // Empty text is how a field shows an unassigned key, so it maps straight back without a
    // search. If two codes had the same name, the lower one would be returned.
    i32 count = string_list_count(list);
    if (!text || !text[0]) return UNASSIGNED_INPUT_CODE;
    // The second bound stops the search before the unassigned code, so that value can't be
    // returned as a match.
    for (i32 n = 0; n < count && n < i32(UNASSIGNED_INPUT_CODE); n++)
        if (std::strcmp(get_string_from_list(list, n), text) == 0) return u16(n);
    return UNASSIGNED_INPUT_CODE;
}

// A key that can clash with another: assigned and one the list names.
bool is_assigned_key(const key_binding &binding)
{
    return binding.device == INPUT_DEVICE_KEYBOARD && key_name(binding.code) != nullptr;
}

// Control messages about input carry a pointer to a record pointer, not the record itself. Either
// level may be null, so callers test the result before using it.
const action_queue_record *event_of(void *data)
{
    return data ? *static_cast<const action_queue_record *const *>(data) : nullptr;
}

// ---------------------------------------------------------------- the editor

struct shown_binding {
    i16 binding;  // index into the set's bindings
};

// The state of one visit to the editor. The two arrays are working copies owned by
// edit_keyboard_preferences, which frees them; chosen must stay a valid index into both. The shown
// list is built once and serves every set, so item n means the same binding index whichever set is
// chosen. duplicate holds the result of the last check_duplicates.
struct editor_state {
    input_definition *sets;     // five
    mouse_controls *controls;   // five
    i16 chosen;
    shown_binding shown[NUMBER_OF_KEY_BINDINGS];
    i16 shown_count;
    bool duplicate;
};

// The set the editor showed when it was last left; none before the first visit.
i16 remembered_set = NONE;

// Names and key fields alternate in the item numbers: shown binding 3 has its name at the first
// number plus 6 and its key at plus 7. Layout, filling and reading all rely on this pairing.
i16 name_item(i16 n) { return i16(KEY_EDITOR_FIRST_NAME_ITEM + 2 * n); }
i16 key_item(i16 n) { return i16(KEY_EDITOR_FIRST_NAME_ITEM + 2 * n + 1); }

const char *action_name(i16 action)
{
    return get_string_from_list(get_string_list('inan'), action);
}

// Design units to screen pixels: each edge is scaled once, so that items
// that meet in design units meet on the screen.
i16 screen_x(i32 design) { return i16(design * get_screen_width() / DESIGN_WIDTH); }
i16 screen_y(i32 design) { return i16(design * get_screen_height() / DESIGN_HEIGHT); }

// Creates the name and key items for each shown binding, so it must run before fill_from_set or
// read_into_set addresses them. A first pass measures the names, because both columns share the
// width of the widest one.
void lay_out_bindings(dialog *window, editor_state *state)
{
    const input_definition &set = state->sets[state->chosen];
    i16 font = get_interface_font(NAME_FONT_CLASS);
    i32 name_pixels = 0;
    for (i16 n = 0; n < state->shown_count; n++) {
        const char *name = action_name(set.bindings[state->shown[n].binding].action);
        i32 width = get_text_width(font, -1, name);
        if (width > name_pixels) name_pixels = width;
    }
    name_pixels += NAME_MARGIN_PIXELS;
    // The text keeps its size in pixels: its column, in design units, rounds up.
    const i32 screen_width = get_screen_width() > 0 ? get_screen_width() : DESIGN_WIDTH;
    // Adding screen_width - 1 rounds the division up, so the scaled column doesn't cut the widest
    // name. On a 640 pixel screen, a 100 pixel name plus the margin gives 105 * 1600 / 640 =
    // 262.5, taken as 263, which scales back to 105 pixels.
    const i32 name_width = (name_pixels * DESIGN_WIDTH + screen_width - 1) / screen_width;
    // The left column takes the odd one. Seven bindings give 4 rows: items 0 to 3 go left and 4 to
    // 6 go right, so item 5 lands in column 1, row 1.
    const i16 rows = i16((state->shown_count + 1) / 2);
    for (i16 n = 0; n < state->shown_count; n++) {
        const i16 column = n < rows ? 0 : 1, row = n < rows ? n : i16(n - rows);
        const i32 left = LAYOUT_LEFT + column * (name_width + KEY_FIELD_WIDTH + COLUMN_GAP);
        const i32 top = LAYOUT_TOP + row * ROW_PITCH;
        const i16 name_left = screen_x(left), key_left = screen_x(left + name_width);
        const i16 key_right = screen_x(left + name_width + KEY_FIELD_WIDTH);
        const i16 row_top = screen_y(top), row_bottom = screen_y(top + ROW_HEIGHT);
        rectangle name_bounds = {row_top, name_left, row_bottom, key_left};
        rectangle key_bounds = {row_top, key_left, row_bottom, key_right};
        const key_binding &binding = set.bindings[state->shown[n].binding];
        add_dialog_item(window, 'stat', name_item(n), &name_bounds, action_name(binding.action));
        const char *key = key_name(binding.code);
        add_dialog_item(window, 'keyb', key_item(n), &key_bounds, key ? key : "");
    }
}

// Three of the mouse options can be changed only while edge scrolling is ticked. This affects the
// controls alone: read_into_set stores their boxes whether enabled or not.
void enable_mouse_options(dialog *window)
{
    bool on = get_checkbox_state(window, KEY_EDITOR_EDGE_SCROLLING_ITEM);
    for (i16 item : {KEY_EDITOR_OPTION_4_ITEM, KEY_EDITOR_OPTION_8_ITEM, KEY_EDITOR_INVERT_LOOK_ITEM})
        set_dialog_item_enabled(window, item, on);
}

// Copies the chosen set into the dialog, the reverse of read_into_set. It must follow any change
// of chosen or of the set's contents, since the next hit reads the fields back and would otherwise
// overwrite the set with what was shown before.
void fill_from_set(dialog *window, const editor_state *state)
{
    const input_definition &set = state->sets[state->chosen];
    const mouse_controls &controls = state->controls[state->chosen];
    for (i16 n = 0; n < state->shown_count; n++) {
        const char *key = key_name(set.bindings[state->shown[n].binding].code);
        set_edit_text(window, key_item(n), key ? key : "");
    }
    set_checkbox_state(window, KEY_EDITOR_SET_OPTION_ITEM, set.flags & INPUT_DEFINITION_EDITOR_OPTION);
    for (const auto &box : MOUSE_CHECKBOXES) set_checkbox_state(window, box.item, controls.flags & box.flag);
    enable_mouse_options(window);
}

// Copies the dialog into the chosen set in memory; nothing is saved yet. Key codes are recovered
// from the field text, so a code that the name list lacks was shown as empty and comes back as
// unassigned.
void read_into_set(dialog *window, editor_state *state)
{
    input_definition &set = state->sets[state->chosen];
    mouse_controls &controls = state->controls[state->chosen];
    for (i16 n = 0; n < state->shown_count; n++) {
        char text[TEXT_BUFFER_SIZE] = {};
        get_edit_text(window, key_item(n), text, sizeof(text));
        set.bindings[state->shown[n].binding].code = key_code_named(text);
    }
    // Bits are set or cleared one at a time so that flags without a checkbox here keep their
    // values.
    for (const auto &box : MOUSE_CHECKBOXES) {
        if (get_checkbox_state(window, box.item)) controls.flags |= box.flag;
        else controls.flags &= ~box.flag;
    }
    if (get_checkbox_state(window, KEY_EDITOR_SET_OPTION_ITEM)) set.flags |= INPUT_DEFINITION_EDITOR_OPTION;
    else set.flags &= ~INPUT_DEFINITION_EDITOR_OPTION;
    for (const auto &word : EDITOR_MOUSE_WORDS) controls.words[word.index] = word.value;
}

// The first pair of shown bindings on one key, in binding order; unassigned
// keys clash with nothing.
bool find_duplicate(const editor_state *state, i16 *first, i16 *second)
{
    const input_definition &set = state->sets[state->chosen];
    for (i16 a = 0; a < state->shown_count; a++) {
        const key_binding &left = set.bindings[state->shown[a].binding];
        if (!is_assigned_key(left)) continue;
        // Starting after a tests each pair once. If bindings 4, 7 and 9 share a key, the result is
        // 4 and 7; the third shows up only after one of those is changed. The results are indices
        // into the set's bindings, not positions in the shown list.
        for (i16 b = i16(a + 1); b < state->shown_count; b++) {
            const key_binding &right = set.bindings[state->shown[b].binding];
            if (is_assigned_key(right) && right.code == left.code) {
                *first = state->shown[a].binding;
                *second = state->shown[b].binding;
                return true;
            }
        }
    }
    return false;
}

// Works from the set and not from the fields, so read_into_set or fill_from_set has to bring the
// two into step first. The message item is written in both cases, which clears an old warning once
// the clash is gone.
void check_duplicates(dialog *window, editor_state *state)
{
    i16 first = NONE, second = NONE;
    state->duplicate = find_duplicate(state, &first, &second);
    char message[STATIC_TEXT_SIZE] = {};
    if (state->duplicate) {
        const input_definition &set = state->sets[state->chosen];
        const char *key = key_name(set.bindings[first].code);
        // The order matters to the message template: the key's name, then the action of the
        // earlier binding, then that of the later one.
        tag_text_argument arguments[] = {{key ? key : "", 0},
                                         {action_name(set.bindings[first].action), 0},
                                         {action_name(set.bindings[second].action), 0}};
        format_tag_text(message, sizeof(message), get_string_from_list(get_string_list('inps'), DUPLICATE_KEY_MESSAGE),
                        arguments, 3);
    }
    set_static_text(window, KEY_EDITOR_MESSAGE_ITEM, message);
    set_dialog_item_enabled(window, KEY_EDITOR_OK_ITEM, !state->duplicate);
}

void fill_set_list(dialog *window, const editor_state *state)
{
    // Each row carries its set number as its value, and the chosen set is then selected by that
    // value.
    for (i16 n = 0; n < NUMBER_OF_KEYBOARD_SETS; n++)
        add_string_list_row(window, KEY_EDITOR_SETS_ITEM, state->sets[n].name, u32(n), true);
    select_string_list_value(window, KEY_EDITOR_SETS_ITEM, u32(state->chosen));
}

bool is_checkbox(i16 item)
{
    if (item == KEY_EDITOR_SET_OPTION_ITEM) return true;
    for (const auto &box : MOUSE_CHECKBOXES)
        if (box.item == item) return true;
    return false;
}

// Looks for the window among the open dialogs by address, so a pointer to a dialog that has
// already gone is compared but not read through.
bool still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

// Runs the dialog until OK with a write (true) or Cancel.
bool run_editor(dialog *window, editor_state *state)
{
    for (;;) {
        i16 hit = run_modal_dialog(window);
        // Leaving here skips the read below, and the caller then drops the working copies, so
        // edits made in any set during this visit are discarded.
        if (hit == NONE || !still_open(window) || hit == KEY_EDITOR_CANCEL_ITEM) return false;
        // The box is flipped before the set is read, so that the set receives the new state and
        // not the one before the click.
        if (is_checkbox(hit)) set_checkbox_state(window, hit, !get_checkbox_state(window, hit));
        // chosen still names the set on display at this point, even if the hit was a pick of
        // another one. Its fields are therefore kept before the switch below replaces them.
        read_into_set(window, state);
        check_duplicates(window, state);
        switch (hit) {
        case KEY_EDITOR_EDGE_SCROLLING_ITEM:
            enable_mouse_options(window);
            break;
        case KEY_EDITOR_SETS_ITEM: {
            i32 picked = get_string_list_selection(window, KEY_EDITOR_SETS_ITEM);
            if (picked == state->chosen) break;
            // A set with a clash is not left: its bindings would be lost.
            if (state->duplicate || picked < 0 || picked >= NUMBER_OF_KEYBOARD_SETS) {
                // The list already highlights the refused pick, so the highlight is put back on
                // the set whose fields are still shown.
                select_string_list_value(window, KEY_EDITOR_SETS_ITEM, u32(state->chosen));
                break;
            }
            state->chosen = i16(picked);
            fill_from_set(window, state);
            check_duplicates(window, state);
            break;
        }
        case KEY_EDITOR_DEFAULTS_ITEM:
            // Replaces only the chosen set's working copy. The refill that follows is needed, or
            // the next hit would read the old fields back over the defaults.
            keyboard_set_defaults(&state->sets[state->chosen], &state->controls[state->chosen], state->chosen);
            fill_from_set(window, state);
            check_duplicates(window, state);
            break;
        case KEY_EDITOR_OK_ITEM:
            // Tested again here so that writing doesn't depend on the OK button being disabled.
            if (state->duplicate) break;
            // All the sets are written, including those edited earlier in the visit and then
            // switched away from. The chosen one also becomes the set in use.
            write_keyboard_sets(state->sets, state->controls, state->chosen);
            select_keyboard_set(state->chosen);
            return true;
        default:
            break;
        }
    }
}

}  // namespace

// Returns true only when OK wrote the sets; cancelling, a failed allocation or a dialog that can't
// be created all give false.
bool edit_keyboard_preferences()
{
    editor_state state = {};
    const std::size_t sets_size = sizeof(input_definition) * NUMBER_OF_KEYBOARD_SETS;
    const std::size_t controls_size = sizeof(mouse_controls) * NUMBER_OF_KEYBOARD_SETS;
    state.sets = static_cast<input_definition *>(allocate_pointer(sets_size));
    if (!state.sets) {
        report_error(error_out_of_memory, SOURCE, __LINE__,
                     "not enough memory to allocate %d bytes for input definitions!", i32(sets_size));
        return false;
    }
    state.controls = static_cast<mouse_controls *>(allocate_pointer(controls_size));
    if (!state.controls) {
        dispose_pointer(state.sets);
        report_error(error_out_of_memory, SOURCE, __LINE__, "not enough memory to allocate %d bytes for mouse controls!",
                     i32(controls_size));
        return false;
    }
    // Cleared before reading, so that anything the read leaves untouched is zero and not stray
    // memory.
    std::memset(state.sets, 0, sets_size);
    std::memset(state.controls, 0, controls_size);
    read_keyboard_sets(state.sets, state.controls);

    i16 current = get_current_set_number();
    // Brought into range first, because current is also the index of the fallback layout below.
    if (current < 0 || current >= NUMBER_OF_KEYBOARD_SETS) current = 0;
    state.chosen = remembered_set >= 0 && remembered_set < NUMBER_OF_KEYBOARD_SETS ? remembered_set : current;

    // The shown bindings come from the current set; every set is shown through them.
    const input_definition *layout = get_current_input_definition();
    if (!layout) layout = &state.sets[current];
    // Tests each binding once, so shown_count can't exceed the size of the shown array. Bindings
    // that aren't flagged as shown, or belong to another device, get no field and play no part in
    // the clash check.
    for (i16 b = 0; b < NUMBER_OF_KEY_BINDINGS; b++) {
        const key_binding &binding = layout->bindings[b];
        if ((binding.flags & KEY_BINDING_SHOWN) && binding.device == INPUT_DEVICE_KEYBOARD)
            state.shown[state.shown_count++].binding = b;
    }

    bool written = false;
    if (dialog *window = new_dialog('kepd', nullptr, nullptr, NONE, EDITOR_DIALOG_FLAGS)) {
        set_dialog_background(window, get_collection('incp'), 0);
        set_dialog_default_item(window, KEY_EDITOR_OK_ITEM);
        set_dialog_cancel_item(window, KEY_EDITOR_CANCEL_ITEM);
        lay_out_bindings(window, &state);
        fill_set_list(window, &state);
        fill_from_set(window, &state);
        // The set's own option is stored only: its box keeps the bit, unseen.
        set_dialog_item_enabled(window, KEY_EDITOR_SET_OPTION_ITEM, false);
        set_dialog_item_visible(window, KEY_EDITOR_SET_OPTION_ITEM, false);
        check_duplicates(window, &state);
        if (state.shown_count > 0) set_dialog_focus(window, key_item(0));
        written = run_editor(window, &state);
        // Kept after Cancel as well as OK, so the next visit opens on the set last looked at.
        remembered_set = state.chosen;
        // The loop can also end because the dialog was closed elsewhere, in which case it must not
        // be deleted a second time.
        if (still_open(window)) delete_dialog(window);
    }
    dispose_pointer(state.controls);
    dispose_pointer(state.sets);
    return written;
}

// ---------------------------------------------------------------- 'keyb'

uintptr_t key_control_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        // The names are looked up now so that the first key finds them loaded.
        key_name_list();
        return edit_text_control_proc(message, window, id, data);
    case control_message_key: {
        const action_queue_record *event = event_of(data);
        const char *name = event ? key_name(event->key_code) : nullptr;
        // A key without a name couldn't be turned back into a code, so it is left unhandled and
        // the field keeps its text.
        if (!name) return 0;
        set_edit_text(window, id, name);
        focus_next_dialog_item(window, true);
        return 1;
    }
    case control_message_click: {
        // The text is never edited by the pointer: a press only takes the focus.
        const action_queue_record *event = event_of(data);
        if (event && test_action_bit(event, primary_button)) set_dialog_focus(window, id);
        return 0;
    }
    default:
        return edit_text_control_proc(message, window, id, data);
    }
}

// ---------------------------------------------------------------- 'kbls'

namespace {

// Gives callers a private copy of the row with both strings forcibly ended, so drawing and
// comparing can't run past the buffers. A null or undersized row gives false and leaves the output
// as it was.
bool read_row(const void *data, u16 size, key_bindings_list_row *row)
{
    if (!data || size < sizeof(key_bindings_list_row)) return false;
    std::memcpy(row, data, sizeof(*row));
    row->text[KEY_BINDINGS_TEXT_SIZE - 1] = 0;
    row->key_name[KEY_BINDINGS_TEXT_SIZE - 1] = 0;
    return true;
}

// Draws the action's text on the left and its key from key_column on. A selected row shows the
// prompt in place of its key, since it is waiting for one.
void draw_key_bindings_row(bitmap *target, const rectangle *area, const rectangle *clip, const void *data, u16 size,
                           i16 font, u16 flags)
{
    key_bindings_list_row row;
    if (!read_row(data, size, &row)) return;
    const bool selected = flags & ROW_SELECTED;
    rgb_color color;
    if (selected) {
        // Opaque, with a text colour that reads on it, as every list's selected row.
        rgb_color fill;
        get_interface_color(&fill, 6);
        fill_bitmap_rectangle(target, &fill, area, clip, 0, nullptr);
        get_interface_color(&color, 7);
        color = readable_text_color(&fill, &color);
    } else {
        get_interface_color(&color, (flags & ROW_SELECTABLE) ? 3 : 4);
    }
    rectangle text_area = *area;
    i16 key_left = i16(area->left + (row.key_column > 0 ? row.key_column : 0));
    // Keeps both text areas from turning inside out. With a row from 10 to 210, a column of 120
    // puts the key at 130, while a column of 300 is held at 210 and leaves the key no width.
    if (key_left > area->right) key_left = area->right;
    text_area.right = key_left;
    draw_text(target, nullptr, &text_area, clip, font, -1, &color, row.text, 0, 0);
    rectangle key_area = *area;
    key_area.left = key_left;
    draw_text(target, nullptr, &key_area, clip, font, -1, &color, selected ? PRESS_A_KEY_TEXT : row.key_name, 0, 0);
}

// Orders rows by action text without regard to case. Rows too short to read fall back to the
// difference in size.
i32 compare_key_bindings_rows(const void *a, u16 size_a, const void *b, u16 size_b)
{
    key_bindings_list_row left, right;
    if (!read_row(a, size_a, &left) || !read_row(b, size_b, &right)) return i32(size_a) - i32(size_b);
    return compare_strings_case_insensitive(left.text, right.text);
}

// Checks the item's procedure before fetching its box, so that rows of some other kind of list
// aren't read as key bindings.
list_box *own_key_list(dialog *window, i16 id)
{
    dialog_item *item = find_dialog_item(window, id);
    if (!item || item->procedure != key_bindings_list_proc) return nullptr;
    return get_list_item_box(window, id);
}

// Changes a copy of the row and stores it back, keeping the binding's code and the displayed name
// in step. An unreadable row is skipped.
void set_row_key(list_box *list, i32 index, u16 code, const char *name)
{
    const void *data = nullptr;
    u16 size = 0;
    key_bindings_list_row row;
    if (!get_list_row(list, index, &data, &size) || !read_row(data, size, &row)) return;
    row.binding.code = code;
    std::memset(row.key_name, 0, sizeof(row.key_name));
    copy_text_whole_characters(row.key_name, sizeof(row.key_name), name);
    set_list_row(list, index, &row);
}

// The selected row takes the key; every other row on that key is unassigned.
bool take_key(dialog *window, i16 id, const action_queue_record *event)
{
    list_box *list = own_key_list(window, id);
    i32 selected = 0;
    // Every check comes before the first change, so a false result means that no row was altered.
    if (!list || !event || !find_selected_row(false, &selected, list) || selected < 0) return false;
    const char *name = key_name(event->key_code);
    if (!name) return false;
    const void *data = nullptr;
    u16 size = 0;
    key_bindings_list_row taking;
    if (!get_list_row(list, selected, &data, &size) || !read_row(data, size, &taking)) return false;
    for (i32 i = 0; i < list->row_count; i++) {
        key_bindings_list_row other;
        if (i == selected || !get_list_row(list, i, &data, &size) || !read_row(data, size, &other)) continue;
        // Codes clash only within one device. If row 0 is on code 30 and row 2 is selected,
        // pressing 30 leaves row 0 unassigned and gives row 2 the key.
        if (other.binding.device == taking.binding.device && other.binding.code == event->key_code)
            set_row_key(list, i, UNASSIGNED_INPUT_CODE, UNASSIGNED_TEXT);
    }
    set_row_key(list, selected, event->key_code, name);
    // With the selection gone, the row shows its new key instead of the prompt, and a further key
    // press isn't taken until a row is selected again.
    deselect_list_rows(list);
    redraw_dialog_item(window, id);
    focus_next_dialog_item(window, true);
    return true;
}

}  // namespace

// A list control with its own row format. Keys go to take_key first; one it refuses, for want of a
// selected row or a name, gets the list's usual handling.
uintptr_t key_bindings_list_proc(i16 message, dialog *window, i16 id, void *data)
{
    switch (message) {
    case control_message_create:
        key_name_list();
        return list_control_proc(message, window, id, data);
    case control_message_initialize: {
        // The ordinary list set-up runs first, and the drawing, ordering and focus behaviour are
        // then replaced on the box it leaves.
        uintptr_t result = list_control_proc(message, window, id, data);
        if (list_box *list = own_key_list(window, id)) {
            list->draw = draw_key_bindings_row;
            list->compare = compare_key_bindings_rows;
            list->flags |= LIST_TAKES_FOCUS;
            i16 height = get_font_line_height(get_interface_font(0));
            list->default_row_height = height > 0 ? height : 1;
        }
        return result;
    }
    case control_message_key:
        if (take_key(window, id, event_of(data))) return 1;
        return list_control_proc(message, window, id, data);
    default:
        return list_control_proc(message, window, id, data);
    }
}

// Copies the binding into a new row and returns the row's index, or NONE if the item isn't a key
// list or there is no binding. key_column is the pixel offset of the key from the row's left edge.
i32 add_key_bindings_list_row(dialog *window, i16 item, const key_binding *binding, const char *text, i16 key_column,
                               bool selectable)
{
    list_box *list = own_key_list(window, item);
    if (!list || !binding) return NONE;
    key_bindings_list_row row = {};
    row.binding = *binding;
    row.key_column = key_column;
    copy_text_whole_characters(row.text, sizeof(row.text), text);
    const char *name = key_name(binding->code);
    copy_text_whole_characters(row.key_name, sizeof(row.key_name), name ? name : UNASSIGNED_TEXT);
    i32 index = add_list_row(&row, sizeof(row), list, u16(list->default_row_height > 0 ? list->default_row_height : 1),
                             selectable);
    redraw_dialog_item(window, item);
    return index;
}

// Reads back a row with whatever key it now holds. The tests stop at the first failure, and out is
// written only when the result is true.
bool get_key_bindings_list_row(dialog *window, i16 item, i32 row, key_bindings_list_row *out)
{
    list_box *list = own_key_list(window, item);
    const void *data = nullptr;
    u16 size = 0;
    return list && out && get_list_row(list, row, &data, &size) && read_row(data, size, out);
}

// Each procedure is registered under the control it builds on and passes unhandled messages to.
void register_key_binding_controls()
{
    register_edit_based_control(key_control_proc);
    register_list_based_control(key_bindings_list_proc);
}
