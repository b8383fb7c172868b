#include "sound/movies.h"

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "foundation/string_lists.h"
#include "interface/game_preferences.h"
#include "foundation/tag_files.h"
#include "kit/media_files.h"
#include "platform/media_libraries.h"
#include "render/screen.h"
#include "sound/movie_decoder.h"
#include "sound/sound_driver.h"
#include "support/demo_data.h"
#include "support/sdl_driver.h"
#include "support/tag_folder.h"
#include "support/waiting.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

bool is_tile_size(i32 n)
{
    return n == 16 || n == 32 || n == 64 || n == 128 || n == 256;
}

i32 count_of(const std::string &text, const std::string &what)
{
    i32 n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} // namespace

TEST(movie_frame, tiles_of_16_to_256_cover_the_rounded_frame_once)
{
    const struct {
        i32 width, height, rounded_width, rounded_height;
    } cases[] = {{320, 240, 320, 240}, {300, 200, 304, 208}, {1, 1, 16, 16}, {2048, 2048, 2048, 2048},
        {17, 1000, 32, 1008}, {2047, 33, 2048, 48}};
    for (const auto &c : cases) {
        const movie_frame_plan plan = plan_movie_frame(c.width, c.height, 640, 480);
        ASSERT_EQ(plan.rounded_width, c.rounded_width) << c.width;
        ASSERT_EQ(plan.rounded_height, c.rounded_height) << c.height;
        // Every 16 x 16 cell of the rounded frame lies in exactly one tile.
        const i32 columns = plan.rounded_width / 16, rows = plan.rounded_height / 16;
        std::vector<i32> covered(std::size_t(columns * rows), 0);
        for (const movie_tile_rect &tile : plan.tiles) {
            EXPECT_TRUE(is_tile_size(tile.width) && is_tile_size(tile.height)) << tile.width << "x" << tile.height;
            ASSERT_LE(tile.x + tile.width, plan.rounded_width);
            ASSERT_LE(tile.y + tile.height, plan.rounded_height);
            for (i32 y = tile.y / 16; y < (tile.y + tile.height) / 16; y++)
                for (i32 x = tile.x / 16; x < (tile.x + tile.width) / 16; x++) covered[std::size_t(y * columns + x)]++;
        }
        for (i32 n : covered) ASSERT_EQ(n, 1) << c.width << "x" << c.height;
    }
}

TEST(movie_frame, a_320_by_240_movie_takes_the_largest_tiles_row_by_row)
{
    const movie_frame_plan plan = plan_movie_frame(320, 240, 640, 480);
    const std::vector<std::vector<i32>> expected = {{0, 0, 256, 128}, {256, 0, 64, 128}, {0, 128, 256, 64},
        {256, 128, 64, 64}, {0, 192, 256, 32}, {256, 192, 64, 32}, {0, 224, 256, 16}, {256, 224, 64, 16}};
    ASSERT_EQ(plan.tiles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        const movie_tile_rect &t = plan.tiles[i];
        EXPECT_EQ((std::vector<i32> {t.x, t.y, t.width, t.height}), expected[i]) << i;
    }
}

TEST(movie_frame, the_unrounded_movie_is_scaled_to_fit_and_centred)
{
    const struct {
        i32 width, height, screen_width, screen_height;
        float scale, x_offset, y_offset;
    } cases[] = {
        {320, 240, 640, 480, 2.0f, 0.0f, 0.0f},
        {300, 200, 640, 480, 640.0f / 300.0f, 0.0f, (480.0f - 200.0f * 640.0f / 300.0f) / 2.0f},
        {640, 240, 640, 480, 1.0f, 0.0f, 120.0f},
        {100, 400, 640, 480, 1.2f, 260.0f, 0.0f},
    };
    for (const auto &c : cases) {
        const movie_frame_plan plan = plan_movie_frame(c.width, c.height, c.screen_width, c.screen_height);
        EXPECT_FLOAT_EQ(plan.scale, c.scale) << c.width << "x" << c.height;
        EXPECT_NEAR(plan.x_offset, c.x_offset, 1e-3) << c.width << "x" << c.height;
        EXPECT_NEAR(plan.y_offset, c.y_offset, 1e-3) << c.width << "x" << c.height;
    }
    EXPECT_TRUE(plan_movie_frame(0, 240, 640, 480).tiles.empty());
}

