/*
 * Runs three windows over the lobby: a yes/no question, a player search, and a player's info with
 * texts the user may edit. Search and info share one loop: idle the metaserver client, update the
 * window from what has arrived, then run one modal pass and act on its hit. Requests leave through
 * send_lobby_request and their answers are picked up on later passes, so each window announces
 * itself to the lobby before it sends and withdraws after its loop. The remaining code turns
 * received records into rows, labels and a colour swatch.
 */
#include "net_screens/lobby_dialogs.h"

#include "game/shell.h"
#include "dialogs/bitmaps.h"
#include "dialogs/chat_control.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/picture_control.h"
#include "dialogs/simple_controls.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net/metaserver_packets.h"
#include "net/metaserver_rooms.h"
#include "net/network_game.h"
#include "render/collections.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *SOURCE_NAME = "netgame\\metaserver_core";
constexpr u32 LOBBY_DIALOG_FLAGS = 0x210;
constexpr i16 SEARCH_RESULT_ITEM = 3;

// Compares the pointer with the dialogs on the open list and reads a dialog's fields only once it
// is found there, so a window that has already been freed can be passed in. A dialog still listed
// but marked deleted counts as closed.
bool dialog_still_open(dialog *window)
{
    for (dialog *open = get_first_dialog(); open; open = open->next)
        if (open == window) return !open->deleted;
    return false;
}

// The window may have gone during a modal pass, so it is looked up again to avoid deleting it
// twice.
void close_lobby_dialog(dialog *window)
{
    if (dialog_still_open(window)) delete_dialog(window);
}

void set_background(dialog *window, tag collection_tag)
{
    // A collection that is not there gives NONE and leaves the dialog's own background in place.
    i16 collection = get_collection(collection_tag);
    if (collection != NONE) set_dialog_background(window, collection, 0);
}

// One row per game type the player has played, under the score columns' labels.
void fill_player_info_scores(dialog *window, i16 item)
{
    const metaserver_player_info *info = get_lobby_player_info();
    // Rows go before the null check, so with no info the list ends up empty instead of keeping
    // earlier rows.
    delete_list_item_rows(window, item, get_list_item_row_count(window, item), 0);
    if (!info) return;
    i16 labels = get_string_list('inas');
    for (i32 i = 0; i < 36; i++) {
        const metaserver_player_info_score &score = info->scores[i];
        // The OR is zero only when the four values are all zero, so 0, 0, 3, 0 still gets a row
        // and an untouched game type does not.
        if (!(score.values[0] | score.values[1] | score.values[2] | score.values[3])) continue;
        char row[STRING_LIST_TEXT_SIZE];
        std::snprintf(row, sizeof(row), "%s %d: %s %u, %s %u, %s %u, %s %u", get_string_from_list(labels, 0),
            int(i + 1), get_string_from_list(labels, 1), unsigned(score.values[0]), get_string_from_list(labels, 2),
            unsigned(score.values[1]), get_string_from_list(labels, 3), unsigned(score.values[2]),
            get_string_from_list(labels, 4), unsigned(score.values[3]));
        // The value passed along is the type's index i, which differs from the row number once a
        // type has been skipped.
        add_string_list_row(window, item, row, u32(i), true);
    }
    if (get_list_item_row_count(window, item) > 0) select_list_item_row(window, item, 0);
}

// A label from the game finder's strings, which come from the data files and
// so are never used as a format: each "%d" shows 0, "%s" the text, "%%" one %.
void format_label(char *out, std::size_t size, const char *pattern, const char *text)
{
    // With pattern "%s: %d%%" and text "Ann" the result is "Ann: 0%". A result too long for the
    // buffer is cut: size 4 and pattern "ab%d%%" give "ab0".
    std::size_t at = 0;
    auto put = [&](char c) {
        // One byte stays reserved for the terminator written after the loop.
        if (at + 1 < size) out[at++] = c;
    };
    for (const char *p = pattern; *p; p++) {
        // A '%' before another character, or at the end of the pattern, falls through and is
        // copied as it stands; at the end p[1] is the terminator, so the look-ahead stays inside
        // the string.
        if (p[0] == '%' && (p[1] == 'd' || p[1] == 's' || p[1] == '%')) {
            p++;
            if (*p == 'd') put('0');
            else if (*p == '%') put('%');
            else
                for (const char *t = text ? text : ""; *t; t++) put(*t);
        } else {
            put(*p);
        }
    }
    if (size) out[at] = 0;
}

void set_label(dialog *window, i16 item, i16 strings, i32 index, const char *text)
{
    // The extra 64 bytes leave room for the inserted text; format_label cuts what still does not
    // fit.
    char label[STRING_LIST_TEXT_SIZE + 64];
    format_label(label, sizeof label, get_string_from_list(strings, index), text);
    set_static_text(window, item, label);
}

