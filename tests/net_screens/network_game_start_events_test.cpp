// The modal dialogs of a game start as a player works them: key presses and
// mouse clicks go onto SDL's queue as real events and reach the dialogs
// through the input thread, with the whole game started on the demo data.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <functional>
#include <string>

#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/alerts.h"
#include "dialogs/control_registry.h"
#include "dialogs/dialogs.h"
#include "dialogs/list_box.h"
#include "dialogs/list_controls.h"
#include "interface/action_queue.h"
#include "interface/game_preferences.h"
#include "net/game_records.h"
#include "net_screens/network_front_end.h"
#include "net/network_game.h"
#include "net_screens/network_game_start.h"
#include "net/networking_preferences.h"
#include "net_screens/gathering.h"
#include "net_screens/lobby_screen.h"
#include "net_screens/login_dialogs.h"
#include "net/metaserver.h"
#include "net/transport.h"
#include "dialogs/simple_controls.h"
#include "support/demo_data.h"
#include "support/input_handover.h"
#include "support/sdl_driver.h"
#include "support/tag_folder.h"
#include "support/typist.h"

// From support/demo_on_screen (whose own on_pass this file's would clash
// with): the frame kept for a person to look at under KEST_SCREENSHOT_DIR.
void keep_screenshot(const std::string &name);

namespace {

std::function<void(i32 pass)> on_pass;
i32 pass_count = 0;
i32 shell_pass_with_watcher()
{
    i32 result = shell_iterate();
    if (on_pass) on_pass(pass_count);
    if (++pass_count > 1500) shell_set_next_state(shell_state_quit);
    return result;
}

// A key pressed and let go, or a click, on the pass given, handed to the game
// within that pass: the next pass takes it, however many input samples a
// pass lasts on a busy machine.
void press_key_on_pass(SDL_Scancode key, i32 pass, i32 at)
{
    if (pass == at) tap_at_once(key);
}

void click_on_pass(SDL_Point at, i32 pass, i32 when)
{
    if (pass == when) click_at_once(at);
}

class GameStartByEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new temporary_tag_folder("kest-game-start-events");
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
        set_input_sampling_enabled(true);
        flush_action_queue();
        shell_set_next_state(shell_state_main_menu);
        shell_iterate();
        for (i32 i = 0; i < 600 && !dialog_settled(get_first_dialog()); i++) shell_iterate();
        ASSERT_TRUE(dialog_settled(get_first_dialog()));
        pass_count = 0;
        dialog_shell_iterate = shell_pass_with_watcher;
        set_front_end_flags(0);
    }
    void TearDown() override
    {
        on_pass = nullptr;
        dialog_shell_iterate = shell_iterate;
        for (SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) push_key(key, false);
        push_button({0, 0}, false);
        shell_iterate();
        dispose_network_game(true);
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
        set_input_sampling_enabled(false);
    }
    static temporary_tag_folder *folder;
};

temporary_tag_folder *GameStartByEvents::folder = nullptr;

// The question's dialog once it has settled: the alert with the edit item.
dialog *settled_question()
{
    dialog *window = alert;
    return window && find_dialog_item(window, 5) && dialog_settled(window) ? window : nullptr;
}

}  // namespace

TEST_F(GameStartByEvents, TypedTextIsTakenByReturnAndEscapeKeepsTheOldText)
{
    // Four letters typed into buffers of six and four bytes: all of them, or the three that leave room for the NUL.
    struct {
        const char *name;
        i32 size;
        SDL_Scancode ending;
        i32 result;
        const char *kept;
    } cases[] = {
        {"Return confirms", 6, SDL_SCANCODE_RETURN, ASK_FOR_TEXT_CONFIRMED, "kest"},
        {"the buffer's size less one", 4, SDL_SCANCODE_RETURN, ASK_FOR_TEXT_CONFIRMED, "kes"},
        {"Escape cancels", 6, SDL_SCANCODE_ESCAPE, ASK_FOR_TEXT_CANCELLED, "old"},
    };
    // Each key goes down and up in one pass, so however long a loaded
    // machine's pass takes it is never held long enough for the game to
    // repeat it; the next key waits until the field shows this one's effect,
    // so two keys never share one sample of the input thread either.
    const SDL_Scancode keys[] = {SDL_SCANCODE_K, SDL_SCANCODE_E, SDL_SCANCODE_S, SDL_SCANCODE_T};
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        i32 first = -1;
        std::size_t tapped = 0;
        bool ended = false;
        on_pass = [&](i32 pass) {
            if (first < 0) {
                if (!settled_question()) return;
                first = pass;
            }
            if (ended || pass - first < 2) return;
            if (tapped > 0) {
                const std::string expected = std::string("kest").substr(0, std::min<std::size_t>(tapped, c.size - 1));
                if (edit_text_of(alert, 5) != expected) return;
            }
            const SDL_Scancode key = tapped < std::size(keys) ? keys[tapped++] : c.ending;
            ended = key == c.ending;
            push_key(key, true);
            push_key(key, false);
        };
        char buffer[16] = "old";
        EXPECT_EQ(ask_for_text(buffer, c.size, true, "Password", "%s", "The game asks for a password."), c.result);
        EXPECT_STREQ(buffer, c.kept);
        EXPECT_GE(first, 0) << "the question never showed";
        EXPECT_EQ(alert, nullptr);
        on_pass = nullptr;
    }
}