TEST(movie_language, the_locl_word_chooses_a_code_and_the_code_its_text_tracks)
{
    const struct {
        const char *word;
        i32 code;
    } words[] = {{"french", 1}, {"german", 2}, {"italian", 3}, {"spanish", 6}, {"english", 0}, {"French", 0},
        {"", 0}, {nullptr, 0}};
    for (const auto &w : words) EXPECT_EQ(movie_language_code(w.word), w.code) << (w.word ? w.word : "null");

    const struct {
        i32 code;
        const char *language;
        bool matches;
    } tracks[] = {{1, "fra", true}, {1, "fre", true}, {2, "deu", true}, {2, "ger", true}, {3, "ita", true},
        {6, "spa", true}, {1, "deu", false}, {2, "fra", false}, {0, "eng", false}, {0, "", false},
        {6, "es", false}, {4, "fra", false}};
    for (const auto &t : tracks) EXPECT_EQ(movie_language_matches(t.code, t.language), t.matches) << t.code << t.language;
}

TEST(approach_value, moves_toward_the_target_without_passing_it)
{
    const struct {
        i32 value, target, step, expected;
    } cases[] = {{0, 10, 3, 3}, {9, 10, 3, 10}, {10, 0, 4, 6}, {2, 0, 4, 0}, {5, 5, 4, 5},
        // A negative step moves nothing; sums that pass 32 bits stop at the target.
        {0, 10, -3, 0}, {INT_MAX - 1, INT_MAX, INT_MAX, INT_MAX}, {INT_MIN + 1, INT_MIN, INT_MAX, INT_MIN},
        {INT_MIN, INT_MAX, INT_MAX, -1}};
    for (const auto &c : cases) {
        i32 value = c.value;
        approach_value(&value, c.target, c.step);
        EXPECT_EQ(value, c.expected) << c.value << " -> " << c.target << " by " << c.step;
    }
}

TEST(movie_text, markup_goes_and_line_breaks_stay)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {{"Bonjour", "Bonjour"}, {"{\\i1}Bonjour{\\i0}", "Bonjour"}, {"one\\Ntwo", "one\ntwo"},
        {"one\\ntwo\r", "one\ntwo"}, {"open { never closed", "open { never closed"}, {"{}", ""}, {"", ""}};
    for (const auto &c : cases) {
        char out[MOVIE_TEXT_SIZE];
        clean_movie_text(c.text, out, i32(sizeof(out)));
        EXPECT_STREQ(out, c.expected) << c.text;
    }
    // At most 255 bytes, never half a character.
    std::string long_text(254, 'a');
    long_text += "\xc3\xa9\xc3\xa9";
    char out[MOVIE_TEXT_SIZE];
    clean_movie_text(long_text.c_str(), out, i32(sizeof(out)));
    EXPECT_EQ(std::string(out), std::string(254, 'a'));
}

TEST(movie_player, with_no_movie_open_everything_answers_at_once)
{
    EXPECT_EQ(update_movie(), 1);
    EXPECT_EQ(is_movie_done(), 1);
    EXPECT_EQ(draw_movie_frame(), 0);
    EXPECT_FALSE(movie_window_active());
    EXPECT_FALSE(movie_asks_for_frame());
    EXPECT_EQ(movie_window_proc(movie_message_key_down), 0);
    stop_movie();
    fade_out_movie();
    EXPECT_EQ(update_movie(), 1);
}

