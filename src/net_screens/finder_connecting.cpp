/*
 * Opens a small dialog with a text and one button, runs it modally and closes it. A window pointer
 * may outlive its dialog, so it is checked against the list of open dialogs before it is closed or
 * reported open. The last function works on another window, a room's, and empties its lists.
 */
#include "net_screens/finder_connecting.h"

#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/simple_controls.h"
#include "foundation/tag_files.h"
#include "render/collections.h"

namespace {

constexpr tag CONNECT_DIALOG = 'prdn', CONNECT_BACKGROUND = 'innb';
constexpr i16 CONNECT_TEXT_ITEM = 1, CONNECT_BUTTON_ITEM = 2;
constexpr u32 CONNECT_DIALOG_FLAGS = DIALOG_CENTRED | 0x8;  // as the other small centred dialogs
constexpr i16 ROOM_LISTS[] = {444, 555, 888};

// Compares pointers along the open list and reads the deleted mark only from an entry found there,
// so a window already freed is not read through.
bool dialog_still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

}  // namespace

dialog *open_finder_connecting_window(const char *text, i16 frame_limit)
{
    if (find_tag('bina', CONNECT_DIALOG) == NONE) return nullptr;
    dialog *window = new_dialog(CONNECT_DIALOG, nullptr, nullptr, frame_limit, CONNECT_DIALOG_FLAGS);
    if (!window) return nullptr;
    if (find_tag('.256', CONNECT_BACKGROUND) != NONE) set_dialog_background(window, get_collection(CONNECT_BACKGROUND), 0);
    set_static_text(window, CONNECT_TEXT_ITEM, text);
    // One button serves as both default and cancel item, so either way of answering gives the same
    // hit.
    set_dialog_default_item(window, CONNECT_BUTTON_ITEM);
    set_dialog_cancel_item(window, CONNECT_BUTTON_ITEM);
    return window;
}

bool finder_connecting_window_open(dialog *window) { return window && dialog_still_open(window); }

bool run_finder_connecting_window(dialog *window) { return run_modal_dialog(window) == CONNECT_BUTTON_ITEM; }

void close_finder_connecting_window(dialog *window)
{
    if (window && dialog_still_open(window)) delete_dialog(window);
}

void show_finder_connect_message(const char *text)
{
    dialog *window = open_finder_connecting_window(text, i16(NONE));
    if (!window) return;
    // Checked before each pass, as the window may have gone or a quit been requested during the
    // last one.
    while (!shell_quit_requested() && dialog_still_open(window)) {
        i16 hit = run_modal_dialog(window);
        if (hit == CONNECT_BUTTON_ITEM || hit == NONE) break;
    }
    close_finder_connecting_window(window);
}

void show_finder_room_change(dialog *window, i16 item, bool entered)
{
    if (!window) return;
    if (entered) {
        for (i16 list : ROOM_LISTS) {
            const i32 rows = get_list_item_row_count(window, list);
            if (rows > 0) delete_list_item_rows(window, list, rows, 0);
        }
    }
    redraw_dialog_item(window, item);
}
