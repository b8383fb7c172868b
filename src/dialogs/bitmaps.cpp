/*
 * Makes, reads in, draws into and copies between bitmaps whose header, row offsets and pixels
 * share one block of memory. Stored bitmaps pass through fix_up_collection_bitmap, which swaps
 * bytes, checks the rows and builds the offsets that later row lookups depend on. Copies choose a
 * numbered mode from the two formats and flags, then apply it to each pixel inside the clipped
 * area. Indexed pixels get their colour from a shading table, and translucent ones are mixed
 * through a transparency table of sixteen levels. Collection art is placed and tiled on top of
 * these copies.
 */
#include "dialogs/bitmaps.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "dialogs/rectangles.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "render/jpeg.h"

static const char *const SOURCE = "bitmaps";

static constexpr byte_swap_code bitmap_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_GROUP, 9, BYTE_SWAP_2, BYTE_SWAP_END, 30, 4, BYTE_SWAP_END};
// The codes are checked against the struct at compile time, so a change to its layout needs the
// codes changed with it.
static_assert(byte_swap_descriptor_covers<bitmap>(bitmap_header_codes));
const byte_swap_descriptor bitmap_header_descriptor = bitmap_header_codes;

static constexpr byte_swap_code color_table_header_codes[] = {
    BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 20, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<color_table_header>(color_table_header_codes));
const byte_swap_descriptor color_table_header_descriptor = color_table_header_codes;

static constexpr byte_swap_code rgb_color_codes[] = {BYTE_SWAP_GROUP, 4, BYTE_SWAP_2, BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<rgb_color>(rgb_color_codes));
const byte_swap_descriptor rgb_color_descriptor = rgb_color_codes;

// The header's codes are followed by a group for the full number of colours, so the whole
// fixed-size table is swapped whatever its count says.
static constexpr byte_swap_code color_table_codes[] = {BYTE_SWAP_GROUP, 1, BYTE_SWAP_4, BYTE_SWAP_4, BYTE_SWAP_4, 20,
    BYTE_SWAP_GROUP, MAXIMUM_COLOR_TABLE_COLORS, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_2, BYTE_SWAP_END,
    BYTE_SWAP_END};
static_assert(byte_swap_descriptor_covers<color_table>(color_table_codes));
const byte_swap_descriptor color_table_descriptor = color_table_codes;

// ---- records and rows

void set_rgb_color(rgb_color *color, u16 red, u16 green, u16 blue)
{
    color->red = red;
    color->green = green;
    color->blue = blue;
    color->flags = 0;
}

bool bitmap_format_is_opengl(i16 format) { return format >= PIXEL_FORMAT_FIRST_OPENGL && format <= PIXEL_FORMAT_LAST_OPENGL; }

// OpenGL and unknown formats give 0, which callers here use to refuse formats without directly
// stored pixels.
i16 get_pixel_format_bytes(i16 format)
{
    switch (format) {
    case PIXEL_FORMAT_1555: case PIXEL_FORMAT_565: case PIXEL_FORMAT_16: return 2;
    case PIXEL_FORMAT_8888: return 4;
    case PIXEL_FORMAT_INDEXED: return 1;
    default: return 0;
    }
}

static i16 shift_of_bytes(i32 bytes) { return bytes == 4 ? 2 : bytes == 2 ? 1 : 0; }

// Gives 0 for 1 and also for sizes that are not powers of two; 256 gives 8.
static i16 log2_exact(i32 n)
{
    if (n <= 0 || (n & (n - 1))) return 0;
    i16 log = 0;
    while ((1 << log) < n) log++;
    return log;
}

// Stops at 0x4000, the largest power of two that fits the 16-bit size fields: 100 gives 128, 0
// gives 1 and 20000 gives 16384.
static i32 next_power_of_two(i32 n)
{
    i32 power = 1;
    while (power < n && power < 0x4000) power <<= 1;
    return power;
}

// Derives the texture fields from the width and height, so it runs after those are final. The
// power-of-two flag is only added here; flags taken from a bitmap of another size need it cleared
// first, as scale_bitmap does.
void set_bitmap_texture_size(bitmap *map)
{
    bool powers = map->width > 0 && map->height > 0 && !(map->width & (map->width - 1)) &&
        !(map->height & (map->height - 1));
    if (!(map->flags & BITMAP_RUN_LENGTH) && powers) {
        map->flags |= BITMAP_POWER_OF_TWO;
        map->log2_width = log2_exact(map->width);
        map->log2_height = log2_exact(map->height);
    } else {
        map->log2_width = map->log2_height = 0;
    }
    map->texture_width = i16(next_power_of_two(map->width));
    map->texture_height = i16(next_power_of_two(map->height));
    map->log2_texture_width = log2_exact(map->texture_width);
    map->log2_texture_height = log2_exact(map->texture_height);
}

// The table starts 48 bytes into the record and holds one 32-bit offset per row, counted from the
// record's own start. Offsets instead of pointers stay valid wherever the block lies.
static u32 *row_table(bitmap *map) { return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(map) + 48); }
static const u32 *row_table(const bitmap *map) { return reinterpret_cast<const u32 *>(reinterpret_cast<const u8 *>(map) + 48); }

static u8 *row_start(bitmap *map, i32 y)
{
    u8 *base = reinterpret_cast<u8 *>(map);
    // Single-address bitmaps have evenly spaced rows computed from row_0; the others look each row
    // up, which run-length rows of differing length need.
    if (map->flags & BITMAP_SINGLE_ADDRESS) return base + map->row_0 + i64(y) * map->bytes_per_row;
    return base + row_table(map)[y];
}

// The x shift fits plain rows only, because a run-length row begins with its counts and spans.
// Neither coordinate is checked.
u8 *get_bitmap_row_address(bitmap *map, i32 x, i32 y) { return row_start(map, y) + (i64(x) << map->pixel_size_shift); }

const u8 *get_bitmap_row_address(const bitmap *map, i32 x, i32 y)
{
    return get_bitmap_row_address(const_cast<bitmap *>(map), x, y);
}

// Copied bytewise because run-length data may lie at odd addresses.
static i16 read_i16(const u8 *p)
{
    i16 v;
    std::memcpy(&v, p, 2);
    return v;
}

static void swap16_at(u8 *p)
{
    u8 t = p[0];
    p[0] = p[1];
    p[1] = t;
}