TEST(movie_player, the_level_leaves_the_master_volume_alone)
{
    set_movie_volume(128);
    set_movie_level(0.2f);
    set_movie_level(0.2f);
    EXPECT_FLOAT_EQ(get_movie_sound_scale(), 0.5f);
    set_movie_volume(400);
    EXPECT_FLOAT_EQ(get_movie_sound_scale(), 1.0f);
    set_movie_volume(256);
}

TEST(movie_player, a_missing_movie_is_looked_for_twice_and_plays_nothing)
{
    temporary_tag_folder folder("kest-movies");
    ASSERT_TRUE(folder.mount()) << folder.log();
    EXPECT_EQ(play_movie("\\movies\\intro.mov", MOVIE_SKIPPABLE, false, false), 0);
    const std::string log = folder.log();
    EXPECT_EQ(count_of(log, "qt: trying '"), 2) << log;
    EXPECT_EQ(count_of(log, "intro.mov'"), 3) << log;
    EXPECT_EQ(count_of(log, "qt: unable to open requested movie '\\movies\\intro.mov'."), 1) << log;
    EXPECT_EQ(is_movie_done(), 1);
    EXPECT_FALSE(movie_window_active());
    // No path at all tries nothing.
    EXPECT_EQ(play_movie("", MOVIE_BACKGROUND, true, true), 0);
    EXPECT_EQ(count_of(folder.log(), "qt: trying"), 2);
}

// Title music with no audio device to play it: nothing plays, and the
// decoder's libraries (a quarter of the menu's memory) are never loaded for
// it. In a fresh process, as the device is chosen once at start-up and any
// movie before would have loaded the libraries.
[[noreturn]] void play_title_music_without_a_device()
{
    setenv("SDL_AUDIODRIVER", "no such driver", 1);
    temporary_tag_folder folder("kest-silent-music");
    std::filesystem::create_directories(folder.root / "movies");
    std::string problem;
    const bool written = kit_write_music_text("tempo 120\nvoice lead square volume 0.8 sustain 1 release 0.01\n"
                                              "notes lead A4:2\nlength 1\n",
        folder.root.string(), (folder.root / "movies" / "tit1.mp3").string(), &problem);
    if (!written || !folder.mount()) std::exit(2);
    if (initialize_sound_driver() || sound_device_is_open()) std::exit(3);
    const i32 played = play_movie("\\movies\\tit1.mp3", MOVIE_BACKGROUND, true, true);
    update_movie();
    const bool loaded = media_libraries_loaded();
    stop_movie();
    std::exit(played == 0 && !loaded ? 0 : 4);
}

TEST(movie_player, title_music_without_an_audio_device_loads_no_decoder_libraries)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(play_title_music_without_a_device(), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ playing real files

namespace {

// Four bars, in one order for two seconds and reversed for the next two.
const char BARS_MOVIE[] = R"(size 320 240
rate 15
length 4
scene 0 2
  shape rect 80 240 colour 255 0 0 from 40 120
  shape rect 80 240 colour 0 255 0 from 120 120
  shape rect 80 240 colour 0 0 255 from 200 120
  shape rect 80 240 colour 255 255 255 from 280 120
scene 2 4
  shape rect 80 240 colour 255 255 255 from 40 120
  shape rect 80 240 colour 0 0 255 from 120 120
  shape rect 80 240 colour 0 255 0 from 200 120
  shape rect 80 240 colour 255 0 0 from 280 120
)";

const char WHITE_MOVIE[] = R"(size 300 200
rate 15
length 1
scene 0 1
  fill 255 255 255
)";

const char SUBTITLED_MOVIE[] = R"(size 320 240
rate 15
length 2
scene 0 2
  fill 0 0 96
text eng
cue 0 2 "Hello there"
text fra
cue 0 2 "Bonjour"
)";

// A tone of about a second.
const char TONE_MUSIC[] = R"(tempo 120
voice lead square volume 0.8 sustain 1 release 0.01
notes lead A4:2
length 1
)";

