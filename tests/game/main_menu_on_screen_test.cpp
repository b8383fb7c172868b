// The main menu and the network warning as a new player meets them, on the demo
// data set: keys come as SDL events through the input thread, and every check
// reads the pixels back from the OpenGL frame.
#include <gtest/gtest.h>

#include <SDL.h>
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "render/screen.h"
#include "support/demo_on_screen.h"
#include "support/input_script.h"
#include "support/sdl_driver.h"

namespace {

// A dialog item's place in screen pixels.
rectangle item_on_screen(dialog *window, i16 item)
{
    rectangle bounds = {}, view = {};
    EXPECT_TRUE(get_dialog_item_rectangle(window, item, &bounds)) << item;
    get_screen_view_rectangle(&view);
    return {i16(bounds.top + window->bounds.top + view.top), i16(bounds.left + window->bounds.left + view.left),
            i16(bounds.bottom + window->bounds.top + view.top), i16(bounds.right + window->bounds.left + view.left)};
}

rectangle dialog_on_screen(dialog *window)
{
    rectangle view = {};
    get_screen_view_rectangle(&view);
    return {i16(window->bounds.top + view.top), i16(window->bounds.left + view.left),
            i16(window->bounds.bottom + view.top), i16(window->bounds.right + view.left)};
}

u32 most_common_color(const screen_pixels &frame, const rectangle &area)
{
    std::map<u32, i32> counts;
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) counts[frame.at(x, y)]++;
    u32 best = 0;
    i32 most = -1;
    for (auto [color, count] : counts)
        if (count > most) best = color, most = count;
    return best;
}

// The text of an area: its ground is the most common colour, and its letters
// are the pixels that stand out from the ground at the given ratio or more.
struct text_reading {
    u32 ground = 0;
    i32 legible_pixels = 0;
    i32 left = 32767, right = -1;  // the legible pixels' columns
    i32 top = 32767, bottom = -1;  // and rows
};

text_reading read_text(const screen_pixels &frame, const rectangle &area, double ratio = 4.5)
{
    text_reading reading;
    reading.ground = most_common_color(frame, area);
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            if (contrast_ratio(frame.at(x, y), reading.ground) < ratio) continue;
            reading.legible_pixels++;
            reading.left = std::min(reading.left, x);
            reading.right = std::max(reading.right, x);
            reading.top = std::min(reading.top, y);
            reading.bottom = std::max(reading.bottom, y);
        }
    return reading;
}

rectangle inset(rectangle r, i32 dx, i32 dy)
{
    return {i16(r.top + dy), i16(r.left + dx), i16(r.bottom - dy), i16(r.right - dx)};
}

// The share of the button's outline, one pixel inside its rectangle, that its
// drawing changes: the frame with the button against the frame with the button
// hidden. Art that fills the button reaches every edge all along.
double button_coverage(dialog *window, i16 item, const std::function<screen_pixels()> &draw)
{
    rectangle area = inset(item_on_screen(window, item), 1, 1);
    screen_pixels shown = draw();
    set_dialog_item_visible(window, item, false);
    screen_pixels hidden = draw();
    set_dialog_item_visible(window, item, true);
    draw();
    i32 changed = 0, total = 0;
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            if (y != area.top && y != area.bottom - 1 && x != area.left && x != area.right - 1) continue;
            total++;
            changed += shown.at(x, y) != hidden.at(x, y);
        }
    return total ? double(changed) / total : 0;
}

// A key pressed or let go as SDL sends a real key's; the event must go through.
void send_key(SDL_Scancode scancode, bool down)
{
    ASSERT_TRUE(push_key(scancode, down)) << SDL_GetError();
}

screen_pixels one_pass()
{
    shell_iterate();
    return read_screen_pixels();
}

// The newest dialog: the warning is built after the menu's two.
dialog *newest_dialog()
{
    dialog *last = get_first_dialog();
    while (last && last->next) last = last->next;
    return last;
}

bool settled(dialog *window)
{
    return window && window->opacity >= window->maximum_opacity && !dialogs_are_animating();
}

class MainMenuOnScreen : public DemoOnScreen {
protected:
    static void SetUpTestSuite() { start_on_demo_data("kest-menu-on-screen"); }
    void SetUp() override
    {
        game_preferences *preferences = get_game_preferences();
        ASSERT_NE(preferences, nullptr);
        preferences->flags |= GAME_PREFERENCE_NETWORK_WARNING;
        ASSERT_FALSE(network_available());
        set_input_sampling_enabled(true);
    }
    void TearDown() override { stop_watching(); }

