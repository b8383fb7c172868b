// isqrt, distance2d and arctangent against double sqrt, hypot-by-sqrt and
// atan2 over the same inputs; the "ratio" counter is our time over theirs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "foundation/maths.h"

namespace {

// Measures the integer maths routines against the standard library's floating-point ones on
// identical data. Each benchmark hands two loops to one comparison routine, which runs them in
// turn within every iteration and sums their times apart. The data is generated once from a fixed
// seed and shared read-only, so results from different runs are comparable.
constexpr i32 COUNT = 4096;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct inputs {
    std::vector<u32> squares;
    std::vector<world_point2d> points;
    inputs() : squares(COUNT), points(COUNT)
    {
        u32 state = 12345;
        for (i32 i = 0; i < COUNT; i++) {
            // Unsigned arithmetic wraps at 32 bits, which keeps the sequence well defined and the
            // same everywhere.
            state = state * 1664525u + 1013904223u;
            squares[i] = state;
            // Each coordinate takes 12 separate bits of the state and lies in -2048 to 2047. A
            // state of 0xABC12345 gives 0xABC - 2048 = 700 and 0x234 - 2048 = -1484.
            points[i] = {i32(state >> 20) - 2048, i32((state >> 4) & 0xFFF) - 2048};
        }
    }
};

// Built on the first call, which each benchmark makes before its timing starts.
const inputs &shared_inputs()
{
    static const inputs data;
    return data;
}

// Alternating the loops exposes both to the same changes in machine load. A ratio below 1 means
// ours is faster.
template <typename Ours, typename Theirs>
void compare(benchmark::State &state, Ours ours, Theirs theirs)
{
    initialize_maths();
    double our_time = 0, their_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ours();
        our_time += seconds_since(start);
        start = std::chrono::steady_clock::now();
        theirs();
        their_time += seconds_since(start);
    }
    state.SetItemsProcessed(i64(state.iterations()) * COUNT);
    state.counters["ratio"] = their_time > 0 ? our_time / their_time : 0;
}

void isqrt_against_sqrt(benchmark::State &state)
{
    const inputs &in = shared_inputs();
    compare(
        state,
        [&] {
            // DoNotOptimize keeps the compiler from dropping a call whose result goes unused.
            for (u32 n : in.squares)
                benchmark::DoNotOptimize(isqrt(n));
        },
        [&] {
            for (u32 n : in.squares)
                benchmark::DoNotOptimize(std::sqrt(double(n)));
        });
}
BENCHMARK(isqrt_against_sqrt);

void distance2d_against_sqrt(benchmark::State &state)
{
    const inputs &in = shared_inputs();
    const world_point2d origin = {100, -50};
    compare(
        state,
        [&] {
            for (const world_point2d &p : in.points)
                benchmark::DoNotOptimize(distance2d(origin, p));
        },
        [&] {
            for (const world_point2d &p : in.points) {
                // Differences become doubles before they are squared, so the squares cannot
                // overflow an integer.
                double dx = p.x - origin.x, dy = p.y - origin.y;
                benchmark::DoNotOptimize(std::sqrt(dx * dx + dy * dy));
            }
        });
}
BENCHMARK(distance2d_against_sqrt);

void arctangent_against_atan2(benchmark::State &state)
{
    const inputs &in = shared_inputs();
    compare(
        state,
        [&] {
            for (const world_point2d &p : in.points)
                benchmark::DoNotOptimize(arctangent(p.x, p.y));
        },
        [&] {
            // atan2 takes y first, while arctangent is given x first.
            for (const world_point2d &p : in.points)
                benchmark::DoNotOptimize(std::atan2(double(p.y), double(p.x)));
        });
}
BENCHMARK(arctangent_against_atan2);

}  // namespace

BENCHMARK_MAIN();