const char SHORT_INTRO[] = R"(size 160 120
rate 15
length 1
scene 0 1
  fill 0 128 0
)";

using clock_type = std::chrono::steady_clock;

// What the screen shows once every command so far has run.
screen_pixels read_frame()
{
    glFinish();
    return read_screen_pixels();
}

bool near_colour(const u8 *pixel, i32 r, i32 g, i32 b, i32 tolerance = 48)
{
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

std::string describe(const u8 *pixel)
{
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

// Keeps a background movie going, as the shell's frames do, for the time given.
void run_background_for(double seconds)
{
    const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < end) {
        update_movie();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double capture_rms(double seconds)
{
    std::vector<i16> out(std::size_t(SOUND_CAPTURE_FRAMES) * 2);
    const i32 frames = copy_sound_capture(out.data(), i32(seconds * 22050));
    double sum = 0;
    for (i32 i = 0; i < frames * 2; i++) sum += double(out[std::size_t(i)]) * out[std::size_t(i)];
    return frames > 0 ? std::sqrt(sum / (frames * 2.0)) : 0.0;
}

temporary_tag_folder *playback_folder = nullptr;

void write_media(bool movie, const char *name, const char *source)
{
    std::string problem;
    const std::string path = (playback_folder->root / "movies" / name).string();
    const bool ok = movie ? kit_write_movie_text(source, playback_folder->root.string(), path, &problem)
                          : kit_write_music_text(source, playback_folder->root.string(), path, &problem);
    ASSERT_TRUE(ok) << name << ": " << problem;
}

void set_locl(const char *word)
{
    // The list is read once loaded: drop it so that the new word is read.
    if (find_tag('stli', 'locl') != NONE) delete_string_list(get_string_list('locl'));
    std::string error;
    ASSERT_TRUE(playback_folder->write_local({make_kit_text_tag('stli', "locl", std::string(word) + "\n", 'locl')}, &error))
        << error;
    ASSERT_TRUE(playback_folder->mount());
    const i16 list = get_string_list('locl');
    ASSERT_GE(list, 0);
    ASSERT_STREQ(get_string_from_list(list, 0), word);
}

} // namespace

class MoviePlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        playback_folder = new temporary_tag_folder("kest-movie-playback");
        std::string error;
        ASSERT_TRUE(write_demo_data(playback_folder->root.string(), &error)) << error;
        std::filesystem::create_directories(playback_folder->root / "movies");
        write_media(true, "bars.mov", BARS_MOVIE);
        write_media(true, "white.mov", WHITE_MOVIE);
        write_media(true, "text.mov", SUBTITLED_MOVIE);
        write_media(false, "tone.mp3", TONE_MUSIC);
        // What the shell plays.
        write_media(true, "intro.mov", SHORT_INTRO);
        for (const char *title : {"tit1.mp3", "tit2.mp3", "tit3.mp3"}) write_media(false, title, TONE_MUSIC);
        ASSERT_TRUE(playback_folder->mount());
        register_custom_control_types();
        initialize_kest();
        // As the shell does before the intro: the string lists are read in a map's context.
        ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
        ASSERT_EQ(get_screen_width(), 640);
        ASSERT_EQ(get_screen_height(), 480);
        ASSERT_TRUE(initialize_sound_driver());
        // The shell sits in the menu, as when a player starts a movie from there.
        game_preferences *preferences = get_game_preferences();
        ASSERT_NE(preferences, nullptr);
        preferences->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        ASSERT_EQ(game_globals->shell_state, shell_state_main_menu);
        stop_movie();
    }
    static void TearDownTestSuite()
    {
        stop_movie();
        delete playback_folder;
        playback_folder = nullptr;
    }
    void TearDown() override
    {
        stop_movie();
        set_movie_volume(256);
    }
};

