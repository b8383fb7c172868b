// Every dialog of the demo data set worked by the keyboard alone: each that a
// player answers has a Return item and, where it has a way back, an Escape
// item, as the game opens it; and real key presses, as SDL events through the
// input thread, work the main menu, the New screen, the game menu and a
// message with one button.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <utility>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/command_line.h"
#include "core/game_data.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/bitmap_text.h"
#include "dialogs/buttons.h"
#include "dialogs/control_registry.h"
#include "dialogs/tag_name_dialogs.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "dialogs/dialogs.h"
#include "dialogs/edit_text.h"
#include "dialogs/list_box.h"
#include "dialogs/simple_controls.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/epilogue.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/options_screen.h"
#include "interface/overhead_map.h"
#include "render/display_devices.h"
#include "render/screen.h"
#include "net/metaserver.h"
#include "net/game_records.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_dialogs.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver_lobby.h"
#include "net_screens/network_front_end.h"
#include "net_screens/network_game_start.h"
#include "net/transport.h"
#include "support/demo_on_screen.h"
#include "support/input_handover.h"
#include "support/sdl_driver.h"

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
    bool default_enabled = false;  // a hidden default item still takes Return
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
    keys.default_enabled = keys.default_item != NONE && is_dialog_item_enabled(window, keys.default_item);
    keys.cancel_usable = usable(keys.cancel_item);
    return keys;
}

using dialog_visit = std::function<void(dialog *)>;

// Opens a modal dialog with `open`; on its first settled pass the dialog
// `which` finds is visited, and then it is ended by its cancel item (its
// default item when it has no cancel; a quit request when neither is usable).
void visit_modal(const std::function<void()> &open, const std::function<dialog *()> &which, const dialog_visit &visit)
{
    i32 passes = 0;
    bool left = false;
    on_pass = [&] {
        passes++;
        if (left) return;
        dialog *window = which();
        const bool ready = window && dialog_settled(window);
        if (!ready && passes <= 600) return;
        left = true;
        if (!ready) {
            shell_set_next_state(shell_state_quit);
            return;
        }
        visit(window);
        const dialog_keys keys = keys_of(window);
        const i16 item = keys.cancel_usable ? keys.cancel_item : keys.default_usable ? keys.default_item : NONE;
        if (item != NONE) click_dialog_item(window, nullptr, item);
        else shell_set_next_state(shell_state_quit);
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    open();
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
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

// The game's network protocols, once registered, stay for the program's
// life; the network warning ('flen') shows only before.
bool network_protocols_started = false;
void start_network_protocols()
{
    initialize_network_protocols();
    network_protocols_started = true;
}

bool in_game()
{
    return game_globals && game_globals->shell_state == shell_state_game && get_game_interface_dialog(bar_right);
}

struct dialog_opener;

class DialogsByKeyboard : public DemoOnScreen {
protected:
    // What reading every dialog of the table (and those open beside it) at
    // one screen size found: the layout walk's faults and the button art's.
    struct read_dialogs {
        bool screen_switched = false, screen_restored = false;
        std::vector<std::string> layout_faults, art_faults, unseen;
        // The Return and Escape items of the table's dialogs as the game opens them.
        std::vector<std::string> key_faults, multiplayer_key_faults;
    };
    const read_dialogs &read_every_dialog_at(i16 width, i16 height);
    void expect_laid_out_and_legible_at(i16 width, i16 height);
    void expect_button_art_at(i16 width, i16 height);

    static void SetUpTestSuite() { start_on_demo_data("kest-dialogs-by-keyboard"); }
    void SetUp() override
    {
        as_a_new_player();
        flush_action_queue();
        // The menu's world behind every dialog, as the game has it.
        open_main_menu_and_settle();
    }
    void TearDown() override
    {
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        // No key stays down into the next test (a press may outlive the dialog that took it).
        for (SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_DOWN}) push_key(key, false);
        shell_iterate();
        if (game_globals && game_globals->shell_state == shell_state_game) {
            quit_current_game(1);
            run_passes_until([] { return !in_game() && !shell_state_change_pending(); }, 300);
        }
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        stop_watching();
    }

public:
    // The Ashford mission started as the command line starts it.
    static void start_ashford()
    {
        if (in_game()) return;
        ASSERT_TRUE(prepare_game_setup_for_mesh(get_shell_game_setup(), 'ashf'));
        shell_set_next_state(shell_state_new_local_game);
        ASSERT_TRUE(run_passes_until(in_game)) << "Ashford never started";
    }
};


// How the game opens each dialog of the demo data that has buttons: `open`
// opens it as the game does, visits it once it has settled and closes it.
struct dialog_opener {
    std::function<void(const dialog_visit &)> open;
    i16 default_item;
    i16 cancel_item;  // NONE: no way back, so no Escape
    bool in_battle = false;  // opened over the Ashford battle, which the next one may share
    // Return works on the chosen row; with an empty list its button is
    // disabled, as the mouse finds it too.
    bool return_needs_a_row = false;
    // Return works a hidden item (the chat's Send), which has no button to see.
    bool return_is_hidden = false;
    // A multiplayer screen: the main menu offers them once the game has a network protocol.
    bool multiplayer = false;
};

// The openers in the order a test walks them: those over the battle last, so
// that they share one start of it.
std::vector<std::pair<tag, dialog_opener>> in_walking_order(const std::map<tag, dialog_opener> &openers,
    bool multiplayer = false)
{
    std::vector<std::pair<tag, dialog_opener>> order;
    for (bool battle : {false, true})
        for (const auto &entry : openers)
            if (entry.second.in_battle == battle && entry.second.multiplayer == multiplayer) order.push_back(entry);
    return order;
}

// A dialog that stays open on its own: built, settled over shell passes, visited, closed.
void visit_open(dialog *window, const dialog_visit &visit)
{
    if (window && run_passes_until([window] { return dialog_settled(window); }, 300)) visit(window);
}

void visit_alert(void (*make)(), const dialog_visit &visit)
{
    make();
    visit_open(alert, visit);
    delete_alert();
}

// The open dialog that has both items, newest first: a screen's panel with its
// way back and its way on.
dialog *dialog_with_items(i16 first, i16 second)
{
    dialog *found = nullptr;
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && find_dialog_item(window, first) && find_dialog_item(window, second)) found = window;
    return found;
}

// The options screen's tabs: the dialog with its Cancel and Done that is not
// the page beside it (a page may have items of those numbers too).
dialog *options_tabs()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && window != get_options_page_dialog() && find_dialog_item(window, OPTIONS_CANCEL_ITEM) &&
            find_dialog_item(window, OPTIONS_DONE_ITEM))
            return window;
    return nullptr;
}

// The options screen, opened from the main menu's Preferences, on `page`
// (chosen by its tab as a player does). The screen's Return and Escape are
// those of its tabs, whichever page shows beside them.
void visit_options_page(i16 page, const dialog_visit &visit)
{
    DialogsByKeyboard::open_main_menu_and_settle();
    visit_modal([] { main_menu_click(5); },
        [page]() -> dialog * {
            dialog *tabs = options_tabs();
            if (!tabs || !dialog_settled(tabs)) return nullptr;
            if (get_options_page() != page) {
                click_dialog_item(tabs, nullptr, page);
                return nullptr;
            }
            return get_options_page_dialog() && dialog_settled(get_options_page_dialog()) ? tabs : nullptr;
        },
        visit);
}

// The key binding editor, opened as a player opens it: Preferences on the
// main menu, the Keyboard tab, then the page's Edit keys. Once visited it is
// left by its Cancel (its OK when Cancel is not usable), and then the options
// screen by its own Cancel.
dialog *open_key_editor()
{
    for (dialog *window = get_first_dialog(); window; window = window->next)
        if (!window->deleted && window->built_from == 'kepd') return window;
    return nullptr;
}

