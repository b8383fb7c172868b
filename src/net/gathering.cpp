#include "net/gathering.h"

#include "core/players.h"
#include "net/game_records.h"
#include "net/network_game.h"

static screen_request pending_request = {nullptr, -1};

// Least behaviour until the gathering screen is built.
void fill_gathering_player_list() {}
void regroup_after_player_left(u32) {}
void assign_player_to_team(u8, i32) {}

bool all_players_ready()
{
    for (i16 i = 0; i < get_network_player_count(); i++)
        if (!get_network_player(i)->word_16) return false;
    return true;
}

void send_game_description()
{
    send_network_game_description(get_current_network_game_record(), 0xFF);
}

// A later request replaces a pending one.
void remember_screen_request(dialog *owner, i16 item)
{
    pending_request = {owner, item};
}

screen_request take_screen_request()
{
    screen_request request = pending_request;
    pending_request = {nullptr, -1};
    return request;
}

void clear_screen_request()
{
    pending_request = {nullptr, -1};
}

// Declared for the front end with least behaviour until the gathering screen is built.
bool run_gathering_screen(game_setup *, network_game_record *, u32, bool) { return false; }