// Walks the run-length rows of data (size bytes): checks each row's spans and
// counts, optionally swapping headers, spans and 16-bit pixels on the way, and
// optionally writes the row table. False when a row does not fit.
static bool walk_run_length_rows(bitmap *map, u8 *data, i64 size, bool swap, bool to_memory, bool write_table)
{
    // A row holds a span count, a pixel count, a pair of first and end column for each span, and
    // then the pixels of all spans together. If a row fails, the rows before it have already been
    // swapped or entered in the table.
    i64 at = 0;
    u8 *base = reinterpret_cast<u8 *>(map);
    i32 bytes = 1 << map->pixel_size_shift;
    for (i32 y = 0; y < map->height; y++) {
        if (size - at < 4) return false;
        u8 *row = data + at;
        // The counts must be read in memory order, so they are swapped before reading on the way
        // in and after reading on the way out. The spans below follow the same rule.
        if (swap && to_memory) swap16_at(row), swap16_at(row + 2);
        i32 spans = read_i16(row), pixels = read_i16(row + 2);
        if (swap && !to_memory) swap16_at(row), swap16_at(row + 2);
        if (spans < 0 || pixels < 0) return false;
        // Two spans with 11 one-byte pixels take 4 + 8 + 11 = 23 bytes, or 24 where rows are
        // padded to an even length.
        i64 length = 4 + 4 * i64(spans) + (i64(pixels) << map->pixel_size_shift);
        if ((length & 1) && (map->flags & BITMAP_PADDED_ROWS)) length++;
        if (length > size - at) return false;
        i32 end = 0, total = 0;
        for (i32 s = 0; s < spans; s++) {
            u8 *span = row + 4 + 4 * s;
            if (swap && to_memory) swap16_at(span), swap16_at(span + 2);
            i32 first = read_i16(span), last = read_i16(span + 2);
            if (swap && !to_memory) swap16_at(span), swap16_at(span + 2);
            // Spans run left to right without overlap and end within the width, and the end column
            // is not part of the span. Drawing relies on this and does not check again.
            if (first < end || last < first || last > map->width) return false;
            end = last;
            total += last - first;
        }
        // The pixel count must equal the spans' total, since it is what places the next row.
        if (total != pixels) return false;
        if (swap && bytes == 2) {
            u8 *p = row + 4 + 4 * spans;
            for (i32 i = 0; i < pixels; i++) swap16_at(p + 2 * i);
        }
        if (write_table) row_table(map)[y] = u32(data + at - base);
        at += length;
    }
    return true;
}

// The header's size depends on height and flags, so both must be final before the data is located.
static u8 *bitmap_data(bitmap *map) { return reinterpret_cast<u8 *>(map) + get_bitmap_header_size(map->height, map->flags); }

bool build_bitmap_row_table(bitmap *map, i64 data_size)
{
    if (map->flags & BITMAP_SINGLE_ADDRESS) return true;
    u8 *data = bitmap_data(map);
    if (map->flags & BITMAP_RUN_LENGTH) {
        // A negative size means that the caller does not know it. The limit is then practically
        // open, but spans and counts are still checked.
        if (walk_run_length_rows(map, data, data_size < 0 ? INT64_MAX / 2 : data_size, false, true, true)) return true;
        report_error(error_data_corrupted, SOURCE, __LINE__, "a run-length bitmap's rows run past its data.");
        return false;
    }
    for (i32 y = 0; y < map->height; y++)
        row_table(map)[y] = u32(data - reinterpret_cast<u8 *>(map) + i64(y) * map->bytes_per_row);
    return true;
}

// Returns nullptr for negative sizes, a format out of range or a failed allocation. Header, row
// table and pixels are one allocation, which the caller releases with a single dispose_pointer.
bitmap *new_bitmap(i16 width, i16 height, i16 bytes_per_row, i16 format, u16 flags)
{
    if (width < 0 || height < 0 || bytes_per_row < 0 || format < 0 || format > PIXEL_FORMAT_LAST_OPENGL) return nullptr;
    i32 bytes = get_pixel_format_bytes(format);
    // The given row size is a minimum and is raised to what the width needs: 10 pixels of 2 bytes
    // with a row size of 16 get 20.
    i64 row = bytes_per_row > i32(width) * bytes ? bytes_per_row : i64(width) * bytes;
    flags &= u16(~BITMAP_RUN_LENGTH);  // a new bitmap has plain rows
    std::size_t header = std::size_t(get_bitmap_header_size(height, flags));
    std::size_t size = header + std::size_t(row) * std::size_t(height);
    bitmap *map = static_cast<bitmap *>(allocate_pointer(size));
    if (!map) return nullptr;
    map->width = width;
    map->height = height;
    map->bytes_per_row = i16(row);
    map->flags = flags;
    map->bits_per_pixel = i16(bytes * 8);
    map->pixel_size_shift = shift_of_bytes(bytes);
    map->pixel_format = format;
    map->row_0 = u32(header);
    // Reads the height, flags and row size set above, so it has to follow them.
    build_bitmap_row_table(map);
    set_bitmap_texture_size(map);
    return map;
}

void byte_swap_bitmap_header(bitmap *map) { byte_swap_data("bitmap data", map, sizeof(bitmap), 1, bitmap_header_descriptor); }

void byte_swap_color_table(color_table *table)
{
    byte_swap_data("color table", table, sizeof(color_table), 1, color_table_descriptor);
    // The count can be read only after the swap; it is then held to the number of colours the
    // table has room for.
    if (table->color_count > MAXIMUM_COLOR_TABLE_COLORS) table->color_count = MAXIMUM_COLOR_TABLE_COLORS;
}

// The direction matters only for run-length rows, whose counts are read on the way; swapping plain
// 16-bit pixels is the same both ways. Plain pixels of other sizes are left as they are.
bool byte_swap_bitmap_pixels(bitmap *map, i64 size, bool to_memory)
{
    u8 *data = bitmap_data(map);
    if (map->flags & BITMAP_RUN_LENGTH) return walk_run_length_rows(map, data, size, true, to_memory, false);
    if (map->bits_per_pixel != 16) return true;
    i64 needed = i64(map->bytes_per_row) * map->height;
    if (needed > size) return false;
    for (i32 y = 0; y < map->height; y++) {
        u8 *row = data + i64(y) * map->bytes_per_row;
        for (i32 x = 0; x < map->width; x++) swap16_at(row + 2 * x);
    }
    return true;
}

// Works in place and in a fixed order: header bytes, pixel size, room for the data, pixel bytes,
// row table. Each step reads what the earlier ones made valid, and after a failure the remaining
// checks are passed over.
void fix_up_collection_bitmap(void *data, u32 size)
{
    if (!data || size < sizeof(bitmap)) return;
    bitmap *map = static_cast<bitmap *>(data);
    byte_swap_bitmap_header(map);
    i32 bytes = get_pixel_format_bytes(map->pixel_format);
    // Single-address bitmaps are refused in stored data.
    bool sound = map->width >= 0 && map->height >= 0 && bytes > 0 && !(map->flags & BITMAP_SINGLE_ADDRESS);
    i64 header = get_bitmap_header_size(map->height, map->flags);
    if (sound) {
        // Taken from the format instead of the stored fields, because the row walk and the pixel
        // copies step by these values.
        map->bits_per_pixel = i16(bytes * 8);
        map->pixel_size_shift = shift_of_bytes(bytes);
        sound = header <= i64(size);
    }
    i64 data_size = i64(size) - header;
    // Run-length rows have no fixed size, so their room is checked during the swap instead.
    if (sound && !(map->flags & BITMAP_RUN_LENGTH))
        sound = map->bytes_per_row >= i32(map->width) * bytes && i64(map->bytes_per_row) * map->height <= data_size;
    if (sound) sound = byte_swap_bitmap_pixels(map, data_size, true);
    if (sound) {
        map->reset_24 = 0;
        map->reset_44 = 0;
        sound = build_bitmap_row_table(map, data_size);
    } else {
        report_error(error_data_corrupted, SOURCE, __LINE__, "a stored bitmap does not fit its data.");
    }
    if (!sound) {
        // Nothing draws an empty bitmap; its fields are made consistent for those that look.
        map->width = map->height = 0;
        map->bytes_per_row = 0;
        map->pixel_format = PIXEL_FORMAT_INDEXED;
        map->bits_per_pixel = 8;
        map->pixel_size_shift = 0;
        map->flags = u16((map->flags | BITMAP_SINGLE_ADDRESS) & ~BITMAP_RUN_LENGTH);
        map->row_0 = sizeof(bitmap);
        return;
    }
    set_bitmap_texture_size(map);
}