void visit_key_editor(const dialog_visit &visit)
{
    DialogsByKeyboard::open_main_menu_and_settle();
    i32 passes = 0, asked = -1000;
    bool seen = false, left = false;
    on_pass = [&] {
        if (++passes > 1800 && !left) {
            left = true;
            shell_set_next_state(shell_state_quit);  // a hang shows as a quit, not a stuck test
        }
        if (left) return;
        if (dialog *editor = open_key_editor()) {
            if (seen || !dialog_settled(editor)) return;
            seen = true;
            visit(editor);
            const dialog_keys keys = keys_of(editor);
            click_dialog_item(editor, nullptr, keys.cancel_usable ? keys.cancel_item : keys.default_item);
            return;
        }
        dialog *tabs = options_tabs();
        if (!tabs || !dialog_settled(tabs)) return;
        if (seen) {
            left = true;
            click_dialog_item(tabs, nullptr, OPTIONS_CANCEL_ITEM);
            return;
        }
        if (get_options_page() != OPTIONS_KEYBOARD_PAGE) {
            click_dialog_item(tabs, nullptr, OPTIONS_KEYBOARD_PAGE);
            return;
        }
        dialog *page = get_options_page_dialog();
        // One press, pressed again only when the editor has not come.
        if (!dialog_settled(page) || passes - asked < 120) return;
        asked = passes;
        click_dialog_item(page, nullptr, OPTIONS_EDIT_KEYS_ITEM);
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    main_menu_click(5);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
}

// A chooser screen (load, films) opened by the main menu's button; its keys
// are those of its panel (10 back, 11 on), whichever of its dialogs has the
// focus. A row is chosen when the list has one.
void visit_chooser(i16 menu_button, const dialog_visit &visit)
{
    DialogsByKeyboard::open_main_menu_and_settle();
    visit_modal([menu_button] { main_menu_click(menu_button); },
        [] {
            dialog *panel = dialog_with_items(10, 11);
            if (dialog *list = dialog_with_item(999); list && panel && get_list_item_row_count(list, 999) > 0 &&
                                                      get_list_item_selection(list, 999) < 0)
                select_list_item_row(list, 999, 0);
            return panel;
        },
        visit);
}

// The save screen, opened by the game menu's Save over the battle; its keys
// are its panel's. After it, the game menu is left by its Resume.
void visit_save_screen(const dialog_visit &visit)
{
    DialogsByKeyboard::start_ashford();
    i32 passes = 0;
    bool saved_screen_seen = false, left = false;
    on_pass = [&] {
        if (left || ++passes > 900) {
            if (!left) shell_set_next_state(shell_state_quit);
            left = true;
            return;
        }
        dialog *menu = get_game_interface_dialog(bar_game_menu);
        dialog *panel = dialog_with_items(10, 11);
        if (panel && panel != menu) {
            if (!dialog_settled(panel) || saved_screen_seen) return;
            saved_screen_seen = true;
            visit(panel);
            click_dialog_item(panel, nullptr, 10);
            return;
        }
        if (!menu || !dialog_settled(menu)) return;
        click_dialog_item(menu, nullptr, saved_screen_seen ? 7 : 1);
        if (saved_screen_seen) left = true;
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    open_game_menu();
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
}

// The multiplayer front end as a player opens it, by the main menu's
// Multiplayer, on the side last used (1 the local network, 0 the game
// finder). Before each pass of its loop and of the gathering's, `which`
// (given the pass) may work the screens and returns the dialog to visit once
// it has settled. Then the player leaves: the gathering's Leave, the top
// bar's leave, back to the main menu.
void visit_front_end(u16 side, const std::function<dialog *(i32 pass)> &which, const dialog_visit &visit)
{
    DialogsByKeyboard::open_main_menu_and_settle();
    ASSERT_TRUE(main_menu_item_enabled(2)) << "the main menu offers no Multiplayer";
    ASSERT_TRUE(DialogsByKeyboard::log_in_as_ann(side));

    static std::function<void()> each_pass;
    i32 passes = 0;
    bool seen = false;
    each_pass = [&] {
        passes++;
        if (!seen) {
            dialog *window = which(passes);
            if (window && dialog_settled(window)) {
                seen = true;
                visit(window);
            } else if (passes < 3000) {
                return;
            }
        }
        if (passes > 6000) shell_set_next_state(shell_state_quit);  // a hang shows as a quit, not a stuck test
        if (passes % 30) return;
        if (get_front_end_flags() & FRONT_END_IN_GATHERING) {
            if (dialog *frame = get_lobby_dialog(0)) click_dialog_item(frame, nullptr, 3);
            return;
        }
        for (dialog *window = get_first_dialog(); window; window = window->next)
            if (!window->deleted && window->item_hit == handle_top_bar_item) {
                click_dialog_item(window, nullptr, 3);
                break;
            }
    };
    front_end_pass_observer = [] { each_pass(); };
    gathering_pass_hook = [] { each_pass(); };
    main_menu_click(2);
    run_passes_until([] { return main_menu_is_open() && !shell_state_change_pending(); }, 120);
    front_end_pass_observer = nullptr;
    gathering_pass_hook = nullptr;
    each_pass = nullptr;
    if (!seen)
        ADD_FAILURE() << "after " << passes << " passes of the front end: screen " << get_current_screen()
                      << ", mode " << get_front_end_mode() << ", flags " << get_front_end_flags()
                      << (alert ? ", a message is up" : "");
}

// The login dialog while `screen` is the front end's screen.
dialog *login_screen(i16 screen) { return get_current_screen() == screen ? get_login_dialog() : nullptr; }

// The account step `screen`, reached from the login dialog by Setup Login
// and, for the nickname, the account step's Next.
dialog *account_step(i16 screen, i32 pass)
{
    if (dialog *window = login_screen(screen)) return window;
    dialog *window = get_login_dialog();
    if (!window || !dialog_settled(window) || pass % 30) return nullptr;
    if (get_current_screen() == SCREEN_LOGIN || get_current_screen() == SCREEN_ACCOUNT)
        click_dialog_item(window, nullptr, LOGIN_SETUP);
    return nullptr;
}

std::map<tag, dialog_opener> demo_dialog_openers()
{
    std::map<tag, dialog_opener> openers;
    openers['main'] = {[](const dialog_visit &visit) {
                           DialogsByKeyboard::open_main_menu_and_settle();
                           visit(get_first_dialog());
                       },
        1, NONE};
    openers['flen'] = {[](const dialog_visit &visit) {
                           get_game_preferences()->flags |= GAME_PREFERENCE_NETWORK_WARNING;
                           visit_modal([] { shell_set_next_state(shell_state_main_menu), shell_iterate(); },
                               newest_dialog, visit);
                           get_game_preferences()->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
                       },
        1, 1};
    openers['newr'] = {[](const dialog_visit &visit) {
                           DialogsByKeyboard::open_main_menu_and_settle();
                           visit_modal([] { main_menu_click(1); }, [] { return dialog_with_item(9); }, visit);
                       },
        3, 2};
    openers['yesn'] = {[](const dialog_visit &visit) { visit_alert(new_yes_no_alert, visit); }, 2, 1};
    openers['dieg'] = {[](const dialog_visit &visit) { visit_alert(new_second_yes_no_alert, visit); }, 2, 1};
    openers['okdi'] = {[](const dialog_visit &visit) { visit_alert(new_ok_alert, visit); }, 1, NONE};
    openers['prog'] = {[](const dialog_visit &visit) { visit_alert([] { new_progress_alert(true); }, visit); },
        1, NONE};
    openers['stpt'] = {[](const dialog_visit &visit) {
                           visit_modal([] { new_tag_dialog("Name", 'reco', "a film", 1); }, newest_dialog, visit);
                       },
        1, 2};
    openers['kepd'] = {[](const dialog_visit &visit) { visit_key_editor(visit); }, 1, 2};
    openers['nobp'] = {[](const dialog_visit &visit) {
                           visit_modal([] { ask_new_lock_password(); }, newest_dialog, visit);
                       },
        1, 2};
    openers['nobu'] = {[](const dialog_visit &visit) {
                           visit_modal([] { ask_lock_password(); }, newest_dialog, visit);
                       },
        1, 2};
    openers['padi'] = {[](const dialog_visit &visit) {
                           DialogsByKeyboard::start_ashford();
                           visit_modal([] { open_game_menu(); },
                               [] { return get_game_interface_dialog(bar_game_menu); }, visit);
                       },
        7, 7, true};
    openers['hidi'] = {[](const dialog_visit &visit) {
                           DialogsByKeyboard::start_ashford();
                           open_hints_window(false);
                           visit_open(get_game_interface_dialog(bar_hints), visit);
                           close_hints_window();
                       },
        3, 3, true};
    openers['pocr'] = {[](const dialog_visit &visit) {
                           DialogsByKeyboard::start_ashford();
                           open_statistics_dialog();
                           visit_open(get_game_interface_dialog(bar_statistics), visit);
                           close_statistics_dialog();
                       },
        1, 1, true};
    openers['opll'] = {[](const dialog_visit &visit) { visit_options_page(OPTIONS_DISPLAY_PAGE, visit); },
        OPTIONS_DONE_ITEM, OPTIONS_CANCEL_ITEM};
    for (auto [code, page] : {std::pair{'opkl', OPTIONS_KEYBOARD_PAGE}, std::pair{'opml', OPTIONS_MOUSE_PAGE},
             std::pair{'opdl', OPTIONS_DISPLAY_PAGE}, std::pair{'opdo', OPTIONS_GRAPHICS_PAGE},
             std::pair{'opsl', OPTIONS_SOUND_PAGE}}) {
        const i16 shown = i16(page);
        openers[code] = {[shown](const dialog_visit &visit) { visit_options_page(shown, visit); }, OPTIONS_DONE_ITEM,
            OPTIONS_CANCEL_ITEM};
    }
    for (tag code : {'loae', 'loag'})
        openers[code] = {[](const dialog_visit &visit) { visit_chooser(3, visit); }, 11, 10, false, true};
    for (tag code : {'filp', 'filn'})
        openers[code] = {[](const dialog_visit &visit) { visit_chooser(4, visit); }, 11, 10, false, true};
    openers['savg'] = {[](const dialog_visit &visit) { visit_save_screen(visit); }, 11, 10, true};
    // The game finder's dialogs, with no finder to talk to: a login to a
    // port nobody listens on shows the connecting dialog or its failure.
    openers['prdn'] = {[](const dialog_visit &visit) {
                           setenv("KEST_GAME_FINDER", "127.0.0.1:1", 1);
                           visit_modal([] { connect_to_metaserver(0, nullptr); }, newest_dialog, visit);
                           unsetenv("KEST_GAME_FINDER");
                       },
        2, 2};
    openers['meud'] = {[](const dialog_visit &visit) {
                           visit_modal([] { ask_metaserver_question("Leave the room?"); }, newest_dialog, visit);
                       },
        3, 2};
    // Return searches for the typed name: the name is typed first.
    openers['fipl'] = {[](const dialog_visit &visit) {
                           visit_modal([] { run_player_search_dialog(); },
                               []() -> dialog * {
                                   dialog *window = newest_dialog();
                                   char typed[8] = "";
                                   if (window && find_dialog_item(window, 5)) get_edit_text(window, 5, typed, 8);
                                   if (window && !typed[0]) {
                                       set_edit_text(window, 5, "Ann");
                                       return nullptr;
                                   }
                                   return window;
                               },
                               visit);
                       },
        6, 2};
    // The host's choosers of a network game, on a record of their own.
    openers['negt'] = {[](const dialog_visit &visit) {
                           static network_game_record record;
                           visit_modal([] { choose_game_type(&record); }, newest_dialog, visit);
                       },
        1, 2};
    openers['negu'] = {[](const dialog_visit &visit) {
                           static network_game_record record;
                           visit_modal([] { choose_map(&record); }, newest_dialog, visit);
                       },
        1, 2};
    openers['stat'] = {[](const dialog_visit &visit) {
                           visit_modal([] { run_player_info_dialog(7, "Ann"); }, newest_dialog, visit);
                       },
        1, 2};
    // The multiplayer screens, reached from the main menu's Multiplayer.
    // With no game found or address typed, Return hosts; the way back is the
    // top bar's leave, so the screen has no Escape.
    openers['lann'] = {[](const dialog_visit &visit) {
                           visit_front_end(1, [](i32) { return get_join_dialog(); }, visit);
                       },
        JOIN_HOST_BUTTON, NONE, false, false, false, true};
    // With no password kept, Return opens the account steps.
    openers['game'] = {[](const dialog_visit &visit) {
                           visit_front_end(0, [](i32) { return login_screen(SCREEN_LOGIN); }, visit);
                       },
        LOGIN_SETUP, NONE, false, false, false, true};
    // The account steps, from the login's Setup Login, for a player who has
    // given a user name and nickname before: Return goes on, Escape cancels.
    openers['mu10'] = {[](const dialog_visit &visit) {
                           visit_front_end(0, [](i32 pass) { return account_step(SCREEN_ACCOUNT, pass); }, visit);
                       },
        LOGIN_SETUP, LOGIN_CANCEL, false, false, false, true};
    openers['mu50'] = {[](const dialog_visit &visit) {
                           visit_front_end(0, [](i32 pass) { return account_step(SCREEN_NICKNAME, pass); }, visit);
                       },
        LOGIN_SETUP, LOGIN_CANCEL, false, false, false, true};
    // The gathering, hosted from the join dialog: Return sends the chat line
    // by the frame's hidden Send; leaving is a button, not Escape, so that a
    // stray key never drops the players gathered.
    openers['nema'] = {[](const dialog_visit &visit) {
                           visit_front_end(1, [](i32 pass) -> dialog * {
                               if (get_front_end_flags() & FRONT_END_IN_GATHERING) return get_lobby_dialog(0);
                               dialog *join = get_join_dialog();
                               if (join && dialog_settled(join) && pass % 60 == 0) click_dialog_item(join, nullptr, JOIN_HOST_BUTTON);
                               return nullptr;
                           }, visit);
                       },
        4, NONE, false, false, true, true};
    return openers;
}

// The faults of a dialog's Return and Escape items as the game opened it,
// against the table's.
void check_keys(const dialog_keys &keys, const dialog_opener &opener, const std::string &where,
    std::vector<std::string> *faults)
{
    auto fault = [&](const std::string &what) { faults->push_back(where + ": " + what); };
    if (!keys.seen) return fault("the game did not open it");
    if (keys.default_item != opener.default_item)
        fault("Return works item " + std::to_string(keys.default_item) + ", not " + std::to_string(opener.default_item));
    if (opener.return_is_hidden) {
        if (!keys.default_enabled) fault("Return would press an item that takes no hit");
    } else if (!opener.return_needs_a_row) {
        if (!keys.default_usable) fault("Return would press a button that is not there");
    }
    if (keys.cancel_item != opener.cancel_item)
        fault("Escape works item " + std::to_string(keys.cancel_item) + ", not " + std::to_string(opener.cancel_item));
    if (opener.cancel_item != NONE && !keys.cancel_usable) fault("Escape would press a button that is not there");
}

// The faults a walk found at one size, one a line.
void expect_none_found(const std::vector<std::string> &faults, i16 width, i16 height)
{
    std::string list;
    for (const std::string &fault : faults) list += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << width << " x " << height << ": " << faults.size() << " faults:" << list;
}

// Every 'bina' tag the kit writes: a dialog with buttons is either in the
// table of how the game opens it, with the keys it must have there, or in the
// list of those the keyboard has no business with, with the reason. A new
// dialog with buttons fails here until it is put in one of them.
TEST_F(DialogsByKeyboard, every_dialog_with_buttons_has_its_return_and_escape_items_as_the_game_opens_it)
{
    const std::map<tag, dialog_opener> openers = demo_dialog_openers();
    const std::map<tag, const char *> no_keys = {
        {'riba', "the battle's bars answer the game's own keys (Escape opens the game menu)"},
        {'unsb', "the battle's bars answer the game's own keys (the group keys)"},
        {'mabu', "the battle's bars answer the game's own keys (the overhead map key)"},
        {'bobb', "the battle's bars answer the game's own keys (the order keys)"},
        {'newl', "its one button is hidden: a double click's target, the screen's keys are on 'newr'"},
        {'insu', "the level end sets its keys by the outcome; the level end screen's own tests check them"},
        {'tgfx', "a page of screen settings that only the screen settings' own tests open"},
        {'untr', "opens only in a trading network game; Return accepts (its close button stays hidden)"},
        {'toba', "the multiplayer screens' top bar: its buttons switch sides, the screen below holds the keys"},
        {'rota', "a lobby tab: the lobby frame holds the keys"},
        {'buta', "a lobby tab: the lobby frame holds the keys"},
        {'orta', "a lobby tab: the lobby frame holds the keys"},
        {'lota', "a lobby tab: the lobby frame holds the keys"},
        {'nata', "a lobby tab: the lobby frame holds the keys"},
        {'seta', "a lobby tab: the lobby frame holds the keys"},
        {'enta', "a lobby tab: the lobby frame holds the keys"},
        {'prta', "a lobby tab: the lobby frame holds the keys"},
        {'pbli', "a lobby pane: the lobby frame holds the keys"},
        {'poli', "a lobby pane: the lobby frame holds the keys"},
        {'roli', "a lobby pane: the lobby frame holds the keys"},
        {'gali', "a lobby pane: the lobby frame holds the keys"},
        {'plli', "a gathering pane: the gathering frame 'nema' holds the keys"},
        {'neop', "a gathering pane: the gathering frame 'nema' holds the keys"},
        {'gasa', "a gathering pane: the gathering frame 'nema' holds the keys"},
        {'gare', "a gathering pane: the gathering frame 'nema' holds the keys"},
    };

    tag_info pattern;
    reset_tag_info(&pattern);
    pattern.group_tag = 'bina';
    std::vector<tag_handle> handles(256);
    const i32 count = find_matching_tags(&pattern, handles.data(), i32(handles.size()));
    ASSERT_GT(count, 20);
    std::set<tag> with_buttons;
    for (i32 i = 0; i < count; i++) {
        tag_info info;
        ASSERT_TRUE(get_tag_info(handles[size_t(i)], &info));
        const tag code = info.subgroup_tag;
        // Its buttons, as the tag builds it.
        i32 buttons = 0;
        if (dialog *probe = new_dialog(code, nullptr, nullptr, NONE, DIALOG_CREATED_HIDDEN)) {
            for (dialog_item *item = probe->items; item; item = item->next)
                buttons += get_button_record(probe, item->id) != nullptr;
            delete_dialog(probe);
        }
        if (buttons == 0 || no_keys.count(code)) continue;
        with_buttons.insert(code);
        EXPECT_TRUE(openers.count(code)) << tag_text(code) << " \"" << info.name << "\": a dialog with " << buttons
                                         << " buttons that nobody says how to work by the keyboard";
    }
    for (const auto &[code, opener] : openers)
        EXPECT_TRUE(with_buttons.count(code)) << tag_text(code) << ": a dialog of the table is no longer in the demo data";
    // Each opened as the game does, with its Return and Escape items there.
    const read_dialogs &read = read_every_dialog_at(640, 480);
    ASSERT_TRUE(read.screen_switched);
    expect_none_found(read.key_faults, 640, 480);
}

// ---------------------------------------------------------------- button art

// An item's rectangle in screen pixels.
rectangle item_on_screen(dialog *window, i16 item)
{
    rectangle bounds = {}, view = {};
    get_dialog_item_rectangle(window, item, &bounds);
    get_screen_view_rectangle(&view);
    return {i16(bounds.top + window->bounds.top + view.top), i16(bounds.left + window->bounds.left + view.left),
        i16(bounds.bottom + window->bounds.top + view.top), i16(bounds.right + window->bounds.left + view.left)};
}

screen_pixels drawn_pass()
{
    shell_iterate();
    return read_screen_pixels();
}

bool switch_screen_to(i16 width, i16 height);
void keep_frame(const screen_pixels &frame, const std::string &name);
std::string rectangle_text(const rectangle &r);

// What a button's drawing shows: how much of its rectangle its art covers,
// and, under the label's letters, the art's colours against the label's.
struct button_art {
    bool has_picture = false;
    i32 picture_width = 0, picture_height = 0;
    // The box around the pixels the art changes from what lies beneath it,
    // and how many of the rectangle's pixels it changes.
    rectangle drawn = {32767, 32767, -32768, -32768};
    i32 covered = 0, area = 0;
    i32 letter_pixels = 0;
    i32 legible_pixels = 0;  // under a letter, at 4.5:1 or more against the label colour
    double worst = 100;
};

// Art that fills its button reaches every edge of it. Only where it differs
// from what lies beneath is it seen (a face's stripes may match the panel
// behind), but art drawn small in a corner, or at its own size in a larger
// button, leaves whole edges bare.
bool art_fills(const button_art &art, const rectangle &area)
{
    return art.drawn.left <= area.left + 1 && art.drawn.top <= area.top + 1 && art.drawn.right >= area.right - 1 &&
           art.drawn.bottom >= area.bottom - 1;
}

button_art look_at_button(dialog *window, i16 item)
{
    button_art art;
    const button_record *record = get_button_record(window, item);
    const rectangle area = item_on_screen(window, item);
    char label[BUTTON_LABEL_SIZE];
    get_button_text(window, item, label);
    const screen_pixels with_label = drawn_pass();
    set_button_text(window, item, "");
    const screen_pixels bare = drawn_pass();
    set_dialog_item_visible(window, item, false);
    screen_pixels beneath = drawn_pass();
    set_dialog_item_visible(window, item, true);
    // A dialog whose background is a collection's frame drawn straight keeps
    // what lay beside the frame, a hidden button's art too: there the art is
    // set against the dialog without its background.
    screen_pixels art_only = bare;
    bool hiding_shows = false;
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) hiding_shows |= bare.at(x, y) != beneath.at(x, y);
    if (!hiding_shows && window->background_collection != NONE) {
        const i16 collection = window->background_collection, sequence = window->background_sequence;
        set_dialog_background(window, NONE, 0);
        art_only = drawn_pass();
        set_dialog_item_visible(window, item, false);
        beneath = drawn_pass();
        set_dialog_item_visible(window, item, true);
        set_dialog_background(window, collection, sequence);
    }
    set_button_text(window, item, label);
    drawn_pass();

    i16 origin[2] = {0, 0};
    const bitmap *picture = record->collection != NONE && record->sequence != NONE
                                ? get_sequence_bitmap(record->collection, record->sequence, NONE, 0, origin, nullptr)
                                : nullptr;
    art.has_picture = picture != nullptr;
    if (picture) art.picture_width = picture->width, art.picture_height = picture->height;
    const u32 label_colour = u32(record->label_color.red >> 8) << 16 | u32(record->label_color.green >> 8) << 8 |
                             u32(record->label_color.blue >> 8);
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            art.area++;
            if (art_only.at(x, y) != beneath.at(x, y)) {
                art.covered++;
                art.drawn.top = std::min(art.drawn.top, i16(y)), art.drawn.left = std::min(art.drawn.left, i16(x));
                art.drawn.bottom = std::max(art.drawn.bottom, i16(y + 1));
                art.drawn.right = std::max(art.drawn.right, i16(x + 1));
            }
            if (with_label.at(x, y) == bare.at(x, y)) continue;
            art.letter_pixels++;
            const double ratio = contrast_ratio(label_colour, bare.at(x, y));
            art.worst = std::min(art.worst, ratio);
            art.legible_pixels += ratio >= 4.5;
        }
    return art;
}

