// The gathering screen: players, teams, chat and configuration before a network game.
#pragma once

#include "platform/basic_types.h"
#include "net/network_game.h"  // the deferred hit the screen takes

struct dialog;
struct game_setup;
struct game_parameters;
struct network_game_record;
struct network_player_data;

// Runs inside the lobby dialogs until the game starts (true, setup filled) or
// the gathering is left (false). full: chat, ready, teams and the host's
// set-up; returning: after a game, the results tab is shown.
bool run_gathering_screen(game_setup *setup, network_game_record *record, bool full, bool returning);

// Refills list 555 of the player pane from the player table, sorted by team.
void fill_gathering_player_list();
// The host's answer to a player leaving the gathering, before its record goes.
void regroup_after_player_left(u32 identifier);
// The host puts a player into the team of player `team`, or out of its team (-1).
void assign_player_to_team(u8 player, i32 team);
// Every member of the team leaves it, and the team opens again.
void dissolve_team(u32 team);
// Every player's ready flag is set and enough players count.
bool all_players_ready();
bool teams_are_valid();
// The host clears every set ready flag.
void clear_all_ready_flags();
void set_own_ready_flag(bool on);
// The host sends its game record (type 6) to everybody.
void send_game_description();
// A configuration packet: a request goes to the host, a change to everybody.
void send_configuration(bool request, u16 setting, u32 value);
// Rebuilds the parameters' plug-in list: the map's own file first (map_file -1: none).
void refresh_plugin_list(i16 map_file, game_parameters *parameters);
// Every group of the player table by team has at least three members that
// agree on their word at 6, and there are two groups or more.
bool team_line_up_holds();
// The host removes a player from the game; its team mates lose their ready flags.
void remove_player_from_game(u32 identifier);
// Start (frame item 10) is enabled on the host when everyone is ready and the game has a name.
void update_gathering_start_item();
// A chat line received while the gathering runs, for the frame's chat control.
void show_gathering_chat(const char *sender, const u16 colour[3], u16 kind, const char *text);

// The 40-byte sender block of a chat packet.
struct chat_sender {
    char name[32];
    u16 colour[4];  // red, green, blue, flags
};
static_assert(sizeof(chat_sender) == 40);
// direct: straight to the recipients; otherwise through the host's relay.
void send_chat_to_everybody(const chat_sender *sender, const char *text, bool direct);
void send_chat_to_player(const chat_sender *sender, u32 player, const char *text, bool direct);
void send_chat_to_team(const chat_sender *sender, u32 team, const char *text, bool direct);

// Saves the film of the game just played as a 'reco' tag named from
// networking string 8 and the local date; true when the tag was written.
bool save_gathering_recording();
// The date as a film's name shows it: "Sun Dec 13  9.05.07 2026" style pieces,
// weekday, month, day right-aligned in two places, hh.mm.ss and the year.
void format_gathering_date(char *out, i32 size, i64 seconds_since_epoch);

// Test seams: where changed player records go (NULL: the networking library,
// which echoes them to every machine's player table), the frame counter of the
// description pacing (NULL: game_data's), and the clock of the film's name
// (NULL: the system's).
extern void (*gathering_player_data_sink)(const network_player_data *record);
extern u32 (*gathering_frame_counter)();
extern i64 (*gathering_clock)();
// Called at the start of every pass of the screen's loop (tools script hits through it).
extern void (*gathering_pass_hook)();
