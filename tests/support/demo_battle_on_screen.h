// A suite that draws the demo battle's games as a player sees them: a map of
// the demo data set started as a local game, its world drawn through OpenGL
// the way the shell draws it and each frame read back for the test to look at.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "support/demo_battle_suite.h"
#include "support/drawn_frame.h"
#include "support/world_picture.h"

class DemoBattleOnScreen : public DemoBattleSuite {
public:
    // The map started as a local game, with a screen to draw it on.
    void start(tag mesh)
    {
        clear_error();
        std::string failure;
        ASSERT_EQ(start_scripted_game(make_scripted_setup(game_kind_local, mesh, DEMO_BATTLE_SEED, 2, 0), &failure),
            scripted_game_started)
            << failure;
        ASSERT_TRUE(can_draw_world_frames()) << "the offscreen screen has no OpenGL context";
    }
    // One frame covering `ticks`, as the shell draws it, read back before its end.
    static world_picture draw(i16 ticks)
    {
        world_picture drawn = draw_and_read_world_frame(ticks);
        EXPECT_TRUE(drawn.world_drawn) << "the world was not drawn";
        EXPECT_TRUE(drawn.read_back);
        return drawn;
    }
    // Where a world point shows in the last frame; false off the picture.
    static bool on_screen(const world_point3d &point, const world_picture &drawn, i32 *x, i32 *y)
    {
        return world_point_on_picture(point, drawn, x, y);
    }
};