// The player's two colours side by side in the picture item.
void show_player_colours(dialog *window, i16 item, const metaserver_player_info &info)
{
    rectangle bounds;
    if (!get_dialog_item_rectangle(window, item, &bounds)) return;
    const i16 width = i16(bounds.right - bounds.left), height = i16(bounds.bottom - bounds.top);
    if (width <= 0 || height <= 0) return;
    // Four bytes per pixel give the row length of width * 4.
    bitmap *swatch = new_bitmap(width, height, i16(width * 4), PIXEL_FORMAT_8888, 0);
    if (!swatch) return;
    for (i32 half = 0; half < 2; half++) {
        // A colour takes four words in the info, so the second one starts at word 4.
        const u16 *colour = info.colours + 4 * half;
        rgb_color fill = {colour[0], colour[1], colour[2], 0};
        // The right half runs to the full width so that an odd column is not left unpainted: at
        // width 41 the halves are 0 to 20 and 20 to 41.
        rectangle area = {0, i16(half * width / 2), height, i16(half ? width : width / 2)};
        fill_bitmap_rectangle(swatch, &fill, &area, nullptr, 0, nullptr);
    }
    set_picture_item_bitmap(window, item, swatch);
}

}  // namespace

// A window that cannot be created answers 0, the same as "no", and so does a hit other than YES.
i32 ask_metaserver_question(const char *text)
{
    enum : i16 { TEXT = 1, NO = 2, YES = 3 };
    dialog *window = new_dialog('meud', nullptr, nullptr, NONE, 0);
    if (!window) return 0;
    set_static_text(window, TEXT, text ? text : "");
    set_dialog_default_item(window, YES);
    set_dialog_cancel_item(window, NO);
    i16 hit = run_modal_dialog(window);
    close_lobby_dialog(window);
    return hit == YES;
}

i32 run_player_search_dialog()
{
    enum : i16 { OK = 1, CANCEL = 2, RESULTS = 3, SEARCH_TEXT = 5, SEARCH = 6 };
    dialog *window = new_dialog('fipl', nullptr, nullptr, 1, LOBBY_DIALOG_FLAGS);
    if (!window) {
        log_message(SOURCE_NAME, __LINE__, "could not create player search dialog");
        return -1;
    }
    set_background(window, 'infp');
    set_dialog_default_item(window, SEARCH);
    set_dialog_cancel_item(window, CANCEL);
    set_edit_text_style(window, SEARCH_TEXT, 2, nullptr, 0);
    set_dialog_focus(window, SEARCH_TEXT);
    // A double click on a result acts as OK, so it takes the same path through the loop as the
    // button.
    set_list_item_double_click_item(window, RESULTS, OK);
    set_dialog_item_enabled(window, SEARCH, false);
    set_dialog_item_enabled(window, OK, false);
    // The window is registered before a request can go out, so results that arrive while the
    // client idles have a list to land in.
    set_lobby_search_dialog(window);
    clear_lobby_search_results();
    i32 slot = -1;
    for (;;) {
        idle_metaserver_client();
        // A closed window or Ctrl-C ends the search as cancelled: the modal
        // run returns at once from then on and no hit would ever come.
        if (lobby_connection_lost() || !dialog_still_open(window) || shell_quit_requested()) break;
        // The text and the selection are read again on each pass, because typing and arriving
        // results change which buttons make sense. The hit handled below works with these values.
        char text[METASERVER_TEXT_SIZE + 1] = "";
        get_edit_text(window, SEARCH_TEXT, text, METASERVER_TEXT_SIZE + 1);
        set_dialog_item_enabled(window, SEARCH, text[0] != 0);
        char selected[STRING_LIST_TEXT_SIZE] = "";
        i32 row = get_list_item_selection(window, RESULTS);
        bool chosen = row >= 0 && get_string_list_row_text(window, RESULTS, row, selected);
        set_dialog_item_enabled(window, OK, chosen);

        i16 hit = run_modal_dialog(window);
        if (!dialog_still_open(window) || hit == CANCEL) break;
        if (hit == SEARCH && text[0]) {
            // The rows and the lobby's stored results are dropped together, so answers to the new
            // search do not mix with those of the last one.
            delete_list_item_rows(window, RESULTS, get_list_item_row_count(window, RESULTS), 0);
            clear_lobby_search_results();
            u8 request[METASERVER_BUFFER_SIZE];
            send_lobby_request(request, build_metaserver_player_search(request, text));
        } else if (hit == OK && chosen) {
            // The row's text serves as the room name to look up, and the outcome goes straight to
            // the caller, which takes -1 as no room.
            slot = find_room_by_name(selected);
            break;
        }
    }
    // The breaks above all end here. The window is unregistered before it is deleted, so that a
    // late result is not added to a window that is gone.
    set_lobby_search_dialog(nullptr);
    close_lobby_dialog(window);
    return slot;
}

