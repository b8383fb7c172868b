// A player's road through the game as a list of steps: each waits until what
// it needs is on screen, then pushes real SDL events (key presses, mouse
// motion, button presses) timed over the shell's passes. The steps run on
// every pass of the shell, the modal runs' passes included (the New screen,
// the game menu, the save and film screens run their own loops), so one list
// walks the game from the main menu to its end and back.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/game_data.h"
#include "core/players.h"
#include "game/shell.h"
#include "dialogs/dialogs.h"
#include "interface/game_interface.h"
#include "interface/overhead_map.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "render/frame.h"
#include "render/screen.h"
#include "support/sdl_driver.h"
#include "units/monsters.h"
#include "world/objects.h"

struct road_step {
    std::string name;
    std::function<bool()> ready;  // null: ready at once
    std::function<void()> act;    // null: nothing more than waiting
    i32 limit = 1800;             // passes the step may wait (a minute at 30 a second)
    // When set, how long the step may wait instead, whatever the passes: a
    // pass comes as soon as input does, so how many of them fill a wait
    // depends on what each one draws and how busy the machine is.
    std::chrono::milliseconds time_limit{0};
};

class road_driver {
public:
    // Adds a step; `then` adds it after the last.
    road_driver &then(std::string name, std::function<bool()> ready, std::function<void()> act = nullptr,
        i32 limit = 1800)
    {
        steps.push_back({std::move(name), std::move(ready), std::move(act), limit});
        return *this;
    }
    // A step whose wait is timed.
    road_driver &then(std::string name, std::function<bool()> ready, std::function<void()> act,
        std::chrono::milliseconds time_limit)
    {
        steps.push_back({std::move(name), std::move(ready), std::move(act), 0, time_limit});
        return *this;
    }

    // Events pushed `after` passes from now (0: on this pass).
    void later(i32 after, SDL_Event event, bool lets_go_of_a_tap = false)
    {
        // In time order; events of one pass keep the order they were given in.
        auto at = timed.end();
        while (at != timed.begin() && std::prev(at)->pass > pass + after) --at;
        timed.insert(at, {pass + after, event, lets_go_of_a_tap});
    }
    void key(SDL_Scancode scancode, bool down, i32 after = 0) { later(after, key_event(scancode, down)); }
    // A key held over `held` passes, as a finger presses it. A finger lets go
    // within a fraction of a second however slowly the passes come: on a loaded
    // machine three passes can outlast the game's key-repeat delay, and a tap
    // held that long would type its character twice.
    void tap(SDL_Scancode scancode, i32 after = 0, i32 held = 3)
    {
        key(scancode, true, after);
        later(after + held, key_event(scancode, false), true);
    }
    void motion(SDL_Point at, i32 after = 0) { later(after, motion_event(at)); }
    void button(SDL_Point at, bool down, i32 after = 0, u8 which = SDL_BUTTON_LEFT)
    {
        later(after, button_event(at, down, which));
    }
    // The pointer moved there, then the left button pressed and released.
    void click(SDL_Point at, i32 after = 0)
    {
        motion(at, after);
        button(at, true, after + 1);
        button(at, false, after + 5);
    }

    // Runs the shell until every step has acted and its events are out;
    // empty, or the name of the step that never became ready.
    std::string run(i32 pass_limit = 60000)
    {
        active() = this;
        const auto before = dialog_shell_iterate;
        dialog_shell_iterate = pass_with_driver;
        while (!finished() && failure.empty() && pass < pass_limit) {
            shell_iterate();
            on_pass();
        }
        dialog_shell_iterate = before;
        active() = nullptr;
        if (failure.empty() && !finished()) failure = "out of passes at " + current_name();
        return failure;
    }

    bool finished() const { return next >= steps.size() && timed.empty(); }
    i32 passes() const { return pass; }
    // Passes since the current step began to wait.
    i32 waited() const { return pass - step_began; }
    // Called each pass after the steps, for watching (e.g. which screens were seen).
    std::function<void()> watch;
    // For loops that run passes of their own without the shell's (the
    // multiplayer front end's): one pass of the steps there.
    void pass_outside_the_shell() { on_pass(); }

private:
    struct timed_event {
        i32 pass;
        SDL_Event event;
        bool lets_go_of_a_tap;
    };
    // Well under the game's repeat delay (about a third of a second), and
    // long enough for several of the input thread's samples to see the key.
    static constexpr u32 LONGEST_TAP_MS = 150;

