// crc_update against memcpy of the same bytes; the "ratio" counter is CRC
// time over copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/crc.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void crc_against_memcpy(benchmark::State &state)
{
    const i32 size = i32(state.range(0));
    std::vector<u8> data(size), copy(size);
    // i * 13 alone would repeat every 256 bytes. The shift adds one every 32 bytes, so byte 256
    // holds 8 where byte 0 holds 0.
    for (i32 i = 0; i < size; i++)
        data[i] = u8(i * 13 + (i >> 5));
    double crc_time = 0, copy_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        u32 crc;
        // Starting afresh in each iteration makes every measured CRC cover the same size bytes and
        // nothing carried over.
        crc_start(&crc);
        crc_update(&crc, data.data(), size);
        // The result is otherwise unused, so without this the compiler could drop the CRC work
        // being timed.
        benchmark::DoNotOptimize(crc);
        crc_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), data.data(), std::size_t(size));
        benchmark::ClobberMemory();
        copy_time += seconds_since(start);
    }
    state.SetBytesProcessed(i64(state.iterations()) * size);
    state.counters["ratio"] = copy_time > 0 ? crc_time / copy_time : 0;
}
BENCHMARK(crc_against_memcpy)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
