/*
 * Checks how a list of network player records is turned into players and teams, and how the
 * records themselves are coloured, byte-swapped and sorted. The team tests go through a fixture
 * that fills an array of records, runs the build on it and reads the outcome back through the
 * player and team getters. That build depends on shared state: the game's parameter flags and
 * words, the global random seed and the pending error, so tests set these before they build. The
 * colour and record tests need no fixture and work on plain arrays, which the called functions
 * change in place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/alliances.h"
#include "core/game_data.h"
#include "core/players.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

namespace {

// Holds just the parts of a record that decide its team. The default for flags lets most lists
// give three values per player.
struct record_fields {
    u32 identifier;
    i32 captain;      // player identifier, -1 alone
    i16 requested;
    u16 flags = 0;
};

// Whatever is not set here stays zero, including the appearance words that form the ranking key. A
// captain of -1 becomes 0xFFFFFFFF in the unsigned field.
network_player_data make_record(const record_fields &fields)
{
    network_player_data record = {};
    record.player_identifier = fields.identifier;
    record.captain_identifier = u32(fields.captain);
    record.requested_team = fields.requested;
    record.flags = fields.flags;
    // Word and name are both derived from the identifier, so a test can tell that a whole record
    // moved and not only its identifier.
    record.player_word = u16(fields.identifier * 3);
    std::snprintf(record.appearance.player_name, 32, "player %u", unsigned(fields.identifier));
    // Far apart colours, so that no pass recolours unless a test asks for it.
    std::memcpy(record.appearance.primary_colour, team_colour_palette[fields.identifier % 20], 8);
    return record;
}

// The game is a member, so it exists before SetUp and is still there when TearDown disposes of the
// players.
struct players : ::testing::Test {
    test_game game{game_kind_local};
    std::vector<network_player_data> records;

    void SetUp() override
    {
        // A fixed word makes the draw of team slots repeatable, since that draw is seeded from it.
        game.first_parameter_word = 0x1234;
        initialize_players();
        clear_error();
    }
    void TearDown() override
    {
        dispose_players();
        clear_error();
    }
    // The records are made afresh for each build, because the build reorders and edits the array
    // it is given. They are kept in a member so that a test can look at them afterwards.
    bool build(const std::vector<record_fields> &list, i16 local, i16 teams, u32 reserved_mask = 0,
        i16 reserved_count = 0)
    {
        records.clear();
        for (const record_fields &fields : list) records.push_back(make_record(fields));
        return build_players_and_teams(i16(records.size()), records.data(), local, teams, reserved_mask,
            reserved_count);
    }
    // The result follows the player order after the build, which differs from the order of the
    // list when someone is not playing.
    std::vector<i16> player_teams()
    {
        std::vector<i16> teams;
        for (i16 p = 0; p < get_player_count(); p++) teams.push_back(get_player_team(p));
        return teams;
    }
    // Empty team slots are listed as well, so the position in the result is the team index.
    std::vector<i16> team_counts()
    {
        std::vector<i16> counts;
        for (i16 t = 0; t < get_team_count(); t++) counts.push_back(get_team_player_count(t));
        return counts;
    }
};

// The expected lists use two kinds of index. player_teams has one team per player, while
// team_counts and captains have one entry per team slot, with -1 as the captain of an empty slot.
// A team_limit of 0 stands for no limit.
struct team_case {
    const char *name;
    std::vector<record_fields> records;
    i16 local;
    i16 teams;
    u32 reserved_mask;
    i16 reserved_count;
    u32 parameter_flags;
    u16 team_limit;
    std::vector<i16> player_teams;
    std::vector<i16> team_counts;
    std::vector<i16> captains;
    i16 local_team;
    i16 local_captain;
    i16 local_player;  // the local player index after the build
};

}  // namespace

TEST_F(players, team_formation_table)
{
    // In the third row players 1 and 2 share captain 1, whose request puts both on team 1; the
    // member's own request for 3 does not count. Player 3 also asks for team 1, finds it taken and
    // gets 2. That gives teams {1, 1, 2}, counts {0, 2, 1, 0} and captains {-1, 0, 2, -1}. In the
    // fourth row mask 0x2 reserves team 1, so two requests for it end on 2 and 3, and the request
    // for 9 ends on 0.
    const std::vector<team_case> cases = {
        {"loners on their requested teams", {{1, -1, 0}, {2, -1, 1}, {3, -1, 2}, {4, -1, 3}}, 2, 4, 0, 0, 0, 0,
            {0, 1, 2, 3}, {1, 1, 1, 1}, {0, 1, 2, 3}, 2, 1, 2},
        {"no unit markers: no teams", {{1, -1, 0}, {2, 1, 0}}, 0, 0, 0, 0, 0, 0, {-1, -1}, {}, {}, -1, 0, 0},
        {"captain, member and a loner on a taken team", {{1, 1, 1}, {2, 1, 3}, {3, -1, 1}}, 1, 4, 0, 0, 0, 0,
            {1, 1, 2}, {0, 2, 1, 0}, {-1, 0, 2, -1}, 1, 0, 1},
        {"reserved and out-of-range requests move on", {{1, -1, 1}, {2, -1, 1}, {3, -1, 9}}, 0, 4, 0x2, 1, 0, 0,
            {2, 3, 0}, {1, 0, 1, 1}, {2, -1, 0, 1}, 2, 1, 0},
        {"all teams reserved: nobody gets one", {{1, -1, 0}, {2, -1, 1}}, 0, 2, 0x3, 2, 0, 0, {-1, -1}, {0, 0},
            {-1, -1}, -1, 0, 0},
        {"more loners than teams without balancing: last has none", {{1, -1, 0}, {2, -1, 0}, {3, -1, 0}}, 2, 2, 0, 0,
            0x80, 0, {0, 1, -1}, {1, 1}, {0, 1}, -1, 1, 2},
        {"team limit word folds two teams into one", {{1, 1, 0}, {2, 1, 0}, {3, 3, 1}, {4, 3, 1}}, 3, 4, 0, 0, 0, 1,
            {1, 1, 1, 1}, {0, 4, 0, 0}, {-1, 2, -1, -1}, 1, 0, 3},
        {"a lone leader becomes a loner with a team of his own", {{1, 1, 2}, {2, -1, 2}}, 0, 3, 0, 0, 0, 0, {2, 0},
            {1, 0, 1}, {1, -1, 0}, 2, 1, 0},
        {"not playing and whoever joins him go last, without a team",
            {{10, -1, 0, NETWORK_PLAYER_NOT_PLAYING}, {11, 10, 0}, {12, -1, 1}}, 2, 2, 0, 0, 0, 0, {1, -1, -1},
            {0, 1}, {-1, 0}, 1, 1, 0},
        {"local index past the count means no local player", {{1, -1, 0}, {2, -1, 1}}, 5, 2, 0, 0, 0, 0, {0, 1},
            {1, 1}, {0, 1}, -1, 0, -1},
        {"the demo's 0xFFFF local index", {{1, -1, 0}}, -1, 1, 0, 0, 0, 0, {0}, {1}, {0}, -1, 0, -1},
        {"a member of a member not yet placed has no team to join", {{1, 1, 0}, {3, 2, 0}, {2, 1, 0}}, 0, 2, 0, 0,
            0x80, 0, {0, -1, 0}, {2, 0}, {0, -1}, 0, 1, 0},
    };
    for (const team_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Flag 4 is switched on again for every case, since a build without a local player may
        // take it away and the last check of the loop looks for exactly that.
        game.parameter_flags = c.parameter_flags | GAME_PARAMETER_FLAG_4;
        // A case without a limit passes 0xFFFF in this word. The limit of 1 folds two teams of two
        // into one team of four.
        game.second_parameter_word = c.team_limit ? c.team_limit : 0xFFFF;
        ASSERT_TRUE(build(c.records, c.local, c.teams, c.reserved_mask, c.reserved_count));
        EXPECT_EQ(player_teams(), c.player_teams);
        EXPECT_EQ(team_counts(), c.team_counts);
        std::vector<i16> captains;
        for (i16 t = 0; t < get_team_count(); t++) captains.push_back(get_team_captain(t));
        EXPECT_EQ(captains, c.captains);
        // The local index names a place in the reordered list: in the not-playing row it goes in
        // as 2 and comes out as 0. An index outside the list becomes -1.
        EXPECT_EQ(local_player_index, c.local_player);
        EXPECT_EQ(local_team_index, c.local_team);
        EXPECT_EQ(local_player_is_captain, c.local_captain);
        // Only slots with at least one player count as in play, so counts of {0, 2, 1, 0} make two
        // teams out of four.
        i16 in_play = 0;
        for (i16 t = 0; t < get_team_count(); t++) {
            EXPECT_EQ(get_team_data(t)->initial_player_count, get_team_player_count(t));
            if (get_team_player_count(t) > 0) in_play++;
        }
        EXPECT_EQ(get_teams_in_play(), in_play);
        for (i16 p = 0; p < get_player_count(); p++)
            EXPECT_EQ(get_player_data(p)->starting_team, get_player_team(p));
        // Without a local player, parameter flag 4 goes unless 0x80 keeps it.
        bool keeps_flag_4 = c.local_player != -1 || (c.parameter_flags & 0x80);
        EXPECT_EQ((game.parameter_flags & GAME_PARAMETER_FLAG_4) != 0, keeps_flag_4);
    }
}

// Player 10 is marked as not playing, and 11 has 10 as captain, so both go behind 12. Their own
// order is not kept: 10 stood before 11 and ends after it.
TEST_F(players, not_playing_records_move_to_the_end_with_flag_4)
{
    ASSERT_TRUE(build({{10, -1, 0, NETWORK_PLAYER_NOT_PLAYING}, {11, 10, 0}, {12, -1, 1}}, 2, 2));
    ASSERT_EQ(get_player_count(), 3);
    EXPECT_EQ(local_player_index, 0);
    const u32 order[] = {12, 11, 10};
    for (i16 p = 0; p < 3; p++) {
        EXPECT_EQ(get_player_data(p)->player_identifier, order[p]);
        // The caller's array is reordered along with the players, so one index fits both after the
        // build.
        EXPECT_EQ(records[p].player_identifier, order[p]);
        EXPECT_EQ(get_player_data(p)->player_word, u16(order[p] * 3));
        EXPECT_STREQ(get_player_data(p)->appearance.player_name, records[p].appearance.player_name);
    }
    EXPECT_FALSE(get_player_data(0)->flags & PLAYER_NOT_PLAYING);
    // Player 11 never had the network mark; it gets the player flag only because its captain is
    // not playing.
    EXPECT_TRUE(get_player_data(1)->flags & PLAYER_NOT_PLAYING);
    EXPECT_TRUE(get_player_data(2)->flags & PLAYER_NOT_PLAYING);
    // The link to the captain who is not playing is cut in the caller's record too.
    EXPECT_EQ(records[1].captain_identifier, NO_CAPTAIN_IDENTIFIER);
}

TEST_F(players, a_live_record_whose_flags_carry_the_not_playing_mark_still_plays)
{
    // A corrupt film's record: every bit set but the network not-playing flag.
    ASSERT_TRUE(build({{10, -1, 0, u16(~NETWORK_PLAYER_NOT_PLAYING)}, {11, -1, 1}}, 0, 2));
    EXPECT_EQ(local_player_index, 0);
    // The player flag has to follow the network mark alone. Copying the record's other bits across
    // as they stand could mark a live player as not playing.
    EXPECT_FALSE(get_player_data(0)->flags & PLAYER_NOT_PLAYING);
    EXPECT_EQ(get_player_team(0), local_team_index);
    EXPECT_NE(local_team_index, -1);
}

TEST_F(players, balancing_fills_every_team_slot_and_repeats_with_the_same_seed)
{
    // Five loners and three teams: two leaders are drawn and the rest join them.
    std::vector<record_fields> list = {{1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {4, -1, -1}, {5, -1, -1}};
    // All five ask for no team, so the draws alone decide who plays with whom.
    set_global_random_seed(77);
    ASSERT_TRUE(build(list, 0, 3));
    std::vector<i16> first = player_teams();
    std::vector<i16> counts = team_counts();
    // Comparing the seed after both builds shows that the second one also used up the same draws,
    // which equal teams alone would not prove.
    u32 seed_after = get_global_random_seed();
    i16 total = 0, teams_used = 0;
    for (i16 count : counts) {
        total += count;
        if (count) teams_used++;
    }
    EXPECT_EQ(total, 5);
    EXPECT_EQ(teams_used, 3);
    // The two checks above cover all players and all three teams; this one makes sure that nobody
    // is left on -1.
    for (i16 team : first) EXPECT_NE(team, -1);

    // The first build moved the seed on, so it must be set back before the second.
    set_global_random_seed(77);
    ASSERT_TRUE(build(list, 0, 3));
    EXPECT_EQ(player_teams(), first);
    EXPECT_EQ(team_counts(), counts);
    EXPECT_EQ(get_global_random_seed(), seed_after);
}

TEST_F(players, a_dissolved_team_joins_the_end_of_the_loner_list)
{
    // Three teams of two for a limit of two: A's team dissolves behind the loner L.
    const std::vector<record_fields> list = {{10, 10, 0}, {11, 10, 0}, {20, 20, 1}, {21, 20, 1}, {30, 30, 2},
        {31, 30, 2}, {40, -1, -1}};
    // This word is the team limit, so one of the three teams has to go.
    game.second_parameter_word = 2;
    // With one seed the expected pair could end up together by chance; several seeds make that
    // unlikely.
    for (u32 seed : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(seed);
        set_global_random_seed(seed);
        // The order of these two draws matters: the first picks the loner and the second the
        // leader he joins. Taking them in advance predicts what the build will choose.
        u16 loner_draw = global_random();
        u16 leader_draw = global_random();
        // The dissolved players 10 and 11 stand behind 40. If they were put in front, the same
        // draw would name someone else: a remainder of 0 means 40 here, but would mean 10.
        const u32 loners[] = {40, 10, 11};
        const u32 leaders[] = {20, 30};
        u32 first_loner = loners[loner_draw % 3];
        u32 first_leader = leaders[leader_draw % 2];

        // Both predicted draws are taken again by the build, so the seed goes back to its start.
        set_global_random_seed(seed);
        ASSERT_TRUE(build(list, 0, 4));
        i16 loner_team = -1, leader_team = -1;
        // Players are looked up by identifier, since their index may change in the build.
        for (i16 p = 0; p < get_player_count(); p++) {
            if (get_player_data(p)->player_identifier == first_loner) loner_team = get_player_team(p);
            if (get_player_data(p)->player_identifier == first_leader) leader_team = get_player_team(p);
        }
        // Without this check two players who both have no team would count as being on the same
        // one.
        EXPECT_NE(leader_team, -1);
        EXPECT_EQ(loner_team, leader_team);
    }
}

TEST_F(players, team_slots_draw_from_the_first_parameter_word_and_restore_the_seed)
{
    set_global_random_seed(999);
    ASSERT_TRUE(build({{1, -1, -1}}, 0, 7, 0, 0));
    // No balancing draw happens for one loner; the slot draw uses its own seed.
    EXPECT_EQ(get_global_random_seed(), 999u);
    // Repeats the slot draw by hand: the seed is the fixture's 0x1234, and the first random number
    // modulo 7 picks among seven free teams.
    set_global_random_seed(game.first_parameter_word);
    i16 expected = i16(global_random() % 7);
    EXPECT_EQ(get_player_team(0), expected);
}

TEST_F(players, too_many_records_are_refused_as_corrupt)
{
    temporary_tag_folder folder("kest-players");  // for the error log
    clear_error();
    // Both calls get a valid array of 17 records, so it is the count that is refused, once for
    // being too large and once for being negative.
    std::vector<network_player_data> many(17, make_record({1, -1, 0}));
    EXPECT_FALSE(build_players_and_teams(17, many.data(), 0, 4, 0, 0));
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
    // Clearing the error in between keeps the second check from passing on the error of the first
    // call.
    clear_error();
    EXPECT_FALSE(build_players_and_teams(-3, many.data(), 0, 4, 0, 0));
    EXPECT_EQ(get_pending_error_kind(), error_data_corrupted);
}

TEST_F(players, names_are_cut_at_32_bytes)
{
    network_player_data record = make_record({1, -1, 0});
    // All 32 bytes are filled, so neither name has a terminating zero. The build must put one in
    // the last byte, which leaves 31 characters.
    std::memset(record.appearance.player_name, 'x', 32);
    std::memset(record.appearance.team_name, 'y', 32);
    ASSERT_TRUE(build_players_and_teams(1, &record, 0, 1, 0, 0));
    EXPECT_EQ(std::strlen(get_player_data(0)->appearance.player_name), 31u);
    EXPECT_EQ(std::strlen(get_player_data(0)->appearance.team_name), 31u);
}

TEST_F(players, a_new_map_clears_the_alliances)
{
    // Alliances have to be allowed by the game's parameters before one can be set.
    game.parameter_flags = GAME_PARAMETER_ALLIANCES_ALLOWED;
    ASSERT_TRUE(build({{1, -1, 0}, {2, -1, 1}}, 0, 2));
    set_alliance(1, 0, true);
    // The alliance must really exist first, or the 0 after the second build would prove nothing.
    ASSERT_EQ(teams_allied(1, 0), 1);
    ASSERT_TRUE(build({{1, -1, 0}, {2, -1, 1}}, 0, 2));
    EXPECT_EQ(teams_allied(1, 0), 0);
}

TEST_F(players, without_markers_the_new_map_has_no_teams)
{
    std::vector<network_player_data> setup = {make_record({1, -1, 0}), make_record({2, -1, 1})};
    // The players ask for teams 0 and 1, but with no team on the map both requests end in -1.
    ASSERT_TRUE(initialize_players_for_new_map(2, setup.data(), 1));
    EXPECT_EQ(get_team_count(), 0);
    EXPECT_EQ(get_player_team(0), -1);
    EXPECT_EQ(get_player_team(1), -1);
    // Both start at 1, so the zeros expected below show that the call writes each of them.
    u32 mask = 1;
    i16 count = 1;
    get_reserved_teams(&mask, &count);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(count, 0);
}

// ---------------------------------------------------------------- colours

namespace {

// The fourth word is set to zero so that a comparison of all four words has a known result.
void set_colour(network_player_data &record, u16 red, u16 green, u16 blue)
{
    record.appearance.primary_colour[0] = red;
    record.appearance.primary_colour[1] = green;
    record.appearance.primary_colour[2] = blue;
    record.appearance.primary_colour[3] = 0;
}

// Takes all four words, the same span that palette() takes, so the two can be compared directly.
std::vector<u16> colour_of(const network_player_data &record)
{
    return {record.appearance.primary_colour, record.appearance.primary_colour + 4};
}

std::vector<u16> palette(i32 n)
{
    return {team_colour_palette[n], team_colour_palette[n] + 4};
}

}  // namespace

TEST(player_colours, too_close_colours_take_palette_colours_from_the_identifier)
{
    network_player_data records[2] = {make_record({1, -1, 0}), make_record({3, -1, 0})};
    set_colour(records[0], 1000, 1000, 1000);
    set_colour(records[1], 1000, 1000, 1000);
    // The list holds indices into the record array, not identifiers.
    const i16 list[] = {0, 1};
    spread_colours(list, 2, records);
    // The last of the list goes first: 46 × 3 = 138, colour 18.
    EXPECT_EQ(colour_of(records[1]), palette(18));
    // Once the other record has moved away, this one has no close neighbour left and keeps its
    // colour.
    EXPECT_EQ(colour_of(records[0]), std::vector<u16>({1000, 1000, 1000, 0}));
}

TEST(player_colours, blue_counts_twice_in_the_distance)
{
    // 15392 >> 4 = 962: 962² is close, 2 × 962² is not.
    struct {
        u16 red, blue;
        bool replaced;
    } cases[] = {{15392, 0, true}, {0, 15392, false}, {15376, 0, true}, {0, 15376, true}};
    // Differences are squared after the shift by 4. A blue difference of 15376 gives 961, and 2 ×
    // 961² = 1847042 is still close, while 15392 gives 2 × 962² = 1850888, which is not. The limit
    // lies between these two. For red alone, 962² = 925444 is well below it.
    for (const auto &c : cases) {
        network_player_data records[2] = {make_record({1, -1, 0}), make_record({2, -1, 0})};
        set_colour(records[0], 20000, 20000, 20000);
        set_colour(records[1], u16(20000 + c.red), 20000, u16(20000 + c.blue));
        // Only a change is looked for, so the test does not depend on which palette colour is
        // taken.
        std::vector<u16> before = colour_of(records[1]);
        const i16 list[] = {0, 1};
        spread_colours(list, 2, records);
        EXPECT_EQ(colour_of(records[1]) != before, c.replaced) << c.red << " " << c.blue;
    }
}

TEST(player_colours, twenty_replacements_at_most)
{
    // Thirteen records that sit close to every palette colour, and one to place.
    const i32 cover[] = {0, 1, 11, 3, 4, 14, 5, 6, 7, 13, 15, 16, 17};
    std::vector<network_player_data> records;
    for (i32 n : cover) {
        records.push_back(make_record({u32(100 + n), -1, 0}));
        std::memcpy(records.back().appearance.primary_colour, team_colour_palette[n], 8);
    }
    records.push_back(make_record({1, -1, 0}));
    // Replaces the colour that came from the identifier with palette colour 0, which the first
    // covering record already wears, so a replacement is needed.
    std::memcpy(records.back().appearance.primary_colour, team_colour_palette[0], 8);
    std::vector<i16> list;
    // The record to place is the last in the list and is therefore handled first, while the others
    // still wear the colours that block it. Colour 5 is blocked too, so the search ends there by
    // its count and not because the colour fits.
    for (i16 i = 0; i < i16(records.size()); i++) list.push_back(i);
    spread_colours(list.data(), i16(list.size()), records.data());
    // Candidates 46..65: the twentieth is 65, colour 5.
    EXPECT_EQ(colour_of(records.back()), palette(5));
}

TEST(player_colours, members_wear_their_captains_colour)
{
    network_player_data records[3] = {make_record({1, 1, 0}), make_record({2, 1, 0}), make_record({3, -1, 0})};
    set_colour(records[0], 60000, 0, 0);
    set_colour(records[1], 0, 60000, 0);
    set_colour(records[2], 0, 0, 60000);
    // Player 2 follows captain 1. His own green moves to the secondary colour before the captain's
    // red replaces it, so it is not lost. The loner keeps his blue.
    assign_team_colours(records, 3);
    EXPECT_EQ(colour_of(records[0]), std::vector<u16>({60000, 0, 0, 0}));
    EXPECT_EQ(colour_of(records[1]), std::vector<u16>({60000, 0, 0, 0}));
    EXPECT_EQ(std::vector<u16>(records[1].appearance.secondary_colour, records[1].appearance.secondary_colour + 4),
        std::vector<u16>({0, 60000, 0, 0}));
    EXPECT_EQ(colour_of(records[2]), std::vector<u16>({0, 0, 60000, 0}));
    // A captain keeps his own secondary colour.
    EXPECT_EQ(records[0].appearance.secondary_colour[0], 0);
}

// ---------------------------------------------------------------- records

TEST(player_records, byte_order_of_the_network_record)
{
    u8 bytes[172];
    // Each byte holds its own offset, and 172 offsets fit a byte without repeating, so a value
    // tells where it came from.
    for (i32 i = 0; i < 172; i++) bytes[i] = u8(i);
    byte_swap_network_player_data(bytes);
    // A swapped pair at offset 2 reads 3, 2. The four-byte check below works the same way: offset
    // 8 reads 11, 10, 9, 8.
    auto swapped2 = [&](i32 at) { return bytes[at] == u8(at + 1) && bytes[at + 1] == u8(at); };
    auto swapped4 = [&](i32 at) {
        return bytes[at] == u8(at + 3) && bytes[at + 1] == u8(at + 2) && bytes[at + 2] == u8(at + 1)
            && bytes[at + 3] == u8(at);
    };
    // The end of the range is not included, so neighbouring ranges can share a bound.
    auto untouched = [&](i32 from, i32 to) {
        for (i32 i = from; i < to; i++)
            if (bytes[i] != u8(i)) return false;
        return true;
    };
    for (i32 at : {0, 2, 4, 6, 28, 36}) EXPECT_TRUE(swapped2(at)) << at;
    for (i32 at : {8, 12, 16, 20, 24}) EXPECT_TRUE(swapped4(at)) << at;
    EXPECT_TRUE(untouched(30, 36));
    EXPECT_TRUE(untouched(38, 40));
    // Appearance: four words, 100 raw bytes, eight words, 8 raw bytes.
    for (i32 at = 40; at < 48; at += 2) EXPECT_TRUE(swapped2(at)) << at;
    EXPECT_TRUE(untouched(48, 148));
    for (i32 at = 148; at < 164; at += 2) EXPECT_TRUE(swapped2(at)) << at;
    EXPECT_TRUE(untouched(164, 172));
    // Swapping twice must give back the start, so the same function serves for both directions.
    byte_swap_network_player_data(bytes);
    EXPECT_TRUE(untouched(0, 172));
}

TEST(player_records, ranking_sort_and_team_grouping)
{
    auto ranked = [](u32 identifier, i32 captain, u32 key) {
        network_player_data record = make_record({identifier, captain, 0});
        // The 32-bit key is split with its low half in word 2 and its high half in word 3, so
        // 0x10000 is stored as 0 and 1.
        record.appearance.words[2] = u16(key);
        record.appearance.words[3] = u16(key >> 16);
        return record;
    };
    network_player_data records[] = {
        ranked(5, 7, 0x10000),  // member of 7
        ranked(7, 7, 0x00001),  // captain
        ranked(3, -1, 0x10000), // loner, same key as 5, lower identifier
        ranked(9, 42, 0x90000), // stray: captain 42 is absent
        ranked(8, 7, 0x20000),  // member of 7
    };
    // Larger keys come first, and of the equal keys of 3 and 5 the lower identifier does. Grouping
    // then moves captain 7 up in front of his members 8 and 5, although his own key is the
    // smallest.
    sort_network_players_by_team(records, 5, true);
    std::vector<u32> order;
    for (const network_player_data &record : records) order.push_back(record.player_identifier);
    // Sorted: 9, 8, 3, 5, 7. Heads in order, each followed by its members; the stray last.
    EXPECT_EQ(order, std::vector<u32>({3, 7, 8, 5, 9}));
    // With true as the last argument a stray also loses the identifier of his absent captain; the
    // call with false further down keeps 42.
    EXPECT_EQ(records[4].captain_identifier, NO_CAPTAIN_IDENTIFIER);
    EXPECT_EQ(records[4].flags & (NETWORK_PLAYER_STRAY | NETWORK_PLAYER_PLACED),
        NETWORK_PLAYER_STRAY | NETWORK_PLAYER_PLACED);
    EXPECT_EQ(records[0].flags & NETWORK_PLAYER_STRAY, 0);

    network_player_data kept[] = {ranked(9, 42, 1), ranked(1, -1, 0)};
    sort_network_players_by_team(kept, 2, false);
    EXPECT_EQ(kept[0].player_identifier, 1u);
    EXPECT_EQ(kept[1].player_identifier, 9u);
    EXPECT_EQ(kept[1].captain_identifier, 42u);
}

TEST(player_records, compare_by_key_then_identifier)
{
    network_player_data a = make_record({2, -1, 0}), b = make_record({1, -1, 0});
    // Both keys are zero here, so the identifiers decide: a positive result puts player 2 behind
    // player 1.
    EXPECT_GT(compare_network_players(&a, &b), 0);
    a.appearance.words[3] = 1;  // key 0x10000 beats a larger low word
    b.appearance.words[2] = 0xFFFF;
    // Key 0x10000 against 0xFFFF: the larger key goes first, hence a negative result, even though
    // a has the higher identifier.
    EXPECT_LT(compare_network_players(&a, &b), 0);
    EXPECT_EQ(compare_network_players(&a, &a), 0);
}
