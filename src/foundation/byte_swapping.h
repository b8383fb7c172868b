// Conversion of stored and sent records to and from big-endian, driven by a
// descriptor that walks the record field by field, and byte streams that
// append and take such records and NUL-terminated strings within a buffer.
#pragma once

#include <array>
#include <cstddef>

#include "platform/basic_types.h"

// Descriptor codes. A descriptor is one group: -100, count, codes..., -101.
// n > 0 takes n bytes as they are.
enum : i16 {
    BYTE_SWAP_GROUP = -100,
    BYTE_SWAP_END = -101,
    BYTE_SWAP_2 = -2,
    BYTE_SWAP_4 = -4,
};

typedef i16 byte_swap_code;
typedef const byte_swap_code *byte_swap_descriptor;

struct byte_swap_record {
    const char *label;
    i32 size;  // bytes of one record
    byte_swap_descriptor descriptor;
};

// Compile-time walk. Returns the bytes one descriptor covers, or -1 when it
// is malformed: a code outside the table, a group count below 1, a group left
// open, codes after the closing -101, or a size past 2^31.
namespace byte_swap_detail {

struct group_walk {
    i64 bytes;     // -1 when malformed
    i32 end;       // position after the group's -101
};

constexpr group_walk walk_group(const byte_swap_code *codes, i32 code_count, i32 position, i32 depth)
{
    constexpr group_walk malformed = {-1, 0};
    if (depth > 32 || position + 1 >= code_count || codes[position] != BYTE_SWAP_GROUP)
        return malformed;
    i64 repeat = codes[position + 1];
    if (repeat < 1)
        return malformed;

    i64 offset = 0;
    i32 at = position + 2;
    for (;;) {
        if (at >= code_count)
            return malformed;
        byte_swap_code code = codes[at];
        if (code == BYTE_SWAP_END) {
            at++;
            break;
        } else if (code == BYTE_SWAP_2) {
            offset += 2;
            at++;
        } else if (code == BYTE_SWAP_4) {
            offset += 4;
            at++;
        } else if (code == BYTE_SWAP_GROUP) {
            group_walk inner = walk_group(codes, code_count, at, depth + 1);
            if (inner.bytes < 0)
                return malformed;
            offset += inner.bytes;
            at = inner.end;
        } else if (code > 0) {
            offset += code;
            at++;
        } else {
            return malformed;
        }
        if (offset > 0x7FFFFFFF)
            return malformed;
    }
    i64 bytes = offset * repeat;
    if (bytes > 0x7FFFFFFF)
        return malformed;
    return {bytes, at};
}

}  // namespace byte_swap_detail

template <std::size_t N>
constexpr i32 byte_swap_descriptor_size(const byte_swap_code (&descriptor)[N])
{
    byte_swap_detail::group_walk walk = byte_swap_detail::walk_group(descriptor, i32(N), 0, 0);
    return walk.bytes < 0 || walk.end != i32(N) ? -1 : i32(walk.bytes);
}

template <std::size_t N>
constexpr bool byte_swap_descriptor_valid(const byte_swap_code (&descriptor)[N])
{
    return byte_swap_descriptor_size(descriptor) >= 0;
}

// For the record's definition: static_assert(byte_swap_descriptor_covers<record>(descriptor));
template <typename record, std::size_t N>
constexpr bool byte_swap_descriptor_covers(const byte_swap_code (&descriptor)[N])
{
    return byte_swap_descriptor_size(descriptor) == i32(sizeof(record));
}

template <std::size_t N>
constexpr i32 byte_swap_descriptor_size(const std::array<byte_swap_code, N> &descriptor)
{
    byte_swap_detail::group_walk walk = byte_swap_detail::walk_group(descriptor.data(), i32(N), 0, 0);
    return walk.bytes < 0 || walk.end != i32(N) ? -1 : i32(walk.bytes);
}

