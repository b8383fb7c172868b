// One film of a few thousand ticks replayed twice in this process, at normal
// and at the highest speed, and once in a second process (this program run
// again with KEST_DETERMINISM_FILM naming the game folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "core/game_statistics.h"
#include "core/players.h"
#include "core/recording.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/game_preferences.h"
#include "support/drawn_frame.h"
#include "support/program_runner.h"
#include "support/scripted_game.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 FILM_TICKS = 3000;

class Determinism : public ::testing::Test {
protected:
    void SetUp() override { set_up_scripted_games(); }
    void TearDown() override { tear_down_scripted_games(); }

    // A game of 600 ticks played and recorded two ticks a frame, and its film
    // replayed headless: the game's length and the replay's digest of each tick.
    static void record_and_replay_headless(u32 *length, std::vector<tick_digest> *expected)
    {
        scripted_game_options options;
        options.ticks = 600;
        options.per_frame = 2;
        play_scripted_game(options);
        *length = game_globals->game_time;
        game_trace headless;
        ASSERT_TRUE(replay(last_recording_tag(), true, &headless));
        end_scripted_game();
        *expected = ticks_before(headless, *length);
        ASSERT_EQ(expected->size(), *length);
    }
};

TEST_F(Determinism, a_film_replays_tick_for_tick_here_and_in_a_second_process)
{
    if (std::getenv("KEST_DETERMINISM_CHILD")) GTEST_SKIP() << "the child's own run";
    scripted_game_options options;
    options.ticks = FILM_TICKS;
    options.payload_sizes = {4, 40, 300, 12, 700, 0, 1500, 64};
    options.per_frame = 2;
    game_trace recorded = play_scripted_game(options);
    u32 length = game_globals->game_time;
    ASSERT_GE(length, FILM_TICKS);
    ASSERT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    std::vector<tick_digest> expected = ticks_before(recorded, length);
    ASSERT_EQ(expected.size(), length);
    // The game compared is the setup's, players and all.
    EXPECT_EQ(expected.back().player_count, 2u);
    EXPECT_EQ(expected.back().local_player, 0u);
    recorded.sort_commands();

    for (u16 speed : {u16(5), u16(5), u16(9)}) {
        game_trace replayed;
        ASSERT_TRUE(replay(last_recording_tag(), true, &replayed, speed));
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC) << speed;
        std::vector<tick_digest> ticks = ticks_before(replayed, length);
        EXPECT_EQ(first_difference(expected, ticks), "") << "speed " << speed;
        replayed.sort_commands();
        EXPECT_EQ(replayed.commands, recorded.commands) << speed;
        end_scripted_game();
    }

    // The second process replays the same film.
    EXPECT_EQ(first_difference(expected, replay_in_second_process(last_recording_tag(), "KEST_DETERMINISM_CHILD",
                                             "Determinism.child_replay")),
        "")
        << "second process";
}

// A change to one player's state in the replay alone: the comparison must
// fail at the tick of the change and name what changed.
TEST_F(Determinism, a_change_in_the_replay_alone_fails_at_its_tick_naming_the_field)
{
    if (std::getenv("KEST_DETERMINISM_CHILD")) GTEST_SKIP() << "the child's own run";
    scripted_game_options options;
    options.ticks = 600;
    game_trace recorded = play_scripted_game(options);
    u32 length = game_globals->game_time;
    std::vector<tick_digest> expected = ticks_before(recorded, length);
    ASSERT_EQ(expected.size(), length);

    constexpr u32 CHANGED_TICK = 300;
    struct change_case {
        const char *field;
        void (*change)();
    };
    const change_case cases[] = {
        {nullptr, [] {}},
        {"statistics", [] { const_cast<player_statistics *>(get_player_statistics())[1].kills += 1; }},
        {"players", [] { get_player_data(1)->flags |= PLAYER_NOT_PLAYING; }},
        {"players", [] { get_player_data(0)->appearance.player_name[0] ^= 1; }},
        {"local player", [] { local_player_index = 1; }},
    };
    for (const change_case &c : cases) {
        game_trace replayed;
        replayed.before_tick = [&c](u32 time) {
            if (time == CHANGED_TICK) c.change();
        };
        ASSERT_TRUE(replay(last_recording_tag(), true, &replayed));
        std::string difference = first_difference(expected, ticks_before(replayed, length));
        if (!c.field) {
            EXPECT_EQ(difference, "") << "nothing changed";
        } else {
            std::string at = "tick " + std::to_string(CHANGED_TICK) + ": " + c.field + " ";
            EXPECT_EQ(difference.substr(0, at.size()), at) << difference;
        }
        end_scripted_game();
    }
}

