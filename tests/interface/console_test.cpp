#include "interface/console.h"

#include "core/players.h"
#include "core/saved_games.h"
#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "platform/text_encoding.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "world/collections.h"
#include "foundation/string_lists.h"
#include "interface/action_queue.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/fonts.h"
#include "kit/data_kinds.h"
#include "interface/interface_definition.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "support/dialog_fixture.h"
#include "support/gl_test_context.h"
#include "support/tag_folder.h"
#include "support/test_game.h"
#include "support/unit_map.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Console : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    test_game game{game_kind_local};

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-console");
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_text_tag('stli', "console banners",
                                            "Out of sync!\r\nThe network game could not be started.\r\n", 'ince')},
            &error))
            << error;
        ASSERT_TRUE(folder->mount());
        initialize_definitions();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        initialize_shapes();
        set_console_mode(0);
        initialize_console();
        initialize_console_for_new_map();
        clear_error();
    }

    void TearDown() override
    {
        dispose_console();
        set_text_encoding(0);
        set_console_mode(0);
        dispose_string_lists();
        folder.reset();
        clear_error();
    }

    void at(u32 time) { game.game_time = time; }
};

std::string line(i16 n) { return get_console_line(n); }

// A software target the console draws into, filled white so that every fill shows.
struct drawn_console {
    bitmap *target;
    drawn_console() : target(new_bitmap(640, 130, 640 * 4, PIXEL_FORMAT_8888, 0))
    {
        const rgb_color white = {65535, 65535, 65535, 0};
        const rectangle all = {0, 0, 130, 640};
        fill_bitmap_rectangle(target, &white, &all, &all, 0, nullptr);
        draw_console(nullptr, target);
    }
    ~drawn_console() { dispose_pointer(target); }
    // Red, green and blue of a pixel, 0..255.
    std::vector<i32> rgb(i32 x, i32 y) const
    {
        u32 pixel = 0;
        std::memcpy(&pixel, get_bitmap_row_address(target, x, y), 4);
        const rgb_color white = {65535, 65535, 65535, 0}, red = {65535, 0, 0, 0}, green = {0, 65535, 0, 0},
                        blue = {0, 0, 65535, 0};
        auto channel = [&](const rgb_color &c) {
            const u32 mask = pack_bitmap_color(PIXEL_FORMAT_8888, &c);
            u32 m = mask, shift = 0;
            while (m && !(m & 1)) {
                m >>= 1;
                shift++;
            }
            return i32((pixel & mask) >> shift);
        };
        (void)white;
        return {channel(red), channel(green), channel(blue)};
    }
};

// Line n's band on a 130-high console without a prompt: its middle row.
i32 band_middle(i32 n) { return 130 - 20 - 22 * n + 10; }

}  // namespace

TEST_F(Console, the_oldest_line_leaves_first_past_each_modes_line_limit)
{
    struct limit_case {
        u16 mode;
        i32 kept;
    };
    for (const limit_case c : {limit_case{0, 50}, limit_case{1, 6}}) {
        SCOPED_TRACE(c.mode);
        set_console_mode(c.mode);
        initialize_console_for_new_map();
        for (i32 i = 1; i <= c.kept + 1; i++) console_add_message(0, -1, ("line " + std::to_string(i)).c_str());
        ASSERT_EQ(get_console_line_count(), c.kept);
        EXPECT_EQ(line(0), "line " + std::to_string(c.kept + 1));
        EXPECT_EQ(line(i16(c.kept - 1)), "line 2");
        EXPECT_EQ(line(i16(c.kept)), "");
    }
}

TEST_F(Console, long_texts_are_cut_and_a_full_ring_drops_old_lines_until_the_new_one_fits)
{
    // A peer may send any length: the line keeps 255 characters.
    const std::string huge(5000, 'x');
    console_add_message(0, 3, huge.c_str());
    ASSERT_EQ(get_console_line_count(), 1);
    EXPECT_EQ(line(0), std::string(255, 'x'));

    // 16 lines of 256 bytes fill the 4096-byte ring exactly; the 17th drops the oldest.
    initialize_console_for_new_map();
    for (char c = 'a'; c < 'a' + 17; c++) console_add_message(0, -1, std::string(300, c).c_str());
    ASSERT_EQ(get_console_line_count(), 16);
    for (i16 n = 0; n < 16; n++) EXPECT_EQ(line(n), std::string(255, char('a' + 16 - n))) << n;

    // The cut never splits a two-byte character.
    set_text_encoding(1);
    initialize_console_for_new_map();
    std::string text(254, 'y');
    text += "\x82\xa0tail";
    console_add_message(0, -1, text.c_str());
    EXPECT_EQ(line(0), std::string(254, 'y'));
}