// The battle's bars, opened over Ashford: their buttons a player reads too.
std::map<tag, dialog_opener> battle_bar_openers()
{
    std::map<tag, dialog_opener> openers;
    for (auto [code, bar] : {std::pair{'riba', bar_right}, std::pair{'unsb', bar_groups},
             std::pair{'mabu', bar_map_button}, std::pair{'bobb', bar_commands}}) {
        const game_interface_bar which = bar;
        openers[code] = {[which](const dialog_visit &visit) {
                             DialogsByKeyboard::start_ashford();
                             visit_open(get_game_interface_dialog(which), visit);
                         },
            NONE, NONE, true};
    }
    return openers;
}

// Every button of a dialog the game shows (and of the page or list beside
// it): its art fills its rectangle, and its label's colour stands at 4.5:1
// or more against the art's colours under the letters. A disabled button is
// drawn faded on purpose and a button without a label has nothing to read.
// Each fault found goes to `faults`; `buttons` counts those looked at.
void look_at_buttons(tag code, dialog *shown, const std::string &where, i32 *buttons, std::vector<std::string> *faults)
{
    auto fault = [&](const std::string &what) { faults->push_back(where + ": " + what); };
    // Buttons a player must read to choose: each has a label, and it is
    // looked at enabled, whether or not this game has what it shows.
    const std::map<tag, std::vector<i16>> labelled = {{'pocr', {1, 5, 6, 7, 8, 9, 10, 11}}};
    if (labelled.count(code))
        for (i16 id : labelled.at(code)) {
            char label[BUTTON_LABEL_SIZE];
            get_button_text(shown, id, label);
            if (!label[0]) fault("button " + std::to_string(id) + " has no label");
            set_dialog_item_enabled(shown, id, true);
        }
    // A screen's keys are on one of its dialogs; the page or list
    // beside it has buttons a player reads too.
    std::vector<dialog *> windows = {shown};
    if (dialog *page = get_options_page_dialog(); page && shown == options_tabs()) windows.push_back(page);
    if (dialog *list = dialog_with_item(999); list && shown == dialog_with_items(10, 11)) windows.push_back(list);
    for (dialog *window : windows)
        for (dialog_item *item = window->items; item; item = item->next) {
            const i16 id = item->id;
            const std::string button = "button " + std::to_string(id);
            const button_record *record = get_button_record(window, id);
            // A check box's art is the box beside its label, not a face under it.
            if (!record || (record->style & BUTTON_CHECK_BOX_LAYOUT) || !is_dialog_item_visible(window, id)) continue;
            rectangle bounds = {};
            get_dialog_item_rectangle(window, id, &bounds);
            if (bounds.right - bounds.left < 4 || bounds.bottom - bounds.top < 4) continue;
            (*buttons)++;
            // A button off the screen can be neither clicked nor read.
            const rectangle area = item_on_screen(window, id);
            if (area.left < 0 || area.top < 0 || area.right > get_screen_width() || area.bottom > get_screen_height()) {
                fault(button + " lies at " + rectangle_text(area) + " on a " + std::to_string(get_screen_width()) +
                      " x " + std::to_string(get_screen_height()) + " screen");
                continue;
            }
            const button_art art = look_at_button(window, id);
            if (!art.has_picture || !art_fills(art, area))
                fault(button + " covers " + rectangle_text(area) + ", its art " +
                      (art.has_picture ? std::to_string(art.picture_width) + " x " + std::to_string(art.picture_height)
                                       : std::string("none")) +
                      " is drawn over " + rectangle_text(art.drawn) + ", " + std::to_string(art.covered) + " of " +
                      std::to_string(art.area) + " pixels");
            char label[BUTTON_LABEL_SIZE];
            get_button_text(window, id, label);
            if (!label[0] || !is_dialog_item_enabled(window, id)) continue;
            const std::string labelled_button = button + " \"" + label + "\"";
            if (art.letter_pixels <= 10) fault(labelled_button + ": no letters drawn");
            // A letter's edge may fall on the art's own edge line: nearly every pixel, not all.
            if (art.legible_pixels < art.letter_pixels * 97 / 100)
                fault(labelled_button + ": worst " + std::to_string(art.worst) + ":1, " +
                      std::to_string(art.legible_pixels) + " of " + std::to_string(art.letter_pixels) +
                      " letter pixels legible");
        }
    keep_frame(drawn_pass(), tag_text(code) + "_buttons");
}

