// The game-finder lobby screen: tab panes, room players, buddies, chat and the games list.
#pragma once

#include "foundation/basic_types.h"

struct network_game_record;

// Brings tab 1-8 to the front and requests its screen.
void show_tab_panel(i16 tab);
void update_lobby_buttons();
// Fills the content pane with a game's map, type and difficulty.
void show_game_in_pane(const network_game_record *record);
// A line without sender in the lobby frame's chat.
void post_lobby_chat_line(const char *text);

// Declared for the front end with least behaviour until the lobby screen is built.
void build_lobby_dialogs();
void refresh_lobby();
void show_players_pane();
void show_buddies_pane();
void show_order_pane();
void show_rooms_pane();
void show_games_pane();
void show_gasa_pane();
void show_gare_pane();
void enter_stored_room();
