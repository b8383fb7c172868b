// The first screen of each side of the multiplayer front end: the
// local-network join dialog, and the game finder's login, account and
// nickname dialogs. They edit the "Orbhaven" login record and show the
// player's banner tinted with the chosen colours and carrying the logo.
#pragma once

#include "platform/basic_types.h"

struct dialog;
struct rgb_color;

// Join dialog items.
enum : i16 {
    JOIN_HOST_BUTTON = 2,
    JOIN_JOIN_BUTTON = 3,
    JOIN_PLAYER_NAME = 22,
    JOIN_TEAM_NAME = 24,
    JOIN_ADDRESS = 29,
    FLAG_PREVIEW = 30,
    JOIN_GAME_LIST = 888,
    FIRST_COLOUR_PICKER = 1000,
    SECOND_COLOUR_PICKER = 2000,
    LOGO_ITEM = 4000,
};

// Login dialog items (screen 2), and the account (3) and nickname (4) steps.
enum : i16 {
    LOGIN_BACK = 1,
    LOGIN_SETUP = 2,  // "next" or "done" in the account and nickname dialogs
    LOGIN_CANCEL = 3,
    LOGIN_PASSWORD = 6,
    LOGIN_PLAYER_NAME = 22,
    LOGIN_KEEP_PASSWORD = 7,
    ACCOUNT_USER_NAME = 7,
    LOGIN_LOG_ON = 8,
    NICKNAME_NAME = 9,
    LOGIN_FIRST_CHOICE = 13,
    LOGIN_LAST_CHOICE = 20,
    LOGIN_TEAM_NAME = 24,
    LOGIN_PLAYER_ROW = 1099,
};

// Room for the address typed in the join dialog, terminator included.
constexpr i32 JOIN_ADDRESS_SIZE = 18;

// Opens the join dialog (the local-network screen).
void run_join_by_ip_dialog(i16 screen, bool fade, i32 fade_delay);
void handle_join_dialog_item(dialog *window, i16 item);
// The record's names, colours and logo in the join dialog.
void fill_login_dialog();
// Refills list 888 from the lobby's game table, numbering the dialog's copies 0, 1, 2, ...
void fill_join_game_list();
// The same when the lobby's games changed, keeping the selected game and the scroll position.
void refresh_join_game_list();
// The game chosen in list 888 (the dialog's numbering), or NULL.
const struct network_game_record *get_join_list_game(i32 identifier);
// Whether the join dialog is in address mode (an address typed).
bool join_dialog_address_mode();

// Opens the login (2), account (3) or nickname (4) dialog.
void run_account_dialog(i16 mode, bool fade, i32 fade_delay);
void handle_login_dialog_item(dialog *window, i16 item);
void fill_game_finder_login_dialog();

// The banner tinted with the two colours and carrying the logo (-1 none) in a picture item.
void draw_player_flag_preview(dialog *window, i16 item, const rgb_color *first, const rgb_color *second, i16 logo);
// One banner pixel (1555, bit 15 opaque) tinted by its intensity; a missing colour gives the intensity itself.
u16 tint_banner_pixel(u16 pixel, const rgb_color *colour);
// The 193 x 193 preview in 1555 pixels from the banner, its mask (one byte a
// pixel, 3 the first colour's area) and the 128 x 128 logo at (32, 32); each may
// have its own size, and lookups outside one fall back as if it had nothing there.
void compose_flag_preview(u16 *banner, i32 width, i32 height, const u8 *mask, i32 mask_width, i32 mask_height,
                          i32 mask_row_bytes, const u16 *logo, i32 logo_size, const rgb_color *first,
                          const rgb_color *second);
