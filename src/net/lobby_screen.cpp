#include "net/lobby_screen.h"

// Least behaviour until the lobby screen is built.
void show_tab_panel(i16) {}
void update_lobby_buttons() {}
void show_game_in_pane(const network_game_record *) {}
void post_lobby_chat_line(const char *) {}

// Declared for the front end with least behaviour until the lobby screen is built.
void build_lobby_dialogs() {}
void refresh_lobby() {}
void show_players_pane() {}
void show_buddies_pane() {}
void show_order_pane() {}
void show_rooms_pane() {}
void show_games_pane() {}
void show_gasa_pane() {}
void show_gare_pane() {}
void enter_stored_room() {}
