// Cost of asking for a loaded definition by its tag against fetching it by
// index, in a full group of 1024; the "ratio" counter is by-tag time over
// by-index time. The scan runs from the last loaded down, so the argument
// picks how deep the definition lies.
#include <benchmark/benchmark.h>

#include <chrono>

#include "foundation/definitions.h"

namespace {

constexpr i16 DEFINITIONS = 1024;

struct fixture {
    definition_group group = {"bench", 'mons', 1, DEFINITIONS, 64, nullptr, nullptr, nullptr, nullptr, nullptr};

    fixture()
    {
        initialize_definitions();
        allocate_definitions(&group);
        make_definitions_valid(&group);
        u8 bytes[64] = {};
        for (i32 i = 0; i < DEFINITIONS; i++) {
            bytes[0] = u8(i);
            i16 index = new_definition(&group, tag_of(i), bytes);
            group.definition_flags[index] |= DEFINITION_LOADED;
        }
    }

    static tag tag_of(i32 i) { return make_tag('d', char('a' + i / 256), char(i / 16 % 16 + 'a'), char(i % 16 + 'a')); }
};

fixture &shared_fixture()
{
    static fixture f;
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void index_by_tag_against_by_index(benchmark::State &state)
{
    fixture &f = shared_fixture();
    const i16 wanted = i16(state.range(0));
    volatile tag wanted_tag = fixture::tag_of(wanted);
    volatile i16 wanted_index = wanted;
    double tag_time = 0, index_time = 0;
    constexpr i32 REPEATS = 1000;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        i64 sum = 0;
        for (i32 i = 0; i < REPEATS; i++) {
            i16 index = get_definition_index(&f.group, wanted_tag);
            sum += static_cast<const u8 *>(get_definition(&f.group, index))[0];
        }
        benchmark::DoNotOptimize(sum);
        tag_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        i64 plain_sum = 0;
        for (i32 i = 0; i < REPEATS; i++) {
            i16 index = wanted_index;
            plain_sum += static_cast<const u8 *>(get_definition(&f.group, index))[0];
        }
        benchmark::DoNotOptimize(plain_sum);
        index_time += seconds_since(start);
    }
    state.counters["ratio"] = index_time > 0 ? tag_time / index_time : 0;
}
BENCHMARK(index_by_tag_against_by_index)->Arg(DEFINITIONS - 1)->Arg(DEFINITIONS / 2)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
