// The level end, the story and the credits on the demo data set as a player
// meets them: keys and clicks come as SDL events through the input thread, the
// shell runs its real passes, and what shows is read back from the frame.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/saved_games.h"
#include "game/shell.h"
#include "dialogs/bitmaps.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/scrolling_text.h"
#include "dialogs/simple_controls.h"
#include "foundation/definitions.h"
#include "foundation/system.h"
#include "interface/action_queue.h"
#include "interface/epilogue.h"
#include "interface/film_screens.h"
#include "interface/game_preferences.h"
#include "kit/data_kinds.h"
#include "kit/media_files.h"
#include "kit/netpbm.h"
#include "render/opengl_frame.h"
#include "render/screen.h"
#include "sound/movies.h"
#include "world/sound_definitions.h"
#include "support/demo_on_screen.h"
#include "support/input_handover.h"
#include "support/sdl_driver.h"
#include "support/sound_calls.h"

namespace {

// ---------------------------------------------------------------- input as SDL events

// On pass `start`, a click at the point (or a key pressed and let go) handed
// to the game within that pass: the next pass takes it, however many input
// samples a pass lasts on a busy machine.
void click_at(i32 pass, i32 start, SDL_Point at)
{
    if (pass == start) click_at_once(at);
}

void press_key_at(i32 pass, i32 start, SDL_Scancode key)
{
    if (pass == start) tap_at_once(key);
}

// ---------------------------------------------------------------- what shows

struct colour {
    i32 red, green, blue;
};

// The dialogs drawn as the shell's overlay draws them, then one pixel read back.
colour screen_pixel(SDL_Point at)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    redraw_dirty_dialogs();
    opengl_begin_overlay(get_screen_width(), get_screen_height());
    draw_dialog_bitmaps();
    opengl_end_overlay();
    glFinish();
    u8 rgba[4] = {};
    glReadPixels(at.x, get_screen_height() - 1 - at.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

// The dialogs drawn as the shell's overlay draws them, the whole screen read
// back, as 0xRRGGBB rows from the top.
struct screen_frame {
    i32 width = 0, height = 0;
    std::vector<u32> pixels;
    u32 at(i32 x, i32 y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

screen_frame read_screen_frame()
{
    screen_frame frame;
    frame.width = get_screen_width();
    frame.height = get_screen_height();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    redraw_dirty_dialogs();
    opengl_begin_overlay(frame.width, frame.height);
    draw_dialog_bitmaps();
    opengl_end_overlay();
    glFinish();
    std::vector<u8> rgba(std::size_t(frame.width) * std::size_t(frame.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    frame.pixels.resize(std::size_t(frame.width) * std::size_t(frame.height));
    for (i32 y = 0; y < frame.height; y++)
        for (i32 x = 0; x < frame.width; x++) {
            const u8 *p = &rgba[(std::size_t(frame.height - 1 - y) * std::size_t(frame.width) + std::size_t(x)) * 4];
            frame.pixels[std::size_t(y) * std::size_t(frame.width) + std::size_t(x)] =
                u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
        }
    return frame;
}

// The letters of a text item as shown: the pixels that change when it is
// hidden, the colour of their cores (the changed pixel that stands out most
// from what it covers: edges are blended with the ground), and how many of
// them that colour lifts to 4.5:1 or more against what lies behind them.
struct letters_read {
    i32 count = 0, legible = 0;
    double worst = 100;
};

letters_read read_text_item(dialog *window, i16 item)
{
    letters_read read;
    invalidate_dialog(window);
    const screen_frame with = read_screen_frame();
    set_dialog_item_visible(window, item, false);
    invalidate_dialog(window);
    const screen_frame bare = read_screen_frame();
    set_dialog_item_visible(window, item, true);
    invalidate_dialog(window);
    read_screen_frame();
    u32 colour = 0;
    double most = 0;
    for (std::size_t i = 0; i < with.pixels.size(); i++) {
        if (with.pixels[i] == bare.pixels[i]) continue;
        read.count++;
        if (const double ratio = contrast_ratio(with.pixels[i], bare.pixels[i]); ratio > most)
            most = ratio, colour = with.pixels[i];
    }
    for (std::size_t i = 0; i < with.pixels.size(); i++) {
        if (with.pixels[i] == bare.pixels[i]) continue;
        const double ratio = contrast_ratio(colour, bare.pixels[i]);
        read.worst = std::min(read.worst, ratio);
        read.legible += ratio >= 4.5;
    }
    return read;
}

// Nearly every letter pixel legible: a few edge pixels may fall where the
// picture's darkening fades out.
bool legible(const letters_read &read)
{
    return read.count > 200 && read.legible >= read.count * 97 / 100;
}

// The text item read on each pass while its words scroll into view and clear
// the rows where they fade in: the reading kept is the one with the most
// legible letters, the words clear of those rows. True once that reading is
// legible, or after passes_read passes whatever it shows: each reading draws
// three frames, slow on a loaded machine, so the test acts as soon as the
// words have been read.
bool read_once_shown(dialog *window, i16 item, i32 pass, letters_read *read, i32 passes_read = 45)
{
    const letters_read now = read_text_item(window, item);
    if (pass == 0 || now.legible > read->legible || (now.legible == read->legible && now.count > read->count))
        *read = now;
    return legible(*read) || pass >= passes_read;
}

void expect_legible(const letters_read &read, const char *what)
{
    EXPECT_GT(read.count, 200) << what << ": no letters drawn";
    EXPECT_GE(read.legible, read.count * 97 / 100)
        << what << ": " << read.legible << " of " << read.count << " letter pixels legible, worst " << read.worst << ":1";
}

// A demo picture's pixel under a screen point, for a picture stretched over the screen.
colour source_pixel(const std::string &name, SDL_Point at)
{
    std::vector<u8> bytes;
    kit_picture picture;
    std::string problem;
    EXPECT_TRUE(kit_read_whole_file(std::string(KEST_CONTENT_DIR) + "/interface/" + name, &bytes)) << name;
    EXPECT_TRUE(kit_read_netpbm(bytes, &picture, &problem)) << problem;
    if (picture.width <= 0 || picture.components != 3) return {-1, -1, -1};
    i32 x = at.x * picture.width / get_screen_width(), y = at.y * picture.height / get_screen_height();
    const u8 *p = &picture.pixels[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 3];
    // Dialogs show at the screen's brightness.
    float k = get_screen_brightness() / 256.0f;
    if (k > 1) k = 1;
    return {i32(p[0] * k + 0.5f), i32(p[1] * k + 0.5f), i32(p[2] * k + 0.5f)};
}

// JPEG, 5-bit surfaces and scaling blur the picture a little.
void expect_near(colour shown, colour expected, const char *where)
{
    constexpr i32 slack = 28;
    EXPECT_NEAR(shown.red, expected.red, slack) << where;
    EXPECT_NEAR(shown.green, expected.green, slack) << where;
    EXPECT_NEAR(shown.blue, expected.blue, slack) << where;
}

i32 difference(colour a, colour b)
{
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

dialog *dialog_with_item(i16 item)
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && find_dialog_item(window, item)) return window;
    return nullptr;
}

// Shown, faded in and taking input.
bool settled(const dialog *window)
{
    return window && (window->state_flags & DIALOG_STATE_SHOWN) && window->opacity >= window->maximum_opacity &&
           !window->fade_on_hold && !dialogs_are_animating();
}

// ---------------------------------------------------------------- the shell

i32 passes;
u32 test_started;
// The shared watcher's pass, counted and bounded in time.
i32 counted_shell_pass()
{
    i32 result = shell_iterate();
    passes++;
    if (on_pass) on_pass();
    // A screen that never ends stops the test rather than hanging it. The
    // screens step a pass at a time and a pass that reads the screen back
    // draws three frames, a second each on a loaded two-core machine: the
    // bound is for a hang, well beyond the hundred-odd passes a test reads.
    if (SDL_GetTicks() - test_started > 400000) shell_set_next_state(shell_state_quit);
    return result;
}

class LevelEndOnScreen : public DemoOnScreen {
protected:
    static void SetUpTestSuite()
    {
        // The screens' music and the closing movie, as the kit's program writes them beside the tags.
        start_on_demo_data("kest-level-end-on-screen", [](const std::filesystem::path &root) {
            std::string error;
            for (const char *name :
                {"ashford_won", "ashford_lost", "ashford", "story_end", "epilogue", "credits", "cs14"}) {
                const bool movie = std::string(name) == "cs14";
                const std::string source =
                    std::string(KEST_CONTENT_DIR) + "/movies/" + name + (movie ? ".movie" : ".music");
                const std::string path = (root / "movies" / (std::string(name) + (movie ? ".mov" : ".mp3"))).string();
                std::vector<u8> text;
                ASSERT_TRUE(kit_read_whole_file(source, &text)) << source;
                std::filesystem::create_directories(root / "movies");
                const std::string words(text.begin(), text.end());
                ASSERT_TRUE(movie ? kit_write_movie_text(words, std::string(KEST_CONTENT_DIR) + "/movies", path, &error)
                                  : kit_write_music_text(words, std::string(KEST_CONTENT_DIR) + "/movies", path, &error))
                    << name << ": " << error;
            }
        });
    }
    void SetUp() override
    {
        // The menu that follows would warn about network games first.
        as_a_new_player();
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        // As the game's end leaves things for these screens: a world cleared for the next map.
        ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
        passes = 0;
        test_started = SDL_GetTicks();
        dialog_shell_iterate = counted_shell_pass;
    }
    void TearDown() override
    {
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        forget_saved_game();
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        stop_watching();
    }

    // Runs `step` on every pass once the screen with the item has settled,
    // with the count of such passes.
    static void when_settled(i16 item, std::function<void(dialog *, i32)> step)
    {
        auto count = std::make_shared<i32>(0);
        on_pass = [item, step, count] {
            dialog *window = dialog_with_item(item);
            if (settled(window)) step(window, (*count)++);
        };
    }

    // The shell state the game's end (12) or a new local game enters, on Ashford;
    // the states that follow run in the same pass.
    static void enter_shell_state(u16 state)
    {
        game_setup *setup = get_shell_game_setup();
        setup->parameters.head.mesh_tag = 'ashf';
        setup->parameters.head.game_kind = game_kind_local;
        shell_set_next_state(state);
        shell_iterate();
    }

};

constexpr i16 QUIT = 1, RETRY = 3, CONTINUE = 4, LEVEL_END_TEXT = 2222, STORY_TEXT = 1;

TEST_F(LevelEndOnScreen, winning_ashford_shows_its_picture_behind_the_buttons_and_return_continues_to_the_valley)
{
    const u32 sounds_before = last_played_sound()->count;
    bool retry_shown = true, continue_shown = false, music_playing = false;
    colour open_ground = {}, on_quit = {}, expected_ground = {};
    letters_read won_text;
    i32 read_at = -1;
    SDL_Point ground = {};
    when_settled(LEVEL_END_TEXT, [&](dialog *screen, i32 pass) {
        if (pass == 0) {
            retry_shown = is_dialog_item_visible(screen, RETRY);
            continue_shown = is_dialog_item_visible(screen, CONTINUE);
            music_playing = !is_movie_done();
            // Beside the text and above the buttons only the picture shows.
            ground = {get_screen_width() / 2, item_point(screen, QUIT, 0.5f, 0.0f).y - 8};
            open_ground = screen_pixel(ground);
            expected_ground = source_pixel("level_won.ppm", ground);
            on_quit = screen_pixel(item_point(screen, QUIT, 0.1f, 0.5f));
        }
        if (read_at < 0 && read_once_shown(screen, LEVEL_END_TEXT, pass, &won_text)) read_at = pass;
        if (read_at >= 0) press_key_at(pass, read_at + 2, SDL_SCANCODE_RETURN);
    });
    set_epilogue_state(1);
    run_level_end_screen('ashf');

    EXPECT_FALSE(retry_shown);
    EXPECT_TRUE(continue_shown);
    // The won music played under the screen and stopped with it.
    EXPECT_TRUE(music_playing);
    EXPECT_TRUE(is_movie_done());
    expect_near(open_ground, expected_ground, "the picture between the text and the buttons");
    expect_legible(won_text, "the won level's text");
    // The button's plate is drawn over the picture.
    EXPECT_GT(difference(on_quit, open_ground), 60);
    // Return is Continue: the valley is reached and starts.
    EXPECT_TRUE(is_level_unlocked('50vo'));
    EXPECT_EQ(shell_pending_state(), shell_state_new_local_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('50vo'));
    EXPECT_EQ(dialog_with_item(LEVEL_END_TEXT), nullptr);
    // The won sound started with the screen.
    EXPECT_GT(last_played_sound()->count, sounds_before);
    ASSERT_NE(find_definition_index(&sound_definitions, 'wisc'), NONE);
    EXPECT_EQ(last_played_sound()->index, find_definition_index(&sound_definitions, 'wisc'));
}

// A tally as a won battle leaves it: the player's host with what each kind
// fielded, lost and killed, and the enemy's.
report_statistics battle_tally()
{
    report_statistics tally = {};
    tally.section_mask = (1u << 1) | (1u << 2);
    tally.rows[1] = 3;
    tally.rows[2] = 3;
    const char *strings[] = {"Your host", "", "Fielded", "Lost", "Kills", "Footman", "120", "95", "139", "Bowman",
        "60", "18", "4", "The enemy", "", "Lost", "Kills", "Footman", "118", "105", "Bowman", "12", "3"};
    std::size_t at = 0;
    for (const char *s : strings) {
        std::memcpy(tally.strings + at, s, std::strlen(s) + 1);
        at += std::strlen(s) + 1;
    }
    return tally;
}

// The pixels of a screen area that stand out from the won picture under them
// as the report's white letters do.
i32 bright_pixels_over_the_picture(const screen_frame &frame, const rectangle &area)
{
    i32 count = 0;
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            const u32 p = frame.at(x, y);
            const colour shown = {i32(p >> 16 & 0xFF), i32(p >> 8 & 0xFF), i32(p & 0xFF)};
            const colour under = source_pixel("level_won.ppm", {x, y});
            if (shown.red + shown.green + shown.blue > 600 && difference(shown, under) > 150) count++;
        }
    return count;
}

// Once the won level's text has scrolled away, the battle's tally shows where
// the text was, in white over the picture: the player is not left looking at
// an empty frame and its buttons. The text's own steps are taken quickly here.
TEST_F(LevelEndOnScreen, once_the_text_has_passed_the_tally_of_the_battle_shows_in_its_place)
{
    constexpr i16 TALLY = 1099;
    set_level_end_tally(battle_tally());
    i32 while_scrolling = -1, once_passed = -1, passed_at = -1;
    when_settled(LEVEL_END_TEXT, [&](dialog *screen, i32 pass) {
        rectangle item = {};
        ASSERT_TRUE(get_dialog_item_rectangle(screen, TALLY, &item));
        const SDL_Point corner = item_point(screen, TALLY, 0.0f, 0.0f);
        // The first box's title, as the report lays it out on its 640 x 480 plan.
        const rectangle title = {i16(corner.y), i16(corner.x), i16(corner.y + 25 * get_screen_height() / 480),
            i16(corner.x + 200 * get_screen_width() / 640)};
        if (pass == 1) while_scrolling = bright_pixels_over_the_picture(read_screen_frame(), title);
        if (passed_at < 0) {
            for (i32 step = 0; step < 40 && !is_scrolling_text_finished(screen, LEVEL_END_TEXT); step++)
                scroll_scrolling_text(screen, LEVEL_END_TEXT);
            if (is_scrolling_text_finished(screen, LEVEL_END_TEXT)) passed_at = pass;
        }
        // The screen's own step comes every four ticks.
        if (passed_at >= 0 && pass == passed_at + 8) once_passed = bright_pixels_over_the_picture(read_screen_frame(), title);
        if (passed_at >= 0) press_key_at(pass, passed_at + 10, SDL_SCANCODE_ESCAPE);
    });
    set_epilogue_state(1);
    run_level_end_screen('ashf');
    set_level_end_tally({});

    ASSERT_GE(passed_at, 0) << "the text never passed";
    EXPECT_LT(while_scrolling, 10) << "the tally waits for the text";
    EXPECT_GT(once_passed, 20) << "the tally's title shows once the text has passed";
}

// The level end's and the stories' pictures are as large as the largest
// screen they fill, so none is blown up into blocks: a picture smaller than
// the screen is stretched a pixel into a block.
TEST_F(LevelEndOnScreen, the_full_screen_pictures_are_drawn_at_the_screens_size)
{
    for (const tag picture : {'aswp', 'aslp', 'asfo', 'ashi', 'abcd', 'epil'}) {
        SCOPED_TRACE(testing::Message() << "picture " << std::hex << picture);
        bitmap *loaded = new_picture_bitmap(picture);
        ASSERT_NE(loaded, nullptr);
        EXPECT_GE(loaded->width, 1024);
        EXPECT_GE(loaded->height, 768);
        dispose_pointer(loaded);
    }
}

TEST_F(LevelEndOnScreen, losing_ashford_shows_the_lost_picture_and_a_click_on_quit_returns_to_the_menu)
{
    bool continue_shown = true;
    i16 default_item = NONE;
    colour shown = {}, expected = {};
    letters_read lost_text;
    i32 read_at = -1;
    when_settled(LEVEL_END_TEXT, [&](dialog *screen, i32 pass) {
        if (pass == 0) {
            continue_shown = is_dialog_item_visible(screen, CONTINUE);
            default_item = screen->default_item;
            SDL_Point corner = {12, 12};
            shown = screen_pixel(corner);
            expected = source_pixel("level_lost.ppm", corner);
        }
        if (read_at < 0 && read_once_shown(screen, LEVEL_END_TEXT, pass, &lost_text)) read_at = pass;
        if (read_at >= 0) click_at(pass, read_at + 2, item_point(screen, QUIT));
    });
    set_epilogue_state(3);
    run_level_end_screen('ashf');

    EXPECT_FALSE(continue_shown);
    EXPECT_EQ(default_item, RETRY);
    expect_near(shown, expected, "the lost picture's corner");
    expect_legible(lost_text, "the lost level's text");
    EXPECT_FALSE(is_level_unlocked('50vo'));
    EXPECT_EQ(shell_pending_state(), shell_state_main_menu);
    ASSERT_NE(find_definition_index(&sound_definitions, 'losc'), NONE);
    EXPECT_EQ(last_played_sound()->index, find_definition_index(&sound_definitions, 'losc'));
}

TEST_F(LevelEndOnScreen, a_click_on_retry_without_a_saved_game_restarts_ashford)
{
    when_settled(LEVEL_END_TEXT, [&](dialog *screen, i32 pass) { click_at(pass, 1, item_point(screen, RETRY)); });
    set_epilogue_state(3);
    run_level_end_screen('ashf');
    EXPECT_EQ(shell_pending_state(), shell_state_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));
    EXPECT_EQ(get_shell_game_setup()->parameters.head.game_kind, game_kind_local);
}

TEST_F(LevelEndOnScreen, with_a_saved_game_of_ashford_retry_is_no_default_and_a_click_on_it_reloads_the_save)
{
    dialog_shell_iterate = shell_iterate;
    start_game_on_mesh('ashf', true);
    shell_iterate();
    ASSERT_EQ(game_globals->shell_state, shell_state_game);
    // The save is the game's own, made without the save screen's name prompt.
    film_screens_save_unasked = true;
    const bool saved = save_game();
    film_screens_save_unasked = false;
    ASSERT_TRUE(saved);
    shell_set_next_state(shell_state_idle);
    shell_iterate();
    ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
    ASSERT_TRUE(saved_game_is_on_mesh('ashf'));
    dialog_shell_iterate = counted_shell_pass;

    i16 default_item = RETRY;
    when_settled(LEVEL_END_TEXT, [&](dialog *screen, i32 pass) {
        if (pass == 0) default_item = screen->default_item;
        click_at(pass, 1, item_point(screen, RETRY));
    });
    set_epilogue_state(3);
    run_level_end_screen('ashf');
    EXPECT_EQ(default_item, NONE);
    // The saved game comes back as a film that catches up and then plays on.
    EXPECT_EQ(shell_pending_state(), shell_state_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.game_kind, game_kind_film);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));
}

TEST_F(LevelEndOnScreen, at_the_end_of_a_won_game_escape_is_quit_and_the_menu_follows)
{
    when_settled(LEVEL_END_TEXT, [&](dialog *, i32 pass) { press_key_at(pass, 1, SDL_SCANCODE_ESCAPE); });
    set_epilogue_state(1);
    enter_shell_state(shell_state_epilogue);
    // Ashford leads on to the valley, so there is no epilogue: straight to the menu.
    EXPECT_TRUE(is_level_unlocked('50vo'));
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
}

TEST_F(LevelEndOnScreen, a_click_on_the_story_before_ashford_ends_it_while_its_first_picture_shows)
{
    i32 clicked_at = -1;
    colour shown = {}, expected = {};
    letters_read story_text;
    i32 read_at = -1;
    when_settled(STORY_TEXT, [&](dialog *text, i32 pass) {
        // The picture layers are still fading in until then.
        if (pass == 0) {
            SDL_Point corner = {12, 12};
            shown = screen_pixel(corner);
            expected = source_pixel("story_ford.ppm", corner);
        }
        // Clicked once its words have scrolled into view and were read.
        if (read_at < 0 && read_once_shown(text, STORY_TEXT, pass, &story_text, 120)) read_at = pass, clicked_at = passes;
        if (read_at >= 0) click_at(pass, read_at, item_point(text, STORY_TEXT, 0.5f, 0.5f));
    });
    enter_shell_state(shell_state_new_local_game);
    ASSERT_GE(clicked_at, 0) << "the story never settled";
    expect_near(shown, expected, "the first picture's corner");
    expect_legible(story_text, "the story's text");
    // Ended at once, not after its two pictures of 150 ticks (ten seconds of passes).
    EXPECT_LT(passes - clicked_at, 40);
    // Then the level itself.
    EXPECT_EQ(game_globals->shell_state, shell_state_game);
}

TEST_F(LevelEndOnScreen, the_epilogue_and_the_closing_story_are_clicked_through_and_a_click_ends_the_credits)
{
    std::vector<std::string> seen;
    i32 credits_clicked_at = -1;
    colour credits_shown = {}, credits_expected = {};
    auto on_screen = std::make_shared<i32>(0);
    on_pass = [&, on_screen] {
        dialog *page = get_first_dialog();
        while (page && page->background_picture != 'cr00') page = page->next;
        if (settled(page)) {
            if (credits_clicked_at < 0) {
                seen.push_back("credits");
                SDL_Point corner = {12, 12};
                credits_shown = screen_pixel(corner);
                credits_expected = source_pixel("credits_0.ppm", corner);
                credits_clicked_at = passes;
            }
            click_at(passes, credits_clicked_at + 1, {get_screen_width() / 2, get_screen_height() / 2});
            return;
        }
        // The epilogue's text, then the closing story's: each is skipped by a click on it.
        dialog *text = dialog_with_item(STORY_TEXT);
        if (!settled(text)) {
            *on_screen = 0;
            return;
        }
        if (*on_screen == 0) seen.push_back(text->background_picture == 'epil' ? "epilogue" : "story");
        click_at(*on_screen, 1, item_point(text, STORY_TEXT));
        (*on_screen)++;
    };
    run_epilogue();
    // The epilogue loads its sound.
    EXPECT_NE(find_definition_index(&sound_definitions, 'pean'), NONE);
    EXPECT_EQ(seen, (std::vector<std::string>{"epilogue", "story", "credits"}));
    expect_near(credits_shown, credits_expected, "the first credits page's corner");
    // A page stays 390 ticks (thirteen seconds); the click ended them at once.
    ASSERT_GE(credits_clicked_at, 0);
    EXPECT_LT(passes - credits_clicked_at, 40);
    EXPECT_EQ(get_first_dialog(), nullptr);
}

}  // namespace
