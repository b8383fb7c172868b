// Every dialog of the demo data set worked by the keyboard alone: each that a
// player answers has a Return item and, where it has a way back, an Escape
// item, as the game opens it; and real key presses, as SDL events through the
// input thread, work the main menu, the New screen, the game menu and a
// message with one button.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/game_data.h"
#include "core/lifecycle.h"
#include "core/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/tag_name_dialogs.h"
#include "dialogs/dialogs.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/edit_keyboard_prefs.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "support/demo_data.h"
#include "support/sdl_driver.h"
#include "support/tag_folder.h"

namespace {

std::string tag_text(tag code)
{
    char text[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    return std::string("'") + text + "'";
}

// What a dialog's keys were when the game had it open.
struct dialog_keys {
    bool seen = false;
    i16 default_item = NONE, cancel_item = NONE;
    bool default_usable = false, cancel_usable = false;  // enabled and visible
};

dialog_keys keys_of(dialog *window)
{
    dialog_keys keys;
    if (!window) return keys;
    keys.seen = true;
    keys.default_item = window->default_item;
    keys.cancel_item = window->cancel_item;
    auto usable = [window](i16 item) {
        return item != NONE && is_dialog_item_enabled(window, item) && is_dialog_item_visible(window, item);
    };
    keys.default_usable = usable(keys.default_item);
    keys.cancel_usable = usable(keys.cancel_item);
    return keys;
}

// Runs on every pass of the shell while a modal run lasts.
std::function<void()> on_pass;
i32 shell_pass_with_watcher()
{
    i32 result = shell_iterate();
    if (on_pass) on_pass();
    return result;
}

// Opens a modal dialog with `open`; on its first settled pass its keys are
// read from the dialog `which` finds, and then it is ended by clicking the
// item `leave` names (a quit request when none is usable).
dialog_keys keys_of_modal(const std::function<void()> &open, const std::function<dialog *()> &which,
    const std::function<i16(const dialog_keys &)> &leave)
{
    dialog_keys keys;
    i32 passes = 0;
    bool left = false;
    on_pass = [&] {
        passes++;
        if (left) return;
        dialog *window = which();
        if (window && !keys.seen && dialog_settled(window)) keys = keys_of(window);
        if (keys.seen || passes > 600) {
            left = true;
            i16 item = keys.seen ? leave(keys) : NONE;
            if (item != NONE && window) click_dialog_item(window, nullptr, item);
            else shell_set_next_state(shell_state_quit);
        }
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    open();
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    return keys;
}

i16 leave_by_cancel(const dialog_keys &keys)
{
    return keys.cancel_usable ? keys.cancel_item : NONE;
}

// Each pass of the shell until `done`, at most `limit` passes; whether it came.
bool run_passes_until(const std::function<bool()> &done, i32 limit = 900)
{
    for (i32 i = 0; i < limit; i++) {
        if (done()) return true;
        shell_iterate();
    }
    return done();
}

bool in_game()
{
    return game_globals && game_globals->shell_state == shell_state_game && get_game_interface_dialog(bar_right);
}

class DialogsByKeyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new temporary_tag_folder("kest-dialogs-by-keyboard");
        std::string error;
        ASSERT_TRUE(write_demo_data(folder->root.string(), &error)) << error;
        ASSERT_TRUE(folder->mount());
        register_custom_control_types();
        initialize_kest();
        ASSERT_GT(get_screen_width(), 0);
    }
    static void TearDownTestSuite()
    {
        set_input_sampling_enabled(false);
        dialog_shell_iterate = shell_iterate;
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        game_preferences *preferences = get_game_preferences();
        ASSERT_NE(preferences, nullptr);
        preferences->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
        preferences->difficulty = 2;
        preferences->level_count = 0;
        set_input_sampling_enabled(true);
        flush_action_queue();
        // The menu's world behind every dialog, as the game has it.
        open_main_menu_and_settle();
    }
    void TearDown() override
    {
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        if (game_globals && game_globals->shell_state == shell_state_game) {
            quit_current_game(1);
            run_passes_until([] { return !in_game() && !shell_state_change_pending(); }, 300);
        }
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
        set_input_sampling_enabled(false);
    }

    static void open_main_menu_and_settle()
    {
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        ASSERT_TRUE(main_menu_is_open());
        ASSERT_TRUE(run_passes_until([] { return dialog_settled(get_first_dialog()); }));
    }

    // The Ashford mission started as the command line starts it.
    static void start_ashford()
    {
        ASSERT_TRUE(prepare_game_setup_for_mesh(get_shell_game_setup(), 'ashf'));
        shell_set_next_state(shell_state_new_local_game);
        ASSERT_TRUE(run_passes_until(in_game)) << "Ashford never started";
    }

    static temporary_tag_folder *folder;
};

temporary_tag_folder *DialogsByKeyboard::folder = nullptr;

// Every 'bina' tag the kit writes: a dialog with buttons is either in the
// table of how the game opens it, with the keys it must have there, or in the
// list of those the keyboard has no business with, with the reason. A new
// dialog with buttons fails here until it is put in one of them.
TEST_F(DialogsByKeyboard, every_dialog_with_buttons_has_its_return_and_escape_items_as_the_game_opens_it)
{
    struct opened {
        std::function<dialog_keys()> open;
        i16 default_item;
        i16 cancel_item;  // NONE: no way back, so no Escape
    };
    std::map<tag, opened> openers;
    openers['main'] = {[] {
                           open_main_menu_and_settle();
                           return keys_of(get_first_dialog());
                       },
        1, 7};
    openers['flen'] = {[] {
                           get_game_preferences()->flags |= GAME_PREFERENCE_NETWORK_WARNING;
                           dialog_keys keys = keys_of_modal([] { shell_set_next_state(shell_state_main_menu), shell_iterate(); },
                               newest_dialog, [](const dialog_keys &k) { return k.default_item; });
                           get_game_preferences()->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
                           return keys;
                       },
        1, 1};
    openers['newr'] = {[] {
                           open_main_menu_and_settle();
                           return keys_of_modal([] { main_menu_click(1); }, [] { return dialog_with_item(9); },
                               leave_by_cancel);
                       },
        3, 2};
    openers['yesn'] = {[] {
                           new_yes_no_alert();
                           dialog_keys keys = keys_of(alert);
                           delete_alert();
                           return keys;
                       },
        2, 1};
    openers['dieg'] = {[] {
                           new_second_yes_no_alert();
                           dialog_keys keys = keys_of(alert);
                           delete_alert();
                           return keys;
                       },
        2, 1};
    openers['okdi'] = {[] {
                           new_ok_alert();
                           dialog_keys keys = keys_of(alert);
                           delete_alert();
                           return keys;
                       },
        1, NONE};
    openers['prog'] = {[] {
                           new_progress_alert(true);
                           dialog_keys keys = keys_of(alert);
                           delete_alert();
                           return keys;
                       },
        1, NONE};
    openers['stpt'] = {[] {
                           return keys_of_modal([] { new_tag_dialog("Name", 'reco', "a film", 1); }, newest_dialog,
                               leave_by_cancel);
                       },
        1, 2};
    openers['kepd'] = {[] {
                           return keys_of_modal([] { edit_keyboard_preferences(); }, newest_dialog, leave_by_cancel);
                       },
        1, 2};
    openers['nobp'] = {[] {
                           return keys_of_modal([] { ask_new_lock_password(); }, newest_dialog, leave_by_cancel);
                       },
        1, 2};
    openers['nobu'] = {[] {
                           return keys_of_modal([] { ask_lock_password(); }, newest_dialog, leave_by_cancel);
                       },
        1, 2};
    openers['padi'] = {[] {
                           start_ashford();
                           return keys_of_modal([] { open_game_menu(); },
                               [] { return get_game_interface_dialog(bar_game_menu); },
                               leave_by_cancel);
                       },
        7, 7};
    openers['hidi'] = {[] {
                           start_ashford();
                           open_hints_window(false);
                           dialog_keys keys = keys_of(get_game_interface_dialog(bar_hints));
                           close_hints_window();
                           return keys;
                       },
        3, 3};
    openers['pocr'] = {[] {
                           start_ashford();
                           open_statistics_dialog();
                           dialog_keys keys = keys_of(get_game_interface_dialog(bar_statistics));
                           close_statistics_dialog();
                           return keys;
                       },
        1, 1};
    const std::map<tag, const char *> no_keys = {
        {'riba', "the battle's bars answer the game's own keys (Escape opens the game menu)"},
        {'unsb', "the battle's bars answer the game's own keys (the group keys)"},
        {'mabu', "the battle's bars answer the game's own keys (the overhead map key)"},
        {'bobb', "the battle's bars answer the game's own keys (the order keys)"},
        {'newl', "its one button is hidden: a double click's target, the screen's keys are on 'newr'"},
        {'insu', "the level end sets its keys by the outcome; the level end screen's own tests check them"},
        {'untr', "opens only in a trading network game; Return accepts (its close button stays hidden)"},
    };

    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'bina';
    std::vector<tag_handle> handles(256);
    const i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
    ASSERT_GT(count, 20);
    i32 checked = 0;
    for (i32 i = 0; i < count; i++) {
        tag_info info;
        ASSERT_TRUE(get_tag_info(handles[size_t(i)], &info));
        const tag code = info.subgroup_tag;
        SCOPED_TRACE(tag_text(code) + " \"" + info.name + "\"");
        // Its buttons, as the tag builds it.
        i32 buttons = 0;
        if (dialog *probe = new_dialog(code, nullptr, nullptr, NONE, DIALOG_CREATED_HIDDEN)) {
            for (dialog_item *item = probe->items; item; item = item->next)
                buttons += get_button_record(probe, item->id) != nullptr;
            delete_dialog(probe);
        }
        if (buttons == 0 || no_keys.count(code)) continue;
        auto found = openers.find(code);
        if (found == openers.end()) {
            ADD_FAILURE() << "a dialog with " << buttons << " buttons that nobody says how to work by the keyboard";
            continue;
        }
        const dialog_keys keys = found->second.open();
        TearDown();
        SetUp();
        ASSERT_TRUE(keys.seen) << "the game did not open it";
        EXPECT_EQ(keys.default_item, found->second.default_item);
        EXPECT_TRUE(keys.default_usable) << "Return would press a button that is not there";
        EXPECT_EQ(keys.cancel_item, found->second.cancel_item);
        if (found->second.cancel_item != NONE) {
            EXPECT_TRUE(keys.cancel_usable);
        }
        checked++;
    }
    EXPECT_EQ(checked, i32(openers.size())) << "a dialog of the table is no longer in the demo data";
}

// Holds a key for a few passes, as a player's press lasts, through the real
// input thread.
void press_key_over_passes(SDL_Scancode key, i32 pass, i32 at)
{
    if (pass == at) push_key(key, true);
    if (pass == at + 4) push_key(key, false);
}

TEST_F(DialogsByKeyboard, return_and_escape_work_the_main_menu_and_the_new_screen)
{
    // Return on the menu opens the New screen (it runs modally from the
    // menu's pass); `on_screen` works the screen once it has settled.
    auto through_the_new_screen = [](const std::function<void(i32 pass)> &on_screen) {
        i32 screen_passes = 0;
        on_pass = [&] {
            dialog *details = dialog_with_item(9);
            if (!details || !dialog_settled(details)) return;
            on_screen(screen_passes);
            if (++screen_passes > 300) shell_set_next_state(shell_state_quit);
        };
        dialog_shell_iterate = shell_pass_with_watcher;
        for (i32 pass = 0; pass < 60 && screen_passes == 0; pass++) {
            press_key_over_passes(SDL_SCANCODE_RETURN, pass, 2);
            shell_iterate();
        }
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        return screen_passes;
    };

    open_main_menu_and_settle();
    i32 passes = through_the_new_screen([](i32 pass) { press_key_over_passes(SDL_SCANCODE_ESCAPE, pass, 2); });
    EXPECT_GT(passes, 0) << "Return on the main menu did not open the New screen";
    EXPECT_LT(passes, 300) << "Escape did not close the New screen";
    EXPECT_FALSE(shell_quit_requested());
    ASSERT_TRUE(run_passes_until(main_menu_is_open, 120)) << "Escape on the New screen did not go back to the menu";

    // Down picks the first map and Return starts it.
    ASSERT_TRUE(run_passes_until([] { return dialog_settled(get_first_dialog()); }));
    passes = through_the_new_screen([](i32 pass) {
        press_key_over_passes(SDL_SCANCODE_DOWN, pass, 2);
        press_key_over_passes(SDL_SCANCODE_RETURN, pass, 10);
    });
    EXPECT_LT(passes, 300) << "Return did not start the chosen map";
    ASSERT_EQ(shell_pending_state(), shell_state_new_local_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));

