// Takes the game's pictures for the README and for a person to look at: it
// builds the demo data set into a temporary game folder, starts the game
// there and walks it as a player does, with SDL key and mouse events (the
// tests' event driver), writing one PNG file per screen into the out folder.
//
//   kest_screenshots <content folder> <out folder>
//
// The shots are taken in the order of their table, each from where the one
// before left the game. Exit status 0 when every picture was written, 1 with
// a message.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <algorithm>
#include <utility>
#include <unistd.h>

#include "core/game_data.h"
#include "core/players.h"
#include "game/game_hooks.h"
#include "game/lifecycle.h"
#include "game/shell.h"
#include "dialogs/control_registry.h"
#include "foundation/errors.h"
#include "foundation/files.h"
#include "foundation/strings.h"
#include "foundation/tag_files.h"
#include "interface/action_queue.h"
#include "interface/camera_transitions.h"
#include "interface/game_interface.h"
#include "interface/game_preferences.h"
#include "interface/observer.h"
#include "interface/options_screen.h"
#include "interface/map_list.h"
#include "interface/overhead_map.h"
#include "kit/content_kit.h"
#include "kit/png_file.h"
#include "sound/sound_manager.h"
#include "support/demo_data.h"
#include "support/road_driver.h"
#include "support/sdl_driver.h"
#include "units/monsters.h"
#include "world/mesh.h"
#include "world/objects.h"

