// One tick of physics and animation for 2,000 moving objects among 400 solid
// ones on a 256 × 256-cell map; "ratio" is ticks per second over the 30 that
// real time needs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "foundation/random.h"
#include "support/world_fixture.h"
#include "world/objects.h"

namespace {

// The 400 rocks and 2,000 movers are made once, before the clock starts, and live through every
// iteration, so each tick carries on from where the last left the movers. Only the movers are
// stepped; the rocks are there to be run into.
void BM_object_physics(benchmark::State &state)
{
    test_world world{test_map{8, 8, 0, 0,
                         "rect 40 40 80 80 ground 600\nrect 100 20 140 60 media 3 surface 200\n"
                         "rect 180 0 180 255 type 15\n"},
        {{"ball", "gravity -2 elasticity 160 base_vitality 100\n"}}};
    if (!world.loaded) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    i16 ball = world.object_definition_index("ball");
    // A fixed seed, set before the first draw, gives every run the same sequence of random numbers
    // to scatter the objects with.
    set_global_random_seed(99);
    for (i32 i = 0; i < 400; i++) {
        object_creation creation = test_object_creation(ball, 2000 + global_random() * 2, 2000 + global_random() * 2, 0);
        i16 rock = new_object(&creation);
        object_data *o = get_object(rock);
        o->radius = 300;
        o->upper_extent = 400;
        o->flags = (o->flags | OBJECT_SOLID) & ~OBJECT_HIDDEN;
    }
    std::vector<i16> movers;
    for (i32 i = 0; i < 2000; i++) {
        object_creation creation = test_object_creation(ball, 2000 + global_random() * 2, 2000 + global_random() * 2, 500);
        // With draws from zero up, the velocity words run from -100 to 99, stored as unsigned
        // 16-bit values: a remainder of 30 gives -70, kept as 65466.
        creation.words[0] = u16(i16(global_random() % 200) - 100);
        creation.words[1] = u16(i16(global_random() % 200) - 100);
        i16 mover = new_object(&creation);
        object_data *o = get_object(mover);
        o->radius = 60;
        o->upper_extent = 120;
        o->flags &= ~OBJECT_HIDDEN;
        o->transfer_state = 2;
        o->transfer_period = 30;
        movers.push_back(mover);
    }
    i64 ticks = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The kick must come before the physics step, so that no mover spends the tick at rest:
        // velocity (10, 5) becomes (47, -18), with 40 as its third component.
        for (i16 mover : movers) {
            object_data *o = get_object(mover);
            // Keep them moving: a resting object is kicked up again.
            if (o->flags & OBJECT_AT_REST) o->velocity = {i16(o->velocity.i + 37), i16(o->velocity.j - 23), 40};
            update_object_physics(mover);
            animate_object(mover);
        }
        ticks++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // For example, 3,000 ticks in 2 seconds are 1,500 a second, a ratio of 50.
    state.counters["ratio"] = seconds > 0 ? double(ticks) / seconds / 30.0 : 0;
}
BENCHMARK(BM_object_physics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
