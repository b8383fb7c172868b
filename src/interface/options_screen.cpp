/*
 * Runs the modal options screen on copies of the preferences, so edits held there vanish unless
 * they are written at the end. run_options_screen loads the copies, opens the backdrop, title,
 * tabs and one page, and loops until a hit handler changes the shared result. Some handlers edit
 * options_state at once; other settings stay in the page's controls until apply_options_page
 * collects them, which must happen before the page is deleted. save_copies then writes the
 * records, but an accepted display mode is stored as soon as the player confirms it.
 */
#include "interface/options_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/slider.h"
#include "foundation/errors.h"
#include "foundation/preferences.h"
#include "foundation/string_lists.h"
#include "foundation/system.h"
#include "interface/edit_keyboard_prefs.h"
#include "interface/game_preferences.h"
#include "interface/input_devices.h"
#include "interface/interface_definition.h"
#include "interface/keyboard_configurations.h"
#include "world/collections.h"
#include "render/display_devices.h"
#include "render/opengl_state.h"
#include "render/screen.h"
#include "sound/movies.h"
#include "sound/sound_manager.h"

// Left null, it makes allocate_copy use allocate_pointer. The blocks are released with
// dispose_pointer either way, so a replacement must return memory that dispose_pointer accepts. It
// may return null, which closes the keyboard and mouse pages.
void *(*options_allocate)(std::size_t size) = nullptr;
// Called with false before the dialogs open and with true after the loop ends. While it is null,
// dispose_main_menu and open_main_menu are called instead.
void (*options_main_menu)(bool open) = nullptr;

namespace {

const char *const SOURCE = "options_screen";

// Every background is fitted to its dialog, as the title's is: the art may
// be drawn at any size, and a small picture drawn as it stands would leave
// a speck at its dialog's corner.
constexpr u32 BACKDROP_FLAGS = 1280 | DIALOG_FIT_BACKGROUND;
constexpr u32 TITLE_FLAGS = 0x100500;
constexpr u32 PAGE_FLAGS = 769 | DIALOG_FIT_BACKGROUND;
constexpr i32 TITLE_FADE_DELAY = 30;
constexpr i16 OPENING_SOUND = 3, CLOSING_SOUND = 4;

// Strings of the options list 'tits'.
enum : i16 {
    RESET_CONTROLS_TITLE = 0,
    RESET_CONTROLS_QUESTION = 1,
    DISPLAY_CHANGE_TITLE = 2,
    DISPLAY_CHANGE_QUESTION = 3,
    KEY_SET_TITLE = 4,
    KEY_SET_QUESTION = 5,
    UNASSIGNED_KEY = 6,
    EDIT_KEYS_LABEL = 7,
};

// Item numbers count within one dialog, so the same number serves several pages: 7 is the reset
// button on the keyboard page, a wheel box on the mouse page and the hidden box on the sound page.
// They have to match the dialog resources.
enum : i16 {
    KEYBOARD_FIRST_SET = 3,  // check boxes 3..5: sets 0..2
    KEYBOARD_SET_COUNT = 3,
    KEYBOARD_RESET = 7,
    KEYBOARD_EDIT = OPTIONS_EDIT_KEYS_ITEM,
    KEYBOARD_LIST = 6969,

    MOUSE_SPEED = 2,
    MOUSE_EDGE_SCROLLING_BOX = 3,
    MOUSE_OPTION_4_BOX = 4,
    MOUSE_OPTION_8_BOX = 5,
    MOUSE_INVERT_BOX = 6,
    MOUSE_WHEEL_ZOOMS_BOX = 7,
    MOUSE_FIRST_ROW_ITEM = 10,
    MOUSE_LAST_ROW_ITEM = 32,
    MOUSE_WHEEL_KEYS_BOX = 33,
    MOUSE_RESET = 34,
    MINIMUM_MOUSE_SPEED = 1,

    DISPLAY_APPLY = 5,
    DISPLAY_32_BIT = 8,
    DISPLAY_MODES = 1098,
    DISPLAY_DEVICES = 1099,

    GRAPHICS_MODEL_DETAIL = 6,
    GRAPHICS_TEXTURE_DETAIL = 8,
    GRAPHICS_GAMMA = 11,
    GRAPHICS_FIRST_BIT_BOX = 12,  // 12..19: option bits 0..7
    GRAPHICS_COMPRESSION_BOX = 12,
    GRAPHICS_PN_TRIANGLES_BOX = 18,
    GRAPHICS_LOCK_BOX = 19,
    GRAPHICS_LOCK_TEXT = 21,
    GRAPHICS_ADAPTIVE_DETAIL_BOX = 25,
    GRAPHICS_LOCK_TEXT_AGAIN = 26,
    GRAPHICS_DETAIL_TEXTURES_BOX = 30,

    SOUND_VOLUME = 4,
    SOUND_FIRST_BOX = 5,  // 5..7: sound flag bits 0x1, 0x2, 0x4
    SOUND_STORED_ONLY_BOX = 7,
};

constexpr u16 OPTION_PN_TRIANGLES = 0x40, OPTION_LOCK = 0x80, OPTION_ADAPTIVE_DETAIL = 0x100,
              OPTION_DETAIL_TEXTURES = 0x200;
// Bits 0 to 9, which the graphics page shows as boxes. Higher bits of the stored word pass through
// the page unchanged.
constexpr u16 PAGE_OPTION_BITS = 0x3FF;
// The gamma slider shows 256 - gamma; the display takes gamma within these.
constexpr i16 MINIMUM_GAMMA = 128, MAXIMUM_GAMMA = 341, FULL_BRIGHTNESS = 256;
constexpr u16 FULL_VOLUME = 256;
constexpr u16 SOUND_PAGE_FLAGS = 0x7;

// The loop runs while the value is options_running. Done and an applied display mode both lead to
// save_copies; a cancel does not, nor does a quit request that leaves the value at running.
enum options_result : i16 { options_running, options_done, options_cancelled, options_display_applied };

// Hit handlers receive just a window and an item number, so whatever they share lives here. It is
// cleared at the start of each run, which means pointers from an earlier run must be released
// before then.
struct options_state_data {
    options_result result;
    i16 page;
    dialog *backdrop, *title, *tabs, *page_dialog;

