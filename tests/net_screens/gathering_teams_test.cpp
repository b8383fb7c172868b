// Teams, readiness and the start's line-up check over one player table, in process:
// changed records come straight back into the table as the library would echo them.
#include "net_screens/gathering.h"

#include "core/players.h"
#include "net/game_packets.h"
#include "net/metaserver.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net/networking_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the gathering's team, ready and line-up functions on a small player table inside one
// process. A case empties the table, fills it from player_spec rows, makes a call and compares the
// result, often a whole column read in table order, with an expected list. Records the tested code
// sends reach echo, which notes who was sent and writes the record back by identifier, as a
// network round trip would. echo can also make one player leave in the middle of a send. The sink,
// the list of sends and the pending leaver are shared globals, so SetUp must run before a table is
// reused. NO is the team of a player without one.
constexpr u32 NO = 0xFFFFFFFF;

// Rows are brace-initialised in this order, with closed before ready: {0, 0, 1, 0} is player 0 in
// the team it founded, closed and not ready. A team is named by its founder's identifier, so a
// founder carries its own.
struct player_spec {
    u32 identifier;
    u32 team;
    u32 closed;
    u32 ready;
    u16 flags = 0;
    u16 word_6 = 0;
};

// Identifiers of the records sent since the last SetUp, in sending order; a player whose record
// did not travel is absent.
std::vector<u32> sends;
// Set by a case: the identifier that leaves the table at the first send.
u32 leaves_at_first_send = NO;

// Builds the event by hand: type at byte 0, length at 2, the 16-bit identifier at 8, with bytes 4
// to 7 left zero. It goes through the packet dispatcher, so the player is removed by the handling
// under test and not by editing the table here.
void leave_table(u32 identifier)
{
    u8 event[10] = {};
    u16 type = LIBRARY_EVENT_PLAYER_LEFT, length = 10, who = u16(identifier);
    std::memcpy(event, &type, 2);
    std::memcpy(event + 2, &length, 2);
    std::memcpy(event + 8, &who, 2);
    dispatch_network_packet(get_network_library(), event, sizeof event);
}

void echo(const network_player_data *record)
{
    sends.push_back(record->player_identifier);
    if (leaves_at_first_send != NO) {
        u32 leaver = leaves_at_first_send;
        // Cleared before the event is dispatched: a record sent while the departure is being
        // handled comes back into echo, and must not set off the same departure again.
        leaves_at_first_send = NO;
        leave_table(leaver);
    }
    // Looked up only after the possible departure, because rows move down: with players 0, 1, 2, 3
    // and 1 gone, player 2 sits at index 1. A record whose player has left finds no index and is
    // dropped.
    i16 index = find_network_player(record->player_identifier);
    if (index >= 0) *get_network_player(index) = *record;
}

struct gathering_table : ::testing::Test {
    void SetUp() override
    {
        // A session without a library: this machine is player 0.
        ASSERT_TRUE(create_network_game(NETWORK_PROTOCOL_LOCAL));
        dispose_network_game(true);
        set_network_state(NETWORK_STATE_GATHERING);
        gathering_player_data_sink = echo;
        sends.clear();
        leaves_at_first_send = NO;
    }
    // The sink is a global that outlives the fixture, so it is taken out before another suite can
    // send through echo.
    void TearDown() override { gathering_player_data_sink = nullptr; }

    void fill(const std::vector<player_spec> &players)
    {
        for (const player_spec &spec : players) {
            network_player_data record = {};
            record.requested_team = -1;
            record.captain_identifier = spec.team;
            // closed travels in word_20 and ready in word_16; these are the members the tests
            // later pass to field().
            record.word_20 = spec.closed;
            record.word_16 = spec.ready;
            record.flags = spec.flags;
            record.word_6 = spec.word_6;
            ASSERT_TRUE(add_network_player(&record, spec.identifier));
        }
    }
    std::vector<u32> teams()
    {
        std::vector<u32> result;
        for (i16 i = 0; i < get_network_player_count(); i++) result.push_back(get_network_player(i)->captain_identifier);
        return result;
    }
    // The pointer to member chooses the column, so one helper serves the ready, closed and
    // identifier checks. Values follow table order, which shifts when a player leaves.
    std::vector<u32> field(u32 network_player_data::*member)
    {
        std::vector<u32> result;
        for (i16 i = 0; i < get_network_player_count(); i++) result.push_back(get_network_player(i)->*member);
        return result;
    }
};

