// The headless seat's console: what the simulation's and the network's hooks
// write there is what the seat logs ("console: " lines the network tests
// read), so the announcer's texts, the network's lines and the players' chat
// must come out as the game's console would show them.
#include "core/game_data.h"
#include "core/simulation_hooks.h"
#include "foundation/definitions.h"
#include "foundation/string_lists.h"
#include "net/network_hooks.h"
#include "net_peer/seat_hooks.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i16 UNIT_LOST = 7;
constexpr i16 CLOCK_RUNNING = 25;
constexpr u32 FEW_ANNOUNCEMENTS = 0x80;

struct seat_console_test : ::testing::Test {
    std::unique_ptr<temporary_tag_folder> folder;
    test_game game{game_kind_network};
    simulation_hooks saved_simulation = get_simulation_hooks();
    network_hooks saved_network = get_network_hooks();
    i16 first = 0;

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-seat-console");
        initialize_definitions();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        // The announcer's list as the demo's: 5 and the blank ones say nothing.
        std::string lines;
        for (i16 event = 0; event < 32; event++) {
            if (event == 7) lines += "A unit has fallen.\r\n";
            else if (event == 8) lines += "Units have fallen.\r\n";
            else if (event == CLOCK_RUNNING) lines += "The clock is running.\r\n";
            else if (event == 5 || event == 9) lines += " \r\n";
            else lines += "Event " + std::to_string(event) + "\r\n";
        }
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_text_tag('stli', "announcer lines", lines, 'ings')}, &error))
            << error;
        ASSERT_TRUE(folder->mount());
        net_peer::register_seat_hooks();
        // The announcer's spacing from an earlier case runs out.
        run_frames(40);
        first = net_peer::seat_console_line_count();
    }
    void TearDown() override
    {
        set_simulation_hooks(saved_simulation);
        set_network_hooks(saved_network);
        dispose_string_lists();
        folder.reset();
    }

    static void announce(i16 event) { run_hook(&simulation_hooks::announce_game_event, event); }
    void run_frames(i32 frames)
    {
        for (i32 i = 0; i < frames; i++) {
            game.game_time++;
            run_hook(&simulation_hooks::update_game_event_announcer, i16(1));
        }
    }
    // The lines added since the case began.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> added;
        for (i16 i = first; i < net_peer::seat_console_line_count(); i++) added.push_back(net_peer::seat_console_line(i));
        return added;
    }
};

TEST_F(seat_console_test, announcements_come_out_spaced_with_the_games_texts)
{
    // A lone loss waits the spacing, for a second one to make it plural.
    announce(UNIT_LOST);
    run_frames(5);
    EXPECT_TRUE(lines().empty());
    run_frames(30);
    EXPECT_EQ(lines(), std::vector<std::string>{"A unit has fallen.\r"});

    // Two losses close together, once the last line is old, are one new line
    // in the plural; an event without text says nothing, and the next still
    // comes out.
    run_frames(200);
    announce(UNIT_LOST);
    run_frames(2);
    announce(UNIT_LOST);
    announce(5);
    announce(CLOCK_RUNNING);
    run_frames(100);
    EXPECT_EQ(lines(), (std::vector<std::string>{"A unit has fallen.\r", "Units have fallen.\r",
                           "The clock is running.\r"}));
}

TEST_F(seat_console_test, a_repeated_announcement_takes_over_its_newest_line_only_while_recent)
{
    announce(CLOCK_RUNNING);
    run_frames(30);
    announce(CLOCK_RUNNING);
    run_frames(30);
    // Taken over: the log, which reads new lines only, shows it once.
    EXPECT_EQ(lines(), std::vector<std::string>{"The clock is running.\r"});

    run_frames(200);
    announce(CLOCK_RUNNING);
    run_frames(30);
    EXPECT_EQ(lines().size(), 2u);

    // Another line in between: the repeat is a line of its own.
    run_hook(&simulation_hooks::console_add_message, 0, i16(1), "hello\r");
    announce(CLOCK_RUNNING);
    run_frames(30);
    EXPECT_EQ(lines(), (std::vector<std::string>{"The clock is running.\r", "The clock is running.\r", "hello\r",
                           "The clock is running.\r"}));
}

TEST_F(seat_console_test, while_few_announcements_are_wanted_only_losses_and_alliances_speak)
{
    game.flags |= FEW_ANNOUNCEMENTS;
    announce(CLOCK_RUNNING);
    announce(UNIT_LOST);
    announce(-1);
    announce(32);
    run_frames(100);
    EXPECT_EQ(lines(), std::vector<std::string>{"A unit has fallen.\r"});
}

TEST_F(seat_console_test, the_networks_and_the_players_lines_end_as_the_games_console_ends_them)
{
    const network_hooks &network = get_network_hooks();
    ASSERT_NE(network.console_printf, nullptr);
    // No waiting alert or window: the seat's waits watch the network alone.
    EXPECT_EQ(network.show_progress_alert, nullptr);
    EXPECT_EQ(network.open_connecting_window, nullptr);
    network.console_printf(0, "%s has left the game.", "Seat 2");
    get_simulation_hooks().console_printf(0, "%d%%", 50);
    console_print("printed");
    // A peer's chat line comes as it was sent, cut to a console line's length.
    const std::string long_line(400, 'x');
    run_hook(&simulation_hooks::console_add_message, 0, i16(2), long_line.c_str());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Seat 2 has left the game.\r", "50%\r", "printed\r",
                           std::string(255, 'x')}));
}

}  // namespace
