/*
 * Runs heap_sort over raw arrays and checks four things: integers come out as std::sort orders
 * them, odd-sized elements move whole, counts below two are harmless, and equal keys land in fixed
 * places. The comparators receive untyped element pointers. The record tests give each element its
 * starting index as identifier, so the sorted array shows where every element went.
 */
#include "foundation/heap_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

i32 compare_i32(const void *a, const void *b)
{
    // memcpy reads the values without relying on alignment. The result comes from comparisons
    // because x - y could overflow for values far apart.
    i32 x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Odd-sized records, compared by their key only, to see the byte swaps and
// where equal keys end up.
struct record {
    u8 key;
    u8 identifier;
    u8 payload[5];
};
static_assert(sizeof(record) == 7);

i32 compare_record_keys(const void *a, const void *b)
{
    // Both keys lie in 0 to 255, so this difference cannot overflow.
    return i32(static_cast<const record *>(a)->key) - i32(static_cast<const record *>(b)->key);
}

TEST(HeapSort, SortsRandomArrays)
{
    std::mt19937 generator(1234);
    for (i32 count : {0, 1, 2, 3, 4, 5, 8, 17, 100, 1023, 4096}) {
        // Range 3 yields only -1, 0 and 1, which fills the longer arrays with duplicates; the wide
        // range runs from -500000 to 499999.
        for (i32 range : {3, 1000000}) {
            std::vector<i32> values(count);
            for (i32 &v : values)
                v = i32(generator() % u32(range)) - range / 2;
            std::vector<i32> expected = values;
            std::sort(expected.begin(), expected.end());
            heap_sort(values.data(), count, 4, compare_i32);
            EXPECT_EQ(values, expected) << count << " " << range;
        }
    }
}

TEST(HeapSort, MovesWholeOddSizedRecords)
{
    std::mt19937 generator(99);
    std::vector<record> records(250);
    for (i32 i = 0; i < 250; i++) {
        records[i].key = u8(generator() % 10);
        // 250 records keep the identifier unique within a u8.
        records[i].identifier = u8(i);
        // The payload follows from key and identifier, so a torn record shows after sorting: key
        // 3, identifier 7, b = 2 gives 15 + 2 + 7 = 24.
        for (i32 b = 0; b < 5; b++)
            records[i].payload[b] = u8(records[i].key * 5 + b + i);
    }
    heap_sort(records.data(), 250, sizeof(record), compare_record_keys);
    std::vector<bool> seen(250);
    for (i32 i = 0; i < 250; i++) {
        if (i > 0) {
            EXPECT_LE(records[i - 1].key, records[i].key);
        }
        const record &r = records[i];
        for (i32 b = 0; b < 5; b++)
            EXPECT_EQ(r.payload[b], u8(r.key * 5 + b + r.identifier));
        // A repeated identifier would mean that one record was copied over another.
        EXPECT_FALSE(seen[r.identifier]);
        seen[r.identifier] = true;
    }
}

TEST(HeapSort, FewerThanTwoElementsAreLeftAlone)
{
    i32 one = 5;
    heap_sort(&one, 1, 4, compare_i32);
    EXPECT_EQ(one, 5);
    heap_sort(nullptr, 0, 4, compare_i32);
    heap_sort(nullptr, -3, 4, compare_i32);
}

// Recorded films replay through this order: equal keys must always fall the
// same way. Each row lists the identifiers (original positions) after sorting.
TEST(HeapSort, OrderOfEqualElementsIsPinned)
{
    struct {
        std::vector<u8> keys;
        std::vector<u8> identifiers_after;
    } cases[] = {
        {{1, 1, 1}, {1, 2, 0}},
        {{2, 1, 2, 1, 2, 1}, {5, 1, 3, 2, 4, 0}},
        {{5, 5, 5, 5, 5, 5, 5, 5}, {1, 2, 3, 4, 5, 6, 7, 0}},
        {{3, 1, 3, 2, 1, 2, 3, 1, 2}, {7, 4, 1, 5, 8, 3, 6, 2, 0}},
        {{0, 0, 1, 1, 0, 0, 1, 1, 0, 1}, {8, 1, 0, 4, 5, 6, 2, 9, 7, 3}},
    };
    for (const auto &c : cases) {
        std::vector<record> records(c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); i++)
            records[i] = {c.keys[i], u8(i), {}};
        heap_sort(records.data(), i32(records.size()), sizeof(record), compare_record_keys);
        std::vector<u8> identifiers;
        for (const record &r : records)
            identifiers.push_back(r.identifier);
        EXPECT_EQ(identifiers, c.identifiers_after);
    }
}

}  // namespace
