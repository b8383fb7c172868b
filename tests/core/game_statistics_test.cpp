/*
 * Drives the statistics module through a fake network game and checks what it derives from
 * scripted hits and unit counts: damage blocks, standings, eliminations, the series table, the
 * result record, clock texts, scoreboard rows and the report. Hits land in the blocks and counters
 * at once, but rankings exist only after tick or force_standings_update, so a test scripts its
 * input first and then calls one of them. The module keeps its state in globals, so the fixture
 * builds that state before each test and tears it down after. A test that needs other rules calls
 * start again, which resets the flags but leaves game_state as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/unit_fakes.h"
#include "units/monster_definitions.h"
#include "units/monsters.h"

namespace {

// Kept at file scope because the trace hook passes only the event number, with no pointer back to
// the fixture. SetUp empties it, so a test sees only its own events.
std::vector<i16> events;
std::vector<std::string> game_steps;

void record_event(i16 event)
{
    events.push_back(event);
}

void record_step(const char *step, i32)
{
    game_steps.push_back(step);
}

// Owns the fake game and the indexes of the fake definitions. The indexes stay -1 until SetUp
// registers the definitions, and -1 is also what the tests pass to mean "no attacker".
struct statistics : ::testing::Test {
    std::unique_ptr<temporary_tag_folder> folder;
    test_game game{game_kind_network};
    i16 soldier = -1;
    i16 unit[4] = {-1, -1, -1, -1};  // unit definitions owned by players 0..3
    // Belongs to owner -1, so hits on it have no player column to go to.
    i16 ownerless = -1;
    // Gives player 0 a victim of his own, which is how the tests produce friendly fire.
    i16 second_of_player_0 = -1;

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-statistics");
        initialize_definitions();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        std::string error;
        // Each text line becomes one list entry, and the tests depend on the order: game type 1
        // must find "Flag Rally" and "Hold" at index 1 of its two lists. The stray %n and %x in
        // the report text are deliberate, and the report test expects them back unchanged.
        ASSERT_TRUE(folder->write_local({
            make_kit_text_tag('stli', "game types", "Body Count\r\nFlag Rally\r\nCaptures", 'innn'),
            make_kit_text_tag('stli', "game rules", "Kill\r\nHold\r\nTake", 'innr'),
            make_kit_text_tag('stli', "clock", "Waiting\r\nEnding\r\nHeld\r\nOver\r\nPlace your units", 'inne'),
            make_kit_text_tag('stli', "report",
                "Best %s %n\r\n%s did %d damage %x\r\nKillers\r\n%s killed %d\r\nTheirs\r\n%s: %d\r\nTheir killers\r\n%d %s",
                'in03'),
            make_kit_text_tag('stli', "soldier names", "Soldier\r\nSoldiers", 'snam'),
        }, &error)) << error;
        ASSERT_TRUE(folder->mount());

        game.shell_state = 2;
        game.game_state = game_state_pre_game;
        // The clock runs at 30 ticks a second, so 18000 ticks make a ten-minute game.
        game.time_limit = 18000;
        game.time_remaining = 18000;
        game.second_parameter_word = 0xFFFF;

        reset_fake_units();
        soldier = add_fake_monster_definition(0, 10, 100);
        // The name list can be looked up only now that the folder with its tag is mounted. The
        // report takes the word "Soldier" from it.
        static_cast<monster_definition *>(get_definition(&monster_definitions, soldier))->kind_name_list =
            get_string_list('snam');
        for (i16 p = 0; p < 4; p++) unit[p] = add_fake_unit_definition(soldier, p);
        ownerless = add_fake_unit_definition(soldier, -1);
        second_of_player_0 = add_fake_unit_definition(soldier, 0);

        initialize_players();
        clear_series_table();  // the series outlives a game, and so a test
        start(2, 0);
        // Cleared after start and before the hooks go in, so nothing from setting up the game
        // counts as an event of the test.
        events.clear();
        game_steps.clear();
        statistics_event_trace = record_event;
        game_update_trace = record_step;
    }
    void TearDown() override
    {
        // The hooks are removed before the module is shut down, so the teardown calls below record
        // nothing.
        statistics_event_trace = nullptr;
        game_update_trace = nullptr;
        stop_statistics();
        dispose_players();
        dispose_string_lists();
        folder.reset();
    }

    // n loners on teams 0..n-1 (or the first team_count of them), player 0
    // local; then a new statistics game.
    void start(i16 players, u16 type, u32 parameter_flags = 0, i16 team_count = -1, u32 not_playing_mask = 0)
    {
        game.network_game_type = type;
        game.parameter_flags = parameter_flags;
        // Drops an end flag left by an earlier game. Tests that call start in a loop would
        // otherwise see the previous case's GAME_FLAG_ENDED.
        game.flags = 0;
        std::vector<network_player_data> records(static_cast<size_t>(players), network_player_data{});
        for (i16 p = 0; p < players; p++) {
            // Distinct for each player and dependent on p alone: player 0 gets 0x10000, player 1
            // gets 0x20007. A second start therefore brings back the same identities, which the
            // series table uses to match its entries.
            records[p].player_identifier = u32(0x10000 * (p + 1) + 7 * p);
            records[p].captain_identifier = NO_CAPTAIN_IDENTIFIER;
            // Every player asks for the team of his own number. With fewer teams than players the
            // request of a later player cannot be met, which the scoreboard tests use to get a
            // player without a team.
            records[p].requested_team = p;
            records[p].player_word = u16(100 + p);
            records[p].external_identifier = u32(0xABC00 + p);
            std::snprintf(records[p].appearance.player_name, 32, "P%d", p);
            // Players take every fifth palette entry, so player 2 has entry 10. The scoreboard
            // tests compare row colours with the same index.
            std::memcpy(records[p].appearance.primary_colour, team_colour_palette[p * 5], 8);
            if (not_playing_mask & (1u << p)) records[p].flags |= NETWORK_PLAYER_NOT_PLAYING;
        }
        // The third argument is the local player, here always player 0. ASSERT_TRUE returns from
        // the enclosing function on failure, so start has to return void.
        ASSERT_TRUE(build_players_and_teams(players, records.data(), 0, team_count < 0 ? players : team_count, 0, 0));
        initialize_statistics();
        initialize_statistics_for_new_game();
    }
    const damage_block &totals() { return *get_statistics_totals(); }
    // Indexed by unit definition, not by player, so the two definitions of player 0 count
    // separately.
    const unit_definition_counters &counters(i16 d) { return get_unit_definition_counters()[d]; }
    void tick(i32 n = 1)
    {
        for (i32 i = 0; i < n; i++) update_statistics();
    }
    // A hit of damage 50 on a 100-vitality unit of point value 10: 50 × 256 / 100 × 10.
    static constexpr u32 W = 1280;
};

}  // namespace

TEST_F(statistics, scripted_hits_fill_blocks_and_counters)
{
    // The arguments are attacker definition, victim definition, damage, killed, special and no
    // credit, with -1 last in all these tests. Damage is weighted by the victim's worth: half the
    // vitality of a 10-point unit gives 1280.
    record_damage_statistics(unit[0], unit[1], 50, false, false, false, -1);
    EXPECT_EQ(totals().rows[0][1], W);
    // The slot being filled starts at 1, and a hit goes into it as well as into the totals.
    EXPECT_EQ(get_statistics_time_slot(1)->rows[0][1], W);
    EXPECT_EQ(counters(unit[0]).damage_dealt, W);
    EXPECT_EQ(counters(unit[1]).value_taken, W);

    // Friendly fire: in the block, never in damage dealt.
    record_damage_statistics(unit[0], second_of_player_0, 50, true, false, false, -1);
    EXPECT_EQ(totals().rows[0][0], W);
    EXPECT_EQ(totals().rows[0][DAMAGE_KILL_COLUMN + 0], 1u);
    EXPECT_EQ(counters(unit[0]).damage_dealt, W);
    EXPECT_EQ(counters(unit[0]).kills, 0u);
    // The local player lost a class-0 unit, to his own team or not.
    EXPECT_EQ(events, std::vector<i16>({7}));
    events.clear();

    // No owner: outside the blocks, inside damage dealt.
    record_damage_statistics(unit[0], ownerless, 50, false, false, false, -1);
    EXPECT_EQ(counters(unit[0]).damage_dealt, 2 * W);
    u32 block_sum = 0;
    for (i32 r = 0; r < DAMAGE_ROWS; r++)
        for (i32 c = 0; c < DAMAGE_COLUMNS; c++) block_sum += totals().rows[r][c];
    // What is left in the totals is the enemy hit, the friendly hit and the 1 in the friendly kill
    // column. The hit on the ownerless unit adds nothing.
    EXPECT_EQ(block_sum, 2 * W + 1);

    // No attacking player: row 16.
    record_damage_statistics(-1, unit[1], 50, false, false, false, -1);
    EXPECT_EQ(totals().rows[NO_ATTACKING_PLAYER_ROW][1], W);

    // No credit: no block, still damage dealt.
    record_damage_statistics(unit[0], unit[1], 50, false, false, true, -1);
    EXPECT_EQ(totals().rows[0][1], W);
    EXPECT_EQ(counters(unit[0]).damage_dealt, 3 * W);

    // A kill of player 1's unit, then of the local player's.
    add_player_unit_statistics(unit[1], 3, 30);
    record_damage_statistics(unit[0], unit[1], 50, true, false, false, -1);
    EXPECT_EQ(totals().rows[0][DAMAGE_KILL_COLUMN + 1], 1u);
    EXPECT_EQ(counters(unit[0]).kills, 1u);
    EXPECT_EQ(counters(unit[1]).units_alive, 2u);
    EXPECT_TRUE(events.empty());
    record_damage_statistics(unit[1], unit[0], 50, true, false, false, -1);
    // The same kill without credit raises no second event, so the list below still holds a single
    // 7.
    record_damage_statistics(unit[1], unit[0], 50, true, false, true, -1);
    EXPECT_EQ(events, std::vector<i16>({7}));

    force_standings_update();
    const player_statistics *standings = get_player_statistics();
    // Standings are sorted by rank, so player 0 has to be found by his index and not by position.
    for (i16 i = 0; i < 2; i++) {
        if (standings[i].player_index != 0) continue;
        // Damage dealt less friendly fire less damage from no player.
        EXPECT_EQ(standings[i].net_damage, i32(4 * W - W - 0));
        EXPECT_EQ(standings[i].kills, 1u);
    }
}

TEST_F(statistics, zero_vitality_and_special_kills)
{
    // A vitality of 0 leaves nothing to divide the damage by. The hit must weigh 0 while the kill
    // still counts.
    i16 ghost = add_fake_monster_definition(0, 10, 0);
    i16 ghost_unit = add_fake_unit_definition(ghost, 1);
    record_damage_statistics(unit[0], ghost_unit, 50, true, false, false, -1);
    EXPECT_EQ(totals().rows[0][1], 0u);
    EXPECT_EQ(totals().rows[0][DAMAGE_KILL_COLUMN + 1], 1u);
    EXPECT_EQ(counters(unit[0]).damage_dealt, 0u);

    struct {
        u16 type;
        i16 victim;
        bool special, no_credit;
        i16 team_0_score;
    } cases[] = {
        {12, 1, true, false, 1}, {12, 1, false, false, 0}, {12, 0, true, true, 1},
        {11, 1, true, false, 1}, {11, 0, true, false, -1}, {11, 1, true, true, 0}, {0, 1, true, false, 0},
    };
    // In type 12 a special kill scores whoever the victim belongs to, even without credit. In type
    // 11 an enemy gives +1, a victim of one's own team −1, and no credit means no score. Type 0
    // ignores special kills.
    for (const auto &c : cases) {
        start(2, c.type);
        game.game_time = 77;
        record_damage_statistics(unit[0], c.victim == 0 ? second_of_player_0 : unit[1], 50, true, c.special,
            c.no_credit, -1);
        EXPECT_EQ(get_team_data(0)->score, c.team_0_score) << c.type;
        // The score time is stamped when the score rises and stays 0 when it falls or does not
        // move.
        EXPECT_EQ(get_team_data(0)->score_time, c.team_0_score > 0 ? 77u : 0u);
    }
}

TEST_F(statistics, slots_merge_at_the_6020th_tick)
{
    // One hit before every tick makes the number of hits in a slot equal to the number of ticks it
    // covered.
    for (i32 t = 1; t <= 6019; t++) {
        record_damage_statistics(unit[0], unit[1], 50, false, false, false, -1);
        tick();
    }
    i16 slot = 0, in_slot = 0;
    i32 length = 0;
    get_statistics_graph_samples(&slot, &length, &in_slot);
    // At 6019 ticks the last of the 20 slots is one tick short of full, so nothing has merged yet.
    EXPECT_EQ(slot, 20);
    EXPECT_EQ(length, 300);
    record_damage_statistics(unit[0], unit[1], 50, false, false, false, -1);
    tick();
    get_statistics_graph_samples(&slot, &length, &in_slot);
    // The 20 full slots have been folded in pairs into slots 1 to 10, slot 11 is the next to fill,
    // and the slot length has doubled.
    EXPECT_EQ(slot, 11);
    EXPECT_EQ(length, 600);
    EXPECT_EQ(in_slot, 0);
    // 6020 hits over 20 slots are 301 each, one more than the reported length of 300, so a merged
    // pair holds 602.
    for (i16 k = 1; k <= 10; k++) EXPECT_EQ(get_statistics_time_slot(k)->rows[0][1], 602 * W) << k;
    EXPECT_EQ(get_statistics_time_slot(11)->rows[0][1], 0u);
    // Merging only regroups the slots. The totals keep every hit.
    EXPECT_EQ(totals().rows[0][1], 6020 * W);
}

TEST_F(statistics, standings_from_the_first_tick_every_16)
{
    EXPECT_EQ(get_update_count(), 0);
    tick();
    EXPECT_EQ(get_update_count(), 1);
    // Ticks 2 to 16 compute nothing. The next update falls on tick 17, 16 after the first.
    tick(15);
    EXPECT_EQ(get_update_count(), 1);
    tick();
    EXPECT_EQ(get_update_count(), 2);
    // A forced update counts like a scheduled one and does not wait for the 16th tick.
    force_standings_update();
    EXPECT_EQ(get_update_count(), 3);
}

TEST_F(statistics, equal_teams_share_a_place)
{
    start(4, 3);
    // Teams 0 and 2 tie at 5, team 1 has 2 and team 3 has 1.
    const i16 special[] = {5, 2, 5, 1};
    for (i16 t = 0; t < 4; t++) get_team_data(t)->special_count = special[t];
    force_standings_update();
    const team_statistics *teams = get_team_statistics();
    std::vector<i16> order, places;
    for (i16 k = 0; k < 4; k++) {
        order.push_back(teams[k].team_index);
        places.push_back(teams[k].place);
    }
    // The place after a tie is the next number, with none skipped: 0, 0, 1, 2. The order of the
    // two tied teams is left open, so only the last two positions are checked below.
    EXPECT_EQ(places, std::vector<i16>({0, 0, 1, 2}));
    EXPECT_EQ(order[2], 1);
    EXPECT_EQ(order[3], 3);
}

TEST_F(statistics, equal_players_share_a_place)
{
    start(4, 0);
    // Player 1 gets two kills, players 0 and 2 one each and player 3 none. Player 0 also loses
    // both units that player 1 kills, and that must not break his tie with player 2.
    record_damage_statistics(unit[1], unit[0], 50, true, false, false, -1);
    record_damage_statistics(unit[1], unit[0], 50, true, false, false, -1);
    record_damage_statistics(unit[0], unit[3], 50, true, false, false, -1);
    record_damage_statistics(unit[2], unit[3], 50, true, false, false, -1);
    force_standings_update();
    const player_statistics *players = get_player_statistics();
    std::vector<i16> order, places;
    for (i16 k = 0; k < 4; k++) {
        order.push_back(players[k].player_index);
        places.push_back(players[k].place);
    }
    EXPECT_EQ(places, std::vector<i16>({0, 1, 1, 2}));
    EXPECT_EQ(order.front(), 1);
    EXPECT_EQ(order.back(), 3);
}

TEST_F(statistics, elimination_decides_the_game)
{
    start(2, 1);
    game.game_state = game_state_untimed;
    // Only team 0 receives a unit. Team 1 has none once the game is running, which is what
    // eliminates it and leaves team 0 the winner.
    add_player_unit_statistics(unit[0], 1, 10);
    tick();
    EXPECT_TRUE(get_team_data(1)->flags & TEAM_ELIMINATED);
    EXPECT_FALSE(get_team_data(0)->flags & TEAM_ELIMINATED);
    // Only the first event is checked, as the end of the game may raise others after it.
    EXPECT_EQ(events.front(), 9);
    EXPECT_EQ(game.winning_team, 0);
    EXPECT_TRUE(game.flags & GAME_FLAG_ENDED);
    // The next tick takes the final standings once.
    tick(2);
    i16 count = 0;
    const series_entry *series = get_series_table(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(series[0].player_index, 0);
    // First place is worth 65536 points and second place half of that. Two ticks have run since
    // the end, and each player still has just one placement counted.
    EXPECT_EQ(series[0].placement_points, 65536u);
    EXPECT_EQ(series[0].places[0], 1);
    EXPECT_EQ(series[1].placement_points, 32768u);
    EXPECT_EQ(series[1].places[1], 1);
}

TEST_F(statistics, nothing_is_eliminated_before_the_game_starts_or_with_flag_0x80)
{
    // Neither team has units in either round. In the first round only the pre-game state prevents
    // elimination, in the second only the flag does, because the game is already running.
    for (u32 flags : {0u, 0x80u}) {
        start(2, 1, flags);
        game.game_state = flags ? game_state_untimed : game_state_pre_game;
        tick();
        EXPECT_FALSE(get_team_data(0)->flags & TEAM_ELIMINATED);
        EXPECT_FALSE(get_team_data(1)->flags & TEAM_ELIMINATED);
        EXPECT_FALSE(game.flags & GAME_FLAG_ENDED);
    }
}

TEST_F(statistics, end_rules_of_each_game_type)
{
    struct end_case {
        u16 type;
        std::vector<std::pair<i16, u32>> units;  // (team, flags2)
        bool ended;
        std::vector<bool> eliminated;
        bool hold_flag;
    };
    const std::vector<end_case> cases = {
        {1, {}, false, {false, false}, false},
        {2, {}, false, {false, false}, false},
        {3, {}, false, {false, false}, false},
        {5, {}, false, {true, true}, false},
        {7, {}, false, {false, false}, false},
        {10, {{0, 0x800}}, false, {false, false}, true},
        {11, {{0, 0x800}}, false, {false, true}, true},
        {12, {}, true, {false, false}, false},
        {12, {{1, 0x2000}}, false, {false, false}, true},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.type);
        // Both teams get a counted unit in every case, so an elimination seen here comes from the
        // rule of the game type and not from an empty team.
        start(2, c.type);
        // Removes the monsters of the previous case, whose flags would otherwise decide this one.
        // The definitions go with them, so soldier and both units are registered again.
        reset_fake_units();
        soldier = add_fake_monster_definition(0, 10, 100);
        unit[0] = add_fake_unit_definition(soldier, 0);
        unit[1] = add_fake_unit_definition(soldier, 1);
        for (const auto &u : c.units) add_fake_monster(soldier, u.first, 0, u.second);
        add_player_unit_statistics(unit[0], 1, 10);
        add_player_unit_statistics(unit[1], 1, 10);
        game.game_state = game_state_untimed;
        // Set beforehand to see what the tick does with it. It survives in types 10, 11 and 12
        // while a flagged monster is on the map, and is cleared in the other cases that do not
        // end.
        game.flags = GAME_FLAG_HOLD_END;
        tick();
        EXPECT_EQ((game.flags & GAME_FLAG_ENDED) != 0, c.ended);
        EXPECT_EQ((get_team_data(0)->flags & TEAM_ELIMINATED) != 0, c.eliminated[0]);
        EXPECT_EQ((get_team_data(1)->flags & TEAM_ELIMINATED) != 0, c.eliminated[1]);
        if (!c.ended) {
            EXPECT_EQ((game.flags & GAME_FLAG_HOLD_END) != 0, c.hold_flag);
        }
    }
}

TEST_F(statistics, marked_units_gone_end_game_type_10)
{
    start(2, 10);
    add_player_unit_statistics(unit[0], 1, 10);
    add_player_unit_statistics(unit[1], 1, 10);
    game.game_state = game_state_untimed;
    // The 0x800 in the monster's flags keeps a type 10 game going. The counted units of both teams
    // stay alive throughout, so only the removal of this monster can end it.
    i16 marked = add_fake_monster(soldier, 0, 0, 0x800);
    tick();
    EXPECT_FALSE(game.flags & GAME_FLAG_ENDED);
    delete_data_array_element(&monster_data_array, marked);
    // Sixteen ticks are enough to reach the next standings update, at tick 17.
    tick(16);
    EXPECT_TRUE(game.flags & GAME_FLAG_ENDED);
}

TEST_F(statistics, a_decided_flag_game_gives_the_leader_the_time_left)
{
    start(2, 9);
    // Player 1 has no units, so the game is decided at the first tick with 4000 ticks left on the
    // clock. Those go to team 0 as flag time.
    add_player_unit_statistics(unit[0], 1, 10);
    game.game_state = game_state_timed;
    game.time_remaining = 4000;
    tick();
    EXPECT_EQ(get_team_data(0)->flag_score, 4000u);
    EXPECT_EQ(get_team_statistics()[0].team_index, 0);
    EXPECT_EQ(get_team_statistics()[0].score, 4000);
}

TEST_F(statistics, series_table_across_maps)
{
    start(2, 1);
    game.game_state = game_state_untimed;
    add_player_unit_statistics(unit[1], 1, 10);
    tick(3);
    i16 count = 0;
    ASSERT_EQ(get_series_table(&count)[0].player_index, 1);

    // The same two players again, in the other order: entries follow the identifiers.
    std::vector<network_player_data> records(2);
    for (i16 p = 0; p < 2; p++) {
        // Swaps the identities: index 0 now carries 0x20007, which was player 1, and index 1
        // carries 0x10000.
        records[p].player_identifier = u32(0x10000 * (2 - p) + 7 * (1 - p));
        records[p].captain_identifier = NO_CAPTAIN_IDENTIFIER;
        records[p].requested_team = p;
    }
    // The players are built here without start, so the end flag of the first map has to be cleared
    // by hand.
    game.flags = 0;
    ASSERT_TRUE(build_players_and_teams(2, records.data(), 0, 2, 0, 0));
    initialize_statistics_for_new_game();
    const series_entry *series = get_series_table(&count);
    ASSERT_EQ(count, 2);
    // The winner of the first map was index 1 and is index 0 now. His entry keeps its 65536 points
    // and takes the new index.
    EXPECT_EQ(series[0].player_index, 0);
    EXPECT_EQ(series[0].placement_points, 65536u);
    EXPECT_EQ(series[1].player_index, 1);
    EXPECT_EQ(series[1].placement_points, 32768u);

    // Without parameter flag 0x40 the new-map sequence clears it first.
    clear_series_table();
    initialize_statistics_for_new_game();
    series = get_series_table(&count);
    // Clearing removes the points but not the current players: starting a game enters them again
    // with 0.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(series[0].placement_points, 0u);
    EXPECT_EQ(series[1].placement_points, 0u);
}

TEST_F(statistics, game_result_record_bytes)
{
    game.network_game_type = 2;
    game.time_limit = 0x11223344;
    game.game_time = 0x55667788;
    add_player_unit_statistics(unit[0], 4, 40);
    record_damage_statistics(unit[0], unit[1], 100, true, false, false, -1);
    force_standings_update();
    build_game_result(3);
    // A copy is swapped, so the record held by the module stays in the machine's own byte order.
    game_result result = *get_game_result();
    byte_swap_game_result(&result);
    // A head of 24 bytes, 16 teams of 12 and 16 players of 28 make 664. Hence team 2 starts at
    // byte 48, player 0 at 216 and player 1 at 244.
    u8 bytes[664];
    std::memcpy(bytes, &result, sizeof(bytes));
    const u32 version = GAME_RESULT_PROGRAM_VERSION + 256;
    // Big-endian fields in order: result code 3, game type 2, version, time limit, game time,
    // external identifier 0x000ABC00 of the local player, then two counts of 2.
    const std::vector<u8> head = {0, 3, 0, 2, u8(version >> 24), u8(version >> 16), u8(version >> 8), u8(version),
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x00, 0x0A, 0xBC, 0x00, 0, 2, 0, 2};
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 24), head);
    // Team 0: place 0, captain 0, present, not eliminated, word -1.
    EXPECT_EQ(std::vector<u8>(bytes + 24, bytes + 36),
        std::vector<u8>({0, 0, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Team 2 does not exist.
    EXPECT_EQ(std::vector<u8>(bytes + 48, bytes + 60), std::vector<u8>(12, 0));
    // Player 0: team 0, playing, word 100, 1 kill, 0 lost, net damage 2560 / 256, 0 value lost, external id.
    EXPECT_EQ(std::vector<u8>(bytes + 216, bytes + 244),
        std::vector<u8>({0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0x0A, 0xBC, 0}));
    // Player 1 lost a unit it never added: units lost counts it all the same.
    EXPECT_EQ(bytes[244 + 15], 1);

    // Nothing is built without a local player.
    std::vector<network_player_data> records(1);
    records[0].captain_identifier = NO_CAPTAIN_IDENTIFIER;
    ASSERT_TRUE(build_players_and_teams(1, records.data(), -1, 1, 0, 0));
    initialize_statistics_for_new_game();
    build_game_result(3);
    // The code was 3 in the record built above, so 0 shows that the old result does not linger
    // either.
    EXPECT_EQ(get_game_result()->result_code, 0);
}

TEST_F(statistics, clock_and_game_type_texts)
{
    // Timed and pre-game clocks show the time remaining, an untimed game the time played. At 30
    // ticks a second 1800 ticks are a minute, 108000 an hour and 2592000 a day. Fractions are
    // dropped: 59 ticks read 0:01. Times end in a carriage return, the state texts do not.
    struct {
        u16 state;
        u32 remaining, time, counter;
        const char *text;
    } cases[] = {
        {game_state_timed, 1800 * 3 + 30 * 7, 0, 0, "3:07\r"},
        {game_state_pre_game, 108000 + 1800 + 30, 0, 0, "1:01:01\r"},
        {game_state_untimed, 0, 2592000 + 59, 0, "1 day 0:01\r"},
        {game_state_untimed, 0, 2 * 2592000 + 108000, 0, "2 days 1:00:00\r"},
        {game_state_ending, 0, 0, 0, "Ending"},
        {game_state_ending, 0, 0, 16, ""},
        {game_state_end_held, 0, 0, 16, "Held"},
        {game_state_end_held, 0, 0, 8, ""},
        {game_state_over, 0, 0, 0, "Over"},
        {0xFFFF, 0, 0, 0, "Waiting"},
    };
    for (const auto &c : cases) {
        game.game_state = c.state;
        game.time_remaining = c.remaining;
        game.game_time = c.time;
        // Drives the blinking. The ending text and the held text are not in step: at 16 the first
        // is blank and the second is shown.
        game.real_time_counter = c.counter;
        char text[64];
        get_game_clock_text(text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
    char line[64];
    game.network_game_type = 1;
    game.game_state = game_state_untimed;
    get_game_type_line(line, sizeof(line));
    EXPECT_STREQ(line, "Flag Rally");
    EXPECT_STREQ(get_game_type_rules(), "Hold");
    game.game_state = game_state_pre_game;
    // Before the game starts the line can give way to the placement prompt, depending on this
    // counter.
    game.real_time_counter = 64;
    get_game_type_line(line, sizeof(line));
    EXPECT_STREQ(line, "Place your units");
}

TEST_F(statistics, scoreboard_visibility)
{
    // In a timed game of 18000 ticks the board shows shortly after the start (17900 left), at
    // three minutes left (5400) and near the end (800), but not at 5000. In the ending state a
    // game time of 149 is still too early. Another shell state or parameter flag 0x8 hides it
    // altogether.
    struct {
        u16 shell_state, state;
        u32 flags, parameter_flags, remaining, time;
        bool visible;
    } cases[] = {
        {2, game_state_pre_game, 0, 0, 100, 200, true},
        {2, game_state_untimed, 0, 0, 0, 200, false},
        {2, game_state_untimed, GAME_FLAG_END_HELD, 0, 0, 200, true},
        {2, game_state_timed, 0, 0, 800, 200, true},
        {2, game_state_timed, 0, 0, 5000, 200, false},
        {2, game_state_timed, 0, 0, 5400, 200, true},
        {2, game_state_timed, 0, 0, 17900, 200, true},
        {2, game_state_ending, 0, 0, 100, 200, true},
        {2, game_state_ending, 0, 0, 100, 149, false},
        {2, game_state_over, GAME_FLAG_ENDED, 0, 100, 200, false},
        {3, game_state_ending, 0, 0, 100, 200, false},
        {2, game_state_ending, 0, 0x8, 100, 200, false},
    };
    EXPECT_FALSE(scoreboard_visible());  // no standings yet
    force_standings_update();
    for (const auto &c : cases) {
        game.shell_state = c.shell_state;
        game.game_state = c.state;
        game.flags = c.flags;
        game.parameter_flags = c.parameter_flags;
        game.time_remaining = c.remaining;
        game.game_time = c.time;
        EXPECT_EQ(scoreboard_visible(), c.visible) << c.state << " " << c.remaining << " " << c.time;
    }
}

TEST_F(statistics, scoreboard_rows)
{
    add_player_unit_statistics(unit[0], 2, 2560);
    // Takes 1280 of the 2560 that player 0's units are worth, which leaves his team at 50%.
    record_damage_statistics(unit[1], unit[0], 50, false, false, false, -1);
    force_standings_update();
    scoreboard_row rows[16];
    ASSERT_EQ(build_scoreboard_rows(rows, 16), 2);
    // Team 1's net damage puts it first.
    EXPECT_EQ(rows[0].team, 1);
    // The score is net damage divided by 100 and cut off, so 1280 shows as 12.
    EXPECT_STREQ(rows[0].score, "12");
    // A team without units shows 0%.
    EXPECT_STREQ(rows[0].percentage, "0%");
    EXPECT_EQ(rows[1].team, 0);
    EXPECT_STREQ(rows[1].name, "P0");
    EXPECT_STREQ(rows[1].percentage, "50%");
    EXPECT_STREQ(rows[1].score, "0");
    EXPECT_EQ(rows[1].primary_colour[0], team_colour_palette[0][0]);

    start(2, 9);
    // Flag time is kept in ticks: 3750 / 30 is 125 seconds, shown as 02:05.
    get_team_data(1)->flag_score = 30 * 125;
    force_standings_update();
    ASSERT_EQ(build_scoreboard_rows(rows, 16), 2);
    EXPECT_STREQ(rows[0].score, "02:05");
}

TEST_F(statistics, scoreboard_player_rows_follow_the_team_rows)
{
    // Three players, two teams, no balancing: player 2 finds no team.
    start(3, 0, 0x80, 2);
    ASSERT_EQ(get_player_team(2), -1);
    add_player_unit_statistics(unit[0], 1, 1280);
    add_player_unit_statistics(unit[2], 2, 2560);
    // Player 2 loses 1280 of 2560, so his own row must read 50% although he has no team.
    record_damage_statistics(unit[0], unit[2], 50, false, false, false, -1);
    force_standings_update();
    scoreboard_row rows[32];
    // Two team rows, then one for player 2. Players 0 and 1 get no row of their own because their
    // teams already stand for them.
    ASSERT_EQ(build_scoreboard_rows(rows, 32), 3);
    EXPECT_NE(rows[0].team, -1);
    EXPECT_NE(rows[1].team, -1);
    EXPECT_EQ(rows[2].team, -1);
    EXPECT_EQ(rows[2].player, 2);
    EXPECT_STREQ(rows[2].name, "P2");
    EXPECT_STREQ(rows[2].percentage, "50%");
    EXPECT_STREQ(rows[2].score, "0");
    EXPECT_EQ(rows[2].primary_colour[0], team_colour_palette[10][0]);
    EXPECT_EQ(rows[2].primary_colour[1], team_colour_palette[10][1]);
    // The team rows come first when rows run short.
    ASSERT_EQ(build_scoreboard_rows(rows, 2), 2);
    EXPECT_NE(rows[1].team, -1);

    // The timed game type shows the player's score as minutes and seconds too.
    start(3, 9, 0x80, 2);
    force_standings_update();
    ASSERT_EQ(build_scoreboard_rows(rows, 32), 3);
    EXPECT_EQ(rows[2].team, -1);
    EXPECT_STREQ(rows[2].score, "00:00");
    EXPECT_STREQ(rows[2].percentage, "0%");
}

TEST_F(statistics, scoreboard_rows_of_a_map_without_teams)
{
    // No teams at all: every playing player has a row, in player standings order;
    // player 3 does not play and has none.
    start(4, 0, 0, 0, 1u << 3);
    add_player_unit_statistics(unit[0], 4, 10240);
    // The two hits take 2560 and 1280 from player 0, leaving 6400 of 10240. That is 62.5%, which
    // is cut to 62%. The kill puts player 1 ahead of player 2.
    record_damage_statistics(unit[1], unit[0], 100, true, false, false, -1);   // a kill for player 1
    record_damage_statistics(unit[2], unit[0], 50, false, false, false, -1);   // damage for player 2
    // The scoreboard depends on the game time too. 200 is a value at which the visibility test
    // expects it in the pre-game state.
    game.game_time = 200;
    force_standings_update();
    EXPECT_TRUE(scoreboard_visible());
    scoreboard_row rows[32];
    ASSERT_EQ(build_scoreboard_rows(rows, 32), 3);
    const char *names[] = {"P1", "P2", "P0"};
    // Players without units show 0%; player 0 keeps 6400 of 10240.
    const char *percentages[] = {"0%", "0%", "62%"};
    for (i16 r = 0; r < 3; r++) {
        EXPECT_EQ(rows[r].team, -1) << r;
        EXPECT_STREQ(rows[r].name, names[r]) << r;
        EXPECT_STREQ(rows[r].percentage, percentages[r]) << r;
        // Player 1 dealt 2560, which would read 25 in a team row. A row without a team does not
        // show net damage in this game type.
        EXPECT_STREQ(rows[r].score, "0") << r;
    }
    EXPECT_EQ(rows[0].player, 1);
    EXPECT_EQ(rows[2].player, 0);
}

TEST_F(statistics, scoreboard_ignores_owners_outside_the_players)
{
    // Owner 16 would fall on the row for hits from no player, 300 far outside the block, and -2 is
    // negative without being the usual -1. All three must be treated as no player.
    const i16 bogus[] = {
        add_fake_unit_definition(soldier, 16),
        add_fake_unit_definition(soldier, -2),
        add_fake_unit_definition(soldier, 300),
    };
    add_player_unit_statistics(unit[0], 4, 10240);
    for (i16 d : bogus) {
        add_player_unit_statistics(d, 3, 7680);
        record_damage_statistics(d, unit[0], 50, false, false, false, -1);   // from no player
        record_damage_statistics(unit[0], d, 100, true, false, false, -1);   // a kill of no player's unit
        record_damage_statistics(d, d, 100, true, false, false, -1);
    }
    force_standings_update();
    // Only the three hits on player 0's unit land here. Those where attacker and victim both lack
    // a player are left out.
    EXPECT_EQ(totals().rows[NO_ATTACKING_PLAYER_ROW][0], 3 * W);
    scoreboard_row rows[32];
    ASSERT_EQ(build_scoreboard_rows(rows, 32), 2);
    // Team 0: 3 kills worth 3 × 2560 dealt, less 3 × 1280 from no player.
    EXPECT_EQ(rows[0].team, 0);
    // 7680 dealt less 3840 taken from no player leaves 3840, shown as 38.
    EXPECT_STREQ(rows[0].score, "38");
    EXPECT_STREQ(rows[0].percentage, "62%");
    EXPECT_EQ(rows[1].team, 1);
    EXPECT_STREQ(rows[1].percentage, "0%");
    EXPECT_STREQ(rows[1].score, "0");
    const player_statistics *players = get_player_statistics();
    EXPECT_EQ(players[0].player_index, 0);
    EXPECT_EQ(players[0].kills, 3u);
    EXPECT_EQ(players[1].kills, 0u);
    // The 3 units added for each odd owner must not turn up with a real player, and player 1 had
    // none himself.
    EXPECT_EQ(players[1].value_alive + players[1].value_lost, 0u);
}

TEST_F(statistics, post_game_report_formats_tag_strings_safely)
{
    add_player_unit_statistics(unit[0], 2, 20);
    record_damage_statistics(unit[0], unit[1], 100, true, false, false, -1);
    build_statistics_report();
    const statistics_report *report = get_statistics_report();
    std::vector<std::string> lines;
    // next_report_string moves the offset on to the following line and returns null at the end, so
    // the offset has to start at 0.
    i16 offset = 0;
    while (const char *line = next_report_string(report, &offset)) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    // Only the placeholders that a line is meant to have are replaced. Handed to printf as it is,
    // this text would make %n write through an argument that was never passed.
    EXPECT_EQ(lines[0], "Best %s %n");
    // Damage is shown in whole points: a kill for 100 weighs 2560, and 2560 / 256 is 10.
    EXPECT_EQ(lines[1], "Soldier did 10 damage %x");
    EXPECT_EQ(lines[2], "Killers");
    EXPECT_EQ(lines[3], "Soldier killed 1");
    EXPECT_EQ(report->count, i16(lines.size()));

    statistics_report small = {};
    std::string long_text(600, 'a');
    append_report_string(&small, long_text.c_str());
    append_report_string(&small, long_text.c_str());
    EXPECT_EQ(small.count, 1);
    // 600 characters and the terminating zero. The second string no longer fits and is dropped
    // whole, leaving both the count and the used size as they were.
    EXPECT_EQ(small.used, 601);
}