// ---- colours

static u32 pack_color(i16 format, const rgb_color *c)
{
    switch (format) {
    // Keeps the top bits of each 16-bit channel and sets the top bit, which marks the pixel as
    // opaque: full red alone gives 0x7C00 | 0x8000 = 0xFC00.
    case PIXEL_FORMAT_1555: return ((c->red >> 1) & 0x7C00) | ((c->green >> 6) & 0x3E0) | (c->blue >> 11) | 0x8000;
    case PIXEL_FORMAT_565: return (c->red & 0xF800) | ((c->green >> 5) & 0x7E0) | (c->blue >> 11);
    // The top byte stays 0; draw_glyph adds it itself.
    case PIXEL_FORMAT_8888: return ((u32(c->red) << 8) & 0xFF0000) | (c->green & 0xFF00) | (c->blue >> 8);
    default: return 0;
    }
}

static u32 blend_pixel(i16 format, u32 destination, u32 source, i32 level, const u8 *table)
{
    // Level 0 is the source as it is.
    if (level <= 0 || !table) return source;
    if (level > 15) level = 15;
    // Each level takes 1024 bytes, 32 destination values by 32 source values. Level 3 with
    // destination 10 and source 20 reads byte 3072 + 320 + 20 = 3412.
    const u8 *t = table + level * 1024;
    auto mix = [t](u32 d, u32 s) { return u32(t[(d & 31) * 32 + (s & 31)]); };
    switch (format) {
    case PIXEL_FORMAT_1555:
        return (mix(destination >> 10, source >> 10) << 10) | (mix(destination >> 5, source >> 5) << 5) |
            mix(destination, source) | 0x8000;
    case PIXEL_FORMAT_565:
        // Green is mixed in five bits like the others, so its sixth bit comes out as 0.
        return (mix(destination >> 11, source >> 11) << 11) | (mix(destination >> 6, source >> 6) << 6) |
            mix(destination, source);
    case PIXEL_FORMAT_8888:
        // Only the top five bits of each channel take part, and the lower three come out as 0.
        return (mix(destination >> 19, source >> 19) << 19) | (mix(destination >> 11, source >> 11) << 11) |
            (mix(destination >> 3, source >> 3) << 3) | 0xFF000000u;
    default: return source;
    }
}