TEST_F(GameStartByEvents, EscapeOnThePasswordQuestionAbandonsTheJoin)
{
    network_game_record *selected = get_front_end_selected_game();
    *selected = {};
    selected->host_address = 0x7F000001;
    std::snprintf(selected->name, sizeof(selected->name), "%s", "Meadow");
    std::snprintf(selected->password, sizeof(selected->password), "%s", "a");
    i32 first = -1;
    bool other_dialog = false;
    on_pass = [&](i32 pass) {
        if (alert && !find_dialog_item(alert, 5)) other_dialog = true;
        if (first < 0) {
            if (!settled_question()) return;
            first = pass;
        }
        press_key_on_pass(SDL_SCANCODE_ESCAPE, pass - first, 2);
    };
    EXPECT_FALSE(start_or_join_network_game(true));
    EXPECT_GE(first, 0) << "no password was asked for";
    EXPECT_FALSE(other_dialog) << "the join went on after the question was cancelled";
}

TEST_F(GameStartByEvents, AClickedTypeIsTakenByOk)
{
    network_game_record record = {};
    record.parameters.head.parameter_words_32[0] = 0xFFFF;
    record.parameters.head.network_game_type = 0;
    i32 first = -1;
    u32 clicked_type = 0xFFFF;
    on_pass = [&](i32 pass) {
        dialog *window = dialog_with_item(1099);
        if (first < 0) {
            if (!window || !dialog_settled(window)) return;
            first = pass;
            // The first row of the list, whatever type it stands for.
            const void *data = nullptr;
            u16 size = 0;
            if (get_list_item_row(window, 1099, 0, &data, &size))
                clicked_type = static_cast<const string_list_row *>(data)->value;
        }
        if (!window) return;
        rectangle bounds = {};
        get_dialog_item_rectangle(window, 1099, &bounds);
        const float row = float(get_list_item_row_height(window, 1099)) * 0.5f / float(bounds.bottom - bounds.top);
        click_on_pass(dialog_item_point(window, 1099, 0.3f, row), pass - first, 2);
        click_on_pass(dialog_item_point(window, 1), pass - first, 20);
    };
    choose_game_type(&record);
    ASSERT_GE(first, 0) << "the chooser never showed";
    EXPECT_NE(clicked_type, 0xFFFFu);
    EXPECT_NE(clicked_type, 0u) << "the first row by name is not the record's type, so the click shows";
    EXPECT_EQ(record.parameters.head.network_game_type, clicked_type);
    EXPECT_EQ(dialog_with_item(1099), nullptr);
}

namespace {

// Every 'stat' text of a dialog, one after another.
std::string dialog_texts(dialog *window)
{
    std::string texts;
    const control_proc text_proc = find_control_type('stat');
    for (dialog_item *item = window->items; item; item = item->next)
        if (item->procedure == text_proc)
            texts += reinterpret_cast<const static_text_record *>(get_control_data(window, item->id))->text + std::string(" ");
    return texts;
}

}  // namespace