TEST_F(Console, a_printed_line_overlong_for_its_buffer_ends_cut_and_terminated)
{
    const std::string long_text(1023, 'p');
    console_printf(0, "%s", long_text.c_str());
    ASSERT_EQ(get_console_line_count(), 1);
    EXPECT_EQ(line(0), std::string(255, 'p'));
    console_printf(0, "%d units", 3);
    EXPECT_EQ(line(0), "3 units\r");
    i16 player = 0;
    ASSERT_TRUE(get_console_line_info(0, &player, nullptr));
    EXPECT_EQ(player, -1);
}

TEST_F(Console, replacing_the_newest_line_keeps_every_older_one_readable)
{
    console_add_message(1, -1, "first");  // replacing with no line adds one
    console_add_message(0, -1, "second");
    console_add_message(0, 2, "third");
    at(40);
    console_add_message(1, 5, "a much longer third line than before");
    ASSERT_EQ(get_console_line_count(), 3);
    EXPECT_EQ(line(0), "a much longer third line than before");
    EXPECT_EQ(line(1), "second");
    EXPECT_EQ(line(2), "first");
    console_add_message(1, -1, "3");
    EXPECT_EQ(line(0), "3");
    EXPECT_EQ(line(1), "second");
    EXPECT_EQ(line(2), "first");
    i16 player = 0;
    u32 time = 0;
    ASSERT_TRUE(get_console_line_info(0, &player, &time));
    EXPECT_EQ(player, -1);
    EXPECT_EQ(time, 40u);
    // Replaced lines reach the history too.
    i16 count = 0;
    get_console_message_history(nullptr, &count);
    EXPECT_EQ(count, 5);
}

TEST_F(Console, the_history_keeps_the_last_ten_lines_for_the_saved_game)
{
    for (i32 i = 1; i <= 12; i++) console_add_message(0, i16(i % 3), ("said " + std::to_string(i)).c_str());
    console_add_message(0, -1, std::string(400, 'h').c_str());
    console_history_entry entries[CONSOLE_HISTORY_ENTRIES];
    i16 count = 0;
    get_console_message_history(entries, &count);
    ASSERT_EQ(count, 10);
    EXPECT_STREQ(entries[0].text, "said 4");
    EXPECT_EQ(i16(entries[0].word), 1);
    EXPECT_STREQ(entries[8].text, "said 12");
    EXPECT_EQ(std::string(entries[9].text), std::string(255, 'h'));
    EXPECT_EQ(i16(entries[9].word), -1);

    // The shell's catch-up line joins the history as no player's.
    set_console_text("restored line");
    EXPECT_STREQ(get_console_text(), "restored line");
    get_console_message_history(entries, &count);
    EXPECT_EQ(count, 10);
    EXPECT_STREQ(entries[0].text, "said 5");
}

TEST_F(Console, nothing_is_kept_while_no_map_is_loaded)
{
    dispose_console();
    console_printf(0, "lost");
    console_add_message(0, 1, "lost too");
    EXPECT_EQ(get_console_line_count(), 0);
    EXPECT_EQ(line(0), "");
}

TEST_F(Console, the_entry_line_ends_with_return_or_enter_and_is_cancelled_by_its_actions)
{
    action_queue_record typed = {};
    typed.key_code = NO_KEY_CODE;
    typed.typed_character = 'k';
    // Idle: the record is not the console's.
    EXPECT_EQ(console_handle_input(&typed), 0);

    struct ending_case {
        u16 key;
        i16 action;
        i32 consumed;
        i16 state;
    };
    for (const ending_case c : {ending_case{56, -1, 1, 2}, ending_case{98, -1, 1, 2}, ending_case{NO_KEY_CODE, 34, 0, 3},
             ending_case{NO_KEY_CODE, 37, 0, 3}}) {
        SCOPED_TRACE(c.key * 100 + c.action);
        start_console_text_entry("hi", 20);
        char text[64];
        EXPECT_EQ(get_console_text_entry(text, sizeof(text)), 1);
        EXPECT_STREQ(text, "hi");
        action_queue_record record = {};
        record.key_code = c.key;
        record.typed_character = -1;
        if (c.action >= 0) record.action_bits[c.action >> 5] |= 1u << (c.action & 31);
        EXPECT_EQ(console_handle_input(&record), c.consumed);
        EXPECT_EQ(get_console_text_entry(text, sizeof(text)), c.state);
        EXPECT_STREQ(text, "hi");
        // Once ended, further records pass by.
        EXPECT_EQ(console_handle_input(&typed), 0);
        reset_console_text_entry();
        EXPECT_EQ(get_console_text_entry(text, sizeof(text)), 0);
        EXPECT_STREQ(text, "");
    }
}

