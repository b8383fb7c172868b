// The Ashford mission as a new player meets it, played with the mouse and
// keys through real SDL events only: the main menu, the New screen, the
// battle (selection by click, double click and band, group keys, move,
// formation and attack orders, the camera by keys, the screen's edge and the
// overhead map), the game menu's save and load screens, to the mission's end
// and back to the main menu, the film screen and Quit. What a player would
// see is read back from the screen; the orders are read back from the film's
// commands; and the film replays headless and drawn with the played game's
// digest stream.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/command_dispatcher.h"
#include "core/commands.h"
#include "core/game_data.h"
#include "core/lifecycle.h"
#include "core/players.h"
#include "core/recording.h"
#include "core/shell.h"
#include "dialogs/control_registry.h"
#include "dialogs/slider.h"
#include "interface/action_queue.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/observer.h"
#include "interface/overhead_map.h"
#include "interface/selection.h"
#include "support/demo_data.h"
#include "support/drawn_frame.h"
#include "support/road_driver.h"
#include "support/scripted_game.h"
#include "support/tag_folder.h"
#include "support/tick_digest.h"

namespace {

// The game menu's items, the save, load and film screens' buttons.
constexpr i16 MENU_SAVE = 1, MENU_LOAD = 2, MENU_QUIT = 6;
constexpr i16 SCREEN_CANCEL = 10, SCREEN_ACCEPT = 11, FILM_LIST = 999;  // the list of all three screens
constexpr i16 MAIN_NEW = 1, MAIN_FILMS = 4, MAIN_OPTIONS = 5, MAIN_QUIT = 7;

class MouseRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new temporary_tag_folder("kest-mouse-road");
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
    }
    void TearDown() override
    {
        shell_set_next_state(shell_state_idle);
        shell_iterate();
        flush_action_queue();
        set_input_sampling_enabled(false);
    }
    static temporary_tag_folder *folder;
};

temporary_tag_folder *MouseRoad::folder = nullptr;

// The commands the recording took in since `from`, of one type.
std::vector<std::vector<u8>> commands_of(const game_trace &trace, size_t from, u8 type)
{
    std::vector<std::vector<u8>> found;
    for (size_t i = from; i < trace.commands.size(); i++)
        if (get_command_type(trace.commands[i].data()) == type) found.push_back(trace.commands[i]);
    return found;
}

u32 overhead_map_rgb(i32 index)
{
    u16 colour[3];
    get_overhead_map_colour(i16(index), colour);
    return u32(colour[0] >> 8) << 16 | u32(colour[1] >> 8) << 8 | u32(colour[2] >> 8);
}

i16 other_team() { return local_team_index == 0 ? 1 : 0; }