// Drawing reads the game and never changes it: a film replayed with the world
// drawn after every update (offscreen, 640 x 480) is the headless replay's
// game, tick for tick.
TEST_F(Determinism, a_film_drawn_after_every_update_is_the_headless_game)
{
    if (std::getenv("KEST_DETERMINISM_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    u32 length = 0;
    std::vector<tick_digest> expected;
    ASSERT_NO_FATAL_FAILURE(record_and_replay_headless(&length, &expected));

    game_trace drawn;
    u32 frames = 0, worlds = 0;
    // Every other frame with the interface over the world, as the shell draws a game.
    drawn.after_frame = [&] {
        frames++;
        if (frames % 2 ? draw_world_frame_as_the_shell_does() : draw_world_and_interface_as_the_shell_does()) worlds++;
    };
    ASSERT_TRUE(replay(last_recording_tag(), true, &drawn));
    EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    EXPECT_GE(frames, length);
    EXPECT_EQ(worlds, frames) << "every frame drew the world";
    EXPECT_EQ(first_difference(expected, ticks_before(drawn, length)), "");
    end_scripted_game();
}

// The player's display options change how the world is drawn, never the
// game: the same film drawn under two opposite sets is the headless game.
TEST_F(Determinism, a_film_drawn_under_two_sets_of_display_options_is_the_headless_game)
{
    if (std::getenv("KEST_DETERMINISM_CHILD")) GTEST_SKIP() << "the child's own run";
    ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    u32 length = 0;
    std::vector<tick_digest> expected;
    ASSERT_NO_FATAL_FAILURE(record_and_replay_headless(&length, &expected));

    const display_options kept = *get_display_options();
    // Full detail with compression, trilinear filtering, the full terrain
    // stack, ground sprites, spreading stains and detail textures; then the
    // least detail, every mipmap level dropped and detail that adapts.
    const display_options settings[] = {{100, 0, 0x23B, {}}, {0, 3, 0x100, {}}};
    for (const display_options &setting : settings) {
        SCOPED_TRACE(testing::Message() << "detail " << i32(setting.model_detail) << " options " << setting.options);
        save_display_options(&setting);
        load_display_options(nullptr);
        game_trace drawn;
        u32 frames = 0, worlds = 0;
        drawn.after_frame = [&] {
            frames++;
            if (draw_world_frame_as_the_shell_does()) worlds++;
        };
        ASSERT_TRUE(replay(last_recording_tag(), true, &drawn));
        EXPECT_FALSE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
        EXPECT_EQ(worlds, frames) << "every frame drew the world";
        EXPECT_EQ(first_difference(expected, ticks_before(drawn, length)), "");
        end_scripted_game();
    }
    save_display_options(&kept);
    load_display_options(nullptr);
}

// The Ashford battle's film, and the film of the demo valley played as a
// scenario (whose script refuses the player's orders until his first move,
// which musters a band), each recorded and replayed headless by the replay
// program (the simulation alone), and replayed drawn, and drawn with the
// interface over it, by the whole program, in processes of their own: each
// is its recorded game to its last tick.
TEST_F(Determinism, the_battle_and_valley_films_replayed_drawn_in_another_process_are_the_recorded_games)
{
    if (std::getenv("KEST_DETERMINISM_CHILD")) GTEST_SKIP() << "the child's own run";
    // The simulation alone records and replays headless; the whole program replays drawn.
    const std::string headless = std::string(KEST_TOOLS_DIR) + "/kest_replay";
    const std::string drawn_program = std::string(KEST_TOOLS_DIR) + "/kest_drawn_replay";
    const std::string manifest = std::string(KEST_SOURCE_DIR) + "/content/demo.kit";
    const std::string folder = make_temporary_folder("kest-drawn-replay");
    auto run = [&](const std::string &arguments, const std::string &log) {
        const std::string &program = arguments.find("--drawn") != std::string::npos ||
                arguments.find("--interface") != std::string::npos ? drawn_program : headless;
        const std::string command = "'" + program + "' " + arguments + " > '" + folder + "/" + log + "' 2>&1";
        return std::system(command.c_str());
    };
    auto quoted = [&](const std::string &name) { return "'" + folder + "/" + name + "'"; };
    for (const std::string scenario : {"battle", "valley"}) {
        SCOPED_TRACE(scenario);
        const std::string option = scenario == "valley" ? "--valley " : "";
        ASSERT_EQ(run("record " + option + "'" + manifest + "' " + quoted(scenario + ".recorded") + " 900 " +
                          quoted(scenario + ".film") + " " + quoted(scenario + ".recorded.digests"),
                      scenario + ".record.log"),
            0)
            << folder;
        const std::vector<tick_digest> recorded = read_digest_file(folder + "/" + scenario + ".recorded.digests");
        ASSERT_GE(recorded.size(), 900u);
        // The last run draws the bars, the overhead map and the console over the world too.
        for (const char *mode : {"", "--drawn ", "--interface "}) {
            const std::string name = scenario + "." + (!*mode ? "headless" : mode[2] == 'd' ? "drawn" : "interface");
            EXPECT_EQ(run(std::string("replay ") + mode + "'" + manifest + "' " + quoted(name) + " " +
                              quoted(scenario + ".film") + " " + quoted(name + ".digests"),
                          name + ".log"),
                0)
                << name << " in " << folder;
            EXPECT_EQ(first_difference(recorded, read_digest_file(folder + "/" + name + ".digests")), "") << name;
        }
    }
    if (!HasFailure()) remove_folder(folder);
}

// The start helper's own check must see a game that is not its setup's.
TEST_F(Determinism, a_game_unlike_its_setup_is_caught)
{
    struct change_case {
        const char *name;
        void (*change)(game_setup &setup);
        const char *failure;  // the start of the check's message
    };
    const change_case cases[] = {
        {"another player count", [](game_setup &s) { s.player_count = 3; }, "2 players for the setup's 3"},
        {"another local player", [](game_setup &s) { s.local_player_index = 1; }, "local player 0"},
        {"another name", [](game_setup &s) { std::strcpy(s.players[1].appearance.player_name, "Nobody"); },
            "no player is the setup's record 1"},
        {"another identifier", [](game_setup &s) { s.players[0].player_identifier = 7; },
            "no player is the setup's record 0"},
    };
    for (u16 kind : {game_kind_local, game_kind_network}) {
        scripted_game_options options;
        options.kind = kind;
        options.players = 4;
        options.local_player = 2;
        game_setup setup = scripted_setup(options);
        ASSERT_TRUE(start_test_game(setup));
        EXPECT_EQ(get_player_count(), 4);
        EXPECT_EQ(local_player_index, 2);
        std::string failure;
        options.players = 2;
        options.local_player = 0;
        setup = scripted_setup(options);
        ASSERT_FALSE(check_scripted_start(setup, &failure)) << "the setup of another game";

        ASSERT_TRUE(start_test_game(setup));
        for (const change_case &c : cases) {
            game_setup changed = setup;
            c.change(changed);
            EXPECT_FALSE(check_scripted_start(changed, &failure)) << c.name;
            EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
        }
        report_error(error_data_corrupted, "test", __LINE__, "a pending error");
        EXPECT_FALSE(check_scripted_start(setup, &failure));
        EXPECT_EQ(failure, "an error of kind 10 is pending");
        clear_error();
        end_scripted_game();
    }
}

TEST_F(Determinism, a_setup_the_program_refuses_is_reported_as_refused)
{
    scripted_game_options options;
    options.mesh = 'nope';
    std::string failure;
    EXPECT_EQ(start_scripted_game(scripted_setup(options), &failure), scripted_game_refused);
    EXPECT_NE(failure.find("new-map sequence failed"), std::string::npos) << failure;
    clear_error();
}

// Replaces a local tag's bytes, keeping its name and version 1.
static void rewrite_local_tag(tag group, tag subgroup, const std::vector<u8> &bytes)
{
    tag_info info;
    ASSERT_TRUE(get_tag_info(find_tag(group, subgroup), &info));
    const std::string name = info.name;
    tag_handle handle = create_local_tag(group, name.c_str(), 1);
    if (!bytes.empty()) ASSERT_TRUE(tag_file_write(&handle, 0, u32(bytes.size()), bytes.data()));
}

TEST_F(Determinism, a_map_without_its_interface_look_or_camera_constants_is_refused)
{
    for (const auto &[group, subgroup] : {std::pair{tag('inte'), tag('stin')}, {tag('obpc'), tag('obpc')}}) {
        const std::vector<u8> kept = read_tag_bytes(group, subgroup);
        ASSERT_FALSE(kept.empty());
        rewrite_local_tag(group, subgroup, {});
        std::string failure;
        EXPECT_EQ(start_scripted_game(scripted_setup({}), &failure), scripted_game_refused) << tag_to_string(subgroup);
        clear_error();
        rewrite_local_tag(group, subgroup, kept);
    }
    std::string failure;
    EXPECT_EQ(start_scripted_game(scripted_setup({}), &failure), scripted_game_started) << failure;
    end_scripted_game();
}

// Run only as the second process.
TEST_F(Determinism, child_replay)
{
    const char *folder = std::getenv("KEST_DETERMINISM_CHILD");
    if (!folder) GTEST_SKIP() << "runs as the second process only";
    replay_film_of_first_process(folder);
}

} // namespace