// A key pressed and let go on the pass `at`, through the real input thread,
// handed over within that pass: held over passes, a key outlasts the game's
// repeat delay once a loaded machine's passes last a tenth of a second.
void press_key_on_pass(SDL_Scancode key, i32 pass, i32 at)
{
    if (pass == at) tap_at_once(key);
}

// Escape held over the battle until the watcher in `on_pass` has seen the
// game menu (`seen`); then the watcher goes.
void escape_into_the_game_menu(const bool &seen)
{
    dialog_shell_iterate = shell_pass_with_watcher;
    for (i32 pass = 0; pass < 120 && !seen; pass++) {
        press_key_on_pass(SDL_SCANCODE_ESCAPE, pass, 2);
        shell_iterate();
    }
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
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
            press_key_on_pass(SDL_SCANCODE_RETURN, pass, 2);
            shell_iterate();
        }
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        return screen_passes;
    };

    open_main_menu_and_settle();
    i32 passes = through_the_new_screen([](i32 pass) { press_key_on_pass(SDL_SCANCODE_ESCAPE, pass, 2); });
    EXPECT_GT(passes, 0) << "Return on the main menu did not open the New screen";
    EXPECT_LT(passes, 300) << "Escape did not close the New screen";
    EXPECT_FALSE(shell_quit_requested());
    ASSERT_TRUE(run_passes_until(main_menu_is_open, 120)) << "Escape on the New screen did not go back to the menu";

    // Down picks the first map and Return starts it.
    ASSERT_TRUE(run_passes_until([] { return dialog_settled(get_first_dialog()); }));
    passes = through_the_new_screen([](i32 pass) {
        press_key_on_pass(SDL_SCANCODE_DOWN, pass, 2);
        press_key_on_pass(SDL_SCANCODE_RETURN, pass, 10);
    });
    EXPECT_LT(passes, 300) << "Return did not start the chosen map";
    ASSERT_EQ(shell_pending_state(), shell_state_new_local_game);
    EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));

    // Escape on the menu does nothing: the game runs on with the menu open.
    // Q, the Quit button's key, quits.
    open_main_menu_and_settle();
    for (i32 pass = 0; pass < 60; pass++) {
        press_key_on_pass(SDL_SCANCODE_ESCAPE, pass, 2);
        shell_iterate();
        ASSERT_NE(shell_pending_state(), shell_state_leaving) << "Escape on the main menu quit";
    }
    EXPECT_FALSE(shell_quit_requested());
    EXPECT_TRUE(main_menu_is_open());
    EXPECT_TRUE(dialog_settled(get_first_dialog()));
    bool quit = false;
    for (i32 pass = 0; pass < 60 && !quit; pass++) {
        press_key_on_pass(SDL_SCANCODE_Q, pass, 2);
        shell_iterate();
        // Quit leaves through the closing pictures.
        quit = shell_pending_state() == shell_state_leaving;
    }
    push_key(SDL_SCANCODE_Q, false);
    EXPECT_TRUE(quit) << "Q on the main menu did not quit";
}

