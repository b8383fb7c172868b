// Unit orders at army size on a kit-built 256 x 256-cell map of 400 units:
// a movement order of 300 units in formation over 16 waypoints, and an attack
// of 300 units spread over the other 100 (listed three times, so that both
// lists hold 300 identifiers). "orders_per_tick" is how many such pairs fit
// in one 33 ms tick; "ratio" is that over the one pair a tick may bring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/players.h"
#include "core/unit_orders.h"
#include "support/unit_map.h"
#include "units/monsters.h"

namespace {

void BM_army_orders(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 10; row++) markers += unit_marker_row(0, 30, 8 * 512, (8 + 2 * row) * 512);
    for (i32 row = 0; row < 4; row++) markers += unit_marker_row(1, 25, 8 * 512, (200 + 2 * row) * 512);
    test_world world{unit_map(8, 8, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    std::vector<i16> ours, theirs;
    for (i16 index : place_test_units())
        (static_cast<monster_data *>(get_data_array_element(&monster_data_array, index))->team == 0 ? ours : theirs)
            .push_back(index);
    if (ours.size() != 300 || theirs.size() != 100) {
        state.SkipWithError("the map did not place 300 and 100 units");
        return;
    }
    std::vector<i16> targets;
    for (i32 k = 0; k < 3; k++) targets.insert(targets.end(), theirs.begin(), theirs.end());
    world_point2d waypoints[16];
    for (i32 i = 0; i < 16; i++) waypoints[i] = {(20 + 12 * i) * 512, (100 + 6 * (i % 3)) * 512};
    const movement_order_data field = {MOVEMENT_IN_FORMATION, 0, 0, {}};

    i64 pairs = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(issue_movement_command(0, &field, 300, ours.data(), 16, waypoints));
        benchmark::DoNotOptimize(issue_attack_command(0, 0, 300, ours.data(), 300, targets.data()));
        pairs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double per_second = seconds > 0 ? double(pairs) / seconds : 0;
    state.counters["orders_per_tick"] = per_second / 30.0;
    state.counters["ratio"] = per_second / 30.0;
}
BENCHMARK(BM_army_orders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
