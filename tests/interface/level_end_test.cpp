/*
 * Drives the end-of-level screen and the closing story to their end by hand and checks which shell
 * state is asked for next, which levels count as unlocked and how many frames went by. A fixture
 * first mounts its tags, then loads the preferences and puts run_one_frame in place of the
 * dialogs' shell pass, so a screen that waits in that pass moves forward one counted frame at a
 * time. The pass pointer, frames_run and the shell's state are global, so they are set afresh for
 * each test and the pointer is put back afterwards.
 */
#include "interface/epilogue.h"

#include "core/game_data.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "interface/game_preferences.h"
#include "kit/jpeg_source.h"
#include "support/dialog_fixture.h"
#include "support/demo_valley.h"
#include "support/test_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char *LEVEL_END_SCREEN = "rectangle top 0 left 0 bottom 480 right 640\n"
                               "item 'butt' id 1 top 400 left 20 bottom 428 right 140 text \"Quit\"\n"
                               "item 'butt' id 3 top 400 left 180 bottom 428 right 300 text \"Retry\"\n"
                               "item 'butt' id 4 top 400 left 340 bottom 428 right 460 text \"Continue\"\n"
                               "item 'prol' id 2222 top 40 left 40 bottom 380 right 600\n";

// The tag's name is "pic " followed by the four bytes of the code, highest first, so 'winp' is
// named "pic winp". A failed build is reported with EXPECT because a fatal ASSERT cannot be used
// in a function that returns a value.
kit_tag picture_tag(tag code)
{
    const char name[] = {'p', 'i', 'c', ' ', char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    kit_tag result = make_kit_tag('jpeg', name, {}, code, 1);
    // Pictures are colour streams, as the game shows them.
    std::string source = "P3\n2 2\n255\n0 0 0 64 64 64\n128 128 128 255 255 255\n", problem;
    EXPECT_TRUE(kit_build_jpeg(std::vector<u8>(source.begin(), source.end()), ".", &result, &problem)) << problem;
    return result;
}

kit_tag level(tag code, const std::string &header)
{
    // The mesh builder signals failure by leaving the tag's data empty and explaining itself in
    // problem, hence the check on data below.
    std::string problem;
    const char name[] = {'l', 'e', 'v', 'e', 'l', ' ', char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    kit_tag mesh = make_test_mesh_tag(code, name, header, &problem);
    EXPECT_FALSE(mesh.data.empty()) << problem;
    return mesh;
}

// Global because the shell pass is a plain function pointer and can carry no state of its own.
u32 frames_run;
i32 run_one_frame()
{
    frames_run++;
    dialog_test_frame++;
    draw_dialog_bitmaps();
    update_dialog_animations();
    // From the 1001st frame on, the pass asks for the quit state, a way out for a screen that
    // would otherwise go on waiting.
    if (frames_run > 1000) shell_set_next_state(shell_state_quit);
    return 0;
}

// The screens over the fixture's tags, the dialogs' shell pass one frame
// counted by run_one_frame.
class LevelEndFrames : public ::testing::Test {
protected:
    // Once the fixture's tags are mounted: the stored preferences loaded and
    // the shell's pass made run_one_frame, from a clear shell.
    void run_frames_by_hand()
    {
        load_game_preferences();
        ASSERT_NE(get_game_preferences(), nullptr);
        // Saved only after the preferences check: if that check fails, saved_iterate stays null
        // and TearDown leaves the shell's pointer alone.
        saved_iterate = dialog_shell_iterate;
        dialog_shell_iterate = run_one_frame;
        frames_run = 0;
        shell_clear_globals();
    }
    void TearDown() override
    {
        if (saved_iterate) dialog_shell_iterate = saved_iterate;
        fixture.reset();
    }
    std::unique_ptr<dialog_fixture> fixture;
    i32 (*saved_iterate)() = nullptr;
};

class LevelEnd : public LevelEndFrames {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{
            make_dialog_tag('insu', LEVEL_END_SCREEN),
            make_dialog_tag('diba', "rectangle top 0 left 0 bottom 480 right 640\n"),
            make_dialog_tag('inge', "rectangle top 0 left 0 bottom 480 right 640\n"
                                    "item 'prol' id 1 top 120 left 40 bottom 480 right 600\n"),
            make_kit_text_tag('text', "won", "The valley is yours.", 'wint'),
            level('lv01', "header next_level_tag 'lv02' reached_level_tag 'lv02' success_picture_tag 'winp'\n"
                          "header success_text_tag 'wint' failure_picture_tag 'losp' success_music_name \"won\"\n"),
            level('lv02', "header reached_level_tag 0\n"),
            level('nopi', "header next_level_tag 'lv02' reached_level_tag none\n"),
            level('00tr', "header next_level_tag 'lv02'\n")});
        ASSERT_TRUE(fixture->mounted);
        std::string error;
        // The pictures go into a second tag file, written after the fixture has already mounted
        // its folder, so the folder is mounted again below.
        ASSERT_TRUE(fixture->folder->write_monolithic("tags/small.tag", 3, {picture_tag('winp'), picture_tag('losp')},
                                                       &error)) << error;
        ASSERT_TRUE(fixture->folder->mount());
        // A fatal failure inside a helper returns only from the helper; this wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(run_frames_by_hand());
    }
};

