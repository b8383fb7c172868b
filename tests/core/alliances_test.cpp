/*
 * Checks who counts as whose ally, between teams and between units, and what a change of alliance
 * reports. The alliances fixture sets up a network game of four players in three teams, with the
 * local player alone in team 2 and the format strings loaded from a temporary tag folder. Changes
 * go in through set_alliance or an alliance command, and come out through teams_allied,
 * monsters_allied and the alliance_trace hook, which collects into traced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/alliances.h"
#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/unit_fakes.h"
#include "core/unit_orders.h"

namespace {

// What the hook reported, in order: console lines carry event -1, other reports their event
// number.
std::vector<std::pair<i16, std::string>> traced;

void trace(i16 event, const char *line)
{
    traced.push_back({event, line ? line : ""});
}

network_player_data make_record(u32 identifier, u32 captain, i16 requested, const char *name, const char *team)
{
    network_player_data record = {};
    record.player_identifier = identifier;
    record.captain_identifier = captain;
    record.requested_team = requested;
    // Names go through "%s" because some hold conversions of their own, such as Alice%s; used as
    // the format they would read arguments that were not passed.
    std::snprintf(record.appearance.player_name, 32, "%s", name);
    std::snprintf(record.appearance.team_name, 32, "%s", team);
    std::memcpy(record.appearance.primary_colour, team_colour_palette[identifier], 8);
    return record;
}

struct alliances : ::testing::Test {
    std::unique_ptr<temporary_tag_folder> folder;
    test_game game{game_kind_network};

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-alliances");
        initialize_definitions();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        std::string error;
        // Both lines hold more conversions than the two team names can fill. Once the names are
        // in, %% has to become % and the leftover %d, %x and %s have to appear as typed.
        ASSERT_TRUE(folder->write_local({make_kit_text_tag('stli', "alliance lines",
            "%s allies with %s 100%% %d %x\r\n%s leaves %s %s %s\r\nyou", 'lani')}, &error)) << error;
        ASSERT_TRUE(folder->mount());

        game.parameter_flags = GAME_PARAMETER_ALLIANCES_ALLOWED;
        game.second_parameter_word = 0xFFFF;
        initialize_players();
        // Team 0: Alice alone; team 1: Bob's team of two; team 2: the local player.
        network_player_data records[] = {make_record(1, NO_CAPTAIN_IDENTIFIER, 0, "Alice%s", "unused"),
            make_record(2, 2, 1, "Bob", "Bobs%n"), make_record(3, 2, 1, "Carl", "Carls"),
            make_record(4, NO_CAPTAIN_IDENTIFIER, 2, "Dana", "Danas")};
        ASSERT_TRUE(build_players_and_teams(4, records, 3, 3, 0, 0));
        ASSERT_EQ(local_team_index, 2);
        ASSERT_EQ(get_team_player_count(1), 2);
        // traced outlives the fixture, so the last test's entries go first; the hook is set after
        // the teams are built and so hears nothing of the set-up.
        traced.clear();
        alliance_trace = trace;
    }
    void TearDown() override
    {
        alliance_trace = nullptr;
        dispose_players();
        dispose_string_lists();
        folder.reset();
    }
};

}  // namespace

TEST_F(alliances, one_direction_only_and_a_team_is_its_own_ally)
{
    for (i16 t = -1; t <= 16; t++) EXPECT_EQ(teams_allied(t, t), 1) << t;
    set_alliance(0, 1, true);
    EXPECT_EQ(teams_allied(0, 1), 1);
    EXPECT_EQ(teams_allied(1, 0), 0);
    set_alliance(0, 1, false);
    EXPECT_EQ(teams_allied(0, 1), 0);
    // Teams outside 0..15, as units without a team pass them, are nobody's allies.
    EXPECT_EQ(teams_allied(-1, 0), 0);
    EXPECT_EQ(teams_allied(0, -1), 0);
    EXPECT_EQ(teams_allied(3, 16), 0);
}

TEST_F(alliances, refused_changes_touch_nothing)
{
    // One reason to refuse in each row: a team with itself, team 3 where just 0 to 2 exist, a
    // negative or far too large index, and last a good pair while the game's flag is off.
    struct {
        i16 a, b;
        u32 flags;
    } refused[] = {{0, 0, GAME_PARAMETER_ALLIANCES_ALLOWED}, {0, 3, GAME_PARAMETER_ALLIANCES_ALLOWED},
        {3, 0, GAME_PARAMETER_ALLIANCES_ALLOWED}, {-1, 0, GAME_PARAMETER_ALLIANCES_ALLOWED},
        {0, -1, GAME_PARAMETER_ALLIANCES_ALLOWED}, {200, 1, GAME_PARAMETER_ALLIANCES_ALLOWED}, {0, 1, 0}};
    for (const auto &c : refused) {
        game.parameter_flags = c.flags;
        set_alliance(c.a, c.b, true);
    }
    for (i16 a = 0; a < 16; a++)
        for (i16 b = 0; b < 16; b++) EXPECT_EQ(teams_allied(a, b), a == b ? 1 : 0);
    EXPECT_TRUE(traced.empty());
}

TEST_F(alliances, console_lines_never_treat_names_or_tag_strings_as_formats)
{
    set_alliance(0, 1, true);
    set_alliance(1, 2, true);
    // Team 1 was not allied with team 0, yet set_alliance still reports the leaving;
    // break_all_alliances stays silent in that case.
    set_alliance(1, 0, false);
    ASSERT_EQ(traced.size(), 3u);
    // A lone player's team goes by the player's name, Alice%s and not unused; Bob's team of two
    // goes by its captain's team name.
    EXPECT_EQ(traced[0], std::make_pair(i16(-1), std::string("Alice%s allies with Bobs%n 100% %d %x")));
    // The local team is named by the third string.
    EXPECT_EQ(traced[1], std::make_pair(i16(-1), std::string("Bobs%n allies with you 100% %d %x")));
    EXPECT_EQ(traced[2], std::make_pair(i16(-1), std::string("Bobs%n leaves Alice%s %s %s")));
}

TEST_F(alliances, the_local_team_hears_events_and_a_film_shows_lines)
{
    // With the local team making the change in a network game, a numbered event takes the place of
    // the line: 26 for allying, 27 for leaving. A film gives both, line first, and calls the team
    // Dana instead of you.
    set_alliance(2, 0, true);
    set_alliance(2, 0, false);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0].first, 26);
    EXPECT_EQ(traced[1].first, 27);

    traced.clear();
    game.game_kind = game_kind_film;
    set_alliance(2, 1, true);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0], std::make_pair(i16(-1), std::string("Dana allies with Bobs%n 100% %d %x")));
    EXPECT_EQ(traced[1].first, 26);
}

TEST_F(alliances, breaking_all_alliances_announces_only_real_ones)
{
    break_all_alliances();
    EXPECT_TRUE(traced.empty());
    set_alliance(0, 1, true);
    traced.clear();
    // The pair 0 and 1 leaves out the local team, but this still reports event 27, where
    // set_alliance gives a console line.
    break_all_alliances();
    EXPECT_EQ(teams_allied(0, 1), 0);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].first, 27);
}

TEST_F(alliances, units_of_class_5_or_flags2_0x4000_are_allied_with_nobody)
{
    reset_fake_units();
    i16 soldier = add_fake_monster_definition(0, 1, 100);
    i16 neutral = add_fake_monster_definition(5, 1, 100);
    i16 a = add_fake_monster(soldier, 0);
    i16 b = add_fake_monster(soldier, 0);
    i16 c = add_fake_monster(soldier, 1);
    i16 d = add_fake_monster(neutral, 0);
    i16 e = add_fake_monster(soldier, 0, 0, 0x4000);
    i16 loose1 = add_fake_monster(soldier, -1);
    i16 loose2 = add_fake_monster(soldier, -1);
    EXPECT_EQ(monsters_allied(a, b), 1);
    EXPECT_EQ(monsters_allied(a, c), 0);
    set_alliance(0, 1, true);
    EXPECT_EQ(monsters_allied(a, c), 1);
    EXPECT_EQ(monsters_allied(c, a), 0);
    EXPECT_EQ(monsters_allied(a, d), 0);
    EXPECT_EQ(monsters_allied(d, d), 0);
    EXPECT_EQ(monsters_allied(e, a), 0);
    EXPECT_EQ(monsters_allied(e, e), 0);
    // Both have team -1, and equal teams count as allied even outside 0 to 15.
    EXPECT_EQ(monsters_allied(loose1, loose2), 1);
    EXPECT_EQ(monsters_allied(loose1, a), 0);
    EXPECT_EQ(monsters_allied(-1, a), 0);
    EXPECT_EQ(monsters_allied(a, 400), 0);
}

TEST_F(alliances, alliance_commands_toggle_through_the_dispatcher)
{
    ASSERT_TRUE(initialize_commands());
    initialize_commands_for_new_map();
    // Queued by the local player, carried big-endian, dispatched at its tick.
    auto queue = [](i16 a, i16 b, u32 tick) {
        alliance_command_data field = {0, {0, 0}, a, b};
        // 16 is the 8-byte header plus 8 bytes of payload, with the two teams at payload bytes 4
        // and 6. A failed ASSERT here leaves just the lambda, and the test goes on.
        ASSERT_EQ(issue_alliance_command(-1, &field), 16);
        void *sent = get_next_outgoing_command();
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(get_command_type(sent), alliance_command);
        const u8 *payload = static_cast<const u8 *>(sent) + COMMAND_HEADER_SIZE;
        EXPECT_EQ(payload[4] << 8 | payload[5], u16(a));
        EXPECT_EQ(payload[6] << 8 | payload[7], u16(b));
        set_command_time(sent, tick);
        set_command_player(sent, 3);
        ASSERT_EQ(receive_command(sent), 1);
    };

    game.game_state = game_state_pre_game;  // an alliance change is not dropped before the game
    queue(2, 0, 5);
    execute_commands(5);
    EXPECT_EQ(teams_allied(2, 0), 1);
    EXPECT_EQ(teams_allied(0, 2), 0);
    queue(2, 0, 6);
    execute_commands(6);
    EXPECT_EQ(teams_allied(2, 0), 0) << "applied twice, the alliance is back where it started";

    // Team indices from a peer are checked before the matrix is touched.
    game.game_state = game_state_untimed;
    for (auto bad : {std::pair<i16, i16>{-1, 0}, {0, -1}, {3, 0}, {0, 16}, {0x7FFF, 1}, {1, 1}}) {
        traced.clear();
        // Issuing, receiving and queueing accept these pairs; it is execution that has to refuse
        // them.
        queue(bad.first, bad.second, 7);
        execute_commands(7);
        EXPECT_TRUE(traced.empty()) << bad.first << " " << bad.second;
    }
    for (i16 a = 0; a < 3; a++)
        for (i16 b = 0; b < 3; b++) EXPECT_EQ(teams_allied(a, b), a == b ? 1 : 0);

    // A direct order (scripts, AI) needs no queue.
    alliance_command_data field = {0, {0, 0}, 0, 1};
    // Given 1 instead of -1, the call applies the change at once, and nothing is left to send.
    EXPECT_EQ(issue_alliance_command(1, &field), 16);
    EXPECT_EQ(teams_allied(0, 1), 1);
    EXPECT_EQ(get_next_outgoing_command(), nullptr);
    dispose_commands();
}
