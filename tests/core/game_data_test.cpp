/*
 * Checks how frames become game ticks: pacing, stalls, pause, speed, the order of steps in one
 * tick, sync samples, the time limit and the end of a game, commands relayed through the network
 * loopback, and the byte layout of a game setup. The game reports its steps through a trace hook
 * into one log, which tests read back by count, by argument or in full order. A fixture test calls
 * start for its kind of game, which empties the log, then sets clocks and flags by hand and runs
 * frames or exact ticks. The hook, the log and the command queues are global, so the fixture
 * renews them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/players.h"
#include "game/shell.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "net/network_game.h"
#include "support/test_game.h"

namespace {

// A step's name with the number the game reports for it, such as the tick for execute_commands or
// the player for dispatch_command.
typedef std::pair<std::string, i32> trace_entry;
// Kept in the order the steps ran. Both SetUp and start empty it, so a second start inside one
// test drops what the first game logged.
std::vector<trace_entry> trace_log;

void record_trace(const char *step, i32 argument)
{
    trace_log.emplace_back(step, argument);
}

// Fixture that owns the game under test. update_game and the small services act on this same
// object, so a test can place its clocks and flags between frames and read the outcome straight
// from its fields.
struct game_update : ::testing::Test {
    test_game game{game_kind_local};
    game_setup setup = {};

    void SetUp() override
    {
        // With the flag at 0 the first-tick steps, such as set_sound_muted, stay out of the trace.
        // Tests that want them set it to 1, and the tick that runs them puts it back to 0.
        map_loaded_flag = 0;
        trace_log.clear();
        game_update_trace = record_trace;
        initialize_players_for_new_map(2, nullptr, 0);
        // A fatal failure here makes googletest skip the test's body, but TearDown still runs.
        ASSERT_TRUE(initialize_commands());
        initialize_commands_for_new_map();
        shell_set_next_state(NONE);
        // A fixed seed makes each test start from the same random sequence, whatever ran before
        // it.
        set_global_random_seed(12345);
    }
    void TearDown() override
    {
        // The hook is a global function pointer, so it is taken out before code outside this
        // fixture can run a game and log into it.
        game_update_trace = nullptr;
        dispose_commands();
        shell_set_next_state(NONE);
    }

    // Starts a game of the given kind from a fresh setup. Players and command queues are left as
    // they are, so make_players may come before it. Both times are in ticks, and 0 means none.
    void start(u16 kind, u32 time_limit = 0, u32 pre_game_time = 0)
    {
        initialize_game_setup(&setup, kind, 'mesh');
        setup.parameters.head.time_limit = time_limit;
        setup.parameters.head.pre_game_time = pre_game_time;
        initialize_game_data(&setup);
        // A full countdown keeps automatic sync checks out of short runs. Tests that want one
        // lower the countdown after start.
        game.sync_countdown = SYNC_CHECK_COUNTDOWN;
        trace_log.clear();
    }

    // `count` players on their own teams, the local one first.
    static void make_players(i16 count)
    {
        // Value-initialised, so the fields not set below are zero. Identifiers run from 1 to
        // `count`, which makes each player distinct.
        network_player_data players[MAXIMUM_PLAYERS] = {};
        for (i16 i = 0; i < count; i++) {
            players[i].requested_team = -1;
            players[i].captain_identifier = NO_CAPTAIN_IDENTIFIER;
            players[i].player_identifier = u32(i + 1);
        }
        initialize_players();
        ASSERT_TRUE(initialize_players_for_new_map(count, players, 0));
        ASSERT_EQ(get_player_count(), count);
    }

    // One frame: the input thread counts the records, then the shell updates the game.
    void frame(i16 records)
    {
        // One count of the real-time clock goes with each record. Tests that call update_game
        // alone run ticks while this clock stands still.
        for (i16 i = 0; i < records; i++) advance_frame_counter();
        update_game(records);
    }

    // Runs exactly `ticks` ticks whatever the pacing.
    void run_ticks(u32 ticks)
    {
        for (u32 i = 0; i < ticks; i++) {
            // Leaves one tick more in hand than the reserve: with an allowance of 5 at tick 0 the
            // command time becomes 6, and 6 - 5 = 1 tick may run. Clearing `stalled` keeps an
            // earlier wait from holding it back.
            game.command_time = game.game_time + u32(game.lead_allowance) + 1;
            game.stalled = 0;
            u32 before = game.game_time;
            update_game(1);
            // A fatal assertion in a helper leaves the helper alone, so the test that called
            // run_ticks carries on after a failure here.
            ASSERT_EQ(game.game_time, before + 1);
        }
    }

    size_t count(const char *step) const
    {
        // The stored name is a std::string, so the comparison is by content and not by pointer.
        // Each match adds 1.
        size_t n = 0;
        for (const trace_entry &entry : trace_log) n += entry.first == step;
        return n;
    }
    // The numbers logged with one step, in running order. This lets a test check which events came
    // and in what sequence without listing the steps between them.
    std::vector<i32> arguments(const char *step) const
    {
        std::vector<i32> found;
        for (const trace_entry &entry : trace_log)
            if (entry.first == step) found.push_back(entry.second);
        return found;
    }
};

// ---------------------------------------------------------------- pacing

struct pacing_case {
    // Names the case in a failure through SCOPED_TRACE.
    const char *name;
    u16 kind;
    u16 speed;
    i16 records;
    u32 in_hand;      // command time − game time
    // The lead allowance: how many ticks of commands the game tries to keep in hand as a reserve.
    i16 lead;
    bool stalled;
    bool paused;
    u32 expected_ticks;
};

// A frame wants records times speed in ticks. Local and network games also catch up on whatever
// lies above the reserve. The result is limited by the cap per frame and by the commands in hand.
// For example, 20 in hand with a reserve of 5 gives 15 ticks in a network game, whose cap is 30,
// but 4 in a local one. The local cap grows with speed: 4 at speed 5, 16 at 7. The two cases with
// thousands of records want 32768 ticks, more than a signed 16-bit count holds.
TEST_F(game_update, frames_become_ticks)
{
    const pacing_case cases[] = {
        {"normal speed: one tick per record", game_kind_network, 5, 3, 8, 5, false, false, 3},
        {"a film at speed 0 stands still", game_kind_film, 0, 10, 100, 5, false, false, 0},
        {"a film at speed 9: 16 ticks per record", game_kind_film, 9, 1, 21, 5, false, false, 16},
        {"a film at speed 9: at most 64 a frame", game_kind_film, 9, 5, 1000, 5, false, false, 64},
        {"network catch-up keeps the reserve", game_kind_network, 5, 1, 20, 5, false, false, 15},
        {"local catch-up capped at 4", game_kind_local, 5, 1, 20, 5, false, false, 4},
        {"network catch-up capped at 30", game_kind_network, 5, 1, 100, 5, false, false, 30},
        {"fewer in hand than wanted, below the reserve", game_kind_network, 5, 3, 2, 5, false, false, 2},
        {"stalled below the allowance", game_kind_local, 5, 1, 4, 5, true, false, 0},
        {"the stall ends at the allowance", game_kind_local, 5, 1, 5, 5, true, false, 1},
        {"a raised allowance holds the stall", game_kind_local, 5, 1, 6, 7, true, false, 0},
        {"paused", game_kind_local, 5, 2, 20, 5, false, true, 0},
        {"speed 7 raises the cap to 16", game_kind_local, 7, 1, 100, 5, false, false, 16},
        {"speed 6 wants 2 per record", game_kind_local, 6, 1, 7, 5, false, false, 2},
        {"a demo caps at 4", game_kind_demo, 5, 10, 100, 5, false, false, 4},
        {"2048 records at speed 9 still want ticks", game_kind_film, 9, 2048, 1000, 5, false, false, 64},
        {"4096 records at speed 8", game_kind_film, 8, 4096, 1000, 5, false, false, 32},
    };
    for (const pacing_case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.kind);
        // Starting at 100 keeps the run clear of tick 512, where a sync sample would be taken; the
        // longest case ends at 164.
        game.game_time = 100;
        game.command_time = 100 + c.in_hand;
        game.speed_index = c.speed;
        game.lead_allowance = c.lead;
        game.stalled = c.stalled;
        if (c.paused) game.flags |= GAME_FLAG_PAUSED;
        frame(c.records);
        EXPECT_EQ(game.game_time - 100, c.expected_ticks);
        // The clock and the frame's own tick count must agree, so a tick that moved one without
        // the other would show.
        EXPECT_EQ(game.ticks_run, c.expected_ticks);
        EXPECT_FALSE(game.flags & GAME_FLAG_OUT_OF_SYNC);
    }
}

// The fraction is kept in 1/256 of a tick, so one record at half speed leaves 128. Although 6 in
// hand is one above the reserve of 5, a frame that makes no whole tick runs nothing, catches up
// nothing and leaves the order in the outgoing queue.
TEST_F(game_update, a_fraction_of_a_tick_collects_nothing)
{
    start(game_kind_local);
    game.speed_index = 4;  // half speed
    game.command_time = 6;
    alignas(4) u8 command[COMMAND_BUFFER_SIZE];
    ASSERT_NE(build_sync_check_command(command, sizeof(command)), nullptr);
    ASSERT_TRUE(send_command(command));

    frame(1);
    EXPECT_EQ(game.command_time, 6u);
    EXPECT_EQ(count("collect_frame_commands"), 0u);
    EXPECT_EQ(game.tick_fraction, 128);

    frame(1);  // the two halves make a tick
    EXPECT_EQ(game.tick_fraction, 0);
    EXPECT_EQ(game.game_time, 1u);
    EXPECT_EQ(count("collect_frame_commands"), 1u);
    // The collection that comes with the whole tick has taken the sync check out of the outgoing
    // queue.
    EXPECT_EQ(get_next_outgoing_command(), nullptr);
}

// Each of the first five frames collects one tick of commands and runs none. The sixth finds 5 in
// hand, which ends the stall, and runs tick 0 while collecting another, so 5 stay in hand from
// then on: after 50 more frames the clocks stand at 51 and 56.
TEST_F(game_update, a_local_game_waits_for_its_lead_allowance)
{
    start(game_kind_local);
    for (int i = 1; i <= 5; i++) {
        frame(1);
        EXPECT_EQ(game.game_time, 0u) << "frame " << i;
        EXPECT_EQ(game.stalled, 1);
    }
    EXPECT_EQ(game.command_time, 5u);
    frame(1);
    EXPECT_EQ(game.game_time, 1u);
    EXPECT_EQ(game.stalled, 0);
    for (int i = 0; i < 50; i++) frame(1);
    EXPECT_EQ(game.game_time, 51u);
    EXPECT_EQ(game.command_time - game.game_time, 5u);
    EXPECT_EQ(game.lead_allowance, 5);
}

TEST_F(game_update, a_local_order_executes_after_the_reserve)
{
    start(game_kind_local);
    for (int i = 0; i < 20; i++) frame(1);
    // Of the 20 frames, 5 went into filling the reserve and 15 ran a tick, so the game stands at
    // 15 and the command time at 20.
    ASSERT_EQ(game.game_time, 15u);

    // A sync check whose sample disagrees with ours marks the game out of sync
    // at the tick that executes it, which shows when the order ran.
    u32 seed = game.sample_seed;
    // The seed is wrong just while the command is built, so the command carries the bad sample.
    // Restoring it before sending keeps the game's own sample right, and the mismatch appears
    // where the command executes.
    game.sample_seed = seed ^ 1;
    alignas(4) u8 command[COMMAND_BUFFER_SIZE];
    ASSERT_NE(build_sync_check_command(command, sizeof(command)), nullptr);
    game.sample_seed = seed;
    ASSERT_TRUE(send_command(command));

    u32 stamp = game.command_time;  // the time it is stamped with at the next collection
    int frames = 0;
    // The bound of 20 frames ends the loop with a failure below, rather than hanging, if the order
    // is lost.
    while (!(game.flags & GAME_FLAG_OUT_OF_SYNC) && frames < 20) {
        frame(1);
        frames++;
        if (!(game.flags & GAME_FLAG_OUT_OF_SYNC)) {
            // Until the order runs the game may reach its stamp but not pass it; passing it would
            // mean the tick ran without the order.
            EXPECT_LE(game.game_time, stamp);
        }
    }
    // Tick 20 executes the order and moves the clock to 21. From 15 that is six ticks, one in each
    // frame.
    EXPECT_EQ(game.game_time, stamp + 1);
    EXPECT_EQ(frames, 6);  // given while tick 15 was next: it runs at tick 20
}

// ---------------------------------------------------------------- stalls

// Makes the next frame a fresh stall.
void stall_once(game_data &game, u32 counts_since_last)
{
    // Real time moves by exactly this many counts, because update_game is called below without
    // advance_frame_counter.
    game.real_time_counter += counts_since_last;
    // Equal clocks leave no commands in hand, so no tick can run. With `stalled` cleared the frame
    // begins a new stall instead of going on with the last one.
    game.command_time = game.game_time;
    game.stalled = 0;
    update_game(1);
}

// Twelve stalls 10 counts apart span 120 counts, within one window. The twelfth raises the
// allowance from 5 to 7 and starts the count again at 0.
TEST_F(game_update, twelve_stalls_in_a_window_raise_the_allowance)
{
    // The window start keeps just the low 16 bits of the clock, so the measured distance must
    // survive the wrap: from 65530 the first stall comes at 65540, whose low half is 4. The other
    // values cover zero, a low half above 32767 and a clock with its high half in use.
    for (u32 counter_start : {0u, 40000u, 65530u, 0x12345678u}) {
        SCOPED_TRACE(counter_start);
        start(game_kind_network);
        game.real_time_counter = counter_start;
        game.stall_window_start = u16(counter_start);
        for (int i = 0; i < 11; i++) stall_once(game, 10);
        EXPECT_EQ(game.lead_allowance, 5);
        EXPECT_EQ(game.stall_count, 11);
        stall_once(game, 10);
        EXPECT_EQ(game.lead_allowance, 7);
        EXPECT_EQ(game.stall_count, 0);
        EXPECT_EQ(game.stalled, 1);
        EXPECT_EQ(game.game_time, 0u);
    }
}

// There are twelve stalls here too, but the last falls outside the window and becomes the first of
// a new one. The allowance therefore stays at 5 and the count is 1.
TEST_F(game_update, stalls_spread_beyond_the_window_do_not_count_together)
{
    start(game_kind_local);
    game.real_time_counter = 40000;
    game.stall_window_start = 40000;
    for (int i = 0; i < 11; i++) stall_once(game, 50);  // 550 counts
    stall_once(game, 51);                                // 601 past the start: a new window
    EXPECT_EQ(game.lead_allowance, 5);
    EXPECT_EQ(game.stall_count, 1);
}

// Thirty frames with nothing in hand, far more than the twelve that raise the allowance in a
// network game, leave a film's stall flag, count and allowance untouched.
TEST_F(game_update, a_film_never_stalls)
{
    start(game_kind_film);
    for (int i = 0; i < 30; i++) stall_once(game, 1);
    EXPECT_EQ(game.stalled, 0);
    EXPECT_EQ(game.stall_count, 0);
    EXPECT_EQ(game.lead_allowance, 5);
}

// ---------------------------------------------------------------- pause and freeze

TEST_F(game_update, pause_and_freeze)
{
    // Pausing a local game stops both clocks, since it collects no commands either. Once released,
    // the 8 in hand cover the 3 ticks that three records want and leave the reserve of 5.
    start(game_kind_local);
    game.command_time = 8;
    set_game_paused(true);
    frame(3);
    EXPECT_EQ(game.game_time, 0u);
    EXPECT_EQ(game.command_time, 8u);
    set_game_paused(false);
    frame(3);
    EXPECT_EQ(game.game_time, 3u);

    // Freezing stops the real-time counter itself, so advance_frame_counter has no effect until
    // the game is released.
    set_game_frozen(true);
    u32 counter = game.real_time_counter;
    advance_frame_counter();
    EXPECT_EQ(game.real_time_counter, counter);
    set_game_frozen(false);
    advance_frame_counter();
    EXPECT_EQ(game.real_time_counter, counter + 1);
}

// Both setters leave a network game's flags at 0. If the paused flag is there anyway, the ticks
// stop but collection goes on, so the command time keeps moving ahead of the game.
TEST_F(game_update, a_network_game_cannot_be_paused_and_still_collects_when_flagged)
{
    start(game_kind_network);
    set_game_paused(true);
    set_game_frozen(true);
    EXPECT_EQ(game.flags.load(), 0u);

    for (int i = 0; i < 10; i++) frame(1);
    u32 game_time = game.game_time;
    u32 command_time = game.command_time;
    game.flags |= GAME_FLAG_PAUSED;  // as a saved game's state might hold it
    for (int i = 0; i < 10; i++) frame(1);
    EXPECT_EQ(game.game_time, game_time);
    EXPECT_GT(game.command_time, command_time);
}

// ---------------------------------------------------------------- speed

TEST_F(game_update, change_game_speed)
{
    // A starting speed, a request and the speed it must give. Local games range from 4 to 9 and
    // films from 0 to 9, while network and demo games keep their speed. Going slower to the limit
    // takes a local game to 5, the normal speed, even from 4, and a film to 0.
    struct speed_case {
        u16 kind;
        u16 from;
        bool faster;
        bool to_the_limit;
        u16 expected;
    };
    const speed_case cases[] = {
        {game_kind_local, 5, false, false, 4},
        {game_kind_local, 4, false, false, 4},
        {game_kind_local, 5, true, false, 6},
        {game_kind_local, 6, true, true, 9},
        {game_kind_local, 9, true, false, 9},
        {game_kind_local, 9, false, true, 5},
        {game_kind_local, 4, false, true, 5},
        {game_kind_film, 5, false, true, 0},
        {game_kind_film, 0, false, false, 0},
        {game_kind_film, 1, false, false, 0},
        {game_kind_film, 0, true, false, 1},
        {game_kind_network, 5, true, false, 5},
        {game_kind_demo, 5, false, false, 5},
    };
    for (const speed_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " from " << c.from << " faster " << c.faster
                                        << " limit " << c.to_the_limit);
        start(c.kind);
        game.speed_index = c.from;
        change_game_speed(c.faster, c.to_the_limit);
        EXPECT_EQ(game.speed_index, c.expected);
        // The message on screen goes with a real change. A request that leaves the speed where it
        // was logs none.
        if (c.expected != c.from) {
            EXPECT_EQ(arguments("set_hud_centered_message"), std::vector<i32>{15});
        } else {
            EXPECT_EQ(count("set_hud_centered_message"), 0u);
        }
    }
}

// ---------------------------------------------------------------- one tick

TEST_F(game_update, one_tick_runs_in_the_fixed_order)
{
    // Each value is placed so that one tick meets as many steps as it can: tick 512 is due a sync
    // sample, a limit of 20000 makes play timed, and 518 - 512 = 6 in hand is one above the
    // reserve, so exactly one tick runs.
    make_players(2);
    start(game_kind_local, 20000);
    game.game_time = 512;
    game.command_time = 518;
    game.time_remaining = 9001;  // the tick leaves 9000: announced after the world steps
    game.sync_countdown = 0;     // the frame ends with a sync check
    map_loaded_flag = 1;
    alignas(4) u8 command[COMMAND_HEADER_SIZE];
    // Player 1's command is stamped for tick 512 and put straight into the incoming queue, so this
    // tick dispatches it.
    set_command_header(command, {u16(COMMAND_HEADER_SIZE), empty_command, 1, 512});
    ASSERT_TRUE(receive_command(command));
    update_game(1);

    // The whole log must match, so a step added, dropped or moved in the tick fails here. The
    // sample is taken before the commands execute, and the commands execute before the world
    // moves.
    const std::vector<trace_entry> expected = {
        {"collect_frame_commands", 1}, {"sample", 512}, {"execute_commands", 512}, {"dispatch_command", 1},
        {"set_sound_muted", 0}, {"update_formations", 0}, {"update_lightning", 0}, {"update_projectiles", 0},
        {"update_monsters", 0}, {"update_local_lights", 0}, {"update_mesh_effects", 0}, {"map_actions_update", 0},
        {"update_explosions", 0}, {"update_particle_system", 0}, {"update_statistics", 0}, {"update_fire_cells", 0},
        {"update_camera_transitions", 0}, {"update_camera_map_action_if_active", 0}, {"update_connectors", 0},
        {"update_animated_scenery", 0}, {"update_wind", 0}, {"age_bone_physics", 0}, {"update_screen_flash", 0},
        {"announce_game_event", 0}, {"send_sync_check_command", 0}, {"update_game_event_announcer", 1}};
    EXPECT_EQ(trace_log, expected);
    EXPECT_EQ(map_loaded_flag, 0u);
    EXPECT_EQ(game.sample_time, 512u);
    // This holds as long as nothing after the sample in this tick draws from the global random
    // generator.
    EXPECT_EQ(game.sample_seed, get_global_random_seed());
    EXPECT_EQ(game.time_remaining, 9000u);
    EXPECT_EQ(game.game_time, 513u);

    // Later ticks: no first-tick step and no sample.
    trace_log.clear();
    update_game(1);
    EXPECT_EQ(count("sample"), 0u);
    EXPECT_EQ(count("set_sound_muted"), 0u);
    EXPECT_EQ(count("update_screen_flash"), 1u);
}

// The first tick of a film still sets the sound, but skips the formation step that a local game
// runs there.
TEST_F(game_update, a_film_sends_no_formation_settings)
{
    start(game_kind_film);
    game.command_time = 10;
    map_loaded_flag = 1;
    update_game(1);
    EXPECT_EQ(count("set_sound_muted"), 1u);
    EXPECT_EQ(count("update_formations"), 0u);
}

TEST_F(game_update, sync_samples_every_512_ticks_but_not_at_zero)
{
    start(game_kind_local);
    u32 seed = game.sample_seed;
    // The value before the first sample, which shows that nothing has been sampled yet.
    EXPECT_EQ(seed, 0xDEADBEEFu);
    // Runs ticks 0 to 511. Neither tick 0 nor these others take a sample; tick 512 is the 513th to
    // run.
    run_ticks(512);
    EXPECT_EQ(game.sample_time, 0u);
    EXPECT_EQ(game.sample_seed, seed);
    set_global_random_seed(777);
    run_ticks(1);
    EXPECT_EQ(game.sample_time, 512u);
    EXPECT_EQ(game.sample_seed, 777u);
    // Runs ticks 513 to 1536, which takes in the two further multiples of 512.
    run_ticks(1024);
    EXPECT_EQ(arguments("sample"), (std::vector<i32>{512, 1024, 1536}));
}

// The countdown goes by frames, not ticks: with no reserve and 100 in hand each frame runs 4
// ticks. It goes 2, 1, 0 over two frames, and the third sends the check and sets it back to full.
TEST_F(game_update, sync_check_countdown)
{
    start(game_kind_local);
    game.sync_countdown = 2;
    game.command_time = 100;
    game.lead_allowance = 0;
    for (int i = 0; i < 3; i++) frame(1);
    EXPECT_EQ(count("send_sync_check_command"), 1u);
    EXPECT_EQ(game.sync_countdown, SYNC_CHECK_COUNTDOWN);
    // The check is sent at the end of the frame, after that frame's collection, so it still waits
    // in the outgoing queue.
    EXPECT_NE(get_next_outgoing_command(), nullptr);

    // A demo keeps no countdown; the count only runs in local and network games.
    start(game_kind_demo);
    game.sync_countdown = 0;
    game.command_time = 100;
    for (int i = 0; i < 3; i++) frame(1);
    EXPECT_EQ(count("send_sync_check_command"), 0u);
}

// ---------------------------------------------------------------- time limit and the end

TEST_F(game_update, new_game_state_from_the_parameters)
{
    // Limits and pre-game times count as signed numbers: 0xFFFFFFFB is -5, so there is no limit,
    // and 0x80000000 is negative, so there is no pre-game. Without a limit the pre-game time is
    // ignored. With both, the pre-game runs first and its 300 ticks are what remains.
    struct state_case {
        u32 time_limit;
        u32 pre_game_time;
        u16 state;
        u32 remaining;
    };
    const state_case cases[] = {
        {0, 0, game_state_untimed, 0},
        {0xFFFFFFFB, 300, game_state_untimed, 0},  // negative: none
        {18000, 0, game_state_timed, 18000},
        {18000, 0x80000000, game_state_timed, 18000},
        {18000, 300, game_state_pre_game, 300},
    };
    for (const state_case &c : cases) {
        start(game_kind_network, c.time_limit, c.pre_game_time);
        EXPECT_EQ(game.game_state, c.state);
        if (c.state != game_state_untimed) {
            EXPECT_EQ(game.time_remaining, c.remaining);
        }
        // The limit is kept as it was given, even when it is negative and has no effect.
        EXPECT_EQ(game.time_limit, c.time_limit);
    }
    EXPECT_EQ(game.lead_allowance, 5);
    EXPECT_EQ(game.speed_index, NORMAL_GAME_SPEED);
    EXPECT_EQ(game.maximum_ticks_per_frame, 30);
    EXPECT_EQ(game.winning_team, NO_WINNING_TEAM);
    EXPECT_EQ(game.first_parameter_word, 0xDEAD);
    EXPECT_EQ(game.second_parameter_word, 0xFFFF);
    EXPECT_EQ(game.difficulty_level, 2);
    EXPECT_EQ(game.network_game_type, 2);
}

// A small remaining time is set by hand to show that untimed play does not count it down to an
// end.
TEST_F(game_update, no_time_limit_never_ends)
{
    start(game_kind_local, 0);
    game.time_remaining = 3;
    run_ticks(10);
    EXPECT_EQ(game.game_state, game_state_untimed);
    EXPECT_EQ(count("end_game"), 0u);
    EXPECT_EQ(count("announce_game_event"), 0u);
}

// Tick 29 leaves one pre-game tick. The thirtieth turns play timed with the full 10000 ticks, so
// the pre-game takes nothing from the limit, and commits the unit selection panel once.
TEST_F(game_update, the_pre_game_turns_timed)
{
    start(game_kind_local, 10000, 30);
    run_ticks(29);
    EXPECT_EQ(game.game_state, game_state_pre_game);
    EXPECT_EQ(count("commit_unit_selection_panel"), 0u);
    run_ticks(1);
    EXPECT_EQ(game.game_state, game_state_timed);
    EXPECT_EQ(game.time_remaining, 10000u);
    EXPECT_EQ(count("commit_unit_selection_panel"), 1u);
    EXPECT_EQ(arguments("announce_game_event"), std::vector<i32>{25});
}

// An event is announced on the tick that brings the remaining time to its mark: 9000 gives event
// 0, 1800 gives event 1 and 900 gives event 2. From 9002 the first tick leaves 9001 and stays
// silent.
TEST_F(game_update, time_limit_announcements)
{
    start(game_kind_local, 20000);
    game.time_remaining = 9002;
    run_ticks(2);
    EXPECT_EQ(arguments("announce_game_event"), std::vector<i32>{0});
    game.time_remaining = 1801;
    run_ticks(1);
    game.time_remaining = 901;
    run_ticks(1);
    EXPECT_EQ(arguments("announce_game_event"), (std::vector<i32>{0, 1, 2}));

    // Only timed play is announced.
    trace_log.clear();
    game.game_state = game_state_untimed;
    game.time_remaining = 9001;
    run_ticks(1);
    EXPECT_EQ(count("announce_game_event"), 0u);
}

// The limit of 100 ends play at tick 100, and the same counter then holds the ticks until the game
// is finished. After 299 of these nothing is finished yet; the next one finishes it at tick 400.
TEST_F(game_update, timed_play_ends_300_ticks_after_the_end)
{
    start(game_kind_local, 100);
    run_ticks(100);
    EXPECT_EQ(game.game_state, game_state_over);
    EXPECT_EQ(game.time_remaining, GAME_OVER_TICKS);
    EXPECT_EQ(game.flags & GAME_FLAG_ENDED, GAME_FLAG_ENDED);
    EXPECT_EQ(game.result, 3);
    // Ending the game clears this flag, which a new local game has set.
    EXPECT_EQ(game.parameter_flags & GAME_PARAMETER_FLAG_4, 0u);
    EXPECT_EQ(arguments("announce_game_event"), std::vector<i32>{6});

    run_ticks(299);
    EXPECT_EQ(count("finish_game"), 0u);

    // The last frame stops at the end even with ticks left over.
    game.command_time = game.game_time + 100;
    game.maximum_ticks_per_frame = 30;
    game.lead_allowance = 0;
    // Nothing but the end holds this frame to one tick: it has 100 in hand, no reserve and a cap
    // of 30.
    update_game(10);
    EXPECT_EQ(game.game_time, 100u + 300u);
    EXPECT_EQ(count("capture_veteran_monsters"), 1u);
    EXPECT_EQ(count("build_statistics_report"), 1u);
    EXPECT_EQ(arguments("set_epilogue_state"), std::vector<i32>{3});
    EXPECT_EQ(count("finish_game"), 1u);
    EXPECT_EQ(shell_pending_state(), 12);  // a local game goes to its epilogue

    // Over: further frames run nothing and do not finish twice.
    update_game(10);
    EXPECT_EQ(game.game_time, 400u);
    EXPECT_EQ(count("finish_game"), 1u);
}

// The tick a game ended at is the number of ticks it had run, the one that
// ended it counted: time running out ends it between two ticks, the
// standings or a script inside one. Ticks run on past the end in the same
// frame (a machine catching up) or ends found again later do not move it:
// every machine's film ends there.
TEST_F(game_update, the_game_ends_at_the_tick_that_ended_it)
{
    // Static because the hook below is a plain function pointer: its lambda can capture nothing,
    // yet it can read a static.
    static u32 end_inside_tick;  // the tick whose statistics step ends the game; 0 for none
    struct end_case {
        const char *name;
        u32 time_limit;
        u32 inside_tick;
        // Ticks count from 0, so a win inside tick 57 has 58 ticks run. In the last case the win
        // inside tick 99 and the time limit both give 100, whichever comes first.
        u32 end_tick;
    } cases[] = {
        {"its time runs out", 100, 0, 100},
        {"won inside a tick", 100, 57, 58},
        {"won inside the tick its time runs out", 100, 99, 100},
    };
    for (const end_case &entry : cases) {
        SCOPED_TRACE(entry.name);
        start(game_kind_network, entry.time_limit);
        end_inside_tick = entry.inside_tick;
        game_update_trace = [](const char *step, i32 argument) {
            record_trace(step, argument);
            if (end_inside_tick && std::string(step) == "update_statistics" &&
                game_globals->game_time == end_inside_tick)
                end_game(0);
        };
        u32 tick = 12345;
        // Stops one tick short of the end. Until the game has ended the query returns false and
        // leaves its argument alone, which is why `tick` starts with a value no case uses.
        run_ticks(entry.end_tick - 1);
        EXPECT_FALSE(get_game_end_tick(&tick));
        EXPECT_EQ(tick, 12345u);
        // The frame that ends the game runs ten ticks past its end.
        game.command_time = game.game_time + 100;
        // The cap and the eleven records let one frame run the ending tick and ten more.
        game.maximum_ticks_per_frame = 11;
        game.lead_allowance = 0;
        update_game(11);
        ASSERT_EQ(game.game_time, entry.end_tick + 10);
        ASSERT_TRUE(get_game_end_tick(&tick));
        EXPECT_EQ(tick, entry.end_tick);
        // The standings end it again later: it ended where it ended.
        end_game(0);
        run_ticks(5);
        ASSERT_TRUE(get_game_end_tick(&tick));
        EXPECT_EQ(tick, entry.end_tick);
        game_update_trace = record_trace;
    }
}

// While the end is held, each tick tries to end the game again with the remaining time kept at 1.
// The first try and 20 more make 21 calls to end_game, but event 5 is announced once. After the
// release the next tick ends the game properly, with event 6 and the full 300 ticks.
TEST_F(game_update, a_held_end_repeats_until_released)
{
    start(game_kind_network, 50);
    set_game_end_flag(true);
    run_ticks(50);
    EXPECT_EQ(game.game_state, game_state_end_held);
    EXPECT_EQ(game.flags & GAME_FLAG_END_HELD, GAME_FLAG_END_HELD);
    EXPECT_EQ(game.flags & GAME_FLAG_ENDED, 0u);
    EXPECT_EQ(arguments("announce_game_event"), std::vector<i32>{5});

    run_ticks(20);
    EXPECT_EQ(game.game_state, game_state_end_held);
    EXPECT_EQ(game.time_remaining, 1u);
    EXPECT_EQ(count("end_game"), 21u);
    EXPECT_EQ(count("announce_game_event"), 1u);

    set_game_end_flag(false);
    run_ticks(1);
    EXPECT_EQ(game.game_state, game_state_over);
    EXPECT_EQ(game.time_remaining, GAME_OVER_TICKS);
    EXPECT_EQ(arguments("announce_game_event"), (std::vector<i32>{5, 6}));
    run_ticks(299);
    update_game(1);
    EXPECT_EQ(count("finish_game"), 1u);
    EXPECT_EQ(shell_pending_state(), 10);  // a network game quits to its setup step
}

// The ending state also turns into over when its time runs out.
TEST_F(game_update, ending_state_and_a_double_end)
{
    start(game_kind_local, 100);
    game.game_state = game_state_ending;
    game.time_remaining = 1;
    run_ticks(1);
    EXPECT_EQ(game.game_state, game_state_over);

    // The standings may end the game again: its final pass runs once.
    game.parameter_flags |= GAME_PARAMETER_FLAG_4;
    end_game(1);
    EXPECT_EQ(game.parameter_flags & GAME_PARAMETER_FLAG_4, GAME_PARAMETER_FLAG_4);
    EXPECT_EQ(game.time_remaining, GAME_OVER_TICKS);
    EXPECT_EQ(count("announce_game_event"), 1u);
}

// With no winning team the campaign game still finishes, but captures no veterans. Outside a
// campaign an end without a winner does capture them, as the timed test above shows.
TEST_F(game_update, a_campaign_keeps_units_only_for_a_winning_captain)
{
    start(game_kind_local, 1);
    game.parameter_flags |= GAME_PARAMETER_CAMPAIGN;
    run_ticks(1);
    run_ticks(299);
    update_game(1);
    EXPECT_EQ(count("finish_game"), 1u);
    EXPECT_EQ(count("capture_veteran_monsters"), 0u);  // no team won
}

// ---------------------------------------------------------------- network loopback

TEST_F(game_update, a_network_game_runs_through_the_loopback)
{
    start(game_kind_network);
    ASSERT_TRUE(start_network_game());
    EXPECT_TRUE(is_network_host());
    for (int i = 0; i < 3000; i++) frame(1);
    EXPECT_FALSE(game.flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_GT(game.game_time, 2980u);
    EXPECT_LE(game.game_time, 3000u);
    EXPECT_GE(count("send_sync_check_command"), 17u);
    // The last multiple of 512 below the game's time: 5 x 512 = 2560, while 3072 is out of reach
    // of 3000 frames.
    EXPECT_EQ(game.sample_time, 2560u);

    // A late command from another player desynchronises the game.
    alignas(4) u8 command[COMMAND_HEADER_SIZE];
    // The stamp lies ten ticks in the past, so this machine can no longer run the command on its
    // own tick.
    set_command_header(command, {u16(COMMAND_HEADER_SIZE), empty_command, 1, game.game_time - 10});
    ASSERT_TRUE(relay_network_command(command, sizeof(command)));
    // It runs behind the commands already queued for later ticks.
    for (int i = 0; i < 10; i++) frame(1);
    EXPECT_TRUE(game.flags & GAME_FLAG_OUT_OF_SYNC);
}

// (tick, player) of every command of the other players, as dispatched.
std::vector<std::pair<i32, i32>> other_players_commands_run()
{
    std::vector<std::pair<i32, i32>> ran;
    // Holds the tick of the latest execute_commands entry. The dispatches logged after it belong
    // to that tick, and the local player, number 0, is left out.
    i32 tick = -1;
    for (const trace_entry &entry : trace_log) {
        if (entry.first == "execute_commands") tick = entry.second;
        if (entry.first == "dispatch_command" && entry.second > 0) ran.emplace_back(tick, entry.second);
    }
    return ran;
}

TEST_F(game_update, relayed_players_commands_run_in_stamp_order)
{
    // Three players make 1 and 2 valid senders beside the local player 0.
    make_players(3);
    start(game_kind_network);
    ASSERT_TRUE(start_network_game());
    for (int i = 0; i < 50; i++) frame(1);
    u32 clock = game.real_time_counter;
    // Commands stamped with the clock are therefore still ahead of the tick the game will run
    // next, and none of them counts as late.
    ASSERT_GT(clock, game.game_time);

    struct relayed {
        i8 player;
        u32 stamp;  // after the clock
    };
    auto relay = [](u32 clock, std::initializer_list<relayed> commands) {
        for (const relayed &r : commands) {
            alignas(4) u8 command[COMMAND_HEADER_SIZE];
            set_command_header(command, {u16(COMMAND_HEADER_SIZE), empty_command, r.player, clock + r.stamp});
            ASSERT_TRUE(relay_network_command(command, sizeof(command)));
        }
    };
    // Relayed out of stamp order, as two peers' streams may interleave: one
    // stamped ahead of the clock, one for the clock now (still ahead of the
    // game), and two with equal stamps that keep their arrival order. The
    // clock moves one count a frame: one stamp falls due at a time.
    relay(clock, {{2, 6}, {1, 3}, {1, 0}, {2, 3}, {1, 3}});
    for (int i = 0; i < 30; i++) frame(1);
    // The three commands stamped clock + 3 came from players 1, 2 and 1 in that order and must run
    // in that order, so the sort by stamp has to be stable.
    const std::vector<std::pair<i32, i32>> expected = {
        {i32(clock), 1}, {i32(clock + 3), 1}, {i32(clock + 3), 2}, {i32(clock + 3), 1}, {i32(clock + 6), 2}};
    EXPECT_EQ(other_players_commands_run(), expected);
    EXPECT_FALSE(game.flags & GAME_FLAG_OUT_OF_SYNC);

    // A frame that drains several input records makes several stamps due at
    // once: they still reach the queue in stamp order.
    trace_log.clear();
    clock = game.real_time_counter;
    relay(clock, {{1, 3}, {2, 1}, {1, 2}, {1, 1}});
    frame(4);
    for (int i = 0; i < 30; i++) frame(1);
    // Stamps 1 to 3 all fall due in the frame of four records. The two stamped clock + 1 keep
    // their arrival order, player 2 before player 1.
    const std::vector<std::pair<i32, i32>> expected_at_once = {
        {i32(clock + 1), 2}, {i32(clock + 1), 1}, {i32(clock + 2), 1}, {i32(clock + 3), 1}};
    EXPECT_EQ(other_players_commands_run(), expected_at_once);
    EXPECT_FALSE(game.flags & GAME_FLAG_OUT_OF_SYNC);
}

TEST_F(game_update, the_loopback_refuses_malformed_commands)
{
    start(game_kind_network);
    ASSERT_TRUE(start_network_game());
    alignas(4) u8 command[16] = {};
    set_command_header(command, {u16(64), empty_command, 1, 10});  // claims more than delivered
    ASSERT_TRUE(relay_network_command(command, sizeof(command)));
    set_command_header(command, {u16(0), empty_command, 1, 10});
    ASSERT_TRUE(relay_network_command(command, sizeof(command)));
    // Delivers 3 bytes, too few to hold a command's header.
    ASSERT_TRUE(relay_network_command(command, 3));
    frame(1);
    EXPECT_TRUE(game.flags & GAME_FLAG_OUT_OF_SYNC);
    // The limit of 0xFFFFFF lies far above any stamp used here, so a null result means that none
    // of the three was queued.
    EXPECT_EQ(get_next_incoming_command(0xFFFFFF), nullptr);
    handle_error();

    // Each on its own is refused in the frame it arrives, even stamped ahead of the clock.
    struct malformed_case {
        // What the header claims against the bytes that arrive. The pair 9 and 8 overstates the
        // size by a single byte.
        u16 size_field;
        u32 delivered;
    } cases[] = {{64, 16}, {0, 16}, {7, 16}, {16, 3}, {9, 8}};
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size_field << " of " << c.delivered);
        // Cleared for each case, so the flag seen below comes from this command and not from the
        // one before.
        game.flags &= ~GAME_FLAG_OUT_OF_SYNC;
        set_command_header(command, {c.size_field, empty_command, 1, game.real_time_counter + 100});
        ASSERT_TRUE(relay_network_command(command, c.delivered));
        frame(1);
        EXPECT_TRUE(game.flags & GAME_FLAG_OUT_OF_SYNC);
        // Only this machine's own empty commands may be queued.
        while (void *queued = get_next_incoming_command(0xFFFFFF))
            EXPECT_EQ(get_command_player(queued), i8(local_player_index));
        handle_error();
    }
}

// ---------------------------------------------------------------- setup and small services

TEST_F(game_update, game_setup_defaults_and_byte_order)
{
    // A setup that served a 16-player game before keeps nothing of it, so
    // that one game always writes the same bytes.
    game_setup s;
    // Fills every byte, padding included, so memcmp finds anything that initialize_game_setup
    // leaves unwritten.
    std::memset(&s, 0xAB, sizeof(s));
    initialize_game_setup(&s, game_kind_film, 'mesh');
    game_setup fresh = {};
    initialize_game_setup(&fresh, game_kind_film, 'mesh');
    EXPECT_EQ(std::memcmp(&s, &fresh, sizeof(s)), 0);
    EXPECT_EQ(s.player_count, 0);
    EXPECT_EQ(s.local_player_index, 0);
    const u8 *after_parameters = reinterpret_cast<const u8 *>(&s) + sizeof(s.parameters);
    // The number of zero bytes must equal the length, so everything behind the parameters is zero.
    EXPECT_EQ(std::count(after_parameters, after_parameters + sizeof(s) - sizeof(s.parameters), 0),
        i64(sizeof(s) - sizeof(s.parameters)));
    EXPECT_EQ(s.parameters.head.game_kind, game_kind_film);
    EXPECT_EQ(s.parameters.head.parameter_flags, 0x6030u);
    EXPECT_EQ(s.parameters.head.mesh_tag, u32('mesh'));
    for (u8 byte : s.parameters.rest) ASSERT_EQ(byte, 0);
    initialize_game_setup(&s, game_kind_local, 'mesh');
    // A local game differs from a film or a demo in the single bit 0x4.
    EXPECT_EQ(s.parameters.head.parameter_flags, 0x6034u);
    initialize_game_setup(&s, game_kind_demo, 'mesh');
    EXPECT_EQ(s.parameters.head.parameter_flags, 0x6030u);

    // The values differ from byte to byte and reach the last player's record and the bytes behind
    // it, so a field that is skipped or swapped at the wrong width shows at its offset.
    s.player_count = 7;
    s.local_player_index = 1;
    s.players[0].requested_team = 3;
    s.players[0].player_identifier = 0x01020304;
    s.players[15].appearance.primary_colour[0] = 0xA1B2;
    s.parameters.rest[0] = 0x55;
    s.raw[0] = 0x66;
    game_setup original = s;
    byte_swap_game_setup(&s);
    const u8 *bytes = reinterpret_cast<const u8 *>(&s);
    auto at = [&](size_t offset, std::initializer_list<u8> expected) {
        size_t i = 0;
        for (u8 byte : expected) EXPECT_EQ(bytes[offset + i++], byte) << "offset " << offset;
    };
    at(0, {0x00, 0x03});
    at(2, {0x00, 0x02});
    at(4, {0x00, 0x00, 0x60, 0x30});
    at(8, {0x00, 0x00, 0x46, 0x50});
    at(12, {'m', 'e', 's', 'h'});
    at(20, {0xDE, 0xAD, 0xFF, 0xFF});
    at(24, {0xDE, 0xAD, 0xBE, 0xEF});
    at(44, {0x55});
    at(2092, {0x00, 0x07, 0x00, 0x01});
    at(2096, {0x00, 0x03});
    at(2096 + 12, {0x01, 0x02, 0x03, 0x04});
    // Player records start at 2096 and are 172 bytes long, so the sixteenth starts at 2096 + 15 x
    // 172 = 4676 and this colour lies at 4824. The records end at 4848, where `raw` begins.
    at(2096 + 15 * 172 + 40 + 108, {0xA1, 0xB2});
    at(4848, {0x66});
    // Swapping twice must give back the same bytes, so one function serves both directions.
    byte_swap_game_setup(&s);
    EXPECT_EQ(std::memcmp(&s, &original, sizeof(s)), 0);
}

TEST_F(game_update, small_services)
{
    start(game_kind_local);
    EXPECT_EQ(game.maximum_ticks_per_frame, 4);
    set_maximum_ticks_per_frame(1800);
    EXPECT_EQ(game.maximum_ticks_per_frame, 1800);
    set_maximum_ticks_per_frame(DEFAULT_MAXIMUM_TICKS_PER_FRAME);
    EXPECT_EQ(game.maximum_ticks_per_frame, 4);

    for (u32 level = 0; level < 4; level++) {
        // Places the level above the usual flags, so reading it back also shows that those flags
        // do not leak into it.
        game.parameter_flags = 0x6034 | level << GAME_PARAMETER_PATCH_LEVEL_SHIFT;
        EXPECT_EQ(get_patch_level(), level);
    }
    clear_parameter_flag_4();
    EXPECT_EQ(game.parameter_flags & GAME_PARAMETER_FLAG_4, 0u);
}

TEST(game_data_allocation, allocates_once_with_no_shell_state)
{
    game_data *saved = game_globals;
    // Without a game in place allocate_game_data has to make one. The saved pointer goes back at
    // the end for whatever uses it next.
    game_globals = nullptr;
    allocate_game_data();
    ASSERT_NE(game_globals, nullptr);
    EXPECT_EQ(game_globals->shell_state, 0xFFFF);
    game_data *first = game_globals;
    allocate_game_data();
    EXPECT_EQ(game_globals, first);
    // The destructor is called by hand because dispose_pointer gives back the memory; it has to
    // come first, while the object still exists.
    game_globals->~game_data();
    dispose_pointer(game_globals);
    game_globals = saved;
}

}  // namespace
