// find_path on a 256 × 256-cell map with walls: a whole army of 400 units
// ordered at once, and searches that exhaust the 1024-node pool around an
// unreachable goal. The "paths_per_tick" counter is how many paths fit in one
// 33 ms tick; "ratio" is that over the 400 an army order asks for.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "support/unit_fakes.h"
#include "support/world_fixture.h"
#include "units/monsters.h"
#include "world/path.h"

namespace {

// Bit 15 of the forbidden-terrain mask, matching the type 15 that the walls are drawn with.
constexpr u16 FORBID_15 = 0x8000;

// Staggered walls every 16 columns and rows, with gaps, so that most paths turn.
std::string walls()
{
    std::string lines;
    // Even walls leave their gap at one end and odd ones at the other. Column 8 is walled from row
    // 40 to 255 and column 24 from row 0 to 215; row 4 is walled from column 0 to 235 and row 20
    // from column 20 to 255.
    for (i32 i = 0; i < 16; i++) {
        i32 x = 16 * i + 8;
        lines += "rect " + std::to_string(x) + (i % 2 ? " 0 " : " 40 ") + std::to_string(x) + (i % 2 ? " 215" : " 255") +
                 " type 15\n";
        i32 y = 16 * i + 4;
        lines += "rect " + std::string(i % 2 ? "20 " : "0 ") + std::to_string(y) + (i % 2 ? " 255 " : " 235 ") +
                 std::to_string(y) + " type 15\n";
    }
    return lines;
}

// Makes the object first, then a fake monster, and ties them by writing the object's index into
// the monster's record. The result is the monster's index, which is what find_path is given, not
// the object's.
i16 make_unit(i32 x, i32 y)
{
    object_creation creation = test_object_creation(-1, x, y, 0);
    creation.kind = object_kind_unit;
    i16 object = new_object(&creation);
    i16 unit = add_fake_monster(add_fake_monster_definition(0, 0, 256), 0);
    static_cast<monster_data *>(get_data_array_element(&monster_data_array, unit))->object = object;
    return unit;
}

// Turns a run into paths per tick and divides by the number wanted: 24,000 paths in 2 seconds are
// 12,000 a second, 400 a tick, and a ratio of 1 when 400 are wanted.
void report(benchmark::State &state, double seconds, i64 paths, double wanted)
{
    double per_second = seconds > 0 ? double(paths) / seconds : 0;
    state.counters["paths_per_tick"] = per_second / 30.0;
    state.counters["ratio"] = per_second / 30.0 / wanted;
}

// An iteration asks for MAXIMUM_PATHS paths and holds them all before deleting any, as when a
// whole army is ordered at once. The deletions are part of the measured time.
void BM_army_order(benchmark::State &state)
{
    test_world world{test_map{8, 8, 0, 0, walls()}};
    if (!world.loaded) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    i16 units[MAXIMUM_PATHS];
    // The multipliers scatter the units over cells 8 to 247, and 256 is half of a 512-unit cell,
    // so they stand at cell centres. Unit 7 has 259 % 240 + 8 = 27, so x is 14080. The requests
    // below repeat this formula to start where the units stand.
    for (i32 i = 0; i < MAXIMUM_PATHS; i++) units[i] = make_unit(((i * 37) % 240 + 8) * 512 + 256, ((i * 91) % 240 + 8) * 512 + 256);
    i64 paths = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        i16 handles[MAXIMUM_PATHS];
        for (i32 i = 0; i < MAXIMUM_PATHS; i++) {
            path_request request = {};
            request.forbidden_terrain = FORBID_15;
            request.start_x = ((i * 37) % 240 + 8) * 512 + 256;
            request.start_y = ((i * 91) % 240 + 8) * 512 + 256;
            // Goals lie from 60 cells back to 59 cells ahead on each axis. Unit 7 has 91 - 60, so
            // its goal is 31 cells further along x.
            request.goal_x = request.start_x + ((i * 13) % 120 - 60) * 512;
            request.goal_y = request.start_y + ((i * 29) % 120 - 60) * 512;
            handles[i] = find_path(units[i], &request);
            benchmark::DoNotOptimize(handles[i]);
        }
        // Every handle is given back before the next iteration, which needs the full MAXIMUM_PATHS
        // again.
        for (i16 &handle : handles) delete_path(&handle);
        paths += MAXIMUM_PATHS;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), paths, 400);
}
BENCHMARK(BM_army_order)->Unit(benchmark::kMillisecond);

// The goal, cell (126, 126), is inside a closed ring of walls from 120 to 132, and the start is 26
// cells away in the open. The search can only spread until its nodes run out.
void BM_exhausted_search(benchmark::State &state)
{
    // Open ground and an enclosure nobody reaches.
    test_world world{test_map{8, 8, 0, 0,
        "rect 120 120 132 120 type 15\nrect 120 132 132 132 type 15\n"
        "rect 120 120 120 132 type 15\nrect 132 120 132 132 type 15\n"}};
    if (!world.loaded) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    i16 unit = make_unit(100 * 512, 126 * 512);
    i64 paths = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        path_request request = {};
        request.forbidden_terrain = FORBID_15;
        request.start_x = 100 * 512 + 256;
        request.start_y = 126 * 512 + 256;
        request.goal_x = 126 * 512 + 256;
        request.goal_y = 126 * 512 + 256;
        i16 handle = find_path(unit, &request);
        benchmark::DoNotOptimize(handle);
        delete_path(&handle);
        paths++;
    }
    // Looks at the last search made. If it stopped short of the full pool, the time would not be
    // that of the worst case, so the run reports an error instead of a ratio.
    if (get_last_path_search_statistics()->nodes_made < MAXIMUM_PATH_NODES) {
        state.SkipWithError("the search did not exhaust the pool");
        return;
    }
    // An iteration makes one path here, but the yardstick stays 400 a tick, so the ratio compares
    // directly with the army order's.
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), paths, 400);
}
BENCHMARK(BM_exhausted_search);

}  // namespace

BENCHMARK_MAIN();
