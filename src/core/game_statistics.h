// Game statistics and standings: damage and kills between players over time,
// counters per unit definition, the standings every 16 ticks with the victory
// and elimination rules of each network game type, the series table across
// maps, the game result record, the post-game report and the scoreboard.
#pragma once

#include "platform/basic_types.h"
#include "core/players.h"
#include "units/unit_definitions.h"

constexpr i32 STATISTICS_TIME_SLOTS = 20;
constexpr i32 DAMAGE_ROWS = 17;      // 16 attacking players, then no attacking player
constexpr i32 DAMAGE_COLUMNS = 33;   // damage to player v, kills of player v's units, the spare counter
constexpr i32 DAMAGE_KILL_COLUMN = 16;
constexpr i32 DAMAGE_SPARE_COLUMN = 32;
constexpr i32 NO_ATTACKING_PLAYER_ROW = 16;
constexpr i32 STATISTICS_REPORT_SIZE = 1024;
constexpr i16 INITIAL_SLOT_LENGTH = 300;
// Parameter flag: the series table carries over from the last game.
constexpr u32 GAME_PARAMETER_KEEP_SERIES = 0x40;

struct damage_block {
    u32 rows[DAMAGE_ROWS][DAMAGE_COLUMNS];
};
static_assert(sizeof(damage_block) == 561 * 4);

struct unit_definition_counters {
    u32 units_added;
    u32 value_added;
    u32 units_alive;
    u32 value_taken;   // value added plus weighted damage received
    u32 kills;
    u32 damage_dealt;
};

struct player_statistics {
    i16 player_index;
    i16 place;       // 0 first; players that compare equal share a place
    u32 units_lost;
    u32 value_lost;
    u32 units_alive;
    u32 value_alive;
    u32 kills;
    i32 net_damage;
    u32 score;
};

struct team_statistics {
    i16 team_index;
    i16 place;       // 0 first; equal teams share a place
    u32 units_lost;
    u32 value_lost;
    u32 units_alive;
    u32 value_alive;
    u32 kills;
    i32 net_damage;
    i32 score;
};

struct series_entry {
    i16 player_index;
    i16 player_identifier;  // low 16 bits
    u32 placement_points;
    u32 units_lost;
    u32 kills;
    u32 net_damage;
    u16 places[3];          // first, second and third places
};

struct statistics_report {
    i16 count;
    i16 used;
    char text[STATISTICS_REPORT_SIZE];  // NUL-separated strings
};

struct game_result_team {
    i16 place;
    i16 captain;
    u16 present;
    u16 eliminated;
    u32 team_word;
};

struct game_result_player {
    i16 team;
    u16 playing;
    u32 player_word;
    u32 kills;
    u32 units_lost;
    u32 net_damage;  // / 256
    u32 value_lost;
    u32 external_identifier;
};

// Sent to the game finder; big-endian when sent (byte_swap_game_result).
struct game_result {
    u16 result_code;
    u16 network_game_type;
    u32 version;
    u32 time_limit;
    u32 game_time;
    u32 external_identifier;
    i16 player_count;
    i16 team_count;
    game_result_team teams[MAXIMUM_TEAMS];
    game_result_player players[MAXIMUM_PLAYERS];
};
static_assert(sizeof(game_result_team) == 12);
static_assert(sizeof(game_result_player) == 28);
static_assert(sizeof(game_result) == 664);

// The program version word of the game result (plus 256 there).
constexpr u32 GAME_RESULT_PROGRAM_VERSION = 0x0103;

// summarize_units_by_definition row flags.
constexpr u32 SUMMARY_LOCAL_TEAM = 0x1;
constexpr u32 SUMMARY_CLASS_6 = 0x2;

struct unit_summary_row {
    u32 flags;
    i16 definition;  // monster definition index
    u16 kills;
    u16 lost;
    u16 added;
    u32 damage_dealt;
    u32 value_added;
    u32 value_taken;
};

// Lifecycle.
void initialize_statistics();
void initialize_statistics_for_new_game();
void clear_series_table();
void stop_statistics();

// Step 10 of every tick.
void update_statistics();
void force_standings_update();

// Accounting from the unit code; -1 for no attacking definition.
void record_damage_statistics(i16 attacker_definition, i16 victim_definition, i32 damage, bool killed,
    bool special_kill, bool no_credit, i16 fallback_attacker_player);
void add_player_unit_statistics(i16 unit_definition_index, i32 unit_count_delta, i32 value_delta);
void add_team_score(i16 team, i16 delta);
void eliminate_team(i16 team);
void set_team_elimination_announced(i16 team);
// At the end of the game: the first team of the standings wins when none was set.
void set_winning_team();

// Accessors; NULL while the module is inert.
void get_statistics_graph_samples(i16 *slot, i32 *slot_length, i16 *ticks_in_slot);
const damage_block *get_statistics_time_slot(i16 slot);  // 1..20
const damage_block *get_statistics_totals();
const player_statistics *get_player_statistics();  // get_player_count() entries in standings order
// The players and teams the statistics count: the live ones, or, once the map
// was disposed (the results shown back in a network game's gathering), those
// the game ended with.
i16 get_statistics_player_count();
const player_data *get_statistics_player(i16 player);
i16 get_statistics_team_count();
const team_data *get_statistics_team(i16 team);
const team_statistics *get_team_statistics();      // get_team_count() entries in standings order
const unit_definition_counters *get_unit_definition_counters();
const series_entry *get_series_table(i16 *count);
const statistics_report *get_statistics_report();
const game_result *get_game_result();
u16 get_update_count();

i32 compare_team_standings(const void *a, const void *b);
i32 compare_player_standings(const void *a, const void *b);

// Fills the game result record of the local player (nothing without one).
void build_game_result(u16 result_code);
void byte_swap_game_result(game_result *result);

i16 summarize_units_by_definition(unit_summary_row *rows, i16 maximum, bool own_side);
i32 compare_summary_damage(const void *a, const void *b);
i32 compare_summary_kills(const void *a, const void *b);
void append_report_string(statistics_report *report, const char *text);
// The string at the offset, advancing it; NULL at the end.
const char *next_report_string(const statistics_report *report, i16 *offset);
// Fills the post-game report from 'in03'.
void build_statistics_report();
// The name of a monster definition's kind ("" for none).
const char *get_monster_kind_name(i16 monster_index);

const char *get_unit_display_name(i16 unit);
const char *get_game_type_name();
const char *get_game_type_rules();
void get_game_clock_text(char *text, i32 size);
void get_game_type_line(char *text, i32 size);

// The scoreboard, apart from its drawing.
bool scoreboard_visible();
struct scoreboard_row {
    i16 team;            // -1 for a player row
    i16 player;
    char name[32];
    char percentage[8];  // "%d%%"
    char score[16];      // "%d" or "%02d:%02d"
    u16 primary_colour[4];
    u16 secondary_colour[4];
};
// Team rows in standings order, then rows of the playing players without a
// starting team in player standings order; returns the rows filled.
i16 build_scoreboard_rows(scoreboard_row *rows, i16 maximum);
// The row's percentage (value alive over value alive plus value lost) and
// score, as the scoreboard shows them for the game type being played.
void format_scoreboard_figures(scoreboard_row *row, u32 value_alive, u32 value_lost, i32 score);
void draw_scoreboard(void *view);

// Test seam: sees every game event the statistics queue.
typedef void (*statistics_event_procedure)(i16 event);
extern statistics_event_procedure statistics_event_trace;
