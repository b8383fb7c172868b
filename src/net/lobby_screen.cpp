#include "net/lobby_screen.h"

// Least behaviour until the lobby screen is built.
void show_tab_panel(i16) {}
void update_lobby_buttons() {}
void show_game_in_pane(const network_game_record *) {}
void post_lobby_chat_line(const char *) {}
