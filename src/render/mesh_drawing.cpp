#include "render/mesh_drawing.h"

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "world/collections.h"
#include "render/frame.h"
#include "render/ground_shadow_decal.h"
#include "render/jpeg.h"
#include "render/local_light_drawing.h"
#include "render/mesh_decals.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "units/visibility.h"
#include "world/global_light.h"
#include "render/ground_sprites.h"
#include "world/local_lights.h"
#include "world/mesh.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "world/objects.h"
#include "world/skelmodel_instances.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr i32 TEXELS = SUBSECTION_TEXTURE_SIZE;
constexpr i32 MASK_BORDER = 8;  // cells of the fog masks beyond each side
constexpr u16 NO_MARK = 0xFFFF;

// A subsection's texture holds 126 texels across its 8192 world units and one
// more on each side, the neighbour's texel next to the edge: texel k stands
// for the world at the subsection's west (south) edge plus (k - 0.5) × 8192 /
// 126, and the edges are drawn between texels 0 and 1 and between 126 and 127.
// Filtering across an edge so blends the same two texels in both subsections
// and neighbours meet without a step, where an edge drawn on the texture's own
// edge would hold the last half texel flat and jump there by a whole texel's
// change. The stain grid has the same texels: texel k of subsection s is stain
// texel 126 s + k.
//
// Positions are texture texels of the subsection the entry is listed in; a
// mark that overlaps from a neighbour lies partly outside 0..127.
struct terrain_mark {
    i16 stack, texture;
    u8 rotation;
    i16 x, y;
    u16 next;
};

struct subsection_texture {
    bool base_copied;
    bool needs_composing;
    u8 changed[4];  // first x, end x, first y, end y; empty while first x is 128
    u32 fog_time;
    bool fog_read;
    u32 visible[32], explored[32], decorated[32];  // bit x of row y: cell (16 c - 8 + x, 16 r - 8 + y)
    u16 base[TEXELS * TEXELS];    // the base map alone, 5-6-5
    u16 pixels[TEXELS * TEXELS];  // composed, 5-6-5
};

// The drawing's side of each subsection (the object lists are the world's).
struct mesh_subsection {
    u16 visible_rows[SUBSECTION_CELLS];  // cells drawn this frame, bit x of row y
    bool drawn;
    u16 first_mark, last_mark;
    i32 base_texture;  // within the subsection's stack; NONE without textures
    subsection_texture *texture;  // made on first use
};

mesh_subsection subsections[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID];
i16 terrain_stack = NONE;  // NONE while the map has no usable textures
terrain_mark marks[MAXIMUM_TERRAIN_MARKS];
i32 mark_count = 0;
u8 jpeg_scratch[TEXELS * TEXELS * 4];

}  // namespace

static void forget_drawing_state();
static void trees_stale(i32 column, i32 row);

bool subsection_cell_is_visible(i32 cell_x, i32 cell_y)
{
    if (cell_x < 0 || cell_y < 0) return false;
    const i32 column = cell_x / SUBSECTION_CELLS, row = cell_y / SUBSECTION_CELLS;
    if (column >= get_subsection_grid_width() || row >= get_subsection_grid_height()) return false;
    const mesh_subsection &subsection = subsections[row][column];
    return subsection.drawn &&
           (subsection.visible_rows[cell_y % SUBSECTION_CELLS] >> (cell_x % SUBSECTION_CELLS) & 1) != 0;
}

// ---------------------------------------------------------------- textures