    display_options options;
    screen_preference_data screen;
    game_preferences *game;

    // Either both arrays exist or both pointers are null; input_copies_exist tests this. The
    // keyboard and mouse pages index them without a check of their own.
    input_definition *sets;  // the five binding sets, with their mouse controls
    mouse_controls *controls;
    i16 selected_set;

    u16 volume;
    u16 sound_flags;

    // The display page's choice, and the pair it started from.
    i16 chosen_device, chosen_mode;
    i16 shown_device, shown_mode;
    // The size the player last picked, or the one first shown. It stays as it is when a refill
    // settles for another size, so going back to the first device finds the wanted size again.
    i16 chosen_width, chosen_height;
};

options_state_data options_state = {};

const char *options_string(i16 n)
{
    i16 list = get_string_list('tits');
    return list == NONE ? "" : get_string_from_list(list, n);
}

bool ask(i16 title, i16 question)
{
    // The question is passed as an argument to "%s", so a percent sign in the string list is
    // printed and not read as a format.
    return show_yes_no_alert(options_string(title), "%s", options_string(question)) == 1;
}

void set_background(dialog *window, tag collection_tag)
{
    i16 collection = get_collection(collection_tag);
    // A missing window or collection leaves the dialog as it is, so callers can pass the result of
    // new_dialog straight on.
    if (window && collection != NONE) set_dialog_background(window, collection, 0);
}

// A page's own button art; without its collection the item keeps the interface's.
void set_picture(dialog *window, i16 item, tag collection_tag)
{
    i16 collection = get_collection(collection_tag);
    if (window && collection != NONE) set_button_picture(window, item, collection, 0);
}

// The backdrops are pictures only: whatever items their resource brings must
// not take the pointer or the keyboard from the tabs and pages over them.
void make_inert(dialog *window)
{
    if (!window) return;
    for (dialog_item *item = window->items; item; item = item->next) {
        set_dialog_item_enabled(window, item->id, false);
        set_dialog_item_visible(window, item->id, false);
    }
    // The focus is dropped separately, because an item that held it before being disabled could
    // otherwise go on holding it.
    if (get_dialog_focus(window) != NONE) set_dialog_focus(window, NONE);
}

void toggle_checkbox(dialog *window, i16 item)
{
    set_checkbox_state(window, item, !get_checkbox_state(window, item));
}

bool input_copies_exist()
{
    return options_state.sets && options_state.controls;
}

void clear_list(dialog *window, i16 item)
{
    // The pages clear a list before filling it again; without this the old rows would stay above
    // the new ones.
    i32 rows = get_list_item_row_count(window, item);
    if (rows > 0) delete_list_item_rows(window, item, rows, 0);
}

// ---------------------------------------------------------------- keyboard

void fill_binding_list(dialog *window)
{
    clear_list(window, KEYBOARD_LIST);
    const input_definition &set = options_state.sets[options_state.selected_set];
    i16 action_names = get_string_list('inan'), key_names = get_string_list('inkn');
    for (i32 i = 0; i < NUMBER_OF_KEY_BINDINGS; i++) {
        const key_binding &binding = set.bindings[i];
        if (!(binding.flags & KEY_BINDING_SHOWN) || binding.device != INPUT_DEVICE_KEYBOARD) continue;
        // The code is checked against the length of the name list before it serves as an index. A
        // code beyond the list is shown as unassigned, just like a binding without a key.
        const char *key = binding.code == UNASSIGNED_INPUT_CODE || key_names == NONE ||
                                  i32(binding.code) >= string_list_count(key_names)
                              ? options_string(UNASSIGNED_KEY)
                              : get_string_from_list(key_names, binding.code);
        char text[STRING_LIST_TEXT_SIZE];
        std::snprintf(text, sizeof(text), "%s: %s", get_string_from_list(action_names, binding.action), key);
        // The row's value is the binding's index in the set, not the row number. The two differ
        // once a binding is skipped: if binding 0 is hidden, the first row carries 1.
        add_string_list_row(window, KEYBOARD_LIST, text, u32(i), true);
    }
}

void show_keyboard_set(dialog *window)
{
    // The three boxes act as radio buttons. A selected set above 2 matches none of them and leaves
    // all three clear, while the list still shows its bindings.
    for (i16 n = 0; n < KEYBOARD_SET_COUNT; n++)
        set_checkbox_state(window, i16(KEYBOARD_FIRST_SET + n), n == options_state.selected_set);
    fill_binding_list(window);
}

void keyboard_page_hit(dialog *window, i16 item)
{
    if (item >= KEYBOARD_FIRST_SET && item < KEYBOARD_FIRST_SET + KEYBOARD_SET_COUNT) {
        i16 n = i16(item - KEYBOARD_FIRST_SET);
        // The number changes only after a yes. The refresh that follows runs either way, so after
        // a no the mark stays on the old set.
        if (n != options_state.selected_set && ask(KEY_SET_TITLE, KEY_SET_QUESTION)) options_state.selected_set = n;
        show_keyboard_set(window);
    } else if (item == KEYBOARD_RESET) {
        if (ask(KEY_SET_TITLE, KEY_SET_QUESTION)) {
            i16 n = options_state.selected_set;
            // The defaults are written to a throwaway copy of the mouse controls, so resetting the
            // keys leaves the set's wheel, scrolling and invert flags alone. The reset on the
            // mouse page passes the real controls.
            mouse_controls controls = options_state.controls[n];
            keyboard_set_defaults(&options_state.sets[n], &controls, n);
        }
        show_keyboard_set(window);
    } else if (item == KEYBOARD_EDIT) {
        // The editor writes the record itself: after its OK the copies are
        // read again, so that Done does not put the keys it replaced back.
        // Cancel wrote nothing, and the copies stay as they were.
        if (edit_keyboard_preferences()) {
            read_keyboard_sets(options_state.sets, options_state.controls);
            i16 current = get_current_set_number();
            options_state.selected_set = current >= 0 && current < NUMBER_OF_KEYBOARD_SETS ? current : 0;
        }
        show_keyboard_set(window);
    }
}

void open_keyboard_page(dialog *window)
{
    set_background(window, 'OKLi');
    for (i16 n = 0; n < KEYBOARD_SET_COUNT; n++) set_picture(window, i16(KEYBOARD_FIRST_SET + n), 'ICkB');
    set_picture(window, KEYBOARD_RESET, 'OKB1');
    set_picture(window, KEYBOARD_EDIT, 'OKB1');
    // With no label in the list, the button keeps the text it already has.
    if (const char *label = options_string(EDIT_KEYS_LABEL); label[0]) set_button_text(window, KEYBOARD_EDIT, label);
    set_list_item_compare_proc(window, KEYBOARD_LIST, nullptr);
    show_keyboard_set(window);
    set_dialog_focus(window, KEYBOARD_LIST);
}

// ---------------------------------------------------------------- mouse

// The binding a row of mouse buttons assigns: row 0 the first action, the
// rows after it two further on.
i16 mouse_row_action(i16 item)
{
    // Each row spans four item numbers. Item 18 gives (18 - 10) / 4 = 2 and so action 4; item 30
    // gives row 5 and action 7. Actions 1 and 2 have no row on this page.
    i16 row = i16((item - MOUSE_FIRST_ROW_ITEM) / 4);
    return row == 0 ? 0 : i16(row + 2);
}

// The input code of a column's button: left, right, then middle.
u16 mouse_column_code(i16 item)
{
    // The column is the remainder within the row: item 20 gives (20 - 10) % 4 = 2, the third
    // button. This relies on the button codes being consecutive.
    return u16(MOUSE_CODE_BUTTON_1 + (item - MOUSE_FIRST_ROW_ITEM) % 4);
}

bool is_mouse_row_item(i16 item)
{
    // The fourth number of a row, such as 13 or 17, is no button. The last item, 32, passes
    // because 22 % 4 is 2.
    return item >= MOUSE_FIRST_ROW_ITEM && item <= MOUSE_LAST_ROW_ITEM && (item - MOUSE_FIRST_ROW_ITEM) % 4 != 3;
}

void show_mouse_page(dialog *window)
{
    const input_definition &set = options_state.sets[options_state.selected_set];
    u32 flags = options_state.controls[options_state.selected_set].flags;
    i32 speed = set.mouse_look_speed;
    // A stored speed outside the slider's range is shown at the nearer end. The slider's value is
    // written back on the next hit or when the page is left, so the copy then holds the limited
    // speed.
    if (speed < MINIMUM_MOUSE_SPEED) speed = MINIMUM_MOUSE_SPEED;
    if (speed > MAXIMUM_MOUSE_LOOK_SPEED) speed = MAXIMUM_MOUSE_LOOK_SPEED;
    set_slider_range(window, MOUSE_SPEED, MINIMUM_MOUSE_SPEED, MAXIMUM_MOUSE_LOOK_SPEED);
    set_slider_value(window, MOUSE_SPEED, speed);
    set_checkbox_state(window, MOUSE_EDGE_SCROLLING_BOX, flags & MOUSE_EDGE_SCROLLING);
    set_checkbox_state(window, MOUSE_OPTION_4_BOX, flags & MOUSE_EDITOR_OPTION_4);
    set_checkbox_state(window, MOUSE_OPTION_8_BOX, flags & MOUSE_EDITOR_OPTION_8);
    set_checkbox_state(window, MOUSE_INVERT_BOX, flags & MOUSE_INVERT_LOOK);
    set_checkbox_state(window, MOUSE_WHEEL_ZOOMS_BOX, flags & MOUSE_WHEEL_ZOOMS);
    set_checkbox_state(window, MOUSE_WHEEL_KEYS_BOX, flags & MOUSE_WHEEL_AS_KEYS);
    for (i16 item = MOUSE_FIRST_ROW_ITEM; item <= MOUSE_LAST_ROW_ITEM; item++) {
        if (!is_mouse_row_item(item)) continue;
        const key_binding &binding = set.bindings[mouse_row_action(item)];
        // A mark needs both the mouse as device and this column's code. An action bound to a key,
        // or to nothing, shows an empty row.
        set_checkbox_state(window, item, binding.device == INPUT_DEVICE_MOUSE && binding.code == mouse_column_code(item));
    }
}

void assign_mouse_button(i16 item)
{
    input_definition &set = options_state.sets[options_state.selected_set];
    // A binding holds one device and one code, so giving an action a button replaces the key or
    // button it had. Clicking a box that is already checked assigns the same button again and does
    // not clear it.
    i16 action = mouse_row_action(item);
    u16 button = mouse_column_code(item);
    // One button serves one row: another row holding it gives it up.
    for (i16 other = MOUSE_FIRST_ROW_ITEM; other <= MOUSE_LAST_ROW_ITEM; other += 4) {
        key_binding &binding = set.bindings[mouse_row_action(other)];
        // Comparing actions leaves out the row being assigned. If the first button sits on row 0
        // and item 14 is clicked, binding 0 becomes unassigned and binding 3 receives the button.
        if (mouse_row_action(other) != action && binding.device == INPUT_DEVICE_MOUSE && binding.code == button) {
            binding.device = INPUT_DEVICE_NONE;
            binding.code = UNASSIGNED_INPUT_CODE;
        }
    }
    set.bindings[action].device = INPUT_DEVICE_MOUSE;
    set.bindings[action].code = button;
}

void mouse_page_hit(dialog *window, i16 item)
{
    // The slider's speed is kept before the page shows the copy again.
    options_state.sets[options_state.selected_set].mouse_look_speed = u16(get_slider_value(window, MOUSE_SPEED));
    // Clicks change these flags and not the boxes; show_mouse_page then sets the boxes from the
    // flags. That is how a box cleared as a side effect of another loses its mark.
    u32 &flags = options_state.controls[options_state.selected_set].flags;
    switch (item) {
    case MOUSE_EDGE_SCROLLING_BOX: flags ^= MOUSE_EDGE_SCROLLING; break;
    case MOUSE_OPTION_4_BOX: flags ^= MOUSE_EDITOR_OPTION_4; break;
    case MOUSE_OPTION_8_BOX: flags ^= MOUSE_EDITOR_OPTION_8; break;
    case MOUSE_INVERT_BOX: flags ^= MOUSE_INVERT_LOOK; break;
    // The two wheel uses exclude each other: toggling one clears the other. Both may be off, since
    // toggling a set flag off does not turn the other on.
    case MOUSE_WHEEL_ZOOMS_BOX: flags = (flags ^ MOUSE_WHEEL_ZOOMS) & ~u32(MOUSE_WHEEL_AS_KEYS); break;
    case MOUSE_WHEEL_KEYS_BOX: flags = (flags ^ MOUSE_WHEEL_AS_KEYS) & ~u32(MOUSE_WHEEL_ZOOMS); break;
    case MOUSE_RESET:
        if (ask(RESET_CONTROLS_TITLE, RESET_CONTROLS_QUESTION)) {
            i16 n = options_state.selected_set;
            // The set and its controls are both passed for resetting, so key bindings of the
            // selected set go back to their defaults along with the mouse flags.
            keyboard_set_defaults(&options_state.sets[n], &options_state.controls[n], n);
        }
        break;
    case MOUSE_SPEED:
        // The speed was stored at the top and the slider already shows it, so the page needs no
        // refresh.
        return;
    default:
        // Disabled boxes are refused, which keeps the middle button from being assigned on a mouse
        // with fewer than three buttons.
        if (is_mouse_row_item(item) && is_dialog_item_enabled(window, item)) assign_mouse_button(item);
        break;
    }
    show_mouse_page(window);
}

void open_mouse_page(dialog *window)
{
    set_background(window, 'OMLi');
    set_picture(window, MOUSE_RESET, 'OMB1');
    // The third column is the middle button.
    for (i16 item = MOUSE_FIRST_ROW_ITEM + 2; item <= MOUSE_LAST_ROW_ITEM; item += 4)
        set_dialog_item_enabled(window, item, get_mouse_button_count() >= 3);
    show_mouse_page(window);
}

// ---------------------------------------------------------------- display

bool display_choice_differs()
{
    // Without a mode there is nothing to apply, so NONE counts as no change even when another
    // device is chosen.
    return options_state.chosen_mode != NONE && (options_state.chosen_device != options_state.shown_device ||
                                                 options_state.chosen_mode != options_state.shown_mode);
}

// Refills the modes of the chosen device at the depth of check box 8 and
// chooses the one nearest the size chosen before.
void fill_display_modes(dialog *window)
{
    i16 device = options_state.chosen_device;
    // The box is a real choice only when the device has both depths. Otherwise it is forced: a
    // device with 32 alone checks it, and one with 16 alone, or neither, clears it and makes the
    // search below use 16.
    bool has_16 = display_device_has_depth(device, 16), has_32 = display_device_has_depth(device, 32);
    set_dialog_item_enabled(window, DISPLAY_32_BIT, has_16 && has_32);
    if (!(has_16 && has_32)) set_checkbox_state(window, DISPLAY_32_BIT, has_32);
    i16 depth = get_checkbox_state(window, DISPLAY_32_BIT) ? 32 : 16;

    clear_list(window, DISPLAY_MODES);
    add_display_mode_items(window, DISPLAY_MODES, device, depth);
    i16 best = NONE;
    i32 best_distance = 0;
    const display_device *record = get_display_device(device);
    for (i16 i = 0; record && i < record->mode_count; i++) {
        const display_mode &mode = record->modes[i];
        if (mode.depth != u16(depth) || !display_mode_is_usable(device, i)) continue;
        // The distance adds the differences in width and height. For a wanted 1024 by 768, a mode
        // of 800 by 600 scores 224 + 168 = 392 and one of 1280 by 1024 scores 256 + 256 = 512, so
        // the smaller wins. On a tie the earlier mode stays.
        i32 distance = std::abs(i32(mode.width) - options_state.chosen_width) +
                       std::abs(i32(mode.height) - options_state.chosen_height);
        if (best == NONE || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    // If no mode fits, this is NONE: the list gets no selection and Apply is disabled. The wanted
    // size is left untouched for the next refill.
    options_state.chosen_mode = best;
    if (best != NONE) select_string_list_value(window, DISPLAY_MODES, u32(best));
    set_dialog_item_enabled(window, DISPLAY_APPLY, display_choice_differs());
}

void remember_chosen_size()
{
    const display_mode *mode = get_display_mode_entry(options_state.chosen_device, options_state.chosen_mode);
    // Without an entry for the pair, the size remembered earlier stays in force.
    if (!mode) return;
    options_state.chosen_width = i16(mode->width);
    options_state.chosen_height = i16(mode->height);
}

// Stores the chosen pair and ends the screen: the shell sets the mode on its way back.
void apply_display_choice()
{
    options_state.screen.device = options_state.chosen_device;
    options_state.screen.mode = options_state.chosen_mode;
    // The record is written right away, ahead of the other copies. save_copies later writes the
    // same screen copy again together with the rest.
    save_screen_preferences(&options_state.screen);
    // run_options_screen treats this result like Done, so changes collected from pages visited
    // earlier are saved too.
    options_state.result = options_display_applied;
}

void display_page_hit(dialog *window, i16 item)
{
    switch (item) {
    case DISPLAY_DEVICES: {
        i32 device = get_string_list_selection(window, DISPLAY_DEVICES);
        // Choosing the current device again does nothing, which keeps the mode the player has
        // picked in it.
        if (device == NONE || device == options_state.chosen_device) return;
        options_state.chosen_device = i16(device);
        fill_display_modes(window);
        break;
    }
    case DISPLAY_32_BIT:
        if (!is_dialog_item_enabled(window, DISPLAY_32_BIT)) return;
        toggle_checkbox(window, DISPLAY_32_BIT);
        // The refill reads the depth from the box, so the toggle has to come first.
        fill_display_modes(window);
        break;
    case DISPLAY_MODES: {
        i32 mode = get_string_list_selection(window, DISPLAY_MODES);
        if (mode != NONE) {
            // The list's values are mode indices within the chosen device, the same numbers that
            // fill_display_modes selects by. They mean nothing for another device.
            options_state.chosen_mode = i16(mode);
            remember_chosen_size();
        }
        set_dialog_item_enabled(window, DISPLAY_APPLY, display_choice_differs());
        break;
    }
    case DISPLAY_APPLY:
        // The test is repeated although it also governs the button's enabling, so a hit without a
        // change cannot end the screen.
        if (display_choice_differs()) apply_display_choice();
        break;
    default:
        break;
    }
}

void open_display_page(dialog *window)
{
    set_background(window, 'ODLi');
    set_picture(window, DISPLAY_APPLY, 'ODB1');
    set_picture(window, DISPLAY_32_BIT, 'ICkB');
    add_display_device_items(window, DISPLAY_DEVICES);
    // The choice starts from the stored preferences and not from the running mode, which is used
    // only when the stored pair is unusable.
    options_state.chosen_device = options_state.screen.device;
    options_state.chosen_mode = options_state.screen.mode;
    if (!display_mode_is_usable(options_state.chosen_device, options_state.chosen_mode)) {
        // Preferences that name no usable pair show the one the screen runs in.
        options_state.chosen_device = get_screen_state()->device;
        options_state.chosen_mode = get_screen_state()->mode;
    }
    // The starting pair is recorded before fill_display_modes runs, because that call may choose
    // another mode. Later comparisons are made against this pair.
    options_state.shown_device = options_state.chosen_device;
    options_state.shown_mode = options_state.chosen_mode;
    // These values last only if the starting pair has no mode entry; otherwise
    // remember_chosen_size overwrites them. The refill below needs some size to measure from.
    options_state.chosen_width = 640;
    options_state.chosen_height = 480;
    remember_chosen_size();
    select_string_list_value(window, DISPLAY_DEVICES, u32(options_state.chosen_device));
    // The box must be set before the refill, which takes its depth from it. Any result other than
    // 16 starts it checked, though the refill may still force it to suit the device.
    set_checkbox_state(window, DISPLAY_32_BIT,
                       get_display_mode(options_state.chosen_device, options_state.chosen_mode) != 16);
    fill_display_modes(window);
}

// ---------------------------------------------------------------- graphics

void set_graphics_enabling(dialog *window)
{
    // The detail slider is unavailable while PN triangles are on. This reads the box, so it has to
    // run after any change to it.
    set_dialog_item_enabled(window, GRAPHICS_MODEL_DETAIL, !get_checkbox_state(window, GRAPHICS_PN_TRIANGLES_BOX));
}

void graphics_page_hit(dialog *window, i16 item)
{
    switch (item) {
    case GRAPHICS_LOCK_BOX:
        // The lock keeps its own password dialogs; the box shows what it left.
        set_checkbox_state(window, GRAPHICS_LOCK_BOX, toggle_game_lock());
        break;
    case GRAPHICS_PN_TRIANGLES_BOX:
    case GRAPHICS_ADAPTIVE_DETAIL_BOX:
    case GRAPHICS_DETAIL_TEXTURES_BOX:
    // The cases above fall into this branch. It toggles boxes 12 to 18, 25 and 30; the sliders
    // need no handling here because read_graphics_page reads them when the page is left.
    default:
        if ((item >= GRAPHICS_FIRST_BIT_BOX && item < GRAPHICS_LOCK_BOX) || item == GRAPHICS_ADAPTIVE_DETAIL_BOX ||
            item == GRAPHICS_DETAIL_TEXTURES_BOX) {
            if (!is_dialog_item_enabled(window, item)) return;
            toggle_checkbox(window, item);
            if (get_checkbox_state(window, item)) {
                // PN triangles and adaptive detail exclude each other. Checking one clears the
                // other, while unchecking one leaves the other as it was.
                if (item == GRAPHICS_PN_TRIANGLES_BOX) set_checkbox_state(window, GRAPHICS_ADAPTIVE_DETAIL_BOX, false);
                if (item == GRAPHICS_ADAPTIVE_DETAIL_BOX) set_checkbox_state(window, GRAPHICS_PN_TRIANGLES_BOX, false);
            }
        }
        break;
    }
    set_graphics_enabling(window);
}

void open_graphics_page(dialog *window)
{
    const display_options &options = options_state.options;
    set_slider_range(window, GRAPHICS_MODEL_DETAIL, 0, MAXIMUM_MODEL_DETAIL);
    set_slider_value(window, GRAPHICS_MODEL_DETAIL, options.model_detail > MAXIMUM_MODEL_DETAIL
                                                        ? MAXIMUM_MODEL_DETAIL
                                                        : options.model_detail);
    set_slider_range(window, GRAPHICS_TEXTURE_DETAIL, 0, MAXIMUM_TEXTURE_REDUCTION);
    i32 reduction = options.texture_reduction > MAXIMUM_TEXTURE_REDUCTION ? MAXIMUM_TEXTURE_REDUCTION
                                                                          : options.texture_reduction;
    // The slider runs opposite to the stored value: no reduction puts it at its maximum.
    // read_graphics_page subtracts again to get the reduction back.
    set_slider_value(window, GRAPHICS_TEXTURE_DETAIL, MAXIMUM_TEXTURE_REDUCTION - reduction);
    // Subtracting turns the limits around, so the highest gamma gives the low end: 256 - 341 =
    // -85, up to 256 - 128 = 128. A gamma of 256 sits at 0.
    set_slider_range(window, GRAPHICS_GAMMA, FULL_BRIGHTNESS - MAXIMUM_GAMMA, FULL_BRIGHTNESS - MINIMUM_GAMMA);
    set_slider_value(window, GRAPHICS_GAMMA, FULL_BRIGHTNESS - options_state.screen.gamma);

    // This sets boxes 12 to 19 straight from the word. The lock, PN triangles and compression
    // boxes among them are corrected further down, so those lines must stay after this loop.
    for (i16 bit = 0; bit < 8; bit++)
        set_checkbox_state(window, i16(GRAPHICS_FIRST_BIT_BOX + bit), options.options & (1u << bit));
    set_checkbox_state(window, GRAPHICS_ADAPTIVE_DETAIL_BOX, options.options & OPTION_ADAPTIVE_DETAIL);
    set_checkbox_state(window, GRAPHICS_DETAIL_TEXTURES_BOX, options.options & OPTION_DETAIL_TEXTURES);
    // The lock box mirrors the "game" record, whatever the copy says.
    set_checkbox_state(window, GRAPHICS_LOCK_BOX,
                       options_state.game && (options_state.game->flags & GAME_PREFERENCE_LOCKED));
    // No driver here offers PN triangles.
    set_checkbox_state(window, GRAPHICS_PN_TRIANGLES_BOX, false);
    set_dialog_item_enabled(window, GRAPHICS_PN_TRIANGLES_BOX, false);
    // With neither kind of compression available the box is cleared as well as disabled.
    // read_graphics_page therefore drops the stored bit once this page is left through a tab or
    // Done.
    if (!opengl_has_s3tc() && !opengl_has_texture_compression()) {
        set_checkbox_state(window, GRAPHICS_COMPRESSION_BOX, false);
        set_dialog_item_enabled(window, GRAPHICS_COMPRESSION_BOX, false);
    }
    for (i16 item : {GRAPHICS_LOCK_TEXT, GRAPHICS_LOCK_TEXT_AGAIN}) set_dialog_item_visible(window, item, false);
    set_graphics_enabling(window);
}

void read_graphics_page(dialog *window)
{
    // Until this runs, changes to the sliders and boxes exist only in the dialog. Deleting the
    // page first would lose them.
    display_options &options = options_state.options;
    options.model_detail = u8(get_slider_value(window, GRAPHICS_MODEL_DETAIL));
    options.texture_reduction = u8(MAXIMUM_TEXTURE_REDUCTION - get_slider_value(window, GRAPHICS_TEXTURE_DETAIL));
    u16 bits = 0;
    for (i16 bit = 0; bit < 8; bit++)
        if (get_checkbox_state(window, i16(GRAPHICS_FIRST_BIT_BOX + bit))) bits |= u16(1u << bit);
    if (get_checkbox_state(window, GRAPHICS_ADAPTIVE_DETAIL_BOX)) bits |= OPTION_ADAPTIVE_DETAIL;
    if (get_checkbox_state(window, GRAPHICS_DETAIL_TEXTURES_BOX)) bits |= OPTION_DETAIL_TEXTURES;
    // Only the page's ten bits are replaced. A stored 0x1405 with boxes that add up to 0x203
    // becomes 0x1400 | 0x203 = 0x1603.
    options.options = u16((options.options & ~PAGE_OPTION_BITS) | bits);

    i32 gamma = FULL_BRIGHTNESS - get_slider_value(window, GRAPHICS_GAMMA);
    if (gamma < MINIMUM_GAMMA) gamma = MINIMUM_GAMMA;
    if (gamma > MAXIMUM_GAMMA) gamma = MAXIMUM_GAMMA;
    options_state.screen.gamma = i16(gamma);
    // The page has no brightness control; leaving it sets the brightness to full whatever was
    // stored.
    options_state.screen.brightness = FULL_BRIGHTNESS;
}

// ---------------------------------------------------------------- sound

void sound_page_hit(dialog *window, i16 item)
{
    if (item == SOUND_VOLUME) {
        // Percent becomes a volume out of 256, rounded down: 50 gives 128 and 33 gives 84. The
        // movie volume follows at once so the change can be heard, while the sound channels wait
        // for save_copies.
        options_state.volume = u16(get_slider_value(window, SOUND_VOLUME) * FULL_VOLUME / 100);
        set_movie_volume(options_state.volume);
    } else if (item >= SOUND_FIRST_BOX && item < SOUND_FIRST_BOX + 3) {
        toggle_checkbox(window, item);
    }
}

void open_sound_page(dialog *window)
{
    set_background(window, 'OSLi');
    set_slider_range(window, SOUND_VOLUME, 0, 100);
    // Rounding down may show a percent less than was chosen: 84 * 100 / 256 is 32. The stored
    // volume is not affected, because it is recalculated only when the slider is hit.
    set_slider_value(window, SOUND_VOLUME, options_state.volume * 100 / FULL_VOLUME);
    for (i16 n = 0; n < 3; n++)
        set_checkbox_state(window, i16(SOUND_FIRST_BOX + n), options_state.sound_flags & (1u << n));
    // Nothing reads the third flag: its box keeps the stored bit, unseen, so
    // that the player is offered no setting that changes nothing.
    set_dialog_item_enabled(window, SOUND_STORED_ONLY_BOX, false);
    set_dialog_item_visible(window, SOUND_STORED_ONLY_BOX, false);
}

void read_sound_page(dialog *window)
{
    // Clearing the three page bits before adding the checked ones lets a box turn its bit off. The
    // volume is not read here, since sound_page_hit has already stored it.
    u16 flags = u16(options_state.sound_flags & ~SOUND_PAGE_FLAGS);
    for (i16 n = 0; n < 3; n++)
        if (get_checkbox_state(window, i16(SOUND_FIRST_BOX + n))) flags |= u16(1u << n);
    options_state.sound_flags = flags;
}

// ---------------------------------------------------------------- pages

struct options_page_definition {
    tag dialog_tag;
    u32 flags;
    dialog_item_hit_proc hit;
    // Called after the dialog is created, to fill its controls from the copies. It is skipped when
    // the dialog could not be made.
    void (*open)(dialog *window);
};

// Indexed by page number minus one, so the order has to follow the page numbers, from the keyboard
// page to the sound page.
const options_page_definition options_pages[] = {
    {'opkl', PAGE_FLAGS, keyboard_page_hit, open_keyboard_page},
    {'opml', PAGE_FLAGS, mouse_page_hit, open_mouse_page},
    // Every page is laid out in design units and scaled to the screen it is on.
    {'opdl', PAGE_FLAGS, display_page_hit, open_display_page},
    {'opdo', PAGE_FLAGS, graphics_page_hit, open_graphics_page},
    {'opsl', PAGE_FLAGS, sound_page_hit, open_sound_page},
};

// Only the open page's tab is pressed.
void show_page_tab(i16 page)
{
    // A click can change a tab's pressed state by itself, so all the page tabs are set again.
    // Without a tabs dialog the loop ends at once.
    for (i16 k = OPTIONS_KEYBOARD_PAGE; k <= OPTIONS_SOUND_PAGE && options_state.tabs; k++)
        set_button_state(options_state.tabs, k, k == page);
}

void close_page()
{
    if (options_state.page_dialog) delete_dialog(options_state.page_dialog);
    // Cleared so that a second call, or apply_options_page, does not touch the deleted dialog.
    options_state.page_dialog = nullptr;
}

void open_page(i16 page)
{
    if (page < OPTIONS_KEYBOARD_PAGE || page > OPTIONS_SOUND_PAGE) return;
    // These two pages use the input copies as soon as they open, so without the copies the request
    // is ignored and the current page stays.
    if ((page == OPTIONS_KEYBOARD_PAGE || page == OPTIONS_MOUSE_PAGE) && !input_copies_exist()) return;
    // The old page is deleted without being read. A caller that wants its values must have run
    // apply_options_page before this.
    close_page();
    const options_page_definition &definition = options_pages[page - 1];
    // The graphics page has no backdrop of its own: the 'diba' dialog is the
    // whole screen, and over the tabs and title it would hide them.
    options_state.page_dialog = new_dialog(definition.dialog_tag, definition.hit, nullptr, NONE, definition.flags);
    options_state.page = page;
    if (options_state.page_dialog) definition.open(options_state.page_dialog);
    show_page_tab(page);
}

void free_input_copies()
{
    // Each pointer is tested by itself, since a failed second allocation leaves only the first
    // block to release.
    if (options_state.sets) dispose_pointer(options_state.sets);
    if (options_state.controls) dispose_pointer(options_state.controls);
    options_state.sets = nullptr;
    options_state.controls = nullptr;
}

void *allocate_copy(std::size_t size, const char *what)
{
    void *block = options_allocate ? options_allocate(size) : allocate_pointer(size);
    // An out-of-memory report would end the game; only the pages of the copy close.
    if (!block)
        log_message(SOURCE, __LINE__, "Error: out of memory: not enough memory to allocate %d bytes for %s!",
                    i32(size), what);
    return block;
}

void load_copies()
{
    load_display_options(&options_state.options);
    load_screen_preferences(&options_state.screen);
    // Unlike the display and screen options this is a pointer to the record itself, so the
    // graphics page sees a lock changed while the screen is open.
    options_state.game = get_game_preferences();
    // The lock bit of the copy mirrors the "game" record: Done writes the lock
    // back from it, so a stored word that disagrees must not lock or unlock.
    if (options_state.game && (options_state.game->flags & GAME_PREFERENCE_LOCKED))
        options_state.options.options |= OPTION_LOCK;
    else
        options_state.options.options &= u16(~OPTION_LOCK);
    const sound_preferences *sound = get_sound_preferences();
    // Without a sound record the page starts from the current master volume and the ambient flag.
    // save_copies then finds no record to write to either.
    options_state.volume = sound ? sound->volume : get_master_volume();
    options_state.sound_flags = sound ? sound->flags : SOUND_PREFERENCE_AMBIENT;

    std::size_t sets_size = sizeof(input_definition) * NUMBER_OF_KEYBOARD_SETS;
    std::size_t controls_size = sizeof(mouse_controls) * NUMBER_OF_KEYBOARD_SETS;
    options_state.sets = static_cast<input_definition *>(allocate_copy(sets_size, "input definitions"));
    if (options_state.sets)
        options_state.controls = static_cast<mouse_controls *>(allocate_copy(controls_size, "mouse controls"));
    // One array without the other is of no use, so a half-finished allocation is released and both
    // pages stay closed. The rest of the screen still works.
    if (!input_copies_exist()) {
        free_input_copies();
        return;
    }
    read_keyboard_sets(options_state.sets, options_state.controls);
    i16 current = get_current_set_number();
    // A set number outside the arrays falls back to set 0, which keeps later indexing within
    // bounds.
    options_state.selected_set = current >= 0 && current < NUMBER_OF_KEYBOARD_SETS ? current : 0;
}

void save_copies()
{
    save_display_options(&options_state.options);
    // The readers take the global copy: it follows the record at once.
    load_display_options(nullptr);
    save_screen_preferences(&options_state.screen);
    // Without the copies nothing is written, and the stored key sets remain as they were.
    if (input_copies_exist()) {
        write_keyboard_sets(options_state.sets, options_state.controls, options_state.selected_set);
        select_keyboard_set(options_state.selected_set);
    }
    if (game_preferences *game = get_game_preferences()) {
        // The lock travels through the options copy: load_copies or the graphics page put it
        // there, and here it goes to the game record in either direction. A wrong bit in the copy
        // would therefore change the lock.
        if (options_state.options.options & OPTION_LOCK) game->flags |= GAME_PREFERENCE_LOCKED;
        else game->flags &= ~GAME_PREFERENCE_LOCKED;
        save_game_preferences();
    }
    if (sound_preferences *sound = get_sound_preferences()) {
        sound->volume = options_state.volume;
        sound->flags = options_state.sound_flags;
        preferences_write(&sound_preferences_definition);
        // The channels are refreshed after the record holds the new volume and flags.
        refresh_sound_channels();
    }
}

void open_screen_dialogs()
{
    // The dialogs are created from the back to the front: backdrop, title, tabs and finally the
    // page, which must lie over the others.
    options_state.backdrop = new_dialog('diba', nullptr, nullptr, NONE, BACKDROP_FLAGS);
    make_inert(options_state.backdrop);
    set_background(options_state.backdrop, 'OBG1');
    options_state.title = new_dialog('opti', nullptr, nullptr, NONE, TITLE_FLAGS);
    set_background(options_state.title, 'OTit');
    if (options_state.title) options_state.title->fade_delay = TITLE_FADE_DELAY;
    options_state.tabs = new_dialog('opll', options_tab_hit, nullptr, NONE, PAGE_FLAGS);
    set_background(options_state.tabs, 'OLLi');
    // The picture's tag ends in the item's digit: adding 1 to 'OLB0' gives 'OLB1'. This works for
    // single-digit item numbers.
    for (i16 k = OPTIONS_KEYBOARD_PAGE; k <= OPTIONS_DONE_ITEM; k++)
        set_picture(options_state.tabs, k, tag('OLB0' + k));
    if (options_state.tabs) {
        // Return keeps the choices as Done does, Escape drops them as Cancel does.
        set_dialog_default_item(options_state.tabs, OPTIONS_DONE_ITEM);
        set_dialog_cancel_item(options_state.tabs, OPTIONS_CANCEL_ITEM);
        // The two tabs are disabled to match open_page, which would refuse those pages.
        if (!input_copies_exist()) {
            set_dialog_item_enabled(options_state.tabs, OPTIONS_KEYBOARD_PAGE, false);
            set_dialog_item_enabled(options_state.tabs, OPTIONS_MOUSE_PAGE, false);
        }
    }
    open_page(OPTIONS_DISPLAY_PAGE);
}

void close_screen_dialogs()
{
    close_page();
    // The dialogs go in the reverse of their opening order, and each pointer is cleared so that
    // nothing deleted stays reachable.
    for (dialog **window : {&options_state.tabs, &options_state.title, &options_state.backdrop}) {
        if (*window) delete_dialog(*window);
        *window = nullptr;
    }
}

}  // namespace

bool apply_options_page()
{
    dialog *window = options_state.page_dialog;
    // With no page open there is nothing to collect, so the caller may go on.
    if (!window) return true;
    switch (options_state.page) {
    case OPTIONS_MOUSE_PAGE:
        // The speed is taken once more in case the slider moved without a hit. The page's other
        // settings are already in the copies, as are those of the keyboard page.
        options_state.sets[options_state.selected_set].mouse_look_speed = u16(get_slider_value(window, MOUSE_SPEED));
        break;
    case OPTIONS_DISPLAY_PAGE:
        if (display_choice_differs()) {
            // A no returns false and keeps the page open with its choice, so neither another tab
            // nor Done takes effect until the player picks the old mode again, accepts or cancels.
            if (!ask(DISPLAY_CHANGE_TITLE, DISPLAY_CHANGE_QUESTION)) return false;
            apply_display_choice();
        }
        break;
    case OPTIONS_GRAPHICS_PAGE:
        read_graphics_page(window);
        break;
    case OPTIONS_SOUND_PAGE:
        read_sound_page(window);
        break;
    default:
        break;
    }
    return true;
}

void options_tab_hit(dialog *window, i16 item)
{
    (void)window;
    // Cancel is handled before the page is read, so it asks no question about a changed display
    // mode.
    if (item == OPTIONS_CANCEL_ITEM) {
        options_state.result = options_cancelled;
        return;
    }
    if (item < OPTIONS_KEYBOARD_PAGE || item > OPTIONS_DONE_ITEM) return;
    if (!apply_options_page()) {
        // The click may have pressed another tab; this puts the mark back on the page that stays
        // open.
        show_page_tab(options_state.page);
        return;
    }
    // Accepting a display change has already ended the screen with its own result. Going on would
    // open another page or replace that result with Done.
    if (options_state.result != options_running) return;
    if (item == OPTIONS_DONE_ITEM) options_state.result = options_done;
    else if (item != options_state.page) open_page(item);
    else show_page_tab(item);
}

void run_options_screen()
{
    options_state = {};
    options_state.result = options_running;
    load_copies();
    play_interface_sound(OPENING_SOUND);
    if (options_main_menu) options_main_menu(false);
    else dispose_main_menu();
    open_screen_dialogs();
    while (options_state.result == options_running && !shell_quit_requested()) {
        // Without the tabs there is no Done or Cancel to end the loop, so the screen gives up and
        // saves nothing.
        if (!options_state.tabs) {
            options_state.result = options_cancelled;
            break;
        }
        run_dialogs_modally();
    }
    if (options_main_menu) options_main_menu(true);
    else open_main_menu();
    play_interface_sound(CLOSING_SOUND);
    close_screen_dialogs();
    stop_movie();
    // The dialogs are gone by now, so everything worth saving must already be in the copies.
    if (options_state.result == options_done || options_state.result == options_display_applied) save_copies();
    screen_preference_data screen = {};
    // Gamma is set from the stored record and not from the copy. After a save that is the new
    // value, after a cancel the old one.
    load_screen_preferences(&screen);
    set_display_gamma(screen.gamma, screen.brightness);
    // Moving the volume slider changed the movie volume at once; this brings it back in line with
    // the master volume, which matters after a cancel.
    set_movie_volume(get_master_volume());
    free_input_copies();
    // Page numbers start at 1, so 0 tells get_options_page's callers that no page is open.
    options_state.page = 0;
}

i16 get_options_page()
{
    return options_state.page;
}

dialog *get_options_page_dialog()
{
    // Null between runs, and also during one if the page's dialog could not be created, so callers
    // have to check.
    return options_state.page_dialog;
}
