// The Ashford mission as a new player meets it, played with the mouse and
// keys through real SDL events only: the main menu, the New screen, the
// battle (selection by click, double click and band, group keys, move,
// formation and attack orders, the camera by keys, the screen's edge and the
// overhead map), the game menu's save and load screens, the game at its
// fastest to the mission's end, the level end, the main menu's film screen
// with the statistics at the film's end, and Quit. What a player would
// see is read back from the screen; the orders are read back from the film's
// commands; and the film replays headless and drawn with the played game's
// digest stream.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <set>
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
#include "dialogs/list_controls.h"
#include "dialogs/statistics_controls.h"
#include "interface/epilogue.h"
#include "dialogs/control_registry.h"
#include "dialogs/slider.h"
#include "interface/action_queue.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/observer.h"
#include "interface/overhead_map.h"
#include "interface/selection.h"
#include "support/drawn_frame.h"
#include "support/road_driver.h"
#include "support/road_game.h"
#include "support/scripted_game.h"
#include "support/tick_digest.h"

namespace {

// The game menu's items, the save, load and film screens' buttons.
constexpr i16 MENU_SAVE = 1, MENU_LOAD = 2;
constexpr i16 SCREEN_CANCEL = 10, SCREEN_ACCEPT = 11, FILM_LIST = 999;  // the list of all three screens
constexpr i16 MAIN_NEW = 1, MAIN_FILMS = 4, MAIN_QUIT = 7;
constexpr i16 LEVEL_END_TEXT = 2222, LEVEL_END_QUIT = 1;
constexpr i16 STATISTICS_CLOSE = 1, STATISTICS_TABLE = 2, STATISTICS_TEAMS = 6;

class MouseRoad : public RoadGame {
protected:
    static void SetUpTestSuite() { start_road_game("kest-mouse-road"); }
};

// The commands the recording took in since `from`, of one type.
std::vector<std::vector<u8>> commands_of(const game_trace &trace, size_t from, u8 type)
{
    std::vector<std::vector<u8>> found;
    for (size_t i = from; i < trace.commands.size(); i++)
        if (get_command_type(trace.commands[i].data()) == type) found.push_back(trace.commands[i]);
    return found;
}

TEST_F(MouseRoad, ashford_from_the_main_menu_to_its_end_and_its_film)
{
    road_driver road;
    game_trace played, film_played;
    std::unique_ptr<trace_scope> tracing;
    size_t commands_before = 0;
    i16 clicked_unit = NONE;
    std::vector<i16> band_units, group_units;
    observer_camera camera_before = {};
    world_point2d thickest = {};
    SDL_Point band_start = {}, band_end = {};
    i32 band_drags = 1;
    // The left button pressed at the band's start and the pointer moved to its end over a few passes.
    auto drag_band = [&](i32 after) {
        road.motion(band_start, after);
        road.button(band_start, true, after + 1);
        for (i32 i = 1; i <= 6; i++)
            road.motion({band_start.x + (band_end.x - band_start.x) * i / 6,
                            band_start.y + (band_end.y - band_start.y) * i / 6},
                after + 2 + 2 * i);
    };
    i32 missed_clicks = 0, double_click_count = 0, player_rows = 0, team_rows = 0;
    bool loading_seen = false, playing = false;
    i32 map_looks = 0, enemy_dots_seen = 0, map_open_since = 0;
    u32 end_tick = 0;
    // The tick the mission ended on: films end with it.
    game_end_note ended;
    u16 ending = 0;
    road.watch = [&] {
        ended.look();
        const bool map_open = road_in_game() && overhead_map_is_open() && !dialog_with_item(FILM_LIST) &&
                              !get_game_interface_dialog(bar_game_menu);
        map_open_since = !map_open ? 0 : map_open_since ? map_open_since : road.passes();
        // While the map is open in the battle, now and then: our host's dots on it, and none of the
        // enemy's (a game for one player shows only its own side on the map).
        if (playing && road.passes() % 30 == 0 && road_in_game() && game_globals->game_time > 200 && overhead_map_is_open() &&
            get_overhead_map_figures().open_state == overhead_map_open && map_open_since > 0 &&
            road.passes() - map_open_since > 60 && !get_game_interface_dialog(bar_game_menu) &&
            !dialog_with_item(FILM_LIST)) {
            const screen_pixels frame = read_screen_pixels();
            map_looks++;
            EXPECT_GT(overhead_map_pixels(frame, true), 4) << "our dots left the map at tick " << game_globals->game_time;
            enemy_dots_seen += overhead_map_pixels(frame, false) > 4;
        }
        if (shell_pending_state() == shell_state_new_local_game) loading_seen = true;
        if (playing && game_globals && game_globals->shell_state == shell_state_game) end_tick = game_globals->game_time;
    };
    // The save, load and film screens: built (the game menu that opened one is
    // gone; its items share their numbers) and every dialog of it faded in.
    auto screen_settled = [](i16 item) {
        return [item] {
            dialog *list = dialog_with_item(FILM_LIST), *window = dialog_with_item(item);
            return !get_game_interface_dialog(bar_game_menu) && list && window && dialog_at_rest(list) &&
                   dialog_at_rest(window);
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
        return list && details && dialog_at_rest(list) && dialog_at_rest(details);
    }, [&] {
        dialog *list = dialog_with_item(666), *details = dialog_with_item(9);
        // Ashford's row, the difficulty one step up, then Start.
        road.click(dialog_item_point(list, 666, 0.5f, 0.03f));
        road.click(dialog_item_point(details, 1, 0.97f), 8);
    });
    road.then("the difficulty slider moves", [] {
        dialog *details = dialog_with_item(9);
        return details && get_slider_value(details, 1) == 2 && dialog_at_rest(details);
    }, [&] {
        // The game's digests are taken from the first tick of the battle on.
        tracing = std::make_unique<trace_scope>(&played);
        road.click(dialog_item_point(dialog_with_item(9), 3), 10);
    }, 300);

    // ---- the battle, as the mission's opening leaves it
    road.then("Start leaves the New screen", [] { return !dialog_with_item(9); }, nullptr, 600);
    road.then("Ashford starts", road_in_game, [&] { playing = true; }, 3600);
    road.then("the opening glide ends", [] { return game_globals->game_time >= 200 && render_get_view(); }, [&] {
        const auto setup = get_shell_game_setup();
        EXPECT_EQ(setup->parameters.head.mesh_tag, u32('ashf'));
        EXPECT_EQ(setup->parameters.head.difficulty_level, 4);
        // The map opens with the battle, our host's dots on it, each where a unit of ours stands.
        ASSERT_TRUE(overhead_map_is_open());
        const screen_pixels frame = read_screen_pixels();
        EXPECT_GT(overhead_map_pixels(frame, true), 4) << "no dots of our host on the overhead map";
        const u32 own = overhead_map_rgb(get_overhead_map_figures().palette_in_use ? 4 + local_team_index : 4);
        i32 dots_where_units_are = 0, units = 0;
        for (i16 i = 0; i < monster_data_array.high_index; i++) {
            const monster_data *m = get_monster(i);
            if (!m || m->team != local_team_index || m->object < 0) continue;
            const object_data *body = get_object(m->object);
            const SDL_Point dot = overhead_map_point(body->position.x, body->position.y);
            units++;
            dots_where_units_are += pixels_of_colour(frame, own, dot.x - 2, dot.y - 2, dot.x + 3, dot.y + 3, 40) > 0;
        }
        ASSERT_GT(units, 0);
        EXPECT_GE(dots_where_units_are * 10, units * 9) << "our dots are not where our units are";
        // The camera opens over our host: a click across the map, through its
        // middle, takes it away first.
        ASSERT_TRUE(thickest_point_of_team(local_team_index, 2048, 12288, &thickest));
        camera_before = *get_observer_camera();
        road.click(overhead_map_point(get_mesh_width() * MESH_CELL_SIZE - thickest.x,
                                      get_mesh_height() * MESH_CELL_SIZE - thickest.y), 2);
    });
    road.then("the map's click takes the camera away", [&] {
        const observer_camera *now = get_observer_camera();
        return std::abs(now->x - camera_before.x) + std::abs(now->y - camera_before.y) > 2048;
    }, [&] {
        // A click where our host stands thickest, away from the fighting, takes the camera there.
        camera_before = *get_observer_camera();
        road.click(overhead_map_point(thickest.x, thickest.y), 2);
    }, 300);
    road.then("the map's click brings our host into view", [&] {
        const observer_camera *now = get_observer_camera();
        if (std::abs(now->x - camera_before.x) + std::abs(now->y - camera_before.y) > 2048 &&
            units_in_view(local_team_index, true, 80).size() >= 3)
            return true;
        // A click a loaded machine lost, or a host that marched on meanwhile:
        // the player clicks again where it stands thickest now.
        if (road.waited() % 100 == 99 && overhead_map_is_open() &&
            thickest_point_of_team(local_team_index, 2048, 12288, &thickest))
            road.click(overhead_map_point(thickest.x, thickest.y), 2);
        return false;
    }, [&] {
        // The map's button in the bars closes it.
        road.click(dialog_item_point(get_game_interface_dialog(bar_map_button), 1), 2);
    }, 400);
    road.then("the overhead map closes", [] { return !overhead_map_is_open(); }, nullptr, 300);

    // ---- selection
    road.then("a unit of ours is in view", [] { return !units_in_view(local_team_index, true, 80).empty(); }, [&] {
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
        // It marches: the click is aimed where it stands in this frame.
        click_at_once(nearest.second);
    }, 300);
    road.then("the click selects it", [&] {
        const auto units = selected_units();
        if (units.size() == 1 && get_monster(units[0])->team == local_team_index) {
            clicked_unit = units[0];
            return true;
        }
        // The unit marches on: a miss is clicked again where it stands now.
        if (road.waited() % 30 == 29) {
            const SDL_Point at = unit_on_screen(clicked_unit);
            if (at.x >= 0) click_at_once(at);
            missed_clicks++;
        }
        return false;
    }, [&] {
        const monster_data *monster = get_monster(clicked_unit);
        EXPECT_TRUE(get_object(monster->object)->flags & OBJECT_SELECTION_HIGHLIGHT) << "no highlight";
    }, 150);
    // Well after the first click: a double click on it, where it stands now, takes its kind in view.
    // (The one clicked, or, when it fell or marched out of view meanwhile, another of ours in view.)
    road.then("a unit of ours is still in view", [&] {
        return road.waited() > 20 && !units_in_view(local_team_index, true, 80).empty();
    }, [&] {
        const SDL_Point clicked_at = unit_on_screen(clicked_unit);
        const auto ours = units_in_view(local_team_index, true, 80);
        if (clicked_at.x < 0 || under_a_dialog(clicked_at) ||
            std::none_of(ours.begin(), ours.end(), [&](const auto &unit) { return unit.first == clicked_unit; }))
            clicked_unit = ours.front().first;
        click_at_once(unit_on_screen(clicked_unit), 2);
    }, 300);
    road.then("the double click selects its kind", [&] { return road.waited() > 12 && !selected_units().empty(); }, [&] {
        double_click_count = i32(selected_units().size());
        // All ours. (Which kinds it takes is not checked here: a unit marching
        // under the pointer between the two presses can make the selection mixed.)
        for (i16 unit : selected_units()) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        // A band around the unit and its neighbours (around the middle of the view when it has gone).
        SDL_Point at = unit_on_screen(clicked_unit);
        if (at.x < 0) at = {get_screen_width() / 2, get_screen_height() / 2};
        const SDL_Point from = {std::max(at.x - 150, 8), std::max(at.y - 100, 130)},
                        to = {std::min(at.x + 150, get_screen_width() - 8), std::min(at.y + 100, get_screen_height() - 40)};
        band_start = from;
        band_end = to;
        drag_band(10);
    }, 150);
    road.then("the band is drawn", [&] {
        rectangle band = {};
        if (get_selection_band(&band) && band.right - band.left > 60) return true;
        // A machine too loaded to sample the drag between its passes loses
        // it, as a player's stalled game would: the player lets go and drags again.
        if (road.waited() >= 100 * band_drags && band_drags < 3) {
            band_drags++;
            road.button(band_end, false, 1);
            drag_band(20);
        }
        return false;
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
    }, 400);
    road.then("the band selects", [&] {
        return road.waited() > 20 && get_pointer_state() == pointer_idle;
    }, [&] {
        band_units = selected_units();
        EXPECT_FALSE(band_units.empty()) << "the band took none of our units";
        for (i16 unit : band_units) EXPECT_EQ(get_monster(unit)->team, local_team_index);
        // Alt held with 1 held keeps them as group 1 (a command in the film).
        commands_before = played.commands.size();
        // Alt's press before 1's, each in a sample of its own: in one sample the digit would choose a formation.
        key_to_game(SDL_SCANCODE_LALT, true);
        key_to_game(SDL_SCANCODE_1, true);
    }, 150);
    road.then("holding 1 stores the group", [&] {
        return !commands_of(played, commands_before, store_group_command).empty();
    }, [&] {
        road.key(SDL_SCANCODE_1, false, 2);
        road.key(SDL_SCANCODE_LALT, false, 4);
        // The grave key lets the selection go.
        road.tap(SDL_SCANCODE_GRAVE, 10);
    }, 300);
    road.then("the selection is let go", [] { return selected_units().empty(); }, [&] {
        // Alt with a tap of 1 brings group 1 back.
        for (auto [key, down] : {std::pair{SDL_SCANCODE_LALT, true}, std::pair{SDL_SCANCODE_1, true},
                 std::pair{SDL_SCANCODE_1, false}, std::pair{SDL_SCANCODE_LALT, false}})
            key_to_game(key, down);
    }, 150);
    road.then("the group comes back", [&] { return !selected_units().empty(); }, [&] {
        group_units = selected_units();
        std::vector<i16> a = group_units, b = band_units;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "group 1 is not the band's units";
    }, 150);

    // ---- orders
    SDL_Point ground = {};
    road.then("the orders are given", nullptr, [&] {
        commands_before = played.commands.size();
        // A click on open ground between the bars moves them.
        ground = open_ground_near({get_screen_width() / 2, get_screen_height() / 2});
        road.click(ground, 2);
    });
    road.then("a move leaves", [&] { return !commands_of(played, commands_before, movement_command).empty(); }, [&] {
        // 2 chooses a formation; the next click moves them in it.
        commands_before = played.commands.size();
        road.tap(SDL_SCANCODE_2, 4);
    }, 150);
    SDL_Point formation_ground = {};
    road.then("2 chooses a formation", [] { return get_pointer_mode() == pointer_mode_formation; }, [&] {
        // The units still march to the first order's point: the ground is chosen now, where none of
        // them stands, with room for their strides before the press (a press on one of them selects it alone).
        ASSERT_FALSE(selected_units().empty()) << "the selection was lost before the formation's click";
        formation_ground = open_ground_near({ground.x + 60, ground.y}, 56);
        road.click(formation_ground, 0);
    }, 150);
    road.then("a formation move leaves", [&] {
        return !commands_of(played, commands_before, movement_command).empty();
    }, [&] {
        // Control held with a click on ground attacks the place.
        commands_before = played.commands.size();
        road.key(SDL_SCANCODE_LCTRL, true, 4);
        road.click(open_ground_near({ground.x - 60, ground.y - 20}), 8);
        road.key(SDL_SCANCODE_LCTRL, false, 16);
    }, 150);
    road.then("an attack leaves", [&] {
        return !commands_of(played, commands_before, attack_location_command).empty() ||
               !commands_of(played, commands_before, attack_command).empty();
    }, [&] {
        // ---- the camera: W moves it on, then the pointer at the screen's left edge scrolls it.
        camera_before = *get_observer_camera();
        road.key(SDL_SCANCODE_W, true, 2);
        road.key(SDL_SCANCODE_W, false, 20);
    }, 150);
    road.then("W moved the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->x != camera_before.x || now->y != camera_before.y;
    }, [&] {
        camera_before = *get_observer_camera();
        road.motion({0, get_screen_height() / 2}, 2);
        road.motion({get_screen_width() / 2, get_screen_height() / 2}, 40);
    }, 150);
    road.then("the edge scrolled the camera", [&] {
        const observer_camera *now = get_observer_camera();
        return now->x != camera_before.x || now->y != camera_before.y;
    }, [&] {
        // The map's button opens the map again; it stays open to the end.
        road.click(dialog_item_point(get_game_interface_dialog(bar_map_button), 1), 40);
    }, 150);
    road.then("the overhead map opens", [] {
        return overhead_map_is_open() && get_overhead_map_figures().open_state == overhead_map_open;
    }, nullptr, 300);