    // Escape on the menu is its Quit.
    open_main_menu_and_settle();
    bool quit = false;
    for (i32 pass = 0; pass < 60 && !quit; pass++) {
        press_key_over_passes(SDL_SCANCODE_ESCAPE, pass, 2);
        shell_iterate();
        // Quit leaves through the closing pictures.
        quit = shell_pending_state() == shell_state_leaving;
    }
    push_key(SDL_SCANCODE_ESCAPE, false);
    EXPECT_TRUE(quit) << "Escape on the main menu did not quit";
}

TEST_F(DialogsByKeyboard, escape_opens_the_game_menu_and_return_or_escape_resumes_the_game)
{
    start_ashford();
    for (SDL_Scancode leave : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) {
        SCOPED_TRACE(leave == SDL_SCANCODE_RETURN ? "Return" : "Escape");
        i32 menu_passes = 0;
        bool menu_seen = false;
        on_pass = [&] {
            dialog *menu = get_game_interface_dialog(bar_game_menu);
            if (!menu || !dialog_settled(menu)) return;
            // The press that opened the menu ends, as a player's finger lifts.
            if (!menu_seen) push_key(SDL_SCANCODE_ESCAPE, false);
            menu_seen = true;
            press_key_over_passes(leave, menu_passes, 3);
            if (++menu_passes > 300) shell_set_next_state(shell_state_quit);
        };
        dialog_shell_iterate = shell_pass_with_watcher;
        const u32 time_before = game_globals->game_time;
        for (i32 pass = 0; pass < 120 && !menu_seen; pass++) {
            press_key_over_passes(SDL_SCANCODE_ESCAPE, pass, 2);
            shell_iterate();
        }
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        EXPECT_TRUE(menu_seen) << "Escape in the battle did not open the game menu";
        EXPECT_LT(menu_passes, 300) << "the key left the menu open";
        EXPECT_FALSE(shell_quit_requested());
        EXPECT_EQ(get_game_interface_dialog(bar_game_menu), nullptr);
        ASSERT_TRUE(in_game()) << "the game did not go on";
        // The game runs again after the menu.
        ASSERT_TRUE(run_passes_until([&] { return game_globals->game_time > time_before + 10; }, 300));
        flush_action_queue();
    }
}

TEST_F(DialogsByKeyboard, a_message_with_one_button_closes_on_return)
{
    open_main_menu_and_settle();
    i32 passes = 0;
    on_pass = [&] {
        if (!alert || !dialog_settled(alert)) return;
        press_key_over_passes(SDL_SCANCODE_RETURN, passes, 2);
        if (++passes > 300) shell_set_next_state(shell_state_quit);
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    const i32 result = show_ok_alert("Kest", "%s", "The message a player reads.");
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    EXPECT_EQ(result, ALERT_OK);
    EXPECT_LT(passes, 300) << "Return left the message open";
    EXPECT_FALSE(shell_quit_requested());
}

}  // namespace