// Coming back to the menu, its title fades for seconds: a key or click the
// player gives meanwhile waits for the fade's end, then works.
TEST_F(DialogsByKeyboard, a_key_or_click_given_while_the_menu_fades_in_acts_once_the_fade_ends)
{
    struct input_case {
        const char *name;
        std::function<void(i32 pass)> give;
    };
    const input_case cases[] = {
        {"Q", [](i32 pass) { press_key_on_pass(SDL_SCANCODE_Q, pass, 2); }},
        {"a click on Quit", [](i32 pass) {
             const SDL_Point quit = dialog_item_point(get_first_dialog(), MAIN_MENU_ITEM_COUNT);
             if (pass == 1) push_motion(quit);
             if (pass == 2) push_button(quit, true);
             if (pass == 4) push_button(quit, false);
         }},
    };
    for (const input_case &c : cases) {
        SCOPED_TRACE(c.name);
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
        open_main_menu(false);
        bool quit = false, acted_mid_fade = false;
        i32 given_in_fade = 0;
        for (i32 pass = 0; pass < 900 && !quit; pass++) {
            c.give(pass);
            if (pass <= 4 && dialogs_are_animating()) given_in_fade++;
            shell_iterate();
            // Quit leaves through the closing pictures.
            quit = shell_pending_state() == shell_state_leaving;
            acted_mid_fade = quit && dialogs_are_animating();
        }
        push_key(SDL_SCANCODE_Q, false);
        ASSERT_EQ(given_in_fade, 5) << "the menu was no longer fading when the input came";
        EXPECT_TRUE(quit) << "the input given during the fade was lost";
        EXPECT_FALSE(acted_mid_fade);
        shell_set_next_state(shell_state_idle);
        shell_iterate();
    }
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
            press_key_on_pass(leave, menu_passes, 3);
            if (++menu_passes > 300) shell_set_next_state(shell_state_quit);
        };
        const u32 time_before = game_globals->game_time;
        escape_into_the_game_menu(menu_seen);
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

// The battle left by the keyboard alone: Escape opens the game menu with the
// focus on Resume; Tab, or Up, moves the focus to Quit, and Return presses it.
// Escape with the focus on Quit still resumes.
TEST_F(DialogsByKeyboard, the_game_menus_quit_is_reached_by_the_keyboard_alone)
{
    struct road {
        const char *name;
        SDL_Scancode move;  // pressed until the focus stands on Quit
        SDL_Scancode leave;
        bool quits;
    };
    const road roads[] = {
        {"Tab and Return", SDL_SCANCODE_TAB, SDL_SCANCODE_RETURN, true},
        {"Up and Escape", SDL_SCANCODE_UP, SDL_SCANCODE_ESCAPE, false},
        {"Up and Return", SDL_SCANCODE_UP, SDL_SCANCODE_RETURN, true},
    };
    constexpr i16 QUIT = 6, RESUME = 7;
    for (const road &r : roads) {
        SCOPED_TRACE(r.name);
        start_ashford();
        i32 menu_passes = 0, moves = 0, leave_at = -1;
        bool menu_seen = false, resume_focused_at_start = false, quit_focused = false, framed = false;
        on_pass = [&] {
            dialog *menu = get_game_interface_dialog(bar_game_menu);
            if (!menu || !dialog_settled(menu)) return;
            if (!menu_seen) {
                // The press that opened the menu ends, as a player's finger lifts.
                push_key(SDL_SCANCODE_ESCAPE, false);
                resume_focused_at_start = get_dialog_focus(menu) == RESUME;
            }
            menu_seen = true;
            const i32 pass = menu_passes++;
            if (leave_at < 0 && pass % 8 == 0) {
                if (get_dialog_focus(menu) == QUIT) {
                    quit_focused = true;
                    leave_at = pass + 3;
                } else if (moves++ < 12) {
                    push_key(r.move, true);
                    push_key(r.move, false);
                }
            }
            if (pass == leave_at - 1) {
                // The focused button's label is white, the others' parchment:
                // the bluest pixel of Quit's face is bluer than Resume's.
                const screen_pixels frame = read_screen_pixels();
                const auto bluest = [&](i16 item) {
                    const SDL_Point from = dialog_item_point(menu, item, 0, 0), to = dialog_item_point(menu, item, 1, 1);
                    i32 most = 0;
                    for (i32 y = std::max(from.y, 0); y < std::min(to.y, frame.height); y++)
                        for (i32 x = std::max(from.x, 0); x < std::min(to.x, frame.width); x++)
                            most = std::max(most, i32(frame.at(x, y) & 0xFF));
                    return most;
                };
                framed = bluest(QUIT) > bluest(RESUME) + 40;
            }
            if (leave_at >= 0) press_key_on_pass(r.leave, pass, leave_at);
            if (menu_passes > 600) shell_set_next_state(shell_state_quit);
        };
        escape_into_the_game_menu(menu_seen);
        // The key that closed the menu lifts.
        push_key(r.leave, false);
        ASSERT_TRUE(menu_seen) << "Escape in the battle did not open the game menu";
        EXPECT_TRUE(resume_focused_at_start) << "the menu opens with the focus on Resume";
        EXPECT_TRUE(quit_focused) << "the keys never brought the focus to Quit";
        EXPECT_TRUE(framed) << "the focused button's label looks like the others'";
        EXPECT_LT(menu_passes, 600) << "the key left the menu open";
        EXPECT_EQ(get_game_interface_dialog(bar_game_menu), nullptr);
        EXPECT_FALSE(shell_quit_requested()) << "leaving the battle is not leaving the program";
        if (r.quits) {
            EXPECT_TRUE(run_passes_until([] { return !in_game(); }, 600)) << "Quit did not leave the battle";
            EXPECT_FALSE(in_game());
        } else {
            EXPECT_TRUE(in_game()) << "Escape left the battle";
        }
        flush_action_queue();
    }
}