    // ---- the game menu: save, load (and back), then play on
    auto open_menu_then = [&](const char *name, i16 item) {
        road.then(std::string("Escape opens the game menu for ") + name, nullptr, [&] { road.tap(SDL_SCANCODE_ESCAPE, 2); });
        road.then(std::string("the game menu settles for ") + name, [] {
            dialog *menu = get_game_interface_dialog(bar_game_menu);
            return menu && dialog_at_rest(menu);
        }, [&road, item] { road.click(dialog_item_point(get_game_interface_dialog(bar_game_menu), item), 2); }, 300);
    };
    open_menu_then("saving", MENU_SAVE);
    road.then("the save screen settles", screen_settled(SCREEN_ACCEPT), [&] {
        road.click(dialog_item_point(dialog_with_item(SCREEN_ACCEPT), SCREEN_ACCEPT), 2);
    }, 600);
    road.then("the battle goes on after saving", [] {
        return road_in_game() && !dialog_with_item(FILM_LIST) && !get_game_interface_dialog(bar_game_menu);
    }, nullptr, 600);
    open_menu_then("loading", MENU_LOAD);
    road.then("the load screen settles", screen_settled(SCREEN_CANCEL), [&] {
        road.click(dialog_item_point(dialog_with_item(SCREEN_CANCEL), SCREEN_CANCEL), 2);
    }, 600);
    road.then("the battle goes on after the load screen", [&] {
        return road_in_game() && !get_game_interface_dialog(bar_game_menu) && !dialog_with_item(FILM_LIST);
    }, nullptr, 600);

