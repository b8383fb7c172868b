/*
 * Checks the software bitmap code on small pictures: making bitmaps, choosing and running the copy
 * modes, clipping, run-length rows, fills, lines, polygons, scaling, colours, JPEG pictures and
 * sequence frames. A typical test makes bitmaps through a shared helper that owns them, sets known
 * pixel values, calls one drawing routine, then compares single pixels and counts equal ones, so a
 * stray write shows up as well as a missing one. Blending needs a transparency table, which is
 * built on first use by starting the definitions and shapes modules. Tests that need tags write
 * them to a temporary folder and mount it before asking for them.
 */
#include "dialogs/bitmaps.h"

#include "dialogs/rectangles.h"
#include "foundation/definitions.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "foundation/tag_files.h"
#include "kit/data_kinds.h"
#include "kit/jpeg_encoder.h"
#include "render/collection_drawing.h"
#include "world/collections.h"
#include "support/tag_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Bitmaps from new_bitmap are given back with dispose_pointer, not delete. unique_ptr does not
// call this for null, so a refused bitmap needs no special case.
struct bitmap_deleter {
    void operator()(bitmap *map) const { dispose_pointer(map); }
};
using bitmap_ptr = std::unique_ptr<bitmap, bitmap_deleter>;

// The collections module builds the transparency tables at start-up.
const u8 *transparency_table()
{
    // The lambda initialises a function-local static, so the modules are started on the first call
    // only and later calls return the same pointer.
    static const u8 *table = [] {
        initialize_definitions();
        initialize_shapes();
        return get_transparency_table(0);
    }();
    return table;
}

// Rows are packed without padding: width 5 at two bytes a pixel gives 10 bytes. The row length is
// cast to i16, so width times pixel size must stay below 32768; the widest here is 1600 * 2 =
// 3200. The result is empty when new_bitmap refuses.
bitmap_ptr make(i16 width, i16 height, i16 format, u16 flags = 0)
{
    return bitmap_ptr(new_bitmap(width, height, i16(width * get_pixel_format_bytes(format)), format, flags));
}

// Copies 1, 2 or 4 bytes (1 << shift) into the low end of a zeroed value, which relies on a
// little-endian machine. x and y are not checked here and must lie inside the bitmap.
u32 get(const bitmap *map, i32 x, i32 y)
{
    const u8 *p = get_bitmap_row_address(map, x, y);
    u32 v = 0;
    std::memcpy(&v, p, std::size_t(1) << map->pixel_size_shift);
    return v;
}

// Stores the raw low bytes of v with no colour conversion, so the caller passes a value already
// packed for the bitmap's format.
void set(bitmap *map, i32 x, i32 y, u32 v)
{
    std::memcpy(get_bitmap_row_address(map, x, y), &v, std::size_t(1) << map->pixel_size_shift);
}

void fill_all(bitmap *map, u32 v)
{
    for (i32 y = 0; y < map->height; y++)
        for (i32 x = 0; x < map->width; x++) set(map, x, y, v);
}

// The count works as an area check: if it equals the expected size and the background had another
// value, nothing was drawn outside the shape.
i32 count_equal(const bitmap *map, u32 v)
{
    i32 n = 0;
    for (i32 y = 0; y < map->height; y++)
        for (i32 x = 0; x < map->width; x++) n += get(map, x, y) == v;
    return n;
}

TEST(Bitmaps, NewBitmapPerFormat)
{
    const struct {
        i16 format;
        i16 bits;
        i16 shift;
    } cases[] = {{0, 16, 1}, {1, 16, 1}, {2, 32, 2}, {3, 16, 1}, {4, 8, 0}};
    for (const auto &c : cases) {
        // Width 5 rounds up to a texture width of 8 while height 4 already fits, and because 5 is
        // not a power of two the flag stays clear. The row table has one 4-byte entry for each of
        // the 4 rows after the 48-byte header, and all 20 pixels start at zero.
        bitmap_ptr map = make(5, 4, c.format);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->bits_per_pixel, c.bits);
        EXPECT_EQ(map->pixel_size_shift, c.shift);
        EXPECT_EQ(map->texture_width, 8);
        EXPECT_EQ(map->texture_height, 4);
        EXPECT_FALSE(map->flags & BITMAP_POWER_OF_TWO);
        // Rows are contiguous after the header and its table.
        EXPECT_EQ(get_bitmap_row_address(map.get(), 0, 0) - reinterpret_cast<u8 *>(map.get()), 48 + 4 * 4);
        EXPECT_EQ(get_bitmap_row_address(map.get(), 0, 3) - get_bitmap_row_address(map.get(), 0, 2), map->bytes_per_row);
        EXPECT_EQ(count_equal(map.get(), 0), 20);
    }
    bitmap_ptr single = make(8, 8, PIXEL_FORMAT_1555, BITMAP_SINGLE_ADDRESS);
    // With a single address the table shrinks to one entry, 48 + 4 = 52 bytes, and rows are found
    // by multiplying: pixel (1, 3) is 3 rows of 16 bytes plus one 2-byte pixel from the start.
    EXPECT_EQ(get_bitmap_row_address(single.get(), 0, 0) - reinterpret_cast<u8 *>(single.get()), 52);
    EXPECT_EQ(get_bitmap_row_address(single.get(), 1, 3) - get_bitmap_row_address(single.get(), 0, 0), 3 * 16 + 2);
    EXPECT_TRUE(single->flags & BITMAP_POWER_OF_TWO);
    EXPECT_EQ(single->log2_width, 3);
    // A negative width and format 12 are both refused with null, so there is nothing to release.
    EXPECT_EQ(new_bitmap(-1, 4, 0, 0, 0), nullptr);
    EXPECT_EQ(new_bitmap(4, 4, 8, 12, 0), nullptr);
}

