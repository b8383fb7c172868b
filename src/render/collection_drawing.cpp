/*
 * Prepares collection pictures and colour data for the software drawing. Colour tables are copied
 * into a local, capped copy first and then handed to the shading builders, with the pixel layout
 * and row size taken from one shared record. Bitmaps go through a single gate that fixes up the
 * collection's pictures, then marks and scans each one at its first request; the sequence calls
 * resolve a frame to an index and pass through the same gate. The transparency tables are built at
 * the first request after start-up and kept in the shared record.
 */
#include "render/collection_drawing.h"

#include <cstring>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "render/screen.h"
#include "render/shading_tables.h"
#include "world/collections.h"

static const char *const SOURCE = "collections";

// The software drawing's pixel layout of the collections' shading tables.
struct shapes_globals_record {
    u16 depth;
    u16 pixel_format;
    u16 shade_bits;
    u16 shade_count;
    u32 row_size;
    u8 *transparency_tables;
};
static shapes_globals_record shapes_globals = {16, 0, 6, 64, COLLECTION_SHADING_ROW_SIZE, nullptr};

// The two transparency tables, there from the collections' start-up on:
// built on first use after it, and kept.
static bool transparency_tables_ready()
{
    // A failed try is not remembered: before start-up, or when memory runs out, the pointer stays
    // null and the next request tries again.
    if (shapes_globals.transparency_tables) return true;
    if (!shapes_were_initialized()) return false;
    shapes_globals.transparency_tables = static_cast<u8 *>(allocate_pointer(2 * TRANSPARENCY_TABLE_SIZE));
    if (!shapes_globals.transparency_tables) {
        report_error(error_out_of_memory, SOURCE, __LINE__, "couldn't allocate #%d bytes for transparency tables",
            2 * TRANSPARENCY_TABLE_SIZE);
        return false;
    }
    // Both tables share one allocation, table 1 directly behind table 0, which is the layout
    // get_transparency_table computes its addresses from.
    build_transparency_table(0, shapes_globals.transparency_tables);
    build_transparency_table(1, shapes_globals.transparency_tables + TRANSPARENCY_TABLE_SIZE);
    return true;
}

// ---- shading tables ----

// The collection's colour table in a private copy: the stored count, at most
// 256 colours, zeros after them. Hue changes are not applied yet.
static void copy_collection_colors(i16 collection, const void *, color_table *copy)
{
    // Cleared first, so that a collection without loaded colours gives an empty table with a count
    // of 0 rather than stack contents.
    std::memset(copy, 0, sizeof(*copy));
    const u8 *table = get_loaded_collection_colors(collection);
    if (!table) return;
    u32 count;
    std::memcpy(&count, table, 4);
    // The cap comes before the copy because the count sets its length: a stored 300 becomes 256,
    // and 256 * 8 = 2048 bytes are copied.
    if (count > u32(MAXIMUM_COLOR_TABLE_COLORS)) count = MAXIMUM_COLOR_TABLE_COLORS;
    std::memcpy(copy, table, 32);
    // The 32 header bytes just copied brought the stored count back in, so the capped one has to
    // be written after them.
    copy->color_count = count;
    std::memcpy(copy->colors, table + 32, 8 * std::size_t(count));
}

static rgb_color ramp_color(const shading_ramp &ramp)
{
    return {ramp.color[0], ramp.color[1], ramp.color[2], ramp.color[3]};
}

void fill_collection_shading_table(i16 collection, u8 *table, i16 kind, const void *hue_colors, i32 a, i32 b)
{
    color_table colors;
    copy_collection_colors(collection, hue_colors, &colors);
    const i16 depth = i16(shapes_globals.depth), format = i16(shapes_globals.pixel_format);
    if (kind == 0) {
        build_linear_shading_table(depth, format, i16(shapes_globals.shade_count), &colors, table);
    } else {
        // The rows lie row_size bytes apart in slot order, so slot 3 starts at 3 * row_size. The
        // ramp is dereferenced unchecked: slots 0 to 4 are exactly those the ramp table has, and
        // the two bounds must change together.
        for (i16 slot = 0; slot < 5; slot++) {
            const shading_ramp &ramp = *get_shading_ramp(slot);
            const rgb_color color = ramp_color(ramp);
            build_shading_row(depth, format, &colors, table + i64(slot) * shapes_globals.row_size, ramp.kind,
                ramp.value, &color, a, b);
        }
    }
}

u8 *build_shading_table(i16 collection, const void *hue_colors, bool use_screen_depth, const bitmap *target)
{
    i16 depth = i16(shapes_globals.depth), format = i16(shapes_globals.pixel_format);
    // The screen's depth wins over a target bitmap, and the shared layout serves only when neither
    // is given. The caller owns the returned block.
    if (use_screen_depth) {
        depth = get_screen_depth();
        format = depth == 32 ? SHADING_FORMAT_8888 : SHADING_FORMAT_555;
    } else if (target) {
        depth = target->bits_per_pixel;
        format = target->pixel_format;
    }
    u8 *table = static_cast<u8 *>(allocate_pointer(1024));
    if (!table) return nullptr;
    std::memset(table, 0, 1024);
    color_table colors;
    std::memset(&colors, 0, sizeof(colors));
    copy_collection_colors(collection, hue_colors, &colors);
    build_shading_row(depth, format, &colors, table, SHADING_ROW_PLAIN, 0, nullptr, 0, 0);
    return table;
}