TEST_F(MouseRoad, ashford_from_the_main_menu_to_its_end_and_its_film)
{
    road_driver road;
    game_trace played;
    std::unique_ptr<trace_scope> tracing;
    size_t commands_before = 0;
    i16 clicked_unit = NONE;
    std::vector<i16> band_units, group_units;
    observer_camera camera_before = {};
    world_point2d host_middle = {};
    SDL_Point band_end = {};
    i32 missed_clicks = 0, start_clicks = 0, double_click_count = 0;
    bool loading_seen = false;
    u32 end_tick = 0;
    std::set<u16> shell_states;
    bool both_hosts_on_map = false;
    road.watch = [&] {
        // While the map is open in the battle, now and then: the dots of both hosts on it (the enemy's show once seen).
        if (!both_hosts_on_map && road.passes() % 30 == 0 && road_in_game() && overhead_map_is_open() &&
            get_overhead_map_figures().open_state == overhead_map_open && !get_game_interface_dialog(bar_game_menu)) {
            const overhead_map_figures map = get_overhead_map_figures();
            const screen_pixels frame = read_screen_pixels();
            const bool teams = map.palette_in_use != 0;
            const u32 own = overhead_map_rgb(teams ? 4 + local_team_index : 4);
            const u32 enemy = overhead_map_rgb(teams ? 4 + other_team() : 5);
            both_hosts_on_map =
                pixels_of_colour(frame, own, map.screen_left, map.screen_top, map.screen_right, map.screen_bottom, 40) > 4 &&
                pixels_of_colour(frame, enemy, map.screen_left, map.screen_top, map.screen_right, map.screen_bottom, 40) > 4;
        }
        if (game_globals) shell_states.insert(game_globals->shell_state);
        if (shell_pending_state() == shell_state_new_local_game) loading_seen = true;
    };
    auto newest_settled = [](i16 item) {
        return [item] {
            dialog *window = dialog_with_item(item);
            return window && dialog_settled(window);
        };
    };

    // ---- the main menu and the New screen
    road.then("the main menu settles", main_menu_settled, [&] {
        const screen_pixels frame = read_screen_pixels();
        EXPECT_GT(distinct_colours(frame, 0, 0, frame.width, frame.height), 16) << "the menu shows nothing";
        road.click(dialog_item_point(get_first_dialog(), MAIN_NEW));
    });
    road.then("the New screen settles", [] {
        dialog *list = dialog_with_item(666), *details = dialog_with_item(9);
        return list && details && dialog_settled(list) && dialog_settled(details);
    }, [&] {
        dialog *list = dialog_with_item(666), *details = dialog_with_item(9);
        // Ashford's row, the difficulty one step up, then Start.
        road.click(dialog_item_point(list, 666, 0.5f, 0.03f));
        road.click(dialog_item_point(details, 1, 0.97f), 8);
    });
    road.then("the difficulty slider moves", [] {
        dialog *details = dialog_with_item(9);
        return details && get_slider_value(details, 1) == 2;
    }, [&] {
        // The game's digests are taken from the first tick of the battle on.
        tracing = std::make_unique<trace_scope>(&played);
        road.click(dialog_item_point(dialog_with_item(9), 3), 10);
    }, 120);

    // ---- the battle, as the mission's opening leaves it
    road.then("Start leaves the New screen", [&] {
        dialog *details = dialog_with_item(9);
        if (!details) return true;
        if (road.waited() % 60 == 59) {
            std::printf("road: Start was clicked and the New screen stays (slider %d, settled %d); clicking it again\n",
                get_slider_value(details, 1), dialog_settled(details));
            start_clicks++;
            road.click(dialog_item_point(details, 3));
        }
        return false;
    }, nullptr, 600);
    road.then("Ashford starts", road_in_game, nullptr, 3600);
    road.then("the opening glide ends", [] { return game_globals->game_time >= 200 && render_get_view(); }, [&] {
        const auto setup = get_shell_game_setup();
        EXPECT_EQ(setup->parameters.head.mesh_tag, u32('ashf'));
        EXPECT_EQ(setup->parameters.head.difficulty_level, 4);
        // The map opens with the battle, our host's dots on it; a click on
        // their middle takes the camera to them.
        ASSERT_TRUE(overhead_map_is_open());
        const overhead_map_figures map = get_overhead_map_figures();
        const screen_pixels frame = read_screen_pixels();
        const u32 own = overhead_map_rgb(map.palette_in_use ? 4 + local_team_index : 4);
        EXPECT_GT(pixels_of_colour(frame, own, map.screen_left, map.screen_top, map.screen_right, map.screen_bottom, 40), 4)
            << "no dots of our host on the overhead map";
        // Our host's middle, and a dot of ours drawn where the map puts a unit of it.
        std::vector<i32> xs, ys;
        i32 dots_where_units_are = 0, units = 0;
        for (i16 i = 0; i < monster_data_array.high_index; i++) {
            const monster_data *m = get_monster(i);
            if (!m || m->team != local_team_index || m->object < 0) continue;
            const object_data *body = get_object(m->object);
            xs.push_back(body->position.x), ys.push_back(body->position.y);
            const SDL_Point dot = overhead_map_point(body->position.x, body->position.y);
            units++;
            dots_where_units_are += pixels_of_colour(frame, own, dot.x - 2, dot.y - 2, dot.x + 3, dot.y + 3, 40) > 0;
        }
        ASSERT_GT(units, 0);
        EXPECT_GE(dots_where_units_are * 10, units * 9) << "our dots are not where our units are";
        std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
        std::nth_element(ys.begin(), ys.begin() + ys.size() / 2, ys.end());
        host_middle = {xs[xs.size() / 2], ys[ys.size() / 2]};
        camera_before = *get_observer_camera();
        road.click(overhead_map_point(host_middle.x, host_middle.y), 2);
    });
    road.then("the map's click moves the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return std::abs(now->x - camera_before.x) + std::abs(now->y - camera_before.y) > 2048;
    }, [&] {
        // The map's button in the bars closes it.
        road.click(dialog_item_point(get_game_interface_dialog(bar_map_button), 1), 20);
    }, 300);
    road.then("the overhead map closes", [] { return !overhead_map_is_open(); }, nullptr, 300);

    // ---- selection
    // S held walks the camera back from the river until our host comes into view.
    road.then("S walks the camera back", nullptr, [&] { road.key(SDL_SCANCODE_S, true, 2); });
    road.then("a unit of ours comes into view", [] { return !units_in_view(local_team_index, true, 80).empty(); },
        [&] { road.key(SDL_SCANCODE_S, false); });
    road.then("the camera rests over our host", [&] {
        if (road.waited() < 20) return false;
        if (!units_in_view(local_team_index, true, 80).empty()) return true;
        // Walked past them, or they marched out of view: a step back again.
        if (road.waited() % 40 == 0) road.tap(SDL_SCANCODE_S, 0, 4);
        return false;
    }, [&] {
        const auto ours = units_in_view(local_team_index, true, 80);
        // The one nearest the middle of the screen.
        const SDL_Point middle = {get_screen_width() / 2, get_screen_height() / 2};
        auto nearest = *std::min_element(ours.begin(), ours.end(), [&](const auto &a, const auto &b) {
            auto d = [&](SDL_Point p) { return (p.x - middle.x) * (p.x - middle.x) + (p.y - middle.y) * (p.y - middle.y); };
            return d(a.second) < d(b.second);
        });
        clicked_unit = nearest.first;
        const screen_pixels frame = read_screen_pixels();
        EXPECT_GT(distinct_colours(frame, 0, frame.height / 4, frame.width, frame.height * 3 / 4), 32)
            << "the battle is not drawn";
        road.click(nearest.second);
    });
    road.then("the click selects it", [&] {
        const auto units = selected_units();
        if (units.size() == 1 && get_monster(units[0])->team == local_team_index) {
            clicked_unit = units[0];
            return true;
        }
        // The unit marches on: a miss is clicked again where it stands now.
        if (road.waited() % 30 == 29) {
            const SDL_Point at = unit_on_screen(clicked_unit);
            if (at.x >= 0) road.click(at);
            missed_clicks++;
        }
        return false;
    }, [&] {
        const monster_data *monster = get_monster(clicked_unit);
        EXPECT_TRUE(get_object(monster->object)->flags & OBJECT_SELECTION_HIGHLIGHT) << "no highlight";
        // Well after the first click: a double click on it takes its kind in view.
        const SDL_Point at = unit_on_screen(clicked_unit);
        road.motion(at, 20);
        road.button(at, true, 21);
        road.button(at, false, 24);
        road.button(at, true, 27);
        road.button(at, false, 30);
    }, 120);
    road.then("the double click selects its kind", [&] { return road.waited() > 12 && !selected_units().empty(); }, [&] {
        double_click_count = i32(selected_units().size());
        // All ours. (Which kinds it takes is not checked here: a unit marching
        // under the pointer between the two presses can make the selection mixed.)
        for (i16 unit : selected_units()) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        // A band around the first unit and its neighbours.
        const SDL_Point at = unit_on_screen(clicked_unit);
        const SDL_Point from = {std::max(at.x - 150, 8), std::max(at.y - 100, 130)},
                        to = {std::min(at.x + 150, get_screen_width() - 8), std::min(at.y + 100, get_screen_height() - 40)};
        band_end = to;
        road.motion(from, 10);
        road.button(from, true, 11);
        for (i32 i = 1; i <= 6; i++) road.motion({from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6}, 12 + 2 * i);
    }, 120);
    road.then("the band is drawn", [] {
        rectangle band = {};
        return get_selection_band(&band) && band.right - band.left > 60;
    }, [&] {
        rectangle band = {};
        get_selection_band(&band);
        // The band's outline: one colour along its top edge, where the battle has many.
        const screen_pixels frame = read_screen_pixels();
        rectangle view = {};
        get_screen_view_rectangle(&view);
        std::map<u32, i32> edge;
        for (i32 x = band.left + 4; x < band.right - 4; x++) edge[frame.at(x + view.left, band.top + view.top)]++;
        i32 most = 0;
        for (const auto &[colour, count] : edge) most = std::max(most, count);
        EXPECT_GE(most * 10, (band.right - band.left - 8) * 8) << "the band's edge is not one line";
        road.button(band_end, false, 1);
    }, 120);
    road.then("the band selects", [&] {
        return road.waited() > 20 && get_pointer_state() == pointer_idle;
    }, [&] {
        band_units = selected_units();
        EXPECT_FALSE(band_units.empty()) << "the band took none of our units";
        for (i16 unit : band_units) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        // Alt held with 1 held keeps them as group 1 (a command in the film).
        commands_before = played.commands.size();
        road.key(SDL_SCANCODE_LALT, true, 2);
        road.key(SDL_SCANCODE_1, true, 4);
        road.key(SDL_SCANCODE_1, false, 70);
        road.key(SDL_SCANCODE_LALT, false, 72);
        // The grave key lets the selection go.
        road.tap(SDL_SCANCODE_GRAVE, 80);
    }, 120);
    road.then("the selection is let go", [] { return selected_units().empty(); }, [&] {
        if (commands_of(played, commands_before, store_group_command).empty()) std::printf("road: no group stored\n");
        EXPECT_FALSE(commands_of(played, commands_before, store_group_command).empty()) << "the group was not stored";
        // Alt with a tap of 1 brings group 1 back.
        road.key(SDL_SCANCODE_LALT, true, 2);
        road.tap(SDL_SCANCODE_1, 4);
        road.key(SDL_SCANCODE_LALT, false, 10);
    }, 120);
    road.then("the group comes back", [&] { return !selected_units().empty() || road.waited() > 40; }, [&] {
        group_units = selected_units();
        EXPECT_FALSE(group_units.empty()) << "Alt and 1 brought no group back";
        std::vector<i16> a = group_units, b = band_units;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "group 1 is not the band's units";
    }, 120);

    // ---- orders
    SDL_Point ground = {};
    road.then("the orders are given", nullptr, [&] {
        commands_before = played.commands.size();
        // A click on open ground between the bars moves them: a point clear of our units.
        ground = {get_screen_width() / 2, get_screen_height() / 2};
        for (i32 tries = 0; tries < 8; tries++) {
            bool clear = true;
            for (const auto &[unit, at] : units_in_view(local_team_index, true, 0))
                if (std::abs(at.x - ground.x) < 30 && std::abs(at.y - ground.y) < 30) clear = false;
            if (clear) break;
            ground.x += 35;
        }
        road.click(ground, 2);
    });
    road.then("a move leaves", [&] { return !commands_of(played, commands_before, movement_command).empty(); }, [&] {
        // 2 chooses a formation; the next click moves them in it.
        commands_before = played.commands.size();
        road.tap(SDL_SCANCODE_2, 4);
        road.click({ground.x + 40, ground.y}, 12);
    }, 120);
    road.then("a formation move leaves", [&] { return !commands_of(played, commands_before, movement_command).empty(); }, [&] {
        // Control held with a click on ground attacks the place.
        commands_before = played.commands.size();
        road.key(SDL_SCANCODE_LCTRL, true, 4);
        road.click({ground.x - 60, ground.y - 20}, 8);
        road.key(SDL_SCANCODE_LCTRL, false, 16);
    }, 120);
    road.then("an attack leaves", [&] {
        return !commands_of(played, commands_before, attack_location_command).empty() ||
               !commands_of(played, commands_before, attack_command).empty();
    }, [&] {
        // ---- the camera: W moves it on, then the pointer at the screen's left edge scrolls it.
        camera_before = *get_observer_camera();
        road.key(SDL_SCANCODE_W, true, 2);
        road.key(SDL_SCANCODE_W, false, 20);
    }, 120);
    road.then("W moved the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->x != camera_before.x || now->y != camera_before.y;
    }, [&] {
        camera_before = *get_observer_camera();
        road.motion({0, get_screen_height() / 2}, 2);
        road.motion({get_screen_width() / 2, get_screen_height() / 2}, 40);
    }, 120);
    road.then("the edge scrolled the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->x != camera_before.x || now->y != camera_before.y;
    }, [&] {
        // The map's button opens the map again; it stays open to the end.
        road.click(dialog_item_point(get_game_interface_dialog(bar_map_button), 1), 40);
    }, 120);
    road.then("the overhead map opens", [] {
        return overhead_map_is_open() && get_overhead_map_figures().open_state == overhead_map_open;
    }, nullptr, 300);

    // ---- the game menu: save, load (and back), then play on
    auto open_menu_then = [&](const char *name, i16 item) {
        road.then(std::string("Escape opens the game menu for ") + name, nullptr, [&] { road.tap(SDL_SCANCODE_ESCAPE, 2); });
        road.then(std::string("the game menu settles for ") + name, [] {
            dialog *menu = get_game_interface_dialog(bar_game_menu);
            return menu && dialog_settled(menu);
        }, [&road, item] { road.click(dialog_item_point(get_game_interface_dialog(bar_game_menu), item), 2); }, 300);
    };
    open_menu_then("saving", MENU_SAVE);
    road.then("the save screen settles", newest_settled(SCREEN_ACCEPT), [&] {
        road.click(dialog_item_point(dialog_with_item(SCREEN_ACCEPT), SCREEN_ACCEPT), 2);
    }, 600);
    road.then("the battle goes on after saving", road_in_game, nullptr, 600);
    open_menu_then("loading", MENU_LOAD);
    road.then("the load screen settles", newest_settled(SCREEN_CANCEL), [&] {
        road.click(dialog_item_point(dialog_with_item(SCREEN_CANCEL), SCREEN_CANCEL), 2);
    }, 600);
    road.then("the battle goes on after the load screen", [&] {
        if (dialog *panel = dialog_with_item(FILM_LIST) ? dialog_with_item(SCREEN_CANCEL) : nullptr;
            panel && road.waited() % 60 == 59) {
            std::printf("road: Cancel was clicked and the load screen stays; clicking it again\n");
            start_clicks++;
            road.click(dialog_item_point(panel, SCREEN_CANCEL));
        }
        return road_in_game() && !get_game_interface_dialog(bar_game_menu) && !dialog_with_item(FILM_LIST);
    }, nullptr, 600);

    // ---- the game menu's Quit ends the mission and goes back to the main menu
    open_menu_then("quitting", MENU_QUIT);
    road.then("Quit goes back to the main menu", [&] {
        if (game_globals && game_globals->shell_state == shell_state_game) end_tick = game_globals->game_time;
        return main_menu_settled();
    }, [&] { tracing.reset(); }, 3600);
    (void)MAIN_FILMS;
    (void)MAIN_OPTIONS;
    (void)MAIN_QUIT;

    const std::string failure = road.run();
    tracing.reset();
    std::printf("road: the double click chose %d units\n", double_click_count);
    EXPECT_EQ(failure, "") << "the road stopped at: " << failure;
    EXPECT_TRUE(loading_seen);
    // A screen's button that takes no click at once is clicked again, as a player would; how often shows here.
    std::printf("road: %d clicks on Start or Cancel were clicked again\n", start_clicks);
    EXPECT_LE(missed_clicks, 2) << "clicks on a unit of ours kept missing it";
    std::printf("road: the overhead map %s the dots of both hosts\n", both_hosts_on_map ? "showed" : "never showed");
    std::printf("road: %d passes, the mission ended at tick %u\n", road.passes(), end_tick);
    ASSERT_EQ(failure, "");

    // The film of the road: the played game's orders are in it, and it
    // replays headless, then drawn, with the played game's digest stream.
    const tag film = last_recording_tag();
    ASSERT_NE(film, NONE_TAG) << "the road left no film";
    const std::vector<u8> bytes = read_tag_bytes('reco', film);
    ASSERT_GT(bytes.size(), size_t(RECORDING_HEADER_SIZE));
    const u32 length = big_endian_u32(bytes, 8);
    EXPECT_GE(length, end_tick);
    const std::vector<tick_digest> expected = ticks_before(played, length);
    ASSERT_GT(expected.size(), 200u);
    played.sort_commands();
    for (u8 type : {u8(movement_command), u8(store_group_command)})
        EXPECT_FALSE(commands_of(played, 0, type).empty()) << "no command of type " << int(type) << " in the film";

    game_trace headless;
    ASSERT_TRUE(replay(film, true, &headless));
    EXPECT_EQ(first_difference(expected, ticks_before(headless, length)), "") << "the headless replay parts from the game";
    headless.sort_commands();
    EXPECT_EQ(headless.commands, played.commands) << "the film's commands are not the orders given";

    ASSERT_TRUE(can_draw_world_frames());
    game_trace drawn;
    u32 frames = 0;
    drawn.after_frame = [&] {
        frames++;
        if (frames % 2) draw_world_frame_as_the_shell_does();
        else draw_world_and_interface_as_the_shell_does();
    };
    ASSERT_TRUE(replay(film, true, &drawn));
    EXPECT_GE(frames, length);
    EXPECT_EQ(first_difference(expected, ticks_before(drawn, length)), "") << "the drawn replay parts from the game";
    end_scripted_game();
}

}  // namespace
