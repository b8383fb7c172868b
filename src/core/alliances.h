// Alliances between teams: one-directional, changed only inside the tick.
#pragma once

#include "platform/basic_types.h"

constexpr u32 GAME_PARAMETER_ALLIANCES_ALLOWED = 0x2000;

void clear_alliances();
// 1 when a == b; else whether a considers b allied (0 for a team outside 0..15).
i32 teams_allied(i16 team_a, i16 team_b);
// By monster index; units of class 5 or with flags2 0x4000 are allied with nobody.
i32 monsters_allied(i16 unit_a, i16 unit_b);
// The same for callers that hold both units' records already (neither NULL).
struct monster_data;
i32 monster_records_allied(const monster_data *a, const monster_data *b);
void set_alliance(i16 team_a, i16 team_b, bool allied);
// Zeroes the matrix and announces it when any two different teams were allied.
void break_all_alliances();

// The team's name on the console: the captain's name for a lone captain,
// else the captain's team name ("" without a captain).
const char *get_team_display_name(i16 team);

// Test seam: sees each announcement (console_line NULL) and each console line.
typedef void (*alliance_trace_procedure)(i16 event, const char *console_line);
extern alliance_trace_procedure alliance_trace;
