// The post-game statistics tables: the rows of the player table (kind 0) and
// of the team table (kind 1), their column labels and the drawing of a row.
// The table and header controls of the dialogs call back into here.
#pragma once

#include "foundation/basic_types.h"

struct bitmap;
struct dialog;
struct rectangle;

void fill_player_statistics_rows(dialog *window, i16 item);
void fill_team_statistics_rows(dialog *window, i16 item);

void draw_player_statistics_header(bitmap *target, const rectangle *area);
void draw_team_statistics_header(bitmap *target, const rectangle *area);

// Row drawing procedures of the list box.
void draw_player_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                                const void *data, u16 size, i16 font, u16 row_flags);
void draw_team_statistics_row(bitmap *target, const rectangle *row_area, const rectangle *list_area,
                              const void *data, u16 size, i16 font, u16 row_flags);