static u16 rgb_to_565(u32 red, u32 green, u32 blue)
{
    return u16((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

static void dispose_subsection_textures()
{
    forget_drawing_state();
    for (auto &row : subsections)
        for (mesh_subsection &subsection : row) {
            if (subsection.texture) dispose_pointer(subsection.texture);
            subsection.texture = nullptr;
            subsection.base_texture = NONE;
        }
    terrain_stack = NONE;
}

// The base map of a subsection must be 24-bit and exactly the texture's size,
// raw or JPEG, so composing never reads or writes past either.
void reset_mesh_drawing()
{
    dispose_subsection_textures();
    for (auto &row : subsections)
        for (mesh_subsection &subsection : row) {
            subsection = {};
            subsection.first_mark = subsection.last_mark = NO_MARK;
            subsection.base_texture = NONE;
        }
    mark_count = 0;
}

void dispose_mesh_drawing()
{
    dispose_subsection_textures();
    mark_count = 0;
}

static bool base_map_fits(const texture_header &header, const u8 *pixels)
{
    if (header.channels != 3 || header.width != TEXELS || header.height != TEXELS) return false;
    if (header.encoding != TEXTURE_ENCODING_JPEG) return header.size >= u32(TEXELS * TEXELS * 3);
    i32 width = 0, height = 0;
    return header.size <= 0x7FFFFFFF && get_jpeg_dimensions(pixels, i32(header.size), &width, &height) &&
           width == TEXELS && height == TEXELS;
}

bool build_subsection_textures()
{
    const mesh_header *header = get_mesh_header();
    if (!header || header->texture_stack_index == 0xFFFF) return true;
    const i16 stack = i16(header->texture_stack_index);
    const i32 count = get_texture_stack_count(stack), product = get_subsection_grid_width() * get_subsection_grid_height();
    if (count != product) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "%d textures for map with %d x %d == %d subsections",
            count, get_subsection_grid_width(), get_subsection_grid_height(), product);
        return false;
    }
    u32 size = 0;
    const void *data = get_texture_stack_data(stack, &size);
    for (i32 row = 0; row < get_subsection_grid_height(); row++)
        for (i32 column = 0; column < get_subsection_grid_width(); column++) {
            mesh_subsection &subsection = subsections[row][column];
            texture_header texture;
            const u8 *pixels = nullptr;
            i32 t = 0;
            for (; data && (pixels = find_stack_texture(data, size, row * get_subsection_grid_width() + column, t, &texture)); t++)
                if (texture.channels == 3) break;
            if (!pixels || !base_map_fits(texture, pixels)) {
                report_error(error_data_mismatch, __FILE__, __LINE__, "no base colormap for mesh subsection %d, %d",
                    column, row);
                dispose_subsection_textures();
                return false;
            }
            subsection.base_texture = t;
        }
    terrain_stack = stack;
    return true;
}

static bool copy_base_map(i32 column, i32 row, subsection_texture *texture)
{
    u32 size = 0;
    const void *data = get_texture_stack_data(terrain_stack, &size);
    texture_header header;
    const u8 *pixels = find_stack_texture(data, size, row * get_subsection_grid_width() + column,
        subsections[row][column].base_texture, &header);
    if (!pixels) return false;
    if (header.encoding == TEXTURE_ENCODING_JPEG) {
        if (!decompress_jpeg(jpeg_scratch, pixels, i32(header.size), TEXELS, TEXELS, 3, true)) return false;
        pixels = jpeg_scratch;
    }
    // The stored rows run right to left.
    for (i32 y = 0; y < TEXELS; y++)
        for (i32 x = 0; x < TEXELS; x++) {
            const u8 *rgb = pixels + (y * TEXELS + x) * 3;
            texture->base[y * TEXELS + (TEXELS - 1 - x)] = rgb_to_565(rgb[0], rgb[1], rgb[2]);
        }
    return true;
}

// Fog: which cells of the subsection (and its border) show marks and stain.
static bool mask_bit(const u32 *mask, i32 cell_x, i32 cell_y)
{
    const i32 x = cell_x + MASK_BORDER, y = cell_y + MASK_BORDER;
    return x >= 0 && y >= 0 && x < 32 && y < 32 && (mask[y] >> x & 1);
}

static void set_mask_bit(u32 *mask, i32 cell_x, i32 cell_y)
{
    const i32 x = cell_x + MASK_BORDER, y = cell_y + MASK_BORDER;
    if (x >= 0 && y >= 0 && x < 32 && y < 32) mask[y] |= 1u << x;
}

static bool fog_applies()
{
    return game_globals && game_globals->game_kind == game_kind_network;
}

// Returns whether a cell that carries marks or stain changed its fog.
static bool read_fog_masks(i32 column, i32 row, subsection_texture *texture)
{
    if (!fog_applies()) {
        const bool changed = texture->fog_read && (texture->visible[0] != 0xFFFFFFFFu || texture->explored[0] != 0xFFFFFFFFu);
        for (i32 y = 0; y < 32; y++) texture->visible[y] = texture->explored[y] = 0xFFFFFFFFu;
        texture->fog_read = true;
        return changed;
    }
    const u32 time = get_visibility_publication_time();
    if (texture->fog_read && texture->fog_time == time) return false;
    bool changed = false;
    for (i32 y = 0; y < 32; y++) {
        u32 visible = 0, explored = 0;
        for (i32 x = 0; x < 32; x++) {
            const i32 cell_x = column * SUBSECTION_CELLS - MASK_BORDER + x, cell_y = row * SUBSECTION_CELLS - MASK_BORDER + y;
            const u8 now = get_cell_visibility(cell_x, cell_y);
            if (now) visible |= 1u << x;
            if (now || get_cell_explored(cell_x, cell_y)) explored |= 1u << x;
        }
        if (((visible ^ texture->visible[y]) | (explored ^ texture->explored[y])) & texture->decorated[y]) changed = true;
        texture->visible[y] = visible;
        texture->explored[y] = explored;
    }
    texture->fog_time = time;
    texture->fog_read = true;
    return changed;
}

// The cell, from the subsection's first, under the middle of texture texel k
// (0..127): floor((k - 0.5) × 16 / 126).
static i32 cell_of_texel(i32 k)
{
    return (8 * k + 59) / 63 - 1;
}

// Rounds toward minus infinity, for texels west or south of the map's first.
static i32 floor_divide(i32 a, i32 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct texel_rectangle {
    i32 left, right, top, bottom;  // right and bottom excluded
};

// Where a mark lands in its subsection's texture, and its texels.
struct placed_mark {
    texture_header header;
    const u8 *pixels;
    i32 left, top, width, height;  // as rotated
};

static bool place_mark(const terrain_mark &mark, placed_mark *placed)
{
    u32 size = 0;
    const void *data = get_texture_stack_data(mark.stack, &size);
    placed->pixels = find_stack_texture(data, size, mark.texture, 0, &placed->header);
    const texture_header &header = placed->header;
    if (!placed->pixels || header.width == 0 || header.height == 0 || header.width > 64 || header.height > 64 ||
        header.channels < 1 || header.channels > 4)
        return false;
    if (header.encoding == TEXTURE_ENCODING_JPEG) {
        if (header.channels == 2 || header.size > 0x7FFFFFFF ||
            !decompress_jpeg(jpeg_scratch, placed->pixels, i32(header.size), header.width, header.height,
                header.channels, true))
            return false;
        placed->pixels = jpeg_scratch;
    } else if (header.size < u32(header.width) * header.height * header.channels) {
        return false;
    }
    const bool swap = mark.rotation & 1;
    placed->width = swap ? header.height : header.width;
    placed->height = swap ? header.width : header.height;
    placed->left = mark.x - placed->width / 2;
    placed->top = mark.y - placed->height / 2;
    return true;
}

static void stamp_mark(const terrain_mark &mark, subsection_texture *texture, const texel_rectangle &within)
{
    placed_mark placed;
    if (!place_mark(mark, &placed)) return;
    const texture_header &header = placed.header;
    const i32 x0 = placed.left > within.left ? placed.left : within.left;
    const i32 y0 = placed.top > within.top ? placed.top : within.top;
    const i32 x1 = placed.left + placed.width < within.right ? placed.left + placed.width : within.right;
    const i32 y1 = placed.top + placed.height < within.bottom ? placed.top + placed.height : within.bottom;
    for (i32 y = y0; y < y1; y++)
        for (i32 x = x0; x < x1; x++) {
            const i32 cell_x = cell_of_texel(x), cell_y = cell_of_texel(y);
            const bool visible = mask_bit(texture->visible, cell_x, cell_y);
            if (!visible && !mask_bit(texture->explored, cell_x, cell_y)) continue;
            i32 sx = x - placed.left, sy = y - placed.top;
            if (mark.rotation & 1) {
                const i32 t = sx;
                sx = sy;
                sy = t;
            }
            if (mark.rotation & 2) sx = header.width - 1 - sx;
            if (mark.rotation & 4) sy = header.height - 1 - sy;
            const u8 *source = placed.pixels + (sy * header.width + sx) * header.channels;
            u32 red, green, blue, alpha;
            switch (header.channels) {
            case 1: red = green = blue = 0, alpha = source[0]; break;
            case 2: red = green = blue = source[0], alpha = source[1]; break;
            case 3: red = source[0], green = source[1], blue = source[2], alpha = 255; break;
            default: red = source[0], green = source[1], blue = source[2], alpha = source[3]; break;
            }
            const u32 a = visible ? (alpha + 4) >> 3 : (alpha + 4) >> 4;
            if (a == 0) continue;
            u16 &texel = texture->pixels[y * TEXELS + x];
            const u32 r5 = ((texel >> 11) * (32 - a) + (red >> 3) * a) >> 5;
            const u32 g6 = (((texel >> 5) & 63) * (32 - a) + (green >> 2) * a) >> 5;
            const u32 b5 = ((texel & 31) * (32 - a) + (blue >> 3) * a) >> 5;
            texel = u16(r5 << 11 | g6 << 5 | b5);
            set_mask_bit(texture->decorated, cell_x, cell_y);
        }
}

// The stain texel under texture texel k of subsection number s along an axis.
static i32 stain_texel_of(i32 s, i32 k)
{
    return 126 * s + k;
}

static void compose_stains(i32 column, i32 row, subsection_texture *texture, const texel_rectangle &within)
{
    for (i32 y = within.top; y < within.bottom; y++) {
        const i32 ty = stain_texel_of(row, y);
        const i32 cell_y = cell_of_texel(y);
        stain_block *block = nullptr;
        i32 block_x = -1;
        for (i32 x = within.left; x < within.right; x++) {
            const i32 tx = stain_texel_of(column, x);
            if ((tx >> 4) != block_x) {
                block_x = tx >> 4;
                block = get_stain_block(block_x, ty >> 4, false);
            }
            if (!block) continue;
            const stain_texel &stain = block->texels[(ty & 15) * 16 + (tx & 15)];
            if (stain.amount < 256) continue;
            const i32 cell_x = cell_of_texel(x);
            const bool visible = mask_bit(texture->visible, cell_x, cell_y);
            if (!visible && !mask_bit(texture->explored, cell_x, cell_y)) continue;
            u32 amount = stain.amount, red = stain.red, green = stain.green, blue = stain.blue;
            if (!visible) amount >>= 1, red >>= 1, green >>= 1, blue >>= 1;
            if (amount < 256) continue;
            const u64 scale = 0x3FFF0000u / amount;
            const u32 r = u32(red * scale >> 22), g = u32(green * scale >> 22), b = u32(blue * scale >> 22);
            const u16 colour = rgb_to_565(r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b);
            u16 &texel = texture->pixels[y * TEXELS + x];
            if (amount < 16384) {
                const u32 w = (16640 - amount) >> 9;
                const u32 r5 = ((texel >> 11) * w + (colour >> 11) * (32 - w)) >> 5;
                const u32 g6 = (((texel >> 5) & 63) * w + ((colour >> 5) & 63) * (32 - w)) >> 5;
                const u32 b5 = ((texel & 31) * w + (colour & 31) * (32 - w)) >> 5;
                texel = u16(r5 << 11 | g6 << 5 | b5);
            } else {
                texel = colour;
            }
            set_mask_bit(texture->decorated, cell_x, cell_y);
        }
    }
}

// Base, then marks, then stains, over the rectangle.
static void compose_rectangle(i32 column, i32 row, subsection_texture *texture, const texel_rectangle &within)
{
    for (i32 y = within.top; y < within.bottom; y++)
        std::memcpy(texture->pixels + y * TEXELS + within.left, texture->base + y * TEXELS + within.left,
            std::size_t(within.right - within.left) * sizeof(u16));
    for (u16 m = subsections[row][column].first_mark; m != NO_MARK; m = marks[m].next)
        stamp_mark(marks[m], texture, within);
    compose_stains(column, row, texture, within);
}

static void widen_changed(subsection_texture *texture, i32 left, i32 right, i32 top, i32 bottom)
{
    auto clamp = [](i32 v) { return v < 0 ? 0 : v > TEXELS ? TEXELS : v; };
    left = clamp(left), right = clamp(right), top = clamp(top), bottom = clamp(bottom);
    if (left >= right || top >= bottom) return;
    u8 *r = texture->changed;
    if (r[0] >= r[1]) {
        r[0] = u8(left), r[1] = u8(right), r[2] = u8(top), r[3] = u8(bottom);
        return;
    }
    if (left < r[0]) r[0] = u8(left);
    if (right > r[1]) r[1] = u8(right);
    if (top < r[2]) r[2] = u8(top);
    if (bottom > r[3]) r[3] = u8(bottom);
}

const u16 *get_subsection_texture(i32 column, i32 row, u8 composed[4])
{
    if (composed) composed[0] = TEXELS, composed[1] = composed[2] = composed[3] = 0;
    if (terrain_stack == NONE || column < 0 || row < 0 || column >= get_subsection_grid_width() || row >= get_subsection_grid_height()) return nullptr;
    mesh_subsection &subsection = subsections[row][column];
    if (!subsection.texture) {
        subsection.texture = static_cast<subsection_texture *>(allocate_pointer(sizeof(subsection_texture)));
        if (!subsection.texture) return nullptr;
        std::memset(subsection.texture, 0, sizeof(subsection_texture));
        subsection.texture->changed[0] = TEXELS;
    }
    subsection_texture *texture = subsection.texture;
    const bool fog_changed = read_fog_masks(column, row, texture);
    texel_rectangle rectangle = {texture->changed[0], texture->changed[1], texture->changed[2], texture->changed[3]};
    if (!texture->base_copied || texture->needs_composing || fog_changed) {
        if (!copy_base_map(column, row, texture)) std::memset(texture->base, 0, sizeof(texture->base));
        texture->base_copied = true;
        std::memset(texture->decorated, 0, sizeof(texture->decorated));
        rectangle = {0, TEXELS, 0, TEXELS};
    } else if (rectangle.left < rectangle.right) {
        // Uploads go by pairs of texels.
        rectangle.left &= ~1;
        rectangle.right = (rectangle.right + 1) & ~1;
        rectangle.top &= ~1;
        rectangle.bottom = (rectangle.bottom + 1) & ~1;
    }
    if (rectangle.left < rectangle.right && rectangle.top < rectangle.bottom) {
        compose_rectangle(column, row, texture, rectangle);
        if (composed)
            composed[0] = u8(rectangle.left), composed[1] = u8(rectangle.right), composed[2] = u8(rectangle.top),
            composed[3] = u8(rectangle.bottom);
    }
    texture->needs_composing = false;
    texture->changed[0] = TEXELS;
    texture->changed[1] = texture->changed[2] = texture->changed[3] = 0;
    return texture->pixels;
}

bool subsection_texture_is_composed(i32 column, i32 row)
{
    if (column < 0 || row < 0 || column >= get_subsection_grid_width() || row >= get_subsection_grid_height()) return false;
    const subsection_texture *texture = subsections[row][column].texture;
    return texture && texture->base_copied;
}

void mark_subsection_for_retexture(i16 subsection)
{
    if (subsection < 0 || get_subsection_grid_width() <= 0 || subsection >= get_subsection_grid_width() * get_subsection_grid_height()) return;
    subsection_texture *texture = subsections[subsection / get_subsection_grid_width()][subsection % get_subsection_grid_width()].texture;
    if (texture) texture->needs_composing = true;
    // What re-textures a subsection has moved its ground: its trees follow.
    trees_stale(subsection % get_subsection_grid_width(), subsection / get_subsection_grid_width());
}

void widen_subsection_textures_for_stain(i32 left, i32 top, i32 right, i32 bottom)
{
    if (terrain_stack == NONE || left >= right || top >= bottom) return;
    // Texture texel k reads stain texel 126 s + k: a stain texel next to an
    // edge shows in both subsections.
    for (i32 row = 0; row < get_subsection_grid_height(); row++) {
        const i32 top_local = top - 126 * row, bottom_local = bottom - 126 * row;
        if (bottom_local <= 0 || top_local >= TEXELS) continue;
        for (i32 column = 0; column < get_subsection_grid_width(); column++) {
            const i32 left_local = left - 126 * column, right_local = right - 126 * column;
            if (right_local <= 0 || left_local >= TEXELS) continue;
            subsection_texture *texture = subsections[row][column].texture;
            if (!texture || !texture->base_copied) continue;
            widen_changed(texture, left_local, right_local, top_local, bottom_local);
        }
    }
}

i32 get_terrain_mark_count() { return mark_count; }

void add_terrain_mark(i16 texture_stack, i16 texture, u8 rotation, const world_point3d &point)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (get_subsection_grid_width() <= 0 || point.x < 0 || point.y < 0 || (point.x >> 9) >= width || (point.y >> 9) >= height) return;
    const mesh_cell *cell = get_mesh_cell(point.x >> 9, point.y >> 9);
    if (!cell) return;
    if (cell->flags & CELL_MEDIA_BITS) {
        const i32 level_surface = cell->level >= 0 ? cell->height + cell->level + 1 : cell->height;
        if (cell->media_height >= level_surface) return;
    }
    terrain_mark mark = {texture_stack, texture, u8(rotation & 7), 0, 0, NO_MARK};
    placed_mark placed;
    if (!place_mark(mark, &placed)) return;  // also: wider than 4096 world units
    // Texels of the whole map, as of the stain grid: texel t of the map is
    // texel t - 126 s of subsection s, and covers the world from (t - 1) × 8192
    // / 126 on.
    const i32 x = ((point.x * 126) >> 13) + 1, y = ((point.y * 126) >> 13) + 1;
    const i32 left = x - placed.width / 2, top = y - placed.height / 2;
    // Every subsection whose 128 texels (its 126 and its borders) the mark overlaps.
    const i32 c0 = floor_divide(left - TEXELS, 126) + 1, c1 = floor_divide(left + placed.width - 1, 126);
    const i32 r0 = floor_divide(top - TEXELS, 126) + 1, r1 = floor_divide(top + placed.height - 1, 126);
    for (i32 row = r0 < 0 ? 0 : r0; row <= r1 && row < get_subsection_grid_height(); row++)
        for (i32 column = c0 < 0 ? 0 : c0; column <= c1 && column < get_subsection_grid_width(); column++) {
            if (mark_count >= MAXIMUM_TERRAIN_MARKS) return;
            mesh_subsection &subsection = subsections[row][column];
            const u16 index = u16(mark_count++);
            mark.x = i16(x - column * 126);
            mark.y = i16(y - row * 126);
            marks[index] = mark;
            if (subsection.last_mark == NO_MARK) subsection.first_mark = index;
            else marks[subsection.last_mark].next = index;
            subsection.last_mark = index;
            if (subsection.texture && subsection.texture->base_copied)
                widen_changed(subsection.texture, mark.x - placed.width / 2, mark.x - placed.width / 2 + placed.width,
                    mark.y - placed.height / 2, mark.y - placed.height / 2 + placed.height);
        }
}

// ---------------------------------------------------------------- drawing
//
// Everything below is the renderer's: it reads the mesh, the textures and the
// lights, and writes only its own trees, slots and textures.

namespace {

constexpr i32 DRAW_SLOTS = 20;
constexpr i32 SLOT_VERTICES = (SUBSECTION_CELLS + 1) * (SUBSECTION_CELLS + 1);  // 289
constexpr i32 SLOT_INDICES = SUBSECTION_CELLS * SUBSECTION_CELLS * 6;
constexpr i32 TREE_NODES = 85;     // 16 × 16 cells split down to 2 × 2: 1 + 4 + 16 + 64
constexpr i32 MAXIMUM_DETAIL_TEXTURES = 16;
constexpr i32 SLOT_LIGHTS = 8;     // lights that may colour one subsection

// A box of cells of one subsection (first x, first y, end x, end y, local
// cells) with the lowest and highest height over their corners.
struct tree_node {
    u8 x0, y0, x1, y1;
    i16 low, high;
    u8 child_count;
    u8 children[4];
};

struct subsection_tree {
    u8 count;      // nodes; the root is node 0 when there is one
    tree_node nodes[TREE_NODES];
};

struct subsection_trees {
    subsection_tree ground, media;
    bool built;
    bool has_media;
};

struct draw_slot {
    i32 subsection;        // row × grid width + column; -1 empty
    u32 filled_frame;
    f32 vertices[SLOT_VERTICES * 3];
    f32 media_vertices[SLOT_VERTICES * 3];
    u32 colors[SLOT_VERTICES];
    u16 indices[SLOT_INDICES];
    i32 index_count;
    // The cells no ground shadow touches come first in indices, then the
    // shadowed ones; valid while split_frame is the frame the slot was filled.
    i32 unshadowed_index_count;
    u32 split_frame;
    u16 media_indices[SLOT_INDICES];
    i32 media_index_count;
};

subsection_trees trees[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID];
opengl_texture *gl_textures[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID];
opengl_texture *detail_textures[MAXIMUM_DETAIL_TEXTURES];
i32 detail_texture_count = 0;
draw_slot slots[DRAW_SLOTS];
// A slot for every subsection of the map, taken at the map's first drawn
// frame: each visible subsection is then filled once a frame, however many
// passes draw it. Lighting its vertices is most of the terrain's own time, and
// a wide view holds far more subsections than the twenty fixed slots, which
// every pass would fill again. Without the memory the fixed slots serve.
draw_slot *map_slots = nullptr;
i32 map_slot_count = 0;
i32 visible[MAXIMUM_SUBSECTION_GRID * MAXIMUM_SUBSECTION_GRID];  // nearest first
i32 visible_count = 0;
u32 frame_serial = 0;
// The cells under this frame's ground shadows, a row mask per subsection row,
// widened by a cell so that the shadow's edge pixels always fall in them.
u16 shadowed_rows[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID][SUBSECTION_CELLS];
f32 texture_coordinates[SLOT_VERTICES * 2];  // the same for every subsection
f32 detail_coordinates[SLOT_VERTICES * 2];
u32 media_colors[SLOT_VERTICES];
bool coordinates_made = false;
bool detail_textures_tried = false;
bool detail_fold_allowed = true;
// This frame's lighting pass multiplies in the detail of the cells it textures.
bool detail_folded = false;
// This frame's unshadowed ground is drawn by the lighting pass alone.
bool merge_even_ground = false;

// The surface a vertex stands on: the level when the cell has one.
i32 level_surface(const mesh_cell &cell)
{
    return cell.level >= 0 ? i32(cell.height) + cell.level + 1 : cell.height;
}

bool cell_drawn(i32 x, i32 y, bool media)
{
    // A cell spans to the next vertex along both axes, which must lie on the map.
    if (x + 1 >= get_mesh_width() || y + 1 >= get_mesh_height()) return false;
    const mesh_cell *cell = get_mesh_cell(x, y);
    if (!cell || (cell->flags & CELL_KILLED)) return false;
    return !media || (cell->flags & CELL_MEDIA_BITS);
}

// The liquid surface at a vertex: its own cell's, or where that cell is dry,
// the highest of the liquid cells that share the vertex, so that a single
// liquid cell lies flat.
bool media_surface_at(i32 x, i32 y, i32 *surface)
{
    const mesh_cell *cell = get_mesh_cell(x, y);
    if (cell && (cell->flags & CELL_MEDIA_BITS)) {
        *surface = cell->media_height;
        return true;
    }
    bool found = false;
    for (i32 dy = -1; dy <= 0; dy++)
        for (i32 dx = -1; dx <= 0; dx++) {
            const mesh_cell *near = get_mesh_cell(x + dx, y + dy);
            if (!near || !(near->flags & CELL_MEDIA_BITS)) continue;
            if (!found || near->media_height > *surface) *surface = near->media_height;
            found = true;
        }
    return found;
}

// Lowest and highest heights of the cells' corners in the box; false when
// the box holds no drawn cell.
bool box_heights(i32 column, i32 row, i32 x0, i32 y0, i32 x1, i32 y1, bool media, i16 *low, i16 *high)
{
    i32 lo = 0x7FFFFFFF, hi = -0x7FFFFFFF;
    for (i32 y = y0; y < y1; y++)
        for (i32 x = x0; x < x1; x++) {
            const i32 cx = column * SUBSECTION_CELLS + x, cy = row * SUBSECTION_CELLS + y;
            if (!cell_drawn(cx, cy, media)) continue;
            for (i32 corner = 0; corner < 4; corner++) {
                const i32 vx = cx + (corner & 1), vy = cy + (corner >> 1);
                i32 h = 0;
                if (media) {
                    if (!media_surface_at(vx, vy, &h)) continue;
                } else {
                    const mesh_cell *cell = get_mesh_cell(vx, vy);
                    if (!cell) continue;
                    h = level_surface(*cell);
                }
                if (h < lo) lo = h;
                if (h > hi) hi = h;
            }
        }
    if (lo > hi) return false;
    *low = i16(lo < -32768 ? -32768 : lo);
    *high = i16(hi > 32767 ? 32767 : hi);
    return true;
}

// Leaves of 2 × 2 cells read the cells; every other node takes its heights
// from its children, so a tree costs a few reads per cell.
i32 build_node(subsection_tree &tree, i32 column, i32 row, i32 x0, i32 y0, i32 x1, i32 y1, bool media)
{
    if (tree.count >= TREE_NODES) return -1;
    if (x1 - x0 <= 2 && y1 - y0 <= 2) {
        i16 low, high;
        if (!box_heights(column, row, x0, y0, x1, y1, media, &low, &high)) return -1;
        tree.nodes[tree.count] = {u8(x0), u8(y0), u8(x1), u8(y1), low, high, 0, {}};
        return tree.count++;
    }
    const i32 index = tree.count++;
    tree_node node = {u8(x0), u8(y0), u8(x1), u8(y1), 32767, -32768, 0, {}};
    const i32 mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    const i32 boxes[4][4] = {{x0, y0, mx, my}, {mx, y0, x1, my}, {x0, my, mx, y1}, {mx, my, x1, y1}};
    for (const auto &box : boxes) {
        if (box[0] >= box[2] || box[1] >= box[3]) continue;
        const i32 child = build_node(tree, column, row, box[0], box[1], box[2], box[3], media);
        if (child < 0) continue;
        node.children[node.child_count++] = u8(child);
        if (tree.nodes[child].low < node.low) node.low = tree.nodes[child].low;
        if (tree.nodes[child].high > node.high) node.high = tree.nodes[child].high;
    }
    if (node.child_count == 0) {
        tree.count--;  // nothing was added after it
        return -1;
    }
    tree.nodes[index] = node;
    return index;
}

void build_trees(i32 column, i32 row)
{
    subsection_trees &t = trees[row][column];
    t.ground.count = t.media.count = 0;
    build_node(t.ground, column, row, 0, 0, SUBSECTION_CELLS, SUBSECTION_CELLS, false);
    build_node(t.media, column, row, 0, 0, SUBSECTION_CELLS, SUBSECTION_CELLS, true);
    t.has_media = t.media.count > 0;
    t.built = true;
    // The subsection's tufts come with it: the same ones every time it is built.
    clear_ground_sprites(column, row);
    populate_ground_sprites(column, row);
}

// Where a node's bounding sphere lies against a plane: 1 outside, -1 wholly
// inside, 0 across. Exactly one radius out still counts as across.
i32 node_side(const tree_node &node, i32 column, i32 row, const clipping_plane &plane)
{
    const i64 x0 = (i64(column) * SUBSECTION_CELLS + node.x0) * MESH_CELL_SIZE;
    const i64 y0 = (i64(row) * SUBSECTION_CELLS + node.y0) * MESH_CELL_SIZE;
    const i64 dx = i64(node.x1 - node.x0) * MESH_CELL_SIZE, dy = i64(node.y1 - node.y0) * MESH_CELL_SIZE;
    const i64 dz = i64(node.high) - node.low;
    const i64 cx = x0 + dx / 2, cy = y0 + dy / 2, cz = i64(node.low) + dz / 2;
    const i64 radius = i64(isqrt64(u64(dx * dx + dy * dy + dz * dz))) / 2 + 1;
    const i64 outside = (plane.d - plane.a * cx - plane.b * cy - plane.c * cz) >> 11;
    if (outside > radius) return 1;
    if (outside < -radius) return -1;
    return 0;
}

void mark_node_cells(mesh_subsection &subsection, const tree_node &node, i32 column, i32 row)
{
    for (i32 y = node.y0; y < node.y1; y++)
        for (i32 x = node.x0; x < node.x1; x++)
            if (cell_drawn(column * SUBSECTION_CELLS + x, row * SUBSECTION_CELLS + y, false))
                subsection.visible_rows[y] |= u16(1u << x);
}

void walk_node(const subsection_tree &tree, i32 index, u32 planes, const render_view &view,
    mesh_subsection &subsection, i32 column, i32 row)
{
    const tree_node &node = tree.nodes[index];
    u32 across = 0;
    for (i32 p = 0; p < 6; p++) {
        if (!(planes >> p & 1)) continue;
        const i32 side = node_side(node, column, row, view.planes[p]);
        if (side > 0) return;
        if (side == 0) across |= 1u << p;
    }
    if (!across || node.child_count == 0) {
        mark_node_cells(subsection, node, column, row);
        return;
    }
    for (i32 c = 0; c < node.child_count; c++) walk_node(tree, node.children[c], across, view, subsection, column, row);
}

u32 saturating_add(u32 a, u32 b)
{
    u32 out = 0;
    for (i32 shift = 0; shift < 24; shift += 8) {
        const u32 channel = ((a >> shift) & 255) + ((b >> shift) & 255);
        out |= (channel > 255 ? 255u : channel) << shift;
    }
    return out;
}

u32 ramp_entry(const u32 *ramp, f32 index)
{
    if (!ramp || !(index > 0.0f)) return ramp ? ramp[0] : 0;
    const i32 i = index >= 64.0f ? 64 : i32(index);
    return ramp[i];
}

// A vertex's colour from the global light: ambient by how much the surface
// faces up, then the two lights by how squarely they meet it. The normal
// points into the ground, as the light vectors travel.
u32 global_light_color(const f32 normal[3])
{
    const f32 *v1 = get_global_light_vector(), *v2 = get_global_light_second_vector();
    u32 color = ramp_entry(get_global_light_ramp(0), 31.9f - 31.9f * normal[2]);
    if (v1) color = saturating_add(color, ramp_entry(get_global_light_ramp(1), v1[0] * normal[0] + v1[1] * normal[1] + v1[2] * normal[2]));
    if (v2) color = saturating_add(color, ramp_entry(get_global_light_ramp(2), v2[0] * normal[0] + v2[1] * normal[1] + v2[2] * normal[2]));
    return color;
}

u32 local_light_color(u32 color, const applied_local_light &light, const f32 vertex[3], const f32 normal[3])
{
    const f32 d[3] = {vertex[0] - light.position[0], vertex[1] - light.position[1], vertex[2] - light.position[2]};
    const f32 squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const f32 a = light.near_index - light.falloff * squared;
    if (!(a > 0.0f)) return color;
    const f32 length = std::sqrt(squared);
    // A light in the surface itself meets it squarely.
    const f32 facing = length > 0.0f ? (normal[0] * d[0] + normal[1] * d[1] + normal[2] * d[2]) / length : 1.0f;
    if (!(facing > 0.0f)) return color;
    const f32 index = a * facing + 0.5f;
    return saturating_add(color, light.ramp[index >= 64.0f ? 64 : i32(index)]);
}

void make_coordinates()
{
    if (coordinates_made) return;
    for (i32 y = 0; y <= SUBSECTION_CELLS; y++)
        for (i32 x = 0; x <= SUBSECTION_CELLS; x++) {
            const i32 v = y * (SUBSECTION_CELLS + 1) + x;
            // The subsection's edges lie between texels 0 and 1 and between 126
            // and 127 (see the textures above): (1 + 126 x / 16) / 128, exact.
            texture_coordinates[v * 2] = f32(8 + 63 * x) / 1024.0f;
            texture_coordinates[v * 2 + 1] = f32(8 + 63 * y) / 1024.0f;
            detail_coordinates[v * 2] = f32(x);
            detail_coordinates[v * 2 + 1] = f32(y);
        }
    coordinates_made = true;
}

// Two triangles a cell, split along the terrain's own diagonal.
i32 cell_indices(u16 *out, i32 x, i32 y)
{
    const u16 stride = SUBSECTION_CELLS + 1;
    const u16 a = u16(y * stride + x), b = u16(a + 1), c = u16(a + stride), d = u16(c + 1);
    const i32 cx = x, cy = y;
    if (((cx ^ cy) & 1) == 0) {
        const u16 triangles[6] = {a, b, d, a, d, c};
        std::memcpy(out, triangles, sizeof(triangles));
    } else {
        const u16 triangles[6] = {a, b, c, b, d, c};
        std::memcpy(out, triangles, sizeof(triangles));
    }
    return 6;
}

void fill_slot(draw_slot &slot, i32 subsection)
{
    if (slot.subsection == subsection && slot.filled_frame == frame_serial) return;
    slot.subsection = subsection;
    slot.filled_frame = frame_serial;
    const i32 column = subsection % get_subsection_grid_width(), row = subsection / get_subsection_grid_width();
    const mesh_subsection &s = subsections[row][column];
    const i32 width = get_mesh_width(), height = get_mesh_height();

    // The lights near the subsection's middle that reach any of it.
    const world_point3d middle = {(column * SUBSECTION_CELLS + SUBSECTION_CELLS / 2) * MESH_CELL_SIZE,
        (row * SUBSECTION_CELLS + SUBSECTION_CELLS / 2) * MESH_CELL_SIZE, 0};
    i16 found[SLOT_LIGHTS];
    const i32 half_diagonal = 5793;  // world units from the middle to a corner
    const i32 light_count = find_local_lights_at_point(&middle, half_diagonal, found, SLOT_LIGHTS);

    for (i32 y = 0; y <= SUBSECTION_CELLS; y++)
        for (i32 x = 0; x <= SUBSECTION_CELLS; x++) {
            const i32 v = y * (SUBSECTION_CELLS + 1) + x;
            const i32 mx = column * SUBSECTION_CELLS + x, my = row * SUBSECTION_CELLS + y;
            f32 *vertex = slot.vertices + v * 3, *media = slot.media_vertices + v * 3;
            vertex[0] = media[0] = f32(mx);
            vertex[1] = media[1] = f32(my);
            f32 normal[3] = {0.0f, 0.0f, -2.0f};
            // Every vertex of the map stands at its own height (the edges'
            // slopes read the edge itself); only those beyond lie at 0.
            if (mx < width && my < height) {
                vertex[2] = f32(level_surface(*get_mesh_cell(mx, my))) / 512.0f;
                i32 surface = 0;
                media[2] = media_surface_at(mx, my, &surface) ? f32(surface) / 512.0f : -1.0f;
                const mesh_cell *west = get_mesh_cell(mx > 0 ? mx - 1 : mx, my);
                const mesh_cell *east = get_mesh_cell(mx + 1 < width ? mx + 1 : mx, my);
                const mesh_cell *north = get_mesh_cell(mx, my > 0 ? my - 1 : my);
                const mesh_cell *south = get_mesh_cell(mx, my + 1 < height ? my + 1 : my);
                normal[0] = f32(level_surface(*east) - level_surface(*west)) / 512.0f;
                normal[1] = f32(level_surface(*south) - level_surface(*north)) / 512.0f;
            } else {
                vertex[2] = 0.0f;
                media[2] = -1.0f;
            }
            const f32 length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            for (f32 &n : normal) n /= length;
            u32 color = global_light_color(normal);
            for (i32 l = 0; l < light_count; l++)
                if (const applied_local_light *light = get_applied_local_light(found[l]))
                    color = local_light_color(color, *light, vertex, normal);
            slot.colors[v] = color | 0xFF000000u;
        }

    slot.index_count = slot.media_index_count = slot.unshadowed_index_count = 0;
    slot.split_frame = 0;
    const subsection_trees &t = trees[row][column];
    for (i32 y = 0; y < SUBSECTION_CELLS; y++)
        for (i32 x = 0; x < SUBSECTION_CELLS; x++) {
            if (!(s.visible_rows[y] >> x & 1)) continue;
            slot.index_count += cell_indices(slot.indices + slot.index_count, x, y);
            if (t.has_media && cell_drawn(column * SUBSECTION_CELLS + x, row * SUBSECTION_CELLS + y, true))
                slot.media_index_count += cell_indices(slot.media_indices + slot.media_index_count, x, y);
        }
}

// Whether every vertex of the box of cells (first x, first y, end x, end y)
// stands at the height and has the colour of vertex `reference`.
bool box_is_even(const draw_slot &slot, i32 reference, i32 x0, i32 y0, i32 x1, i32 y1)
{
    const f32 height = slot.vertices[reference * 3 + 2];
    const u32 color = slot.colors[reference];
    for (i32 y = y0; y <= y1; y++)
        for (i32 x = x0; x <= x1; x++) {
            const i32 v = y * (SUBSECTION_CELLS + 1) + x;
            if (slot.vertices[v * 3 + 2] != height || slot.colors[v] != color) return false;
        }
    return true;
}

// A rectangle of even ground as two triangles, and along each side the
// vertices the neighbouring cells end their edges at, joined by triangles of
// no area: where rounding puts such a vertex a hair off the long edge, they
// fill what would otherwise be a crack of unlit pixels.
i32 even_rectangle_indices(u16 *out, i32 x0, i32 y0, i32 width, i32 height)
{
    const auto at = [](i32 x, i32 y) { return u16(y * (SUBSECTION_CELLS + 1) + x); };
    const i32 x1 = x0 + width, y1 = y0 + height;
    i32 count = 0;
    const auto triangle = [&](u16 a, u16 b, u16 c) {
        out[count++] = a;
        out[count++] = b;
        out[count++] = c;
    };
    triangle(at(x0, y0), at(x1, y0), at(x1, y1));
    triangle(at(x0, y0), at(x1, y1), at(x0, y1));
    for (i32 i = 1; i < width; i++) {
        triangle(at(x0, y0), at(x0 + i, y0), at(x0 + i + 1, y0));
        triangle(at(x1, y1), at(x1 - i, y1), at(x1 - i - 1, y1));
    }
    for (i32 j = 1; j < height; j++) {
        triangle(at(x1, y0), at(x1, y0 + j), at(x1, y0 + j + 1));
        triangle(at(x0, y1), at(x0, y1 - j), at(x0, y1 - j - 1));
    }
    return count;
}

// The cells of `rows` (bit x of row y), and where `merge` allows, rectangles of
// at least 2 × 2 cells whose vertices all share one height and one colour in
// far fewer triangles: the same plane, colour and texture coordinates, so the
// same pixels. Only for cells that one pass alone draws: the triangles along
// the sides may cover a pixel twice, which a blending pass would show.
i32 cells_indices(const draw_slot &slot, u16 *out, const u16 rows[SUBSECTION_CELLS], bool merge)
{
    u16 left[SUBSECTION_CELLS];
    std::memcpy(left, rows, sizeof(left));
    i32 count = 0;
    for (i32 y = 0; y < SUBSECTION_CELLS; y++)
        for (i32 x = 0; x < SUBSECTION_CELLS; x++) {
            if (!(left[y] >> x & 1)) continue;
            i32 width = 0, height = 0;
            if (merge) {
                const i32 reference = y * (SUBSECTION_CELLS + 1) + x;
                while (x + width < SUBSECTION_CELLS && (left[y] >> (x + width) & 1) &&
                       box_is_even(slot, reference, x + width, y, x + width + 1, y + 1))
                    width++;
                if (width >= 2) {
                    const u16 run = u16(((1u << width) - 1) << x);
                    height = 1;
                    while (y + height < SUBSECTION_CELLS && (left[y + height] & run) == run &&
                           box_is_even(slot, reference, x, y + height, x + width, y + height + 1))
                        height++;
                }
            }
            if (width >= 2 && height >= 2) {
                count += even_rectangle_indices(out + count, x, y, width, height);
                for (i32 r = y; r < y + height; r++) left[r] &= u16(~(((1u << width) - 1) << x));
            } else {
                count += cell_indices(out + count, x, y);
                left[y] &= u16(~(1u << x));
            }
        }
    return count;
}

// Orders the slot's cells: those without a ground shadow first.
void split_shadowed_cells(draw_slot &slot, bool merge_even_ground)
{
    if (slot.split_frame == frame_serial) return;
    slot.split_frame = frame_serial;
    const i32 column = slot.subsection % get_subsection_grid_width(), row = slot.subsection / get_subsection_grid_width();
    const mesh_subsection &s = subsections[row][column];
    const u16 *shadowed = shadowed_rows[row][column];
    u16 unshadowed[SUBSECTION_CELLS], shadowed_visible[SUBSECTION_CELLS];
    for (i32 y = 0; y < SUBSECTION_CELLS; y++) {
        unshadowed[y] = u16(s.visible_rows[y] & ~shadowed[y]);
        shadowed_visible[y] = u16(s.visible_rows[y] & shadowed[y]);
    }
    slot.unshadowed_index_count = cells_indices(slot, slot.indices, unshadowed, merge_even_ground);
    slot.index_count = slot.unshadowed_index_count +
                       cells_indices(slot, slot.indices + slot.unshadowed_index_count, shadowed_visible, false);
}

void split_shadowed_cells(draw_slot &slot) { split_shadowed_cells(slot, false); }

void mark_shadowed_cells()
{
    std::memset(shadowed_rows, 0, sizeof(shadowed_rows));
    const mesh_decal_list *list = get_shbl_decal_list();
    const i32 columns = get_subsection_grid_width() * SUBSECTION_CELLS, rows = get_subsection_grid_height() * SUBSECTION_CELLS;
    i32 walked = 0;
    for (i16 index = list->first; index != NONE && walked < MAXIMUM_MESH_DECALS; walked++) {
        if (index < 0 || index >= mesh_decal_data_array.high_index) break;
        const mesh_decal *decal = static_cast<const mesh_decal *>(
            get_data_array_element(&mesh_decal_data_array, index));
        if (!decal) break;
        index = decal->next;
        if (u16(decal->covered[0]) == MESH_DECAL_COVERS_NOTHING) continue;
        const i32 x0 = std::max(decal->covered[0] - 1, 0), y0 = std::max(decal->covered[1] - 1, 0);
        const i32 x1 = std::min(decal->covered[2] + 1, columns), y1 = std::min(decal->covered[3] + 1, rows);
        for (i32 y = y0; y < y1; y++)
            for (i32 x = x0; x < x1; x++)
                shadowed_rows[y / SUBSECTION_CELLS][x / SUBSECTION_CELLS][y % SUBSECTION_CELLS] |=
                    u16(1u << (x % SUBSECTION_CELLS));
    }
}

typedef void (*slot_drawer)(draw_slot &slot);

void release_map_slots()
{
    if (map_slots) dispose_pointer(map_slots);
    map_slots = nullptr;
    map_slot_count = 0;
}

bool have_map_slots()
{
    const i32 wanted = get_subsection_grid_width() * get_subsection_grid_height();
    if (map_slots && map_slot_count == wanted) return true;
    release_map_slots();
    if (wanted <= 0) return false;
    map_slots = static_cast<draw_slot *>(allocate_uncleared_pointer(sizeof(draw_slot) * std::size_t(wanted)));
    if (!map_slots) return false;
    map_slot_count = wanted;
    // Only the keys: a slot is filled whole before it is drawn.
    for (i32 i = 0; i < wanted; i++) {
        map_slots[i].subsection = -1;
        map_slots[i].filled_frame = 0;
    }
    return true;
}

// Every visible subsection, nearest first: each from its own slot, or twenty
// at a time through the fixed slots, a full set drawn and then filled again.
void draw_visible_subsections(slot_drawer draw)
{
    make_coordinates();
    if (have_map_slots()) {
        for (i32 k = 0; k < visible_count; k++) {
            draw_slot &slot = map_slots[visible[k]];
            fill_slot(slot, visible[k]);
            draw(slot);
            opengl_unlock_arrays();
        }
        return;
    }
    for (i32 first = 0; first < visible_count; first += DRAW_SLOTS) {
        const i32 n = visible_count - first < DRAW_SLOTS ? visible_count - first : DRAW_SLOTS;
        for (i32 k = 0; k < n; k++) fill_slot(slots[k], visible[first + k]);
        for (i32 k = 0; k < n; k++) {
            draw(slots[k]);
            opengl_unlock_arrays();
        }
    }
}

void draw_index_range(draw_slot &slot, i32 first, i32 end)
{
    if (end <= first) return;
    opengl_set_vertex_array(3, GL_FLOAT, 0, slot.vertices);
    opengl_draw_elements(GL_TRIANGLES, 0, SLOT_VERTICES - 1, end - first, GL_UNSIGNED_SHORT, slot.indices + first);
}

opengl_texture *bind_subsection_texture(i32 subsection);

// The ground no shadow touches takes its light and its texture in one pass, so
// that its pixels are filled once instead of lit and then multiplied; the
// shadowed cells (and a slot without its texture) are lit only, to take their
// shadows before the texture pass multiplies them.
void draw_lit_slot(draw_slot &slot)
{
    if (slot.index_count == 0) return;
    split_shadowed_cells(slot, merge_even_ground);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, slot.colors);
    bool textured = slot.unshadowed_index_count > 0 && terrain_stack != NONE && bind_subsection_texture(slot.subsection);
    if (!textured && merge_even_ground) {
        // The later passes blend over every cell of this slot: one triangle a pixel.
        slot.split_frame = 0;
        split_shadowed_cells(slot, false);
    }
    if (textured) {
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texture_coordinates);
        if (detail_folded) {
            for (i32 unit = 1; unit < 4; unit++) opengl_set_texture(unit, detail_textures[0]);
            opengl_set_texcoord_array(1, 2, GL_FLOAT, 0, detail_coordinates);
        }
        draw_index_range(slot, 0, slot.unshadowed_index_count);
        opengl_set_texture(0, nullptr);
        opengl_clear_texcoord_array(0);
    } else {
        slot.unshadowed_index_count = 0;
    }
    // Units 1 to 3 read unit 0 and mean nothing without it.
    for (i32 unit = 1; unit < 4; unit++) opengl_set_texture(unit, nullptr);
    opengl_clear_texcoord_array(1);
    draw_index_range(slot, slot.unshadowed_index_count, slot.index_count);
}