    // ---- to the mission's end: F2 with Shift runs the game at its fastest;
    // the script ends it when one host is gone, or when the north has held the river ten minutes.
    road.then("the game runs at its fastest", nullptr, [&] {
        road.key(SDL_SCANCODE_LSHIFT, true, 2);
        road.tap(SDL_SCANCODE_F2, 4);
        road.key(SDL_SCANCODE_LSHIFT, false, 10);
    });
    road.then("the level end shows", [] {
        dialog *window = dialog_with_item(LEVEL_END_TEXT);
        return window && dialog_at_rest(window);
    }, [&] {
        playing = false;
        tracing.reset();
        ending = get_epilogue_state();
        // The won or lost picture fills the screen behind the buttons.
        const screen_pixels frame = read_screen_pixels();
        EXPECT_GT(distinct_colours(frame, 0, 0, frame.width, frame.height), 16) << "the level end shows nothing";
        road.click(dialog_item_point(dialog_with_item(LEVEL_END_TEXT), LEVEL_END_QUIT), 2);
    }, 60000);
    road.then("Quit goes back to the main menu", main_menu_settled, [&] {
        // ---- Films: the last film, played drawn.
        road.click(dialog_item_point(get_first_dialog(), MAIN_FILMS), 2);
    }, 3600);
    auto chosen_film = [] {
        const tag_handle chosen = get_tag_list_selection(dialog_with_item(FILM_LIST), FILM_LIST);
        const char *name = chosen == NONE ? nullptr : get_tag_name(chosen);
        return std::string(name ? name : "");
    };
    road.then("the film screen settles", screen_settled(SCREEN_ACCEPT), [&] {
        // The last game's film heads the list; a click on its row chooses it.
        rectangle rows = {};
        dialog *list = dialog_with_item(FILM_LIST);
        ASSERT_TRUE(get_dialog_item_rectangle(list, FILM_LIST, &rows));
        SDL_Point first = dialog_item_point(list, FILM_LIST, 0.3f, 0.0f);
        first.y += 10;
        road.click(first, 2);
    }, 600);
    road.then("the last film is chosen", [&] { return !chosen_film().empty(); }, [&] {
        EXPECT_EQ(chosen_film(), get_default_recording_name(0)) << "the last film is not the one chosen";
        tracing = std::make_unique<trace_scope>(&film_played);
        road.click(dialog_item_point(dialog_with_item(SCREEN_ACCEPT), SCREEN_ACCEPT), 2);
    }, 300);
    road.then("the film plays", [] {
        return road_in_game() && game_globals->game_kind == game_kind_film && game_globals->game_time > 30;
    }, [&] {
        road.key(SDL_SCANCODE_LSHIFT, true, 2);
        road.tap(SDL_SCANCODE_F2, 4);
        road.key(SDL_SCANCODE_LSHIFT, false, 10);
    }, 3600);
    // At the film's end the statistics show: a row for each player, then for each team.
    auto table_rows = [] {
        dialog *window = get_game_interface_dialog(bar_statistics);
        rectangle table = {};
        if (!window || !get_dialog_item_rectangle(window, STATISTICS_TABLE, &table)) return 0;
        rectangle view = {};
        get_screen_view_rectangle(&view);
        const i32 left = table.left + window->bounds.left + view.left, top = table.top + window->bounds.top + view.top;
        return drawn_rows(read_screen_pixels(), left, top, table.right - table.left, table.bottom - table.top,
            STATISTICS_TABLE_ROW_HEIGHT);
    };
    road.then("the statistics show at the film's end", [] {
        dialog *window = get_game_interface_dialog(bar_statistics);
        return window && dialog_at_rest(window);
    }, [&] {
        player_rows = table_rows();
        road.click(dialog_item_point(get_game_interface_dialog(bar_statistics), STATISTICS_TEAMS), 2);
    }, 60000);
    road.then("the teams' table shows", [&] {
        return dialog_at_rest(get_game_interface_dialog(bar_statistics)) && road.waited() > 10 && table_rows() >= 2;
    }, [&] {
        team_rows = table_rows();
        road.click(dialog_item_point(get_game_interface_dialog(bar_statistics), STATISTICS_CLOSE), 2);
    }, 300);
    road.then("the statistics close", [] { return !get_game_interface_dialog(bar_statistics); }, nullptr, 300);
    // Closed, they let the film's game end: back at the main menu, Quit.
    road.then("the film's end goes back to the main menu", main_menu_settled, [&] {
        tracing.reset();
        road.click(dialog_item_point(get_first_dialog(), MAIN_QUIT), 2);
    }, 3600);
    road.then("Quit leaves the game", game_is_quitting, nullptr, 600);

