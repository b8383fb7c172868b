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