    std::vector<road_step> steps;
    std::deque<timed_event> timed;
    std::map<SDL_Scancode, u32> down_since;  // keys down, and since when they went down
    size_t next = 0;
    i32 pass = 0, step_began = 0;
    std::chrono::steady_clock::time_point step_began_at = std::chrono::steady_clock::now();
    std::string failure;

    static road_driver *&active()
    {
        static road_driver *driver = nullptr;
        return driver;
    }
    static i32 pass_with_driver()
    {
        const i32 result = shell_iterate();
        if (active()) active()->on_pass();
        return result;
    }
    static void save_frame(const std::string &path)
    {
        const screen_pixels f = read_screen_pixels();
        if (FILE *out = std::fopen(path.c_str(), "wb")) {
            std::fprintf(out, "P6 %d %d 255\n", f.width, f.height);
            std::fwrite(f.rgb.data(), 1, f.rgb.size(), out);
            std::fclose(out);
        }
    }
    void push_timed(SDL_Event event)
    {
        if (event.type == SDL_KEYDOWN) down_since[event.key.keysym.scancode] = SDL_GetTicks();
        if (event.type == SDL_KEYUP) down_since.erase(event.key.keysym.scancode);
        SDL_PushEvent(&event);
    }
    std::string current_name() const { return next < steps.size() ? steps[next].name : "the last events"; }

    void on_pass()
    {
        pass++;
        while (!timed.empty() && timed.front().pass <= pass) {
            push_timed(timed.front().event);
            timed.pop_front();
        }
        const u32 now = SDL_GetTicks();
        for (auto at = timed.begin(); at != timed.end();) {
            const auto down = at->lets_go_of_a_tap ? down_since.find(at->event.key.keysym.scancode) : down_since.end();
            if (down != down_since.end() && now - down->second >= LONGEST_TAP_MS) {
                push_timed(at->event);
                at = timed.erase(at);
            } else {
                ++at;
            }
        }
        if (watch) watch();
        if (!failure.empty() || !timed.empty() || next >= steps.size()) return;
        road_step &step = steps[next];
        if (!step.ready || step.ready()) {
            // KEST_ROAD_TRACE=<folder>: each step's name as it acts, and the frame it saw there.
            if (const char *folder = std::getenv("KEST_ROAD_TRACE")) {
                std::printf("road step %zu at pass %d: %s\n", next, pass, step.name.c_str());
                save_frame(std::string(folder) + "/step" + std::to_string(100 + next).substr(1) + ".ppm");
            }
            next++;
            step_began = pass;
            step_began_at = std::chrono::steady_clock::now();
            if (step.act) step.act();
            return;
        }
        const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - step_began_at);
        const bool timed = step.time_limit.count() > 0;
        if (timed ? waited_ms > step.time_limit : pass - step_began > step.limit) {
            failure = step.name + " (waited " + std::to_string(pass - step_began) + " passes";
            failure += timed ? ", " + std::to_string(waited_ms.count()) + " ms)" : ")";
            if (const char *folder = std::getenv("KEST_ROAD_TRACE")) save_frame(std::string(folder) + "/failed.ppm");
            // A modal run ends on a quit request; the caller leaves through it.
            shell_set_next_state(shell_state_quit);
        }
    }
};

// ---------------------------------------------------------------- what is on screen

// The menu takes no input while any dialog still fades: settled is every
// shown dialog at rest for a few passes on end.
inline bool main_menu_settled()
{
    static i32 steady = 0;
    bool at_rest = main_menu_is_open() && !dialogs_are_animating() && !shell_state_change_pending();
    for (dialog *window = get_first_dialog(); at_rest && window; window = window->next)
        if ((window->state_flags & DIALOG_STATE_SHOWN) && window->fading_in && window->opacity < 1.0f) at_rest = false;
    steady = at_rest ? steady + 1 : 0;
    return steady >= 3;
}

// Faded in, nothing animating, and no button of it showing its press: a
// dialog takes no click while one of its buttons flashes.
inline bool dialog_at_rest(dialog *window)
{
    return window && dialog_settled(window) && window->flashing_item == NONE;
}

inline bool road_in_game()
{
    return game_globals && game_globals->shell_state == shell_state_game && !shell_state_change_pending() &&
           get_game_interface_dialog(bar_right);
}

