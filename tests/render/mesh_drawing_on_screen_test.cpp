// The ground of the Ashford battle as a player sees it: the demo data set
// built by the kit, the battle played to a fixed tick, and the world drawn
// into the offscreen screen and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "interface/observer.h"
#include "support/demo_battle.h"
#include "support/demo_battle_suite.h"
#include "support/demo_on_screen.h"
#include "support/drawn_frame.h"
#include "support/scripted_game.h"
#include "support/sdl_driver.h"

namespace {

using GroundOnScreen = DemoBattleSuite;

// The world for the camera as the shell draws it, read back.
screen_pixels draw_and_read(const observer_position &camera, const std::string &name)
{
    set_observer_position(&camera);
    bool drawn = false;
    screen_pixels frame = draw_settled_world_frame(&drawn);
    EXPECT_TRUE(drawn);
    keep_screenshot(name);
    return frame;
}

// The standard deviation of the pixels' luminance over a rectangle of the
// screen (from the top-left).
double luminance_spread(const screen_pixels &frame, i32 left, i32 top, i32 right, i32 bottom, double *mean)
{
    double sum = 0, squares = 0;
    i32 count = 0;
    for (i32 y = top; y < bottom; y++)
        for (i32 x = left; x < right; x++) {
            const u32 c = frame.at(x, y);
            const double l = 0.299 * double(c >> 16) + 0.587 * double(c >> 8 & 255) + 0.114 * double(c & 255);
            sum += l, squares += l * l, count++;
        }
    *mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - *mean * *mean));
}

// Five seconds into the battle, the camera over the meadow south of the
// southern host, looking north: no soldier, tree or track in the lower middle
// of the view, only grass. Drawn with one flat colour to a subsection, as the
// demo's ground was, that grass varied only with the light over the gentle
// rise and JPEG's ripples: a spread of luminance of 1.7. The painted meadow's
// patches and blades spread it about 9.5. A spread above 4, more than twice
// the flat ground's, is what a player sees as grain and not as one colour.
TEST_F(GroundOnScreen, the_meadow_of_the_battle_shows_its_grain)
{
    ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    size_t next_order = 0;
    play_demo_battle(150, 5, &next_order);
    ASSERT_EQ(game_globals->game_time, 150u);

    const observer_position camera = {100 * 512, 22 * 512, 16384, 0};
    const screen_pixels frame = draw_and_read(camera, "ground_meadow");
    ASSERT_GT(frame.width, 0);
    const i32 w = frame.width, h = frame.height;
    double mean = 0;
    const double spread = luminance_spread(frame, w / 4, h * 5 / 8, w * 3 / 4, h * 7 / 8, &mean);
    // Grass, neither black nor washed out.
    EXPECT_GT(mean, 40.0);
    EXPECT_LT(mean, 200.0);
    EXPECT_GT(spread, 4.0) << "the meadow is one flat colour (mean luminance " << mean << ")";
    const u32 middle = frame.at(w / 2, h * 3 / 4);
    EXPECT_GT(i32(middle >> 8 & 255), i32(middle & 255)) << "the meadow is not green";
}

// ---------------------------------------------------------------- where subsections meet

// The summed colour difference between pixel columns x and x + 1 over the
// rows from `top` down.
i64 column_step(const screen_pixels &frame, i32 x, i32 top)
{
    i64 sum = 0;
    for (i32 y = top; y < frame.height; y++) {
        const u32 a = frame.at(x, y), b = frame.at(x + 1, y);
        for (i32 shift = 0; shift <= 16; shift += 8) sum += std::abs(i32(a >> shift & 255) - i32(b >> shift & 255));
    }
    return sum;
}

// The camera on the edge between two columns of subsections, looking along
// it: the edge runs down the middle of the picture, between its two centre
// columns. Over the lower half (the near ground, where a texel spans many
// pixels) the colour changes across the edge as much as between any other
// two columns beside it. Drawn from each subsection's own texture with its
// edge at the texture's edge, the last half texel of one and the first of the
// next held their colours and jumped between them at the edge: five times the
// change beside it. Off the edge, the same ground shows no such column.
TEST_F(GroundOnScreen, neighbouring_subsections_meet_without_a_step)
{
    ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    ASSERT_TRUE(start_test_game(demo_battle_setup()));
    size_t next_order = 0;
    play_demo_battle(150, 5, &next_order);
    struct edge_case {
        i32 x, y;
        const char *what;
    } cases[] = {
        {6 * 8192, 22 * 512, "the meadow south of the host, between subsection columns 5 and 6"},
        {10 * 8192, 22 * 512, "between subsection columns 9 and 10"},
        {6 * 8192 + 256, 22 * 512, "half a cell off the edge"},
    };
    for (const edge_case &c : cases) {
        const observer_position camera = {c.x, c.y, 16384, 0};
        const screen_pixels frame = draw_and_read(camera, "ground_edge_" + std::to_string(c.x));
        ASSERT_GT(frame.width, 16);
        const i32 middle = frame.width / 2, top = frame.height / 2;
        const i64 across = column_step(frame, middle - 1, top);
        i64 beside = 0;
        for (i32 x = middle - 6; x < middle + 6; x++)
            if (x != middle - 1) beside = std::max(beside, column_step(frame, x, top));
        // A quarter over the largest change beside: what the rows' own
        // variety gives, far below a jump.
        EXPECT_LE(across * 4, beside * 5) << c.what << ": a step of " << across << " across, at most " << beside
                                          << " beside";
    }
}

}  // namespace