namespace {

// The mission's camera glides for its first five seconds; the battle's
// picture is taken once the later tick has been played, then paused: by then
// the southern host's west wing has marched down to its bank of the west
// ford, with the northern host's west wing on the far bank.
constexpr u32 OPENING_GLIDE_OVER_TICK = 180;
constexpr u32 BATTLE_SHOT_TICK = 420;
// Where the battle's picture looks (world units, 512 to a cell): between the
// farm and the west ford, so that it holds the farm, the grove by the ford
// and both hosts' west wings.
constexpr i32 BATTLE_SHOT_X = 30720, BATTLE_SHOT_Y = 65536;
// How long the zoom-out key is held before the battle's picture.
constexpr i32 ZOOM_OUT_PASSES = 30;
// The battle again after five minutes of game time: played on undrawn to a
// few seconds before, then drawn as a player sees it for those seconds, so
// that what only drawing moves (flames, smoke, white water) stands as in play.
constexpr u32 LATE_BATTLE_SHOT_TICK = 5 * 60 * 30;
constexpr u32 LATE_BATTLE_DRAWN_TICKS = 150;
// Undrawn ticks at a time: a few seconds of game.
constexpr i16 UNDRAWN_TICKS_PER_CALL = 120;
// Where the fighting is: the soldier with the most of both sides within this
// reach (world units: twelve cells either way) is its middle.
constexpr i32 FIGHT_REACH = 6144;
// The later battle spreads over more of the map: the camera is pulled back further.
constexpr i32 LATE_ZOOM_OUT_PASSES = 90;
// Passes of the shell at 30 a second: a minute at most for any one wait.
constexpr i32 PASS_LIMIT = 1800;

std::string out_folder;
std::string failure;

std::function<void()> on_pass;
i32 shell_pass_with_watcher()
{
    i32 result = shell_iterate();
    if (on_pass) on_pass();
    return result;
}

bool passes_until(const std::function<bool()> &done, i32 limit = PASS_LIMIT)
{
    for (i32 i = 0; i < limit; i++) {
        if (done()) return true;
        shell_iterate();
    }
    return done();
}

void passes(i32 count)
{
    for (i32 i = 0; i < count; i++) shell_iterate();
}

bool fail(const std::string &reason)
{
    if (failure.empty()) failure = reason;
    return false;
}

// The screen as last drawn, into <out>/<name>.png.
bool shoot(const char *name)
{
    const screen_pixels frame = read_screen_pixels();
    const std::string path = out_folder + "/" + name + ".png";
    if (!write_png_file(path, frame.width, frame.height, frame.rgb)) return fail("could not write " + path);
    std::printf("wrote %s (%d x %d)\n", path.c_str(), frame.width, frame.height);
    return true;
}

// A press of the left button at a point, held for two passes.
void click(SDL_Point at)
{
    push_motion(at);
    push_button(at, true);
    passes(2);
    push_button(at, false);
}

void tap_key(SDL_Scancode key, i32 held_passes = 3)
{
    push_key(key, true);
    passes(held_passes);
    push_key(key, false);
}

// ---------------------------------------------------------------- the shots

bool shoot_main_menu()
{
    shell_set_next_state(shell_state_main_menu);
    if (!passes_until(main_menu_settled)) return fail("the main menu did not settle");
    passes(2);
    return shoot("main_menu");
}

// Clicks the main menu's button `item`, whose screen runs modally from the
// menu's pass: its picture `name` (none when null) is taken once `screen`
// finds it settled, then each key `next_key` names is pressed and released in
// turn, three passes each, until it names none. False when the screen never
// showed.
bool run_modal_screen(i16 item, dialog *(*screen)(), const char *name, const std::function<SDL_Scancode()> &next_key)
{
    if (!passes_until(main_menu_settled)) return fail("the main menu did not settle");
    i32 shown = 0;
    bool shot = name == nullptr;
    SDL_Scancode key = SDL_SCANCODE_UNKNOWN;
    on_pass = [&] {
        dialog *window = screen();
        if (!window || !dialog_settled(window)) return;
        if (shown == 2 && name) shot = shoot(name);
        const i32 step = shown - 4;
        if (step >= 0 && step % 6 == 0) {
            key = next_key();
            if (key != SDL_SCANCODE_UNKNOWN) push_key(key, true);
        } else if (step >= 0 && step % 6 == 3 && key != SDL_SCANCODE_UNKNOWN) {
            push_key(key, false);
        }
        if (++shown > PASS_LIMIT) shell_set_next_state(shell_state_quit);
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    const SDL_Point button = dialog_item_point(get_first_dialog(), item);
    push_motion(button);
    for (i32 i = 0; i < 60 && shown == 0; i++) {
        if (i == 2) push_button(button, true);
        if (i == 4) push_button(button, false);
        shell_iterate();
    }
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    return shown > 0 && shot;
}

// The Preferences button opens the options screen; Escape (its Cancel) goes
// back to the menu.
bool shoot_options()
{
    bool pressed = false;
    const auto escape_once = [&pressed] { return std::exchange(pressed, true) ? SDL_SCANCODE_UNKNOWN : SDL_SCANCODE_ESCAPE; };
    if (!run_modal_screen(5, get_options_page_dialog, "options", escape_once))
        return fail("the options screen did not show");
    return passes_until(main_menu_settled) || fail("Escape did not leave the options screen");
}

// New game opens the New screen, whose picture `name` is taken there unless
// it is null; Down moves along the list of maps until `map` is chosen, and
// Return starts it.
bool start_map_from_the_list(tag map, const char *name)
{
    constexpr i16 MAP_LIST_ITEM = 666, DETAILS_ITEM = 9;
    constexpr i32 MOST_ROWS = 16;
    i32 downs = 0;
    bool started = false;
    const auto next_key = [&] {
        if (started) return SDL_SCANCODE_UNKNOWN;
        if (get_map_list_checksum(dialog_with_item(MAP_LIST_ITEM), MAP_LIST_ITEM) == map || downs == MOST_ROWS) {
            started = true;
            return SDL_SCANCODE_RETURN;
        }
        downs++;
        return SDL_SCANCODE_DOWN;
    };
    if (!run_modal_screen(1, [] { return dialog_with_item(DETAILS_ITEM); }, name, next_key))
        return fail("the New screen did not show");
    if (!passes_until(road_in_game)) return fail(std::string("the map ") + tag_to_string(map) + " did not start");
    if (get_loaded_mesh_tag() != map)
        return fail(std::string("the New screen started ") + tag_to_string(get_loaded_mesh_tag()) + ", not " +
                    tag_to_string(map));
    return true;
}

// The New screen's picture, then Ashford chosen and started.
bool shoot_map_list_and_start_ashford()
{
    return start_map_from_the_list('ashf', "map_list");
}

// The battle at a fixed tick, seen as a player would go to see it: once the
// mission's opening glide has ended over the player's army (the first
// picture), a click on the overhead map (open at the start) sends the camera
// to the west ford, where the two hosts' west wings face each other across
// the river; the map is closed, and the zoom-out key held pulls the camera
// back over both.
bool shoot_battle()
{
    if (!passes_until([] { return game_globals->game_time >= OPENING_GLIDE_OVER_TICK; }))
        return fail("the battle did not reach the end of its opening");
    if (!shoot("ashford_opening")) return false;
    i32 map_x = 0, map_y = 0;
    const overhead_map_figures map = get_overhead_map_figures();
    if (!overhead_map_is_open() || map.window_width <= 0 || map.window_height <= 0 ||
        !get_overhead_map_dot_pixel(BATTLE_SHOT_X, BATTLE_SHOT_Y, &map_x, &map_y))
        return fail("the overhead map was not open at the start");
    const SDL_Point ford = {map.screen_left + map_x * (map.screen_right - map.screen_left) / map.window_width,
        map.screen_top + map_y * (map.screen_bottom - map.screen_top) / map.window_height};
    click(ford);
    passes(4);
    observer_position camera{};
    get_observer_position(&camera);
    if (std::abs(camera.x - BATTLE_SHOT_X) > 4096) return fail("the click on the overhead map did not move the camera");
    toggle_overhead_map(2);
    tap_key(SDL_SCANCODE_V, ZOOM_OUT_PASSES);
    if (!passes_until([] { return game_globals->game_time >= BATTLE_SHOT_TICK; }))
        return fail("the battle did not reach its tick");
    set_game_paused(true);
    std::printf("the battle paused at tick %u\n", unsigned(game_globals->game_time));
    passes(20);
    return shoot("ashford_battle");
}

// The live soldiers of the player's side (or of the others) whose middle the
// last frame drew on the screen, the bars' places included.
i32 soldiers_on_the_picture(bool ours)
{
    i32 shown = 0;
    for (i16 i = 0; monster_data_array.elements && i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || monster->object < 0 || (monster->team == local_team_index) != ours) continue;
        if (get_object(monster->object)->vitality > 0 && unit_on_screen(i).x >= 0) shown++;
    }
    return shown;
}

// Where the fighting is: the middle of the live soldiers about the one that
// has the most of both sides within reach (the fewer side counting first);
// false when no soldier has both about him.
bool find_the_fighting(world_point2d *middle)
{
    struct soldier {
        world_point2d at;
        bool ours;
    };
    std::vector<soldier> soldiers;
    for (i16 i = 0; monster_data_array.elements && i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || monster->object < 0) continue;
        const object_data *body = get_object(monster->object);
        if (!body || body->vitality <= 0 || (body->flags & OBJECT_HIDDEN)) continue;
        soldiers.push_back({{body->position.x, body->position.y}, monster->team == local_team_index});
    }
    const auto within_reach = [](const soldier &a, const soldier &b) {
        return std::abs(a.at.x - b.at.x) < FIGHT_REACH && std::abs(a.at.y - b.at.y) < FIGHT_REACH;
    };
    i32 best_fewer = 0, best_all = 0;
    const soldier *best = nullptr;
    for (const soldier &a : soldiers) {
        i32 ours = 0, theirs = 0;
        for (const soldier &b : soldiers)
            if (within_reach(a, b)) (b.ours ? ours : theirs)++;
        const i32 fewer = std::min(ours, theirs);
        if (fewer > best_fewer || (fewer == best_fewer && fewer > 0 && ours + theirs > best_all)) {
            best_fewer = fewer;
            best_all = ours + theirs;
            best = &a;
        }
    }
    if (!best) return false;
    i64 x = 0, y = 0;
    for (const soldier &b : soldiers)
        if (within_reach(*best, b)) x += b.at.x, y += b.at.y;
    *middle = {i32(x / best_all), i32(y / best_all)};
    std::printf("the fighting: %d of the player's and the enemy's soldiers about (%d, %d)\n", best_all,
        middle->x, middle->y);
    return true;
}