TEST_F(LevelEnd, WithoutAPictureTheNextLevelFollowsAndEmptyReachedLevelsAreNotStored)
{
    set_epilogue_state(1);
    run_level_end_screen('nopi');
    // 'nopi' names no success picture, so the screen must finish without a single shell pass.
    EXPECT_EQ(frames_run, 0u);
    EXPECT_FALSE(is_level_unlocked(NONE_TAG));
    EXPECT_EQ(shell_pending_state(), shell_state_new_local_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, tag('lv02'));

    // The last level: no next level, the epilogue (nothing of it here) and the menu.
    shell_clear_globals();
    run_level_end_screen('lv02');
    EXPECT_FALSE(is_level_unlocked(0));
    EXPECT_EQ(shell_pending_state(), shell_state_main_menu);
    const game_preferences *preferences = get_game_preferences();
    // Both empty values, 0 and NONE_TAG, are looked for in the whole stored list, since asking
    // is_level_unlocked alone would not show a stray entry.
    for (i16 i = 0; i < preferences->level_count; i++) {
        EXPECT_NE(preferences->levels[i], 0u);
        EXPECT_NE(preferences->levels[i], NONE_TAG);
    }
}

TEST_F(LevelEnd, TheTrainingLevelAndUnknownLevelsGoStraightToTheMenu)
{
    // '00tr' does name a next level, 'lv02', and must still end at the menu; 'gone' has no tag in
    // the fixture. frames_run is not reset between the two, so the zero covers both runs.
    for (tag code : {tag('00tr'), tag('gone')}) {
        shell_clear_globals();
        set_epilogue_state(1);
        run_level_end_screen(code);
        EXPECT_EQ(frames_run, 0u);
        EXPECT_EQ(shell_pending_state(), shell_state_main_menu);
    }
}

}  // namespace

namespace {

// The demo data set: Ashford won leads on to the demo valley, and the closing story.
class DemoLevelEnd : public LevelEndFrames {
protected:
    void SetUp() override
    {
        fixture = std::make_unique<dialog_fixture>(std::vector<kit_tag>{});
        ASSERT_TRUE(fixture->mounted);
        std::string error;
        ASSERT_TRUE(build_demo_kit(fixture->folder.get(), &error)) << error;
        ASSERT_NO_FATAL_FAILURE(run_frames_by_hand());
    }
};

TEST_F(DemoLevelEnd, TheClosingStoryShowsItsPictureForNinetyTicksAndEndsAtTheShortLine)
{
    play_story_sequence('cx15');
    // 158 frames exactly: a story that lingers or stops one frame early fails here.
    EXPECT_EQ(frames_run, 60u + 90u + 8u);
    EXPECT_EQ(get_first_dialog(), nullptr);
}

}  // namespace
