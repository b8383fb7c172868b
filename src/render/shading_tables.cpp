/*
 * Precomputes lookup tables, so that drawing can look a pixel up instead of working it out. The
 * three shading builders ask shading_row_size for the bytes in a row, stop if it is 0, then hand
 * fill_row a rule that maps one 16-bit channel. fill_row applies that rule to the colour table and
 * packs the results through shading_pixel. build_transparency_table stands apart, working on 5-bit
 * channels without a pixel format. The caller supplies the memory and must make it large enough.
 */
#include "render/shading_tables.h"

#include <cstring>

#include "dialogs/bitmaps.h"

// Keeps the high bits of each channel, so red 65535 becomes 0x7C00 in 5-5-5. Blue, and every
// channel of 8-8-8-8, is shifted without a mask, so a value above 65535 would spill into other
// bits; fill_row clamps first.
u32 shading_pixel(i16 pixel_format, u32 red, u32 green, u32 blue)
{
    switch (pixel_format) {
    case SHADING_FORMAT_555:
        return 0x8000 | (red >> 1 & 0x7C00) | (green >> 6 & 0x3E0) | (blue >> 11);
    case SHADING_FORMAT_565:
        return (red & 0xF800) | (green >> 5 & 0x7E0) | (blue >> 11);
    case SHADING_FORMAT_8888:
        return 0xFF000000u | (red >> 8) << 16 | (green >> 8) << 8 | (blue >> 8);
    default:
        return 0;
    }
}

i32 shading_row_size(i16 bits_per_pixel, i16 pixel_format)
{
    if (bits_per_pixel == 16 && (pixel_format == SHADING_FORMAT_555 || pixel_format == SHADING_FORMAT_565))
        return SHADING_ROW_ENTRIES * 2;
    if (bits_per_pixel == 32 && pixel_format == SHADING_FORMAT_8888) return SHADING_ROW_ENTRIES * 4;
    return 0;
}

// A table's colours are read only up to its count, and never past 256 however
// large a count the data claims.
static i32 usable_color_count(const color_table *colors)
{
    if (!colors) return 0;
    // The count is compared before it is cast, so a huge one cannot turn negative and slip past
    // the limit.
    return colors->color_count > u32(MAXIMUM_COLOR_TABLE_COLORS) ? MAXIMUM_COLOR_TABLE_COLORS
                                                                 : i32(colors->color_count);
}

// Copying bytes lets the row start at any alignment.
static void store_entry(u8 *row, i32 entry_size, i32 index, u32 pixel)
{
    if (entry_size == 2) {
        u16 value = u16(pixel);
        std::memcpy(row + 2 * index, &value, 2);
    } else {
        std::memcpy(row + 4 * index, &pixel, 4);
    }
}

static u32 clamp_channel(i64 value)
{
    return value < 0 ? 0 : value > 65535 ? 65535 : u32(value);
}

// Fills one row from a per-channel rule; entries past the colours are 0.
template <typename channel_rule>
static void fill_row(i16 pixel_format, i32 entry_size, const color_table *colors, u8 *row, channel_rule rule)
{
    // Clearing first covers the entries the loop does not reach, or the whole row when there is no
    // colour table. Such an entry differs from black in 5-5-5 and 8-8-8-8, where a packed black
    // still has its top bits set.
    std::memset(row, 0, std::size_t(entry_size) * SHADING_ROW_ENTRIES);
    const i32 count = usable_color_count(colors);
    for (i32 i = 0; i < count; i++) {
        const rgb_color &c = colors->colors[i];
        store_entry(row, entry_size, i,
            shading_pixel(pixel_format, clamp_channel(rule(c.red, 0)), clamp_channel(rule(c.green, 1)),
                clamp_channel(rule(c.blue, 2))));
    }
}

u8 *build_transparency_table(i16 kind, u8 *table)
{
    if (!table || (kind != 0 && kind != 1)) return nullptr;
    for (i32 level = 0; level < TRANSPARENCY_LEVELS; level++) {
        const i32 weight = 15 - level;
        for (i32 d = 0; d < 32; d++) {
            for (i32 s = 0; s < 32; s++) {
                // Kind 0 runs from s at level 0 to d at level 15, with 7 added to round. Kind 1
                // also scales the weight of s by s / 31, hence 465 = 31 * 15, so s = 0 leaves d
                // unchanged. With s = 16, d = 8 and level 5, kind 0 gives 207 / 15 = 13 and kind 1
                // gives 5232 / 465 = 11.
                const i32 entry = kind == 0 ? (s * weight + d * level + 7) / 15
                                            : ((465 - s * weight) * d + s * s * weight + 232) / 465;
                table[level * 1024 + d * 32 + s] = u8(entry);
            }
        }
    }
    return table;
}

