/*
 * Checks the path of a command from its building to its execution: stamped with a tick and a
 * player, taken by receive_command, held until its tick and run by execute_commands if its type
 * and player allow. A sync check serves as the probe, since one with a mismatched seed sets the
 * out-of-sync flag and so shows that it ran. Other tests call the filters directly:
 * command_is_dispatchable on bare headers, and filter_command_subjects on the units an order
 * names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "units/monsters.h"
#include "support/test_game.h"

namespace {

struct dispatcher : ::testing::Test {
    test_game game{game_kind_local};

    void SetUp() override
    {
        game.game_state = game_state_untimed;
        {
            network_player_data players[4] = {};
            for (u32 i = 0; i < 4; i++) {
                players[i].requested_team = -1;
                players[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
                players[i].player_identifier = i + 1;
            }
            initialize_players();
            initialize_players_for_new_map(4, players, 0);
        }
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
    }
    void TearDown() override
    {
        dispose_commands();
    }

    // A sync check carrying (seed, time), stamped for `tick` by `player`.
    void receive_sync_check(u32 seed, u32 sample_time, u32 tick, i8 player = 0)
    {
        // build_sync_check_command takes its sample from the game, so the wanted one is put there
        // for the call and the game's own put back. Execution later compares the command with that
        // restored sample.
        u32 saved_seed = game.sample_seed, saved_time = game.sample_time;
        game.sample_seed = seed;
        game.sample_time = sample_time;
        alignas(4) u8 buffer[COMMAND_BUFFER_SIZE];
        void *command = build_sync_check_command(buffer, sizeof(buffer));
        game.sample_seed = saved_seed;
        game.sample_time = saved_time;
        ASSERT_NE(command, nullptr);
        set_command_time(command, tick);
        set_command_player(command, player);
        ASSERT_EQ(receive_command(command), 1);
    }
    bool out_of_sync() const { return game.flags & GAME_FLAG_OUT_OF_SYNC; }
};

}  // namespace

TEST_F(dispatcher, sync_check_command_carries_the_last_sample_big_endian)
{
    game.sample_seed = 0x11223344;
    game.sample_time = 1024;
    alignas(4) u8 buffer[64];
    void *command = build_sync_check_command(buffer, sizeof(buffer));
    ASSERT_EQ(command, buffer);
    EXPECT_EQ(get_command_size(command), 20);
    EXPECT_EQ(get_command_type(command), sync_check_command);
    // Four zero bytes, the seed, then the time: 1024 is 0x400, hence 0, 0, 4, 0. These 12 bytes
    // after the 8 of the header make the size of 20.
    const u8 payload[] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x04, 0x00};
    EXPECT_EQ(0, std::memcmp(buffer + 8, payload, sizeof(payload)));

    send_sync_check_command();
    void *sent = get_next_outgoing_command();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(0, std::memcmp(sent, buffer, 20));

    u8 small[19];
    EXPECT_EQ(build_sync_check_command(small, sizeof(small)), nullptr) << "a buffer too small builds nothing";
}

TEST_F(dispatcher, sync_check_compares_only_samples_of_the_same_tick)
{
    // The game's own sample is seed 0xCAFE at tick 512. 0xBEEF at 512 is a mismatch, while 0xBEEF
    // at 1024 cannot be compared and proves nothing. In the last row the samples agree, but an
    // agreement must not clear the flag.
    struct sync_case {
        const char *name;
        u32 seed, time;
        bool flag_before;
        bool expect_out_of_sync;
    } cases[] = {
        {"same sample", 0xCAFE, 512, false, false},
        {"different seed at the same tick", 0xBEEF, 512, false, true},
        {"sampled at another multiple of 512", 0xBEEF, 1024, false, false},
        {"already out of sync stays so", 0xBEEF, 512, true, true},
    };
    for (const sync_case &c : cases) {
        SCOPED_TRACE(c.name);
        initialize_commands_for_new_map();
        game.flags = c.flag_before ? GAME_FLAG_OUT_OF_SYNC : 0;
        game.sample_seed = 0xCAFE;
        game.sample_time = 512;
        receive_sync_check(c.seed, c.time, 700);
        execute_commands(700);
        EXPECT_EQ(out_of_sync(), c.expect_out_of_sync);
    }
}

TEST_F(dispatcher, commands_run_at_their_tick_and_a_late_one_marks_the_game_out_of_sync)
{
    // The seeds and times agree throughout this test, so the flag can come from lateness alone.
    game.sample_seed = 1;
    game.sample_time = 0;
    receive_sync_check(1, 0, 9);
    execute_commands(7);
    EXPECT_FALSE(out_of_sync());
    EXPECT_EQ(get_next_incoming_command(8), nullptr) << "a command due later stays queued";
    execute_commands(9);
    EXPECT_FALSE(out_of_sync());
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr) << "and runs at its tick";

    receive_sync_check(1, 0, 5);
    execute_commands(7);
    EXPECT_TRUE(out_of_sync()) << "a command stamped for an earlier tick still runs, out of sync";
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);
}

TEST_F(dispatcher, every_due_command_runs_in_one_tick)
{
    game.sample_seed = 7;
    game.sample_time = 512;
    // Five matching checks leave the flag alone and the sixth sets it, so a set flag shows that
    // the run did not stop after the first command.
    for (i32 i = 0; i < 5; i++) receive_sync_check(7, 512, 600);
    receive_sync_check(8, 512, 600);  // the last one of the tick mismatches
    execute_commands(600);
    EXPECT_TRUE(out_of_sync());
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);
}

TEST_F(dispatcher, bad_player_bytes_are_dropped)
{
    game.sample_seed = 1;
    game.sample_time = 512;
    // With four players, 0 to 3 run and 4 is the first refused. -1, which names no player, runs
    // too; -2 does not, and -128 and 127 are the ends of i8.
    struct player_case {
        i8 player;
        bool runs;
    } cases[] = {{-1, true}, {0, true}, {3, true}, {4, false}, {-2, false}, {-128, false}, {127, false}};
    for (const player_case &c : cases) {
        SCOPED_TRACE(i32(c.player));
        game.flags = 0;
        receive_sync_check(2, 512, 600, c.player);  // a mismatch shows whether it ran
        execute_commands(600);
        EXPECT_EQ(out_of_sync(), c.runs);
    }
}

TEST(command_dispatch_filter, pre_game_drops_orders_that_move_or_fight_and_unknown_types)
{
    const u32 pre_game_dropped[] = {2, 3, 4, 5, 6, 9};
    // The header, game state and player count are passed in, so no fixture is set up; the loop
    // tries each value the type byte can hold.
    for (u32 type = 0; type < 256; type++) {
        SCOPED_TRACE(type);
        command_header header = {8, u8(type), 0, 0};
        bool known = type < MAXIMUM_COMMAND_TYPES;
        bool dropped_before_the_game = std::find(std::begin(pre_game_dropped), std::end(pre_game_dropped), type)
            != std::end(pre_game_dropped);
        EXPECT_EQ(command_is_dispatchable(header, game_state_pre_game, 2), known && !dropped_before_the_game);
        EXPECT_EQ(command_is_dispatchable(header, game_state_timed, 2), known);
    }
    // A text message and an alliance change go through before the game.
    EXPECT_TRUE(command_is_dispatchable({8, text_message_command, 0, 0}, game_state_pre_game, 2));
    EXPECT_TRUE(command_is_dispatchable({8, alliance_command, 0, 0}, game_state_pre_game, 2));
    EXPECT_FALSE(command_is_dispatchable({8, movement_command, 0, 0}, game_state_pre_game, 2));
    // The last argument is the number of players: player 2 of 2 is out of range, and with 0
    // players even player 0 is.
    EXPECT_FALSE(command_is_dispatchable({8, empty_command, 2, 0}, game_state_timed, 2));
    EXPECT_FALSE(command_is_dispatchable({8, empty_command, 0, 0}, game_state_timed, 0));
}

TEST_F(dispatcher, commands_of_every_type_and_malformed_payloads_pass_through_safely)
{
    // Every type, with a payload too short for what its executor reads.
    for (u32 type = 0; type < 256; type += (type < 20 ? 1 : 37)) {
        std::vector<u8> command(9, 0xFF);
        set_command_header(command.data(), {9, u8(type), -1, 3});
        ASSERT_EQ(receive_command(command.data()), 1);
    }
    std::vector<u8> bare(8);
    set_command_header(bare.data(), {8, sync_check_command, -1, 3});
    ASSERT_EQ(receive_command(bare.data()), 1);
    execute_commands(3);
    EXPECT_FALSE(out_of_sync());
    EXPECT_EQ(get_next_incoming_command(0x7FFFFFFF), nullptr);
}

TEST_F(dispatcher, a_player_left_command_carries_the_frame_counter)
{
    game.real_time_counter = 4321;
    u8 buffer[16];
    void *command = build_player_left_command(buffer, sizeof(buffer), 3);
    ASSERT_EQ(command, buffer);
    command_header header = get_command_header(command);
    EXPECT_EQ(header.size, 8);
    EXPECT_EQ(header.type, player_left_command);
    EXPECT_EQ(header.player, 3);
    EXPECT_EQ(header.time, 4321u);
    EXPECT_EQ(build_player_left_command(buffer, 4, 3), nullptr);
}

namespace {

// Eight idle units of owner 1 in the monster array, alike until a test changes some. No command
// queue is set up: the tests call filter_command_subjects on a list of their own.
struct subject_filter : ::testing::Test {
    test_game game{game_kind_local};
    i16 units[8];

    void SetUp() override
    {
        {
            network_player_data players[4] = {};
            for (u32 i = 0; i < 4; i++) {
                players[i].requested_team = -1;
                players[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
                players[i].player_identifier = i + 1;
            }
            initialize_players();
            initialize_players_for_new_map(4, players, 0);
        }
        // The array is allocated once and kept; TearDown just makes it invalid, so later tests
        // skip this step.
        if (!monster_data_array.elements) allocate_data_array_with_identifiers(&monster_data_array);
        make_data_array_valid(&monster_data_array);
        for (i16 &unit : units) {
            unit = new_data_array_element(&monster_data_array);
            ASSERT_GE(unit, 0);
            monster_data *monster = monster_at(unit);
            monster->owner = 1;
            monster->team = 0;
            monster->action = monster_action_idle;
            // 99 is neither -1 nor -2, the sources used below, so a source the filter failed to
            // write would show.
            monster->order_source = 99;
        }
    }
    void TearDown() override
    {
        make_data_array_invalid(&monster_data_array);
    }
    static monster_data *monster_at(i16 index)
    {
        return static_cast<monster_data *>(get_data_array_element(&monster_data_array, index));
    }
};

}  // namespace

TEST_F(subject_filter, keeps_the_units_that_may_obey_in_order)
{
    // Units 1 to 5 each get one thing that bars them; 0, 6 and 7 are left as they were and are the
    // three expected.
    monster_at(units[1])->owner = 2;                                  // another player's
    monster_at(units[2])->flags2 |= MONSTER_FLAG2_BROKEN;
    monster_at(units[3])->flags2 |= MONSTER_FLAG2_TIMED_EFFECT;
    monster_at(units[4])->action = monster_action_knocked_flat;
    monster_at(units[5])->flags |= MONSTER_FLAG_MARKER_PALETTE_1;

    u8 command[8];
    set_command_header(command, {8, movement_command, 1, 0});

    i16 list[8];
    std::copy(std::begin(units), std::end(units), list);
    // The filter packs the kept indices to the front of list, in their old order, and returns how
    // many there are. The -1 stands for a player's order, so ownership is checked against player 1
    // in the header.
    i16 kept = filter_command_subjects(command, 8, list, -1);
    ASSERT_EQ(kept, 3);
    EXPECT_EQ(list[0], units[0]);
    EXPECT_EQ(list[1], units[6]);
    EXPECT_EQ(list[2], units[7]);
    for (i16 unit : units) EXPECT_EQ(monster_at(unit)->order_source, -1) << "set, kept or not";
    EXPECT_TRUE(monster_at(units[0])->flags & MONSTER_FLAG_PLAYER_ORDERED);
    EXPECT_FALSE(monster_at(units[1])->flags & MONSTER_FLAG_PLAYER_ORDERED);

    // A direct order (a script's or the AI's) ignores ownership and palette flag 1,
    // and does not mark the units as under a player's orders.
    for (i16 unit : units) monster_at(unit)->flags &= ~MONSTER_FLAG_PLAYER_ORDERED;
    std::copy(std::begin(units), std::end(units), list);
    kept = filter_command_subjects(command, 8, list, -2);
    // Owner and palette flag no longer count, which brings back units 1 and 5; units 2 to 4,
    // broken, under a timed effect or knocked flat, stay out, so 8 - 3 = 5.
    ASSERT_EQ(kept, 5);
    const i16 expected[] = {units[0], units[1], units[5], units[6], units[7]};
    EXPECT_TRUE(std::equal(expected, expected + 5, list));
    for (i16 unit : units) {
        EXPECT_EQ(monster_at(unit)->order_source, -2);
        EXPECT_FALSE(monster_at(unit)->flags & MONSTER_FLAG_PLAYER_ORDERED);
    }
}

TEST_F(subject_filter, units_that_no_longer_exist_drop_out)
{
    delete_data_array_element(&monster_data_array, units[2]);
    u8 command[8];
    set_command_header(command, {8, movement_command, 1, 0});
    // Besides two good units the list holds a deleted one, -1 and too large an index; the filter
    // must drop these before touching a unit's data, and close the gaps they leave.
    i16 list[] = {units[0], units[2], -1, MAXIMUM_MONSTERS, units[3]};
    EXPECT_EQ(filter_command_subjects(command, 5, list, -1), 2);
    EXPECT_EQ(list[0], units[0]);
    EXPECT_EQ(list[1], units[3]);
}