// player_left calls the regrouping alone, while the leaver is still in the table, so the expected
// lists keep a row for it.
enum action_kind { join_or_leave, player_left, dissolve };

struct team_case {
    const char *name;
    std::vector<player_spec> players;
    action_kind action;
    u32 player;
    // Read by join_or_leave only: the player whose team is asked for, or -1 to leave the present
    // one. The other actions carry a 0 that is not used.
    i32 team;
    // A leaver's own record is left as it is: the table drops it next.
    std::vector<u32> teams;
    std::vector<u32> ready;   // empty: unchecked
    std::vector<u32> closed;  // empty: unchecked
};

// Player 0 is this machine, which matters for the ready flags. When founder 1 leaves a team of 1,
// 2 and 3, players 2 and 3 end with no team and ready 0, player 0 is outside it and keeps 1, and
// the leaver's row stays whole: ready {1, 1, 0, 0}.
const team_case team_cases[] = {
    {"joining a loner makes it the founder",
        {{0, NO, 0, 0}, {1, NO, 0, 0}}, join_or_leave, 1, 0, {0, 0}, {}, {}},
    {"joining a founded team",
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, NO, 0, 0}}, join_or_leave, 2, 0, {0, 0, 0}, {}, {}},
    {"a closed team takes nobody",
        {{0, 0, 1, 0}, {1, NO, 0, 0}}, join_or_leave, 1, 0, {0, NO}, {}, {}},
    {"a member's own team cannot be joined through it",
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, NO, 0, 0}}, join_or_leave, 2, 1, {0, 0, NO}, {}, {}},
    {"a player in a team must leave it before joining another",
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 2, 0, 0}}, join_or_leave, 1, 2, {0, 0, 2}, {}, {}},
    {"nobody joins itself",
        {{0, NO, 0, 0}}, join_or_leave, 0, 0, {NO}, {}, {}},
    {"a request for a player not in the table changes nothing",
        {{0, NO, 0, 0}, {1, NO, 0, 0}}, join_or_leave, 7, 0, {NO, NO}, {}, {}},
    {"a request to join a player not in the table changes nothing",
        {{0, NO, 0, 0}, {1, NO, 0, 0}}, join_or_leave, 1, 9, {NO, NO}, {}, {}},
    {"leaving a team of two dissolves it and opens it",
        {{0, 0, 1, 0}, {1, 0, 0, 0}}, join_or_leave, 1, -1, {NO, NO}, {}, {0, 0}},
    {"a member leaving a team of three leaves the rest",
        {{0, 0, 1, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, join_or_leave, 2, -1, {0, 0, NO}, {}, {1, 0, 0}},
    {"the founder leaving dissolves its team",
        {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}, join_or_leave, 0, -1, {NO, NO, NO}, {}, {}},
    {"leaving without a team changes nothing",
        {{0, NO, 0, 0}}, join_or_leave, 0, -1, {NO}, {}, {}},
    {"the partner of a team of two leaving dissolves it; our own ready flag stays",
        {{0, 0, 1, 1}, {1, 0, 0, 1}, {2, NO, 0, 1}}, player_left, 1, 0, {NO, 0, NO}, {1, 1, 1}, {0, 0, 0}},
    {"a member of a team of three leaving clears the others' ready flags only",
        {{0, NO, 0, 1}, {1, 1, 0, 1}, {2, 1, 0, 1}, {3, 1, 0, 1}}, player_left, 3, 0, {NO, 1, 1, 1}, {1, 0, 0, 1}, {}},
    {"the founder leaving a team of three dissolves it",
        {{0, NO, 0, 1}, {1, 1, 1, 1}, {2, 1, 0, 1}, {3, 1, 0, 1}}, player_left, 1, 0, {NO, 1, NO, NO}, {1, 1, 0, 0},
        {0, 1, 0, 0}},
    {"a loner leaving changes nobody",
        {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, NO, 0, 1}}, player_left, 2, 0, {0, 0, NO}, {1, 1, 1}, {}},
    {"dissolving touches the team's members only",
        {{0, 0, 1, 0}, {1, 0, 0, 0}, {2, 2, 1, 0}, {3, 2, 0, 0}}, dissolve, 0, 0, {NO, NO, 2, 2}, {}, {0, 0, 1, 0}},
};

}  // namespace