// Distinct colours of a screen area (a drawn scene has many, an empty one few).
inline i32 distinct_colours(const screen_pixels &frame, i32 left, i32 top, i32 right, i32 bottom)
{
    std::map<u32, i32> seen;
    for (i32 y = std::max(top, 0); y < std::min(bottom, frame.height); y++)
        for (i32 x = std::max(left, 0); x < std::min(right, frame.width); x++) seen[frame.at(x, y)]++;
    return i32(seen.size());
}

inline bool close_colour(u32 a, u32 b, i32 tolerance)
{
    for (i32 shift : {16, 8, 0})
        if (std::abs(i32(a >> shift & 0xFF) - i32(b >> shift & 0xFF)) > tolerance) return false;
    return true;
}

// Pixels of an area within `tolerance` of a colour.
inline i32 pixels_of_colour(const screen_pixels &frame, u32 colour, i32 left, i32 top, i32 right, i32 bottom,
    i32 tolerance = 24)
{
    i32 count = 0;
    for (i32 y = std::max(top, 0); y < std::min(bottom, frame.height); y++)
        for (i32 x = std::max(left, 0); x < std::min(right, frame.width); x++)
            count += close_colour(frame.at(x, y), colour, tolerance);
    return count;
}

// The screen point of a unit's middle through the last drawn frame's camera;
// {-1, -1} when it is behind the camera or off the screen.
inline SDL_Point unit_on_screen(i16 unit)
{
    const render_view *view = render_get_view();
    const monster_data *monster = get_monster(unit);
    if (!view || !monster || monster->object < 0) return {-1, -1};
    const object_data *body = get_object(monster->object);
    f32 x = 0, y = 0;
    if (!project_world_point(view, {body->position.x, body->position.y, body->position.z + 256}, &x, &y))
        return {-1, -1};
    rectangle screen = {};
    get_screen_view_rectangle(&screen);
    const SDL_Point at = {i32(std::lround(x)) + screen.left, i32(std::lround(y)) + screen.top};
    if (at.x < 0 || at.y < 0 || at.x >= get_screen_width() || at.y >= get_screen_height()) return {-1, -1};
    return at;
}

// Whether the point lies over a shown dialog (a bar, the overhead map's button).
inline bool under_a_dialog(SDL_Point at)
{
    rectangle view = {};
    get_screen_view_rectangle(&view);
    for (dialog *window = get_first_dialog(); window; window = window->next) {
        if (window->deleted || !(window->state_flags & DIALOG_STATE_SHOWN) || window->opacity <= 0.0f) continue;
        const rectangle &b = window->bounds;
        if (at.x >= b.left + view.left && at.x < b.right + view.left && at.y >= b.top + view.top &&
            at.y < b.bottom + view.top)
            return true;
    }
    if (overhead_map_is_open()) {
        const overhead_map_figures map = get_overhead_map_figures();
        if (at.x >= map.screen_left - 4 && at.x < map.screen_right + 4 && at.y >= map.screen_top - 4 &&
            at.y < map.screen_bottom + 4)
            return true;
    }
    return false;
}

// Live units of a team whose middle the camera shows in the open part of the
// screen (inside the margins, over no dialog), with their screen points.
inline std::vector<std::pair<i16, SDL_Point>> units_in_view(i16 team, bool of_team, i32 margin = 40)
{
    std::vector<std::pair<i16, SDL_Point>> found;
    if (!monster_data_array.elements) return found;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || monster->object < 0 || (monster->team == team) != of_team) continue;
        if (get_object(monster->object)->vitality <= 0) continue;
        const SDL_Point at = unit_on_screen(i);
        if (at.x < margin || at.y < margin || at.x >= get_screen_width() - margin ||
            at.y >= get_screen_height() - margin || under_a_dialog(at))
            continue;
        found.push_back({i, at});
    }
    return found;
}

inline std::vector<i16> selected_units()
{
    const selection_list *list = get_selection();
    std::vector<i16> units;
    if (list)
        for (i16 i = 0; i < list->count; i++) units.push_back(list->units[i]);
    return units;
}

