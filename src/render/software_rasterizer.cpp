/*
 * Draws a linked list of textured triangles, flat triangles and scaled rectangles into a 16-bit
 * bitmap. render_software_polygons checks the destination, chooses a row of procedures by its
 * pixel format and walks the list in three passes, last drawable first. A procedure checks its own
 * input, works out spans clipped to the destination and writes their pixels; the textured ones set
 * up a texel_shader and send each texel through shade_texel. The template argument MODE is the
 * pixel packing, 0 for 1555 and 1 for 565. A drawable whose bitmap or tables cannot be found is
 * skipped.
 */
#include "render/software_rasterizer.h"

#include <cstring>
#include <utility>

#include "dialogs/bitmaps.h"
#include "render/collection_drawing.h"
#include "world/collections.h"

// Bitmaps and tables are fetched through these pointers, so whoever replaces them has to set all
// three.
software_rasterizer_lookups rasterizer_lookups = {
    get_collection_bitmap,
    get_collection_shading_table,
    get_transparency_table,
};

namespace {

// ---------------------------------------------------------------- pixels

// The 32 × 32 table of one transparency level serves every 5-bit channel.
inline u32 mix_channel(const u8 *level_table, u32 source, u32 destination)
{
    // The source picks the column and the destination the row: source 31 over destination 0 reads
    // entry 31, source 0 over destination 1 reads entry 32. The masks let callers shift a whole
    // pixel down without removing its higher bits.
    return level_table[(source & 31) + (destination & 31) * 32];
}

// Blends the channels separately and packs them again. Mode 0 sets the top bit of the result; in
// mode 1 the lowest green bit comes out clear, because the blended green has five bits.
template <i32 MODE>
inline u16 blend(const u8 *level_table, u32 source, u32 destination)
{
    if constexpr (MODE == 0) {
        return u16((mix_channel(level_table, source >> 10, destination >> 10) << 10) |
            (mix_channel(level_table, source >> 5, destination >> 5) << 5) |
            mix_channel(level_table, source, destination) | 0x8000);
    } else {
        // The tables are 5-bit: green blends by its upper five bits.
        return u16((mix_channel(level_table, source >> 11, destination >> 11) << 11) |
            (mix_channel(level_table, source >> 6, destination >> 6) << 6) |
            mix_channel(level_table, source, destination));
    }
}

inline u16 shading_entry(const u8 *shading, u32 index)
{
    u16 color;
    std::memcpy(&color, shading + 2 * index, 2);
    return color;
}

// How the texels of one drawable become pixels.
struct texel_shader {
    const u8 *shading = nullptr;       // 256 16-bit entries
    // For 8-bit texels this already points at the chosen level; for wide ones it points at level
    // 0, and shade_texel adds the level of the texel.
    const u8 *transparency = nullptr;  // blended through this level table when set
    bool wide = false;                 // 16-bit texels: index and a 4-bit level
    bool per_texel = false;            // the larger of the texel's level and the shade's
    bool keep_index_0 = true;          // index 0 leaves the pixel as it is
    // Its top four bits are the level. shade_texel reads it only when per_texel is set.
    u32 shade = 0;
};

constexpr u16 BITMAP_LEVEL_BITS = u16(BITMAP_LEVELS_8) | u16(BITMAP_LEVELS);

// Sets up the shader for a drawable's flags and shade over a bitmap; false
// when something it needs is missing, and then nothing is drawn.
bool set_up_shader(texel_shader *shader, const bitmap *source, i16 collection, i8 color_table, i8 shading, u32 flags,
    u16 shade)
{
    shader->shading = rasterizer_lookups.get_shading_table(collection, color_table, shading);
    if (!shader->shading) return false;
    shader->shade = shade;
    shader->wide = (source->flags & BITMAP_LEVEL_BITS) != 0;
    // Holds only when BITMAP_LEVELS is set without BITMAP_LEVELS_8; with both set, the texel's own
    // level is used alone.
    shader->per_texel = (source->flags & BITMAP_LEVEL_BITS) == BITMAP_LEVELS;
    shader->keep_index_0 = !shader->wide;
    // Texels with their own levels are always blended; the level comes with each texel.
    if (shader->wide || shade != 0 || (flags & DRAWABLE_TRANSPARENT)) {
        const u8 *table = rasterizer_lookups.get_transparency_table(flags & DRAWABLE_SECOND_TRANSPARENCY_TABLE ? 1 : 0);
        // Failing here lets shade_texel blend wide texels without testing the table for null.
        if (!table) return false;
        // A level takes 32 * 32 = 1024 bytes, so a shade of 0x8000 is level 8 and starts at byte
        // 8192.
        shader->transparency = shader->wide ? table : table + (shade >> 12) * 1024;
    }
    return true;
}

template <i32 MODE>
inline void shade_texel(const texel_shader &shader, u32 texel, u16 *pixel)
{
    if (!shader.wide) {
        if (texel == 0 && shader.keep_index_0) return;
        const u16 color = shading_entry(shader.shading, texel & 255);
        *pixel = shader.transparency ? blend<MODE>(shader.transparency, color, *pixel) : color;
        return;
    }
    // The low byte is the colour index and bits 8 to 11 are the level. Texel 0x0512 has index 0x12
    // and level 5; with per_texel and a shade of 0x9000 the level becomes 9.
    u32 level = (texel >> 8) & 15;
    if (shader.per_texel && (shader.shade >> 12) > level) level = shader.shade >> 12;
    const u16 color = shading_entry(shader.shading, texel & 255);
    *pixel = blend<MODE>(shader.transparency + level * 1024, color, *pixel);
}

// ---------------------------------------------------------------- triangles

inline i64 ceiling_of_16_16(i64 value) { return -((-value) >> 16); }

// Valid for 16-bit rows only, which render_software_polygons makes sure of before a procedure is
// called.
inline u16 *destination_row(bitmap *destination, i32 y)
{
    return reinterpret_cast<u16 *>(get_bitmap_row_address(destination, 0, y));
}

// Calls span(y, first x, end x) for every row of the triangle inside the
// destination, with the span clipped to it. A pixel is covered when its left
// edge lies on or right of the left edge and left of the right edge.
template <typename Span>
void walk_triangle(const bitmap *destination, const software_vertex *const vertices[3], Span &&span)
{
    const software_vertex *a = vertices[0], *b = vertices[1], *c = vertices[2];
    // Three swaps sort the vertices from top to bottom. They act on local pointers, so the
    // caller's v[0] stays the origin of its gradients.
    if (b->y < a->y) std::swap(a, b);
    if (c->y < b->y) std::swap(b, c);
    if (b->y < a->y) std::swap(a, b);
    const i64 y0 = a->y, y1 = b->y, y2 = c->y;
    // A triangle without height covers no row, and the long edge's slope would divide by zero.
    if (y0 == y2) return;
    // 16.16 slopes in 64 bits: a long edge's x difference << 16 does not fit 32.
    const i64 long_slope = (i64(c->x - a->x) << 16) / (y2 - y0);
    // With a flat top no row lies above y1, so the 0 is not used; likewise the bottom slope when
    // y2 equals y1.
    const i64 top_slope = y1 > y0 ? (i64(b->x - a->x) << 16) / (y1 - y0) : 0;
    const i64 bottom_slope = y2 > y1 ? (i64(c->x - b->x) << 16) / (y2 - y1) : 0;
    const i64 first = y0 < 0 ? 0 : y0;
    const i64 end = y2 > destination->height ? destination->height : y2;
    for (i64 y = first; y < end; y++) {
        // Worked out from the vertex for each row rather than added up, so rows cut off above the
        // destination need no stepping.
        i64 left = (i64(a->x) << 16) + long_slope * (y - y0);
        i64 right = y < y1 ? (i64(a->x) << 16) + top_slope * (y - y0) : (i64(b->x) << 16) + bottom_slope * (y - y1);
        // The long edge may lie on either side, depending on where the middle vertex is.
        if (left > right) std::swap(left, right);
        // Both ends round up: edges at 2.5 and 6.0 give columns 3 to 5, and a neighbour whose left
        // edge is at 6.0 starts at 6, without gap or overlap.
        i64 x = ceiling_of_16_16(left), x_end = ceiling_of_16_16(right);
        if (x < 0) x = 0;
        if (x_end > destination->width) x_end = destination->width;
        // Spans handed on are not empty and lie inside the destination, so the callbacks write
        // without further checks.
        if (x < x_end) span(i32(y), i32(x), i32(x_end));
    }
}

// Twice the triangle's signed screen area; 0 for one with no area.
inline i64 screen_determinant(const software_vertex *const v[3])
{
    // Corners (0, 0), (10, 0) and (0, 10) give 100. The sign follows the winding, but the gradient
    // numerators carry the same sign, so it cancels and both windings are drawn.
    return i64(v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - i64(v[2]->x - v[0]->x) * (v[1]->y - v[0]->y);
}

// Gradients of a value over the screen: per pixel (x) and per row (y), as
// numerators over the determinant.
struct plane_numerators {
    i64 x, y;
};
// d1 and d2 are the value's change from vertex 0 to vertices 1 and 2. For corners (0, 0), (10, 0)
// and (0, 10) with d1 = 100 and d2 = 0 this gives x = 1000 and y = 0; over the determinant 100
// that is 10 per pixel and 0 per row.
inline plane_numerators gradient_numerators(const software_vertex *const v[3], i64 d1, i64 d2)
{
    return {d1 * (v[2]->y - v[0]->y) - d2 * (v[1]->y - v[0]->y), d2 * (v[1]->x - v[0]->x) - d1 * (v[2]->x - v[0]->x)};
}

// Converting a double beyond the range of i64 is undefined, so steep gradients are held at a limit
// below 2^63. The fraction is dropped.
inline i64 to_integer_gradient(double value)
{
    constexpr double limit = 4.0e18;
    if (value > limit) return i64(limit);
    if (value < -limit) return -i64(limit);
    return i64(value);
}

// A texture bitmap whose texels the masks can address: plain rows, sides
// powers of two, rows holding the whole width.
bool texture_fits(const bitmap *map, i32 texel_bytes)
{
    if (map->flags & BITMAP_RUN_LENGTH) return false;
    if (map->width <= 0 || map->height <= 0) return false;
    // Checked before the shifts below use these values. The limit of 14 also keeps the coordinate
    // shift, 16 minus the log, positive.
    if (map->log2_width < 0 || map->log2_width > 14 || map->log2_height < 0 || map->log2_height > 14) return false;
    // The masks come from the sides and the shifts from the logs, so the two must agree.
    if (map->width != (1 << map->log2_width) || map->height != (1 << map->log2_height)) return false;
    if (map->bits_per_pixel != texel_bytes * 8 || (1 << map->pixel_size_shift) != texel_bytes) return false;
    return map->bytes_per_row >= map->width * texel_bytes;
}

const bitmap *drawable_bitmap(i16 collection, i16 bitmap_index)
{
    return rasterizer_lookups.get_bitmap(collection, bitmap_index);
}

// Slots 0 and 2.
template <i32 MODE>
void draw_textured_triangle(bitmap *destination, const drawable *element)
{
    // The drawable is the header at the start of the triangle; slot_of_kind sends only triangle
    // kinds here.
    const software_triangle *triangle = reinterpret_cast<const software_triangle *>(element);
    const software_vertex *const *v = triangle->vertices;
    if (!v[0] || !v[1] || !v[2]) return;
    const bitmap *source = drawable_bitmap(triangle->collection, triangle->bitmap_index);
    if (!source || !(source->flags & BITMAP_POWER_OF_TWO)) return;
    const i32 texel_bytes = source->flags & BITMAP_LEVEL_BITS ? 2 : 1;
    if (!texture_fits(source, texel_bytes)) return;
    texel_shader shader;
    if (!set_up_shader(&shader, source, triangle->collection, triangle->color_table, triangle->shading,
            triangle->header.flags, triangle->shade))
        return;

    // A triangle without area has no plane to take gradients from.
    const i64 determinant = screen_determinant(v);
    if (determinant == 0) return;
    // The coordinates are widened before the subtraction, so their difference cannot overflow.
    const plane_numerators un = gradient_numerators(v, i64(v[1]->u) - v[0]->u, i64(v[2]->u) - v[0]->u);
    const plane_numerators vn = gradient_numerators(v, i64(v[1]->v) - v[0]->v, i64(v[2]->v) - v[0]->v);
    const double d = double(determinant);
    const i64 du_dx = to_integer_gradient(double(un.x) / d), du_dy = to_integer_gradient(double(un.y) / d);
    const i64 dv_dx = to_integer_gradient(double(vn.x) / d), dv_dy = to_integer_gradient(double(vn.y) / d);

    const u8 *texels = get_bitmap_row_address(source, 0, 0);
    const i64 stride = source->bytes_per_row;
    // One side of the texture is 65536 units. At width 256 the shift is 8, so u = 0x8000 is column
    // 128; u = 0x18000 gives 384, which the mask wraps to 128, so the texture repeats.
    const i32 u_shift = 16 - source->log2_width, v_shift = 16 - source->log2_height;
    const u32 u_mask = u32(source->width - 1), v_mask = u32(source->height - 1);
    const i32 x0 = v[0]->x, y0 = v[0]->y;

    walk_triangle(destination, v, [&](i32 y, i32 x, i32 x_end) {
        // Wrapping arithmetic: only the bits the masks keep matter.
        u32 u = u32(u64(i64(v[0]->u)) + u64(du_dx) * u64(i64(x - x0)) + u64(du_dy) * u64(i64(y - y0)));
        u32 vv = u32(u64(i64(v[0]->v)) + u64(dv_dx) * u64(i64(x - x0)) + u64(dv_dy) * u64(i64(y - y0)));
        // Cutting the step to 32 bits loses nothing that matters: sums wrap modulo 2^32, and the
        // texel index is taken from the low 16 bits.
        const u32 u_step = u32(u64(du_dx)), v_step = u32(u64(dv_dx));
        u16 *pixel = destination_row(destination, y) + x;
        for (i32 i = x; i < x_end; i++, pixel++, u += u_step, vv += v_step) {
            const u8 *row = texels + i64((vv >> v_shift) & v_mask) * stride;
            const u32 column = (u >> u_shift) & u_mask;
            u32 texel;
            if (texel_bytes == 1) {
                texel = row[column];
            } else {
                u16 wide;
                // Copied bytewise, so a 16-bit texel may sit at an odd address.
                std::memcpy(&wide, row + 2 * column, 2);
                texel = wide;
            }
            shade_texel<MODE>(shader, texel, pixel);
        }
    });
}

// Slot 1: integer set-up, a 512 × 512 bitmap of 8-bit texels.
template <i32 MODE>
void draw_large_texture_triangle(bitmap *destination, const drawable *element)
{
    const software_triangle *triangle = reinterpret_cast<const software_triangle *>(element);
    const software_vertex *const *v = triangle->vertices;
    if (!v[0] || !v[1] || !v[2]) return;
    const bitmap *source = drawable_bitmap(triangle->collection, triangle->bitmap_index);
    // The shifts and masks below are fixed for 512 columns and rows of one byte, so another shape
    // would be read wrongly.
    if (!source || (source->flags & (u16(BITMAP_RUN_LENGTH) | BITMAP_LEVEL_BITS)) || source->width != 512 ||
        source->height != 512 || source->bits_per_pixel != 8 || source->pixel_size_shift != 0 ||
        source->bytes_per_row < 512)
        return;
    texel_shader shader;
    if (!set_up_shader(&shader, source, triangle->collection, triangle->color_table, triangle->shading,
            triangle->header.flags, triangle->shade))
        return;

    const i64 determinant = screen_determinant(v);
    if (determinant == 0) return;
    // The reciprocal with 24 fraction bits, cut to an integer and keeping the sign: a determinant
    // of 100 gives 167772. Multiplying by it replaces a division for each gradient.
    const i64 scale = 0x1000000 / determinant;
    const plane_numerators un = gradient_numerators(v, i64(v[1]->u) - v[0]->u, i64(v[2]->u) - v[0]->u);
    const plane_numerators vn = gradient_numerators(v, i64(v[1]->v) - v[0]->v, i64(v[2]->v) - v[0]->v);
    const u64 du_dx = u64(un.x) * u64(scale), du_dy = u64(un.y) * u64(scale);
    const u64 dv_dx = u64(vn.x) * u64(scale), dv_dy = u64(vn.y) * u64(scale);

    const u8 *texels = get_bitmap_row_address(source, 0, 0);
    const i64 stride = source->bytes_per_row;
    const i32 x0 = v[0]->x, y0 = v[0]->y;
    // With 24 fraction bits and a shift of 21 below, one unit of u is 8 texels: u = 3 is column
    // 24, and the texture repeats every 64 units.
    const u64 u0 = u64(i64(v[0]->u)) << 24, v0 = u64(i64(v[0]->v)) << 24;

    walk_triangle(destination, v, [&](i32 y, i32 x, i32 x_end) {
        // The texel index is taken from bits 21 to 29, so the low 32 bits of the wrapped sum are
        // enough.
        u32 u = u32(u0 + du_dx * u64(i64(x - x0)) + du_dy * u64(i64(y - y0)));
        u32 vv = u32(v0 + dv_dx * u64(i64(x - x0)) + dv_dy * u64(i64(y - y0)));
        const u32 u_step = u32(du_dx), v_step = u32(dv_dx);
        u16 *pixel = destination_row(destination, y) + x;
        for (i32 i = x; i < x_end; i++, pixel++, u += u_step, vv += v_step)
            shade_texel<MODE>(shader, texels[i64((vv >> 21) & 511) * stride + ((u >> 21) & 511)], pixel);
    });
}

// Slot 4: one colour, from the first vertex.
template <i32 MODE>
void draw_flat_triangle(bitmap *destination, const drawable *element)
{
    const software_triangle *triangle = reinterpret_cast<const software_triangle *>(element);
    const software_vertex *const *v = triangle->vertices;
    if (!v[0] || !v[1] || !v[2]) return;
    if (screen_determinant(v) == 0) return;
    const u16 *c = v[0]->color;
    // Packs 16-bit channels into the format: pure red becomes 0xFC00 in 1555, with the top bit
    // set, and 0xF800 in 565, where green keeps six bits.
    const u16 color = MODE == 0 ? u16(((c[0] >> 11) << 10) | ((c[1] >> 11) << 5) | (c[2] >> 11) | 0x8000)
                                : u16(((c[0] >> 11) << 11) | ((c[1] >> 10) << 5) | (c[2] >> 11));
    const u8 *transparency = nullptr;
    const u32 flags = triangle->header.flags;
    // With a shade of 0 and no transparent flag the table stays null, and the colour is written
    // without blending.
    if (triangle->shade != 0 || (flags & DRAWABLE_TRANSPARENT)) {
        transparency = rasterizer_lookups.get_transparency_table(flags & DRAWABLE_SECOND_TRANSPARENCY_TABLE ? 1 : 0);
        if (!transparency) return;
        transparency += (triangle->shade >> 12) * 1024;
    }
    walk_triangle(destination, v, [&](i32 y, i32 x, i32 x_end) {
        u16 *pixel = destination_row(destination, y) + x;
        for (i32 i = x; i < x_end; i++, pixel++)
            *pixel = transparency ? blend<MODE>(transparency, color, *pixel) : color;
    });
}

// ---------------------------------------------------------------- rectangles

inline i64 floor_divide(i64 a, i64 b)
{
    // Division in C++ drops the fraction towards zero, so a negative quotient with a remainder
    // goes down one more: -7 / 2 is -3 and becomes -4.
    i64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}
inline i64 ceiling_divide(i64 a, i64 b) { return -floor_divide(-a, b); }

inline i16 read_i16(const u8 *at)
{
    i16 value;
    std::memcpy(&value, at, 2);
    return value;
}

// Slot 3: a bitmap scaled into a rectangle, run-length rows or plain ones
// (a plain row is one span over the whole width).
template <i32 MODE>
void draw_scaled_rectangle(bitmap *destination, drawable *element)
{
    software_rectangle *rectangle = reinterpret_cast<software_rectangle *>(element);
    const i32 view_width = destination->width, view_height = destination->height;
    // Clipped in place, so the drawable keeps the changed rows after it has been drawn.
    if (rectangle->first_row < 0) rectangle->first_row = 0;
    if (rectangle->end_row > view_height) rectangle->end_row = i16(view_height);
    const i32 left = rectangle->left, top = rectangle->top, right = rectangle->right, bottom = rectangle->bottom;
    const i32 width = right - left, height = bottom - top;
    if (width < 1 || height < 1 || left >= view_width || right < 1) return;
    // Rows must lie both in the rectangle and in the drawable's own row window.
    const i32 first_row = top > rectangle->first_row ? top : rectangle->first_row;
    const i32 end_row = bottom < rectangle->end_row ? bottom : rectangle->end_row;
    if (first_row >= end_row) return;

    const bitmap *source = drawable_bitmap(rectangle->collection, rectangle->bitmap_index);
    if (!source || source->width < 1 || source->height < 1) return;
    const bool run_length = (source->flags & BITMAP_RUN_LENGTH) != 0;
    const i32 texel_bytes = source->flags & BITMAP_LEVEL_BITS ? 2 : 1;
    if (source->bits_per_pixel != texel_bytes * 8 || (1 << source->pixel_size_shift) != texel_bytes) return;
    // Run-length rows have no fixed width to compare; their own counts are checked row by row.
    if (!run_length && source->bytes_per_row < source->width * texel_bytes) return;
    texel_shader shader;
    if (!set_up_shader(&shader, source, rectangle->collection, rectangle->color_table, rectangle->shading,
            rectangle->header.flags, rectangle->shade))
        return;
    // Only the spans make pixels transparent here.
    shader.keep_index_0 = false;

    const i64 source_width = i64(source->width) << 16, source_height = i64(source->height) << 16;
    // Source units per screen pixel in 16.16: a 64-wide bitmap drawn 128 wide gives 32768, half a
    // texel.
    const i64 du = source_width / width, dv = source_height / height;
    // The column limits below divide by du, so it must not be 0.
    if (du < 1 || dv < 1) return;
    const bool mirror_x = (rectangle->header.flags & DRAWABLE_MIRROR_HORIZONTAL) != 0;
    const bool mirror_y = (rectangle->header.flags & DRAWABLE_MIRROR_VERTICAL) != 0;
    // Mirrored, the first column samples the last source column, not one past it.
    const i64 u_start = mirror_x ? source_width - 1 : 0;
    // Mirrored, v starts just before the end of the scaled source and steps back, so the first
    // screen row shows the last source row.
    i64 v = mirror_y ? dv * height - 1 : 0;
    const i64 v_step = mirror_y ? -dv : dv;
    // Skips the rows cut off at the top, keeping the sampling the same as for an unclipped
    // rectangle.
    v += i64(first_row - top) * v_step;
    const i32 clip_left = left > 0 ? left : 0, clip_right = right < view_width ? right : view_width;

    for (i32 y = first_row; y < end_row; y++, v += v_step) {
        const i64 source_row = v >> 16;
        if (source_row < 0 || source_row >= source->height) continue;
        const u8 *row = get_bitmap_row_address(source, 0, i32(source_row));
        i32 span_count = 1, pixel_count = source->width;
        const u8 *spans = nullptr, *pixels = row;
        if (run_length) {
            // A run-length row holds a 16-bit span count, a 16-bit pixel count, a pair of 16-bit
            // first and end columns per span, and then the pixels. With 2 spans the pixels start
            // at byte 4 + 8 = 12.
            span_count = read_i16(row);
            pixel_count = read_i16(row + 2);
            if (span_count < 0 || pixel_count < 0) continue;
            spans = row + 4;
            pixels = spans + 4 * span_count;
        }
        u16 *out = destination_row(destination, y);
        // Each span's pixels sit after those of the spans before it.
        i64 offset = 0;
        if (mirror_x) {
            offset = pixel_count;
            if (spans) {
                // Mirrored spans are taken from the last to the first, so the offset starts at the
                // sum of the lengths. Empty spans are left out here as in the loop below, or the
                // two would disagree.
                offset = 0;
                for (i32 j = 0; j < span_count; j++) {
                    const i32 f = read_i16(spans + 4 * j), e = read_i16(spans + 4 * j + 2);
                    if (e > f) offset += e - f;
                }
            }
        }
        for (i32 k = 0; k < span_count; k++) {
            const i32 s = mirror_x ? span_count - 1 - k : k;
            i32 first = 0, end = source->width;
            if (spans) first = read_i16(spans + 4 * s), end = read_i16(spans + 4 * s + 2);
            if (end <= first) continue;
            i64 span_offset = offset;
            // Mirrored, the length comes off before use; otherwise it is added after. Spans 2 to 5
            // and 8 to 10 have offsets 0 and 3 one way, and 3 and then 0 the other.
            if (mirror_x) span_offset = offset -= end - first;
            else offset += end - first;
            // A span that claims more pixels than the row holds is left out. The offset has
            // already moved past it, so later spans are still found.
            if (span_offset + (end - first) > pixel_count) continue;
            // Cuts the span to the bitmap's columns. first itself stays as it was, because the
            // pixel index below counts from it.
            const i32 first_sample = first < 0 ? 0 : first;
            const i32 end_sample = end > source->width ? source->width : end;
            if (first_sample >= end_sample) continue;
            const i64 a = i64(first_sample) << 16, b = i64(end_sample) << 16;
            i64 x, x_end;
            if (mirror_x) {
                // Finds the columns whose sample falls in the span. For an 8-wide bitmap drawn 16
                // wide from left = 10, du is 32768 and span 2 to 5 covers columns 16 to 21
                // mirrored, or 14 to 19 otherwise.
                x = left + floor_divide(u_start - b, du) + 1;
                x_end = left + floor_divide(u_start - a, du) + 1;
            } else {
                x = left + ceiling_divide(a - u_start, du);
                x_end = left + ceiling_divide(b - u_start, du);
            }
            if (x < clip_left) x = clip_left;
            if (x_end > clip_right) x_end = clip_right;
            for (i64 c = x; c < x_end; c++) {
                const i64 u = mirror_x ? u_start - (c - left) * du : u_start + (c - left) * du;
                // The stored pixels begin at the span's first column, so that column is taken off
                // the sampled one.
                const i64 index = span_offset + ((u >> 16) - first);
                u32 texel;
                if (texel_bytes == 1) {
                    texel = pixels[index];
                } else {
                    u16 wide;
                    std::memcpy(&wide, pixels + 2 * index, 2);
                    texel = wide;
                }
                shade_texel<MODE>(shader, texel, out + c);
            }
        }
    }
}

// ---------------------------------------------------------------- the walk

typedef void (*rasterizer_procedure)(bitmap *destination, drawable *element);

template <i32 MODE>
void slot_0(bitmap *d, drawable *e) { draw_textured_triangle<MODE>(d, e); }
template <i32 MODE>
void slot_1(bitmap *d, drawable *e) { draw_large_texture_triangle<MODE>(d, e); }
template <i32 MODE>
void slot_3(bitmap *d, drawable *e) { draw_scaled_rectangle<MODE>(d, e); }
template <i32 MODE>
void slot_4(bitmap *d, drawable *e) { draw_flat_triangle<MODE>(d, e); }

constexpr i32 RASTERIZER_SLOTS = 5;
// The row is the pixel format and the column comes from slot_of_kind. Slots 0 and 2 share one
// procedure. The two orders must be kept in step.
const rasterizer_procedure rasterizers[2][RASTERIZER_SLOTS] = {
    {slot_0<0>, slot_1<0>, slot_0<0>, slot_3<0>, slot_4<0>},
    {slot_0<1>, slot_1<1>, slot_0<1>, slot_3<1>, slot_4<1>},
};

// An unknown kind gives none, and the walk passes over it.
i32 slot_of_kind(u16 kind)
{
    switch (kind) {
    case DRAWABLE_TEXTURED_TRIANGLE: return 0;
    case DRAWABLE_LARGE_TEXTURE_TRIANGLE: return 1;
    case DRAWABLE_TEXTURED_TRIANGLE_2: return 2;
    case DRAWABLE_SCALED_RECTANGLE: return 3;
    case DRAWABLE_FLAT_TRIANGLE: return 4;
    default: return NONE;
    }
}

}  // namespace

void render_software_polygons(const render_view *view, const polygon_list *list)
{
    if (!view || !list || !view->destination) return;
    bitmap *destination = view->destination;
    const i16 mode = destination->pixel_format;
    // The format is used as an index into rasterizers, so others must be turned away first.
    if (mode != PIXEL_FORMAT_1555 && mode != PIXEL_FORMAT_565) return;
    // The spans write two bytes per pixel across the full width, so the rows must be plain and
    // long enough for that.
    if (destination->bits_per_pixel != 16 || (destination->flags & BITMAP_RUN_LENGTH) || destination->width < 1 ||
        destination->height < 1 || destination->bytes_per_row < destination->width * 2)
        return;
    const rasterizer_procedure *table = rasterizers[mode];
    // Each pass walks from the last drawable to the first.
    static const u32 pass_bits[3] = {DRAWABLE_FIRST_PASS, DRAWABLE_SECOND_PASS, 0};
    for (u32 bits : pass_bits) {
        for (drawable *element = list->last; element; element = element->previous) {
            const u32 flags = element->flags;
            if (flags & DRAWABLE_NOT_IN_SOFTWARE) continue;
            // The last pass takes the drawables with neither pass bit. One with both bits set is
            // drawn in each of the first two passes.
            const bool chosen =
                bits ? (flags & bits) != 0 : (flags & (DRAWABLE_FIRST_PASS | DRAWABLE_SECOND_PASS)) == 0;
            if (!chosen) continue;
            const i32 slot = slot_of_kind(element->kind);
            if (slot != NONE) table[slot](destination, element);
        }
    }
}
