// A random buffer read by a random sequence of record and string reads, as a
// peer's or a film's bytes would be.
#include <cstring>
#include <vector>

#include "foundation/byte_swapping.h"
#include "game/preloading.h"
#include "foundation/tag_file_formats.h"

namespace {

// The program's stored records, plus small and nested layouts like the
// plugin list's and the commands'.
constexpr byte_swap_code plugin_header_descriptor[] = {-100, 1, -2, -101};
constexpr byte_swap_code plugin_data_descriptor[] = {-100, 1, -4, -101};
constexpr byte_swap_code command_header_descriptor[] = {-100, 1, -2, 1, 1, -4, -101};
constexpr byte_swap_code nested_descriptor[] = {-100, 2, -4, -100, 3, -2, 1, -101, 3, -101};
static_assert(byte_swap_descriptor_size(command_header_descriptor) == 8);
static_assert(byte_swap_descriptor_size(nested_descriptor) == 32);

const byte_swap_record records[] = {
    tag_header_record,
    tag_file_header_record,
    tag_file_entry_point_record,
    {"preload_data", sizeof(preload_header), preload_header_descriptor},
    {"preload_data", sizeof(preload_entry), preload_entry_descriptor},
    {"encoded_plugin_header", 2, plugin_header_descriptor},
    {"encoded_plugin_data", 4, plugin_data_descriptor},
    {"command header", 8, command_header_descriptor},
    {"nested", 32, nested_descriptor},
};

}  // namespace

// Layout of the input: a byte giving the buffer length share, then the buffer,
// then the operations (4 bytes each: kind, record, count high, count low).
extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t buffer_size = (size - 1) * data[0] / 255;
    if (buffer_size > 0x7FFF)
        buffer_size = 0x7FFF;
    // An exact-size heap copy, so any read past it is caught.
    std::vector<u8> buffer(data + 1, data + 1 + buffer_size);
    const u8 *ops = data + 1 + buffer_size;
    size_t op_bytes = size - 1 - buffer_size;

    byte_stream stream;
    initialize_byte_stream(&stream, buffer.data(), i32(buffer.size()));
    for (size_t i = 0; i + 4 <= op_bytes; i += 4) {
        i16 before = stream.position;
        i16 count = i16(u16(ops[i + 2] << 8 | ops[i + 3]));
        if (ops[i] & 1) {
            const char *string = byte_stream_read_string(&stream, count);
            if (string) {
                size_t length = strlen(string);
                if (stream.position != before + i16(length + 1) || i32(length) > count)
                    __builtin_trap();
            } else if (stream.position != before) {
                __builtin_trap();
            }
        } else {
            const byte_swap_record &record = records[ops[i + 1] % count_of(records)];
            void *read = byte_stream_read_records(&stream, count, record.size, &record);
            if (!read && stream.position != before)
                __builtin_trap();
            if (read && (count < 0 || stream.position != before + count * record.size))
                __builtin_trap();
        }
        if (stream.position < 0 || stream.position > stream.size)
            __builtin_trap();
    }
    return 0;
}
