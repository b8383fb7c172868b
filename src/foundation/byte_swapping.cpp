#include "foundation/byte_swapping.h"

#include <cassert>
#include <cstring>

static void swap_2(u8 *p)
{
    u8 t = p[0];
    p[0] = p[1];
    p[1] = t;
}

static void swap_4(u8 *p)
{
    u32 value;
    std::memcpy(&value, p, 4);
    value = __builtin_bswap32(value);
    std::memcpy(p, &value, 4);
}

struct group_extent {
    i32 bytes;
    i32 codes;
};

static group_extent walk_group(u8 *data, byte_swap_descriptor descriptor);

// One repetition of a group's fields, from the code after its count through
// its -101, at data + *offset (data NULL only measures). Returns the position
// after the -101.
static i32 walk_repetition(u8 *data, byte_swap_descriptor descriptor, i32 *offset)
{
    i32 position = 2;
    for (;;) {
        byte_swap_code code = descriptor[position];
        switch (code) {
        case BYTE_SWAP_END:
            return position + 1;
        case BYTE_SWAP_2:
            if (data)
                swap_2(data + *offset);
            *offset += 2;
            position++;
            break;
        case BYTE_SWAP_4:
            if (data)
                swap_4(data + *offset);
            *offset += 4;
            position++;
            break;
        case BYTE_SWAP_GROUP: {
            group_extent inner = walk_group(data ? data + *offset : nullptr, descriptor + position);
            *offset += inner.bytes;
            position += inner.codes;
            break;
        }
        default:
            // Codes outside the table are refused at compile time; skip them here.
            assert(code > 0);
            if (code > 0)
                *offset += code;
            position++;
            break;
        }
    }
}

// Walks the group opened at descriptor[0] (a -100) over data, or only
// measures it when data is NULL. Never reads past the group's -101.
static group_extent walk_group(u8 *data, byte_swap_descriptor descriptor)
{
    assert(descriptor[0] == BYTE_SWAP_GROUP);
    i32 repeat = descriptor[1];
    assert(repeat >= 1);

    i32 offset = 0;
    i32 end;
    if (repeat < 1 || !data) {
        // Every repetition covers the same bytes, so a measure walks one.
        end = walk_repetition(nullptr, descriptor, &offset);
        offset = repeat < 1 ? 0 : offset * repeat;
    } else {
        end = 2;
        for (i32 r = 0; r < repeat; r++)
            end = walk_repetition(data, descriptor, &offset);
    }
    return {offset, end};
}

i32 measure_byte_swap_descriptor(byte_swap_descriptor descriptor)
{
    return walk_group(nullptr, descriptor).bytes;
}

void byte_swap_data(const char *label, void *data, i32 record_size, i32 record_count, byte_swap_descriptor descriptor)
{
    (void)label;
    if (!data || record_count <= 0)
        return;
    assert(measure_byte_swap_descriptor(descriptor) <= record_size);

    u8 *record = static_cast<u8 *>(data);
    for (i32 i = 0; i < record_count; i++, record += record_size)
        walk_group(record, descriptor);
}

void copy_and_byte_swap_data(const char *label, void *destination, const void *source, i32 record_size,
    i32 record_count, byte_swap_descriptor descriptor)
{
    if (record_count <= 0 || record_size <= 0)
        return;
    std::memmove(destination, source, std::size_t(record_size) * std::size_t(record_count));
    byte_swap_data(label, destination, record_size, record_count, descriptor);
}

void byte_swap_array(const char *label, void *data, i32 count, byte_swap_code code)
{
    (void)label;
    if (!data)
        return;
    u8 *p = static_cast<u8 *>(data);
    // The same effect as walking a one-field group repeated count times.
    if (code == BYTE_SWAP_2) {
        for (i32 i = 0; i < count; i++, p += 2)
            swap_2(p);
    } else if (code == BYTE_SWAP_4) {
        for (i32 i = 0; i < count; i++, p += 4)
            swap_4(p);
    }
}

// Byte streams. The position never exceeds the size, so the room left is
// never negative and every bound below is checked by division, not by a
// product that could overflow.

static i32 room_left(const byte_stream *stream)
{
    return i32(stream->size) - i32(stream->position);
}

// Whether count records of element_size bytes fit in the room left; the bytes in *bytes.
static bool records_fit(const byte_stream *stream, i32 count, i32 element_size, const byte_swap_record *record,
    i32 *bytes)
{
    if (count < 0 || element_size < 0)
        return false;
    if (count == 0 || element_size == 0) {
        *bytes = 0;
        return true;
    }
    if (count > room_left(stream) / element_size)
        return false;
    // A descriptor wider than the element would swap past the records.
    if (record && measure_byte_swap_descriptor(record->descriptor) > element_size) {
        assert(!"descriptor wider than the element");
        return false;
    }
    *bytes = count * element_size;
    return true;
}

void initialize_byte_stream(byte_stream *stream, void *buffer, i32 size)
{
    assert(size >= 0 && size <= 0x7FFF);
    if (size < 0 || !buffer)
        size = 0;
    if (size > 0x7FFF)
        size = 0x7FFF;
    stream->buffer = static_cast<u8 *>(buffer);
    stream->position = 0;
    stream->size = i16(size);
}

i32 byte_stream_write_records(byte_stream *stream, const void *records, i16 count, i32 element_size,
    const byte_swap_record *record)
{
    i32 bytes;
    if (!records_fit(stream, count, element_size, record, &bytes))
        return 0;
    if (bytes == 0)
        return 1;

    u8 *destination = stream->buffer + stream->position;
    std::memmove(destination, records, std::size_t(bytes));
    if (record)
        byte_swap_data(record->label, destination, element_size, count, record->descriptor);
    stream->position = i16(stream->position + bytes);
    return 1;
}

i32 byte_stream_write_string(byte_stream *stream, const char *string, i32 maximum)
{
    if (maximum < 0)
        maximum = 0;
    i32 length = i32(strnlen(string, std::size_t(maximum)));
    if (length >= room_left(stream))
        return 0;

    u8 *destination = stream->buffer + stream->position;
    std::memmove(destination, string, std::size_t(length));
    destination[length] = 0;
    stream->position = i16(stream->position + length + 1);
    return 1;
}

void *byte_stream_read_records(byte_stream *stream, i16 count, i32 element_size, const byte_swap_record *record)
{
    i32 bytes;
    if (!records_fit(stream, count, element_size, record, &bytes))
        return nullptr;

    u8 *records = stream->buffer + stream->position;
    if (bytes == 0)
        return records;
    if (record)
        byte_swap_data(record->label, records, element_size, count, record->descriptor);
    stream->position = i16(stream->position + bytes);
    return records;
}

const char *byte_stream_read_string(byte_stream *stream, i32 maximum)
{
    if (maximum < 0)
        return nullptr;
    // The NUL must lie within the room left and within maximum characters.
    i32 window = room_left(stream);
    if (maximum < window - 1)
        window = maximum + 1;
    if (window <= 0)
        return nullptr;

    const u8 *string = stream->buffer + stream->position;
    const void *nul = std::memchr(string, 0, std::size_t(window));
    if (!nul)
        return nullptr;
    i32 length = i32(static_cast<const u8 *>(nul) - string);
    stream->position = i16(stream->position + length + 1);
    return reinterpret_cast<const char *>(string);
}