// Every button of the game menu shows plainly when the keyboard's focus
// stands on it: most of its face looks otherwise than while the focus is
// elsewhere, not only the caption beside it.
TEST_F(DialogsByKeyboard, the_game_menus_focus_shows_plainly_on_every_button)
{
    constexpr i16 RESUME = 7;
    const i16 buttons[] = {1, 2, 3, 4, 6, RESUME};
    start_ashford();
    std::map<i16, screen_pixels> frame_with_focus;
    std::map<i16, std::pair<SDL_Point, SDL_Point>> faces;
    i32 menu_passes = 0, tabs = 0, leave_at = -1;
    bool menu_seen = false;
    on_pass = [&] {
        dialog *menu = get_game_interface_dialog(bar_game_menu);
        if (!menu || !dialog_settled(menu)) return;
        if (!menu_seen) {
            push_key(SDL_SCANCODE_ESCAPE, false);
            for (i16 item : buttons)
                faces[item] = {dialog_item_point(menu, item, 0.1f, 0.2f), dialog_item_point(menu, item, 0.9f, 0.8f)};
        }
        menu_seen = true;
        const i32 pass = menu_passes++;
        // The focus moved eight passes ago: what shows now is its frame.
        if (pass % 8 == 6 && !frame_with_focus.count(get_dialog_focus(menu)))
            frame_with_focus[get_dialog_focus(menu)] = read_screen_pixels();
        if (pass % 8 == 0 && frame_with_focus.size() < std::size(buttons) && tabs++ < 12) {
            push_key(SDL_SCANCODE_TAB, true);
            push_key(SDL_SCANCODE_TAB, false);
        }
        if (leave_at < 0 && (frame_with_focus.size() == std::size(buttons) || menu_passes > 400)) leave_at = pass + 1;
        if (leave_at >= 0) press_key_on_pass(SDL_SCANCODE_ESCAPE, pass, leave_at);
        if (menu_passes > 600) shell_set_next_state(shell_state_quit);
    };
    escape_into_the_game_menu(menu_seen);
    push_key(SDL_SCANCODE_ESCAPE, false);
    flush_action_queue();
    ASSERT_TRUE(menu_seen) << "Escape in the battle did not open the game menu";
    ASSERT_EQ(frame_with_focus.size(), std::size(buttons)) << "Tab did not reach every button";
    for (i16 item : buttons) {
        const i16 elsewhere = item == RESUME ? 1 : RESUME;
        const screen_pixels &focused = frame_with_focus[item], &other = frame_with_focus[elsewhere];
        const auto [from, to] = faces[item];
        i32 changed = 0, all = 0;
        for (i32 y = std::max(from.y, 0); y < std::min(to.y, focused.height); y++)
            for (i32 x = std::max(from.x, 0); x < std::min(to.x, focused.width); x++) {
                const u8 *a = focused.pixel(x, y), *b = other.pixel(x, y);
                all++;
                if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 60) changed++;
            }
        ASSERT_GT(all, 0) << item;
        EXPECT_GT(changed * 2, all) << "button " << item << ": " << changed << " of " << all
                                    << " pixels of its face change with the focus";
    }
}

// Tab opens the overhead map over the battle and Tab closes it again, as the
// button beside the group row does.
TEST_F(DialogsByKeyboard, tab_opens_and_closes_the_overhead_map)
{
    start_ashford();
    ASSERT_TRUE(run_passes_until([] { return game_globals->game_time > 30; }, 300));
    // The battle may open with the map shown: the first press turns it the other way.
    const bool at_start = overhead_map_is_open();
    for (bool open : {!at_start, at_start}) {
        SCOPED_TRACE(open ? "opening" : "closing");
        bool toggled = false;
        for (i32 pass = 0; pass < 60 && !toggled; pass++) {
            press_key_on_pass(SDL_SCANCODE_TAB, pass, 2);
            shell_iterate();
            toggled = overhead_map_is_open() == open;
        }
        push_key(SDL_SCANCODE_TAB, false);
        EXPECT_TRUE(toggled) << "Tab did not " << (open ? "open" : "close") << " the overhead map";
        // One press toggles once: the map stays as the press left it.
        for (i32 pass = 0; pass < 20; pass++) shell_iterate();
        EXPECT_EQ(overhead_map_is_open(), open);
    }
    flush_action_queue();
}

