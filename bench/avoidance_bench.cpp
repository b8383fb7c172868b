// Obstacle avoidance at army size on a kit-built 256 x 256-cell map: 400
// units in a tight crowd, every one walking east toward a waypoint beyond
// walls of solid rocks, each taking its next waypoint once, as a tick of
// units all replanning at once would. "ratio" is how many such rounds of 400
// calls fit in one 33 ms tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/players.h"
#include "support/unit_map.h"
#include "units/monsters.h"
#include "world/objects.h"
#include "world/path.h"

namespace {

void BM_avoidance_in_a_crowd_of_400(benchmark::State &state)
{
    std::string markers;
    for (i32 row = 0; row < 20; row++) markers += unit_marker_row(i16(row % 2), 20, 40 * 512, (40 + row) * 512);
    test_world world{unit_map(8, 8, markers), unit_map_object_definitions()};
    if (!world.loaded || !make_test_players({0, 1})) {
        state.SkipWithError(world.problem.empty() ? "the players could not be made" : world.problem.c_str());
        return;
    }
    std::vector<i16> units = place_test_units();
    if (units.size() != 400) {
        state.SkipWithError("the map did not place 400 units");
        return;
    }
    // Walls of rocks across the way, with gaps.
    i16 rock = world.object_definition_index("body");
    for (i32 wall = 0; wall < 3; wall++)
        for (i32 y = 36; y < 66; y++) {
            if (y % 7 == 0) continue;
            object_creation creation = test_object_creation(rock, (63 + 3 * wall) * 512 + 256, y * 512 + 256, 0);
            i16 object = new_object(&creation);
            if (object == NONE) continue;
            object_data *body = get_object(object);
            body->flags = (body->flags | OBJECT_SOLID) & ~OBJECT_HIDDEN;
            body->radius = 200;
        }
    for (i16 unit : units) {
        monster_data *monster = get_monster(unit);
        monster->path = new_data_array_element(&path_data_array);
        path_data *path = get_path(monster->path);
        const object_data *body = get_object(monster->object);
        path->waypoint_x = body->position.x + 40 * 512;
        path->waypoint_y = body->position.y;
    }
    i64 rounds = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (i16 unit : units) advance_monster_path(unit);
        rounds++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["ratio"] = seconds > 0 ? double(rounds) / seconds / 30.0 : 0;
}
BENCHMARK(BM_avoidance_in_a_crowd_of_400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