    // Opens the main menu; `watch` runs on every pass of the warning's modal
    // run. The count of passes the warning lasted, or -1 when it had to be stopped.
    i32 open_menu_watching_the_warning(const std::function<void(dialog *warning, i32 settled_pass)> &watch)
    {
        i32 passes = 0, settled_passes = 0;
        bool stopped = false;
        on_pass = [&] {
            passes++;
            dialog *warning = newest_dialog();
            if (settled(warning)) watch(warning, settled_passes++);
            // Fifteen seconds of 30 Hz input at most.
            if (passes > 450 && !stopped) {
                stopped = true;
                shell_set_next_state(shell_state_quit);
            }
        };
        dialog_shell_iterate = shell_pass_with_watcher;
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        if (stopped) return -1;
        return passes;
    }

};

TEST_F(MainMenuOnScreen, the_warning_closes_on_return_and_on_escape_and_keeps_its_choice)
{
    for (SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_ESCAPE}) {
        bool pressed = false, released = false;
        i32 passes = open_menu_watching_the_warning([&](dialog *, i32 settled_pass) {
            if (settled_pass == 0) send_key(key, true), pressed = true;
            if (settled_pass == 6) send_key(key, false), released = true;
        });
        if (!released) send_key(key, false);
        EXPECT_TRUE(pressed) << "the warning never showed";
        EXPECT_GT(passes, 0) << "key " << key << " left the warning open";
        EXPECT_TRUE(main_menu_is_open());
        // OK leaves the warning on for the next start.
        EXPECT_TRUE(get_game_preferences()->flags & GAME_PREFERENCE_NETWORK_WARNING) << key;
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
    }
}

TEST_F(MainMenuOnScreen, button_art_fills_the_buttons_and_every_text_is_legible)
{
    bool checked_warning = false;
    i32 passes = open_menu_watching_the_warning([&](dialog *warning, i32 settled_pass) {
        if (settled_pass != 0) return;
        screen_pixels frame = read_screen_pixels();
        keep_screenshot("network_warning");
        for (i16 item : {1, 2}) {
            EXPECT_GE(button_coverage(warning, item, one_pass), 0.95) << "warning button " << item;
            text_reading label = read_text(frame, item_on_screen(warning, item));
            EXPECT_GE(label.legible_pixels, 20) << "warning button " << item;
        }
        text_reading reason = read_text(frame, item_on_screen(warning, 3));
        EXPECT_GE(reason.legible_pixels, 20);
        checked_warning = true;
        send_key(SDL_SCANCODE_RETURN, true);
    });
    send_key(SDL_SCANCODE_RETURN, false);
    ASSERT_TRUE(checked_warning);
    ASSERT_GT(passes, 0);
    ASSERT_TRUE(main_menu_is_open());

    dialog *menu = get_first_dialog();
    ASSERT_NE(menu, nullptr);
    for (i32 i = 0; i < 300 && !(settled(menu) && settled(menu->next)); i++) shell_iterate();
    screen_pixels frame = one_pass();
    keep_screenshot("main_menu");
    for (i16 item = 1; item <= 7; item++) {
        EXPECT_GE(button_coverage(menu, item, one_pass), 0.95) << "menu button " << item;
        // A disabled button is drawn half transparent on purpose: 3:1 for it.
        double ratio = is_dialog_item_enabled(menu, item) ? 4.5 : 3.0;
        text_reading label = read_text(frame, item_on_screen(menu, item), ratio);
        EXPECT_GE(label.legible_pixels, 20) << "menu button " << item;
    }
    // The version line: legible, and whole inside the panel's frame (the
    // picture's border is 6 design units, under 3 pixels here).
    rectangle panel = dialog_on_screen(menu);
    text_reading version = read_text(frame, item_on_screen(menu, 8));
    EXPECT_GE(version.legible_pixels, 20);
    EXPECT_GT(version.left, panel.left + 3);
    EXPECT_LT(version.right, panel.right - 4);
    EXPECT_LT(version.bottom, panel.bottom - 4);

    shell_set_next_state(shell_state_idle);
    shell_iterate();
}

}  // namespace