void dispose_shading_table(u8 *table)
{
    if (table) dispose_pointer(table);
}

const u8 *get_transparency_table(i16 which)
{
    // The number is checked first, so a wrong one never causes the tables to be built.
    if (which < 0 || which > 1 || !transparency_tables_ready()) return nullptr;
    return shapes_globals.transparency_tables + i32(which) * TRANSPARENCY_TABLE_SIZE;
}

const u8 *get_collection_shading_table(i16 collection, i16 table, i16 shade)
{
    const i32 count = get_collection_color_table_count(collection);
    if (count < 0) return nullptr;
    // Only table 0 is made on demand, and only while the collection has none; any other number
    // must have been added before. A shade of NONE gives the start of the table, shade 2 the
    // address 2 * row_size further on.
    if (count == 0 && table == 0) add_collection_color_table(collection, nullptr, 1, 0, 0);
    const u8 *base = get_collection_color_table_block(collection, table);
    if (!base) return nullptr;
    return shade == NONE ? base : base + i64(shade) * shapes_globals.row_size;
}

// ---- bitmaps ----

constexpr u16 BITMAP_PREPARED = 0x2000;

bitmap *get_collection_bitmap(i16 collection, i16 bitmap_index)
{
    // When the claim succeeds, every picture of the collection is fixed up before one is handed
    // out, not just the one asked for.
    if (claim_collection_pictures(collection)) {
        for (i16 i = 0; i < get_collection_bitmap_count(collection); i++) {
            u32 size = 0;
            fix_up_collection_bitmap(get_collection_bitmap_data(collection, i, &size), size);
        }
    }
    u8 *data = get_collection_bitmap_data(collection, bitmap_index, nullptr);
    if (!data) return nullptr;
    bitmap *map = reinterpret_cast<bitmap *>(data);
    // The flag is kept in the bitmap itself, so the owner is stored and the pixels are scanned
    // once, however often the bitmap is requested.
    if (!(map->flags & BITMAP_PREPARED)) {
        map->flags |= BITMAP_PREPARED;
        i16 owner[2] = {collection, bitmap_index};
        std::memcpy(map->kept_18, owner, sizeof(owner));
        // Plain 8-bit pictures learn whether index 0 (transparent) occurs.
        if (!(map->flags & 0x1E) && map->bits_per_pixel == 8) {
            // The scan stops at the first 0 it meets; only a picture without one is read to the
            // end.
            bool found = false;
            for (i32 y = 0; y < map->height && !found; y++) {
                const u8 *row = get_bitmap_row_address(map, 0, y);
                for (i32 x = 0; x < map->width && !found; x++) found = row[x] == 0;
            }
            if (found) map->flags |= BITMAP_TRANSPARENT;
        }
    }
    return map;
}

void prepare_collection_bitmap(i16 collection, i16 bitmap_index, i32, i32 *value)
{
    get_collection_bitmap(collection, bitmap_index);
    if (value) *value = 0;
}

bitmap *get_sequence_bitmap(i16 collection, i16 sequence, i16 facing, i32 time, i16 origin[2], i16 key_point[2])
{
    // The frame lookup also receives origin and key_point, which may be null, as the preparing
    // loop below passes them.
    i16 index = get_sequence_frame(collection, sequence, facing, time, origin, key_point);
    return index == NONE ? nullptr : get_collection_bitmap(collection, index);
}

i32 prepare_sequence_bitmaps(i16 collection, i16 sequence, i32 *value)
{
    i32 count = get_sequence_frame_count(collection, sequence, 0);
    // The results are dropped: the call is made for the preparation it causes. The count is
    // returned even if some frames have no bitmap.
    for (i32 t = 0; t < count; t++) get_sequence_bitmap(collection, sequence, NONE, t, nullptr, nullptr);
    if (value) *value = 0;
    return count;
}

// ---- drawing ----

void get_collection_palette_color(i16 collection, i16 sequence, i16 index, u16 color[4])
{
    // White is written first, so that each early return below leaves a complete answer.
    color[0] = color[1] = color[2] = 65535;
    color[3] = 0;
    const bitmap *map = get_sequence_bitmap(collection, sequence, 0, 0, nullptr, nullptr);
    const color_table *table = static_cast<const color_table *>(get_collection_color_table(collection, 0));
    // One byte must be one pixel for the read below, hence the refusal of other depths and of
    // run-length rows.
    if (!map || !table || index < 0 || index >= map->width || map->height < 1 || map->bits_per_pixel != 8 ||
        (map->flags & BITMAP_RUN_LENGTH))
        return;
    u8 entry = get_bitmap_row_address(map, index, 0)[0];
    // A pixel value past the colours in the table keeps the white answer.
    if (entry >= table->color_count) return;
    const rgb_color &c = table->colors[entry];
    color[0] = c.red, color[1] = c.green, color[2] = c.blue, color[3] = c.flags;
}

u16 get_shapes_pixel_format() { return shapes_globals.pixel_format; }

