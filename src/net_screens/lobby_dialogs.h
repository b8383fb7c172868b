// The game finder lobby's own windows: the yes/no question, the player search
// and a player's info, and what the lobby's handler shows in its windows (chat
// lines, search results) through the network's hooks.
#pragma once

#include "platform/basic_types.h"

struct dialog;

// The yes/no question: 1 for yes.
i32 ask_metaserver_question(const char *text);
// Searches for players by name; the slot of the room of the result chosen, or -1.
i32 run_player_search_dialog();
// Shows a player's info texts; the user's own may be edited and sent back.
void run_player_info_dialog(u32 player_id, const char *name);

// A room chat line into the lobby's chat item.
void show_lobby_chat_line(dialog *window, const char *name, const char *text);
// A search result's row into the player search window's list.
void add_lobby_search_result_row(dialog *window, const char *row, i32 index);