TEST_F(Console, typed_characters_reach_the_entry_line_while_typing)
{
    // The buffer keeps the limit less two characters.
    start_console_text_entry("", 6);
    for (char c : std::string("abcdef")) {
        action_queue_record record = {};
        record.key_code = 10;
        record.typed_character = c;
        EXPECT_EQ(console_handle_input(&record), 1);
    }
    char text[16];
    EXPECT_EQ(get_console_text_entry(text, sizeof(text)), 1);
    EXPECT_STREQ(text, "abcd");  // the limit given at the start
    // A small out buffer gets a terminated prefix.
    char small[3];
    get_console_text_entry(small, sizeof(small));
    EXPECT_STREQ(small, "ab");
}

TEST_F(Console, the_mission_panel_shows_for_six_hundred_ticks_and_hides_with_a_fade)
{
    at(0);
    set_mission_text_page(0);
    EXPECT_TRUE(mission_text_showing());
    at(100);
    show_mission_text(false);  // 500 left: fade out now
    at(114);
    EXPECT_TRUE(mission_text_showing());
    at(130);
    EXPECT_FALSE(mission_text_showing());
    at(200);
    show_mission_text(true);  // nothing left: shown again for 600
    at(300);
    show_mission_text(true);  // plenty left: unchanged
    at(814);
    EXPECT_TRUE(mission_text_showing());
    at(815);
    EXPECT_FALSE(mission_text_showing());
    // No mission list: no further page.
    turn_mission_text_page(true);
    EXPECT_EQ(get_mission_text_page(), 0);
    turn_mission_text_page(false);
    EXPECT_EQ(get_mission_text_page(), 0);

    // Outside a single-player game nothing is shown.
    initialize_console_for_new_map();
    game.game_kind = game_kind_network;
    set_mission_text_page(0);
    EXPECT_FALSE(mission_text_showing());
}

TEST_F(Console, a_timed_message_started_at_tick_zero_shows_then_fades_out_over_seven_ticks)
{
    at(0);
    set_hud_centered_message("Title", "body", 30);
    EXPECT_TRUE(hud_centered_message_showing());
    at(36);
    EXPECT_TRUE(hud_centered_message_showing());
    EXPECT_FALSE(hud_centered_message_finished());
    at(37);
    EXPECT_FALSE(hud_centered_message_showing());
    EXPECT_TRUE(hud_centered_message_finished());
}

TEST_F(Console, the_banner_keeps_the_first_shown)
{
    EXPECT_EQ(get_console_banner(), -1);
    set_console_banner(1);
    set_console_banner(0);
    EXPECT_EQ(get_console_banner(), 1);
    initialize_console_for_new_map();
    EXPECT_EQ(get_console_banner(), -1);
    EXPECT_EQ(get_hud_prompt_value(), -1);
    set_hud_prompt_value(3);
    EXPECT_EQ(get_hud_prompt_value(), 3);
}

TEST_F(Console, lines_fade_after_their_lifetime_and_leave_the_live_view)
{
    at(100);
    console_add_message(0, -1, "older");
    console_add_message(0, -1, "newer");
    struct fade_case {
        u32 age;
        i16 lines_after;
        bool darkened;
    };
    i32 previous = -1;
    for (const fade_case c : {fade_case{180, 2, true}, fade_case{187, 2, true}, fade_case{195, 0, false}}) {
        SCOPED_TRACE(c.age);
        at(100 + c.age);
        drawn_console frame;
        EXPECT_EQ(get_console_line_count(), c.lines_after);
        const i32 red = frame.rgb(600, band_middle(0))[0];
        EXPECT_EQ(red < 255, c.darkened);
        // A fading band lets more of what is behind it through.
        if (previous >= 0 && c.darkened) EXPECT_GT(red, previous);
        previous = red;
    }
    // The history still holds both.
    i16 count = 0;
    get_console_message_history(nullptr, &count);
    EXPECT_EQ(count, 2);
}

