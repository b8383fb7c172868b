/*
 * Runs the real shell on freshly written demo data for on-screen tests. start_on_demo_data comes
 * first, since it mounts the folder and starts the game that the menu and preference helpers work
 * on. A test that works a modal dialog sets on_pass and points dialog_shell_iterate at
 * shell_pass_with_watcher; stop_watching undoes both. The folder belongs to the whole suite and is
 * freed in TearDownTestSuite.
 */
#include "support/demo_on_screen.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "net/metaserver.h"
#include "render/screen.h"
#include "support/demo_data.h"
#include "support/sdl_driver.h"

std::function<void()> on_pass;

i32 shell_pass_with_watcher()
{
    // The result is taken before the watcher runs, so the watcher sees the state this pass left
    // and cannot change what the modal loop gets back from it.
    i32 result = shell_iterate();
    if (on_pass) on_pass();
    return result;
}

SDL_Point item_point(dialog *window, i16 item, float across, float down)
{
    const SDL_Point at = dialog_item_point(window, item, across, down);
    // A negative x marks a missing item. The check is not an ASSERT because those cannot be used
    // in a function that returns a value.
    EXPECT_GE(at.x, 0) << item;
    return at;
}

void keep_screenshot(const std::string &name)
{
    const char *folder = std::getenv("KEST_SCREENSHOT_DIR");
    if (!folder) return;
    const screen_pixels frame = read_screen_pixels();
    FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file) return;
    // A binary PPM header: the size, then 255 as the highest sample value, with the raw RGB bytes
    // following.
    std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), file);
    std::fclose(file);
}

temporary_tag_folder *DemoOnScreen::folder = nullptr;

void DemoOnScreen::start_on_demo_data(const std::string &prefix,
    const std::function<void(const std::filesystem::path &root)> &beside)
{
    folder = new temporary_tag_folder(prefix);
    std::string error;
    ASSERT_TRUE(write_demo_data(folder->root.string(), &error)) << error;
    // The extra files go in before the mount, so they are already there when the folder is
    // mounted.
    if (beside) beside(folder->root);
    ASSERT_TRUE(folder->mount());
    register_custom_control_types();
    initialize_kest();
    ASSERT_GT(get_screen_width(), 0);
}

void DemoOnScreen::TearDownTestSuite()
{
    set_input_sampling_enabled(false);
    // Puts the plain pass back even when a test ended before it reached stop_watching.
    dialog_shell_iterate = shell_iterate;
    delete folder;
    folder = nullptr;
}

void DemoOnScreen::open_main_menu(bool settle)
{
    shell_set_next_state(shell_state_main_menu);
    shell_iterate();
    ASSERT_TRUE(main_menu_is_open());
    if (!settle) return;
    // At most 900 passes, so a menu that never settles fails the check below instead of hanging
    // the test.
    for (i32 pass = 0; pass < 900 && !dialog_settled(get_first_dialog()); pass++) shell_iterate();
    ASSERT_TRUE(dialog_settled(get_first_dialog())) << "the main menu never settled";
}

void DemoOnScreen::as_a_new_player()
{
    game_preferences *preferences = get_game_preferences();
    ASSERT_NE(preferences, nullptr);
    preferences->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
    preferences->difficulty = 2;
    preferences->level_count = 0;
    set_input_sampling_enabled(true);
}

bool DemoOnScreen::log_in_as_ann(u16 side, bool named)
{
    orbhaven_preferences *login = get_orbhaven_preferences();
    if (!login) return false;
    login->front_end_side = side;
    std::snprintf(login->user_name, sizeof login->user_name, "ann");
    if (named) std::snprintf(login->first_name, sizeof login->first_name, "Ann");
    login->password[0] = 0;
    save_orbhaven_preferences_record();
    return true;
}

void DemoOnScreen::stop_watching()
{
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    flush_action_queue();
    set_input_sampling_enabled(false);
}
