// Players and teams of the running game: the data arrays "player" and "team"
// built from the game setup's player table at each new map, the byte order of
// the networked player record, and the sorting of player tables.
#pragma once

#include "platform/basic_types.h"
#include "foundation/byte_swapping.h"
#include "foundation/data_arrays.h"

constexpr i16 MAXIMUM_PLAYERS = 16;
constexpr i16 MAXIMUM_TEAMS = 16;
constexpr i32 TEAM_COLOUR_COUNT = 20;

// The player's looks, carried inside network_player_data; big-endian when stored or sent.
struct player_appearance_data {
    u16 words[4];  // words 2 and 3 together: the ranking key of the player table sort
    char player_name[32];
    char team_name[32];
    u8 raw[36];
    u16 primary_colour[4];    // red, green, blue, 0
    u16 secondary_colour[4];
    u8 raw_end[8];
};
static_assert(sizeof(player_appearance_data) == 132);

inline constexpr byte_swap_code player_appearance_data_descriptor[] = {
    BYTE_SWAP_GROUP, 1, -2, -2, -2, -2, 32, 32, 36, -2, -2, -2, -2, -2, -2, -2, -2, 8, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<player_appearance_data>(player_appearance_data_descriptor));

// network_player_data flags.
constexpr u16 NETWORK_PLAYER_NOT_PLAYING = 0x40;
constexpr u16 NETWORK_PLAYER_STRAY = 0x20;    // working mark of the grouping sort
constexpr u16 NETWORK_PLAYER_PLACED = 0x08;   // working mark of the grouping sort

constexpr u32 NO_CAPTAIN_IDENTIFIER = 0xFFFFFFFFu;  // -1: alone

// One player of a game setup, a recording or a networking player table; big-endian when stored or sent.
struct network_player_data {
    i16 requested_team;       // -1 none
    u16 player_word;
    u16 flags;
    u16 word_6;
    u32 captain_identifier;   // -1 alone; the own identifier for a captain
    u32 player_identifier;
    u32 word_16;
    u32 word_20;
    u32 external_identifier;  // copied into the game result
    i16 word_28;
    u8 raw_30[6];             // travels in the sender's order
    u16 word_36;
    u8 raw_38[2];             // travels in the sender's order
    player_appearance_data appearance;
};
static_assert(sizeof(network_player_data) == 172);

// The two raw runs travel in the sender's order.
inline constexpr auto network_player_data_descriptor = byte_swap_join(1, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2,
    BYTE_SWAP_2, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_2, 6, BYTE_SWAP_2, 2,
    player_appearance_data_descriptor);
static_assert(byte_swap_descriptor_covers<network_player_data>(network_player_data_descriptor));

// player_data flags.
constexpr u16 PLAYER_NOT_PLAYING = 0x4;

// Element of "player"; lives only in memory.
struct player_data {
    u16 identifier;
    u16 flags;               // the network record's flags OR'ed in
    i16 team;                // -1 none
    i16 starting_team;
    u16 player_word;
    u32 player_identifier;
    u32 external_identifier; // the network record's word at 24
    player_appearance_data appearance;
};
static_assert(sizeof(player_data) == 152);

// team_data flags.
constexpr u16 TEAM_ELIMINATED = 0x1;
constexpr u16 TEAM_ELIMINATION_ANNOUNCED = 0x2;

// Element of "team"; lives only in memory.
struct team_data {
    u16 identifier;
    u16 flags;
    u32 reserved_word;       // -1 at creation; nothing in the game reads it
    u32 flag_score;
    u32 standings_tie_break; // -1 at creation; breaks standings ties in game types 1 to 4; copied to the game result
    u32 peak_time;           // game time the highest flag count was last reached
    u32 slot_mask;           // flag slots the team holds
    u32 reserved_slot_word;  // nothing in the game reads it
    i16 special_count;
    i16 flag_count;
    i16 peak_flag_count;
    i16 player_count;
    i16 initial_player_count;
    i16 reserved_short;      // 0 at creation; nothing in the game reads it
    i16 score;
    u32 score_time;          // game time of the last positive score
    i16 captain;             // player index
};
static_assert(sizeof(team_data) == 52);

extern data_array player_data_array;
extern data_array team_data_array;

// -1 for none.
extern i16 local_player_index;
extern i16 local_team_index;
// 1 when the local player captains a team.
extern i16 local_player_is_captain;

void initialize_players();
void dispose_players();

// Builds the players and teams of the new game from the setup's player table
// (which it reorders and recolours). false, after reporting kind 10, for a
// count above 16 or a map palette team above 15.
bool initialize_players_for_new_map(i16 player_count, network_player_data *players, i16 local_player);
// The same with the map's team count and reserved teams given.
bool build_players_and_teams(i16 player_count, network_player_data *players, i16 local_player, i16 team_count,
    u32 reserved_mask, i16 reserved_count);

// Every player record of the game, players who left included.
i16 get_player_count();
// Teams of the map (teams in play have players).
i16 get_team_count();
i16 get_teams_in_play();
// NULL for a player or team that does not exist.
player_data *get_player_data(i16 player);
team_data *get_team_data(i16 team);
// The player's current team, -1 for none or no such player.
i16 get_player_team(i16 player);
// The team that the player captains, or -1.
i16 get_team_captained_by(i16 player);
// The captain's player index of a team, or -1 (also for a team that does not exist).
i16 get_team_captain(i16 team);
// Players on the team now; 0 for a team that does not exist.
i16 get_team_player_count(i16 team);
// The player record's player word (from the network record's offset 2); 0 for no such player.
u16 get_player_word(i16 player);

void byte_swap_player_appearance_data(void *data);
void byte_swap_network_player_data(void *record);

i32 compare_network_players(const void *a, const void *b);
void sort_network_players_by_team(network_player_data *records, i16 count, bool make_strays_loners);
void assign_team_colours(network_player_data *records, i16 count);
void make_colours_distinct(network_player_data *records, i16 count, u32 captain_identifier);
void spread_colours(const i16 *indices, i16 count, network_player_data *records);
extern const u16 team_colour_palette[TEAM_COLOUR_COUNT][4];

void get_reserved_teams(u32 *mask, i16 *count);
