#include "interface/announcer.h"

#include "core/game_data.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/string_lists.h"
#include "interface/console.h"
#include "kit/data_kinds.h"
#include "world/sound_definitions.h"
#include "sound/sound_driver.h"
#include "world/sound_lists.h"
#include "sound/sound_manager.h"
#include "support/module_starts.h"
#include "support/sound_calls.h"
#include "support/sound_fixture.h"
#include "support/tag_folder.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Event 3's text is a single blank (a sound without a line); event 4's holds
// '%' signs; event 7 and 8 have sounds of their own, the rest share one.
class Announcer : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    test_game game{game_kind_local};
    i16 one = NONE, many = NONE, other = NONE;

    void SetUp() override
    {
        std::string sounds;
        for (i32 e = 0; e < 12; e++) sounds += e == 7 ? "sound 'one '\n" : e == 8 ? "sound 'many'\n" : "sound 'othr'\n";
        std::string texts;
        for (i32 e = 0; e < 12; e++)
            texts += (e == 3 ? std::string(" ") : e == 4 ? std::string("100% sure %s%n") : "event " + std::to_string(e)) +
                "\r\n";
        const std::vector<u8> short_sound = kit_text_data(kit_build_sound_text, "permutation seconds 0.1\n");
        ASSERT_TRUE(mount_sound_folder(&folder, "kest-announcer",
            {make_kit_tag('soun', "one", short_sound, 'one '), make_kit_tag('soun', "many", short_sound, 'many'),
                make_kit_tag('soun', "other", short_sound, 'othr'),
                make_kit_tag('soli', "announcer", kit_text_data(kit_build_sound_list_text, sounds), 'inns'),
                make_kit_text_tag('stli', "announcements", texts, 'ings')}));
        initialize_string_lists_for_new_map();
        allocate_definitions(&sound_list_definitions);
        // The sounds play on channels the test mixes tick by tick.
        set_sound_manager_channels_mode(sound_channels_stepped);
        initialize_sound_manager_for_new_map();
        set_sound_manager_channels_mode(sound_channels_running);
        make_definitions_invalid(&sound_list_definitions);
        make_definitions_valid(&sound_list_definitions);
        initialize_console();
        initialize_console_for_new_map();
        initialize_game_event_announcer();
        initialize_game_event_announcer_for_new_map();
        one = find_definition_index(&sound_definitions, 'one ');
        many = find_definition_index(&sound_definitions, 'many');
        other = find_definition_index(&sound_definitions, 'othr');
        ASSERT_NE(one, NONE);
        clear_error();
    }

    void TearDown() override
    {
        dispose_game_event_announcer();
        dispose_console();
        make_definitions_invalid(&sound_list_definitions);
        unload_sound_definitions();
        dispose_string_lists();
        folder.reset();
        clear_error();
    }

    // What the device and the streaming thread do in a tick.
    void play_one_tick_of_sound()
    {
        static std::vector<i16> out(2 * 735);
        mix_sound_channels(out.data(), 735);
        if (++mixed_ticks % 3 == 0) service_sound_channels();
    }
    i32 mixed_ticks = 0;

    // Runs the announcer tick by tick; the sounds it started and the lines it printed.
    struct heard {
        std::vector<i16> sounds;
        std::vector<std::string> lines;
    };
    heard run(i32 ticks)
    {
        heard result;
        for (i32 t = 0; t < ticks; t++) {
            const u32 before = last_played_sound()->count;
            const i16 lines = get_console_line_count();
            const std::string newest = get_console_line(0);
            game.game_time++;
            update_game_event_announcer(1);
            play_one_tick_of_sound();
            if (last_played_sound()->count != before) result.sounds.push_back(last_played_sound()->index);
            if (get_console_line_count() != lines || newest != get_console_line(0))
                result.lines.push_back(get_console_line(0));
        }
        return result;
    }
};

}  // namespace

TEST_F(Announcer, a_second_loss_within_the_spacing_turns_the_announcement_plural)
{
    announce_game_event(7);
    run(10);
    announce_game_event(7);
    announce_game_event(7);
    const heard h = run(60);
    EXPECT_EQ(h.sounds, std::vector<i16>{many});
    EXPECT_EQ(h.lines, std::vector<std::string>{"event 8\r"});

    // A lone loss waits the spacing and stays single; a 7 behind a queued 8 changes nothing.
    announce_game_event(7);
    const heard single = run(21);
    EXPECT_TRUE(single.sounds.empty());
    EXPECT_EQ(run(40).sounds, std::vector<i16>{one});
    announce_game_event(8);
    announce_game_event(7);
    i16 queue[ANNOUNCER_QUEUE_LENGTH];
    ASSERT_EQ(get_announcer_queue(queue), 1);
    EXPECT_EQ(queue[0], 8);
}

