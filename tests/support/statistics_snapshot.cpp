/*
 * Makes up a finished game from a list of team sizes: it fills player records, builds players and
 * teams from them, gives each player one fake unit, records damage between teams and sums the
 * standings. Players are numbered straight through the teams, and that number also indexes the
 * records and units.
 */
#include "support/statistics_snapshot.h"

#include "core/game_statistics.h"
#include "core/players.h"
#include "support/unit_fakes.h"

#include <cstdio>
#include <cstring>

bool build_statistics_snapshot(const statistics_snapshot &snapshot)
{
    reset_fake_units();
    i16 soldier = add_fake_monster_definition(0, 10, 100);
    initialize_players();

    network_player_data records[MAXIMUM_PLAYERS] = {};
    i16 count = 0, team_count = i16(snapshot.team_sizes.size());
    std::vector<i16> first_of_team;
    for (i16 t = 0; t < team_count; t++) {
        // Taken before the team's players are added: sizes 2 and 3 give first players 0 and 2.
        first_of_team.push_back(count);
        for (i16 m = 0; m < snapshot.team_sizes[size_t(t)] && count < MAXIMUM_PLAYERS; m++, count++) {
            network_player_data &record = records[count];
            // Counting from 1 keeps player 0's identifier from being zero: it gets 0x10000, player
            // 1 0x20000.
            record.player_identifier = u32(0x10000 * (count + 1));
            record.requested_team = t;
            // The team's first player leads it; the rest follow the leader.
            record.captain_identifier = m == 0 ? (snapshot.team_sizes[size_t(t)] > 1 ? record.player_identifier
                                                                                     : NO_CAPTAIN_IDENTIFIER)
                                               : records[first_of_team[size_t(t)]].player_identifier;
            std::snprintf(record.appearance.player_name, sizeof(record.appearance.player_name), "player %d", count);
            std::snprintf(record.appearance.team_name, sizeof(record.appearance.team_name), "team %d", t);
            // The palette index wraps at its end, and the secondary colour is the entry after the
            // primary.
            std::memcpy(record.appearance.primary_colour, team_colour_palette[(count * 5) % TEAM_COLOUR_COUNT], 8);
            std::memcpy(record.appearance.secondary_colour, team_colour_palette[(count * 5 + 1) % TEAM_COLOUR_COUNT], 8);
        }
    }
    if (!build_players_and_teams(count, records, 0, team_count, 0, 0)) return false;
    initialize_statistics();
    initialize_statistics_for_new_game();

    std::vector<i16> unit(static_cast<size_t>(count), i16(-1));
    for (i16 p = 0; p < count; p++) {
        unit[size_t(p)] = add_fake_unit_definition(soldier, p);
        add_player_unit_statistics(unit[size_t(p)], 3, 30);
    }
    if (snapshot.damage && team_count > 1) {
        for (i16 t = 0; t < team_count; t++) {
            // Teams hit in a ring: of three, 0 hits 1, 1 hits 2 and 2 hits 0. A single team would
            // hit itself, hence the check above.
            i16 attacker = first_of_team[size_t(t)], victim = first_of_team[size_t((t + 1) % team_count)];
            record_damage_statistics(unit[size_t(attacker)], unit[size_t(victim)], 50, t == 0, false, false, -1);
        }
    }
    // Comes after the damage so that the standings include it.
    force_standings_update();
    return true;
}

void end_statistics_snapshot()
{
    // Statistics stop before the players they are about are disposed of.
    stop_statistics();
    dispose_players();
}