void run_player_info_dialog(u32 player_id, const char *name)
{
    enum : i16 { OK = 1, CANCEL = 2, ACCOUNT_ITEM = 3, NAME_ITEM = 4, ORDER_ITEM = 5, SCORES = 15, ORDER_SCORES = 14,
                 COLOURS = 25 };
    // The labels of the info's fields, from the game finder's strings.
    struct label {
        i16 item;
        i32 string;
    };
    static const label labels[] = {{16, 124}, {17, 125}, {6, 135}, {8, 136}, {10, 137}, {12, 138}, {18, 139}};
    // The order matters twice: entry i shows info text 2 + i, and goes back as text i of the
    // update.
    const i16 text_items[4] = {7, 9, 11, 13};
    dialog *window = new_dialog('stat', nullptr, nullptr, 1, LOBBY_DIALOG_FLAGS);
    if (!window) {
        log_message(SOURCE_NAME, __LINE__, "could not create player info dialog");
        return;
    }
    set_background(window, 'inst');
    set_dialog_default_item(window, OK);
    set_dialog_cancel_item(window, CANCEL);
    // The order's button appears only if the info says the player belongs to one; the score list
    // is enabled once there are scores to fill it.
    set_dialog_item_visible(window, ORDER_SCORES, false);
    set_dialog_item_enabled(window, SCORES, false);
    for (i16 item : text_items) {
        set_edit_text_style(window, item, 2, nullptr, 0);
        set_edit_text(window, item, "");
    }
    const bool own = player_id == get_lobby_user_id();
    // Announced before the request is sent, so that the answer is awaited by the time it can
    // arrive.
    expect_lobby_player_info(name);
    u8 request[METASERVER_BUFFER_SIZE];
    send_lobby_request(request, build_metaserver_player_info_request(request, player_id));
    bool shown = false;
    for (;;) {
        idle_metaserver_client();
        // A gathering behind the dialog keeps its players while the info is read.
        update_network_game();
        if (lobby_connection_lost() || !dialog_still_open(window) || shell_quit_requested()) break;
        // The arrival mark is taken even when the info is already shown. Testing shown as well
        // keeps a second arrival from overwriting texts the user is editing.
        if (take_lobby_player_info_arrived() && !shown) {
            shown = true;
            for (i32 i = 0; i < 4; i++) {
                set_edit_text(window, text_items[i], get_lobby_player_info_text(2 + i));
                set_dialog_item_enabled(window, text_items[i], own);
            }
            const i16 strings = get_string_list('smni');
            for (const label &each : labels) set_label(window, each.item, strings, each.string, "");
            set_label(window, NAME_ITEM, strings, 140, get_lobby_player_info_text(0));
            set_label(window, ACCOUNT_ITEM, strings, 141, get_lobby_player_info_text(1));
            if (const metaserver_player_info *info = get_lobby_player_info()) {
                show_player_colours(window, COLOURS, *info);
                if (info->flags & METASERVER_PLAYER_INFO_ORDER_MEMBER) {
                    // The buffer is one byte longer than the name field and starts zeroed, so a
                    // name that fills the field completely still ends in a terminator.
                    char order[sizeof info->orders[0].name + 1] = {};
                    std::memcpy(order, info->orders[0].name, sizeof info->orders[0].name);
                    set_label(window, ORDER_ITEM, strings, 142, order);
                    set_dialog_item_visible(window, ORDER_SCORES, true);
                }
            }
            fill_player_info_scores(window, SCORES);
            set_dialog_item_enabled(window, SCORES, true);
        }
        i16 hit = run_modal_dialog(window);
        if (!dialog_still_open(window) || hit == CANCEL) break;
        if (hit == OK) {
            // Without the test of shown, pressing OK before the info arrived would send four empty
            // texts in place of the user's own.
            if (own && shown) {
                char texts[4][257];
                const char *pointers[4];
                for (i32 i = 0; i < 4; i++) {
                    get_edit_text(window, text_items[i], texts[i], sizeof(texts[i]));
                    pointers[i] = texts[i];
                }
                send_lobby_request(request, build_metaserver_player_info_update(request, pointers));
            }
            break;
        }
    }
    // Ends what expect_lobby_player_info began, on each way out of the loop, so an answer that
    // comes too late is no longer awaited.
    stop_expecting_lobby_player_info();
    close_lobby_dialog(window);
}

void show_lobby_chat_line(dialog *window, const char *name, const char *text)
{
    add_chat_message(window, LOBBY_CHAT_ITEM, 0, name, nullptr, nullptr, nullptr, text, nullptr);
}

void add_lobby_search_result_row(dialog *window, const char *row, i32 index)
{
    add_string_list_row(window, SEARCH_RESULT_ITEM, row, u32(index), true);
}
