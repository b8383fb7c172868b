// Shared by the fuzz targets that feed commands and game packets into a
// running game: the modules started once, and a game of a chosen size and
// state whose players' identifiers start at a chosen number. Header-only:
// every fuzz/*.cpp is a program of its own.
#pragma once

#include <cstdlib>

#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/string_lists.h"
#include "interface/announcer.h"
#include "interface/console.h"
#include "interface/overhead_map.h"

// Everything a command's executor may reach; ends the program when the game
// data cannot be had.
inline void start_fuzz_command_modules()
{
    allocate_game_data();
    initialize_players();
    initialize_string_lists();
    initialize_string_lists_for_new_map();
    initialize_console();
    initialize_game_event_announcer();
    if (!game_globals || !initialize_commands()) std::abort();
    initialize_overhead_map();
}

// A network game of `count` players in `state`, identifiers first_identifier
// upwards, this machine's player `local`. Chat reaches the real console and
// the announcer.
inline void start_fuzz_command_game(u16 state, i16 count, i16 local, u32 first_identifier)
{
    static game_setup setup;
    initialize_game_setup(&setup, game_kind_network, 'mesh');
    setup.player_count = u16(count);
    setup.local_player_index = local;
    for (i16 i = 0; i < count; i++) {
        setup.players[i] = {};
        setup.players[i].requested_team = -1;
        setup.players[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
        setup.players[i].player_identifier = first_identifier + u32(i);
    }
    initialize_game_data(&setup);
    game_globals->game_state = state;
    initialize_players_for_new_map(i16(setup.player_count), setup.players, setup.local_player_index);
    initialize_commands_for_new_map();
    initialize_overhead_map_for_new_map();
    initialize_console_for_new_map();
    initialize_game_event_announcer_for_new_map();
}