void build_linear_shading_table(i16 bits_per_pixel, i16 pixel_format, i16 levels, const color_table *colors,
    void *table)
{
    const i32 row_size = shading_row_size(bits_per_pixel, pixel_format);
    if (!table || row_size == 0 || levels < 1) return;
    const i32 entry_size = row_size / SHADING_ROW_ENTRIES;
    u8 *rows = static_cast<u8 *>(table);
    for (i32 level = 0; level < levels; level++) {
        // Adding top / 2 rounds to nearest: with 5 levels, row 2 of a full channel is (131070 + 2)
        // / 4 = 32768.
        const i64 top = levels - 1;
        fill_row(pixel_format, entry_size, colors, rows + i64(level) * row_size, [&](u32 channel, i32) -> i64 {
            // A single level has nothing to ramp from: it is the full colour.
            return top == 0 ? i64(channel) : (i64(channel) * level + top / 2) / top;
        });
    }
}

void build_tinted_shading_table(i16 bits_per_pixel, i16 pixel_format, i16 levels, const color_table *colors,
    void *table, i32 dark_amount, const rgb_color *dark_color, i32 split, i32 light_amount,
    const rgb_color *light_color)
{
    const i32 row_size = shading_row_size(bits_per_pixel, pixel_format);
    if (!table || row_size == 0 || levels < 1) return;
    const i32 entry_size = row_size / SHADING_ROW_ENTRIES;
    const i64 top = levels - 1;
    // With 32 levels and a split of 0x8000 this is 31 / 2 rounded down, so rows 0 to 15 are dark
    // and 16 to 31 light.
    i64 split_level = (i64(split) * top) >> 16;
    split_level = split_level < 0 ? 0 : split_level > top ? top : split_level;
    const rgb_color black = {0, 0, 0, 0};
    const rgb_color &dark = dark_color ? *dark_color : black;
    const rgb_color &light = light_color ? *light_color : black;
    u8 *rows = static_cast<u8 *>(table);
    for (i32 level = 0; level < levels; level++) {
        i64 amount;
        const rgb_color *toward;
        if (level <= split_level) {
            // Strongest at row 0 and zero at the split row, which keeps the plain colours. A split
            // at row 0 would divide by zero, so it is handled apart.
            amount = split_level == 0 ? 0 : i64(dark_amount) * (split_level - level) / split_level;
            toward = &dark;
        } else {
            // The divisor is at least 1 here, because level is above the split and no higher than
            // top.
            amount = i64(light_amount) * (level - split_level) / (top - split_level);
            toward = &light;
        }
        amount = amount < 0 ? 0 : amount > 256 ? 256 : amount;
        const u16 target[3] = {toward->red, toward->green, toward->blue};
        fill_row(pixel_format, entry_size, colors, rows + i64(level) * row_size, [&](u32 channel, i32 c) -> i64 {
            return (i64(target[c]) * amount + i64(channel) * (256 - amount)) >> 8;
        });
    }
}

void build_shading_row(i16 bits_per_pixel, i16 pixel_format, const color_table *colors, void *row, i16 kind,
    i32 value, const rgb_color *color, i32, i32)
{
    const i32 row_size = shading_row_size(bits_per_pixel, pixel_format);
    if (!row || row_size == 0) return;
    const i32 entry_size = row_size / SHADING_ROW_ENTRIES;
    const i64 v = value < 0 ? 0 : value > 256 ? 256 : value;
    const u16 target[3] = {color ? color->red : u16(0), color ? color->green : u16(0), color ? color->blue : u16(0)};
    u8 *bytes = static_cast<u8 *>(row);
    switch (kind) {
    case SHADING_ROW_TOWARD:
        fill_row(pixel_format, entry_size, colors, bytes, [&](u32 channel, i32 c) -> i64 {
            return (i64(target[c]) * v + i64(channel) * (256 - v)) >> 8;
        });
        break;
    case SHADING_ROW_FILTERED:
        fill_row(pixel_format, entry_size, colors, bytes, [&](u32 channel, i32 c) -> i64 {
            // At v = 256 the channel is multiplied by target / 65535, and at v = 0 it is
            // unchanged. A full channel with target 32768 and v = 128 gives 65535 - 16383 = 49152.
            return i64(channel) * (65535 - ((65535 - i64(target[c])) * v >> 8)) / 65535;
        });
        break;
    default:
        fill_row(pixel_format, entry_size, colors, bytes, [](u32 channel, i32) -> i64 { return channel; });
        break;
    }
}