TEST_F(gathering_table, team_requests_departures_and_dissolving)
{
    for (const team_case &c : team_cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp once for the whole test, so the loop repeats it; otherwise a
        // case's rows would join those of the case before.
        SetUp();
        fill(c.players);
        switch (c.action) {
        case join_or_leave: assign_player_to_team(u8(c.player), c.team); break;
        case player_left: regroup_after_player_left(c.player); break;
        case dissolve: dissolve_team(c.player); break;
        }
        EXPECT_EQ(teams(), c.teams);
        if (!c.ready.empty()) {
            EXPECT_EQ(field(&network_player_data::word_16), c.ready);
        }
        if (!c.closed.empty()) {
            EXPECT_EQ(field(&network_player_data::word_20), c.closed);
        }
    }
}

// Sending pumps the network: a player who leaves meanwhile is not written over
// by the record of the one who moved into its place in the table.
TEST_F(gathering_table, a_player_leaving_between_sends_ends_nothing_else)
{
    fill({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
    // Player 1 goes while player 0's record is being sent, so its own record must never travel and
    // players 2 and 3, now one row lower, must still be released.
    leaves_at_first_send = 1;
    dissolve_team(0);
    ASSERT_EQ(get_network_player_count(), 3);
    EXPECT_EQ(teams(), (std::vector<u32>{NO, NO, NO}));
    EXPECT_EQ(field(&network_player_data::player_identifier), (std::vector<u32>{0, 2, 3}));
    EXPECT_EQ(sends, (std::vector<u32>{0, 2, 3}));

    // The requester leaves while its new founder's record travels: nothing is sent for it.
    SetUp();
    fill({{0, NO, 0, 0}, {1, NO, 0, 0}, {2, NO, 0, 0}, {3, NO, 0, 0}});
    leaves_at_first_send = 3;
    assign_player_to_team(3, 2);
    EXPECT_EQ(sends, (std::vector<u32>{2}));
    // The founder's record had already gone out when player 3 left, so player 2 remains the
    // founder of a team with no other member.
    EXPECT_EQ(teams(), (std::vector<u32>{NO, NO, 2}));

    SetUp();
    fill({{0, NO, 0, 1}, {1, NO, 0, 1}, {2, NO, 0, 1}});
    leaves_at_first_send = 1;
    clear_all_ready_flags();
    // Player 2 has moved to index 1 by the time its turn comes, and its flag must still be cleared
    // under its own identifier.
    EXPECT_EQ(field(&network_player_data::player_identifier), (std::vector<u32>{0, 2}));
    EXPECT_EQ(field(&network_player_data::word_16), (std::vector<u32>{0, 0}));
}

TEST_F(gathering_table, ready_flags)
{
    fill({{0, NO, 0, 1}, {1, NO, 0, 0}, {2, NO, 0, 1}});
    EXPECT_FALSE(all_players_ready());
    clear_all_ready_flags();
    EXPECT_EQ(sends, (std::vector<u32>{0, 2}));  // only the changed records travel
    set_own_ready_flag(true);
    EXPECT_EQ(field(&network_player_data::word_16), (std::vector<u32>{1, 0, 0}));
    // Written straight into the table, standing for the other machines' flags; set_own_ready_flag
    // changed player 0's alone.
    for (i16 i = 1; i < 3; i++) get_network_player(i)->word_16 = 1;
    EXPECT_TRUE(all_players_ready());
}

// Without a ranked room nobody needs to count; the host that does not play
// leaves the count together with the team it founded.
TEST_F(gathering_table, counting_players)
{
    // The table is still empty here: having no players is valid too when no minimum applies.
    EXPECT_TRUE(teams_are_valid());
    fill({{0, 0, 0, 1, NETWORK_PLAYER_NOT_PLAYING}, {1, 0, 0, 1}, {2, NO, 0, 1}});
    EXPECT_TRUE(teams_are_valid());
    EXPECT_TRUE(all_players_ready());
}

// A game gathered by the front end in a ranked game-finder room needs four
// counted players before it can start; elsewhere any number will do.
TEST_F(gathering_table, a_ranked_rooms_game_needs_four_counted_players)
{
    // The minimum applies only when this front end flag and the room's ranked flag are both set;
    // each of the last two rows leaves one of them out and passes with two players.
    constexpr u32 FROM_FINDER = 1u << 10;
    struct ranked_case {
        const char *name;
        bool ranked_room;
        u32 front_end_flags;
        std::vector<player_spec> players;
        bool valid;
    };
    // A host that does not play takes its whole team out of the count. Of five players, 0 and 1
    // drop out and three remain, too few; of six, four remain, which is enough.
    const ranked_case cases[] = {
        {"three in a ranked room", true, FROM_FINDER, {{0, NO, 0, 1}, {1, NO, 0, 1}, {2, NO, 0, 1}}, false},
        {"four in a ranked room", true, FROM_FINDER, {{0, NO, 0, 1}, {1, NO, 0, 1}, {2, NO, 0, 1}, {3, NO, 0, 1}},
            true},
        {"four, the host not playing", true, FROM_FINDER,
            {{0, NO, 0, 1, NETWORK_PLAYER_NOT_PLAYING}, {1, NO, 0, 1}, {2, NO, 0, 1}, {3, NO, 0, 1}}, false},
        {"five, the host not playing with its team of two", true, FROM_FINDER,
            {{0, 0, 0, 1, NETWORK_PLAYER_NOT_PLAYING}, {1, 0, 0, 1}, {2, NO, 0, 1}, {3, NO, 0, 1}, {4, NO, 0, 1}},
            false},
        {"six, the host not playing with its team of two", true, FROM_FINDER,
            {{0, 0, 0, 1, NETWORK_PLAYER_NOT_PLAYING}, {1, 0, 0, 1}, {2, NO, 0, 1}, {3, NO, 0, 1}, {4, NO, 0, 1},
                {5, NO, 0, 1}},
            true},
        {"two in an unranked room", false, FROM_FINDER, {{0, NO, 0, 1}, {1, NO, 0, 1}}, true},
        {"two on the local network after a ranked room", true, 0, {{0, NO, 0, 1}, {1, NO, 0, 1}}, true},
    };
    for (const ranked_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(create_network_game(NETWORK_PROTOCOL_LOCAL));  // an empty table
        dispose_network_game(true);
        set_network_state(NETWORK_STATE_GATHERING);
        set_metaserver_room_flag(c.ranked_room);
        set_front_end_flags(c.front_end_flags);
        fill(c.players);
        EXPECT_EQ(teams_are_valid(), c.valid);
        // Everybody is ready: the start waits for the count alone.
        EXPECT_EQ(all_players_ready(), c.valid);
    }
    // SetUp does not reset these two settings, so they are put back for the tests that follow.
    set_metaserver_room_flag(false);
    set_front_end_flags(0);
}

TEST_F(gathering_table, the_line_up_check)
{
    struct line_up_case {
        const char *name;
        // The sixth value of a row is word_6, the one the members of a team must share. Ready
        // stays 0 throughout, so the check does not depend on it.
        std::vector<player_spec> players;
        bool holds;
    };
    // The second row is the one that holds: two teams of three, each agreeing on a word_6 that is
    // not zero. The rows after it, down to the empty table, spoil that in one way each; three
    // players with NO and the same word, for example, do not make up a team.
    const line_up_case cases[] = {
        {"one team of three matching players only", {{0, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 0, 5}, {2, 0, 0, 0, 0, 5}}, false},
        {"two teams of three",
            {{0, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 0, 5}, {2, 0, 0, 0, 0, 5}, {3, 3, 0, 0, 0, 7}, {4, 3, 0, 0, 0, 7},
                {5, 3, 0, 0, 0, 7}},
            true},
        {"a team of two",
            {{0, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 0, 5}, {2, 0, 0, 0, 0, 5}, {3, 3, 0, 0, 0, 7}, {4, 3, 0, 0, 0, 7}}, false},
        {"members that disagree",
            {{0, 0, 0, 0, 0, 5}, {1, 0, 0, 0, 0, 5}, {2, 0, 0, 0, 0, 6}, {3, 3, 0, 0, 0, 7}, {4, 3, 0, 0, 0, 7},
                {5, 3, 0, 0, 0, 7}},
            false},
        {"a zero word",
            {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}, {3, 3, 0, 0, 0, 7}, {4, 3, 0, 0, 0, 7},
                {5, 3, 0, 0, 0, 7}},
            false},
        {"players without a team",
            {{0, NO, 0, 0, 0, 5}, {1, NO, 0, 0, 0, 5}, {2, NO, 0, 0, 0, 5}, {3, 3, 0, 0, 0, 7}, {4, 3, 0, 0, 0, 7},
                {5, 3, 0, 0, 0, 7}},
            false},
        {"nobody", {}, false},
    };
    for (const line_up_case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill(c.players);
        EXPECT_EQ(team_line_up_holds(), c.holds);
    }
}