// The battle after five minutes, where the fighting is then: the game is
// played on undrawn and muted (as a saved game catches up) to a few seconds
// before, the camera sent over the fighting as a click on the overhead map
// sends it and pulled back over both sides, and the last seconds drawn
// before the pause.
bool shoot_late_battle()
{
    set_game_paused(false);
    if (overhead_map_is_open()) toggle_overhead_map(2);
    const u32 drawn_from = LATE_BATTLE_SHOT_TICK - LATE_BATTLE_DRAWN_TICKS;
    set_maximum_ticks_per_frame(u16(UNDRAWN_TICKS_PER_CALL));
    set_sound_muted(true);
    while (game_globals->game_time < drawn_from) {
        const u32 before = game_globals->game_time;
        update_game_without_drawing(i16(std::min<u32>(UNDRAWN_TICKS_PER_CALL, drawn_from - before)));
        if (game_globals->game_time == before) break;  // the game is over
    }
    set_sound_muted(false);
    set_maximum_ticks_per_frame(DEFAULT_MAXIMUM_TICKS_PER_FRAME);
    // The input records that came meanwhile are no frames of the game.
    flush_action_queue();
    if (game_globals->game_time < drawn_from)
        return fail("the battle ended at tick " + std::to_string(game_globals->game_time));
    world_point2d fighting{};
    if (!find_the_fighting(&fighting)) return fail("no soldiers of both sides stand near each other");
    observer_position camera{};
    get_observer_position(&camera);
    const observer_position over_the_fighting = {fighting.x, fighting.y, camera.facing, 0};
    move_observer_to(&over_the_fighting);
    tap_key(SDL_SCANCODE_V, LATE_ZOOM_OUT_PASSES);
    if (!passes_until([] { return game_globals->game_time >= LATE_BATTLE_SHOT_TICK; }))
        return fail("the battle did not reach its later tick");
    set_game_paused(true);
    passes(20);
    i32 ours = soldiers_on_the_picture(true), theirs = soldiers_on_the_picture(false);
    // The fighting moves on in the seconds drawn after the camera was sent
    // there: while paused, the camera follows it as a click on the overhead
    // map would, until both sides are in view.
    for (i32 aim = 0; aim < 4 && (ours == 0 || theirs == 0); aim++) {
        if (!find_the_fighting(&fighting)) break;
        get_observer_position(&camera);
        const observer_position follow = {fighting.x, fighting.y, camera.facing, 0};
        move_observer_to(&follow);
        passes(20);
        ours = soldiers_on_the_picture(true), theirs = soldiers_on_the_picture(false);
    }
    std::printf("the battle paused at tick %u shows %d of the player's soldiers and %d of the others\n",
        unsigned(game_globals->game_time), ours, theirs);
    if (ours == 0 || theirs == 0) return fail("the picture does not show both sides");
    return shoot("ashford_after_five_minutes");
}