void upload_subsection_texture(opengl_texture *texture)
{
    const i32 subsection = i32(reinterpret_cast<std::intptr_t>(texture->source));
    if (get_subsection_grid_width() <= 0) return;
    const u16 *pixels = get_subsection_texture(subsection % get_subsection_grid_width(), subsection / get_subsection_grid_width(), nullptr);
    if (!pixels) return;
    if (opengl_has_bgra_packed_pixels()) {
        opengl_upload_texture(texture, pixels, TEXELS, TEXELS, GL_UNSIGNED_SHORT_5_6_5, 5, 0, false, false, false,
            true, 0);
    } else {
        u8 *rgb = opengl_get_texture_scratch_buffer();
        convert_565_to_888(rgb, pixels, TEXELS * TEXELS);
        opengl_upload_texture(texture, rgb, TEXELS, TEXELS, GL_RGB, 5, 0, false, false, false, true, 0);
    }
}

// The subsection's texture, bound on unit 0 with whatever changed since the
// last frame uploaded: only the changed rectangle when it is resident.
opengl_texture *bind_subsection_texture(i32 subsection)
{
    const i32 column = subsection % get_subsection_grid_width(), row = subsection / get_subsection_grid_width();
    opengl_texture *&texture = gl_textures[row][column];
    if (!texture) {
        texture = opengl_new_texture(TEXELS, TEXELS, reinterpret_cast<void *>(std::intptr_t(subsection)),
            upload_subsection_texture, nullptr);
        if (!texture) return nullptr;
    }
    const bool resident = texture->gl_name != 0;
    u8 changed[4];
    const u16 *pixels = get_subsection_texture(column, row, changed);
    if (!pixels) return nullptr;
    opengl_set_texture(0, texture);
    opengl_commit_texture_unit(0);
    if (!resident || changed[0] >= changed[1] || opengl_get_bound_texture(0) != texture) return texture;
    if (!opengl_has_bgra_packed_pixels()) {
        opengl_unload_texture(texture);  // uploaded whole at the next bind
        opengl_commit_texture_unit(0);
        return texture;
    }
    opengl_select_texture_unit(0);
    opengl_set_unpack_state(TEXELS, 2);
    gl.tex_sub_image_2d(GL_TEXTURE_2D, 0, changed[0], changed[2], changed[1] - changed[0], changed[3] - changed[2],
        GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels + changed[2] * TEXELS + changed[0]);
    opengl_set_unpack_state(0, 1);
    return texture;
}