TEST_F(MoviePlayback, frames_show_the_bars_where_the_scale_puts_them_as_time_passes)
{
    ASSERT_EQ(play_movie("\\movies\\bars.mov", MOVIE_BACKGROUND, false, false), 1);
    EXPECT_TRUE(movie_window_active());
    EXPECT_TRUE(movie_asks_for_frame());
    const i32 first[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // A second into each scene, with a second to spare either way on a busy machine.
    for (i32 second = 0; second < 2; second++) {
        run_background_for(second == 0 ? 1.0 : 2.0);
        ASSERT_EQ(draw_movie_frame(), 1);
        const screen_pixels frame = read_frame();
        // Bar i's middle is at x = 40 + 80 i in the movie, twice that on the screen.
        for (i32 bar = 0; bar < 4; bar++) {
            const i32 *c = first[second == 0 ? bar : 3 - bar];
            for (i32 y : {20, 240, 460}) {
                const u8 *pixel = frame.pixel(2 * (40 + 80 * bar), y);
                EXPECT_TRUE(near_colour(pixel, c[0], c[1], c[2])) << "second " << second << " bar " << bar << " y " << y
                                                                  << ": " << describe(pixel);
            }
        }
    }
    run_background_for(1.5);
    EXPECT_EQ(is_movie_done(), 1);
}

TEST_F(MoviePlayback, a_300_by_200_movie_shows_black_in_its_rounded_margin)
{
    ASSERT_EQ(play_movie("\\movies\\white.mov", MOVIE_BACKGROUND, false, false), 1);
    run_background_for(0.3);
    ASSERT_EQ(draw_movie_frame(), 1);
    const screen_pixels frame = read_frame();
    // The box is 640 x 426.7 from y 26.7; the tiles' extra rows reach y 470.4.
    const float scale = 640.0f / 300.0f, top = (480.0f - 200.0f * scale) / 2.0f;
    const i32 box_bottom = i32(top + 200.0f * scale);
    for (i32 x : {10, 320, 630}) {
        EXPECT_TRUE(near_colour(frame.pixel(x, 240), 255, 255, 255)) << x << ": " << describe(frame.pixel(x, 240));
        EXPECT_TRUE(near_colour(frame.pixel(x, box_bottom - 4), 255, 255, 255)) << describe(frame.pixel(x, box_bottom - 4));
        EXPECT_TRUE(near_colour(frame.pixel(x, box_bottom + 6), 0, 0, 0, 8)) << describe(frame.pixel(x, box_bottom + 6));
        EXPECT_TRUE(near_colour(frame.pixel(x, 475), 0, 0, 0, 8)) << describe(frame.pixel(x, 475));
        EXPECT_TRUE(near_colour(frame.pixel(x, 10), 0, 0, 0, 8)) << describe(frame.pixel(x, 10));
    }
}

TEST_F(MoviePlayback, the_locl_language_chooses_the_subtitles)
{
    struct language_case {
        const char *word;
        bool text_shows;
    };
    for (const language_case &c : {language_case {"french", true}, language_case {"english", false}}) {
        set_locl(c.word);
        ASSERT_EQ(play_movie("\\movies\\text.mov", MOVIE_BACKGROUND, false, false), 1);
        run_background_for(0.5);
        ASSERT_EQ(draw_movie_frame(), 1);
        const screen_pixels frame = read_frame();
        // The lower sixth of the box: movie rows 200..240, screen rows 400..480.
        // The picture is dark blue there: light pixels are the text, black ones its shadow.
        i32 white = 0, black = 0;
        for (i32 y = 400; y < 480; y++)
            for (i32 x = 0; x < 640; x++) {
                const u8 *pixel = frame.pixel(x, y);
                white += std::min({pixel[0], pixel[1], pixel[2]}) >= 160;
                black += near_colour(pixel, 0, 0, 0, 16);
            }
        if (c.text_shows) {
            EXPECT_GT(white, 50) << c.word;
            EXPECT_GT(black, 20) << c.word << ": the shadow";
        } else {
            EXPECT_EQ(white, 0) << c.word;
            EXPECT_EQ(black, 0) << c.word;
        }
        // Above the band the picture is untouched.
        for (i32 y = 0; y < 390; y += 13)
            for (i32 x = 0; x < 640; x += 17)
                ASSERT_TRUE(near_colour(frame.pixel(x, y), 0, 0, 96, 24)) << x << "," << y << ": " << describe(frame.pixel(x, y));
        stop_movie();
    }
    set_locl("english");
}

TEST_F(MoviePlayback, a_key_skips_a_skippable_modal_movie_within_two_frames)
{
    for (u32 flags : {MOVIE_SKIPPABLE, 0u}) {
        std::atomic<u32> pushed_at {0};
        std::atomic<bool> done {false};
        std::thread presser([&] {
            while (!done.load() && get_movie_frames_drawn() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (done.load()) return;
            SDL_Event event = {};
            event.type = SDL_KEYDOWN;
            event.key.state = SDL_PRESSED;
            event.key.keysym.scancode = SDL_SCANCODE_SPACE;
            event.key.keysym.sym = SDLK_SPACE;
            pushed_at.store(get_movie_frames_drawn());
            SDL_PushEvent(&event);
        });
        const auto start = clock_type::now();
        EXPECT_EQ(play_movie("\\movies\\bars.mov", flags, false, false), 1);
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        done.store(true);
        presser.join();
        const u32 drawn = get_movie_frames_drawn();
        ASSERT_GT(pushed_at.load(), 0u) << flags;
        EXPECT_FALSE(movie_window_active());
        if (flags & MOVIE_SKIPPABLE) {
            EXPECT_LE(drawn - pushed_at.load(), 2u) << "frames drawn after the key";
        } else {
            // It played on to its end: its last picture, a fifteenth of a
            // second before its 4 s, was taken after the key. How many frames
            // the shell drew meanwhile is the machine's speed, not the movie's.
            EXPECT_GE(seconds, 3.9);
            EXPECT_GT(drawn, pushed_at.load()) << "frames drawn after the key";
            EXPECT_GE(get_movie_last_picture_time(), 4.0 - 1.5 / 15.0);
        }
    }
}

TEST_F(MoviePlayback, background_music_follows_level_master_volume_and_fade)
{
    ASSERT_EQ(play_movie("\\movies\\tone.mp3", MOVIE_BACKGROUND, true, true), 1);
    EXPECT_FALSE(movie_window_active());
    EXPECT_EQ(draw_movie_frame(), 0);
    run_background_for(0.6);
    EXPECT_GT(capture_rms(0.3), 1000.0) << "at level 1";

    set_movie_level(0.2f);
    EXPECT_EQ(get_movie_stream_gain(), 51);
    set_movie_level(0.2f);
    EXPECT_EQ(get_movie_stream_gain(), 51);
    set_movie_volume(0);
    EXPECT_EQ(get_movie_stream_gain(), 0);
    run_background_for(0.8);
    EXPECT_EQ(capture_rms(0.3), 0.0) << "at master 0";
    set_movie_volume(256);
    set_movie_level(1.0f);
    run_background_for(0.8);
    EXPECT_GT(capture_rms(0.3), 1000.0);

    // The fade starts where the volume is, never louder, and ends within 100 updates.
    set_movie_level(0.2f);
    fade_out_movie();
    EXPECT_EQ(update_movie(), 0);
    EXPECT_EQ(get_movie_stream_gain(), 50) << "0.99 of a fifth";
    i32 updates = 1, last_gain = get_movie_stream_gain();
    while (update_movie() == 0 && updates < 200) {
        updates++;
        EXPECT_LE(get_movie_stream_gain(), last_gain);
        last_gain = get_movie_stream_gain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(updates, 100);
    run_background_for(0.8);
    EXPECT_EQ(capture_rms(0.3), 0.0) << "after the fade";
}

TEST_F(MoviePlayback, looping_music_starts_again_past_its_end)
{
    for (bool loop : {true, false}) {
        ASSERT_EQ(play_movie("\\movies\\tone.mp3", MOVIE_BACKGROUND, true, loop), 1);
        run_background_for(2.6);
        if (loop) {
            EXPECT_GT(capture_rms(0.3), 1000.0);
            EXPECT_EQ(is_movie_done(), 0);
        } else {
            EXPECT_EQ(capture_rms(0.3), 0.0);
            EXPECT_EQ(is_movie_done(), 1);
        }
        stop_movie();
    }
}

TEST_F(MoviePlayback, the_menu_plays_a_title_track_and_button_6_the_intro)
{
    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    ASSERT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_EQ(is_movie_done(), 0) << "a title track plays on";
    EXPECT_EQ(get_movie_stream_gain(), 51) << "at a fifth";
    const std::string log = playback_folder->log();
    EXPECT_NE(log.rfind("tit"), std::string::npos);

    // Button 6 plays the intro to its end and comes back to the menu.
    const std::size_t before = playback_folder->log().size();
    main_menu_click(6);
    EXPECT_EQ(is_movie_done(), 1) << "the title track was stopped";
    shell_iterate();
    const std::string after = playback_folder->log().substr(before);
    EXPECT_NE(after.find("intro.mov'"), std::string::npos) << after;
    EXPECT_GT(get_movie_frames_drawn(), 5u);
    shell_iterate();
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_EQ(is_movie_done(), 0) << "the title music is back";

    // Leaving the menu fades the music out: the state it goes to finds it fading.
    static i32 fade_updates;
    static i32 first_gain;
    fade_updates = -1;
    shell_trace = [](const char *step, i32 argument) {
        if (std::strcmp(step, "enter") != 0 || argument != shell_state_end_slideshow) return;
        first_gain = get_movie_stream_gain();
        fade_updates = 0;
        while (update_movie() == 0 && fade_updates < 200) fade_updates++;
    };
    shell_set_next_state(shell_state_end_slideshow);
    shell_iterate();
    shell_trace = nullptr;
    EXPECT_GT(first_gain, 40);
    EXPECT_GE(fade_updates, 50);
    EXPECT_LE(fade_updates, 100);
    // Without pictures the slideshow is over at once: the menu and its music are back.
    EXPECT_EQ(game_globals->shell_state, shell_state_main_menu);
    EXPECT_EQ(is_movie_done(), 0);
}

TEST_F(MoviePlayback, a_file_that_cannot_be_read_to_its_end_ends_the_movie)
{
    // Ten seconds of a moving shape: the end comes from the failure, not from the clock.
    write_media(true, "cut.mov", R"(size 320 240
rate 15
length 10
scene 0 10
  gradient vertical 0 0 0 255 255 255
  shape circle 60 60 colour 255 0 0 from 30 30 to 290 210
)");
    ASSERT_EQ(play_movie("\\movies\\cut.mov", MOVIE_BACKGROUND, false, false), 1);
    run_background_for(0.2);
    EXPECT_EQ(is_movie_done(), 0);
    // The file loses its second half while it plays: the reads past its end fail.
    std::filesystem::resize_file(playback_folder->root / "movies" / "cut.mov",
        std::filesystem::file_size(playback_folder->root / "movies" / "cut.mov") / 2);
    // It ends short of its ten seconds, at the pictures the kept half holds:
    // by where it ended, not by how soon, which a loaded machine decides.
    EXPECT_TRUE(wait_until([] {
        update_movie();
        return is_movie_done() != 0;
    }, std::chrono::seconds(60), std::chrono::milliseconds(10)));
    EXPECT_LT(get_movie_last_picture_time(), 7.0) << "it played on to its end";
    // A modal play of it returns rather than waiting for an end that never comes.
    EXPECT_EQ(play_movie("\\movies\\cut.mov", 0, false, false), 0) << "cut before its index: not a movie";
}