// The map button of the bars opens the overhead map.
bool shoot_overhead_map()
{
    click(dialog_item_point(get_game_interface_dialog(bar_map_button), 1));
    if (!passes_until(overhead_map_is_open, 120)) return fail("the map button did not open the overhead map");
    passes(20);
    return shoot("overhead_map");
}

// The post-game statistics as a film's end shows them.
bool shoot_statistics()
{
    open_statistics_dialog();
    dialog *statistics = get_game_interface_dialog(bar_statistics);
    if (!statistics) return fail("the statistics did not open");
    if (!passes_until([statistics] { return dialog_settled(statistics); })) return fail("the statistics did not settle");
    passes(2);
    if (!shoot("statistics")) return false;
    tap_key(SDL_SCANCODE_RETURN);
    return passes_until([] { return !get_game_interface_dialog(bar_statistics); }, 120) ||
           fail("Return did not close the statistics");
}

// Escape opens the game menu, and its Quit goes back to the main menu.
bool quit_the_battle()
{
    set_game_paused(false);
    bool quit_pressed = false;
    on_pass = [&] {
        dialog *menu = get_game_interface_dialog(bar_game_menu);
        if (quit_pressed || !menu || !dialog_settled(menu)) return;
        push_key(SDL_SCANCODE_ESCAPE, false);
        const SDL_Point quit = dialog_item_point(menu, 6);
        push_motion(quit);
        push_button(quit, true);
        push_button(quit, false);
        quit_pressed = true;
    };
    dialog_shell_iterate = shell_pass_with_watcher;
    push_key(SDL_SCANCODE_ESCAPE, true);
    for (i32 i = 0; i < 120 && !quit_pressed; i++) shell_iterate();
    push_key(SDL_SCANCODE_ESCAPE, false);
    on_pass = nullptr;
    dialog_shell_iterate = shell_iterate;
    if (!quit_pressed) return fail("Escape did not open the game menu");
    return passes_until(main_menu_settled) || fail("Quit did not go back to the main menu");
}

