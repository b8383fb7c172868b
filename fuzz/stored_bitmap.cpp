// A stored colour table and a stored bitmap as collections carry them: the
// fix-up, transfers into each destination format at several translucencies,
// expansion to one- and two-byte texels, and scaling.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dialogs/bitmaps.h"
#include "dialogs/rectangles.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

namespace {

void put_be16(std::vector<u8> &bytes, i32 v)
{
    bytes.push_back(u8(u16(v) >> 8));
    bytes.push_back(u8(v));
}

// A valid stored run-length bitmap of 8- or 16-bit pixels, rows of two spans
// with a gap, odd rows padded: what the patches of the input start from.
std::vector<u8> base_run_length(bool sixteen)
{
    const i16 width = 12, height = 6;
    bitmap header = {};
    header.width = width;
    header.height = height;
    header.flags = BITMAP_RUN_LENGTH | BITMAP_PADDED_ROWS | BITMAP_TRANSPARENT;
    header.pixel_format = sixteen ? PIXEL_FORMAT_1555 : PIXEL_FORMAT_INDEXED;
    header.bits_per_pixel = sixteen ? 16 : 8;
    byte_swap_data("bitmap data", &header, sizeof(header), 1, bitmap_header_descriptor);
    std::vector<u8> bytes(std::size_t(get_bitmap_header_size(height, 0)), 0);
    std::memcpy(bytes.data(), &header, 48);
    for (i32 y = 0; y < height; y++) {
        i32 first = y % 3, end = 5 + y;
        i32 pixels = (end - first) + 3;
        put_be16(bytes, 2);
        put_be16(bytes, pixels);
        put_be16(bytes, first), put_be16(bytes, end), put_be16(bytes, 9), put_be16(bytes, 12);
        for (i32 i = 0; i < pixels; i++) sixteen ? put_be16(bytes, 0x8000 | i * 311) : bytes.push_back(u8(i * 7));
        if (!sixteen && (pixels & 1)) bytes.push_back(0);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 65536) return 0;
    static u16 lookup16[256];
    static u32 lookup32[256];
    static bool ready = false;
    if (!ready) {
        for (i32 i = 0; i < 256; i++) lookup16[i] = u16(0x8000 | i * 97), lookup32[i] = u32(i) * 0x01010101u;
        initialize_definitions();
        initialize_shapes();  // the transparency tables
        ready = true;
    }
    // The first byte splits the input between the colour table and the bitmap.
    size_t table_bytes = size_t(data[0]) * 16;
    if (table_bytes > size - 1) table_bytes = size - 1;
    color_table table = {};
    std::memcpy(&table, data + 1, table_bytes < sizeof(table) ? table_bytes : sizeof(table));
    byte_swap_color_table(&table);
    rgb_color probe = {u16(data[1] << 8), 0x1234, 0x8000, 0};
    find_closest_color(&table, &probe);

    // With the top bit of the first byte the rest patches a valid run-length
    // bitmap ((offset, byte) triples); else it is the stored bitmap itself.
    std::vector<u8> bytes;
    if (data[0] & 0x80) {
        bytes = base_run_length(data[0] & 0x40);
        for (size_t i = 1; i + 3 <= size; i += 3)
            bytes[(size_t(data[i]) << 8 | data[i + 1]) % bytes.size()] = data[i + 2];
        table.color_count = 256;
        for (i32 i = 0; i < 256; i++) table.colors[i] = {u16(i * 257), u16(i * 129), u16(65535 - i * 257), 0};
    } else {
        bytes.assign(data + 1 + table_bytes, data + size);
    }
    size_t bitmap_bytes = bytes.size();
    u8 *stored = static_cast<u8 *>(allocate_pointer(bitmap_bytes ? bitmap_bytes : 1));
    if (bitmap_bytes) std::memcpy(stored, bytes.data(), bitmap_bytes);
    fix_up_collection_bitmap(stored, u32(bitmap_bytes));
    clear_error();
    if (bitmap_bytes >= sizeof(bitmap)) {
        const bitmap *source = reinterpret_cast<const bitmap *>(stored);
        const i16 formats[3] = {PIXEL_FORMAT_1555, PIXEL_FORMAT_565, PIXEL_FORMAT_8888};
        const u16 translucencies[3] = {0, 0x0F, 0x9000};
        for (i16 format : formats) {
            bitmap *target = new_bitmap(64, 48, i16(64 * get_pixel_format_bytes(format)), format, u16(data[0] & 1 ? BITMAP_DOUBLE_RESOLUTION : 0));
            for (u16 t : translucencies) {
                point2d at = {i16(i8(data[1]) / 4), i16(i8(data[2]) / 4)};
                const void *lookup = format == PIXEL_FORMAT_8888 ? static_cast<const void *>(lookup32) : lookup16;
                draw_bitmap(target, &at, source, nullptr, lookup, t, get_transparency_table(0));
            }
            dispose_pointer(target);
        }
        std::vector<u8> texels(40 * 40 * 2);
        convert_bitmap_pixels(&table, source, texels.data(), 40, 40, 80, 1);
        convert_bitmap_pixels(nullptr, source, texels.data(), 40, 40, 40, 0);
        if (source->bits_per_pixel == 16 && !(source->flags & BITMAP_RUN_LENGTH)) {
            bitmap *scaled = scale_bitmap(const_cast<bitmap *>(source), i16(1 + data[1] % 50), i16(1 + data[2] % 50));
            if (scaled != source) dispose_pointer(scaled);
        }
    }
    dispose_pointer(stored);
    return 0;
}