TEST_F(Console, a_players_line_shows_their_colour_and_an_unknown_player_none)
{
    ASSERT_TRUE(make_test_players({0, 1}));
    player_data *first = get_player_data(0);
    ASSERT_NE(first, nullptr);
    first->appearance.primary_colour[0] = 0;
    first->appearance.primary_colour[1] = 0;
    first->appearance.primary_colour[2] = 65535;
    console_add_message(0, 20, "from nowhere");
    console_add_message(0, -7, "from below");
    console_add_message(0, 0, "from player one");
    drawn_console frame;
    // Player 0's swatch fills the name column in blue.
    const std::vector<i32> swatch = frame.rgb(90, band_middle(0));
    EXPECT_GT(swatch[2], swatch[0] + 100);
    // Players outside the table are drawn without a swatch: the same grey band across.
    for (i32 n : {1, 2}) {
        const std::vector<i32> name = frame.rgb(90, band_middle(n)), text = frame.rgb(600, band_middle(n));
        EXPECT_EQ(name, text) << n;
        EXPECT_EQ(name[0], name[2]) << n;
    }
}

TEST_F(Console, the_banner_blinks_hidden_eight_ticks_in_thirty_two)
{
    set_console_banner(0);
    struct blink_case {
        u32 time;
        bool shown;
    };
    for (const blink_case c : {blink_case{0, true}, blink_case{7, true}, blink_case{8, false}, blink_case{15, false},
             blink_case{16, true}, blink_case{40, false}, blink_case{48, true}}) {
        SCOPED_TRACE(c.time);
        at(c.time);
        drawn_console frame;
        // The box is 300 x 22, centred, one third down the 130 pixels.
        const std::vector<i32> pixel = frame.rgb(320 - 140, (130 - 22) / 3 + 2);
        EXPECT_EQ(pixel[1] < 200 && pixel[0] > pixel[1] + 50, c.shown) << pixel[0] << " " << pixel[1];
    }
}

namespace {

// The console as the game shows it: its 'diba' overlay over a blue frame,
// 130 pixels high with its bottom 25 above the 480-pixel screen's.
class ConsoleOnScreen : public gl_test_context {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    std::unique_ptr<test_game> game;
    bool fonts_loaded = false;

    // Texts drawn in the interface font, not left out.
    void load_fonts()
    {
        initialize_fonts();
        initialize_fonts_for_new_map();
        reset_interface_fonts();
        fonts_loaded = true;
    }

