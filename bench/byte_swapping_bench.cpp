// byte_swap_data over 1024-byte records against memcpy of the same bytes;
// the "ratio" counter is swap time over copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/byte_swapping.h"

namespace {

// 64 × {u32, u16, u16, 8 raw bytes}: 1024 bytes.
constexpr byte_swap_code record_1024[] = {-100, 1, -100, 64, -4, -2, -2, 8, -101, -101};
// 64 × (4 + 2 + 2 + 8) = 1024, which must agree with the record size passed to byte_swap_data and
// used to size the buffers.
static_assert(byte_swap_descriptor_size(record_1024) == 1024);

constexpr i32 RECORDS = 64;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void swap_against_memcpy(benchmark::State &state)
{
    std::vector<u8> data(RECORDS * 1024), copy(RECORDS * 1024);
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = u8(i * 7);
    double swap_time = 0, copy_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The swap works in place on the same buffer, so each iteration swaps back what the last
        // one swapped. The cost does not depend on which order the bytes are in.
        byte_swap_data("record_1024", data.data(), 1024, RECORDS, record_1024);
        benchmark::ClobberMemory();
        swap_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
        copy_time += seconds_since(start);
    }
    state.SetBytesProcessed(i64(state.iterations()) * RECORDS * 1024);
    // The ratio needs the two hand-kept sums, because the framework's own time covers the swap and
    // the copy together.
    state.counters["ratio"] = copy_time > 0 ? swap_time / copy_time : 0;
}
BENCHMARK(swap_against_memcpy);

}  // namespace

BENCHMARK_MAIN();