// Shading tables: index i → a recognisable value in each destination size.
struct lookups {
    u16 sixteen[256];
    u32 thirty_two[256];
    lookups()
    {
        // Each entry carries its own index, so a result names the index that was looked up: 7
        // gives 0x0407 and 9 gives 0xFF090009. Bit 15 is clear in the 16-bit values, which shows
        // whether a mode sets it itself.
        for (i32 i = 0; i < 256; i++) {
            sixteen[i] = u16(0x0400 | i);
            thirty_two[i] = 0xFF000000u | u32(i) << 16 | u32(i);
        }
        thirty_two[5] = 0x00123456;  // no alpha: skipped by modes 19 and 20
    }
};

TEST(Bitmaps, TransferModeTable)
{
    // Formats alone do not settle the mode. An 8-bit source on format 0 gives 1 when plain, 9 when
    // keyed, 7 when translucent and 10 when both. With level sources on format 2, t = 0xF still
    // selects the opaque mode 21 and 0x10 is the first to select 22.
    const struct {
        i16 dformat, sformat;
        u16 sflags;
        u16 t;
        i16 mode;
    } cases[] = {
        {0, 4, 0, 0, 1}, {1, 4, 0, 0, 1}, {0, 0, 0, 0, 2}, {1, 0, 0, 0, 3}, {0, 1, 0, 0, 4},
        {0, 0, BITMAP_OWN_OPACITY, 0, 5}, {1, 1, BITMAP_OWN_OPACITY, 0, 5}, {0, 2, 0, 0, 6}, {0, 4, 0, 0x4000, 7},
        {0, 3, BITMAP_LEVELS, 0, 8}, {0, 4, BITMAP_TRANSPARENT, 0, 9}, {0, 4, BITMAP_TRANSPARENT, 0x4000, 10},
        {0, 3, BITMAP_LEVELS, 0x4000, 11}, {1, 4, 0, 0x4000, 12}, {1, 4, BITMAP_TRANSPARENT, 0x4000, 13},
        {1, 3, BITMAP_LEVELS, 0, 14}, {1, 3, BITMAP_LEVELS, 0x10, 15}, {2, 4, 0, 0, 16},
        {2, 4, BITMAP_TRANSPARENT, 0, 17}, {2, 2, 0, 0, 18}, {2, 4, 0, 0x4000, 19},
        {2, 4, BITMAP_TRANSPARENT, 0x4000, 20}, {2, 3, BITMAP_LEVELS, 0xF, 21}, {2, 3, BITMAP_LEVELS, 0x10, 22},
        // Refused: translucent 16-bit copies, level sources keyed or read-only, 8-bit targets, OpenGL formats.
        {0, 0, 0, 0x1000, 0}, {0, 3, BITMAP_LEVELS | BITMAP_TRANSPARENT, 0, 0}, {0, 4, BITMAP_READ_ONLY, 0, 0},
        {4, 4, 0, 0, 0}, {0, 6, 0, 0, 0}, {2, 2, 0, 0x1000, 0},
    };
    for (const auto &c : cases) {
        bitmap_ptr d = make(2, 2, c.dformat), s = make(2, 2, c.sformat, c.sflags);
        // Both bitmaps must exist even in the refused rows, so a mode of 0 there speaks of the
        // pairing and not of a failed allocation.
        ASSERT_TRUE(d && s);
        EXPECT_EQ(get_bitmap_transfer_mode(d.get(), s.get(), c.t), c.mode)
            << c.dformat << " " << c.sformat << " " << c.sflags << " " << c.t;
    }
}