// Losses one after another in a battle keep to one console line: a repeat
// while the announcement is still the newest line and recent takes that line
// over (in the plural, its time renewed) and is still heard. A line written
// in between, or a repeat long after, starts a line of its own.
TEST_F(Announcer, repeated_losses_keep_one_console_line_while_it_is_newest_and_recent)
{
    announce_game_event(7);
    EXPECT_EQ(run(60).lines, std::vector<std::string>{"event 7\r"});
    announce_game_event(7);
    heard h = run(60);
    EXPECT_EQ(h.sounds, std::vector<i16>{one});
    EXPECT_EQ(h.lines, std::vector<std::string>{"event 8\r"});
    announce_game_event(8);
    h = run(60);
    EXPECT_EQ(h.sounds, std::vector<i16>{many});
    EXPECT_EQ(get_console_line_count(), 1);
    u32 posted = 0;
    i16 player = 0;
    ASSERT_TRUE(get_console_line_info(0, &player, &posted));
    EXPECT_GT(posted, game.game_time - 60) << "the merged line's time is the last repeat's";

    // Another kind writes its own line; a loss after it writes another.
    announce_game_event(10);
    announce_game_event(7);
    h = run(120);
    EXPECT_EQ(h.lines, (std::vector<std::string>{"event 10\r", "event 7\r"}));
    console_printf(0, "%s", "a word from a player");
    announce_game_event(7);
    EXPECT_EQ(run(60).lines, std::vector<std::string>{"event 7\r"});
    EXPECT_EQ(get_console_line_count(), 5);

    // Long after the last, a loss is news again.
    run(200);
    announce_game_event(7);
    EXPECT_EQ(run(60).lines, std::vector<std::string>{"event 7\r"});
    EXPECT_EQ(get_console_line_count(), 6);
}

// A player without sound hardware still reads every announcement, one at a
// time and a spacing apart, as a player with sound hears them.
TEST_F(Announcer, without_a_sound_device_the_lines_still_come_a_spacing_apart)
{
    dispose_sound_manager();
    ASSERT_FALSE(sound_manager_is_active());
    const u32 played = last_played_sound()->count;
    for (i16 e : {0, 1, 2}) announce_game_event(e);
    ASSERT_EQ(get_announcer_queue(nullptr), 3);
    std::vector<std::string> lines;
    std::vector<u32> times;
    for (i32 t = 0; t < 120; t++) {
        const i16 before = get_console_line_count();
        game.game_time++;
        update_game_event_announcer(1);
        if (get_console_line_count() != before) {
            lines.push_back(get_console_line(0));
            times.push_back(game.game_time);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"event 0\r", "event 1\r", "event 2\r"}));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], u32(ANNOUNCER_SPACING));
    EXPECT_GE(times[2] - times[1], u32(ANNOUNCER_SPACING));
    EXPECT_EQ(last_played_sound()->count, played);
    initialize_sound_manager_for_new_map();
}

TEST_F(Announcer, the_queue_holds_four_without_repeats_and_plays_them_apart)
{
    for (i16 e : {0, 1, 1, 2, 5, 6}) announce_game_event(e);
    i16 queue[ANNOUNCER_QUEUE_LENGTH];
    ASSERT_EQ(get_announcer_queue(queue), 4);
    EXPECT_EQ(std::vector<i16>(queue, queue + 4), (std::vector<i16>{0, 1, 2, 5}));
    const heard h = run(200);
    EXPECT_EQ(h.lines, (std::vector<std::string>{"event 0\r", "event 1\r", "event 2\r", "event 5\r"}));
    EXPECT_EQ(h.sounds.size(), 4u);
}

TEST_F(Announcer, texts_print_as_they_stand_and_a_blank_one_only_sounds)
{
    announce_game_event(3);
    heard h = run(30);
    EXPECT_EQ(h.sounds, std::vector<i16>{other});
    EXPECT_TRUE(h.lines.empty());
    EXPECT_EQ(get_console_line_count(), 0);

    announce_game_event(4);
    h = run(30);
    EXPECT_EQ(h.lines, std::vector<std::string>{"100% sure %s%n\r"});
}

TEST_F(Announcer, with_few_announcements_only_losses_transfers_and_chat_pass)
{
    game.flags = 0x80;
    for (i16 e = 0; e < 28; e++) {
        announce_game_event(e);
        i16 queue[ANNOUNCER_QUEUE_LENGTH];
        const i16 count = get_announcer_queue(queue);
        const bool passes = e == 7 || e == 8 || (e >= 19 && e <= 22);
        EXPECT_EQ(count == 1, passes) << e;
        initialize_game_event_announcer_for_new_map();
    }
    // Events outside the masks' range are never queued.
    game.flags = 0;
    announce_game_event(40);
    announce_game_event(-1);
    EXPECT_EQ(get_announcer_queue(nullptr), 0);
}
