/*
 * Covers swapping records between big-endian and host order by descriptor, and the byte streams
 * that use the same descriptors. A descriptor is a list of codes in one outer group: -100 opens a
 * group, the next number says how often it repeats, -2 and -4 swap a field of that size, a
 * positive number leaves that many bytes alone, and -101 closes the group. The tables at the top
 * serve first the compile-time checks and then the tests that swap real bytes; the stream tests
 * wrap two of them in byte_swap_record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/byte_swapping.h"

namespace {

typedef std::vector<u8> bytes;

bytes counting(i32 n, u8 first = 1)
{
    // Byte i holds first + i, so after a swap each value tells which offset it came from.
    bytes b(n);
    for (i32 i = 0; i < n; i++)
        b[i] = u8(first + i);
    return b;
}

// The 64-byte tag header layout.
constexpr byte_swap_code tag_header_like[] = {
    -100, 1, -2, 1, 1, 32, -4, -4, -4, -4, -4, -2, 1, 1, -4, -101};
// Twice a swapped u16 and two untouched bytes: 2 * (2 + 2) = 8.
constexpr byte_swap_code two_halves[] = {-100, 2, -2, 2, -101};
// A u32 and then three u16s: 4 + 3 * 2 = 10 bytes.
constexpr byte_swap_code nested[] = {-100, 1, -4, -100, 3, -2, -101, -101};
constexpr byte_swap_code nested_twice[] = {-100, 2, 1, -100, 2, -2, -100, 2, 1, -101, -101, -4, -101};

// The fields take 4 + 6 = 10 bytes, but the alignment of the u32 pads the struct to 12. That is
// why the descriptor below ends with a skip of 2 and why `nested`, at 10, does not cover it.
struct nested_record {
    u32 a;
    u16 b[3];
};
constexpr byte_swap_code nested_record_descriptor[] = {-100, 1, -4, -100, 3, -2, -101, 2, -101};

// The compile-time walk: sizes, and what it refuses.
static_assert(byte_swap_descriptor_size(tag_header_like) == 64);
static_assert(byte_swap_descriptor_size(two_halves) == 8);
static_assert(byte_swap_descriptor_size(nested) == 10);
// 2 * 13 = 26: each round is one byte, two inner groups of four and a u32.
static_assert(byte_swap_descriptor_size(nested_twice) == 2 * (1 + 2 * (2 + 2 * 1) + 4));
static_assert(byte_swap_descriptor_covers<nested_record>(nested_record_descriptor));
static_assert(!byte_swap_descriptor_covers<nested_record>(nested));

// A joined descriptor is the group written out by hand: the parts' codes in
// turn, each inner descriptor kept whole as a nested group.
constexpr byte_swap_code three_shorts[] = {-100, 3, -2, -101};
// The first argument is the group's repeat count, and the join adds the -100 and -101 itself.
constexpr auto joined_record = byte_swap_join(1, BYTE_SWAP_4, three_shorts, 2);
constexpr auto joined_twice = byte_swap_join(2, 1, byte_swap_join(2, BYTE_SWAP_2, byte_swap_join(2, 1)), BYTE_SWAP_4);
// Reads `count` codes from both arrays, so the sizes are compared before each use.
constexpr bool same_codes(const byte_swap_code *a, const byte_swap_code *b, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++)
        if (a[i] != b[i]) return false;
    return true;
}
static_assert(joined_record.size() == std::size(nested_record_descriptor));
static_assert(same_codes(joined_record.data(), nested_record_descriptor, joined_record.size()));
static_assert(byte_swap_descriptor_covers<nested_record>(joined_record));
static_assert(joined_twice.size() == std::size(nested_twice));
static_assert(same_codes(joined_twice.data(), nested_twice, joined_twice.size()));
// -7 is no known code, and the size of a malformed descriptor is -1.
static_assert(byte_swap_descriptor_size(byte_swap_join(1, three_shorts, byte_swap_code(-7))) == -1);

// Each array before too_big breaks one rule: a code that means nothing, a repeat count below 1, a
// group left open, codes after the end, or no group or count at all.
constexpr byte_swap_code code_zero[] = {-100, 1, 0, -101};
constexpr byte_swap_code code_minus_one[] = {-100, 1, -1, -101};
constexpr byte_swap_code code_minus_three[] = {-100, 1, -3, -101};
constexpr byte_swap_code code_minus_102[] = {-100, 1, -102, -101};
constexpr byte_swap_code count_zero[] = {-100, 0, -2, -101};
constexpr byte_swap_code count_negative[] = {-100, -5, -2, -101};
constexpr byte_swap_code left_open[] = {-100, 1, -2, -100, 1, -4, -101};
constexpr byte_swap_code trailing[] = {-100, 1, -2, -101, -4};
constexpr byte_swap_code no_group[] = {-2, -4};
constexpr byte_swap_code no_count[] = {-100};
constexpr byte_swap_code nested_count_zero[] = {-100, 1, -100, 0, -2, -101, -101};
// Well formed, but 32767 * 32767 * 32767 * 4 bytes is far beyond 32 bits, so the size check must
// refuse it.
constexpr byte_swap_code too_big[] = {-100, 32767, -100, 32767, -100, 32767, 4, -101, -101, -101};
static_assert(!byte_swap_descriptor_valid(code_zero));
static_assert(!byte_swap_descriptor_valid(code_minus_one));
static_assert(!byte_swap_descriptor_valid(code_minus_three));
static_assert(!byte_swap_descriptor_valid(code_minus_102));
static_assert(!byte_swap_descriptor_valid(count_zero));
static_assert(!byte_swap_descriptor_valid(count_negative));
static_assert(!byte_swap_descriptor_valid(left_open));
static_assert(!byte_swap_descriptor_valid(trailing));
static_assert(!byte_swap_descriptor_valid(no_group));
static_assert(!byte_swap_descriptor_valid(no_count));
static_assert(!byte_swap_descriptor_valid(nested_count_zero));
static_assert(!byte_swap_descriptor_valid(too_big));

TEST(byte_swap, descriptors_swap_their_fields)
{
    struct swap_case {
        const char *name;
        const byte_swap_code *descriptor;
        i32 record_size;
        i32 count;
        bytes before;
        bytes after;
    };
    // In the case with a stride, the descriptor covers 10 bytes of each 12-byte record: values 11
    // and 12 stay, and the second record starts at 13.
    const swap_case cases[] = {
        {"two halves", two_halves, 8, 1, counting(8), {2, 1, 3, 4, 6, 5, 7, 8}},
        {"nested group", nested, 10, 1, counting(10), {4, 3, 2, 1, 6, 5, 8, 7, 10, 9}},
        {"nested twice, repeated", nested_twice, 26, 1, counting(26),
            {1, 3, 2, 4, 5, 7, 6, 8, 9, 13, 12, 11, 10, 14, 16, 15, 17, 18, 20, 19, 21, 22, 26, 25, 24, 23}},
        {"two records with a stride", nested, 12, 2, counting(24),
            {4, 3, 2, 1, 6, 5, 8, 7, 10, 9, 11, 12, 16, 15, 14, 13, 18, 17, 20, 19, 22, 21, 23, 24}},
        {"count 0 changes nothing", two_halves, 8, 0, counting(8), counting(8)},
        {"negative count changes nothing", two_halves, 8, -3, counting(8), counting(8)},
    };
    for (const swap_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes data = c.before;
        byte_swap_data(c.name, data.data(), c.record_size, c.count, c.descriptor);
        EXPECT_EQ(data, c.after);
        byte_swap_data(c.name, data.data(), c.record_size, c.count, c.descriptor);
        EXPECT_EQ(data, c.before) << "swapping twice gives the bytes back";
    }
    byte_swap_data("null", nullptr, 8, 4, two_halves);  // nothing, no crash
}

TEST(byte_swap, tag_header_layout)
{
    // Offsets follow from the codes: 2 + 1 + 1 + 32 = 36 for the first u32, five of those end at
    // 56, and the u16 with two single bytes puts the last u32 at 60.
    bytes data = counting(64);
    byte_swap_data("tag_header", data.data(), 64, 1, tag_header_like);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(data[2], 3);  // two single bytes and the 32-byte name stay
    EXPECT_EQ(data[35], 36);
    EXPECT_EQ(data[36], 40);  // first of five u32s
    EXPECT_EQ(data[39], 37);
    EXPECT_EQ(data[56], 58);  // the u16 version
    EXPECT_EQ(data[60], 64);  // the signature
    EXPECT_EQ(measure_byte_swap_descriptor(tag_header_like), 64);
    EXPECT_EQ(measure_byte_swap_descriptor(nested_twice), byte_swap_descriptor_size(nested_twice));
}

TEST(byte_swap, copy_and_swap_overlapping_ranges)
{
    bytes data = counting(12);
    // Source bytes 0 to 7 and target bytes 2 to 9 share six bytes. A plain forward copy would
    // overwrite bytes 2 and 3 before reading them, and the 3 and 4 expected in the result would be
    // lost.
    copy_and_byte_swap_data("shift", data.data() + 2, data.data(), 8, 1, two_halves);
    EXPECT_EQ(data, (bytes{1, 2, 2, 1, 3, 4, 6, 5, 7, 8, 11, 12}));
}

TEST(byte_swap, arrays_of_one_field_kind)
{
    bytes data = counting(8);
    byte_swap_array("u16", data.data(), 4, BYTE_SWAP_2);
    EXPECT_EQ(data, (bytes{2, 1, 4, 3, 6, 5, 8, 7}));
    data = counting(8);
    byte_swap_array("u32", data.data(), 2, BYTE_SWAP_4);
    EXPECT_EQ(data, (bytes{4, 3, 2, 1, 8, 7, 6, 5}));
    data = counting(8);
    byte_swap_array("raw", data.data(), 2, 4);
    EXPECT_EQ(data, counting(8));

    // Counts of 32768 and above go through the plain loop.
    std::vector<u16> values(40000);
    // Each element holds its index, so element 0x1234 must read 0x3412 afterwards; 39999 is the
    // last one and shows that the loop reaches the end.
    for (std::size_t i = 0; i < values.size(); i++)
        values[i] = u16(i);
    byte_swap_array("big", values.data(), i32(values.size()), BYTE_SWAP_2);
    EXPECT_EQ(values[0x1234], 0x3412);
    EXPECT_EQ(values[39999], __builtin_bswap16(39999));
}

// Byte streams.

const byte_swap_record nested_record_record = {"nested_record", sizeof(nested_record), nested_record_descriptor};
const byte_swap_record pair_record = {"pair", 8, two_halves};

TEST(byte_stream, records_round_trip_big_endian)
{
    u8 buffer[32] = {};
    byte_stream stream;
    initialize_byte_stream(&stream, buffer, sizeof(buffer));

    nested_record records[2] = {{0x01020304, {0x0506, 0x0708, 0x090A}}, {0x11121314, {0x1516, 0x1718, 0x191A}}};
    ASSERT_EQ(byte_stream_write_records(&stream, records, 2, sizeof(nested_record), &nested_record_record), 1);
    EXPECT_EQ(stream.position, 24);
    EXPECT_EQ(records[0].a, 0x01020304u) << "the source stays in host order";
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[3], 0x04);
    EXPECT_EQ(buffer[4], 0x05);
    EXPECT_EQ(buffer[12], 0x11);

    initialize_byte_stream(&stream, buffer, sizeof(buffer));
    auto *read = static_cast<nested_record *>(byte_stream_read_records(&stream, 2, sizeof(nested_record),
        &nested_record_record));
    ASSERT_NE(read, nullptr);
    // Reading swaps in place and returns a pointer into the buffer, so the records live only as
    // long as it does, and the bytes there are in host order afterwards.
    EXPECT_EQ(static_cast<void *>(read), static_cast<void *>(buffer));
    EXPECT_EQ(read[1].a, 0x11121314u);
    EXPECT_EQ(read[1].b[2], 0x191A);
    EXPECT_EQ(stream.position, 24);
}

TEST(byte_stream, records_at_the_exact_end_and_one_byte_past)
{
    struct bound_case {
        const char *name;
        i32 size;       // of the stream
        i32 position;   // reached first with raw bytes
        i16 count;
        i32 element_size;
        bool fits;
    };
    // The exact case is 8 + 2 * 8 = 24. In the overflow case 32767 * 134217727 is about 4.4 *
    // 10^12; cut to 32 bits it turns negative, which a plain comparison with the space left would
    // let through.
    const bound_case cases[] = {
        {"exact end", 24, 8, 2, 8, true},
        {"one byte past", 23, 8, 2, 8, false},
        {"from the start, exact", 16, 0, 2, 8, true},
        {"from the start, one past", 15, 0, 2, 8, false},
        {"negative count", 64, 0, -1, 8, false},
        {"most negative count", 64, 0, -32768, 8, false},
        {"count that overflows 32 bits", 64, 0, 32767, 0x7FFFFFFF / 16, false},
        {"negative element size", 64, 0, 2, -8, false},
        {"zero count at the end", 8, 8, 0, 8, true},
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes buffer = counting(c.size);
        bytes before = buffer;
        const byte_swap_record *record = c.element_size == 8 ? &pair_record : nullptr;

        // Writing.
        byte_stream stream;
        initialize_byte_stream(&stream, buffer.data(), c.size);
        stream.position = i16(c.position);
        // Values from 0x80 up do not occur in the buffer, which holds 1 to 64 at most, so a stray
        // write shows.
        bytes source = counting(64, 0x80);
        i32 written = byte_stream_write_records(&stream, source.data(), c.count, c.element_size, record);
        EXPECT_EQ(written, c.fits ? 1 : 0);
        // Multiplied only when the records fit; the refused cases include one whose product
        // overflows an i32.
        i32 moved = c.fits ? c.count * c.element_size : 0;
        EXPECT_EQ(stream.position, c.position + moved);
        if (!c.fits) {
            EXPECT_EQ(buffer, before) << "a refused write writes nothing";
        }

        // Reading.
        buffer = before;
        initialize_byte_stream(&stream, buffer.data(), c.size);
        stream.position = i16(c.position);
        void *read = byte_stream_read_records(&stream, c.count, c.element_size, record);
        EXPECT_EQ(read != nullptr, c.fits);
        if (read) {
            // With a count of zero at the end, this is a pointer one past the last byte, not null.
            EXPECT_EQ(read, buffer.data() + c.position);
        }
        EXPECT_EQ(stream.position, c.position + moved);
        if (!c.fits) {
            EXPECT_EQ(buffer, before) << "a refused read swaps nothing";
        }
    }
}

TEST(byte_stream, strings)
{
    u8 buffer[10];
    std::memset(buffer, 'x', sizeof(buffer));
    byte_stream stream;
    initialize_byte_stream(&stream, buffer, sizeof(buffer));

    // A string takes its length, cut to the maximum, plus a NUL: 3 + 1 = 4 bytes here, then again
    // 4 for "lon".
    EXPECT_EQ(byte_stream_write_string(&stream, "abc", 31), 1);
    EXPECT_EQ(stream.position, 4);
    EXPECT_EQ(byte_stream_write_string(&stream, "long name", 3), 1);  // cut to maximum
    EXPECT_EQ(stream.position, 8);
    EXPECT_EQ(byte_stream_write_string(&stream, "de", 31), 0);  // needs 3 bytes, 2 left
    EXPECT_EQ(stream.position, 8);
    EXPECT_EQ(buffer[8], 'x');
    EXPECT_EQ(byte_stream_write_string(&stream, "d", 31), 1);  // exactly at the end
    EXPECT_EQ(stream.position, 10);
    EXPECT_EQ(byte_stream_write_string(&stream, "", 31), 0);  // not even a NUL fits

    initialize_byte_stream(&stream, buffer, sizeof(buffer));
    // A refusal leaves the position alone, so the same string can be read again with a larger
    // maximum.
    EXPECT_EQ(byte_stream_read_string(&stream, 2), nullptr);  // "abc" is longer than 2
    EXPECT_EQ(stream.position, 0);
    EXPECT_STREQ(byte_stream_read_string(&stream, 3), "abc");  // exactly the maximum
    EXPECT_STREQ(byte_stream_read_string(&stream, 31), "lon");
    EXPECT_STREQ(byte_stream_read_string(&stream, 31), "d");
    EXPECT_EQ(stream.position, 10);
    EXPECT_EQ(byte_stream_read_string(&stream, 31), nullptr);  // at the end
    EXPECT_EQ(stream.position, 10);
}

TEST(byte_stream, unterminated_strings_are_refused)
{
    u8 buffer[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    byte_stream stream;
    initialize_byte_stream(&stream, buffer, sizeof(buffer));
    // The search must stop at the sixth byte whatever the maximum is; with 0x7FFFFFFF, adding one
    // for the NUL would overflow.
    EXPECT_EQ(byte_stream_read_string(&stream, 100), nullptr);
    EXPECT_EQ(byte_stream_read_string(&stream, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(byte_stream_read_string(&stream, -1), nullptr);
    EXPECT_EQ(stream.position, 0);

    buffer[5] = 0;  // the NUL in the very last byte
    EXPECT_EQ(byte_stream_read_string(&stream, 4), nullptr);
    EXPECT_STREQ(byte_stream_read_string(&stream, 5), "abcde");
    EXPECT_EQ(stream.position, 6);
}

TEST(byte_stream, the_largest_stream)
{
    std::vector<u8> buffer(40000);
    byte_stream stream;
    // 0x7FFF is the largest i16. The first read brings the position exactly there, and one more
    // byte must be refused rather than carry it past.
    initialize_byte_stream(&stream, buffer.data(), 0x7FFF);
    EXPECT_EQ(stream.size, 0x7FFF);
    EXPECT_EQ(byte_stream_read_records(&stream, 32767, 1, nullptr), buffer.data());
    EXPECT_EQ(stream.position, 32767);
    EXPECT_EQ(byte_stream_read_records(&stream, 1, 1, nullptr), nullptr);
}

}  // namespace