static u32 load_pixel(const u8 *p, i32 bytes)
{
    // Sizes other than 1 and 2 are read as 4 bytes. The copy avoids any need for aligned
    // addresses.
    if (bytes == 1) return *p;
    if (bytes == 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

static void store_pixel(u8 *p, i32 bytes, u32 value)
{
    if (bytes == 1) *p = u8(value);
    else if (bytes == 2) {
        u16 v = u16(value);
        std::memcpy(p, &v, 2);
    } else std::memcpy(p, &value, 4);
}

// Returns NONE without a table or for an empty one. Of equally near colours the first wins.
i16 find_closest_color(const color_table *table, const rgb_color *color)
{
    if (!table) return NONE;
    u32 count = table->color_count > MAXIMUM_COLOR_TABLE_COLORS ? MAXIMUM_COLOR_TABLE_COLORS : table->color_count;
    i16 best = NONE;
    i64 best_distance = 0;
    for (u32 i = 0; i < count; i++) {
        const rgb_color &c = table->colors[i];
        i64 dr = (c.red >> 4) - (color->red >> 4), dg = (c.green >> 4) - (color->green >> 4),
            db = (c.blue >> 4) - (color->blue >> 4);
        // Green counts most and blue least: a green difference of 10 gives 500 and outweighs a red
        // one of 15, which gives 450.
        i64 distance = 2 * dr * dr + 5 * dg * dg + db * db;
        if (best == NONE || distance < best_distance) best = i16(i), best_distance = distance;
    }
    return best;
}

// Scales 0..1 to 16 bits with rounding, and holds small overshoots from the arithmetic inside the
// range.
static u16 round_channel(double v)
{
    double r = std::floor(v * 65535.0 + 0.5);
    return u16(r < 0 ? 0 : r > 65535 ? 65535 : r);
}

void hsv_to_rgb(const hsv_color *hsv, rgb_color *rgb)
{
    double s = hsv->saturation / 65535.0, v = hsv->value / 65535.0;
    rgb->flags = hsv->flags;
    // Greys take the value directly, which keeps it exact and makes the hue irrelevant.
    if (hsv->saturation == 0) {
        rgb->red = rgb->green = rgb->blue = hsv->value;
        return;
    }
    // The 65536 hues cover six sectors, each moving one channel between its low and high end. Hue
    // 16384 is 1.5, halfway through sector 1, so at full saturation and value red is 32768, green
    // 65535 and blue 0.
    double h = hsv->hue * 6.0 / 65536.0;
    i32 sector = i32(std::floor(h));
    double f = h - sector;
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (sector % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    rgb->red = round_channel(r);
    rgb->green = round_channel(g);
    rgb->blue = round_channel(b);
}

void rgb_to_hsv(const rgb_color *rgb, hsv_color *hsv)
{
    double r = rgb->red / 65535.0, g = rgb->green / 65535.0, b = rgb->blue / 65535.0;
    double high = r > g ? (r > b ? r : b) : (g > b ? g : b);
    double low = r < g ? (r < b ? r : b) : (g < b ? g : b);
    double delta = high - low;
    hsv->flags = rgb->flags;
    hsv->value = round_channel(high);
    // Black has no saturation, and testing for it avoids a division by 0.
    hsv->saturation = high > 0 ? round_channel(delta / high) : 0;
    if (delta <= 0) {
        hsv->hue = 0;
        return;
    }
    double h;
    if (high == r) h = (g - b) / delta;
    else if (high == g) h = 2 + (b - r) / delta;
    else h = 4 + (r - g) / delta;
    // Red as the highest channel with more blue than green gives a negative angle: red 1, green 0
    // and blue 0.5 give -0.5, which becomes 5.5 and hue 60075.
    if (h < 0) h += 6;
    double hue = std::floor(h * 65536.0 / 6.0 + 0.5);
    // Rounding can reach 65536, a full turn, which wraps to 0.
    hsv->hue = u16(i64(hue) & 0xFFFF);
}

// ---- expansion

void convert_bitmap_pixels(const color_table *table, const bitmap *source, u8 *destination, i32 width, i32 rows,
                           i32 destination_stride, i32 two_bytes)
{
    // Writes one byte per texel, the colour index, or two with the index low and an opacity level
    // of 0 to 255 high. The destination needs at least stride times rows bytes, where a stride too
    // small for the width is raised to fit.
    if (!source || !destination || width <= 0 || rows <= 0) return;
    i32 out_bytes = two_bytes ? 2 : 1;
    if (destination_stride < width * out_bytes) destination_stride = width * out_bytes;
    // Gaps between spans, and what lies beyond the source's size, stay 0 and thus transparent.
    std::memset(destination, 0, std::size_t(destination_stride) * std::size_t(rows));
    i32 in_bytes = 1 << source->pixel_size_shift;
    // OpenGL and 32-bit sources are not read; the destination then stays cleared.
    bool readable = !bitmap_format_is_opengl(source->pixel_format) && in_bytes <= 2;
    i32 used_width = width < source->width ? width : source->width;
    i32 used_rows = rows < source->height ? rows : source->height;
    u16 table_levels[256];
    bool from_table = table && (source->flags & BITMAP_LEVEL_FROM_TABLE);
    for (i32 i = 0; i < 256; i++) {
        table_levels[i] = 255;
        if (from_table) {
            const rgb_color &c = table->colors[i];
            // The brightest channel serves as the level, so a dark colour comes out more
            // transparent than a bright one.
            u16 high = c.red > c.green ? (c.red > c.blue ? c.red : c.blue) : (c.green > c.blue ? c.green : c.blue);
            table_levels[i] = u16(high >> 8);
        }
    }
    auto expand = [&](u32 pixel, u8 *out) {
        u8 index = u8(pixel);
        if (!two_bytes) {
            *out = index;
            return;
        }
        u16 level;
        // The four-bit level is spread over a byte: 8 gives 8 * 255 / 15 = 136.
        if (in_bytes == 2) level = u16(((pixel >> 8) & 15) * 255 / 15);
        else level = index ? 255 : 0;
        // The table replaces the level only of texels that are visible at all; index 0, or level 0
        // in a two-byte source, stays transparent.
        if (from_table && (in_bytes == 1 ? index != 0 : level != 0)) level = table_levels[index];
        store_pixel(out, 2, u32(index | (level << 8)));
    };
    for (i32 y = 0; readable && y < used_rows; y++) {
        u8 *out_row = destination + i64(y) * destination_stride;
        const u8 *row = row_start(const_cast<bitmap *>(source), y);
        if (source->flags & BITMAP_RUN_LENGTH) {
            i32 spans = read_i16(row);
            const u8 *pixels = row + 4 + 4 * spans;
            for (i32 s = 0; s < spans; s++) {
                i32 first = read_i16(row + 4 + 4 * s), end = read_i16(row + 6 + 4 * s);
                // The pixel pointer moves on even for columns beyond the width, because the next
                // span's pixels follow directly.
                for (i32 x = first; x < end; x++, pixels += in_bytes)
                    if (x < used_width) expand(load_pixel(pixels, in_bytes), out_row + x * out_bytes);
            }
        } else {
            for (i32 x = 0; x < used_width; x++) expand(load_pixel(row + x * in_bytes, in_bytes), out_row + x * out_bytes);
        }
    }
    if (!two_bytes) return;
    // Transparent texels take a neighbour's colour (at level 0) so that
    // filtering does not darken edges; only texels that were there count.
    std::vector<u8> original(std::size_t(width) * std::size_t(rows));
    for (i32 y = 0; y < rows; y++)
        for (i32 x = 0; x < width; x++)
            original[std::size_t(y) * width + x] = u8(load_pixel(destination + i64(y) * destination_stride + x * 2, 2) != 0);
    const i32 offsets[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (i32 y = 0; y < rows; y++) {
        for (i32 x = 0; x < width; x++) {
            if (original[std::size_t(y) * width + x]) continue;
            for (const auto &o : offsets) {
                // Neighbours wrap around the edges as in a repeating texture. Adding the size
                // keeps the remainder from being negative: left of column 0 in 64 is (0 - 1 + 64)
                // % 64 = 63.
                i32 nx = (x + o[0] + width) % width, ny = (y + o[1] + rows) % rows;
                if (!original[std::size_t(ny) * width + nx]) continue;
                u32 neighbour = load_pixel(destination + i64(ny) * destination_stride + nx * 2, 2);
                // Index 0 has no colour to lend, so the next neighbour is tried.
                if (!(neighbour & 0xFF)) continue;
                store_pixel(destination + i64(y) * destination_stride + x * 2, 2, neighbour & 0xFF);
                break;
            }
        }
    }
}

// ---- fills, lines, polygons

static bool drawable_target(const bitmap *map)
{
    return map && !(map->flags & (BITMAP_RUN_LENGTH | BITMAP_LEVELS_8 | BITMAP_LEVELS | BITMAP_READ_ONLY)) &&
        !bitmap_format_is_opengl(map->pixel_format);
}

// Narrows the area in place to the bitmap and the clip, and returns false when nothing is left.
// The pixel loops depend on this, as plot does no check of its own.
static bool clip_area(const bitmap *map, const rectangle *clip, rectangle *area)
{
    rectangle bounds = {0, 0, map->height, map->width};
    if (clip && !intersect_rectangles(&bounds, clip, &bounds)) return false;
    return intersect_rectangles(area, &bounds, area);
}

static void plot(bitmap *map, i32 x, i32 y, u32 packed, i32 level, const u8 *table)
{
    i32 bytes = 1 << map->pixel_size_shift;
    u8 *p = get_bitmap_row_address(map, x, y);
    // One-byte targets take the value as an index and ignore the level.
    if (bytes == 1) *p = u8(packed);
    else store_pixel(p, bytes, blend_pixel(map->pixel_format, load_pixel(p, bytes), packed, level, table));
}

u32 pack_bitmap_color(i16 format, const rgb_color *color) { return pack_color(format, color); }

// The caller keeps x and y inside the bitmap, as draw_glyph does by clipping first.
void put_bitmap_pixel(bitmap *map, i32 x, i32 y, u32 packed, i32 level, const u8 *transparency_table)
{
    plot(map, x, y, packed, level, transparency_table);
}

void fill_bitmap_rectangle(bitmap *map, const rgb_color *color, const rectangle *area, const rectangle *clip,
                           u16 translucency, const u8 *transparency_table)
{
    if (!drawable_target(map) || !area) return;
    i16 format = map->pixel_format;
    // One-byte targets are not filled, although draw_line accepts them.
    if (format != PIXEL_FORMAT_1555 && format != PIXEL_FORMAT_565 && format != PIXEL_FORMAT_8888) return;
    rectangle r = *area;
    if (!clip_area(map, clip, &r)) return;
    u32 packed = pack_color(format, color);
    // The top four bits give the level, so 0x8000 is level 8 and values below 4096 draw opaque.
    i32 level = translucency >> 12;
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = r.left; x < r.right; x++) plot(map, x, y, packed, translucency ? level : 0, transparency_table);
}

static u32 line_value(const bitmap *map, const rgb_color *color)
{
    // On 8-bit targets the low byte of red is the colour index itself.
    return map->bits_per_pixel == 8 ? u32(color->red & 0xFF) : pack_color(map->pixel_format, color);
}

void draw_line(bitmap *map, const rgb_color *color, u16 translucency, const u8 *transparency_table,
               const rectangle *clip, const point2d *a, const point2d *b)
{
    if (!drawable_target(map) || !a || !b) return;
    rectangle bounds = {0, 0, map->height, map->width};
    if (clip && !intersect_rectangles(&bounds, clip, &bounds)) return;
    // Starting from the upper end lets y only grow, and the same pixels are covered whichever end
    // is given first.
    const point2d *first = a->y <= b->y ? a : b, *second = a->y <= b->y ? b : a;
    i32 x = first->x, y = first->y;
    i32 dx = second->x - first->x, dy = second->y - first->y;
    i32 step_x = dx < 0 ? -1 : 1;
    dx = dx < 0 ? -dx : dx;
    u32 value = line_value(map, color);
    i32 level = translucency >> 12;
    // Each pixel is tested instead of cutting the line at the clip, which would change its slope.
    auto put = [&](i32 px, i32 py) {
        if (px >= bounds.left && px < bounds.right && py >= bounds.top && py < bounds.bottom)
            plot(map, px, py, value, translucency ? level : 0, transparency_table);
    };
    // Steps along the longer axis, and the error term decides when the other one follows. From
    // (0,0) to (4,2) this plots (0,0), (1,0), (2,1), (3,1) and (4,2), with both ends included.
    if (dx >= dy) {
        i32 error = 2 * dy - dx;
        for (i32 i = 0; i <= dx; i++) {
            put(x, y);
            if (error > 0) y++, error -= 2 * dx;
            error += 2 * dy;
            x += step_x;
        }
    } else {
        i32 error = 2 * dx - dy;
        for (i32 i = 0; i <= dy; i++) {
            put(x, y);
            if (error > 0) x += step_x, error -= 2 * dy;
            error += 2 * dx;
            y++;
        }
    }
}

void frame_bitmap_rectangle(bitmap *map, const rgb_color *color, const rectangle *area, const rectangle *clip,
                            u16 translucency, const u8 *transparency_table)
{
    if (!area || rectangle_is_empty(area)) return;
    // Right and bottom lie outside the rectangle, while a line includes its ends: a right edge of
    // 10 is drawn in column 9.
    point2d corners[4] = {{area->left, area->top}, {i16(area->right - 1), area->top},
        {i16(area->right - 1), i16(area->bottom - 1)}, {area->left, i16(area->bottom - 1)}};
    frame_polygon(map, color, clip, translucency, transparency_table, corners, 4);
}

void frame_polygon(bitmap *map, const rgb_color *color, const rectangle *clip, u16 translucency,
                   const u8 *transparency_table, const point2d *points, i32 count)
{
    if (!points || count < 1) return;
    // The last point is joined to the first, and a single point gives one pixel.
    for (i32 i = 0; i < count; i++)
        draw_line(map, color, translucency, transparency_table, clip, &points[i], &points[(i + 1) % count]);
}

void fill_polygon(bitmap *map, const rgb_color *color, const rectangle *clip, u16 translucency,
                  const u8 *transparency_table, const point2d *points, i32 count)
{
    if (!drawable_target(map) || !points || count < 3) return;
    i16 format = map->pixel_format;
    if (format != PIXEL_FORMAT_1555 && format != PIXEL_FORMAT_565 && format != PIXEL_FORMAT_8888) return;
    rectangle bounds = {0, 0, map->height, map->width};
    if (clip && !intersect_rectangles(&bounds, clip, &bounds)) return;
    i32 top = points[0].y, bottom = points[0].y;
    for (i32 i = 1; i < count; i++) {
        if (points[i].y < top) top = points[i].y;
        if (points[i].y > bottom) bottom = points[i].y;
    }
    if (top < bounds.top) top = bounds.top;
    if (bottom > bounds.bottom) bottom = bounds.bottom;
    u32 packed = pack_color(format, color);
    i32 level = translucency ? translucency >> 12 : 0;
    // Pixel centres: row y is covered from its left crossing up to (not including) its right one.
    for (i32 y = top; y < bottom; y++) {
        i64 low = INT64_MAX, high = INT64_MIN;
        // Coordinates are doubled so that the centre of a row, y + 0.5, is the whole number 2y +
        // 1.
        i64 cy = 2 * i64(y) + 1;
        for (i32 i = 0; i < count; i++) {
            const point2d &p = points[i], &q = points[(i + 1) % count];
            i64 y0 = 2 * i64(p.y), y1 = 2 * i64(q.y);
            // Points have even values and centres odd ones, so a centre does not meet a corner and
            // no edge counts twice there. Level edges have no crossing and would divide by 0.
            if (y0 == y1 || cy < (y0 < y1 ? y0 : y1) || cy >= (y0 < y1 ? y1 : y0)) continue;
            // x at the row's centre, times 2 for the half pixel.
            i64 x2 = 2 * i64(p.x) + (cy - y0) * 2 * (i64(q.x) - p.x) / (y1 - y0);
            // Only the outermost crossings are kept, so a row is filled right across a notch in
            // the outline.
            if (x2 < low) low = x2;
            if (x2 > high) high = x2;
        }
        if (low > high) continue;
        // Edges at x 2 and 6 give 4 and 12, so first is 2 and end is 6: pixels 2 to 5 are filled.
        i64 first = (low + 1) / 2, end = (high + 1) / 2;
        if (first < bounds.left) first = bounds.left;
        if (end > bounds.right) end = bounds.right;
        for (i64 x = first; x < end; x++) plot(map, i32(x), y, packed, level, transparency_table);
    }
}

// ---- the transfer

enum : i16 { MODE_NONE = 0 };

// Picks the case number that transfer_pixel runs for this pair of formats, flags and translucency;
// MODE_NONE means that the pair cannot be drawn. The numbers here and the cases there have to
// agree.
i16 get_bitmap_transfer_mode(const bitmap *destination, const bitmap *source, u16 t)
{
    if (!destination || !source) return MODE_NONE;
    if (bitmap_format_is_opengl(destination->pixel_format) || bitmap_format_is_opengl(source->pixel_format))
        return MODE_NONE;
    i16 dformat = destination->pixel_format;
    i32 dbits = destination->bits_per_pixel, sbits = source->bits_per_pixel;
    u16 sflags = source->flags;
    if (sflags & BITMAP_READ_ONLY) return MODE_NONE;
    if (sflags & BITMAP_LEVELS) {
        if (sflags & BITMAP_TRANSPARENT) return MODE_NONE;
        // Bitmaps with levels count as opaque for values below 16, while the others need exactly
        // 0.
        bool opaque = (t >> 4) == 0;
        if (dbits == 16 && dformat == PIXEL_FORMAT_1555) return opaque ? 8 : 11;
        if (dbits == 16 && dformat == PIXEL_FORMAT_565) return opaque ? 14 : 15;
        if (dbits == 32) return opaque ? 21 : 22;
        return MODE_NONE;
    }
    i16 mode = MODE_NONE;
    if (dbits == 16) {
        if (sbits == 16) {
            // Direct-colour sources have no translucent mode, so any translucency refuses them.
            if (t) return MODE_NONE;
            if (sflags & BITMAP_OWN_OPACITY) return 5;
            if (source->pixel_format == dformat) return 2;
            if (dformat == PIXEL_FORMAT_565 && source->pixel_format == PIXEL_FORMAT_1555) return 3;
            if (dformat == PIXEL_FORMAT_1555 && source->pixel_format == PIXEL_FORMAT_565) return 4;
            return MODE_NONE;
        }
        if (sbits == 32) return t ? MODE_NONE : 6;
        mode = !t ? 1 : dformat == PIXEL_FORMAT_1555 ? 7 : dformat == PIXEL_FORMAT_565 ? 12 : MODE_NONE;
    } else if (dbits == 32) {
        if (sbits == 32) return t ? MODE_NONE : 18;
        if (sbits == 8) mode = !t ? 16 : dformat == PIXEL_FORMAT_8888 ? 19 : MODE_NONE;
    }
    // Maps each indexed mode to the variant that leaves out index 0.
    if (sflags & BITMAP_TRANSPARENT) {
        switch (mode) {
        case 1: return 9;
        case 7: return 10;
        case 12: return 13;
        case 16: return 17;
        case 19: return 20;
        default: break;
        }
    }
    return mode;
}

namespace {
// Holds what stays the same for all pixels of one draw_bitmap call. Both lookups point at the same
// shading table, and the destination's pixel size decides which one is read.
struct transfer {
    i16 mode;
    i16 format;
    i32 dbytes, sbytes;
    const u16 *lookup16;
    const u32 *lookup32;
    i32 level;
    const u8 *table;
};
}  // namespace

static inline u32 lookup(const transfer &tr, u8 index)
{
    if (tr.dbytes == 4) return tr.lookup32 ? tr.lookup32[index] : 0;
    return tr.lookup16 ? tr.lookup16[index] : 0;
}

static void transfer_pixel(const transfer &tr, u8 *d, const u8 *s)
{
    u32 p = load_pixel(s, tr.sbytes);
    switch (tr.mode) {
    case 1: {
        u32 v = lookup(tr, u8(p));
        store_pixel(d, 2, tr.format == PIXEL_FORMAT_1555 ? v | 0x8000 : v);
        break;
    }
    case 2: case 18: store_pixel(d, tr.dbytes, p); break;
    // Red and green move up one bit, and green's top bit is repeated as its new lowest, so 0xFFFF
    // stays 0xFFFF.
    case 3: store_pixel(d, 2, ((p & 0x7FE0) << 1) | ((p & 0x200) >> 4) | (p & 0x1F)); break;
    // Green loses its lowest bit, and the top bit is set as opaque.
    case 4: store_pixel(d, 2, (p & 0x1F) | ((p & 0xFFC0) >> 1) | 0x8000); break;
    case 5: if (p & 0x8000) store_pixel(d, 2, p); break;
    case 6: {
        u32 v = tr.format == PIXEL_FORMAT_565
            ? (((p >> 27) & 31) << 11) | (((p >> 18) & 63) << 5) | ((p >> 3) & 31)
            : (((p >> 19) & 31) << 10) | (((p >> 11) & 31) << 5) | ((p >> 3) & 31) | 0x8000;
        store_pixel(d, 2, v);
        break;
    }
    case 9: case 17: if (p & 0xFF) store_pixel(d, tr.dbytes, lookup(tr, u8(p))); break;
    case 16: store_pixel(d, 4, lookup(tr, u8(p))); break;
    case 10: case 13: if (!(p & 0xFF)) break; [[fallthrough]];
    case 7: case 12: {
        u32 v = blend_pixel(tr.format, load_pixel(d, 2), lookup(tr, u8(p)), tr.level, tr.table);
        store_pixel(d, 2, tr.format == PIXEL_FORMAT_1555 ? v | 0x8000 : v);
        break;
    }
    case 20: if (!(p & 0xFF)) break; [[fallthrough]];
    case 19: {
        u32 v = lookup(tr, u8(p));
        // Table entries whose top byte is 0 leave the destination as it is.
        if (v & 0xFF000000u)
            store_pixel(d, 4, blend_pixel(PIXEL_FORMAT_8888, load_pixel(d, 4), v, tr.level, tr.table) | 0xFF000000u);
        break;
    }
    case 8: case 11: case 14: case 15: case 21: case 22: {
        i32 level = i32((p >> 8) & 15);
        // The more transparent of the two levels wins: a pixel of level 3 drawn with translucency
        // 0x8000 uses 8.
        if (level < tr.level) level = tr.level;
        u32 v = lookup(tr, u8(p));
        if (level == 0) store_pixel(d, tr.dbytes, v);
        else store_pixel(d, tr.dbytes, blend_pixel(tr.format, load_pixel(d, tr.dbytes), v, level, tr.table));
        break;
    }
    default: break;
    }
}

void draw_bitmap(bitmap *destination, const point2d *where, const bitmap *source, const rectangle *clip,
                 const void *shading_table, u16 translucency, const u8 *transparency_table)
{
    if (!destination || !source || !where) return;
    i16 mode = get_bitmap_transfer_mode(destination, source, translucency);
    if (mode == MODE_NONE) return;
    rectangle bounds = {0, 0, destination->height, destination->width};
    if (clip && !intersect_rectangles(&bounds, clip, &bounds)) return;
    // When only one of the two bitmaps has double resolution, every second source pixel and row is
    // taken, so a 64 by 32 source covers 32 by 16.
    i32 step = ((destination->flags ^ source->flags) & BITMAP_DOUBLE_RESOLUTION) ? 2 : 1;
    i32 width = source->width / step, height = source->height / step;
    rectangle area = {where->y, where->x, i16(i32(where->y) + height), i16(i32(where->x) + width)};
    // The cast above would wrap beyond 32767, so the edge is computed again in 32 bits and held
    // there.
    if (i32(where->y) + height > 32767) area.bottom = 32767;
    if (i32(where->x) + width > 32767) area.right = 32767;
    if (!intersect_rectangles(&area, &bounds, &area)) return;

    transfer tr;
    tr.mode = mode;
    tr.format = destination->pixel_format;
    tr.dbytes = 1 << destination->pixel_size_shift;
    tr.sbytes = 1 << source->pixel_size_shift;
    tr.lookup16 = static_cast<const u16 *>(shading_table);
    tr.lookup32 = static_cast<const u32 *>(shading_table);
    tr.table = transparency_table;
    // The level modes raise a pixel's own level to the translucency's.
    tr.level = translucency >> 12;
    // These modes copy colours directly. The others read the shading table, and without one
    // nothing is drawn.
    bool needs_lookup = !(mode == 2 || mode == 3 || mode == 4 || mode == 5 || mode == 6 || mode == 18);
    if (needs_lookup && !shading_table) return;

    // What was clipped off the left and top is skipped in the source too: 6 columns at step 2 skip
    // 12 source pixels.
    i32 sx0 = (area.left - where->x) * step, sy0 = (area.top - where->y) * step;
    i32 count = area.right - area.left;
    for (i32 y = area.top; y < area.bottom; y++) {
        i32 sy = sy0 + (y - area.top) * step;
        u8 *drow = get_bitmap_row_address(destination, area.left, y);
        const u8 *srow = row_start(const_cast<bitmap *>(source), sy);
        if (source->flags & BITMAP_RUN_LENGTH) {
            i32 spans = read_i16(srow);
            const u8 *pixels = srow + 4 + 4 * spans;
            i32 sx_end = sx0 + count * step;
            for (i32 s = 0; s < spans; s++) {
                i32 first = read_i16(srow + 4 + 4 * s), end = read_i16(srow + 6 + 4 * s);
                i32 from = first > sx0 ? first : sx0;
                // At step 2 only columns an even distance from the start are drawn: a span
                // beginning at 3 is entered at 4, which lands in destination column 2.
                if (step == 2 && ((from - sx0) & 1)) from++;
                i32 to = end < sx_end ? end : sx_end;
                for (i32 sx = from; sx < to; sx += step)
                    transfer_pixel(tr, drow + ((sx - sx0) / step) * tr.dbytes, pixels + (sx - first) * tr.sbytes);
                // The whole span is passed, even if it was clipped, since the next one's pixels
                // follow it.
                pixels += (end - first) * tr.sbytes;
            }
        } else {
            const u8 *s = srow + sx0 * tr.sbytes;
            for (i32 i = 0; i < count; i++) transfer_pixel(tr, drow + i * tr.dbytes, s + i * step * tr.sbytes);
        }
    }
}

// ---- new bitmaps from pictures, scaling, tiling

bitmap *new_picture_bitmap(tag picture_tag)
{
    // Returns a new bitmap that the caller owns, or nullptr if the picture is missing, unreadable
    // or too large. The result stays null until decoding has succeeded, and both working buffers
    // are released on either outcome.
    tag_handle handle = find_tag('jpeg', picture_tag);
    tag_info info;
    if (handle == NONE || !get_tag_info(handle, &info) || info.size <= 0) return nullptr;
    u8 *data = static_cast<u8 *>(allocate_pointer(std::size_t(info.size)));
    if (!data) return nullptr;
    bitmap *result = nullptr;
    i32 width = 0, height = 0;
    if (tag_file_read(handle, 0, u32(info.size), data) && get_jpeg_dimensions(data, info.size, &width, &height) &&
        width > 0 && height > 0 && width <= 32767 && height <= 32767 && i64(width) * height <= MAXIMUM_JPEG_PIXELS) {
        u8 *pixels = static_cast<u8 *>(allocate_pointer(std::size_t(width) * std::size_t(height) * 3));
        if (pixels) {
            if (decompress_jpeg(pixels, data, info.size, width, height, 3, false)) {
                result = new_bitmap(i16(width), i16(height), i16(width * 2), PIXEL_FORMAT_1555, 0);
                for (i32 y = 0; result && y < height; y++) {
                    u8 *row = get_bitmap_row_address(result, 0, y);
                    const u8 *in = pixels + std::size_t(y) * std::size_t(width) * 3;
                    // The top five bits of each byte are packed with the opaque bit: a red byte of
                    // 0xF8 becomes 0x7C00.
                    for (i32 x = 0; x < width; x++, in += 3)
                        store_pixel(row + 2 * x, 2,
                            0x8000u | (u32(in[0] & 0xF8) << 7) | (u32(in[1] & 0xF8) << 2) | (in[2] >> 3));
                }
            }
            dispose_pointer(pixels);
        }
    }
    dispose_pointer(data);
    return result;
}

bitmap *scale_bitmap(bitmap *map, i16 width, i16 height)
{
    if (!map) return nullptr;
    // The map itself comes back when the size already fits, so a caller must compare the pointers
    // before disposing of both. The source is not released here.
    if (map->width == width && map->height == height) return map;
    if (map->bits_per_pixel != 16 || (map->flags & BITMAP_RUN_LENGTH) || map->width <= 0 || map->height <= 0 ||
        width <= 0 || height <= 0)
        return nullptr;
    // The flag is cleared because the new size may not be a power of two; new_bitmap sets it again
    // if it is.
    bitmap *result = new_bitmap(width, height, i16(width * 2), PIXEL_FORMAT_1555, u16(map->flags & ~BITMAP_POWER_OF_TWO));
    if (!result) return nullptr;
    // Source pixels per new pixel with 16 fraction bits: 100 to 40 gives 2.5, stored as 163840.
    u32 step_x = u32((i64(map->width) << 16) / width), step_y = u32((i64(map->height) << 16) / height);
    bool own_opacity = map->flags & BITMAP_OWN_OPACITY;
    for (i32 y = 0; y < height; y++) {
        i32 y0 = i32((i64(y) * step_y) >> 16);
        // Shrinking averages a block of source rows, and enlarging repeats a single one. From 100
        // to 40, new row 1 covers source rows 2 to 4.
        i32 y1 = height < map->height ? i32((i64(y + 1) * step_y) >> 16) : y0 + 1;
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > map->height) y1 = map->height;
        u8 *out = get_bitmap_row_address(result, 0, y);
        for (i32 x = 0; x < width; x++) {
            i32 x0 = i32((i64(x) * step_x) >> 16);
            i32 x1 = width < map->width ? i32((i64(x + 1) * step_x) >> 16) : x0 + 1;
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > map->width) x1 = map->width;
            u64 r = 0, g = 0, b = 0, opaque = 0, n = 0;
            for (i32 sy = y0; sy < y1; sy++) {
                const u8 *row = get_bitmap_row_address(map, 0, sy);
                for (i32 sx = x0; sx < x1; sx++) {
                    u32 p = load_pixel(row + 2 * sx, 2);
                    r += (p >> 10) & 31, g += (p >> 5) & 31, b += p & 31, opaque += (p >> 15) & 1, n++;
                }
            }
            // 64-bit sums: any block size is averaged exactly.
            u64 reciprocal = 0x10000 / n;
            u32 v = u32(((r * reciprocal) >> 16) << 10 | ((g * reciprocal) >> 16) << 5 | ((b * reciprocal) >> 16));
            // The pixel stays opaque if at least three quarters of its block was: 3 of 4 gives
            // exactly 24576. Without the own-opacity flag all pixels are opaque.
            if (!own_opacity || ((opaque * 0x8000 * reciprocal) >> 16) >= 24576) v |= 0x8000;
            store_pixel(out + 2 * x, 2, v);
        }
    }
    return result;
}

void tile_bitmap(bitmap *destination, const bitmap *source, const rectangle *area, const rectangle *clip)
{
    if (!destination || !source || !area || source->width <= 0 || source->height <= 0) return;
    rectangle limit = *area;
    if (clip && !intersect_rectangles(&limit, clip, &limit)) return;
    if (rectangle_is_empty(&limit)) return;
    // Rounded up so that a partial tile covers the rest: 100 wide with tiles of 32 gives 131 / 32
    // = 4 columns, the last cut by the limit.
    i32 columns = (rectangle_width(area) + source->width - 1) / source->width;
    i32 rows = (rectangle_height(area) + source->height - 1) / source->height;
    for (i32 j = 0; j < rows; j++)
        for (i32 i = 0; i < columns; i++) {
            // Tiles are counted from the area's corner, not the clip's, so the pattern stays put
            // when only a part is redrawn.
            point2d at = {i16(area->left + i * source->width), i16(area->top + j * source->height)};
            // No shading table is passed, so only sources whose pixels hold direct colours are
            // drawn.
            draw_bitmap(destination, &at, source, &limit, nullptr, 0, nullptr);
        }
}

// ---- collection art

void draw_sequence_frame(bitmap *destination, i16 collection, i16 sequence, i16 facing, i32 frame, rectangle *area,
                         const rectangle *clip, const void *shading_table, u16 translucency, i16 transparency_table,
                         u16 placement, i16 margin)
{
    if (!destination || !area) return;
    i16 origin[2] = {0, 0};
    const bitmap *map = get_sequence_bitmap(collection, sequence, facing, frame, origin, nullptr);
    if (!map) return;
    u8 *made = nullptr;
    // Unless the caller supplies the shading, a table matching the destination is built for this
    // one call and disposed of at the end.
    if (!(placement & PLACE_GIVEN_SHADING)) {
        made = build_shading_table(collection, nullptr, false, destination);
        shading_table = made;
    }
    i32 width = map->width, height = map->height;
    // The same halving as in draw_bitmap, needed here so that the placement uses the size really
    // drawn.
    if (destination->flags & BITMAP_DOUBLE_RESOLUTION ? !(map->flags & BITMAP_DOUBLE_RESOLUTION)
                                                      : (map->flags & BITMAP_DOUBLE_RESOLUTION))
        width /= 2, height /= 2;
    i32 x, y;
    // Right is tested before left and top before bottom, and with neither the frame is centred.
    // The margin counts only at an edge.
    if (placement & PLACE_RIGHT) x = area->right - margin - width;
    else if (placement & PLACE_LEFT) x = area->left + margin;
    else x = area->left + rectangle_width(area) / 2 - width / 2;
    if (placement & PLACE_TOP) y = area->top + margin;
    else if (placement & PLACE_BOTTOM) y = area->bottom - margin - height;
    else y = area->top + rectangle_height(area) / 2 - height / 2;
    // Meant for a centred frame: half its size leads back to the centre, and taking off the origin
    // puts that point there instead of the frame's middle.
    if (placement & PLACE_ORIGIN_AT_CENTRE) x += width / 2 - origin[0], y += height / 2 - origin[1];
    // The area receives the frame's full place before clipping. If the frame is missing, the area
    // is left unchanged.
    if (placement & PLACE_WRITE_BACK) set_rectangle(area, i16(x), i16(y), i16(x + width), i16(y + height));
    point2d at = {i16(x), i16(y)};
    draw_bitmap(destination, &at, map, clip, shading_table, translucency, get_transparency_table(transparency_table));
    dispose_shading_table(made);
}

bitmap *new_bitmap_from_sequence(i16 collection, i16 sequence, i16 format, u16 flags, i16 source)
{
    // Collections keep no true-colour images of their sequences: nothing to make from one.
    if (source != 0) return nullptr;
    const bitmap *frame = get_sequence_bitmap(collection, sequence, NONE, 0, nullptr, nullptr);
    // Formats without directly stored pixels are refused.
    if (!frame || get_pixel_format_bytes(format) == 0) return nullptr;
    bitmap *result = new_bitmap(frame->width, frame->height, i16(frame->width * get_pixel_format_bytes(format)), format, flags);
    if (!result) return nullptr;
    // The table is built for the new bitmap, so it holds colours in that bitmap's format.
    u8 *shading = build_shading_table(collection, nullptr, false, result);
    if (!shading) {
        // The caller gets nothing in this case, so the bitmap just made is released here.
        dispose_pointer(result);
        return nullptr;
    }
    point2d at = {0, 0};
    draw_bitmap(result, &at, frame, nullptr, shading, 0, get_transparency_table(0));
    dispose_shading_table(shading);
    return result;
}

void tile_sequence_frames(bitmap *destination, i16 collection, i16 sequence, i16 facing, const rectangle *area,
                          const rectangle *clip, const void *shading_table, u16 translucency, i16 transparency_table)
{
    if (!destination || !area) return;
    rectangle limit = *area;
    if (clip && !intersect_rectangles(&limit, clip, &limit)) return;
    // The first frame sets the grid for all tiles.
    const bitmap *first = get_sequence_bitmap(collection, sequence, facing, 0, nullptr, nullptr);
    if (!first || first->width <= 0 || first->height <= 0) return;
    i32 frames = get_sequence_frame_count(collection, sequence, facing == NONE ? 0 : 1);
    // Keeps the remainder below from dividing by 0.
    if (frames < 1) frames = 1;
    i32 columns = (rectangle_width(area) + first->width - 1) / first->width;
    i32 rows = (rectangle_height(area) + first->height - 1) / first->height;
    for (i32 j = 0, n = 0; j < rows; j++)
        for (i32 i = 0; i < columns; i++, n++) {
            // Frames follow each other across the rows: 3 frames in 4 columns give 0 1 2 0, then 1
            // 2 0 1. A missing frame leaves its place empty while the count goes on.
            const bitmap *tile = get_sequence_bitmap(collection, sequence, facing, n % frames, nullptr, nullptr);
            if (!tile) continue;
            point2d at = {i16(area->left + i * first->width), i16(area->top + j * first->height)};
            draw_bitmap(destination, &at, tile, &limit, shading_table, translucency, get_transparency_table(transparency_table));
        }
}
