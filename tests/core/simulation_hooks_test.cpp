// The simulation's one table of calls upward: an empty table leaves every
// call a neutral no-op, so that a game nobody sees or hears plays tick for
// tick as the game on the screen; a filled one is what the simulation calls.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/game_data.h"
#include "game/game_hooks.h"
#include "core/simulation_hooks.h"
#include "foundation/errors.h"
#include "interface/film_screens.h"
#include "support/demo_battle.h"
#include "support/scripted_game.h"
#include "support/tag_folder.h"
#include "support/tick_digest.h"

namespace fs = std::filesystem;

namespace {

// The whole battle: its opening orders and clashes, the three lightning
// strikes from tick 1500 (each from a sound source's marker, which a game
// without sound has too), the fire they set, and the mission's end, which
// comes well before this limit.
constexpr u32 MISSION_LIMIT = 27000;

temporary_tag_folder *battle_folder = nullptr;

// Each test leaves the game's table in place, as the test program set it.
class SimulationHooks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (battle_folder) return;
        battle_folder = new temporary_tag_folder("kest-hooks-battle");
        std::atexit([] { delete battle_folder; });
        std::string failure;
        if (!prepare_demo_battle_folder(fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit", battle_folder->root,
                &failure))
            FAIL() << failure << "\n" << battle_folder->log();
    }
    void SetUp() override
    {
        clear_error();
        // The battle's script saves the game, with nobody to answer the save screen.
        film_screens_save_unasked = true;
    }
    void TearDown() override
    {
        tear_down_scripted_games();
        film_screens_save_unasked = false;
        register_game_hooks();
    }
};

struct calls {
    std::vector<i16> events;
    std::vector<i16> banners;
    std::vector<std::string> lines;
    i32 sounds = 0;
};
calls seen;

// The console is handed finished text behind a "%s".
void print_line(i32, const char *format, ...)
{
    ASSERT_STREQ(format, "%s");
    va_list arguments;
    va_start(arguments, format);
    seen.lines.push_back(va_arg(arguments, const char *));
    va_end(arguments);
}

TEST_F(SimulationHooks, an_empty_table_answers_neutral_values)
{
    set_simulation_hooks({});
    EXPECT_FALSE(run_hook(&simulation_hooks::is_network_host));
    EXPECT_EQ(run_hook(&simulation_hooks::camera), nullptr);
    EXPECT_EQ(run_hook(&simulation_hooks::camera_transition_flags), 0u);
    EXPECT_EQ(run_hook(&simulation_hooks::networking_string, i16(34)), nullptr);
    world_point3d point = {1, 2, 3};
    EXPECT_FALSE(run_hook(&simulation_hooks::listener, &point));
    EXPECT_EQ(point.x, 1) << "an empty hook writes nothing";
    EXPECT_EQ(run_hook_or(tag_handle(NONE), &simulation_hooks::run_load_game_screen), NONE);
    EXPECT_EQ(run_hook_or(i16(NONE), &simulation_hooks::add_logo_from_collection, i16(0), i16(0), i16(0)), NONE);
    // Calls that answer nothing simply return.
    run_hook(&simulation_hooks::announce_game_event, i16(6));
    run_hook(&simulation_hooks::play_sound, i16(0), i16(NONE), nullptr, i16(256));
    console_print("nobody reads this");
}

TEST_F(SimulationHooks, the_simulation_calls_the_registered_services)
{
    seen = {};
    simulation_hooks hooks = {};
    hooks.announce_game_event = [](i16 event) { seen.events.push_back(event); };
    hooks.set_console_banner = [](i16 index) { seen.banners.push_back(index); };
    hooks.console_printf = print_line;
    set_simulation_hooks(hooks);
    EXPECT_EQ(get_simulation_hooks().announce_game_event, hooks.announce_game_event);

    std::string failure;
    ASSERT_EQ(start_scripted_game(demo_battle_setup(), &failure), scripted_game_started) << failure;
    seen.events.clear();
    report_out_of_sync();
    EXPECT_EQ(seen.banners, std::vector<i16>{0});
    EXPECT_TRUE(game_globals->flags & GAME_FLAG_OUT_OF_SYNC);
    end_game(0);
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back(), 6) << "the game's end is announced";
    console_print("100% done");
    EXPECT_EQ(seen.lines, std::vector<std::string>{"100% done"});
}

struct played_battle {
    std::vector<tick_digest> ticks;
    bool ended = false;
};

// The demo battle from its start to its end: each tick's digest.
played_battle play_battle(std::string *failure)
{
    played_battle battle;
    if (start_scripted_game(demo_battle_setup(), failure) != scripted_game_started) return battle;
    game_trace trace;
    size_t next_order = 0;
    {
        trace_scope scope(&trace);
        play_demo_battle(MISSION_LIMIT, NORMAL_GAME_SPEED, &next_order);
    }
    battle.ended = (game_globals->flags & GAME_FLAG_ENDED) != 0;
    const u32 length = game_globals->game_time;
    end_scripted_game();
    battle.ticks = ticks_before(trace, length);
    return battle;
}

TEST_F(SimulationHooks, a_battle_nobody_sees_or_hears_plays_as_the_game_does)
{
    // The game's own services, with the announcer and the sounds counted on their way.
    seen = {};
    register_game_hooks();
    static simulation_hooks game = get_simulation_hooks();
    simulation_hooks counted = game;
    counted.announce_game_event = [](i16 event) {
        seen.events.push_back(event);
        game.announce_game_event(event);
    };
    counted.play_sound = [](i16 sound, i16 owner, const world_point3d *location, i16 pitch) {
        seen.sounds++;
        game.play_sound(sound, owner, location, pitch);
    };
    set_simulation_hooks(counted);
    std::string failure;
    const played_battle shown = play_battle(&failure);
    ASSERT_TRUE(shown.ended) << "the mission did not end by tick " << shown.ticks.size() << failure;
    EXPECT_FALSE(seen.events.empty()) << "the battle announces its start";
    EXPECT_GT(seen.sounds, 0) << "the battle's bodies make sounds";

    // Nothing registered: the start, every tick and every frame run without
    // the interface, the sound, the screen or the network.
    set_simulation_hooks({});
    const played_battle unseen = play_battle(&failure);
    EXPECT_TRUE(unseen.ended) << failure;
    EXPECT_EQ(first_difference(shown.ticks, unseen.ticks), "");
    ASSERT_GT(shown.ticks.size(), 1600u) << "past the lightning";
    EXPECT_NE(shown.ticks.front().monsters, shown.ticks.back().monsters) << "the armies moved";
}

} // namespace
