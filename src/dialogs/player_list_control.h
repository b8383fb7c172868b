// Player lists ('plli', 'pbli', 'poli'): the players of a game on the list
// box, one row per player, grouped by team, a team bar just above each
// captain, players that cannot be chosen last. 'plig' is the standings of the
// game being played, rebuilt from the game statistics once a second.
#pragma once

#include "platform/basic_types.h"
#include "core/game_statistics.h"
#include "core/players.h"

#include <cstdint>

struct dialog;

enum : u16 {
    PLAYER_ROW_SELECTABLE = 0x1,
    PLAYER_ROW_TEAM = 0x2,
    PLAYER_ROW_KEY_ZERO = 0x8,
    PLAYER_ROW_MARK = 0x10,
};
constexpr u16 PLAYER_FIELD_FROM_30 = 0x2;
constexpr u16 PLAYER_FIELD_FROM_28 = 0x1;
constexpr i16 PLAYER_FIELD_KEPT = 800;

// The owner record ('play').
struct player_list_owner {
    u32 signature;
    u16 display_flags;
    u16 timed;          // 'plig': rows from the game statistics
    u32 last_refresh;   // machine ticks
};
static_assert(sizeof(player_list_owner) == 12);

struct player_list_row {
    network_player_data player;
    u32 key;
    u32 extra;
    u16 flags;
    u16 unused;
    i32 sort_key;  // 32 bits: positions times ten plus 6000 pass 16 bits
};

// A 'plig' row: a team's or a player's standing.
struct standings_row {
    scoreboard_row figures;  // name, percentage and score as the scoreboard forms them
    char place[8];           // "%d. "
    i16 team;                // the team it belongs to, -1 none
    u16 flags;               // PLAYER_ROW_TEAM for a team's own row
};
static_assert(sizeof(standings_row) != sizeof(player_list_row));

constexpr u32 STANDINGS_REFRESH_MS = 1000;
// Test seam: the clock of the 'plig' refresh (NULL: machine_tick_count).
extern u32 (*player_list_clock)();

uintptr_t player_list_control_proc(i16 message, dialog *window, i16 item, void *data);

// Every call does nothing (0, false) for an item that is not a player list.
void add_player_list_row(dialog *window, i16 item, const network_player_data *player, u32 key, u32 extra,
                         bool selectable);
// A whole list's rows at once, sorted once: the same rows and order as adding them one by one.
struct player_list_entry {
    const network_player_data *player;
    u32 key;
    u32 extra;
    bool selectable;
};
void add_player_list_rows(dialog *window, i16 item, const player_list_entry *entries, i32 count);
void update_player_list_row(dialog *window, i16 item, const network_player_data *player, u32 key);
void delete_player_list_key(dialog *window, i16 item, u32 key);
void delete_player_list_rows(dialog *window, i16 item);
void select_player_list_key(dialog *window, i16 item, u32 key);
// 0 when nothing is selected.
u32 get_player_list_selected_key(dialog *window, i16 item);
u32 get_player_list_row_key(dialog *window, i16 item, i32 row);
bool get_player_list_team_row(dialog *window, i16 item, i32 row, u32 *captain);
bool get_player_list_record(dialog *window, i16 item, u32 key, network_player_data *player);
bool player_list_has_key(dialog *window, i16 item, u32 key);
// Whether the list shows team rows now.
bool player_list_draws_teams(dialog *window, i16 item);
void set_player_list_flags(dialog *window, i16 item, u16 flags);
void set_player_list_row_marks(dialog *window, i16 item, bool clear);
// The owner record of any control built on a list item (none without one).
void *get_list_control_data(dialog *window, i16 item);