    const std::string failure = road.run(200000);
    tracing.reset();
    EXPECT_EQ(failure, "") << "the road stopped at: " << failure;
    EXPECT_TRUE(loading_seen);
    EXPECT_LE(missed_clicks, 2) << "clicks on a unit of ours kept missing it";
    EXPECT_GT(map_looks, 2) << "the overhead map was never open long in the battle";
    EXPECT_EQ(enemy_dots_seen, 0) << "the enemy's dots show on the map of a game for one player";
    EXPECT_GE(player_rows, 1) << "the statistics show no player's row";
    EXPECT_GE(team_rows, 2) << "the statistics show no row for each host";
    std::printf("road: the double click chose %d units; the mission ended at tick %u (%s) after %d passes\n",
        double_click_count, end_tick, ending == 3 ? "lost" : "won", road.passes());
    ASSERT_EQ(failure, "");

    // The film of the road: the played game's orders are in it, and it
    // replays headless with the played game's digest stream, as it did drawn on the film screen.
    const tag film = last_recording_tag();
    ASSERT_NE(film, NONE_TAG) << "the road left no film";
    const std::vector<u8> bytes = read_tag_bytes('reco', film);
    ASSERT_GT(bytes.size(), size_t(RECORDING_HEADER_SIZE));
    const u32 length = big_endian_u32(bytes, 8);
    EXPECT_GE(length, end_tick);
    // A film's game ends with the mission; the played one ran on through the closing countdown.
    ASSERT_GT(ended.tick, 200u);
    const std::vector<tick_digest> expected = ticks_before(played, ended.tick);
    EXPECT_EQ(first_difference(expected, ticks_before(film_played, ended.tick)), "") << "the drawn film parts from the game";
    played.sort_commands();
    for (u8 type : {u8(movement_command), u8(store_group_command)})
        EXPECT_FALSE(commands_of(played, 0, type).empty()) << "no command of type " << int(type) << " in the film";
    EXPECT_FALSE(commands_of(played, 0, attack_location_command).empty() && commands_of(played, 0, attack_command).empty())
        << "no attack in the film";

    game_trace headless;
    ASSERT_TRUE(replay(film, true, &headless));
    EXPECT_EQ(first_difference(expected, ticks_before(headless, ended.tick)), "") << "the headless replay parts from the game";
    headless.sort_commands();
    EXPECT_EQ(headless.commands, played.commands) << "the film's commands are not the orders given";
    end_scripted_game();
}

}  // namespace