// The host's gathering keeps Start off while the game has no map (a new
// player's game has none until one is chosen), and turns it on once the host
// has chosen one in the map chooser.
TEST_F(GameStartByEvents, StartWaitsUntilTheHostHasChosenAMap)
{
    // As the game's start does, after the rest of start-up.
    initialize_network_protocols();
    orbhaven_preferences *login = get_orbhaven_preferences();
    ASSERT_NE(login, nullptr);
    login->front_end_side = 1;
    save_orbhaven_preferences_record();
    networking_preferences *networking = get_networking_preferences();
    ASSERT_NE(networking, nullptr);
    networking->game.parameters.head.mesh_tag = 0;
    save_networking_preferences();

    static std::function<void()> each_pass;
    i32 passes = 0, clicked_map_at = -1, chooser_passes = 0;
    bool start_before = true, start_after = false, chooser_seen = false, left = false;
    u32 chosen_map = 0;
    each_pass = [&] {
        passes++;
        if (passes > 4000) shell_set_next_state(shell_state_quit);  // a hang shows as a quit
        if (!(get_front_end_flags() & FRONT_END_IN_GATHERING)) {
            dialog *join = get_join_dialog();
            if (left) {
                for (dialog *window = get_first_dialog(); window; window = window->next)
                    if (!window->deleted && window->item_hit == handle_top_bar_item && passes % 30 == 0)
                        click_dialog_item(window, nullptr, 3);
            } else if (join && dialog_settled(join) && passes % 60 == 0) {
                click_dialog_item(join, nullptr, JOIN_HOST_BUTTON);
            }
            return;
        }
        dialog *pane = get_lobby_dialog(LOBBY_SLOT_CONTENT_PANE), *frame = get_lobby_dialog(LOBBY_SLOT_FRAME);
        if (!pane || !frame || !dialog_settled(pane)) return;
        if (clicked_map_at < 0) {
            start_before = is_dialog_item_enabled(frame, 10);
            clicked_map_at = passes;
            click_dialog_item(pane, nullptr, 3);
            return;
        }
        if (!chooser_seen || passes < clicked_map_at + 10 || left) return;
        start_after = is_dialog_item_enabled(frame, 10);
        if (const network_game_record *copy = get_host_game_copy()) chosen_map = copy->parameters.head.mesh_tag;
        left = true;
        click_dialog_item(frame, nullptr, LOBBY_LEAVE);
    };
    // The chooser runs modally: its passes come through the dialogs' shell pass.
    on_pass = [&](i32) {
        dialog *chooser = dialog_with_item(666);
        if (!chooser || !dialog_settled(chooser)) return;
        chooser_seen = true;
        if (++chooser_passes == 1) keep_screenshot("map_chooser");
        if (chooser_passes == 2) select_list_row(true, 0, get_list_item_box(chooser, 666));
        if (chooser_passes == 4) click_dialog_item(chooser, nullptr, 1);
    };
    front_end_pass_observer = [] { each_pass(); };
    gathering_pass_hook = [] { each_pass(); };
    main_menu_click(2);
    for (i32 i = 0; i < 120 && !(main_menu_is_open() && !shell_state_change_pending()); i++) shell_iterate();
    front_end_pass_observer = nullptr;
    gathering_pass_hook = nullptr;
    each_pass = nullptr;

    ASSERT_GE(clicked_map_at, 0) << "the gathering's set-up pane never showed";
    EXPECT_FALSE(start_before) << "Start was on before a map was chosen";
    ASSERT_TRUE(chooser_seen) << "the map button opened no chooser";
    EXPECT_NE(chosen_map, 0u);
    EXPECT_TRUE(start_after) << "Start stayed off with a map chosen";
}

// A network game whose map does not load drops the player to the main menu
// as before, but with a message saying why rather than silently.
TEST_F(GameStartByEvents, ANetworkGameWhoseMapIsMissingSaysSoWhenTheMenuOpens)
{
    initialize_game_setup(get_shell_game_setup(), game_kind_network, 0);
    std::string told;
    on_pass = [&](i32) {
        if (!alert || !dialog_settled(alert) || !told.empty()) return;
        told = dialog_texts(alert);
        click_dialog_item(alert, nullptr, ALERT_OK);
    };
    shell_set_next_state(shell_state_game);
    for (i32 i = 0; i < 300 && !(main_menu_is_open() && !shell_state_change_pending() && told.size()); i++)
        shell_iterate();
    EXPECT_TRUE(main_menu_is_open());
    EXPECT_NE(told.find("could not start"), std::string::npos) << told;
    EXPECT_NE(told.find("does not have the game's map"), std::string::npos) << told;
    EXPECT_EQ(alert, nullptr);
}
