/*
 * Records which team considers which other team allied and answers alliance questions about teams
 * and units. The unit checks first rule out units that ally with nobody and then defer to the team
 * check. Changes go through set_alliance or break_all_alliances, which also report them by event
 * hook, console line and optional trace.
 */
#include "core/alliances.h"

#include <cstring>

#include "core/game_data.h"
#include "core/players.h"
#include "core/simulation_hooks.h"
#include "foundation/string_lists.h"
#include "foundation/strings.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"

static constexpr i16 UNALLIED_MONSTER_CLASS = 5;
static constexpr u32 MONSTER_FLAG2_UNALLIED = 0x4000;
static constexpr i16 EVENT_ALLIED = 26;
static constexpr i16 EVENT_NO_LONGER_ALLIED = 27;

alliance_trace_procedure alliance_trace = nullptr;

static void announce(i16 event)
{
    if (alliance_trace) alliance_trace(event, nullptr);
    run_hook(&simulation_hooks::announce_game_event, event);
}

// Row a, column b: a considers b allied.
static u32 alliance_matrix[MAXIMUM_TEAMS][MAXIMUM_TEAMS];

static bool team_in_range(i16 team)
{
    return team >= 0 && team < MAXIMUM_TEAMS;
}

void clear_alliances()
{
    std::memset(alliance_matrix, 0, sizeof(alliance_matrix));
}

i32 teams_allied(i16 team_a, i16 team_b)
{
    // Tested before the range check, so a team is allied with itself even outside the matrix: (20,
    // 20) gives 1, while (20, 3) gives 0.
    if (team_a == team_b) return 1;
    if (!team_in_range(team_a) || !team_in_range(team_b)) return 0;
    return alliance_matrix[team_a][team_b] ? 1 : 0;
}

static bool allied_with_nobody(const monster_data *monster)
{
    if (monster->flags2 & MONSTER_FLAG2_UNALLIED) return true;
    const monster_definition *definition =
        static_cast<const monster_definition *>(get_definition(&monster_definitions, monster->definition_index));
    // A unit without a definition is not ruled out here; its team decides.
    return definition && definition->class_ == UNALLIED_MONSTER_CLASS;
}

i32 monsters_allied(i16 unit_a, i16 unit_b)
{
    const monster_data *a = get_monster(unit_a);
    const monster_data *b = get_monster(unit_b);
    if (!a || !b) return 0;
    return monster_records_allied(a, b);
}

i32 monster_records_allied(const monster_data *a, const monster_data *b)
{
    // Comes before the team test, so two such units of the same team are not allied either.
    if (allied_with_nobody(a) || allied_with_nobody(b)) return 0;
    return teams_allied(a->team, b->team);
}

const char *get_team_display_name(i16 team)
{
    const player_data *captain = get_player_data(get_team_captain(team));
    if (!captain) return "";
    return get_team_player_count(team) < 2 ? captain->appearance.player_name : captain->appearance.team_name;
}

void set_alliance(i16 team_a, i16 team_b, bool allied)
{
    const game_data *game = game_globals;
    if (!game || !(game->parameter_flags & GAME_PARAMETER_ALLIANCES_ALLOWED)) return;
    i16 teams = get_team_count();
    if (team_a < 0 || team_a >= teams || team_b < 0 || team_b >= teams || team_a == team_b) return;

    // One direction only: with (2, 5, true) team 2 considers 5 allied, while teams_allied(5, 2)
    // still reads row 5.
    alliance_matrix[team_a][team_b] = allied ? 1 : 0;

    bool film = game->game_kind == game_kind_film;
    // The local team's own change is normally told by the event below alone; in a film it gets the
    // console line as well.
    if (team_a != local_team_index || film) {
        i16 list = get_string_list('lani');
        tag_text_argument names[2] = {{get_team_display_name(team_a), 0}, {get_team_display_name(team_b), 0}};
        if (team_b == local_team_index && !film) names[1].text = get_string_from_list(list, 2);
        char line[256];
        format_tag_text(line, sizeof(line), get_string_from_list(list, allied ? 0 : 1), names, 2);
        if (alliance_trace) alliance_trace(-1, line);
        console_print(line);
    }
    if (team_a == local_team_index) announce(allied ? EVENT_ALLIED : EVENT_NO_LONGER_ALLIED);
}

void break_all_alliances()
{
    i16 teams = get_team_count();
    for (i16 a = 0; a < teams; a++) {
        for (i16 b = 0; b < teams; b++) {
            if (a == b || !alliance_matrix[a][b]) continue;
            // The first allied pair found clears the whole matrix, so there is one announcement
            // however many pairs were allied.
            clear_alliances();
            announce(EVENT_NO_LONGER_ALLIED);
            return;
        }
    }
}
