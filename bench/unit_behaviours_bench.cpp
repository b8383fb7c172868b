// The per-unit behaviour procedures at army size: 400 units in two armies of
// 200 on a 128 x 128-cell map; 64 under 'suic', 64 meandering with 'thre' and
// a window of 8 cells, 32 searching an invisible unit ('invi'), and two
// partnered knots exchanging 32-unit waves. "ratio" is engine runs per second
// over the 3.75 a second that real time needs (one run every 8 ticks).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "map_actions/monster_waves.h"
#include "support/unit_behaviour_world.h"
#include "units/monster_update.h"
#include "units/monsters.h"

namespace {

std::string identifiers(i32 first, i32 count)
{
    std::string list;
    for (i32 i = 0; i < count; i++) list += " " + std::to_string(1000 + first + i);
    return list;
}

void BM_unit_behaviours(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(0, 20, 40 * 512, (40 + row) * 512, 0x4000);
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(1, 20, 40 * 512, (58 + row) * 512, 0xC000);
    // Actions: 0 'suic', 1 'mean', 2 'invi', 3 and 4 the knots, 5 and 6 their waves.
    const std::string script =
        "action \"suicide\" 'suic' mode 2 initially_active\nparam 'subj' 2" + identifiers(0, 64) + "\n"
        "action \"meander\" 'mean' mode 2 initially_active\nparam 'subj' 2" + identifiers(64, 64) +
        "\nparam 'thre' 0\nparam 'tscw' 5 8\nparam 'wayp' 13 10240 10240 30720 30720 10240 30720\n"
        "action \"hunt\" 'invi' mode 2 initially_active\nparam 'invi' 2 1399\nparam 'subj' 2" + identifiers(128, 32) +
        "\nparam 'wayp' 13 20480 20480 40960 40960\n"
        "action \"east\" 'knot' mode 2 initially_active\naction \"west\" 'knot' mode 2 initially_active\n"
        "action \"wave a\" none\nparam 'subj' 2" + identifiers(160, 32) + "\n"
        "action \"wave b\" none\nparam 'subj' 2" + identifiers(300, 32) + "\n";
    unit_behaviour_world w(markers, script, 4);
    if (!w.ready() || w.units.size() != 400) {
        state.SkipWithError(w.world && !w.world->problem.empty() ? w.world->problem.c_str() : "no 400 units");
        return;
    }
    set_monster_invisible(w.units[399], true);
    for (i16 unit : w.units) get_monster(unit)->speed = 64;
    monster_wave_globals east = {}, west = {};
    east.arrival = {20 * 512, 45 * 512};
    east.radius = 4096;
    east.in_play[0] = {scripted_action(5), NONE, NONE};
    east.in_play_count = 1;
    east.partner = scripted_action(4);
    east.exchange_pending = 1;
    west.arrival = {80 * 512, 62 * 512};
    west.radius = 4096;
    west.in_play[0] = {scripted_action(6), NONE, NONE};
    west.in_play_count = 1;
    west.partner = scripted_action(3);
    west.exchange_pending = 1;
    w.set_globals(east, 3);
    w.set_globals(west, 4);
    set_global_random_seed(0xBEE5);

    i64 runs = 0;
    w.game.game_time = 3;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        map_actions_update();
        w.game.game_time += 8;
        runs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["runs_per_second"] = seconds > 0 ? double(runs) / seconds : 0;
    state.counters["ratio"] = seconds > 0 ? double(runs) / seconds / 3.75 : 0;
}
BENCHMARK(BM_unit_behaviours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
