// The Ashford mission played with the keyboard alone, through real SDL key
// events: the main menu's and the New screen's Return, the map list's arrow
// keys, the selection's and the groups' keys, a general order, the camera's
// keys, the game menu by Escape, the game run at its fastest to the
// mission's end, the level end's Escape and the main menu's. Steps the game
// gives no key for (a unit or a band chosen on screen, a move to a point, the
// overhead map, the save, load and film screens) are the mouse road's.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "game/lifecycle.h"
#include "core/players.h"
#include "core/recording.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "interface/action_queue.h"
#include "interface/epilogue.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/map_list.h"
#include "interface/observer.h"
#include "interface/selection.h"
#include "support/road_driver.h"
#include "support/road_game.h"
#include "support/scripted_game.h"
#include "support/tick_digest.h"

namespace {

constexpr i16 LEVEL_END_TEXT = 2222;

class KeyboardRoad : public RoadGame {
protected:
    static void SetUpTestSuite() { start_road_game("kest-keyboard-road"); }
};

bool has_command(const game_trace &trace, size_t from, u8 type)
{
    for (size_t i = from; i < trace.commands.size(); i++)
        if (get_command_type(trace.commands[i].data()) == type) return true;
    return false;
}

TEST_F(KeyboardRoad, ashford_from_the_main_menu_to_its_end_by_the_keyboard_alone)
{
    road_driver road;
    game_trace played;
    std::unique_ptr<trace_scope> tracing;
    size_t commands_before = 0;
    std::vector<i16> all_units;
    observer_camera camera_before = {};
    i32 list_presses = 0;
    // The tick the mission ended on: films end with it.
    game_end_note ended;
    road.watch = [&] { ended.look(); };
    auto new_screen_at_rest = [] {
        dialog *list = dialog_with_item(666), *details = dialog_with_item(9);
        return dialog_at_rest(list) && dialog_at_rest(details);
    };
    // The map list's rows are the maps' mesh tags.
    auto chosen_map = [] { return get_map_list_checksum(dialog_with_item(666), 666); };

    // ---- the main menu: Return is New
    road.then("the main menu settles", main_menu_settled, [&] { road.tap(SDL_SCANCODE_RETURN, 2); });
    // ---- the New screen: the arrow keys walk the map list to Ashford, Return starts it
    // The list opens on Ashford while it is the one map for a player alone; with more, the arrow keys walk to it.
    road.then("the New screen settles", new_screen_at_rest, nullptr, 600);
    road.then("the arrow keys reach Ashford", [&] {
        dialog *details = dialog_with_item(9);
        if (!dialog_at_rest(details)) return false;
        if (chosen_map() == u32('ashf')) return true;
        if (road.waited() % 20 == 19 && list_presses < 8) road.tap(list_presses++ < 4 ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
        return false;
    }, [&] {
        tracing = std::make_unique<trace_scope>(&played);
        road.tap(SDL_SCANCODE_RETURN, 4);
    }, 300);
    road.then("Return starts Ashford", road_in_game, nullptr, 3600);
    road.then("the opening glide ends", [] { return game_globals->game_time >= 200 && render_get_view(); }, [&] {
        EXPECT_EQ(get_shell_game_setup()->parameters.head.mesh_tag, u32('ashf'));
        // ---- selection: Return takes every unit of ours.
        road.tap(SDL_SCANCODE_RETURN, 2);
    });
    road.then("Return selects our host", [] { return selected_units().size() > 1; }, [&] {
        all_units = selected_units();
        for (i16 unit : all_units) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        // Alt held with 1 held keeps them as group 1.
        commands_before = played.commands.size();
        // Alt's press before 1's, each in a sample of its own: in one sample the digit would choose a formation.
        key_to_game(SDL_SCANCODE_LALT, true);
        key_to_game(SDL_SCANCODE_1, true);
    }, 150);
    road.then("holding 1 stores the group", [&] { return has_command(played, commands_before, store_group_command); }, [&] {
        road.key(SDL_SCANCODE_1, false, 2);
        road.key(SDL_SCANCODE_LALT, false, 4);
        road.tap(SDL_SCANCODE_GRAVE, 10);
    }, 300);
    road.then("the grave key lets them go", [] { return selected_units().empty(); }, [&] {
        for (auto [key, down] : {std::pair{SDL_SCANCODE_LALT, true}, std::pair{SDL_SCANCODE_1, true},
                 std::pair{SDL_SCANCODE_1, false}, std::pair{SDL_SCANCODE_LALT, false}})
            key_to_game(key, down);
    }, 150);
    road.then("Alt and 1 bring group 1 back", [] { return !selected_units().empty(); }, [&] {
        // Units fall meanwhile: the group is what is left of the host, none of it new.
        for (i16 unit : selected_units())
            EXPECT_NE(std::find(all_units.begin(), all_units.end(), unit), all_units.end());
        // ---- an order by key: G holds the ground.
        commands_before = played.commands.size();
        road.tap(SDL_SCANCODE_G, 2);
    }, 150);
    road.then("G leaves a general order", [&] { return has_command(played, commands_before, general_order_command); }, [&] {
        // ---- the camera: W moves it on, E turns it, V zooms.
        camera_before = *get_observer_camera();
        road.tap(SDL_SCANCODE_W, 2, 15);
    }, 150);
    road.then("W moves the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->x != camera_before.x || now->y != camera_before.y;
    }, [&] {
        camera_before = *get_observer_camera();
        road.tap(SDL_SCANCODE_E, 2, 15);
    }, 150);
    road.then("E turns the camera", [&] { return get_observer_camera()->facing != camera_before.facing; }, [&] {
        camera_before = *get_observer_camera();
        road.tap(SDL_SCANCODE_V, 2, 15);
    }, 150);
    road.then("V zooms the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->zoom != camera_before.zoom || now->z != camera_before.z;
    }, [&] {
        // ---- the game menu: Escape opens it, Escape resumes.
        road.tap(SDL_SCANCODE_ESCAPE, 2);
    }, 150);
    road.then("Escape opens the game menu", [] { return dialog_at_rest(get_game_interface_dialog(bar_game_menu)); },
        [&] { road.tap(SDL_SCANCODE_ESCAPE, 2); }, 300);
    road.then("Escape resumes", [] { return road_in_game() && !get_game_interface_dialog(bar_game_menu); }, [&] {
        // ---- to the end: F2 with Shift runs the game at its fastest.
        road.key(SDL_SCANCODE_LSHIFT, true, 2);
        road.tap(SDL_SCANCODE_F2, 4);
        road.key(SDL_SCANCODE_LSHIFT, false, 10);
    }, 300);
    road.then("the level end shows", [] { return dialog_at_rest(dialog_with_item(LEVEL_END_TEXT)); }, [&] {
        tracing.reset();
        // Escape is the level end's Quit.
        road.tap(SDL_SCANCODE_ESCAPE, 2);
    }, 60000);
    road.then("Escape goes back to the main menu", main_menu_settled, [&] {
        // Escape does nothing on the main menu: one press too many backing
        // out of the screens must not end the program.
        road.tap(SDL_SCANCODE_ESCAPE, 2);
    }, 3600);
    road.then("Escape leaves the main menu open", [&] {
        return road.waited() > 90 && main_menu_settled() && !game_is_quitting();
    }, [&] {
        // Q is the main menu's Quit.
        road.tap(SDL_SCANCODE_Q, 2);
    }, 600);
    road.then("Q leaves the game", game_is_quitting, nullptr, 600);

    const std::string failure = road.run(200000);
    tracing.reset();
    EXPECT_EQ(failure, "") << "the road stopped at: " << failure;
    ASSERT_EQ(failure, "");

    // The film of the keyboard's game replays headless with its digest stream, its orders in it.
    const tag film = last_recording_tag();
    ASSERT_NE(film, NONE_TAG);
    ASSERT_GT(ended.tick, 200u);
    const std::vector<tick_digest> expected = ticks_before(played, ended.tick);
    game_trace headless;
    ASSERT_TRUE(replay(film, true, &headless));
    EXPECT_EQ(first_difference(expected, ticks_before(headless, ended.tick)), "") << "the replay parts from the game";
    played.sort_commands();
    headless.sort_commands();
    EXPECT_EQ(headless.commands, played.commands);
    end_scripted_game();
}

}  // namespace
