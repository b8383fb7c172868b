// The map-action engine's pass (every eighth tick) over 2048 actions whose
// parameters fill about 90 % of the 128 KB buffer: 'acli' fans of 32 with
// 'prer' and 'inhi' lists of 30, single activations, and every 64th action
// linked to 199 others so that its flag searches walk 200 actions; then 1000
// rewrites of a 672-byte '#glo' state, as procedures keep theirs. "ratio" is
// passes per second over the 3.75 that real time needs (30 ticks / 8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/game_data.h"
#include "map_actions/map_action_parameters.h"
#include "map_actions/map_actions.h"
#include "support/map_action_builder.h"

namespace {

std::string name(i32 n) { return "\"a" + std::to_string(n % 2048) + "\""; }

std::string busy_script()
{
    std::string text;
    for (i32 i = 0; i < 2048; i++) {
        text += "action " + name(i) + " 'acli' mode 3 initially_active\nparam 'acti' 3";
        const i32 fan = i % 8 == 0 ? 32 : 1;
        for (i32 k = 1; k <= fan; k++) text += " " + name(i + k);
        text += "\n";
        if (i % 8 == 0) {
            text += "param 'prer' 3";
            for (i32 k = 0; k < 30; k++) text += " " + name(i + 100 + k);
            text += "\nparam 'inhi' 3";
            for (i32 k = 0; k < 30; k++) text += " " + std::to_string(0x9000 + k);  // named by nothing
            text += "\n";
        }
        if (i % 64 == 1) {
            text += "param 'link' 3";
            for (i32 k = 1; k <= 199; k++) text += " " + name(i + k);
            text += "\n";
        }
    }
    return text;
}

void BM_map_action_pass(benchmark::State &state)
{
    std::string problem;
    if (!load_map_action_script(busy_script(), &problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<u8> state_bytes(672, 7);
    for (i16 i = 0; i < 4; i++) map_action_set_parameter(i16(i * 500), '#glo', parameter_bytes, 672, state_bytes.data());
    const double fill = double(get_map_action_globals()->used_bytes) / MAP_ACTION_PARAMETER_BUFFER_SIZE;
    set_map_action_test_time(0);
    map_actions_update();

    u32 time = 3;
    i64 passes = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        set_map_action_test_time(time);
        map_actions_update();
        for (i32 k = 0; k < 1000; k++) {
            state_bytes[0] = u8(k);
            map_action_set_parameter(i16((k % 4) * 500), '#glo', parameter_bytes, 672, state_bytes.data());
        }
        time += 8;
        passes++;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double per_second = seconds > 0 ? double(passes) / seconds : 0;
    state.counters["buffer_fill"] = fill;
    state.counters["passes_per_second"] = per_second;
    state.counters["ratio"] = per_second / 3.75;
}
BENCHMARK(BM_map_action_pass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