// The demo valley, which a win at Ashford unlocks, started from the New
// screen as Ashford was; its picture once the mission's opening glide has
// ended, which leaves the camera over the player's army (wherever the map
// stands it).
bool shoot_valley_start()
{
    add_unlocked_level('50vo');
    if (!start_map_from_the_list('50vo', nullptr)) return false;
    if (!passes_until([] { return game_globals->game_time > 16 && get_camera_transition_flags() == 0; }))
        return fail("the valley's opening glide did not end");
    passes(20);
    const i32 shown = soldiers_on_the_picture(true);
    std::printf("the valley's opening shows %d of the player's soldiers\n", shown);
    if (shown == 0) return fail("none of the player's soldiers is in view after the opening");
    return shoot("valley_start");
}

struct shot {
    const char *what;
    bool (*take)();
};
const shot shots[] = {
    {"the main menu", shoot_main_menu},
    {"the map list", shoot_map_list_and_start_ashford},
    {"Ashford's opening and its battle", shoot_battle},
    {"the overhead map", shoot_overhead_map},
    {"the statistics", shoot_statistics},
    {"the battle after five minutes", shoot_late_battle},
    {"quitting the battle", quit_the_battle},
    {"the options screen", shoot_options},
    {"the demo valley's start", shoot_valley_start},
};

bool build_demo_data(const std::string &content, const std::string &game)
{
    std::vector<std::string> manifests;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(content, error))
        if (entry.path().extension() == ".kit") manifests.push_back(entry.path().string());
    if (error || manifests.empty()) return fail("no manifests in " + content);
    std::sort(manifests.begin(), manifests.end());
    for (const std::string &path : manifests) {
        std::string why;
        if (!place_kit_tags(path, game, &why)) return fail("the demo data could not be built: " + why);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    register_game_hooks();
    if (argc != 3) {
        std::fprintf(stderr, "usage: kest_screenshots <content folder> <out folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string content = fs::absolute(argv[1], error).string();
    out_folder = fs::absolute(argv[2], error).string();
    fs::create_directories(out_folder, error);
    const fs::path game = fs::temp_directory_path() / ("kest-screenshots-" + std::to_string(::getpid()));
    fs::create_directories(game / "tags", error);
    for (const char *sub : {"local", "plugins", "patches"}) fs::create_directories(game / sub, error);
    const bool built = build_demo_data(content, game.string());
    fs::current_path(game, error);
    bool taken = built && !error;
    if (taken) {
        set_program_folder(game.string().c_str());
        tag_files_initialize();
        tag_files_open(false, nullptr, 0, NONE);
        clear_error();  // the base files the demo set lacks are no concern here
        register_custom_control_types();
        initialize_kest();
        if (game_preferences *preferences = get_game_preferences()) {
            preferences->flags &= ~GAME_PREFERENCE_NETWORK_WARNING;
            preferences->level_count = 0;
        }
        set_input_sampling_enabled(true);
        for (const shot &s : shots) {
            if (!s.take()) {
                std::fprintf(stderr, "kest_screenshots: %s: %s\n", s.what, failure.c_str());
                taken = false;
                break;
            }
        }
        set_input_sampling_enabled(false);
    } else {
        std::fprintf(stderr, "kest_screenshots: %s\n", failure.c_str());
    }
    fs::current_path(fs::temp_directory_path(), error);
    fs::remove_all(game, error);
    // The game's exit handlers run at the exit; the folder they would write to is gone.
    std::fflush(stdout);
    _exit(taken ? 0 : 1);
}