TEST_F(DialogsByKeyboard, a_message_with_one_button_closes_on_return)
{
    open_main_menu_and_settle();
    i32 passes = 0;
    on_pass = [&] {
        if (!alert || !dialog_settled(alert)) return;
        press_key_on_pass(SDL_SCANCODE_RETURN, passes, 2);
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

// The multiplayer screens, each reached through the front end from the main
// menu as a player reaches it. Last in this program: the game's network
// protocol, once registered, stays for the program's life, and the network
// warning ('flen') is only shown by a game without one.
TEST_F(DialogsByKeyboard, the_multiplayer_screens_have_their_return_and_escape_items_as_the_front_end_opens_them)
{
    // Opened, as the game's start does, after the rest of start-up.
    const read_dialogs &read = read_every_dialog_at(640, 480);
    ASSERT_TRUE(read.screen_switched);
    expect_none_found(read.multiplayer_key_faults, 640, 480);
}


// ---------------------------------------------------------------- the walk at two screen sizes

// The screen in `width` × `height`, as the options' Display page leaves it:
// the pair stored in the screen preferences, set on the shell's next change
// of state. False when no display lists that size.
bool switch_screen_to(i16 width, i16 height)
{
    for (i16 device = 0; device < get_display_device_count(); device++) {
        const display_device *record = get_display_device(device);
        for (i16 mode = 0; record && mode < record->mode_count; mode++) {
            if (record->modes[mode].width != u16(width) || record->modes[mode].height != u16(height)) continue;
            screen_preference_data preferences = {};
            load_screen_preferences(&preferences);
            preferences.device = device;
            preferences.mode = mode;
            save_screen_preferences(&preferences);
            DialogsByKeyboard::open_main_menu_and_settle();
            return get_screen_width() == width && get_screen_height() == height;
        }
    }
    return false;
}

std::string type_of_item(const dialog_item *item)
{
    for (const u32 *codes : {standard_control_type_codes, custom_control_type_codes}) {
        const i32 count = codes == standard_control_type_codes ? STANDARD_CONTROL_TYPE_COUNT : CUSTOM_CONTROL_TYPE_COUNT;
        for (i32 i = 0; i < count; i++)
            if (find_control_type(codes[i]) == item->procedure) return tag_text(codes[i]);
    }
    return "'?'";
}

bool overlaps(const rectangle &a, const rectangle &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Items that meet in design units may share a row or column of pixels once
// scaled (tops round down, bottoms up): more than that hides one under the other.
bool overlap_beyond_rounding(const rectangle &a, const rectangle &b)
{
    const i32 across = std::min(a.right, b.right) - std::max(a.left, b.left);
    const i32 down = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return across > 1 && down > 1;
}

bool holds(const rectangle &outer, const rectangle &inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
}

i32 area_of(const rectangle &r)
{
    return (r.right - r.left) * (r.bottom - r.top);
}

std::string rectangle_text(const rectangle &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The texts of the open dialogs as pixels: each frame drawn with them and
// without them (draw_text skipped), and drawn with them again, so that what
// moves behind the dialogs (the world, a film) is not taken for a letter.
struct text_frames {
    screen_pixels with, without, again;

    bool letter(i32 x, i32 y) const
    {
        const u32 shown = with.at(x, y);
        return shown == again.at(x, y) && shown != without.at(x, y);
    }
};

text_frames look_at_texts()
{
    text_frames frames;
    auto drawn = [] {
        invalidate_all_dialogs();
        shell_iterate();
        invalidate_all_dialogs();
        return drawn_pass();
    };
    frames.with = drawn();
    draw_text_skipped = true;
    frames.without = drawn();
    draw_text_skipped = false;
    frames.again = drawn();
    return frames;
}

// With KEST_SCREENSHOT_DIR set, a frame the walk read is kept there as
// <size>_<name>.ppm for a person to look at.
void keep_frame(const screen_pixels &frame, const std::string &name)
{
    const char *folder = std::getenv("KEST_SCREENSHOT_DIR");
    if (!folder) return;
    std::string file_name = std::to_string(frame.width) + "_" + name + ".ppm";
    file_name.erase(std::remove(file_name.begin(), file_name.end(), '\''), file_name.end());
    FILE *file = std::fopen((std::string(folder) + "/" + file_name).c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
    std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), file);
    std::fclose(file);
}

// What the letters of one area show: the ink (the colour the letters are
// drawn in, as read back) against what lies under each letter pixel.
struct legibility {
    i32 letters = 0;
    i32 legible = 0;
    double worst = 100;
    u32 ink = 0, worst_ground = 0;
};

std::string colour_text(u32 rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
    return text;
}

// The ink is the commonest colour among the quarter of letter pixels that
// stand out most from what was under them: the letters' solid cores, not
// their blended edges or a shadow.
legibility read_letters(const text_frames &frames, const std::vector<std::pair<i32, i32>> &pixels, double needed)
{
    legibility read;
    read.letters = i32(pixels.size());
    if (pixels.empty()) return read;
    std::vector<std::pair<double, u32>> standing;
    for (auto [x, y] : pixels) standing.push_back({contrast_ratio(frames.with.at(x, y), frames.without.at(x, y)), frames.with.at(x, y)});
    std::sort(standing.begin(), standing.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::map<u32, i32> cores;
    for (size_t i = 0; i < std::max<size_t>(1, standing.size() / 4); i++) cores[standing[i].second]++;
    read.ink = std::max_element(cores.begin(), cores.end(), [](const auto &a, const auto &b) { return a.second < b.second; })->first;
    for (auto [x, y] : pixels) {
        const double ratio = contrast_ratio(read.ink, frames.without.at(x, y));
        if (ratio < read.worst) read.worst = ratio, read.worst_ground = frames.without.at(x, y);
        read.legible += ratio >= needed;
    }
    return read;
}

// Nearly every letter pixel: a letter's edge may fall on a line of the art.
bool legible_enough(const legibility &read)
{
    return read.legible >= read.letters * 95 / 100;
}

std::string legibility_text(const legibility &read, double needed)
{
    return std::to_string(read.letters - read.legible) + " of " + std::to_string(read.letters) +
           " letter pixels under " + (needed < 4 ? "3" : "4.5") + ":1, ink " + colour_text(read.ink) + ", worst " +
           std::to_string(read.worst).substr(0, 4) + ":1 on " + colour_text(read.worst_ground);
}

// One open dialog as the walk reads it: an item partly under a dialog drawn
// above it is read when the walk finds it uncovered.
struct walked_dialog {
    dialog *window;
    tag code;
    std::string name;  // its tag, and the opener's when it differs
    std::vector<rectangle> above;  // on the screen, the shown dialogs drawn over it
};

struct walk_findings {
    std::vector<std::string> faults;
    std::set<tag> dialogs_placed;
    std::set<std::pair<tag, i16>> items_read, rows_read;
    std::set<std::pair<tag, i16>> items_with_text;  // a list of pictures has no row text to select
    void add(const std::string &dialog_name, const std::string &what) { faults.push_back(dialog_name + ": " + what); }
};

bool under_another(const walked_dialog &walked, const rectangle &area)
{
    for (const rectangle &cover : walked.above)
        if (overlaps(cover, area)) return true;
    return false;
}

// The first reading of an item that no dialog covers.
bool first_reading(std::set<std::pair<tag, i16>> *read, const walked_dialog &walked, i16 id, const rectangle &area)
{
    if (under_another(walked, area) || read->count({walked.code, id})) return false;
    read->insert({walked.code, id});
    return true;
}

// Items of a dialog as they lie on the screen: visible and of some size.
std::vector<std::pair<dialog_item *, rectangle>> items_on_screen(dialog *window)
{
    std::vector<std::pair<dialog_item *, rectangle>> shown;
    for (dialog_item *item = window->items; item; item = item->next) {
        if (!is_dialog_item_visible(window, item->id)) continue;
        const rectangle area = item_on_screen(window, item->id);
        if (area.right <= area.left || area.bottom <= area.top) continue;
        shown.push_back({item, area});
    }
    return shown;
}

// Where and what one item of a dialog is, for a message.
std::string item_text(const dialog_item *item)
{
    return "item " + std::to_string(item->id) + " " + type_of_item(item);
}

void check_places(const walked_dialog &walked, walk_findings *findings)
{
    const auto shown = items_on_screen(walked.window);
    for (const auto &[item, area] : shown)
        if (area.left < 0 || area.top < 0 || area.right > get_screen_width() || area.bottom > get_screen_height())
            findings->add(walked.name, item_text(item) + " lies at " + rectangle_text(area) + ", off the " +
                                           std::to_string(get_screen_width()) + " x " +
                                           std::to_string(get_screen_height()) + " screen");
    // Items may nest (a frame or picture holding others wholly); partly
    // overlapping items hide or cut each other.
    for (size_t i = 0; i < shown.size(); i++)
        for (size_t j = i + 1; j < shown.size(); j++) {
            const rectangle &a = shown[i].second, &b = shown[j].second;
            if (!overlap_beyond_rounding(a, b) || holds(a, b) || holds(b, a)) continue;
            findings->add(walked.name, item_text(shown[i].first) + " at " + rectangle_text(a) + " and " +
                                           item_text(shown[j].first) + " at " + rectangle_text(b) + " overlap");
        }
}

// The shown dialogs drawn over this one, on the screen.
std::vector<rectangle> dialogs_above(dialog *window)
{
    std::vector<rectangle> above;
    bool past = false;
    for (dialog *other = get_first_dialog(); other; other = other->next) {
        if (other == window) {
            past = true;
            continue;
        }
        if (!past || other->deleted || !(other->state_flags & DIALOG_STATE_SHOWN) || other->opacity <= 0) continue;
        rectangle view = {};
        get_screen_view_rectangle(&view);
        above.push_back({i16(other->bounds.top + view.top), i16(other->bounds.left + view.left),
            i16(other->bounds.bottom + view.top), i16(other->bounds.right + view.left)});
    }
    return above;
}

// The letter pixels of each item of a dialog, each pixel going to the
// smallest item that holds it.
std::map<i16, std::vector<std::pair<i32, i32>>> letters_by_item(const walked_dialog &walked, const text_frames &frames)
{
    const auto shown = items_on_screen(walked.window);
    std::map<i16, std::vector<std::pair<i32, i32>>> letters;
    for (const auto &[item, area] : shown) {
        for (i32 y = std::max<i32>(0, area.top); y < std::min<i32>(frames.with.height, area.bottom); y++)
            for (i32 x = std::max<i32>(0, area.left); x < std::min<i32>(frames.with.width, area.right); x++) {
                if (!frames.letter(x, y)) continue;
                bool smaller_holder = false;
                for (const auto &[other, other_area] : shown)
                    smaller_holder |= other != item && area_of(other_area) < area_of(area) && x >= other_area.left &&
                                      x < other_area.right && y >= other_area.top && y < other_area.bottom;
                if (!smaller_holder) letters[item->id].push_back({x, y});
            }
    }
    return letters;
}

// A selected row's band on the screen: the list's view scrolled, as the list draws it.
rectangle row_on_screen(dialog *window, i16 item, i32 row)
{
    const list_box *list = get_list_item_box(window, item);
    const rectangle list_area = item_on_screen(window, item);
    if (!list || row < 0 || row >= list->row_count) return {};
    const i32 view_top = list_area.top + list->vertical_margin;
    const i32 view_height = (list->bounds.bottom - list->bounds.top) - 2 * list->vertical_margin;
    i32 shift = 0;
    if (list->flags & LIST_FROM_BOTTOM) shift = std::max(0, view_height - get_list_content_height(list));
    const i32 top = view_top - list->scroll + shift + list->rows[row].top;
    return {i16(std::max(top, view_top)), list_area.left, i16(std::min(top + list->rows[row].height, view_top + view_height)),
        list_area.right};
}

// The letters of an item in the parts that each have one ink: a list's rows
// each on their own (a selected row, or one that cannot be chosen, is drawn
// in a colour of its own on a ground of its own), anything else whole.
std::vector<std::pair<std::string, std::vector<std::pair<i32, i32>>>> inked_parts(
    dialog *window, i16 item, const std::vector<std::pair<i32, i32>> &pixels)
{
    std::vector<std::pair<std::string, std::vector<std::pair<i32, i32>>>> parts;
    const list_box *list = get_list_item_box(window, item);
    if (!list) return {{"", pixels}};
    std::vector<bool> taken(pixels.size(), false);
    for (i32 row = 0; row < list->row_count; row++) {
        const rectangle band = row_on_screen(window, item, row);
        if (band.bottom <= band.top) continue;
        std::vector<std::pair<i32, i32>> part;
        for (size_t i = 0; i < pixels.size(); i++)
            if (!taken[i] && pixels[i].second >= band.top && pixels[i].second < band.bottom) {
                taken[i] = true;
                part.push_back(pixels[i]);
            }
        if (!part.empty()) parts.push_back({" row " + std::to_string(row), part});
    }
    std::vector<std::pair<i32, i32>> rest;
    for (size_t i = 0; i < pixels.size(); i++)
        if (!taken[i]) rest.push_back(pixels[i]);
    if (!rest.empty()) parts.push_back({"", rest});
    return parts;
}

void check_texts(const walked_dialog &walked, const text_frames &frames, walk_findings *findings)
{
    const auto letters = letters_by_item(walked, frames);
    for (const auto &[item, area] : items_on_screen(walked.window)) {
        const i16 id = item->id;
        if (!first_reading(&findings->items_read, walked, id, area)) continue;
        const bool enabled = is_dialog_item_enabled(walked.window, id);
        const double needed = enabled ? 4.5 : 3.0;
        const auto found = letters.find(id);
        const std::vector<std::pair<i32, i32>> none;
        const auto &pixels = found == letters.end() ? none : found->second;
        if (const button_record *record = get_button_record(walked.window, id)) {
            char label[BUTTON_LABEL_SIZE];
            get_button_text(walked.window, id, label);
            // A check box by its layout or by its art: a button may be given the box's picture.
            const bool check_box = (record->style & BUTTON_CHECK_BOX_LAYOUT) ||
                                   (record->collection != NONE && record->collection == get_collection('ICkB')) ||
                                   (record->collection != NONE && record->collection == get_collection('baie') &&
                                       record->sequence == 1);
            if (check_box && !label[0]) findings->add(walked.name, item_text(item) + ": a check box without a label");
            if (label[0] && pixels.empty())
                findings->add(walked.name, item_text(item) + " \"" + label + "\": its label is not drawn");
        }
        // A stray pixel or two is no text to read.
        if (pixels.size() < 4) continue;
        findings->items_with_text.insert({walked.code, id});
        for (const auto &[where, part] : inked_parts(walked.window, id, pixels)) {
            if (part.size() < 4) continue;
            const legibility read = read_letters(frames, part, needed);
            if (!legible_enough(read))
                findings->add(walked.name, item_text(item) + (enabled ? "" : " (disabled)") + where +
                                               ": text not legible, " + legibility_text(read, needed));
        }
    }
}

// Each list with rows, its first selectable row selected: that row's letters
// stand out as well as any row's must.
void check_selected_rows(const walked_dialog &walked, walk_findings *findings)
{
    for (const auto &[item, area] : items_on_screen(walked.window)) {
        const i16 id = item->id;
        list_box *list = get_list_item_box(walked.window, id);
        if (!list || list->row_count == 0 || !findings->items_with_text.count({walked.code, id}) ||
            !first_reading(&findings->rows_read, walked, id, area))
            continue;
        i32 row = 0;
        while (row < list->row_count && !is_list_item_row_selectable(walked.window, id, row)) row++;
        if (row == list->row_count) continue;
        const i32 before = get_list_item_selection(walked.window, id);
        const i32 scrolled = get_list_item_scroll_position(walked.window, id);
        set_list_item_scroll_position(walked.window, id, 0);
        select_list_item_row(walked.window, id, row);
        const text_frames frames = look_at_texts();
        const rectangle band = row_on_screen(walked.window, id, row);
        std::vector<std::pair<i32, i32>> pixels;
        for (i32 y = std::max<i32>(0, band.top); y < std::min<i32>(frames.with.height, band.bottom); y++)
            for (i32 x = std::max<i32>(0, band.left); x < std::min<i32>(frames.with.width, band.right); x++)
                if (frames.letter(x, y)) pixels.push_back({x, y});
        const double needed = is_dialog_item_enabled(walked.window, id) ? 4.5 : 3.0;
        const legibility read = read_letters(frames, pixels, needed);
        if (pixels.size() <= 10)
            findings->add(walked.name, item_text(item) + ": its selected row " + std::to_string(row) + " shows no text");
        else if (!legible_enough(read))
            findings->add(walked.name, item_text(item) + ": its selected row " + std::to_string(row) +
                                           " is not legible, " + legibility_text(read, needed));
        if (before >= 0) select_list_item_row(walked.window, id, before);
        else deselect_list_item_rows(walked.window, id);
        set_list_item_scroll_position(walked.window, id, scrolled);
    }
}

// Every open dialog not read before: its places, its texts, its selected rows.
void read_open_dialogs(tag opened, walk_findings *findings)
{
    std::vector<walked_dialog> walked;
    for (dialog *window = get_first_dialog(); window; window = window->next) {
        if (window->deleted || !(window->state_flags & DIALOG_STATE_SHOWN) || window->opacity <= 0) continue;
        const tag code = window->built_from ? window->built_from : opened;
        std::string name = tag_text(code);
        if (code != opened) name += " (with " + tag_text(opened) + ")";
        walked.push_back({window, code, name, dialogs_above(window)});
    }
    if (walked.empty()) return;
    // An empty field is given a text, so that there are letters to read.
    std::vector<std::pair<walked_dialog, i16>> filled;
    for (const walked_dialog &w : walked)
        for (const auto &[item, area] : items_on_screen(w.window)) {
            char typed[4] = "";
            if (!get_edit_text_buffer(w.window, item->id)) continue;
            get_edit_text(w.window, item->id, typed, sizeof typed);
            if (typed[0]) continue;
            set_edit_text(w.window, item->id, "Wyg 42");
            filled.push_back({w, item->id});
        }
    const text_frames frames = look_at_texts();
    keep_frame(frames.with, tag_text(opened) + "_with");
    keep_frame(frames.without, tag_text(opened) + "_without");
    for (const walked_dialog &w : walked) {
        if (!findings->dialogs_placed.count(w.code)) check_places(w, findings);
        findings->dialogs_placed.insert(w.code);
        check_texts(w, frames, findings);
    }
    for (const auto &[w, id] : filled) set_edit_text(w.window, id, "");
    for (const walked_dialog &w : walked) check_selected_rows(w, findings);
}

u32 still_clock() { return 0; }

constexpr i16 LEVEL_END_QUIT_ITEM = 1, LEVEL_END_TEXT_ITEM = 2222;

// Every dialog of the demo data as the game shows it at `width` × `height`,
// and the battle's bars with them, each opened once and read by both walks:
// the layout and legibility of all that is open, then the art of its buttons.
// The walks' findings are kept by size, so that the two tests of a size
// share one run of the game when they run in one process.
const DialogsByKeyboard::read_dialogs &DialogsByKeyboard::read_every_dialog_at(i16 width, i16 height)
{
    static std::map<std::pair<i16, i16>, read_dialogs> read_by_size;
    const auto known = read_by_size.find({width, height});
    if (known != read_by_size.end()) return known->second;
    read_dialogs &read = read_by_size[{width, height}];
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    read.screen_switched = switch_screen_to(width, height);
    if (!read.screen_switched) return read;
    // The text cursor holds still, so that frames drawn one after another differ only where asked.
    edit_text_clock = still_clock;
    walk_findings findings;
    const std::map<tag, dialog_opener> keyed_openers = demo_dialog_openers();
    std::map<tag, dialog_opener> openers = keyed_openers;
    // The level end, won, as the game's end shows it: read, then left by its Quit.
    openers['insu'] = {[](const dialog_visit &visit) {
                           shell_set_next_state(shell_state_idle);
                           shell_iterate();
                           ASSERT_TRUE(initialize_kest_for_new_map(nullptr));
                           set_epilogue_state(1);
                           i32 passes = 0;
                           bool seen = false;
                           on_pass = [&] {
                               dialog *screen = dialog_with_item(LEVEL_END_TEXT_ITEM);
                               if (++passes > 900 && !seen) shell_set_next_state(shell_state_quit);
                               if (seen || !dialog_settled(screen)) return;
                               seen = true;
                               visit(screen);
                               click_dialog_item(screen, nullptr, LEVEL_END_QUIT_ITEM);
                           };
                           dialog_shell_iterate = shell_pass_with_watcher;
                           run_level_end_screen('ashf');
                           on_pass = nullptr;
                           dialog_shell_iterate = shell_iterate;
                       },
        NONE, NONE};
    // The button art walk looks at the dialogs with keys and the battle's
    // bars, before the network protocols start; the layout walk at every
    // dialog but the bars (read over the battle beside the others).
    const std::map<tag, dialog_opener> bars = battle_bar_openers();
    std::map<tag, dialog_opener> every = openers;
    every.insert(bars.begin(), bars.end());
    auto walk = [&](bool multiplayer) {
        for (const auto &[code, opener] : in_walking_order(every, multiplayer)) {
            if (code == 'flen' && network_protocols_started) continue;  // shown only before they start
            const tag opened = code;
            const bool laid_out = openers.count(code) > 0;
            const bool buttons_looked_at = !multiplayer && code != 'insu';
            const std::string where = tag_text(code) + " at " + size;
            const bool keyed = keyed_openers.count(code) > 0;
            bool seen = false;
            i32 buttons = 0;
            dialog_keys keys;
            opener.open([&](dialog *shown) {
                seen = true;
                // The keys first, as the game left them: the layout walk fills empty fields.
                if (keyed) keys = keys_of(shown);
                if (laid_out) read_open_dialogs(opened, &findings);
                if (buttons_looked_at) look_at_buttons(opened, shown, where, &buttons, &read.art_faults);
            });
            if (laid_out && !seen) read.unseen.push_back(tag_text(code));
            if (keyed) check_keys(keys, opener, where, multiplayer ? &read.multiplayer_key_faults : &read.key_faults);
            if (buttons_looked_at && buttons == 0) read.art_faults.push_back(where + ": no button was looked at");
            if (!opener.in_battle) {
                TearDown();
                SetUp();
            }
        }
    };
    walk(false);
    start_network_protocols();
    walk(true);
    edit_text_clock = nullptr;
    read.layout_faults = findings.faults;
    read.screen_restored = switch_screen_to(640, 480);
    return read;
}

// Every dialog, as the game shows it on the smallest screen and on a larger
// one: its items on the screen and apart (unless one holds the other), every
// button's and check box's label drawn, every text legible where it is drawn
// (4.5:1 against what lies under its letters, 3:1 when disabled), and a
// selected list row as legible as the rest.
void DialogsByKeyboard::expect_laid_out_and_legible_at(i16 width, i16 height)
{
    const read_dialogs &read = read_every_dialog_at(width, height);
    ASSERT_TRUE(read.screen_switched) << "no display offers " << width << " x " << height;
    expect_none_found(read.layout_faults, width, height);
    EXPECT_TRUE(read.unseen.empty()) << "not opened: " << ::testing::PrintToString(read.unseen);
    EXPECT_TRUE(read.screen_restored);
}

// Every button of every demo dialog, as the game shows it on the smallest
// screen and on a larger one (see look_at_buttons).
void DialogsByKeyboard::expect_button_art_at(i16 width, i16 height)
{
    const read_dialogs &read = read_every_dialog_at(width, height);
    ASSERT_TRUE(read.screen_switched) << "no display offers " << width << " x " << height;
    expect_none_found(read.art_faults, width, height);
    EXPECT_TRUE(read.screen_restored);
}

// The tests of one size run in one CTest entry, which reads the game's
// dialogs once for both.
TEST_F(DialogsByKeyboard, every_dialog_is_laid_out_and_legible_at_640_by_480)
{
    expect_laid_out_and_legible_at(640, 480);
}

TEST_F(DialogsByKeyboard, button_art_fills_every_button_and_labels_are_legible_on_it_at_640_by_480)
{
    expect_button_art_at(640, 480);
}

TEST_F(DialogsByKeyboard, every_dialog_is_laid_out_and_legible_at_1024_by_768)
{
    expect_laid_out_and_legible_at(1024, 768);
}

TEST_F(DialogsByKeyboard, button_art_fills_every_button_and_labels_are_legible_on_it_at_1024_by_768)
{
    expect_button_art_at(1024, 768);
}

}  // namespace
