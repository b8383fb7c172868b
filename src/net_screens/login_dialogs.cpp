/*
 * Opens the local-network join dialog and the login, account and nickname dialogs, fills them from
 * the player's stored record, and paints the flag preview the first two share. Opening a dialog
 * stores its window with the front end first, because the fill functions fetch it from there. The
 * item handlers then write edits back into the same record and move on by requesting another
 * screen. The join side works on its own numbered copy of the lobby's games, renewed by every
 * fill. The typed password lives apart from the record, in the front end's password text, until
 * the log-on button decides whether to keep it.
 */
#include "net_screens/login_dialogs.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dialogs/banner_colour_number.h"
#include "dialogs/bitmaps.h"
#include "dialogs/buttons.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "dialogs/picture_control.h"
#include "dialogs/simple_controls.h"
#include "foundation/system.h"
#include "foundation/string_lists.h"
#include "foundation/tag_files.h"
#include "net/game_records.h"
#include "net_screens/game_records_screen.h"
#include "net/lan_browser.h"
#include "net/logo_cache.h"
#include "net_screens/logo_cache_screen.h"
#include "net/metaserver.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

namespace {

constexpr tag STRINGS = 'mult';
constexpr tag JOIN_DIALOG = 'lann', LOGIN_DIALOG = 'game', ACCOUNT_DIALOG = 'mu10', NICKNAME_DIALOG = 'mu50';
constexpr tag LOGIN_ART = 'inmm', STEP_ART = 'inms', CHECK_BOX_ART = 'ICkB';
constexpr tag BANNER_ART = 'MFla', BANNER_MASK_ART = 'MFlM';
constexpr i32 NAME_SIZE = 32;                 // the record's names, terminator included
constexpr i32 STORED_PASSWORD_SIZE = 16;      // the record's password, terminator included
// Side of the square canvas the logo is drawn on, and its row length in pixels when the flag is
// composed.
constexpr i32 PREVIEW_SIZE = 193;
// A 64 by 64 logo is doubled to 128 and set 32 pixels in from the left and top, so it covers 32 to
// 159 of the 193-pixel canvas.
constexpr i32 LOGO_PIXELS = 64, LOGO_SCALED = 128, LOGO_AT = 32;
constexpr u16 JOIN_REFUSED_FLAGS = 0x1 | 0x4 | 0x10;  // in progress, not joinable, bit 4
constexpr u32 EDIT_PASSWORD_STYLE = 8;
// The login's heading over its eight choices, and the 'mult' strings of the heading and the choices.
constexpr i16 CONNECTION_HEADING = 31, CONNECTION_STRINGS = 39;

// What the join dialog keeps between calls. The first game_count records are valid, and each one's
// game_identifier is its own index here. address_mode is true while the address is not empty.
struct join_state {
    char address[JOIN_ADDRESS_SIZE] = {};
    bool address_mode = false;
    network_game_record games[LOBBY_GAME_LIMIT] = {};
    i32 game_count = 0;
};
join_state join;

// A missing list or string gives "", never NULL, so the result can go straight into a label or a
// "%s".
const char *text_of(i32 index)
{
    if (find_tag('stli', STRINGS) == NONE) return "";
    const char *text = get_string_from_list(get_string_list(STRINGS), index);
    return text ? text : "";
}

i16 collection_of(tag art) { return find_tag('.256', art) != NONE ? get_collection(art) : i16(NONE); }

orbhaven_preferences *record() { return get_front_end_login_record(); }

// Dialog creation flags: fading in, or at full opacity at once; the
// background picture stretched over the dialog, with its fields in wells.
dialog *open_dialog(tag dialog_tag, dialog_item_hit_proc hit, bool fade, i32 fade_delay, tag art, i16 sequence)
{
    // A dialog whose resource is absent gives NULL. The callers store that NULL as the current
    // dialog before they return, so later fills find no window and do nothing.
    if (find_tag('bina', dialog_tag) == NONE) return nullptr;
    dialog *window = new_dialog(dialog_tag, hit, nullptr, i16(NONE), (fade ? 0x301 : 0x101) | DIALOG_FIT_BACKGROUND);
    if (!window) return nullptr;
    i16 collection = collection_of(art);
    if (collection != NONE) set_dialog_background(window, collection, sequence);
    draw_field_wells(window);
    if (!fade) window->opacity = window->maximum_opacity, window->fading_in = 1;
    window->fade_delay = fade_delay;
    return window;
}

// The edit takes at most `characters` characters (its limit counts two more).
void set_edit_limit(dialog *window, i16 item, i32 characters)
{
    // A 32-byte name is limited to 31 characters, which sets the buffer's own limit to 33. An item
    // without a text buffer is skipped.
    if (text_buffer *buffer = get_edit_text_buffer(window, item)) set_text_buffer_max_length(buffer, characters + 2);
}

// The edit's text into a field of size bytes: at most size - 1 characters, always terminated.
void copy_edit_text(dialog *window, i16 item, char *field, i32 size)
{
    // The text is fetched whole into a local buffer first, so that the cut to the field's size is
    // left to copy_text_whole_characters.
    char text[FRONT_END_PASSWORD_SIZE];
    get_edit_text(window, item, text, sizeof text);
    copy_text_whole_characters(field, size, text);
}

// The record holds a colour as eight raw bytes, so it is copied out instead of being read through
// a cast. This needs rgb_color to be no larger than eight bytes.
void colour_from_record(const u8 bytes[8], rgb_color *colour) { std::memcpy(colour, bytes, sizeof *colour); }

// Draws from the record, not from the pickers: a new colour or logo has to be stored there before
// this is called.
void redraw_preview(dialog *window)
{
    orbhaven_preferences *login = record();
    if (!login) return;
    rgb_color first, second;
    colour_from_record(login->first_colour, &first);
    colour_from_record(login->second_colour, &second);
    draw_player_flag_preview(window, FLAG_PREVIEW, &first, &second, login->logo_index);
}

// The record's logo: found by its key, or added back from its stored data.
void select_record_logo(dialog *window)
{
    orbhaven_preferences *login = record();
    if (!login) return;
    // The key identifies the logo and the index is worked out afresh from it. If the key is
    // unknown and no usable data is stored, the index becomes -1, which the preview draws as a
    // flag without a logo.
    i16 logo = find_logo(login->logo_key);
    // A size of zero or less, or one above ORBHAVEN_LOGO_SIZE, counts as no stored logo, which
    // keeps the read inside the record's logo field.
    if (logo == -1 && login->logo_size > 0 && login->logo_size <= ORBHAVEN_LOGO_SIZE)
        logo = add_logo(nullptr, login->logo, login->logo_size);
    login->logo_index = logo;
    select_logo(window, LOGO_ITEM, logo);
}

// The items the join and login dialogs share: pickers and the logo.
bool handle_appearance_item(dialog *window, i16 item)
{
    // Returns true when the item was a picker or the logo, even if nothing was chosen in it, and
    // false for other items or when there is no record.
    orbhaven_preferences *login = record();
    if (!login) return false;
    if (item == FIRST_COLOUR_PICKER || item == SECOND_COLOUR_PICKER) {
        rgb_color colour;
        get_color_picker_color(window, item, &colour);
        std::memcpy(item == FIRST_COLOUR_PICKER ? login->first_colour : login->second_colour, &colour, sizeof colour);
        redraw_preview(window);
        return true;
    }
    if (item == LOGO_ITEM) {
        i16 logo = get_selected_logo(window, LOGO_ITEM);
        if (logo != -1) {
            login->logo_index = logo;
            if (const logo_table_entry *entry = get_logo_table_entry(logo)) {
                // Key and image data are stored along with the index, so that select_record_logo
                // can find the logo again later or add it back from the record.
                std::memcpy(login->logo_key, entry->key, sizeof login->logo_key);
                login->logo_size = i16(read_logo_data(entry->key, login->logo, ORBHAVEN_LOGO_SIZE));
            }
            redraw_preview(window);
        }
        return true;
    }
    return false;
}

void set_colour_pickers(dialog *window)
{
    orbhaven_preferences *login = record();
    if (!login) return;
    rgb_color colour;
    colour_from_record(login->first_colour, &colour);
    set_color_picker_color(window, FIRST_COLOUR_PICKER, &colour);
    colour_from_record(login->second_colour, &colour);
    set_color_picker_color(window, SECOND_COLOUR_PICKER, &colour);
}

// The selected row carries the number given by fill_join_game_list, which leads back to the full
// copy. The pointer returned points into join.games, so the next fill overwrites what it shows.
const network_game_record *selected_join_game(dialog *window)
{
    network_game_record row;
    if (!window || !get_selected_game(window, JOIN_GAME_LIST, &row)) return nullptr;
    return get_join_list_game(i32(row.game_identifier));
}

// One of the three refusing flags is enough to make a game unjoinable, and no game at all counts
// as unjoinable too.
bool joinable(const network_game_record *game) { return game && !(game->flags & JOIN_REFUSED_FLAGS); }

// Return joins when there is something to join, else hosts.
void update_join_button(dialog *window)
{
    // In address mode the button stays enabled whatever has been typed. The address is parsed when
    // the button is pressed, and one that does not parse starts nothing.
    bool can_join = true;
    if (join.address_mode) {
        set_button_text(window, JOIN_JOIN_BUTTON, "Join By IP");
    } else {
        set_button_text(window, JOIN_JOIN_BUTTON, "Join Game");
        can_join = joinable(selected_join_game(window));
    }
    set_dialog_item_enabled(window, JOIN_JOIN_BUTTON, can_join);
    set_dialog_default_item(window, can_join ? JOIN_JOIN_BUTTON : JOIN_HOST_BUTTON);
}

void enable_password_buttons(dialog *window)
{
    // Looks at the front end's password text, not at the edit, so the caller must have copied the
    // edit there first.
    bool typed = get_front_end_password_text()[0] != 0;
    set_dialog_item_enabled(window, LOGIN_LOG_ON, typed);
    set_dialog_item_enabled(window, LOGIN_KEEP_PASSWORD, typed);
    // Return logs on once a password is there, else opens the account steps.
    set_dialog_default_item(window, typed ? LOGIN_LOG_ON : LOGIN_SETUP);
}

bool has_blank(const char *text)
{
    for (; *text; text++)
        if (*text == ' ' || *text == '\t') return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- the join dialog

void run_join_by_ip_dialog(i16, bool fade, i32 fade_delay)
{
    dialog *window = open_dialog(JOIN_DIALOG, handle_join_dialog_item, fade, fade_delay, LOGIN_ART, 1);
    // Stored before the NULL test, so a failed opening replaces the earlier window, and before the
    // fills below, which fetch the window from there.
    set_join_dialog(window);
    if (!window) return;
    i16 art = collection_of(LOGIN_ART);
    if (art != NONE) {
        set_button_picture(window, JOIN_HOST_BUTTON, art, 8);
        set_button_picture(window, JOIN_JOIN_BUTTON, art, 10);
    }
    // The state outlives the dialog: without this reset, an address typed at an earlier opening
    // would still put the join button in address mode.
    join.address[0] = 0;
    join.address_mode = false;
    set_edit_limit(window, JOIN_PLAYER_NAME, NAME_SIZE - 1);
    set_edit_limit(window, JOIN_TEAM_NAME, NAME_SIZE - 1);
    set_edit_limit(window, JOIN_ADDRESS, JOIN_ADDRESS_SIZE - 1);
    fill_login_dialog();
    clear_metaserver_lobby_tables();
    // The browser reports a game only when it first hears it, and the games it
    // had heard were in the table just emptied: it starts over, so that every
    // game still answering is listed again.
    restart_lan_browser();
    set_color_picker_second_picture(window, SECOND_COLOUR_PICKER);
    set_static_text(window, 1, text_of(18));
    // Strings 13 to 17 go to these items in order: item 25, third in the table, gets string 15.
    const i16 labels[] = {21, 23, 25, 26, 27};
    for (i32 i = 0; i < 5; i++) set_static_text(window, labels[i], text_of(13 + i));
    set_static_text(window, 28, "IP Address");
    set_button_text(window, JOIN_HOST_BUTTON, text_of(19));
    set_button_text(window, JOIN_JOIN_BUTTON, text_of(20));
    // This also recounts the copies, so the button update that follows cannot pick a game left
    // from an earlier opening.
    fill_join_game_list();
    update_join_button(window);
}

// Fills the join dialog, despite the name; the login dialog is filled by
// fill_game_finder_login_dialog. The logo is selected before the preview is drawn because that
// step sets the record's logo_index.
void fill_login_dialog()
{
    dialog *window = get_join_dialog();
    orbhaven_preferences *login = record();
    if (!window || !login) return;
    set_edit_text(window, JOIN_PLAYER_NAME, login->first_name);
    set_edit_text(window, JOIN_TEAM_NAME, login->second_name);
    set_colour_pickers(window);
    select_record_logo(window);
    redraw_preview(window);
}

void fill_join_game_list()
{
    dialog *window = get_join_dialog();
    join.game_count = 0;
    // The lobby's table can have empty slots, so the games are packed as they are copied. Games in
    // slots 0, 3 and 5 become copies 0, 1 and 2.
    for (i32 i = 0; i < LOBBY_GAME_LIMIT; i++) {
        const lobby_game_entry *entry = get_lobby_game(i);
        if (!entry) continue;
        network_game_record &copy = join.games[join.game_count];
        copy = entry->record;
        // The copy's identifier is replaced by its index, which is how a selected row is traced
        // back to its record. The lobby's own entry keeps its number.
        copy.game_identifier = u32(join.game_count);
        join.game_count++;
    }
    // Without a window the copies have still been renewed; just the rows are left out.
    if (!window) return;
    clear_game_list(window, JOIN_GAME_LIST);
    for (i32 i = 0; i < join.game_count; i++) add_game_row(window, JOIN_GAME_LIST, &join.games[i]);
}

void refresh_join_game_list()
{
    dialog *window = get_join_dialog();
    if (!window) return;
    // The dialog's numbering changes with every fill: the host's address finds the game again.
    const network_game_record *selected = selected_join_game(window);
    // The address has to be read now: selected points into the array that the fill is about to
    // overwrite.
    const u32 selected_host = selected ? selected->host_address : 0;
    const i32 scroll = get_list_item_scroll_position(window, JOIN_GAME_LIST);
    fill_join_game_list();
    set_list_item_scroll_position(window, JOIN_GAME_LIST, scroll);
    // After the fill, selected tells only that there was a selection; its record may already be
    // another game's. If the host is gone, the button update below works with whatever selection
    // the list then has.
    if (selected) select_game_row(window, JOIN_GAME_LIST, selected_host);
    update_join_button(window);
}

const network_game_record *get_join_list_game(i32 identifier)
{
    // A large unsigned identifier turns negative when the caller casts it to i32, and the lower
    // bound rejects it.
    return identifier >= 0 && identifier < join.game_count ? &join.games[identifier] : nullptr;
}

bool join_dialog_address_mode() { return join.address_mode; }

void handle_join_dialog_item(dialog *window, i16 item)
{
    orbhaven_preferences *login = record();
    switch (item) {
    case JOIN_HOST_BUTTON:
        // The flag is set before the connecting screen is requested, so that it is in place when
        // that screen starts.
        set_front_end_flags(FRONT_END_HOSTING);
        request_screen(SCREEN_CONNECTING, 0);
        break;
    case JOIN_JOIN_BUTTON:
        if (join.address_mode) {
            u32 address = 0;
            if (parse_ipv4_text(join.address, &address) && address != 0) {
                // Nothing of a game chosen earlier (its name, password, settings) belongs to this address.
                network_game_record *selected = get_front_end_selected_game();
                *selected = {};
                selected->host_address = address;
                request_screen(SCREEN_CONNECTING, 0);
            }
        } else if (const network_game_record *game = selected_join_game(window); joinable(game)) {
            *get_front_end_selected_game() = *game;
            request_screen(SCREEN_CONNECTING, 0);
        }
        break;
    case JOIN_PLAYER_NAME:
        if (login) copy_edit_text(window, item, login->first_name, NAME_SIZE);
        break;
    case JOIN_TEAM_NAME:
        if (login) copy_edit_text(window, item, login->second_name, NAME_SIZE);
        break;
    case JOIN_ADDRESS:
        copy_edit_text(window, item, join.address, JOIN_ADDRESS_SIZE);
        // One typed character is enough to switch the button from the selected game to the
        // address, and emptying the field switches it back.
        join.address_mode = join.address[0] != 0;
        update_join_button(window);
        break;
    case JOIN_GAME_LIST:
        update_join_button(window);
        break;
    default:
        handle_appearance_item(window, item);
        break;
    }
}

// ---------------------------------------------------------------- the login, account and nickname dialogs

void run_account_dialog(i16 mode, bool fade, i32 fade_delay)
{
    const tag dialogs[] = {LOGIN_DIALOG, ACCOUNT_DIALOG, NICKNAME_DIALOG};
    // The mode serves as an index into the table above, so the login, account and nickname screens
    // must keep consecutive numbers in that order. Another mode returns without touching the
    // stored dialog.
    if (mode < SCREEN_LOGIN || mode > SCREEN_NICKNAME) return;
    const bool login_mode = mode == SCREEN_LOGIN;
    dialog *window = open_dialog(dialogs[mode - SCREEN_LOGIN], handle_login_dialog_item, fade, fade_delay,
                                 login_mode ? LOGIN_ART : STEP_ART, login_mode ? 0 : mode == SCREEN_ACCOUNT ? 7 : 14);
    set_login_dialog(window);
    if (!window) return;
    orbhaven_preferences *login = record();
    if (!login_mode) {
        i16 art = collection_of(STEP_ART);
        // Buttons 1, 2 and 3 take pictures 1, 3 and 5 and strings 28, 29 and 30.
        for (i16 button = 1; button <= 3; button++) {
            if (art != NONE) set_button_picture(window, button, art, i16(2 * button - 1));
            set_button_text(window, button, text_of(27 + button));
        }
        set_dialog_default_item(window, LOGIN_SETUP);
        set_dialog_cancel_item(window, LOGIN_CANCEL);
    }
    if (mode == SCREEN_ACCOUNT) {
        set_edit_limit(window, ACCOUNT_USER_NAME, NAME_SIZE - 1);
        // A user name already in the record lets the player go on without typing. With none, the
        // button waits for the edit's handler to enable it.
        set_dialog_item_enabled(window, LOGIN_SETUP, login && login->user_name[0]);
        set_edit_text(window, ACCOUNT_USER_NAME, login ? login->user_name : "");
        set_static_text(window, 4, "Orbhaven Account");
        set_static_text(window, 6, "Enter Your Orbhaven User Name Here");
        set_static_text(window, 9, "If you need an account go to");
        set_static_text(window, 10, "orbhaven.example.org/account");
        for (i16 text : {5, 8, 11}) set_static_text(window, text, "");
        set_dialog_focus(window, ACCOUNT_USER_NAME);
        return;
    }
    if (mode == SCREEN_NICKNAME) {
        set_edit_limit(window, NICKNAME_NAME, NAME_SIZE - 1);
        set_static_text(window, 4, "Orbhaven Nickname");
        set_static_text(window, 8, "Enter Your Nickname Here");
        for (i16 text : {5, 6, 7, 10, 11}) set_static_text(window, text, "");
        set_dialog_item_enabled(window, LOGIN_SETUP, login && login->first_name[0]);
        set_edit_text(window, NICKNAME_NAME, login ? login->first_name : "");
        set_dialog_focus(window, NICKNAME_NAME);
        return;
    }
    // From here on it is the login dialog alone, as the two step dialogs have returned above.
    i16 art = collection_of(LOGIN_ART);
    if (art != NONE) {
        set_button_picture(window, LOGIN_SETUP, art, 2);
        set_button_picture(window, LOGIN_CANCEL, art, 4);
        set_button_picture(window, LOGIN_LOG_ON, art, 6);
    }
    i16 check_box = collection_of(CHECK_BOX_ART);
    // The loop starts one below the first choice, and that extra turn stands for the keep-password
    // box, which gets the same look but has a number of its own.
    for (i16 button = LOGIN_FIRST_CHOICE - 1; button <= LOGIN_LAST_CHOICE; button++) {
        i16 item = button == LOGIN_FIRST_CHOICE - 1 ? i16(LOGIN_KEEP_PASSWORD) : button;
        // Laid out as check boxes: the box beside its label, not stretched under it.
        if (check_box != NONE) {
            set_button_picture(window, item, check_box, 0);
            set_button_style(window, item, BUTTON_STYLE_CHECK_BOX);
        }
        // The keep-password box is left out here because the fill at the end sets it from the
        // stored password.
        if (item != LOGIN_KEEP_PASSWORD) set_button_state(window, item, 0);
    }
    // The eight choices name the player's connection, under their heading.
    set_static_text(window, CONNECTION_HEADING, text_of(CONNECTION_STRINGS));
    // The heading is string 39, so the first choice takes string 40 and the eighth string 47.
    for (i16 button = LOGIN_FIRST_CHOICE; button <= LOGIN_LAST_CHOICE; button++)
        set_button_text(window, button, text_of(CONNECTION_STRINGS + 1 + button - LOGIN_FIRST_CHOICE));
    // A stored choice outside 0 to 7, or no record, falls back to the first choice, so one button
    // is always down.
    u16 choice = login && login->login_button < 8 ? login->login_button : 0;
    set_button_state(window, i16(LOGIN_FIRST_CHOICE + choice), 1);
    set_static_text(window, 1, "Orbhaven");
    set_static_text(window, 9, "Log on to Orbhaven");
    set_static_text(window, 5, text_of(6));
    // Items 10 to 12 take the strings of the same numbers. The fill below writes 10 and 11 again
    // with the player's names added.
    for (i16 text = 10; text <= 12; text++) set_static_text(window, text, text_of(text));
    const i16 labels[] = {21, 23, 25, 26, 27};
    for (i32 i = 0; i < 5; i++) set_static_text(window, labels[i], text_of(13 + i));
    set_button_text(window, LOGIN_SETUP, "Setup Login");
    set_button_text(window, LOGIN_CANCEL, text_of(5));
    set_button_text(window, LOGIN_KEEP_PASSWORD, text_of(7));
    set_button_text(window, LOGIN_LOG_ON, text_of(8));
    // The record keeps at most 15 characters of a password.
    set_edit_text_flags(window, LOGIN_PASSWORD, EDIT_PASSWORD_STYLE, true);
    set_edit_limit(window, LOGIN_PASSWORD, STORED_PASSWORD_SIZE - 1);
    set_edit_limit(window, LOGIN_TEAM_NAME, NAME_SIZE - 1);
    set_edit_limit(window, LOGIN_PLAYER_NAME, NAME_SIZE - 1);
    // Rows already in the list are removed first, so that the stored player is its single row.
    if (list_box *list = get_list_item_box(window, LOGIN_PLAYER_ROW)) delete_list_rows(list->row_count, 0, list);
    rgb_color label;
    get_interface_color(&label, 0);
    set_string_list_colors(window, LOGIN_PLAYER_ROW, &label, &label, &label);
    if (login) add_string_list_row(window, LOGIN_PLAYER_ROW, login->first_name, login->player_id, true);
    set_dialog_item_enabled(window, LOGIN_SETUP, true);
    set_dialog_item_visible(window, LOGIN_CANCEL, false);
    set_color_picker_second_picture(window, SECOND_COLOUR_PICKER);
    // Comes last because it replaces texts and states set above and ends by choosing the default
    // button.
    fill_game_finder_login_dialog();
}

void fill_game_finder_login_dialog()
{
    dialog *window = get_login_dialog();
    orbhaven_preferences *login = record();
    if (!window || !login) return;
    char text[128];
    std::snprintf(text, sizeof text, "%s %s", text_of(10), login->first_name);
    set_static_text(window, 10, text);
    std::snprintf(text, sizeof text, "%s %s", text_of(11), login->user_name);
    set_static_text(window, 11, text);
    // The password goes through a 16-byte buffer, so the edit and the front end's password text
    // both start from the same text of at most 15 characters.
    char stored[STORED_PASSWORD_SIZE];
    copy_text_whole_characters(stored, sizeof stored, login->password);
    set_edit_text(window, LOGIN_PASSWORD, stored);
    // A field, as on the local network's page: the name is changed where it is shown.
    set_edit_text(window, LOGIN_PLAYER_NAME, login->first_name);
    set_edit_text(window, LOGIN_TEAM_NAME, login->second_name);
    // Log-on and the button states read this text and not the edit, so it must be filled along
    // with the edit.
    std::snprintf(get_front_end_password_text(), FRONT_END_PASSWORD_SIZE, "%s", stored);
    // The box starts ticked exactly when a password is stored.
    set_button_state(window, LOGIN_KEEP_PASSWORD, stored[0] ? 1 : 0);
    set_colour_pickers(window);
    for (i16 item : std::initializer_list<i16>{LOGIN_PLAYER_NAME, LOGIN_TEAM_NAME, LOGIN_PASSWORD, LOGIN_CANCEL, FIRST_COLOUR_PICKER, SECOND_COLOUR_PICKER, LOGO_ITEM})
        set_dialog_item_enabled(window, item, true);
    select_record_logo(window);
    redraw_preview(window);
    // Needs the password text written above, so it has to follow it.
    enable_password_buttons(window);
}

void handle_login_dialog_item(dialog *window, i16 item)
{
    orbhaven_preferences *login = record();
    // One handler serves three dialogs that share item numbers, so the current screen decides what
    // a number means. LOGIN_SETUP opens the account step from the login, but goes on to the next
    // step inside the steps.
    const i16 screen = get_current_screen();
    if (screen == SCREEN_ACCOUNT) {
        char text[FRONT_END_PASSWORD_SIZE];
        switch (item) {
        case LOGIN_BACK:
        case LOGIN_CANCEL: request_screen(SCREEN_LOGIN, 0); break;
        case LOGIN_SETUP:
            // The name reaches the record only on going forward; back and cancel leave the stored
            // one alone.
            if (login) copy_edit_text(window, ACCOUNT_USER_NAME, login->user_name, NAME_SIZE);
            request_screen(SCREEN_NICKNAME, 0);
            break;
        case ACCOUNT_USER_NAME:
            get_edit_text(window, item, text, sizeof text);
            // An empty user name, or one with a space or tab in it, cannot be taken further.
            set_dialog_item_enabled(window, LOGIN_SETUP, text[0] && !has_blank(text));
            break;
        default: break;
        }
        return;
    }
    if (screen == SCREEN_NICKNAME) {
        char text[FRONT_END_PASSWORD_SIZE];
        switch (item) {
        case LOGIN_BACK: request_screen(SCREEN_ACCOUNT, 0); break;
        case LOGIN_CANCEL: request_screen(SCREEN_LOGIN, 0); break;
        case LOGIN_SETUP:
            if (login) copy_edit_text(window, NICKNAME_NAME, login->first_name, NAME_SIZE);
            request_screen(SCREEN_LOGIN, 0);
            break;
        case NICKNAME_NAME:
            get_edit_text(window, item, text, sizeof text);
            // Unlike the user name, a nickname may contain blanks; it just must not be empty.
            set_dialog_item_enabled(window, LOGIN_SETUP, text[0] != 0);
            break;
        default: break;
        }
        return;
    }
    if (screen != SCREEN_LOGIN) return;
    switch (item) {
    case LOGIN_SETUP: request_screen(SCREEN_ACCOUNT, 0); break;
    case LOGIN_LOG_ON:
        if (login) {
            // With the box unticked the stored password is wiped before the record is saved. The
            // front end's password text is not touched, so the typed password is still there for
            // the connection.
            if (!get_button_state(window, LOGIN_KEEP_PASSWORD)) std::memset(login->password, 0, sizeof login->password);
            else copy_text_whole_characters(login->password, sizeof login->password, get_front_end_password_text());
            save_orbhaven_preferences_record();
        }
        request_screen(SCREEN_CONNECTING, 0);
        break;
    case LOGIN_PASSWORD:
        // Cut to 15 characters even though the front end's buffer has its own size, so what is
        // typed for this session is no longer than what the record can keep.
        copy_edit_text(window, item, get_front_end_password_text(), STORED_PASSWORD_SIZE);
        enable_password_buttons(window);
        break;
    case LOGIN_KEEP_PASSWORD:
        // Just the box changes here; the record's password is settled at log-on.
        set_button_state(window, item, get_button_state(window, item) ? 0 : 1);
        break;
    case LOGIN_TEAM_NAME:
        if (login) copy_edit_text(window, item, login->second_name, NAME_SIZE);
        break;
    case LOGIN_PLAYER_NAME:
        if (login) {
            copy_edit_text(window, item, login->first_name, NAME_SIZE);
            char text[128];
            std::snprintf(text, sizeof text, "%s %s", text_of(10), login->first_name);
            // The name also appears in the line above the fields, which would otherwise go on
            // showing the old one.
            set_static_text(window, 10, text);
        }
        break;
    case LOGIN_PLAYER_ROW:
        // Choosing the stored player makes it the one the network sees.
        copy_appearance_from_record();
        // The refill takes the password from the record again, so one typed but not yet stored is
        // replaced.
        fill_game_finder_login_dialog();
        break;
    default:
        if (item >= LOGIN_FIRST_CHOICE && item <= LOGIN_LAST_CHOICE) {
            // The choices work as a group with one down: pressing the chosen one changes nothing,
            // and pressing another first releases all eight.
            if (get_button_state(window, item)) break;
            for (i16 other = LOGIN_FIRST_CHOICE; other <= LOGIN_LAST_CHOICE; other++) set_button_state(window, other, 0);
            set_button_state(window, item, 1);
            if (login) login->login_button = u16(item - LOGIN_FIRST_CHOICE);
            break;
        }
        handle_appearance_item(window, item);
        break;
    }
}

// ---------------------------------------------------------------- the banner preview

u16 tint_banner_pixel(u16 pixel, const rgb_color *colour)
{
    // 31 x 2048 x 65535 does not fit a signed 32-bit product.
    const u32 intensity = u32((pixel >> 10) & 0x1F) * 2048u;
    // The banner pixel's brightness is read from bits 10 to 14 alone, and its other channels are
    // ignored. Without a colour that brightness fills all three channels and gives grey.
    u32 red = intensity, green = intensity, blue = intensity;
    if (colour) {
        // A colour channel runs to 65535. With a pixel value of 31 the intensity is 63488; a
        // channel of 65535 gives 63487, which packs to 30, and one of 32768 gives 31744, which
        // packs to 15.
        red = u32(colour->red) * intensity / 65536u;
        green = u32(colour->green) * intensity / 65536u;
        blue = u32(colour->blue) * intensity / 65536u;
    }
    // The top five bits of each 16-bit channel move to bits 10-14, 5-9 and 0-4. Bit 15 is set
    // because only opaque pixels are tinted.
    return u16(0x8000u | ((red >> 1) & 0x7C00u) | ((green >> 6) & 0x03E0u) | (blue >> 11));
}

void compose_flag_preview(u16 *banner, i32 width, i32 height, const u8 *mask, i32 mask_width, i32 mask_height,
                          i32 mask_row_bytes, const u16 *logo, i32 logo_size, const rgb_color *first,
                          const rgb_color *second)
{
    // Works in place on a banner packed without gaps between rows. The logo lies over the banner's
    // top left corner at the same scale, and logo_size is both its extent and its row length.
    if (!banner || width <= 0 || height <= 0) return;
    for (i32 y = 0; y < height; y++)
        for (i32 x = 0; x < width; x++) {
            u16 &pixel = banner[y * width + x];
            // Transparent banner pixels stay as they are, so neither colour nor logo spills over
            // the flag's outline.
            if (!(pixel & 0x8000)) continue;
            if (logo && x < logo_size && y < logo_size && (logo[y * logo_size + x] & 0x8000)) {
                // The logo keeps its own colours and is not tinted; where it is transparent, the
                // tinted banner shows through.
                pixel = logo[y * logo_size + x];
                continue;
            }
            // Outside the mask the pixel takes the second colour.
            bool first_area = mask && x < mask_width && y < mask_height && mask[y * mask_row_bytes + x] == 3;
            // Mask value 3 marks the first colour's area. With no mask at all, the whole flag
            // takes the second colour.
            pixel = tint_banner_pixel(pixel, first_area ? first : second);
        }
}

void draw_player_flag_preview(dialog *window, i16 item, const rgb_color *first, const rgb_color *second, i16 logo)
{
    if (!window || !find_dialog_item(window, item)) return;
    i16 banner_art = collection_of(BANNER_ART), mask_art = collection_of(BANNER_MASK_ART);
    if (banner_art == NONE || mask_art == NONE) {
        // Without both pieces of art the picture is emptied, so an earlier preview does not stay
        // on show.
        set_picture_item_bitmap(window, item, nullptr);
        return;
    }
    // The banner is a new bitmap that this function changes and must dispose of. The mask is just
    // read and is not disposed of here.
    bitmap *banner = new_bitmap_from_sequence(banner_art, 0, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY, 0);
    const bitmap *mask = get_sequence_bitmap(mask_art, 0, NONE, 0, nullptr, nullptr);
    if (!banner || banner->width <= 0 || banner->height <= 0) {
        if (banner) dispose_pointer(banner);
        set_picture_item_bitmap(window, item, nullptr);
        return;
    }
    // Static because about 74 KB is a lot for the stack. It keeps the last logo between calls,
    // hence the clearing, and two calls must not overlap.
    static u16 logo_pixels[PREVIEW_SIZE * PREVIEW_SIZE];
    std::memset(logo_pixels, 0, sizeof logo_pixels);
    const u8 *rgba = logo != -1 ? get_logo_pixels(logo) : nullptr;
    if (rgba)
        for (i32 y = 0; y < LOGO_SCALED; y++)
            for (i32 x = 0; x < LOGO_SCALED; x++) {
                // Each source pixel is repeated as a 2 by 2 block: columns 4 and 5 both read
                // source column 2. A source pixel is four bytes, with opacity last.
                const u8 *p = rgba + ((y * LOGO_PIXELS / LOGO_SCALED) * LOGO_PIXELS + x * LOGO_PIXELS / LOGO_SCALED) * 4;
                u16 packed = u16((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | p[2] >> 3);
                // 1555 has a single opacity bit, so an opacity of 127 or more becomes opaque and a
                // lower one fully transparent.
                if (p[3] >= 127) packed |= 0x8000;
                logo_pixels[(y + LOGO_AT) * PREVIEW_SIZE + x + LOGO_AT] = packed;
            }
    // Rows are fetched one by one through their addresses and packed tightly, since
    // compose_flag_preview steps by width and a bitmap's rows may lie further apart.
    std::vector<u16> pixels(std::size_t(banner->width) * std::size_t(banner->height));
    for (i32 y = 0; y < banner->height; y++)
        std::memcpy(&pixels[std::size_t(y) * std::size_t(banner->width)], get_bitmap_row_address(banner, 0, y),
                    std::size_t(banner->width) * 2);
    // The mask is read as one plain byte per pixel, so a run-length or other-depth mask counts as
    // none.
    const bool mask_usable = mask && mask->bits_per_pixel == 8 && !(mask->flags & BITMAP_RUN_LENGTH) && mask->width > 0 &&
                             mask->height > 0;
    std::vector<u8> mask_bytes;
    if (mask_usable) {
        mask_bytes.resize(std::size_t(mask->width) * std::size_t(mask->height));
        for (i32 y = 0; y < mask->height; y++)
            std::memcpy(&mask_bytes[std::size_t(y) * std::size_t(mask->width)], get_bitmap_row_address(mask, 0, y),
                        std::size_t(mask->width));
    }
    // The mask copy has no gaps, so its width is also its row length. With no logo a null pointer
    // is passed, not the cleared canvas.
    compose_flag_preview(pixels.data(), banner->width, banner->height, mask_usable ? mask_bytes.data() : nullptr,
                         mask_usable ? mask->width : 0, mask_usable ? mask->height : 0, mask_usable ? mask->width : 0,
                         rgba ? logo_pixels : nullptr, PREVIEW_SIZE, first, second);
    // The scaling below reads the bitmap, so the composed pixels have to be put back into its rows
    // first.
    for (i32 y = 0; y < banner->height; y++)
        std::memcpy(get_bitmap_row_address(banner, 0, y), &pixels[std::size_t(y) * std::size_t(banner->width)],
                    std::size_t(banner->width) * 2);
    rectangle bounds = {};
    get_dialog_item_rectangle(window, item, &bounds);
    i16 width = i16(bounds.right - bounds.left), height = i16(bounds.bottom - bounds.top);
    // An item with no width or height gets no bitmap, and its picture is emptied.
    bitmap *scaled = width > 0 && height > 0 ? scale_bitmap(banner, width, height) : nullptr;
    // scale_bitmap may hand back the banner itself; it must not be disposed of then, because the
    // item is about to receive it.
    if (scaled != banner) dispose_pointer(banner);
    set_picture_item_bitmap(window, item, scaled);
}
