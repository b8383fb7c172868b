// How soon a click becomes an order in the Ashford battle, drawn as a
// player's game draws it (640 × 480, the player's own camera): a mouse click
// pushed onto SDL's event queue, the real input thread sampling at 30 records
// a second, and the main loop's passes (events pumped, records drained to the
// selection, the game updated, the world and the interface drawn) until the
// order's command is in the outgoing queue. "records" is the mean number of
// input records sampled from the push up to the one whose handling sent the
// command (a pass that comes late, as a slow frame makes it, adds its
// records before the push's events are pumped), and
// "records_max" the most for any click (the goal is at most 2, 67 ms);
// "ms" the mean time it took. Each click is a move to open ground, given to
// a soldier the first click selected.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/commands.h"
#include "interface/action_queue.h"
#include "interface/observer.h"
#include "interface/picking.h"
#include "interface/selection.h"
#include "platform/events.h"
#include "render/display_devices.h"
#include "support/demo_battle.h"
#include "support/drawn_frame.h"

namespace fs = std::filesystem;

namespace {

constexpr i32 CLICKS = 20;
constexpr i32 RECORD_LIMIT = 30;  // a click that takes longer has been lost

void push_click(i16 x, i16 y)
{
    SDL_Event event = {};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
    for (bool down : {true, false}) {
        event = {};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
}

// Records since the last push, and the one whose handling sent a command (0 none yet).
i32 records_since_push = 0, ordering_record = 0;

void handle_record(action_queue_record *record)
{
    records_since_push++;
    update_selection(record);
    bool sent = false;
    while (get_next_outgoing_command()) sent = true;
    if (sent && ordering_record == 0) ordering_record = records_since_push;
}

// One pass of the main loop; the records it took. As the shell does, a pass
// draws when it took records or input came, and not otherwise.
i32 main_loop_pass()
{
    pump_system_events();
    const i32 records = std::max(0, drain_action_queue(handle_record));
    if (records > 0) play_frame(i16(records));
    if (take_frame_wanting_events() || records > 0) draw_world_and_interface_as_the_shell_does();
    return records;
}

// Runs passes until `records` input records have been taken, or a minute
// has gone (a machine short of cores may starve the input thread); the
// records taken.
i32 run_records(i32 records)
{
    const auto start = std::chrono::steady_clock::now();
    i32 taken = 0;
    while (taken < records && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        taken += main_loop_pass();
        if (taken < records) SDL_Delay(2);
    }
    return taken;
}

// A point of the drawn view where the pick meets what `wanted` asks for.
bool find_screen_point(bool (*wanted)(u32 kind, const pick_query &query), i16 *x, i16 *y)
{
    for (i16 sy = 80; sy < 400; sy += 8)
        for (i16 sx = 80; sx < 560; sx += 8) {
            pick_query query;
            begin_point_pick(&query, sx, sy, PICK_GROUND | PICK_OBJECT);
            if (wanted(next_pick(&query), query)) {
                *x = sx;
                *y = sy;
                return true;
            }
        }
    return false;
}

bool own_soldier(u32 kind, const pick_query &query)
{
    if (kind != PICK_OBJECT) return false;
    for (i16 i = 0; i < monster_data_array.high_index; i++) {
        const monster_data *monster = get_monster(i);
        if (monster && monster->object == query.object) return monster->owner == local_player_index;
    }
    return false;
}

void BM_click_to_order(benchmark::State &state)
{
    if (!prepare_bench_battle_folder("input-latency-bench", fs::path(KEST_SOURCE_DIR) / "content" / "demo.kit") ||
        start_scripted_game(demo_battle_setup(), nullptr) != scripted_game_started || !use_screen_size(640, 480)) {
        state.SkipWithError("the battle did not start drawn");
        return;
    }
    game_globals->speed_index = 5;
    set_input_sampling_enabled(true);
    // Past the opening's glide, which holds the camera (a slow frame's
    // update may run fewer ticks than its records).
    const auto start = std::chrono::steady_clock::now();
    while (game_globals->game_time < 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
        run_records(1);
    if (game_globals->game_time < 200) {
        state.SkipWithError("the game did not reach tick 200: the input thread sampled too few records");
        return;
    }
    // Behind the southern host's west wing, looking north over it.
    const observer_position behind_the_west_wing = {30976, 45056, 16384, 0};
    set_observer_position(&behind_the_west_wing);
    run_records(2);
    i16 x = 0, y = 0;
    if (!find_screen_point(own_soldier, &x, &y)) {
        static std::string why;
        why = "no soldier of the player's in view at tick " + std::to_string(game_globals->game_time);
        state.SkipWithError(why.c_str());
        return;
    }
    push_click(x, y);
    run_records(12);  // selected, and too late for a double press
    const selection_list *selection = get_selection();
    if (!selection || selection->count == 0) {
        state.SkipWithError("the click selected nobody");
        return;
    }
    std::vector<i32> taken;
    double seconds = 0;
    for (auto _ : state) {
        for (i32 click = 0; click < CLICKS; click++) {
            if (!find_screen_point([](u32 kind, const pick_query &) { return kind == PICK_GROUND; }, &x, &y)) {
                state.SkipWithError("no open ground in view");
                return;
            }
            // Records sampled before the click are no part of its latency.
            drain_action_queue(update_selection);
            const auto start = std::chrono::steady_clock::now();
            push_click(x, y);
            records_since_push = ordering_record = 0;
            while (ordering_record == 0 && records_since_push < RECORD_LIMIT) {
                main_loop_pass();
                if (ordering_record == 0) SDL_Delay(1);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            taken.push_back(ordering_record ? ordering_record : records_since_push);
            run_records(12);
        }
    }
    end_scripted_game();
    if (taken.empty()) return;
    double sum = 0;
    for (i32 records : taken) sum += records;
    state.counters["records"] = sum / double(taken.size());
    state.counters["records_max"] = *std::max_element(taken.begin(), taken.end());
    state.counters["ms"] = seconds * 1000.0 / double(taken.size());
}
BENCHMARK(BM_click_to_order)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
