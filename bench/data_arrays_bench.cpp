// Cost of naming elements through a data array against a plain array of the
// same records; the "ratio" counter is data array time over plain time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/data_arrays.h"

namespace {

// Reads the identifier from the first bytes of the slot itself, which lets the fixture ask about
// deleted elements too. The memcpy avoids reading the slot through a type it may not have.
data_identifier slot_identifier_of(const data_array *array, i16 index)
{
    data_identifier identifier;
    std::memcpy(&identifier, get_data_array_slot(array, index), sizeof(identifier));
    return identifier;
}

// The identifier has to come first, where slot_identifier_of reads it. The plain loops take an
// identifier of 0 to mean an empty record.
struct object_record {
    u16 identifier;
    u16 flags;
    i32 value;
    u8 rest[80];
};
static_assert(sizeof(object_record) == 88);

constexpr i16 OBJECTS = 8192;

struct fixture {
    data_array objects = {"object", OBJECTS, sizeof(object_record), 0};
    std::vector<object_record> plain = std::vector<object_record>(OBJECTS);
    std::vector<std::pair<i16, i16>> references;

    fixture()
    {
        // The order matters: the array is allocated, then made valid, and only then given
        // elements.
        allocate_data_array_with_identifiers(&objects);
        make_data_array_valid(&objects);
        // Fills the array to its capacity, so the deletions below can name any index from 0 to
        // 8191.
        for (i32 i = 0; i < OBJECTS; i++) {
            i16 index = new_data_array_element(&objects);
            static_cast<object_record *>(get_data_array_element(&objects, index))->value = i;
        }
        // A map in play has holes.
        for (i32 i = 0; i < OBJECTS; i += 3)
            delete_data_array_element(&objects, i16(i));
        // Copied after the deletions, so the plain array has the same holes at the same indices.
        // 2731 of the 8192 elements are gone and 5461 remain.
        for (i32 i = 0; i < OBJECTS; i++)
            std::memcpy(&plain[i], get_data_array_slot(&objects, i16(i)), sizeof(object_record));
        u32 x = 12345;
        for (i32 i = 0; i < 4096; i++) {
            x = x * 1664525u + 1013904223u;
            // The seed is fixed, so every run makes the same references. The shift drops the
            // generator's low bits, which repeat soonest. The first step gives x = 87628868, then
            // 342300 after the shift, and index 6428.
            i16 index = i16((x >> 8) % OBJECTS);
            // About a third of the picks fall on deleted slots, which is why both timed loops must
            // test what they find before adding its value.
            references.push_back({index, slot_identifier_of(&objects, index)});
        }
    }
};

fixture &shared_fixture()
{
    // Built once, on the first call, and then shared by both benchmarks, which only read it. Each
    // calls this before its timed loop, so the building is not measured.
    static fixture f;
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void by_identifier_against_plain_array(benchmark::State &state)
{
    fixture &f = shared_fixture();
    double array_time = 0, plain_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        i64 sum = 0;
        for (auto [index, identifier] : f.references) {
            auto *o = static_cast<const object_record *>(
                get_data_array_element_by_identifier(&f.objects, index, identifier));
            if (o)
                sum += o->value;
        }
        benchmark::DoNotOptimize(sum);
        array_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        i64 plain_sum = 0;
        for (auto [index, identifier] : f.references) {
            const object_record &o = f.plain[index];
            // The plain side makes the same kind of check by hand: the record must be in use and
            // still carry the identifier noted in the reference.
            if (o.identifier != 0 && o.identifier == u16(identifier))
                plain_sum += o.value;
        }
        benchmark::DoNotOptimize(plain_sum);
        plain_time += seconds_since(start);
    }
    state.counters["ratio"] = plain_time > 0 ? array_time / plain_time : 0;
}
BENCHMARK(by_identifier_against_plain_array);

void walk_against_plain_array(benchmark::State &state)
{
    fixture &f = shared_fixture();
    double array_time = 0, plain_time = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        i64 sum = 0;
        // This goes through the accessor for each index and skips the holes it returns as null,
        // while the plain loop below tests the identifier directly.
        for (i16 index = 0; index < f.objects.high_index; index++) {
            auto *o = static_cast<const object_record *>(get_data_array_element(&f.objects, index));
            if (o)
                sum += o->value;
        }
        benchmark::DoNotOptimize(sum);
        array_time += seconds_since(start);

        start = std::chrono::steady_clock::now();
        i64 plain_sum = 0;
        for (const object_record &o : f.plain)
            if (o.identifier != 0)
                plain_sum += o.value;
        benchmark::DoNotOptimize(plain_sum);
        plain_time += seconds_since(start);
    }
    state.counters["ratio"] = plain_time > 0 ? array_time / plain_time : 0;
}
BENCHMARK(walk_against_plain_array);

}  // namespace

BENCHMARK_MAIN();
