// The game on the demo data set in the offscreen window, as the on-screen
// tests meet it: the data built by the kit into a temporary game folder,
// mounted, the game started once for the program, and the main menu opened
// for a test as a new player finds it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <SDL.h>

#include "platform/basic_types.h"
#include "support/tag_folder.h"

struct dialog;

// Runs after every pass of the shell while `shell_pass_with_watcher` is the
// dialogs' shell pass, that is inside a modal run: how a test works a screen
// that runs modally.
extern std::function<void()> on_pass;
i32 shell_pass_with_watcher();

// A dialog item's centre, or a point in it (`across` and `down` are shares of
// its width and height), in screen pixels; a failure of the running test when
// the item is not there.
SDL_Point item_point(dialog *window, i16 item, float across = 0.5f, float down = 0.5f);

// With KEST_SCREENSHOT_DIR set, the frame last drawn is kept there as
// <name>.ppm for a person to look at.
void keep_screenshot(const std::string &name);

class DemoOnScreen : public ::testing::Test {
public:
    // The main menu asked for and built in one pass; with `settle`, passes
    // until its dialog has faded in and takes input.
    static void open_main_menu(bool settle);
    static void open_main_menu_and_settle() { open_main_menu(true); }
    // The login record of a player about to open the multiplayer front end:
    // the side it opens on (0 the game finder, 1 the local network), the user
    // "ann", with `named` the name "Ann", no password; saved. False without a record.
    static bool log_in_as_ann(u16 side, bool named = true);

protected:
    // From a suite's SetUpTestSuite: the demo data written into a folder
    // named from `prefix`, `beside` adding its own files to the folder's
    // root, mounted, and the game started on it.
    static void start_on_demo_data(const std::string &prefix,
        const std::function<void(const std::filesystem::path &root)> &beside = nullptr);
    static void TearDownTestSuite();

    // The preferences of a player who has played no level, chose the middle
    // difficulty and is not warned about network games; the input thread on.
    static void as_a_new_player();
    // Every watcher off, no event waiting and the input thread stopped.
    static void stop_watching();

    static temporary_tag_folder *folder;
};