TEST(Bitmaps, TransferPixels)
{
    lookups l;
    const u8 *table = transparency_table();
    // Each row is one pixel drawn onto one pixel. In the green case 0x0200 holds 16 in five bits,
    // which widens to 16 * 2 + (16 >> 4) = 33 in six bits, or 0x0420. In a level source the high
    // byte is the level and the low byte the index, so 0x0F07 is index 7 at level 15.
    const struct {
        i16 dformat, sformat;
        u16 sflags;
        u16 t;
        u32 source, destination, expected;
    } cases[] = {
        {0, 4, 0, 0, 7, 0x1234, 0x8407},                        // 1: looked up, bit 15 set
        {1, 4, 0, 0, 7, 0x1234, 0x0407},                        // 1 in 5-6-5 keeps red's top bit
        {0, 0, 0, 0, 0x7FFF, 0, 0x7FFF},                        // 2
        {1, 0, 0, 0, 0x7C00, 0, 0xF800},                        // 3
        {1, 0, 0, 0, 0x0200, 0, 0x0420},                        // 3: green's top bit also fills its new low bit
        {0, 1, 0, 0, 0xFFFF, 0, 0xFFFF},                        // 4
        {0, 1, 0, 0, 0x0020, 0, 0x8000},                        // 4: green's low bit is dropped, not blue's top
        {0, 1, 0, 0, 0x0040, 0, 0x8020},
        {0, 0, BITMAP_OWN_OPACITY, 0, 0x7FFF, 0x1111, 0x1111},  // 5: clear bit 15 leaves it
        {0, 0, BITMAP_OWN_OPACITY, 0, 0x8001, 0x1111, 0x8001},
        {0, 2, 0, 0, 0x00F80808, 0, 0xFC21},                    // 6
        {0, 4, BITMAP_TRANSPARENT, 0, 0, 0x1234, 0x1234},       // 9: index 0 kept out
        {0, 4, BITMAP_TRANSPARENT, 0, 9, 0x1234, 0x0409},
        {2, 4, 0, 0, 9, 0, 0xFF090009},                         // 16
        {2, 4, BITMAP_TRANSPARENT, 0, 0, 0x42, 0x42},           // 17
        {2, 4, 0, 0x4000, 5, 0x42, 0x42},                       // 19: no alpha, skipped
        {0, 3, BITMAP_LEVELS, 0, 0x0F07, 0x1234, 0x1234 | 0x8000},  // 8: level 15 keeps the destination
        {0, 3, BITMAP_LEVELS, 0, 0x0007, 0x1234, 0x0407},           // 8: level 0 is the lookup as it is
        {0, 3, BITMAP_LEVELS, 0xF000, 0x0007, 0x1234, 0x9234},      // 11: t raises the level to 15
    };
    for (const auto &c : cases) {
        bitmap_ptr d = make(1, 1, c.dformat), s = make(1, 1, c.sformat, c.sflags);
        set(d.get(), 0, 0, c.destination);
        set(s.get(), 0, 0, c.source);
        point2d at = {0, 0};
        // The lookup's entry size has to match the destination's pixel size: 32-bit entries for
        // format 2, 16-bit for the others. Direct copies are handed one as well, but their
        // expected values do not come from it.
        const void *lookup = c.dformat == 2 ? static_cast<const void *>(l.thirty_two) : l.sixteen;
        draw_bitmap(d.get(), &at, s.get(), nullptr, lookup, c.t, table);
        EXPECT_EQ(get(d.get(), 0, 0), c.expected)
            << "mode " << get_bitmap_transfer_mode(d.get(), s.get(), c.t) << " source " << c.source;
    }
    // Translucent: a white index at level 8 over black lands between.
    bitmap_ptr d = make(1, 1, PIXEL_FORMAT_1555), s = make(1, 1, PIXEL_FORMAT_INDEXED);
    u16 white[256];
    for (u16 &w : white) w = 0xFFFF;
    set(s.get(), 0, 0, 3);
    point2d at = {0, 0};
    draw_bitmap(d.get(), &at, s.get(), nullptr, white, 0x8000, table);
    // t = 0x8000 is level 8 (t >> 12). Each level has 1024 entries in the table, and blue 31 over
    // blue 0 is entry 31 of its level.
    EXPECT_EQ(get(d.get(), 0, 0) & 0x1F, table[8 * 1024 + 31]);
    EXPECT_TRUE(get(d.get(), 0, 0) & 0x8000);
}