// Where the open overhead map shows a world point on the screen; {-1, -1} when it is not shown.
inline SDL_Point overhead_map_point(i32 world_x, i32 world_y)
{
    const overhead_map_figures map = get_overhead_map_figures();
    i32 x = 0, y = 0;
    if (!overhead_map_is_open() || map.window_width <= 0 || map.window_height <= 0 ||
        !get_overhead_map_dot_pixel(world_x, world_y, &x, &y))
        return {-1, -1};
    const f32 sx = f32(map.screen_right - map.screen_left) / f32(map.window_width);
    const f32 sy = f32(map.screen_bottom - map.screen_top) / f32(map.window_height);
    return {map.screen_left + i32(std::lround((f32(x) + 0.5f) * sx)), map.screen_top + i32(std::lround((f32(y) + 0.5f) * sy))};
}

// The world point of the unit of a team with the most of its own within
// `radius` (where a host stands thickest), among those farther than `apart`
// from every unit of the other teams. Where the hosts have closed in so far
// that none stands that clear, the clearance is halved, down to twice the
// radius: the point is as far from the fighting as the battle allows. False
// when there is none even then.
inline bool thickest_point_of_team_clear_of(i16 team, i32 radius, i32 apart, world_point2d *point);
inline bool thickest_point_of_team(i16 team, i32 radius, i32 apart, world_point2d *point)
{
    for (i32 clearance = apart; clearance >= 2 * radius; clearance /= 2)
        if (thickest_point_of_team_clear_of(team, radius, clearance, point)) return true;
    return false;
}

inline bool thickest_point_of_team_clear_of(i16 team, i32 radius, i32 apart, world_point2d *point)
{
    std::vector<world_point2d> ours, theirs;
    for (i16 i = 0; monster_data_array.elements && i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (!monster || monster->object < 0) continue;
        const object_data *body = get_object(monster->object);
        if (body->vitality <= 0) continue;
        (monster->team == team ? ours : theirs).push_back({body->position.x, body->position.y});
    }
    i32 best = -1;
    for (const world_point2d &a : ours) {
        bool clear = true;
        for (const world_point2d &b : theirs) clear = clear && (std::abs(a.x - b.x) >= apart || std::abs(a.y - b.y) >= apart);
        if (!clear) continue;
        i32 near = 0;
        for (const world_point2d &b : ours) near += std::abs(a.x - b.x) < radius && std::abs(a.y - b.y) < radius;
        if (near > best) best = near, *point = a;
    }
    return best >= 0;
}

// The colour of a palette entry of the overhead map, as read back from the screen.
inline u32 overhead_map_rgb(i32 index)
{
    u16 colour[3];
    get_overhead_map_colour(i16(index), colour);
    return u32(colour[0] >> 8) << 16 | u32(colour[1] >> 8) << 8 | u32(colour[2] >> 8);
}

// Pixels of a colour of the map's own (own host, enemy host) drawn on the open overhead map.
inline i32 overhead_map_pixels(const screen_pixels &frame, bool own)
{
    const overhead_map_figures map = get_overhead_map_figures();
    if (!overhead_map_is_open() || map.open_state != overhead_map_open) return 0;
    const i16 other = local_team_index == 0 ? 1 : 0;
    const i32 index = map.palette_in_use ? 4 + (own ? local_team_index : other) : own ? 4 : 5;
    return pixels_of_colour(frame, overhead_map_rgb(index), map.screen_left, map.screen_top, map.screen_right,
        map.screen_bottom, 40);
}

// Rows of a table drawn in a screen area: bands `row_height` high in which
// some pixels stand apart from the band's commonest colour (its text).
inline i32 drawn_rows(const screen_pixels &frame, i32 left, i32 top, i32 width, i32 height, i32 row_height)
{
    i32 rows = 0;
    for (i32 band = top; band + row_height <= top + height; band += row_height) {
        std::map<u32, i32> seen;
        for (i32 y = band; y < band + row_height && y < frame.height; y++)
            for (i32 x = std::max(left, 0); x < std::min(left + width, frame.width); x++) seen[frame.at(x, y)]++;
        u32 common = 0;
        i32 most = -1;
        for (const auto &[colour, count] : seen)
            if (count > most) most = count, common = colour;
        const i32 apart = pixels_of_colour(frame, common, left, band, left + width, band + row_height, 60);
        rows += width * row_height - apart > 20;
    }
    return rows;
}

