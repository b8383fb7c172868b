// The attack AI at army size: 400 units of two teams in clumps on a kit-built
// 256 x 256-cell map, a demo game whose engine runs post one team's whole-map
// request each and assign every attacker. The engine runs once per 8 ticks at
// 30 ticks a second, so "ratio" is how many such runs fit in the real time one takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/game_data.h"
#include "map_actions/map_actions.h"
#include "support/attack_world.h"
#include "support/unit_map.h"

namespace {

void BM_attack_ai_demo_runs_over_400_units(benchmark::State &state)
{
    std::string markers;
    for (i32 clump = 0; clump < 20; clump++)
        for (i32 row = 0; row < 4; row++)
            markers += unit_marker_row(i16(clump % 2), 5, (10 + 7 * (clump % 5)) * 512,
                (10 + 6 * (clump / 5) + row) * 512);
    attack_world world(markers, "", 8);
    if (!world.world->loaded || world.units.size() != 400) {
        state.SkipWithError(world.world->problem.empty() ? "the map did not place 400 units" : world.world->problem.c_str());
        return;
    }
    world.game.game_kind = game_kind_demo;
    world.game.game_time = 3;
    map_actions_update();
    i32 attacking = 0;
    for (i16 unit : world.units) attacking += attack_world::target(unit) >= 0;
    if (attacking < 150) {
        state.SkipWithError("the demo step sent too few units to attack");
        return;
    }
    u32 time = 11;
    i64 runs = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        world.game.game_time = time;
        map_actions_update();
        time += 8;
        runs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(runs) * 8.0 / 30.0 / seconds : 0;
}
BENCHMARK(BM_attack_ai_demo_runs_over_400_units)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