// Only the cells the lit pass left untextured.
void draw_textured_slot(draw_slot &slot)
{
    split_shadowed_cells(slot);
    if (slot.unshadowed_index_count >= slot.index_count || !bind_subsection_texture(slot.subsection)) return;
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texture_coordinates);
    draw_index_range(slot, slot.unshadowed_index_count, slot.index_count);
}

// Every cell, or only the shadowed ones where the lighting pass took the
// detail of the rest.
void draw_detailed_slot(draw_slot &slot)
{
    if (slot.index_count == 0) return;
    split_shadowed_cells(slot);
    const i32 first = detail_folded ? slot.unshadowed_index_count : 0;
    if (first >= slot.index_count || !bind_subsection_texture(slot.subsection)) return;
    opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texture_coordinates);
    opengl_set_texcoord_array(1, 2, GL_FLOAT, 0, detail_coordinates);
    draw_index_range(slot, first, slot.index_count);
}

void draw_media_slot(draw_slot &slot)
{
    if (slot.media_index_count == 0) return;
    opengl_set_vertex_array(3, GL_FLOAT, 0, slot.media_vertices);
    opengl_draw_elements(GL_TRIANGLES, 0, SLOT_VERTICES - 1, slot.media_index_count, GL_UNSIGNED_SHORT,
        slot.media_indices);
}

