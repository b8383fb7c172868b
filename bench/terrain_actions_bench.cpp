// Terrain and group procedures at their largest: 'surr' with 300 units round
// an enemy army (quadratic in the units), 'mece' over 256 cells, and 'geom'
// sorting 400 subjects by a 64-point polygon and a circle. Each runs once per
// engine run, so "ratio" is runs per second over the 30 / 8 a second of real
// time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "foundation/random.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"
#include "support/test_game.h"
#include "support/unit_map.h"
#include "units/monster_definitions.h"
#include "foundation/definitions.h"
#include "units/spatial_groups.h"

namespace {

// Times three map actions on a kit-built map of 400 units by executing each one over and over.
// Each benchmark writes its action as script text, and run_action joins that to the unit markers,
// loads the world, places the units and calls execute_map_action. It runs scripted action 0, so
// the measured action has to be the first in its script. Subjects are named by consecutive numbers
// from 1000. The world is not reset between iterations, so later runs start from whatever the
// earlier ones left.
std::string identifiers(i32 first, i32 count)
{
    std::string text;
    for (i32 i = 0; i < count; i++) text += " " + std::to_string(first + i);
    return text;
}

// 300 units of team 0 in 15 rows, then 100 of team 1 in 5 rows to the east.
std::string army_markers()
{
    std::string markers;
    for (i32 row = 0; row < 15; row++) markers += unit_marker_row(0, 20, 8 * 512, (8 + 2 * row) * 512);
    for (i32 row = 0; row < 5; row++) markers += unit_marker_row(1, 20, 60 * 512, (12 + 2 * row) * 512);
    return markers;
}

// Walks the four sides of a square from 0 to 32768 in steps of 2048, 16 corners a side. Each side
// stops one step short of its end, because the next side begins there: the first ends at "0 30720"
// and the second starts at "0 32768". No corner is repeated.
std::string polygon()
{
    std::string corners;
    for (i32 k = 0; k < 16; k++) corners += "0 " + std::to_string(k * 2048) + " ";
    for (i32 k = 0; k < 16; k++) corners += std::to_string(k * 2048) + " 32768 ";
    for (i32 k = 0; k < 16; k++) corners += "32768 " + std::to_string(32768 - k * 2048) + " ";
    for (i32 k = 0; k < 16; k++) corners += std::to_string(32768 - k * 2048) + " 0 ";
    return corners;
}

void run_action(benchmark::State &state, const std::string &script, bool groups)
{
    test_world world{unit_map(3, 3, army_markers() + script), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    test_game game{game_kind_local};
    set_global_random_seed(0x7E44);
    // 15 rows of 20 and 5 rows of 20 make 400. The scripts name units by number, so a run with
    // fewer would time a smaller job.
    if (place_test_units().size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    get_monster_definition(get_definition_index(&monster_definitions, TEST_MONSTER_TAG))->power = 5;
    initialize_spatial_groups();
    initialize_spatial_groups_for_new_map();
    i64 runs = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Rebuilt inside the timed loop, so for 'surr' the cost of grouping counts towards the
        // ratio.
        if (groups) build_spatial_groups();
        benchmark::DoNotOptimize(execute_map_action(scripted_action(0)));
        runs++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // 30 / 8 is 3.75 runs a second, so 100 runs in 2 seconds give 50 / 3.75, a ratio of about
    // 13.3.
    state.counters["ratio"] = seconds > 0 ? double(runs) / seconds / (30.0 / 8.0) : 0;
}

void BM_surround_300(benchmark::State &state)
{
    run_action(state, "action \"ring\" 'surr'\nparam 'subj' 2" + identifiers(1000, 300) + "\n", true);
}
BENCHMARK(BM_surround_300)->Unit(benchmark::kMillisecond);

void BM_mesh_cells_256(benchmark::State &state)
{
    std::string points;
    // Adding 256, half a cell of 512, puts each point at a cell's centre. The first is 20 * 512 +
    // 256 = 10496 by 40 * 512 + 256 = 20736.
    for (i32 y = 0; y < 16; y++)
        for (i32 x = 0; x < 16; x++) points += " " + std::to_string((20 + x) * 512 + 256) + " " + std::to_string((40 + y) * 512 + 256);
    run_action(state, "action \"bridge\" 'mece'\nparam 'pnts' 13" + points +
        "\nparam 'xoff' 5 1\nparam 'teco' 5 3\nparam 'phhe' 6 10\nparam 'reso' 5 1\nparam 'mehe' 6 5\n", false);
}
BENCHMARK(BM_mesh_cells_256)->Unit(benchmark::kMillisecond);

void BM_geometry_400(benchmark::State &state)
{
    run_action(state, "action \"sort\" 'geom'\nparam 'subj' 2" + identifiers(1000, 400) + "\nparam 'poly' 13 " +
        polygon() + "\nparam 'clpo' 0\nparam 'cent' 13 16384 16384\nparam 'radi' 6 12000\n"
        "param 'insi' 7 1936813674\nparam 'outs' 7 1869903209\nparam 'inlo' 7 1768845423\n", false);
}
BENCHMARK(BM_geometry_400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
