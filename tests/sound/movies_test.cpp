#include "sound/movies.h"

#include "sound/movie_decoder.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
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
