// The post-game statistics tables: the rows of the player table (kind 0) and
// of the team table (kind 1), their column labels and the drawing of a row.
// The table and header controls of the dialogs call back into here.
#pragma once

#include "platform/basic_types.h"

struct bitmap;
struct dialog;
struct rectangle;
struct player_statistics;

void fill_player_statistics_rows(dialog *window, i16 item);
void fill_team_statistics_rows(dialog *window, i16 item);

void draw_player_statistics_header(bitmap *target, const rectangle *area);
void draw_team_statistics_header(bitmap *target, const rectangle *area);

// Row drawing procedures of the list box.
void draw_player_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                                const void *data, u16 size, i16 font, u16 row_flags);
void draw_team_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                              const void *data, u16 size, i16 font, u16 row_flags);

// Team table column bits.
enum : u16 {
    TEAM_COLUMN_FIRST = 0x1,
    TEAM_COLUMN_NAME = 0x2,
    TEAM_COLUMN_TIME = 0x4,
    TEAM_COLUMN_SECOND_TIME = 0x8,
    TEAM_COLUMN_UNITS_ALIVE = 0x10,
    TEAM_COLUMN_KILLS = 0x20,
    TEAM_COLUMN_DAMAGE = 0x40,
    TEAM_COLUMN_UNITS_LOST = 0x80,
};
u16 get_team_statistics_columns(u16 network_game_type);

// Players of the team (by starting team) in use and playing.
i16 count_team_players(i16 team);
// Sums of the net damage of every player and every team record.
i64 total_player_damage();
i64 total_team_damage();

// A row of the team table.
enum : i16 { TEAM_ROW_PLAYER = 0, TEAM_ROW_TEAM = 1 };
struct team_statistics_row {
    i16 player;  // -1 on a team line
    i16 team;
    i16 kind;
};
// The rows in team order; returns how many were filled.
i16 build_team_statistics_rows(team_statistics_row *rows, i16 maximum);

// Player table cells, left to right: the net damage, the name, units lost,
// kills, score, units alive, value alive, value lost.
constexpr i16 PLAYER_TABLE_COLUMNS = 8;
// The text of a cell; false when the cell shows nothing.
bool format_player_statistics_cell(const player_statistics *entry, i16 column, char *text, i32 size);
// The text of a team table cell (one column bit) under the current game type.
bool format_team_statistics_cell(const team_statistics_row *row, u16 column, char *text, i32 size);
// The first column of a game type: its header ('in02' string, -1 for none)
// and the sample its width is measured from (NULL: the type has no first column).
const char *get_team_first_column(u16 network_game_type, i16 *header_string);
// Where a table's columns lie, left to right, as its header and rows draw
// them: the left edge from the table's, the width (the gap to the next column
// included) and the header text (NULL for none). The widths are those of the
// last fill of the table's rows. Returns the count.
struct statistics_column {
    i16 left, width;
    const char *header;
};
i16 get_statistics_table_layout(i16 kind, statistics_column *columns, i16 maximum);
// A clock text from a format of the data: only %d-style conversions are
// honoured (minutes, then seconds of ticks / 30); everything else is literal.
void format_statistics_clock(const char *format, i32 ticks, char *text, i32 size);
