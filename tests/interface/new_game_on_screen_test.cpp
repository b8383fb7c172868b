// The New screen on the demo data set as a player meets it: the mouse comes as
// SDL events through the input thread, and the shell runs its real passes.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/simple_controls.h"
#include "dialogs/slider.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "interface/interface_definition.h"
#include "interface/map_list.h"
#include "render/screen.h"
#include "support/demo_on_screen.h"
#include "support/drawn_frame.h"
#include "support/input_handover.h"

namespace {

std::vector<tag> listed_maps(dialog *list)
{
    std::vector<tag> maps;
    for (i32 row = 0; row < get_list_item_row_count(list, 666); row++) {
        const void *data = nullptr;
        u16 size = 0;
        if (get_list_item_row(list, 666, row, &data, &size) && size == sizeof(entry_point))
            maps.push_back(static_cast<const entry_point *>(data)->checksum);
    }
    return maps;
}

class NewGameOnScreen : public DemoOnScreen {
protected:
    static void SetUpTestSuite() { start_on_demo_data("kest-new-game-on-screen"); }
    void SetUp() override
    {
        as_a_new_player();
        open_main_menu(false);
    }
    void TearDown() override
    {
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        stop_watching();
    }

    // Clicks New and runs `step` on every pass of the screen's modal run once
    // its dialogs are shown, with the pass count since then. The passes the
    // screen lasted, or -1 when it had to be stopped.
    i32 run_new_game_screen_with(const std::function<void(dialog *list, dialog *details, i32 pass)> &step)
    {
        i32 passes = 0, shown_passes = 0;
        bool stopped = false;
        on_pass = [&] {
            passes++;
            dialog *list = dialog_with_item(666), *details = dialog_with_item(9);
            if (list && details && list->opacity >= list->maximum_opacity && !dialogs_are_animating())
                step(list, details, shown_passes++);
            // Twenty seconds of 30 Hz input at most.
            if (passes > 600 && !stopped) {
                stopped = true;
                shell_set_next_state(shell_state_quit);
            }
        };
        dialog_shell_iterate = shell_pass_with_watcher;
        main_menu_click(1);
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        return stopped ? -1 : passes;
    }

};

// A click at a point on the pass `start` (or, with `times` 2, a double
// click), handed to the game within that pass: the next pass takes it,
// however many input samples a pass lasts on a busy machine.
void click_at(i32 pass, i32 start, SDL_Point at, i32 times = 1)
{
    if (pass == start) click_at_once(at, times);
}

TEST_F(NewGameOnScreen, legendary_ashford_starts_a_local_game_at_difficulty_four)
{
    std::vector<tag> listed;
    i32 slider_before = -1, slider_after = -1;
    i32 passes = run_new_game_screen_with([&](dialog *list, dialog *details, i32 pass) {
        if (pass == 0) {
            listed = listed_maps(list);
            slider_before = get_slider_value(details, 1);
            keep_screenshot("new_game");
        }
        // Pick Ashford's row, move the slider one step right, then Start.
        click_at(pass, 2, item_point(list, 666, 0.5f, 0.03f));
        click_at(pass, 8, item_point(details, 1, 0.97f));
        if (pass == 14) slider_after = get_slider_value(details, 1);
        click_at(pass, 16, item_point(details, 3));
    });
    ASSERT_GT(passes, 0) << "the screen never closed";
    // The demo valley waits until Ashford is won.
    EXPECT_EQ(listed, std::vector<tag>{'ashf'});
    EXPECT_EQ(slider_before, 1);
    EXPECT_EQ(slider_after, 2);
    EXPECT_EQ(get_game_preferences()->difficulty, 4);
    EXPECT_EQ(shell_pending_state(), shell_state_new_local_game);
    const game_setup *setup = get_shell_game_setup();
    EXPECT_EQ(setup->parameters.head.mesh_tag, u32('ashf'));
    EXPECT_EQ(setup->parameters.head.game_kind, game_kind_local);
    EXPECT_EQ(setup->parameters.head.difficulty_level, 4);
}

TEST_F(NewGameOnScreen, a_double_click_on_a_row_starts_its_map)
{
    i32 passes = run_new_game_screen_with([&](dialog *list, dialog *, i32 pass) {
        click_at(pass, 2, item_point(list, 666, 0.5f, 0.03f), 2);
    });
    ASSERT_GT(passes, 0) << "the screen never closed";
    EXPECT_EQ(shell_pending_state(), shell_state_new_local_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));
    EXPECT_EQ(get_game_preferences()->difficulty, 2);
}

TEST_F(NewGameOnScreen, once_ashford_is_won_both_maps_are_listed_and_cancel_returns_to_the_menu)
{
    add_unlocked_level('50vo');
    std::vector<tag> listed;
    i32 passes = run_new_game_screen_with([&](dialog *list, dialog *details, i32 pass) {
        if (pass == 0) listed = listed_maps(list);
        click_at(pass, 2, item_point(details, 2));
    });
    ASSERT_GT(passes, 0) << "the screen never closed";
    EXPECT_EQ(listed, (std::vector<tag>{'ashf', '50vo'}));
    EXPECT_EQ(get_game_preferences()->difficulty, 2);
    EXPECT_EQ(shell_pending_state(), shell_state_main_menu);
    EXPECT_EQ(dialog_with_item(666), nullptr);
}