    void SetUp() override
    {
        gl_test_context::SetUp();
        folder = std::make_unique<temporary_tag_folder>("kest-console-screen");
        std::string error, problem;
        // The interface font of the 640 x 480 screen.
        std::vector<u8> font;
        ASSERT_TRUE(kit_build_font_text(
            "face dejavu/DejaVuSans.ttf\npixels 14\nencoding mac-roman\ncodes 32-126\n", &font, &problem))
            << problem;
        ASSERT_TRUE(folder->write_local({make_dialog_tag('diba', "rectangle top 0 left 0 bottom 1200 right 1600\n"),
                                            make_kit_text_tag('stli', "console banners", "Out of sync!\r\n", 'ince'),
                                            make_kit_tag('font', "interface", font, 'k3s1')},
            &error))
            << error;
        ASSERT_TRUE(folder->mount());
        choose_screen_mode(NONE, NONE);
        ASSERT_EQ(get_screen_width(), 640);
        initialize_definitions();
        initialize_shapes();
        initialize_string_lists();
        initialize_string_lists_for_new_map();
        register_custom_control_types();
        game = std::make_unique<test_game>(game_kind_local);
        set_console_mode(0);
        initialize_console();
        initialize_console_for_new_map();
        dialog *window = get_console_dialog();
        ASSERT_NE(window, nullptr);
        window->opacity = 1.0f;
        window->fade_on_hold = 0;
        rectangle bounds = {};
        get_dialog_rectangle(window, &bounds);
        ASSERT_EQ(bounds.top, 480 - 25 - 130);
        ASSERT_EQ(bounds.bottom, 480 - 25);
        ASSERT_EQ(bounds.right - bounds.left, 640);
        dialog *message = get_timed_message_dialog();
        ASSERT_NE(message, nullptr);
        message->opacity = 1.0f;
        message->fade_on_hold = 0;
    }
    void TearDown() override
    {
        dispose_console();
        dispose_all_dialogs();
        clear_control_types();
        if (fonts_loaded) {
            dispose_fonts();
            reset_interface_fonts();
        }
        dispose_string_lists();
        dispose_shapes();
        game.reset();
        folder.reset();
        gl_test_context::TearDown();
    }
    void frame_at(u32 time)
    {
        game->game_time = time;
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        update_console_overlay();
        redraw_dirty_dialogs();
        opengl_begin_overlay(640, 480);
        draw_dialog_bitmaps();
        opengl_end_overlay();
        glFinish();
    }
    // Red, green, blue of a screen pixel (y from the top).
    std::array<i32, 3> pixel(i32 x, i32 y)
    {
        u8 rgba[4];
        glReadPixels(x, 479 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    static bool blue(const std::array<i32, 3> &p) { return p[2] > 200 && p[0] < 60 && p[1] < 60; }
};

// The newest line's band on screen: its middle row.
constexpr i32 NEWEST_LINE_Y = 480 - 25 - 20 + 10;

}  // namespace

TEST_F(ConsoleOnScreen, a_line_shows_over_the_world_then_fades_away)
{
    ASSERT_TRUE(make_test_players({0, 1}));
    player_data *speaker = get_player_data(1);
    ASSERT_NE(speaker, nullptr);
    speaker->appearance.primary_colour[0] = 65535;
    speaker->appearance.primary_colour[1] = 0;
    speaker->appearance.primary_colour[2] = 0;
    console_add_message(0, 1, "attack the ford");
    frame_at(0);
    const std::array<i32, 3> swatch = pixel(50, NEWEST_LINE_Y), band = pixel(600, NEWEST_LINE_Y);
    EXPECT_GT(swatch[0], 150);
    EXPECT_LT(swatch[2], 100);
    EXPECT_FALSE(blue(band)) << band[0] << " " << band[1] << " " << band[2];
    // Above the only line, and below the overlay, the world shows.
    EXPECT_TRUE(blue(pixel(600, NEWEST_LINE_Y - 22)));
    EXPECT_TRUE(blue(pixel(600, 470)));

    // Past its lifetime and the fade the line is gone from the screen.
    frame_at(180 + 15);
    EXPECT_TRUE(blue(pixel(50, NEWEST_LINE_Y)));
    EXPECT_TRUE(blue(pixel(600, NEWEST_LINE_Y)));
    EXPECT_EQ(get_console_line_count(), 0);
}

TEST_F(ConsoleOnScreen, the_out_of_sync_banner_blinks_in_dark_red)
{
    set_console_banner(0);
    const i32 banner_y = 480 - 25 - 130 + (130 - 22) / 3 + 3;
    frame_at(0);
    std::array<i32, 3> shown = pixel(320 - 140, banner_y);
    EXPECT_GT(shown[0], shown[2] + 30);
    EXPECT_GT(shown[0], shown[1] + 30);
    frame_at(8);
    EXPECT_TRUE(blue(pixel(320 - 140, banner_y)));
    frame_at(16);
    EXPECT_FALSE(blue(pixel(320 - 140, banner_y)));
}

// The volume keys' message: a box centred across the view, one third down
// it, wide enough for its text, and nothing of it in the console's band.
TEST_F(ConsoleOnScreen, the_timed_message_shows_in_the_middle_of_the_view_then_fades)
{
    load_fonts();
    set_hud_centered_message("Volume", "Volume 50%", 15);
    rectangle box = {};
    get_dialog_rectangle(get_timed_message_dialog(), &box);
    const i32 box_height = box.bottom - box.top;
    EXPECT_EQ(box_height, 22);
    EXPECT_EQ(box.top, (480 - 22) / 3);
    const i16 font = get_interface_font(1);
    ASSERT_NE(font, NONE);
    // The texts, the gap between them and the font's margins at both ends.
    const i32 inset = get_font(font)->inset;
    EXPECT_EQ(box.right - box.left,
              inset + get_text_room(font, 6, "Volume") + 50 + get_text_room(font, 10, "Volume 50%") + inset);
    EXPECT_EQ(box.left, (640 - (box.right - box.left)) / 2);

    frame_at(0);
    const i32 middle = box.top + box_height / 2;
    EXPECT_FALSE(blue(pixel(320, middle)));
    EXPECT_FALSE(blue(pixel(box.left + 1, middle)));
    EXPECT_FALSE(blue(pixel(box.right - 2, middle)));
    EXPECT_TRUE(blue(pixel(box.left - 2, middle)));
    EXPECT_TRUE(blue(pixel(box.right + 1, middle)));
    EXPECT_TRUE(blue(pixel(320, box.top - 2)));
    EXPECT_TRUE(blue(pixel(320, box.bottom + 1)));
    // Where a message one third down the console's band would sit.
    EXPECT_TRUE(blue(pixel(320, 480 - 25 - 130 + (130 - 22) / 3 + 11)));
    // The text reads back in the box: the title at its left, the body up to
    // its right end and not cut there.
    i32 first_lit = -1, last_lit = -1;
    for (i32 x = box.left - 4; x < box.right + 4; x++)
        for (i32 y = box.top; y < box.bottom; y++) {
            const std::array<i32, 3> p = pixel(x, y);
            if (p[0] < 150 || p[1] < 150) continue;
            if (first_lit < 0) first_lit = x;
            last_lit = x;
        }
    EXPECT_GE(first_lit, box.left);
    EXPECT_LE(first_lit, box.left + 3);
    EXPECT_LT(last_lit, box.right - 1);
    EXPECT_GE(last_lit, box.right - 5);

    // Shown for its duration, faded out over seven ticks, then gone.
    frame_at(15);
    EXPECT_FALSE(blue(pixel(320, middle)));
    frame_at(15 + 7);
    EXPECT_TRUE(blue(pixel(320, middle)));
    EXPECT_FALSE(hud_centered_message_showing());
}

// The volume keys' and the camera's messages read whole: the box leaves the
// font's margins beside the text, so none is shortened. Each text lights as
// many columns as it does with a space after it, which gives it room enough
// whatever the box leaves; a text cut by even one letter lights fewer.
TEST_F(ConsoleOnScreen, timed_messages_read_whole)
{
    load_fonts();
    // The lit columns of the message as drawn, in runs split by the gap
    // between title and body.
    const auto lit_runs = [this](const std::string &title, const std::string &body) {
        set_hud_centered_message(title.c_str(), body.c_str(), 15);
        rectangle box = {};
        get_dialog_rectangle(get_timed_message_dialog(), &box);
        frame_at(0);
        std::vector<std::pair<i32, i32>> runs;
        i32 blank = 0;
        for (i32 x = box.left; x < box.right; x++) {
            bool lit = false;
            for (i32 y = box.top; y < box.bottom && !lit; y++) {
                const std::array<i32, 3> p = pixel(x, y);
                lit = p[0] >= 150 && p[1] >= 150;
            }
            if (!lit) {
                blank++;
                continue;
            }
            if (runs.empty() || blank >= 20) runs.push_back({x, x});
            runs.back().second = x;
            blank = 0;
        }
        return runs;
    };
    const struct {
        const char *title, *body;
    } messages[] = {{"Volume", "Volume 87%"}, {"Volume", "Sound off"}, {"Watching camera off", ""}};
    for (const auto &message : messages) {
        SCOPED_TRACE(std::string(message.title) + " / " + message.body);
        const std::string body = message.body;
        const auto drawn = lit_runs(message.title, body);
        const auto roomy = body.empty() ? lit_runs(std::string(message.title) + " ", "") : lit_runs(message.title, body + " ");
        ASSERT_EQ(drawn.size(), body.empty() ? 1u : 2u);
        ASSERT_EQ(roomy.size(), drawn.size());
        for (std::size_t i = 0; i < drawn.size(); i++)
            EXPECT_EQ(drawn[i].second - drawn[i].first, roomy[i].second - roomy[i].first)
                << "text " << i << " lit from " << drawn[i].first << " to " << drawn[i].second << ", with room "
                << roomy[i].first << " to " << roomy[i].second;
    }
}

TEST_F(ConsoleOnScreen, a_new_map_after_every_dialog_closed_makes_a_fresh_overlay)
{
    dispose_all_dialogs();
    EXPECT_EQ(get_console_dialog(), nullptr);
    update_console_overlay();
    initialize_console_for_new_map();
    dialog *window = get_console_dialog();
    ASSERT_NE(window, nullptr);
    window->opacity = 1.0f;
    window->fade_on_hold = 0;
    console_add_message(0, -1, "still here");
    frame_at(0);
    EXPECT_FALSE(blue(pixel(600, NEWEST_LINE_Y)));
}