void forget_gl_textures()
{
    for (auto &row : gl_textures)
        for (opengl_texture *&texture : row) {
            if (texture) opengl_delete_texture(texture);
            texture = nullptr;
        }
    for (i32 i = 0; i < detail_texture_count; i++) delete_texture_from_stack(detail_textures[i]);
    detail_texture_count = 0;
    detail_textures_tried = false;
    for (draw_slot &slot : slots) slot.subsection = -1;
    release_map_slots();
    visible_count = 0;
    for (auto &row : trees)
        for (subsection_trees &t : row) t.built = false;
}

void make_detail_textures()
{
    const mesh_header *header = get_mesh_header();
    if (!header || header->detail_texture_stack_index == 0xFFFF) return;
    const i16 stack = i16(header->detail_texture_stack_index);
    u32 size = 0;
    const void *data = get_texture_stack_data(stack, &size);
    const i32 count = get_texture_stack_count(stack);
    for (i32 s = 0; data && s < count && detail_texture_count < MAXIMUM_DETAIL_TEXTURES; s++) {
        texture_header texture;
        for (i32 t = 0; find_stack_texture(data, size, s, t, &texture); t++) {
            if (texture.value_10 != 3) continue;
            // A detail repeats once a cell, so it wraps; it is a grain of
            // grey, so one channel is luminance (as alpha it would lend the
            // ground its own colour, not the grain); and its mipmaps, filtered,
            // average the grain away with distance, which is how it fades.
            opengl_texture *made = new_texture_from_stack(stack, i16(s), i16(t), 5, 0, false, true, true, true,
                true, 0);
            if (made) detail_textures[detail_texture_count++] = made;
            break;
        }
    }
}

}  // namespace


