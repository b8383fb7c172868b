// The gathering screen: players, teams, chat and configuration before a network game.
#pragma once

#include "foundation/basic_types.h"

struct dialog;

void fill_gathering_player_list();
void regroup_after_player_left(u32 identifier);
void assign_player_to_team(u8 player, i32 team);
// Every record of the player table is ready.
bool all_players_ready();
// The host sends its game record (type 6) to everybody.
void send_game_description();

// The deferred hit: a screen request noted by packet handlers and taken by the screen's loop.
struct screen_request {
    dialog *owner;  // none: NULL
    i16 item;       // none: -1
};
void remember_screen_request(dialog *owner, i16 item);
// The pending request, reset to none.
screen_request take_screen_request();
void clear_screen_request();

// Declared for the front end with least behaviour until the gathering screen is built.
struct game_setup;
struct network_game_record;
// True when a game starts (the setup is filled), false when the gathering was left.
bool run_gathering_screen(game_setup *setup, network_game_record *record, u32 full, bool returning);
