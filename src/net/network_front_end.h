// The multiplayer front end and the network game's setup step.
#pragma once

#include "foundation/basic_types.h"

struct game_setup;
struct dialog;

i16 run_multiplayer_front_end(game_setup *setup, const game_setup *previous);
bool setup_network_game(game_setup *setup, u16 previous_state, bool report_failure);
bool check_networking_available(char *message, i32 size);
void open_network_player_list_panel();
bool network_main_menu_rebuild_requested();
void report_network_game_failed();

// Back into the gathering after a game; true when a new game was set up there.
bool return_to_network_gathering(game_setup *setup, bool still_open);
// Back to the game finder after a game; true when a new game was set up there.
bool return_to_game_finder(game_setup *setup);

// The front end's shared state.
constexpr i32 LOBBY_DIALOG_SLOTS = 11;
i16 get_front_end_mode();
void set_front_end_mode(i16 mode);
u32 get_front_end_flags();
void set_front_end_flags(u32 flags);
dialog *get_lobby_dialog(i32 slot);
void set_lobby_dialog(i32 slot, dialog *owner);

// Screen requests: the last request before the next pass wins.
void request_screen(i16 screen, u32 flags);
// Performs requests until none is pending.
void run_multiplayer_screens();
// One pass of the front end.
void idle_lobby();

// Stand-ins until the front end is built: its records, its exit word and its protocol configuration text.
struct network_game_record;
struct network_player_data;
network_game_record *get_current_game_record();
network_game_record *get_selected_game_record();
network_player_data *get_front_end_local_player();
game_setup *get_front_end_game_setup();
// The host's editable copy of the game record: NULL until hosting starts.
network_game_record *get_host_game_copy();
void set_host_game_copy(network_game_record *copy);
void set_front_end_exit(i16 word);
i16 get_front_end_exit();
// The configuration text (TAB-separated key=value fields) of a protocol for a game.
bool configure_protocol(u32 protocol, const network_game_record *record, char *text, i32 size);
// Sets one field of a configuration text of size bytes; false, text unchanged, when it would not fit.
bool set_protocol_config_value(char *text, i32 size, const char *key, const char *value);
// Publishes the hosted game to the game finder (nothing on the local network).
void publish_current_game();
// The screen requested since the last pass (-1 none) and its flags; the request is dropped.
i16 take_pending_screen_request(u32 *flags);