static void forget_drawing_state() { forget_gl_textures(); }

static void trees_stale(i32 column, i32 row) { trees[row][column].built = false; }

void select_visible_mesh_subsections(const render_view *view)
{
    frame_serial++;
    visible_count = 0;
    for (i32 row = 0; row < get_subsection_grid_height(); row++)
        for (i32 column = 0; column < get_subsection_grid_width(); column++) {
            mesh_subsection &subsection = subsections[row][column];
            subsection.drawn = false;
            std::memset(subsection.visible_rows, 0, sizeof(subsection.visible_rows));
        }
    if (!view || get_subsection_grid_width() <= 0 || !get_mesh_cells()) return;
    i64 distances[MAXIMUM_SUBSECTION_GRID * MAXIMUM_SUBSECTION_GRID];
    for (i32 row = 0; row < get_subsection_grid_height(); row++)
        for (i32 column = 0; column < get_subsection_grid_width(); column++) {
            subsection_trees &t = trees[row][column];
            if (!t.built) build_trees(column, row);
            if (t.ground.count == 0) continue;
            mesh_subsection &subsection = subsections[row][column];
            walk_node(t.ground, 0, 0x3F, *view, subsection, column, row);
            bool any = false;
            for (u16 mask : subsection.visible_rows) any |= mask != 0;
            if (!any) continue;
            subsection.drawn = true;
            const i64 dx = i64(column) * 8192 + 4096 - view->camera.x, dy = i64(row) * 8192 + 4096 - view->camera.y;
            const i64 distance = dx * dx + dy * dy;
            // Nearest first; equals keep the grid's order.
            i32 at = visible_count;
            while (at > 0 && distances[at - 1] > distance) {
                distances[at] = distances[at - 1];
                visible[at] = visible[at - 1];
                at--;
            }
            distances[at] = distance;
            visible[at] = row * get_subsection_grid_width() + column;
            visible_count++;
        }
}

