// The options screen: five pages (keyboard, mouse, display, graphics and
// sound) chosen from a tab list. The pages edit copies of the settings; Done
// writes them all, Cancel leaves every record as it was.
#pragma once

#include "platform/basic_types.h"

#include <cstddef>

struct dialog;

enum : i16 {
    OPTIONS_KEYBOARD_PAGE = 1,
    OPTIONS_MOUSE_PAGE = 2,
    OPTIONS_DISPLAY_PAGE = 3,
    OPTIONS_GRAPHICS_PAGE = 4,
    OPTIONS_SOUND_PAGE = 5,
    OPTIONS_CANCEL_ITEM = 6,
    OPTIONS_DONE_ITEM = 7,
};
// The keyboard page's button that opens the key binding editor.
constexpr i16 OPTIONS_EDIT_KEYS_ITEM = 17;

// Runs the screen from the main menu until Done, Cancel or a display change.
void run_options_screen();
// The tab list's item procedure.
void options_tab_hit(dialog *window, i16 item);
// Takes the open page's items into the copies; false when the page must stay.
bool apply_options_page();

// The screen's state, for tests.
i16 get_options_page();
dialog *get_options_page_dialog();
// Test seam: how the input copies are allocated (none: allocate_pointer);
// what it gives must come from allocate_pointer.
extern void *(*options_allocate)(std::size_t size);
// Test seam: closes (false) and reopens (true) the main menu around the
// screen (none: the shell's, which loads the menu's map).
extern void (*options_main_menu)(bool open);