template <typename record, std::size_t N>
constexpr bool byte_swap_descriptor_covers(const std::array<byte_swap_code, N> &descriptor)
{
    return byte_swap_descriptor_size(descriptor) == i32(sizeof(record));
}

namespace byte_swap_detail {

// The codes a part of a joined descriptor adds: a descriptor adds its own, a
// single code (a field kind or a run of bytes) one.
template <typename part>
struct part_codes {
    static constexpr std::size_t count = 1;
};
template <std::size_t N>
struct part_codes<byte_swap_code[N]> {
    static constexpr std::size_t count = N;
};
template <std::size_t N>
struct part_codes<std::array<byte_swap_code, N>> {
    static constexpr std::size_t count = N;
};

template <typename code>
constexpr void append(byte_swap_code *codes, std::size_t &at, code single)
{
    codes[at++] = byte_swap_code(single);
}
template <std::size_t N>
constexpr void append(byte_swap_code *codes, std::size_t &at, const byte_swap_code (&part)[N])
{
    for (std::size_t i = 0; i < N; i++) codes[at++] = part[i];
}
template <std::size_t N>
constexpr void append(byte_swap_code *codes, std::size_t &at, const std::array<byte_swap_code, N> &part)
{
    for (std::size_t i = 0; i < N; i++) codes[at++] = part[i];
}

}  // namespace byte_swap_detail

// One group of `count` repetitions of the parts in turn, each a descriptor
// or a single code: a record made of other records reuses their descriptors.
//   constexpr auto outer_descriptor = byte_swap_join(1, BYTE_SWAP_4, inner_descriptor, 12);
template <typename... parts>
constexpr auto byte_swap_join(byte_swap_code count, const parts &...part)
{
    std::array<byte_swap_code, 3 + (byte_swap_detail::part_codes<parts>::count + ... + 0)> codes{};
    std::size_t at = 0;
    codes[at++] = BYTE_SWAP_GROUP;
    codes[at++] = count;
    (byte_swap_detail::append(codes.data(), at, part), ...);
    codes[at] = BYTE_SWAP_END;
    return codes;
}

// Run-time measure of a descriptor (bytes covered by one record).
i32 measure_byte_swap_descriptor(byte_swap_descriptor descriptor);

// Swaps count records of record_size bytes in place; nothing when data is
// NULL or the count is not positive. Swapping is its own inverse.
void byte_swap_data(const char *label, void *data, i32 record_size, i32 record_count, byte_swap_descriptor descriptor);
// Copies record_size × count bytes (the ranges may overlap), then swaps the destination.
void copy_and_byte_swap_data(const char *label, void *destination, const void *source, i32 record_size,
    i32 record_count, byte_swap_descriptor descriptor);
// Swaps count fields of one kind (BYTE_SWAP_2 or BYTE_SWAP_4; other codes do nothing).
void byte_swap_array(const char *label, void *data, i32 count, byte_swap_code code);

// A cursor over a buffer of at most 32767 bytes. A NULL record moves raw bytes.
struct byte_stream {
    u8 *buffer;
    i16 position;
    i16 size;
};

void initialize_byte_stream(byte_stream *stream, void *buffer, i32 size);
// Appends count records and swaps them there. 1 on success; 0, writing
// nothing, when they would not fit (or the count is negative).
i32 byte_stream_write_records(byte_stream *stream, const void *records, i16 count, i32 element_size,
    const byte_swap_record *record);
// Appends at most maximum characters of the string and a NUL; 1, or 0 when it would not fit.
i32 byte_stream_write_string(byte_stream *stream, const char *string, i32 maximum);
// Swaps count records in place at the position and returns them, advancing.
// NULL, leaving the position, for a negative count or records past the end.
void *byte_stream_read_records(byte_stream *stream, i16 count, i32 element_size, const byte_swap_record *record);
// The string at the position, advancing past its NUL; NULL, leaving the
// position, when it has no NUL before the end or is longer than maximum.
const char *byte_stream_read_string(byte_stream *stream, i32 maximum);