void prepare_visible_mesh_subsections()
{
    if (have_map_slots()) {
        for (i32 k = 0; k < visible_count; k++) fill_slot(map_slots[visible[k]], visible[k]);
        return;
    }
    for (i32 k = 0; k < visible_count && k < DRAW_SLOTS; k++) fill_slot(slots[k], visible[k]);
}

static void clear_terrain_state()
{
    opengl_set_alpha_test(-1, 0.0f);
    opengl_set_cull(-1);
    for (i32 unit = 0; unit < OPENGL_TEXTURE_UNITS; unit++) {
        opengl_set_texture(unit, nullptr);
        opengl_clear_texcoord_array(unit);
    }
    opengl_clear_color_array();
}

static void find_detail_textures()
{
    if (detail_texture_count > 0 || detail_textures_tried) return;
    detail_textures_tried = true;
    make_detail_textures();
}

// The detail pass's picture, ground × (1 - ground ⊗ detail), made in one
// pass with the light: unit 0 the ground as it is, unit 1 the detail as the
// detail pass modulates it, unit 2 one minus that times the ground (unit 0's,
// read across), unit 3 times the vertex colour. Units 2 and 3 hold the detail
// texture only to be enabled; they sample nothing of their own.
static_assert(OPENGL_TEXTURE_UNITS >= 4);
static bool set_up_folded_detail()
{
    if (!detail_fold_allowed || terrain_stack == NONE || detail_texture_count == 0 || !opengl_has_env_crossbar() ||
        !opengl_texture_unit_usable(3))
        return false;
    opengl_set_texture_env(0, GL_REPLACE);
    opengl_set_texture_env(1, GL_MODULATE);
    opengl_set_texture_env(2, GL_COMBINE_ARB);
    opengl_set_texture_combine(2, GL_MODULATE, GL_MODULATE, GL_PREVIOUS_ARB, GL_TEXTURE0_ARB, GL_ONE_MINUS_SRC_COLOR,
        GL_SRC_COLOR, GL_PREVIOUS_ARB, GL_TEXTURE0_ARB, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    opengl_set_texture_env(3, GL_COMBINE_ARB);
    opengl_set_texture_combine(3, GL_MODULATE, GL_MODULATE, GL_PREVIOUS_ARB, GL_PRIMARY_COLOR_ARB, GL_SRC_COLOR,
        GL_SRC_COLOR, GL_PREVIOUS_ARB, GL_PRIMARY_COLOR_ARB, GL_SRC_ALPHA, GL_SRC_ALPHA);
    return true;
}

void draw_mesh_lighting_pass(const render_view *)
{
    detail_folded = false;
    if (visible_count == 0) return;
    clear_terrain_state();
    mark_shadowed_cells();
    opengl_set_depth(GL_TRUE, GL_LEQUAL);
    opengl_set_blend(-1, -1);
    opengl_set_texture_env(0, GL_MODULATE);
    if (opengl_has_multitexture()) find_detail_textures();
    opengl_texture_unit_state found[4];
    std::memcpy(found, opengl_get_wanted_state()->units, sizeof(found));
    detail_folded = set_up_folded_detail();
    merge_even_ground = detail_folded || detail_texture_count == 0 || !opengl_has_multitexture();
    draw_visible_subsections(draw_lit_slot);
    clear_terrain_state();
    // The modes go back as they were found.
    if (detail_folded)
        for (i32 unit = 0; unit < 4; unit++) {
            opengl_set_texture_env(unit, found[unit].env_mode);
            const opengl_texture_combine &c = found[unit].combine;
            opengl_set_texture_combine(unit, c.combine_rgb, c.combine_alpha, c.rgb_source0, c.rgb_source1,
                c.rgb_operand0, c.rgb_operand1, c.alpha_source0, c.alpha_source1, c.alpha_operand0, c.alpha_operand1);
        }
}

void allow_terrain_detail_in_lighting_pass(bool allowed) { detail_fold_allowed = allowed; }

void draw_mesh_texture_pass(const render_view *)
{
    if (visible_count == 0 || terrain_stack == NONE) return;
    clear_terrain_state();
    // The lit ground is multiplied by the texture.
    opengl_set_depth(GL_FALSE, GL_EQUAL);
    opengl_set_blend(GL_ZERO, GL_SRC_COLOR);
    opengl_set_texture_env(0, GL_REPLACE);
    draw_visible_subsections(draw_textured_slot);

    find_detail_textures();
    if (detail_texture_count > 0 && opengl_has_multitexture()) {
        opengl_set_blend(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        opengl_set_texture(1, detail_textures[0]);
        opengl_set_texture_env(1, GL_MODULATE);
        draw_visible_subsections(draw_detailed_slot);
    }
    clear_terrain_state();
    opengl_set_texture_env(0, GL_MODULATE);
    opengl_set_texture_env(1, GL_MODULATE);
}

void draw_media_surfaces(const render_view *)
{
    if (visible_count == 0) return;
    const shading_ramp *ramp = get_shading_ramp(3);
    if (!ramp) return;
    // The liquid in the media's own colour, as opaque as its strength.
    const u32 strength = ramp->value >= 256 ? 255u : ramp->value;
    const u32 color = (ramp->color[0] >> 8) | (ramp->color[1] >> 8) << 8 | (ramp->color[2] >> 8) << 16 | strength << 24;
    for (u32 &c : media_colors) c = color;
    clear_terrain_state();
    opengl_set_depth(GL_FALSE, GL_LEQUAL);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, media_colors);
    draw_visible_subsections(draw_media_slot);
    opengl_clear_color_array();
}