// Choosing a map, by the keyboard or by a click on its row, leaves the
// difficulty where the player set it.
TEST_F(NewGameOnScreen, choosing_the_demo_valley_leaves_the_difficulty_slider_alone)
{
    add_unlocked_level('50vo');
    struct choice {
        const char *how;
        bool by_key;
    };
    for (const choice &c : {choice{"Down on the list", true}, choice{"a click on its row", false}}) {
        SCOPED_TRACE(c.how);
        std::vector<i32> slider;
        std::vector<u32> chosen;
        i32 row_height = 0;
        const i32 passes = run_new_game_screen_with([&](dialog *list, dialog *details, i32 pass) {
            const list_box *box = get_list_item_box(list, 666);
            if (pass == 0 && box && box->row_count > 1) row_height = box->rows[1].top - box->rows[0].top;
            const SDL_Point first_row = item_point(list, 666, 0.5f, 0.03f);
            click_at(pass, 2, first_row);
            if (c.by_key) {
                if (pass == 8) push_key(SDL_SCANCODE_DOWN, true);
                if (pass == 10) push_key(SDL_SCANCODE_DOWN, false);
            } else {
                click_at(pass, 8, {first_row.x, first_row.y + row_height});
            }
            if (pass >= 2 && pass <= 20) {
                slider.push_back(get_slider_value(details, 1));
                chosen.push_back(get_map_list_checksum(list, 666));
            }
            click_at(pass, 22, item_point(details, 2));
        });
        ASSERT_GT(passes, 0) << "the screen never closed";
        ASSERT_FALSE(chosen.empty());
        EXPECT_EQ(chosen.back(), u32('50vo'));
        EXPECT_EQ(slider, std::vector<i32>(slider.size(), 1)) << "the middle difficulty throughout";
        open_main_menu(false);
    }
}

// The screen of that size from now on, as a player who chose it in the
// options: the shell keeps the preferred mode over its changes of state.
bool prefer_screen_size(i16 width, i16 height)
{
    for (i16 mode = 0; const display_mode *entry = get_display_mode_entry(0, mode); mode++) {
        if (entry->width != width || entry->height != height) continue;
        screen_preference_data preferences = {};
        load_screen_preferences(&preferences);
        preferences.device = 0;
        preferences.mode = mode;
        save_screen_preferences(&preferences);
        return use_screen_size(width, height);
    }
    return false;
}

// Runs `look` (given the screen's width) with the main menu open on a larger
// screen, whose fonts are its own, and on the smallest.
void at_every_size(const std::function<void(i16 width)> &look)
{
    for (const auto &[width, height] : {std::pair<i16, i16>{1024, 768}, std::pair<i16, i16>{640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        ASSERT_TRUE(prefer_screen_size(width, height));
        DemoOnScreen::open_main_menu(false);
        ASSERT_EQ(get_screen_width(), width);
        look(width);
    }
}

// The difficulty slider shows one groove, inside its item: the panel's art
// carries none of its own, which would show as a second track with a tail
// past the item's right end.
TEST_F(NewGameOnScreen, the_difficulty_slider_shows_one_groove_within_its_item)
{
    at_every_size([&](i16 width) {
        i32 grooves = -1, tail = -1;
        i32 passes = run_new_game_screen_with([&](dialog *, dialog *details, i32 pass) {
            if (pass == 2) {
                keep_screenshot("new_game_slider_" + std::to_string(width));
                const screen_pixels frame = read_screen_pixels();
                const SDL_Point top_left = item_point(details, 1, 0, 0), bottom_right = item_point(details, 1, 1, 1);
                const i32 middle = (top_left.y + bottom_right.y) / 2;
                const u32 panel = frame.at(top_left.x - 3, middle);
                // Left of the thumb, which stands at the middle of the three steps.
                const i32 thumb_left =
                    top_left.x + (bottom_right.x - top_left.x - get_slider_thumb_width()) / 2 - 2;
                grooves = 0;
                bool in_groove = false;
                for (i32 y = top_left.y; y < bottom_right.y; y++) {
                    bool marked = false;
                    for (i32 x = top_left.x + 2; x < thumb_left && !marked; x++) marked = frame.at(x, y) != panel;
                    if (marked && !in_groove) grooves++;
                    in_groove = marked;
                }
                tail = 0;
                for (i32 y = top_left.y; y < bottom_right.y; y++)
                    for (i32 x = bottom_right.x + 1; x < bottom_right.x + 12; x++) tail += frame.at(x, y) != panel;
            }
            click_at(pass, 4, item_point(details, 2));
        });
        ASSERT_GT(passes, 0) << "the screen never closed";
        EXPECT_EQ(grooves, 1) << "runs of rows holding a track";
        EXPECT_EQ(tail, 0) << "pixels of a track past the slider's right end";
    });
}


// The chosen map's whole description is shown, its last words too, at the
// smallest screen and a larger one with its own fonts.
TEST_F(NewGameOnScreen, the_whole_description_of_the_map_is_shown_at_every_size)
{
    at_every_size([&](i16 width) {
        std::string description;
        i16 needed = -1, room = -1;
        i32 passes = run_new_game_screen_with([&](dialog *, dialog *details, i32 pass) {
            if (pass == 0) {
                dialog_item *item = find_dialog_item(details, 5);
                ASSERT_NE(item, nullptr);
                const auto *record = reinterpret_cast<const static_text_record *>(item->data);
                description = record->text;
                get_wrapped_text_height(record->text, get_interface_font(i16(record->font)), -1,
                    i16(item->bounds.right - item->bounds.left), &needed);
                room = i16(item->bounds.bottom - item->bounds.top);
                keep_screenshot("new_game_" + std::to_string(width));
            }
            click_at(pass, 2, item_point(details, 2));
        });
        ASSERT_GT(passes, 0) << "the screen never closed";
        EXPECT_EQ(description,
            "Two hosts camp on either bank of the Ash. Hold your bank, cross at the fords, and leave none of the "
            "northern host standing.");
        EXPECT_GT(needed, 0);
        EXPECT_LE(needed, room) << "the description is cut off";
    });
}

}  // namespace