TEST(Bitmaps, ClipsAndDoubleResolution)
{
    bitmap_ptr d = make(8, 8, PIXEL_FORMAT_1555), s = make(4, 4, PIXEL_FORMAT_1555);
    fill_all(s.get(), 0x801F);
    point2d at = {2, 2};
    // Rectangles are top, left, bottom, right, with the last two exclusive. The source covers
    // columns and rows 2 to 5 and the clip leaves column 3 only, so 4 pixels change.
    rectangle column = {0, 3, 8, 4};
    draw_bitmap(d.get(), &at, s.get(), &column, nullptr, 0, nullptr);
    EXPECT_EQ(count_equal(d.get(), 0x801F), 4);
    EXPECT_EQ(get(d.get(), 3, 2), 0x801Fu);
    rectangle outside = {20, 20, 30, 30};
    // Cleared first, or the column drawn above would still be counted.
    fill_all(d.get(), 0);
    draw_bitmap(d.get(), &at, s.get(), &outside, nullptr, 0, nullptr);
    EXPECT_EQ(count_equal(d.get(), 0), 64);
    // Partly off the bitmap: only what lies inside.
    point2d corner = {-2, 6};
    // Points are x, then y. From (-2, 6) a 4 × 4 source reaches the bitmap only in columns 0 to 1
    // and rows 6 to 7.
    draw_bitmap(d.get(), &corner, s.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(count_equal(d.get(), 0x801F), 4);
    // A double-resolution source draws at half size from every second pixel.
    bitmap_ptr big = make(4, 4, PIXEL_FORMAT_1555, BITMAP_DOUBLE_RESOLUTION);
    // Each pixel holds its position y * 4 + x, so the result tells which source pixel was read:
    // destination (1, 1) reads source (2, 2), which is 10, or 0x800A. The drawn area is 2 × 2, so
    // (2, 0) and (0, 2) stay empty.
    for (i32 y = 0; y < 4; y++)
        for (i32 x = 0; x < 4; x++) set(big.get(), x, y, u32(0x8000 | (y * 4 + x)));
    fill_all(d.get(), 0);
    point2d origin = {0, 0};
    draw_bitmap(d.get(), &origin, big.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(get(d.get(), 0, 0), 0x8000u);
    EXPECT_EQ(get(d.get(), 1, 0), 0x8002u);
    EXPECT_EQ(get(d.get(), 1, 1), 0x800Au);
    EXPECT_EQ(get(d.get(), 2, 0), 0u);
    EXPECT_EQ(get(d.get(), 0, 2), 0u);
}

// High byte first, as stored data is big-endian. The casts keep the low 16 bits of v.
void put_be16(std::vector<u8> &bytes, i32 v)
{
    bytes.push_back(u8(u16(v) >> 8));
    bytes.push_back(u8(v));
}

// A stored run-length 8-bit bitmap: header and an empty table, then rows of
// {spans, pixel count, spans, pixels, pad}.
std::vector<u8> stored_run_length(i16 width, const std::vector<std::vector<std::pair<i16, i16>>> &rows, u16 flags)
{
    bitmap header = {};
    header.width = width;
    header.height = i16(rows.size());
    header.flags = u16(BITMAP_RUN_LENGTH | flags);
    header.bits_per_pixel = 8;
    header.pixel_format = PIXEL_FORMAT_INDEXED;
    // The header is filled in host order and then swapped in place, so its fields must not be read
    // as numbers after this until the fix-up has swapped them back.
    byte_swap_data("bitmap data", &header, sizeof(header), 1, bitmap_header_descriptor);
    // The bytes after the 48-byte header are the row table, left at zero here because
    // fix_up_collection_bitmap runs before anything draws from it.
    std::vector<u8> bytes(std::size_t(get_bitmap_header_size(i32(rows.size()), 0)), 0);
    std::memcpy(bytes.data(), &header, 48);
    for (const auto &row : rows) {
        i32 pixels = 0;
        for (const auto &span : row) pixels += span.second - span.first;
        put_be16(bytes, i32(row.size()));
        put_be16(bytes, pixels);
        for (const auto &span : row) put_be16(bytes, span.first), put_be16(bytes, span.second);
        // Pixels are stored for the spans only, and span ends are exclusive. Each value is 10 plus
        // its column, so a pixel drawn in the wrong place can be told apart.
        for (const auto &span : row)
            for (i32 x = span.first; x < span.second; x++) bytes.push_back(u8(10 + x));
        // With padded rows an odd pixel count gets one extra byte, so the next row's 16-bit counts
        // start at an even offset.
        if ((pixels & 1) && (flags & BITMAP_PADDED_ROWS)) bytes.push_back(0);
    }
    return bytes;
}

TEST(Bitmaps, RunLengthRowsDrawOnlyTheirSpans)
{
    std::vector<u8> stored =
        stored_run_length(6, {{{1, 2}, {4, 6}}, {}, {{0, 3}}}, BITMAP_PADDED_ROWS | BITMAP_TRANSPARENT);
    fix_up_collection_bitmap(stored.data(), u32(stored.size()));
    // The fix-up works in the vector's own bytes, so this is a view into it and lives only as long
    // as stored is neither resized nor destroyed.
    const bitmap *source = reinterpret_cast<const bitmap *>(stored.data());
    ASSERT_EQ(source->width, 6);
    lookups l;
    bitmap_ptr d = make(6, 3, PIXEL_FORMAT_1555);
    // A background of 0x1111 matches no lookup value, so a gap wrongly drawn as index 0 would show
    // as 0x0400.
    fill_all(d.get(), 0x1111);
    point2d at = {0, 0};
    draw_bitmap(d.get(), &at, source, nullptr, l.sixteen, 0, nullptr);
    // Mode 9: the lookup as it is.
    const u32 expected[3][6] = {{0x1111, 0x040B, 0x1111, 0x1111, 0x040E, 0x040F},
        {0x1111, 0x1111, 0x1111, 0x1111, 0x1111, 0x1111}, {0x040A, 0x040B, 0x040C, 0x1111, 0x1111, 0x1111}};
    for (i32 y = 0; y < 3; y++)
        for (i32 x = 0; x < 6; x++) EXPECT_EQ(get(d.get(), x, y), expected[y][x]) << x << "," << y;
    // Expanded to two bytes: gaps take a neighbour's index at level 0.
    std::vector<u8> texels(6 * 3 * 2);
    convert_bitmap_pixels(nullptr, source, texels.data(), 6, 3, 12, 1);
    // Joins the two bytes with the index low and the coverage high: 0xFF where a span was stored,
    // 0 in a gap. A row is 6 texels of 2 bytes, hence the 12.
    auto texel = [&](i32 x, i32 y) { return u16(texels[std::size_t(y * 12 + x * 2)] | texels[std::size_t(y * 12 + x * 2 + 1)] << 8); };
    EXPECT_EQ(texel(1, 0), 0xFF0B);
    EXPECT_EQ(texel(0, 0), 0x000B);  // right neighbour first
    EXPECT_EQ(texel(3, 0), 0x000E);
    EXPECT_EQ(texel(5, 1), 0x000F);  // nothing right (wraps to an empty texel) or below: above
}

TEST(Bitmaps, StoredBitmapsThatDoNotFitAreEmptied)
{
    temporary_tag_folder folder("kest-bitmaps");  // records reported errors
    const struct {
        const char *what;
        std::vector<std::vector<std::pair<i16, i16>>> rows;
        i32 cut;
    } cases[] = {
        {"spans descending", {{{3, 4}, {1, 2}}}, 0},
        {"span past the width", {{{3, 9}}}, 0},
        {"rows past the data", {{{0, 4}}, {{0, 4}}}, 3},
    };
    for (const auto &c : cases) {
        std::vector<u8> stored = stored_run_length(6, c.rows, BITMAP_PADDED_ROWS);
        // In the last case each row takes 12 bytes, so dropping 3 leaves the second row with one
        // of its four pixels.
        stored.resize(stored.size() - std::size_t(c.cut));
        // The pending error is cleared for each case, or the one left by the case before would
        // satisfy the check.
        clear_error();
        fix_up_collection_bitmap(stored.data(), u32(stored.size()));
        const bitmap *source = reinterpret_cast<const bitmap *>(stored.data());
        // A bitmap that fails the checks is given width 0 rather than being rejected by a return
        // value, so drawing it later is harmless: all 12 destination pixels stay zero.
        EXPECT_EQ(source->width, 0) << c.what;
        EXPECT_EQ(get_pending_error_kind(), error_data_corrupted) << c.what;
        bitmap_ptr d = make(6, 2, PIXEL_FORMAT_1555);
        point2d at = {0, 0};
        lookups l;
        draw_bitmap(d.get(), &at, source, nullptr, l.sixteen, 0, nullptr);
        EXPECT_EQ(count_equal(d.get(), 0), 12);
    }
    clear_error();
    // A pixel count that does not match the spans.
    std::vector<u8> stored = stored_run_length(6, {{{0, 2}}}, 0);
    // A row starts with two big-endian 16-bit counts, so offset 3 is the low byte of the pixel
    // count. It now claims 5 where the span 0 to 2 holds 2.
    stored[std::size_t(get_bitmap_header_size(1, 0)) + 3] = 5;
    fix_up_collection_bitmap(stored.data(), u32(stored.size()));
    EXPECT_EQ(reinterpret_cast<const bitmap *>(stored.data())->width, 0);
    clear_error();
}

TEST(Bitmaps, FillsAndLinesPerFormat)
{
    rgb_color color;
    // Channels are 16 bits wide and packing keeps their top bits. Red 0xFFFF, green 0x8000 and
    // blue 0x0800 become 31, 16 and 1 in 1555, and 31, 32 and 1 in 5-6-5.
    set_rgb_color(&color, 0xFFFF, 0x8000, 0x0800);
    const struct {
        i16 format;
        u32 packed;
    } cases[] = {{0, 0xFE00 | 0x0001}, {1, 0xFC00 | 0x0001}, {2, 0x00FF8008}};
    for (const auto &c : cases) {
        bitmap_ptr map = make(10, 10, c.format);
        // The area runs past the right edge on purpose. Clipping leaves rows 2 to 3 and columns 2
        // to 5, which is 2 * 4 pixels.
        rectangle area = {2, 2, 5, 12};
        rectangle clip = {0, 0, 4, 6};
        fill_bitmap_rectangle(map.get(), &color, &area, &clip, 0, nullptr);
        EXPECT_EQ(count_equal(map.get(), c.packed), 2 * 4) << c.format;
        EXPECT_EQ(get(map.get(), 2, 2), c.packed);
        fill_all(map.get(), 0);
        point2d a = {0, 0}, b = {9, 3};
        // Drawn from the far end back to the start. A line that spans 10 columns and 4 rows lights
        // one pixel a column, with both ends included.
        draw_line(map.get(), &color, 0, nullptr, nullptr, &b, &a);
        EXPECT_EQ(count_equal(map.get(), c.packed), 10) << c.format;
        EXPECT_EQ(get(map.get(), 0, 0), c.packed);
        EXPECT_EQ(get(map.get(), 9, 3), c.packed);
        fill_all(map.get(), 0);
        rectangle frame = {1, 1, 5, 6};
        frame_bitmap_rectangle(map.get(), &color, &frame, nullptr, 0, nullptr);
        // The frame lies inside its rectangle of 5 columns by 4 rows: two full rows of 5 and two
        // side pixels in each of the 2 rows between. The last corner is (5, 4), and column 6 is
        // already outside.
        EXPECT_EQ(count_equal(map.get(), c.packed), 2 * 5 + 2 * 2);
        EXPECT_EQ(get(map.get(), 5, 4), c.packed);
        EXPECT_EQ(get(map.get(), 6, 4), 0u);
    }
    // Format 2 blends to alpha 0xFF; level 15 keeps the destination's channels.
    bitmap_ptr deep = make(2, 1, PIXEL_FORMAT_8888);
    rectangle all = {0, 0, 1, 2};
    // The destination is still zero, so keeping its channels gives black with the alpha byte
    // filled in.
    fill_bitmap_rectangle(deep.get(), &color, &all, nullptr, 0xF000, transparency_table());
    EXPECT_EQ(get(deep.get(), 0, 0), 0xFF000000u);
    // An 8-bit line takes the red field's low byte; level bitmaps are never drawn into.
    bitmap_ptr indexed = make(4, 4, PIXEL_FORMAT_INDEXED);
    rgb_color index;
    set_rgb_color(&index, 0x0107, 0, 0);
    point2d a = {0, 0}, b = {3, 3};
    draw_line(indexed.get(), &index, 0, nullptr, nullptr, &a, &b);
    EXPECT_EQ(count_equal(indexed.get(), 7), 4);
    bitmap_ptr levels = make(4, 4, PIXEL_FORMAT_16, BITMAP_LEVELS);
    rectangle area = {0, 0, 4, 4};
    fill_bitmap_rectangle(levels.get(), &color, &area, nullptr, 0, nullptr);
    draw_line(levels.get(), &color, 0, nullptr, nullptr, &a, &b);
    EXPECT_EQ(count_equal(levels.get(), 0), 16);
}

TEST(Bitmaps, PolygonsCoverTheirInside)
{
    bitmap_ptr map = make(20, 20, PIXEL_FORMAT_1555);
    rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    point2d square[4] = {{2, 2}, {12, 2}, {12, 8}, {2, 8}};
    fill_polygon(map.get(), &white, nullptr, 0, nullptr, square, 4);
    // Right and bottom edges are left out, as with rectangles: columns 2 to 11 and rows 2 to 7.
    EXPECT_EQ(count_equal(map.get(), 0xFFFF), 10 * 6);
    fill_all(map.get(), 0);
    point2d triangle[3] = {{0, 0}, {19, 0}, {0, 19}};
    rectangle clip = {0, 0, 5, 5};
    fill_polygon(map.get(), &white, &clip, 0, nullptr, triangle, 3);
    // The clip lies wholly within the triangle, since x + y is at most 8 there and the slanted
    // side runs along x + y = 19. All 25 pixels are therefore filled.
    EXPECT_EQ(count_equal(map.get(), 0xFFFF), 25);
    fill_all(map.get(), 0);
    frame_polygon(map.get(), &white, nullptr, 0, nullptr, triangle, 3);
    // (10, 9) is on the slanted side, as 10 + 9 = 19, while (5, 5) is inside and must stay empty
    // because only the outline is drawn.
    EXPECT_EQ(get(map.get(), 10, 9), 0xFFFFu);
    EXPECT_EQ(get(map.get(), 5, 5), 0u);
}

TEST(Bitmaps, ScalingAveragesBlocksAndKeepsOpacity)
{
    bitmap_ptr wide = make(1600, 2, PIXEL_FORMAT_1555);
    // The first row alternates blue 0 and 31 and the second is all 31, so a 16 × 2 block holds 8 +
    // 16 = 24 blue pixels. Their sum, 744, times 0x10000 / 32 and shifted down by 16 gives 23.
    for (i32 x = 0; x < 1600; x++) set(wide.get(), x, 0, x % 2 ? 0x801F : 0x8000), set(wide.get(), x, 1, 0x801F);
    bitmap_ptr small(scale_bitmap(wide.get(), 100, 1));
    ASSERT_TRUE(small);
    // 32 pixels a block: half of them blue 31 and then the second row.
    // A block is 16 × 2 source pixels, 24 of them blue 31.
    EXPECT_EQ(get(small.get(), 0, 0) & 0x1F, u32((24 * 31 * (0x10000 / 32)) >> 16));
    EXPECT_TRUE(get(small.get(), 99, 0) & 0x8000);
    // At an unchanged size the source pointer itself comes back, not a copy. Wrapping this result
    // in a second bitmap_ptr would release the bitmap twice.
    EXPECT_EQ(scale_bitmap(wide.get(), 1600, 2), wide.get());
    // Own opacity: a block 3/4 opaque (24576 of 32768) stays opaque, one just under does not.
    bitmap_ptr opacity = make(8, 1, PIXEL_FORMAT_1555, BITMAP_OWN_OPACITY);
    // Scaling 8 pixels to 2 makes blocks of four: the first has 3 opaque pixels, the second only
    // 2, or 16384 of 32768.
    const u32 pixels[8] = {0x8000, 0x8000, 0x8000, 0, 0x8000, 0x8000, 0, 0};
    for (i32 x = 0; x < 8; x++) set(opacity.get(), x, 0, pixels[x]);
    bitmap_ptr halves(scale_bitmap(opacity.get(), 2, 1));
    EXPECT_TRUE(get(halves.get(), 0, 0) & 0x8000);
    EXPECT_FALSE(get(halves.get(), 1, 0) & 0x8000);
    // Growing takes one source pixel per destination pixel.
    bitmap_ptr grown(scale_bitmap(opacity.get(), 16, 2));
    // Destination column 7 of 16 maps to source column 3, which is clear, and column 5 maps to
    // source column 2, which is opaque.
    EXPECT_EQ(get(grown.get(), 7, 1), 0u);
    EXPECT_EQ(get(grown.get(), 5, 0), 0x8000u);
    EXPECT_EQ(scale_bitmap(opacity.get(), 0, 4), nullptr);
}

TEST(Bitmaps, ClosestColourAndHsv)
{
    color_table table = {};
    rgb_color probe = {0x8000, 0x8000, 0x8000, 0};
    EXPECT_EQ(find_closest_color(&table, &probe), -1);
    table.color_count = 3;
    table.colors[0] = {0, 0, 0, 0};
    table.colors[1] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    table.colors[2] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    // Mid-grey 0x8000 is 0x7FFF from white but 0x8000 from black, so white wins by one step. At
    // 0x7FF0 the balance tips to black.
    EXPECT_EQ(find_closest_color(&table, &probe), 1);  // the first of the two equal whites
    probe = {0x7FF0, 0x7FF0, 0x7FF0, 0};
    EXPECT_EQ(find_closest_color(&table, &probe), 0);
    // Green weighs most.
    table.colors[0] = {0x2000, 0, 0, 0};
    table.colors[1] = {0, 0x2000, 0, 0};
    probe = {0, 0, 0, 0};
    table.color_count = 2;
    EXPECT_EQ(find_closest_color(&table, &probe), 0);

    // Hue runs over 65536 steps for a full turn: 10923 is a sixth (yellow), 21845 a third (green)
    // and 43690 two thirds (blue). The flags in the first case must come through the conversion
    // unchanged.
    const struct {
        hsv_color hsv;
        rgb_color rgb;
    } cases[] = {
        {{0, 65535, 65535, 3}, {65535, 0, 0, 3}},
        {{21845, 65535, 65535, 0}, {0, 65535, 0, 0}},
        {{43690, 65535, 65535, 0}, {0, 0, 65535, 0}},
        {{0, 0, 30000, 0}, {30000, 30000, 30000, 0}},
        {{10923, 65535, 65535, 0}, {65535, 65535, 0, 0}},
    };
    for (const auto &c : cases) {
        rgb_color rgb;
        hsv_to_rgb(&c.hsv, &rgb);
        // A third of a turn is 21845.33: the neighbouring sector leaves a trace.
        EXPECT_NEAR(rgb.red, c.rgb.red, 6);
        EXPECT_NEAR(rgb.green, c.rgb.green, 6);
        EXPECT_NEAR(rgb.blue, c.rgb.blue, 6);
        EXPECT_EQ(rgb.flags, c.rgb.flags);
        hsv_color back;
        rgb_to_hsv(&c.rgb, &back);
        EXPECT_NEAR(back.value, c.hsv.value, 2);
        EXPECT_NEAR(back.saturation, c.hsv.saturation, 2);
        // A grey has no hue of its own, so the hue is compared only where there is saturation.
        if (c.hsv.saturation) EXPECT_NEAR(back.hue, c.hsv.hue, 2);
    }
}

TEST(Bitmaps, ColorTablesSwapAndClampTheirCount)
{
    color_table table = {};
    table.color_count = 0x00000101;  // stored big-endian: 0x01010000 colours
    table.colors[1].green = 0x3412;
    byte_swap_color_table(&table);
    // The swapped count far exceeds the limit and is cut to 256. Entry 1 lies below that, so its
    // channels are swapped too.
    EXPECT_EQ(table.color_count, 256u);
    EXPECT_EQ(table.colors[1].green, 0x1234);
}

TEST(Bitmaps, PicturesFromJpegTags)
{
    temporary_tag_folder folder("kest-pictures");
    std::vector<u8> rgb(16 * 8 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 250, rgb[i + 1] = 10, rgb[i + 2] = 10;
    std::vector<u8> jpeg;
    std::string problem;
    ASSERT_TRUE(kit_encode_jpeg(rgb.data(), 16, 8, 3, 90, &jpeg, &problem)) << problem;
    std::string error;
    ASSERT_TRUE(folder.write_monolithic("tags/small.tag", 3, {make_kit_tag('jpeg', "red", jpeg, 'red ')}, &error))
        << error;
    ASSERT_TRUE(folder.mount());
    bitmap_ptr picture(new_picture_bitmap('red '));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 16);
    EXPECT_EQ(picture->height, 8);
    EXPECT_EQ(picture->pixel_format, PIXEL_FORMAT_1555);
    u32 p = get(picture.get(), 5, 5);
    EXPECT_TRUE(p & 0x8000);
    // JPEG is lossy, so the channels are held to a range: 250 and 10 come to 31 and 1 in five
    // bits, and a drift of two steps is allowed.
    EXPECT_GE((p >> 10) & 31, 29u);
    EXPECT_LE(p & 31, 3u);
    EXPECT_EQ(new_picture_bitmap('none'), nullptr);
}

TEST(Bitmaps, TilingCoversTheRectangle)
{
    bitmap_ptr d = make(10, 10, PIXEL_FORMAT_1555), tile = make(3, 3, PIXEL_FORMAT_1555);
    fill_all(tile.get(), 0x83E0);
    rectangle area = {1, 1, 8, 9};
    tile_bitmap(d.get(), tile.get(), &area, nullptr);
    // The area is 7 rows by 8 columns, neither a multiple of the 3-pixel tile, so the tiles at the
    // right and bottom have to be cut off at the edge.
    EXPECT_EQ(count_equal(d.get(), 0x83E0), 7 * 8);
    rectangle clip = {20, 20, 30, 30};
    fill_all(d.get(), 0);
    tile_bitmap(d.get(), tile.get(), &area, &clip);
    EXPECT_EQ(count_equal(d.get(), 0), 100);
}

}  // namespace

namespace {

// A one-sequence collection: a 4 × 2 picture of indices 1..7 and one transparent 0, origin (1, 1).
class SequenceFramesTest : public ::testing::Test {
protected:
    std::unique_ptr<temporary_tag_folder> folder;
    i16 collection = NONE;

    void SetUp() override
    {
        folder = std::make_unique<temporary_tag_folder>("kest-sequence-frames");
        // The picture's grey values serve as colour indices here, 0 to 3 in the first row and 4 to
        // 7 in the second.
        std::ofstream(folder->root / "frame.pgm") << "P2\n4 2\n255\n0 1 2 3\n4 5 6 7\n";
        std::string text = "color 0 0 0\n";
        // Index i gets red i * 8192, so index 7 is 57344, and index 0 is the black entry written
        // before the loop.
        for (i32 i = 1; i < 8; i++) text += "color " + std::to_string(i * 8192) + " 0 0\n";
        text += "bitmap \"frame\" \"frame.pgm\"\ninstance origin 1 1 key_point 0 0 bitmap 0\n"
                "sequence \"still\" scale 65536\nframe 0\n";
        std::vector<u8> data;
        std::string problem;
        ASSERT_TRUE(kit_build_collection_text(text, folder->root.string(), &data, &problem)) << problem;
        std::string error;
        ASSERT_TRUE(folder->write_local({make_kit_tag('.256', "art", data, 'art ', 4)}, &error)) << error;
        ASSERT_TRUE(folder->mount());
        initialize_definitions();
        initialize_shapes();
        // The collection must be on disk and mounted before the shapes module starts a map, and
        // only then can get_collection find it.
        initialize_shapes_for_new_map(false);
        collection = get_collection('art ');
        ASSERT_NE(collection, NONE);
    }
    // The shapes are disposed of while the folder their collection came from still exists.
    void TearDown() override
    {
        dispose_shapes();
        folder.reset();
    }
};

TEST_F(SequenceFramesTest, PlacementsInTheRectangle)
{
    bitmap *frame = get_sequence_bitmap(collection, 0, NONE, 0, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->flags & BITMAP_TRANSPARENT);  // prepared: index 0 occurs
    u16 lookup[256];
    for (i32 i = 0; i < 256; i++) lookup[i] = u16(0x8000 | i);
    // The frame is 4 × 2 and the inset passed below is 3. Centred, it lands at (20 - 4) / 2 = 8
    // and (20 - 2) / 2 = 9; placed right and bottom, at 20 - 4 - 3 = 13 and 20 - 2 - 3 = 15.
    const struct {
        u16 flags;
        i16 left, top;
    } cases[] = {
        {0, 8, 9},                    // centred in 20 × 20
        {PLACE_LEFT | PLACE_TOP, 3, 3},
        {PLACE_RIGHT | PLACE_BOTTOM, 13, 15},
        {PLACE_ORIGIN_AT_CENTRE, 9, 9},  // moved by (2 - 1, 1 - 1)
    };
    for (const auto &c : cases) {
        bitmap_ptr d = make(20, 20, PIXEL_FORMAT_1555);
        rectangle area = {0, 0, 20, 20};
        // PLACE_WRITE_BACK replaces area with the rectangle the frame ended up in, so area is set
        // up afresh for each case.
        draw_sequence_frame(d.get(), collection, 0, NONE, 0, &area, nullptr, lookup, 0, 0,
            u16(c.flags | PLACE_GIVEN_SHADING | PLACE_WRITE_BACK), 3);
        EXPECT_EQ(area.left, c.left) << c.flags;
        EXPECT_EQ(area.top, c.top) << c.flags;
        EXPECT_EQ(rectangle_width(&area), 4);
        EXPECT_EQ(get(d.get(), c.left + 1, c.top), 0x8001u) << c.flags;
        EXPECT_EQ(get(d.get(), c.left, c.top), 0u);  // keyed index 0
    }
    // Without 0x20 the collection's own colours are packed for the destination.
    bitmap_ptr d = make(20, 20, PIXEL_FORMAT_1555);
    rectangle area = {0, 0, 20, 20};
    draw_sequence_frame(d.get(), collection, 0, NONE, 0, &area, nullptr, nullptr, 0, 0, PLACE_LEFT | PLACE_TOP, 0);
    // Frame pixel (3, 1) is index 7. Its red, 57344 or 0xE000, shifts to 0x7000 in the five red
    // bits, which gives 0xF000 with bit 15 set.
    EXPECT_EQ(get(d.get(), 3, 1), 0x8000u | ((7 * 8192) >> 1 & 0x7C00));
    bitmap_ptr copy(new_bitmap_from_sequence(collection, 0, PIXEL_FORMAT_1555, 0, 0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(get(copy.get(), 3, 1), 0x8000u | ((7 * 8192) >> 1 & 0x7C00));
    // The sequence has one frame, number 0, so asking for the next gives null.
    EXPECT_EQ(new_bitmap_from_sequence(collection, 0, PIXEL_FORMAT_1555, 0, 1), nullptr);
}

}  // namespace
