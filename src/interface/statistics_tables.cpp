#include "interface/statistics_tables.h"

// The statistics screen is not built yet: the tables stay empty and draw nothing.

void fill_player_statistics_rows(dialog *, i16) {}

void fill_team_statistics_rows(dialog *, i16) {}

void draw_player_statistics_header(bitmap *, const rectangle *) {}

void draw_team_statistics_header(bitmap *, const rectangle *) {}

void draw_player_statistics_row(bitmap *, const rectangle *, const rectangle *, const void *, u16, i16, u16) {}

void draw_team_statistics_row(bitmap *, const rectangle *, const rectangle *, const void *, u16, i16, u16) {}