// A point of open ground near `near`: at least `clear` pixels from every unit
// in view, of either side (a click there orders, rather than selects or attacks a unit).
inline SDL_Point open_ground_near(SDL_Point near, i32 clear = 36)
{
    std::vector<std::pair<i16, SDL_Point>> units = units_in_view(0, true, 0), others = units_in_view(0, false, 0);
    units.insert(units.end(), others.begin(), others.end());
    for (i32 ring = 0; ring < 8; ring++)
        for (i32 k = 0; k < (ring ? 8 : 1); k++) {
            const double angle = k * 3.14159265358979 / 4;
            const SDL_Point at = {near.x + i32(std::lround(ring * 30 * std::cos(angle))),
                near.y + i32(std::lround(ring * 30 * std::sin(angle)))};
            if (at.x < 40 || at.y < 130 || at.x >= get_screen_width() - 40 || at.y >= get_screen_height() - 60 ||
                under_a_dialog(at))
                continue;
            bool open = true;
            for (const auto &[unit, point] : units)
                if (std::abs(point.x - at.x) < clear && std::abs(point.y - at.y) < clear) open = false;
            if (open) return at;
        }
    return near;
}

// ---------------------------------------------------------------- network roads and orders by mouse
// (helpers for the roads of network games; kept together here)

#include "dialogs/list_box.h"
#include "support/tick_digest.h"

// The centre of a row of a list item, scrolled into view; {-1, -1} when there is no such row.
inline SDL_Point list_row_on_screen(dialog *window, i16 item, i32 index)
{
    list_box *list = window ? get_list_item_box(window, item) : nullptr;
    if (!list || index < 0 || index >= list->row_count) return {-1, -1};
    scroll_list_to_row(index, list);
    rectangle view = {};
    get_screen_view_rectangle(&view);
    return {view.left + window->bounds.left + list->bounds.left + list->horizontal_margin + 20,
        view.top + window->bounds.top + list->bounds.top + list->vertical_margin + list->rows[index].top +
            list->rows[index].height / 2 - list->scroll};
}

// Whether the game took in, since the trace's command `from`, a command of
// one of the types from one player (the other seats give orders of their own).
inline bool command_taken(const game_trace &trace, size_t from, std::initializer_list<u8> types, i32 player)
{
    return std::any_of(trace.commands.begin() + std::min(from, trace.commands.size()), trace.commands.end(),
        [&](const std::vector<u8> &command) {
            return get_command_player(command.data()) == player &&
                   std::find(types.begin(), types.end(), get_command_type(command.data())) != types.end();
        });
}

// Where a team's units in view stand on the screen.
inline std::vector<SDL_Point> points_of_units_in_view(i16 team)
{
    std::vector<SDL_Point> points;
    for (const auto &[unit, at] : units_in_view(team, true)) points.push_back(at);
    return points;
}

// A selection band dragged by the left button around screen points, from
// above and left of them to below and right, `margin` pixels clear of them;
// the band stays between the top bars and the command bar.
inline void drag_band_around(road_driver &road, const std::vector<SDL_Point> &points, i32 margin = 40)
{
    SDL_Point from = {get_screen_width(), get_screen_height()}, to = {0, 0};
    for (const SDL_Point &p : points) {
        from = {std::min(from.x, p.x - margin), std::min(from.y, p.y - margin)};
        to = {std::max(to.x, p.x + margin), std::max(to.y, p.y + margin)};
    }
    from = {std::max(from.x, 8), std::max(from.y, 130)};
    to = {std::min(to.x, get_screen_width() - 8), std::min(to.y, get_screen_height() - 40)};
    road.motion(from, 0);
    road.button(from, true, 1);
    for (i32 i = 1; i <= 6; i++) road.motion({from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6}, 1 + 2 * i);
    road.button(to, false, 16);
}

#include "dialogs/simple_controls.h"
#include "net_screens/network_front_end.h"

// The modal message over the gathering: a dialog with a message text (4) and OK (1).
inline dialog *host_lost_message()
{
    dialog *newest = newest_dialog();
    if (!newest || newest == get_join_dialog() || !find_dialog_item(newest, 4) || !find_dialog_item(newest, 1)) return nullptr;
    for (i32 slot = 0; slot < LOBBY_DIALOG_SLOTS; slot++)
        if (get_lobby_dialog(slot) == newest) return nullptr;
    return newest;
}

inline std::string static_text_of(dialog *window, i16 item)
{
    const auto *text = reinterpret_cast<const static_text_record *>(get_control_data(window, item));
    return text ? text->text : "";
}

