#include "world/mesh_subsections.h"

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/random.h"
#include "foundation/system.h"
#include "render/jpeg.h"
#include "render/skelmodel_instances.h"
#include "render/texture_stacks.h"
#include "units/visibility.h"
#include "world/mesh.h"
#include "world/mesh_stains.h"
#include "world/objects.h"

#include <cstring>

namespace {

constexpr i32 TEXELS = SUBSECTION_TEXTURE_SIZE;
constexpr i32 MASK_BORDER = 8;  // cells of the fog masks beyond each side
constexpr u16 NO_MARK = 0xFFFF;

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

struct mesh_subsection {
    i16 object_count;
    i16 objects[MAXIMUM_SUBSECTION_OBJECTS];
    u16 visible_rows[SUBSECTION_CELLS];  // cells drawn this frame, bit x of row y
    bool drawn;
    u16 first_mark, last_mark;
    i32 base_texture;  // within the subsection's stack; NONE without textures
    subsection_texture *texture;  // made on first use
};

mesh_subsection subsections[MAXIMUM_SUBSECTION_GRID][MAXIMUM_SUBSECTION_GRID];
i32 grid_width = 0, grid_height = 0;
i32 listed_total = 0;  // entries in all object lists: deleting unlisted objects costs nothing
i16 terrain_stack = NONE;  // NONE while the map has no usable textures
terrain_mark marks[MAXIMUM_TERRAIN_MARKS];
i32 mark_count = 0;
u8 jpeg_scratch[TEXELS * TEXELS * 4];

i32 clamp_index(i64 value, i32 count)
{
    return value < 0 ? 0 : value >= count ? count - 1 : i32(value);
}

// The subsections a box of world units covers, clamped into the grid.
struct subsection_span {
    i32 x0, y0, x1, y1;
};

subsection_span span_of(i64 left, i64 top, i64 right, i64 bottom)
{
    return {clamp_index(left >> SUBSECTION_SHIFT, grid_width), clamp_index(top >> SUBSECTION_SHIFT, grid_height),
        clamp_index(right >> SUBSECTION_SHIFT, grid_width), clamp_index(bottom >> SUBSECTION_SHIFT, grid_height)};
}

bool within(const world_point3d &a, const world_point3d &b, i64 reach)
{
    const i64 dx = i64(a.x) - b.x, dy = i64(a.y) - b.y, dz = i64(a.z) - b.z;
    return dx * dx + dy * dy + dz * dz <= reach * reach;
}

const object_data *live_object_at(i16 index)
{
    if (index < 0 || !object_data_array.elements || index >= object_data_array.maximum) return nullptr;
    return get_object(index);
}

bool model_test(const world_point3d *start, world_point3d *end, i32 radius, world_vector3d *normal, i16 object)
{
    return skelmodel_segment_collision(start, end, radius, normal, object) != 0;
}

}  // namespace

static void dispose_subsection_textures();
static bool build_subsection_textures();

bool build_mesh_subsections()
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    grid_width = width > 0 ? (width + 14) >> 4 : 0;
    grid_height = height > 0 ? (height + 14) >> 4 : 0;
    if (grid_width > MAXIMUM_SUBSECTION_GRID) grid_width = MAXIMUM_SUBSECTION_GRID;
    if (grid_height > MAXIMUM_SUBSECTION_GRID) grid_height = MAXIMUM_SUBSECTION_GRID;
    dispose_subsection_textures();
    for (auto &row : subsections)
        for (mesh_subsection &subsection : row) {
            subsection = {};
            subsection.first_mark = subsection.last_mark = NO_MARK;
            subsection.base_texture = NONE;
        }
    mark_count = 0;
    listed_total = 0;
    // The object lists serve the tick, so they stand whatever the textures do.
    return grid_width <= 0 || build_subsection_textures();
}

void dispose_mesh_subsections()
{
    dispose_subsection_textures();
    grid_width = grid_height = 0;
    mark_count = 0;
    listed_total = 0;
}

i32 get_subsection_grid_width() { return grid_width; }
i32 get_subsection_grid_height() { return grid_height; }

void add_object_to_subsections(i16 object_index)
{
    const object_data *object = live_object_at(object_index);
    if (grid_width <= 0) return;
    if (!object) return;
    remove_object_from_subsections(object_index);
    const i64 r = object->radius > 0 ? object->radius : 0;
    const subsection_span span = span_of(i64(object->position.x) - r, i64(object->position.y) - r,
        i64(object->position.x) + r, i64(object->position.y) + r);
    for (i32 y = span.y0; y <= span.y1; y++)
        for (i32 x = span.x0; x <= span.x1; x++) {
            mesh_subsection &subsection = subsections[y][x];
            if (subsection.object_count < MAXIMUM_SUBSECTION_OBJECTS) {
                subsection.objects[subsection.object_count++] = object_index;
                listed_total++;
            }
        }
}

void remove_object_from_subsections(i16 object_index)
{
    // Every list: the object may have moved since it was listed.
    if (listed_total <= 0) return;
    for (i32 y = 0; y < grid_height; y++)
        for (i32 x = 0; x < grid_width; x++) {
            mesh_subsection &subsection = subsections[y][x];
            i16 kept = 0;
            for (i16 i = 0; i < subsection.object_count; i++)
                if (subsection.objects[i] != object_index) subsection.objects[kept++] = subsection.objects[i];
            listed_total -= subsection.object_count - kept;
            subsection.object_count = kept;
        }
}

i32 get_subsection_objects(i32 column, i32 row, const i16 **objects)
{
    if (column < 0 || row < 0 || column >= grid_width || row >= grid_height) {
        if (objects) *objects = nullptr;
        return 0;
    }
    if (objects) *objects = subsections[row][column].objects;
    return subsections[row][column].object_count;
}

bool query_subsection_objects_near_segment(const world_point3d &start, world_point3d *end, i32 radius,
    world_vector3d *normal, i16 ignored_object, subsection_segment_test test)
{
    if (!end || !test || grid_width <= 0) return false;
    const world_point3d to = *end;
    const i64 r = radius > 0 ? radius : 0;
    const subsection_span span = span_of((start.x < to.x ? start.x : to.x) - r, (start.y < to.y ? start.y : to.y) - r,
        i64(start.x > to.x ? start.x : to.x) + r, i64(start.y > to.y ? start.y : to.y) + r);
    // An object listed in several of the subsections is tested once.
    i16 tested[MAXIMUM_SUBSECTION_GRID * MAXIMUM_SUBSECTION_OBJECTS];
    i32 tested_count = 0;
    bool hit = false;
    for (i32 y = span.y0; y <= span.y1; y++)
        for (i32 x = span.x0; x <= span.x1; x++) {
            const mesh_subsection &subsection = subsections[y][x];
            for (i16 i = 0; i < subsection.object_count; i++) {
                const i16 index = subsection.objects[i];
                if (index == ignored_object) continue;
                bool seen = false;
                for (i32 t = 0; t < tested_count && !seen; t++) seen = tested[t] == index;
                if (seen) continue;
                const object_data *object = live_object_at(index);
                if (!object) continue;
                const i64 reach = i64(object->radius > 0 ? object->radius : 0) + r;
                if (!within(object->position, start, reach) && !within(object->position, to, reach)) continue;
                if (tested_count < i32(sizeof(tested) / sizeof(tested[0]))) tested[tested_count++] = index;
                if (test(&start, end, radius, normal, index)) hit = true;
            }
        }
    return hit;
}

bool mesh_subsection_model_collision(const world_point3d &start, world_point3d *end, i16 radius, world_vector3d *normal,
    i16 object_index)
{
    return query_subsection_objects_near_segment(start, end, radius, normal, object_index, model_test);
}

bool subsection_cell_is_visible(i32 cell_x, i32 cell_y)
{
    if (cell_x < 0 || cell_y < 0) return false;
    const i32 column = cell_x / SUBSECTION_CELLS, row = cell_y / SUBSECTION_CELLS;
    if (column >= grid_width || row >= grid_height) return false;
    const mesh_subsection &subsection = subsections[row][column];
    return subsection.drawn &&
           (subsection.visible_rows[cell_y % SUBSECTION_CELLS] >> (cell_x % SUBSECTION_CELLS) & 1) != 0;
}

void add_random_terrain_mark(i16 texture_stack, const world_point3d *point)
{
    const i32 count = get_texture_stack_count(texture_stack);
    const i32 texture = (i32(global_random()) * count) >> 16;
    const i32 rotation = (i32(global_random()) * 8) >> 16;
    if (point) add_terrain_mark(texture_stack, i16(texture), u8(rotation), *point);
}

void select_visible_mesh_subsections(const render_view *) {}
void prepare_visible_mesh_subsections() {}


// ---------------------------------------------------------------- textures

static u16 rgb_to_565(u32 red, u32 green, u32 blue)
{
    return u16((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

static void dispose_subsection_textures()
{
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
static bool base_map_fits(const texture_header &header, const u8 *pixels)
{
    if (header.channels != 3 || header.width != TEXELS || header.height != TEXELS) return false;
    if (header.encoding != TEXTURE_ENCODING_JPEG) return header.size >= u32(TEXELS * TEXELS * 3);
    i32 width = 0, height = 0;
    return header.size <= 0x7FFFFFFF && get_jpeg_dimensions(pixels, i32(header.size), &width, &height) &&
           width == TEXELS && height == TEXELS;
}

static bool build_subsection_textures()
{
    const mesh_header *header = get_mesh_header();
    if (!header || header->texture_stack_index == 0xFFFF) return true;
    const i16 stack = i16(header->texture_stack_index);
    const i32 count = get_texture_stack_count(stack), product = grid_width * grid_height;
    if (count != product) {
        report_error(error_data_mismatch, __FILE__, __LINE__, "%d textures for map with %d x %d == %d subsections",
            count, grid_width, grid_height, product);
        return false;
    }
    u32 size = 0;
    const void *data = get_texture_stack_data(stack, &size);
    for (i32 row = 0; row < grid_height; row++)
        for (i32 column = 0; column < grid_width; column++) {
            mesh_subsection &subsection = subsections[row][column];
            texture_header texture;
            const u8 *pixels = nullptr;
            i32 t = 0;
            for (; data && (pixels = find_stack_texture(data, size, row * grid_width + column, t, &texture)); t++)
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
    const u8 *pixels = find_stack_texture(data, size, row * grid_width + column,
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
            const i32 cell_x = x >> 3, cell_y = y >> 3;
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
    return 126 * s + ((126 * 64 * k + 8190) >> 13);
}

static void compose_stains(i32 column, i32 row, subsection_texture *texture, const texel_rectangle &within)
{
    for (i32 y = within.top; y < within.bottom; y++) {
        const i32 ty = stain_texel_of(row, y);
        const i32 cell_y = ((ty - 126 * row) * 8322) >> 16;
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
            const i32 cell_x = ((tx - 126 * column) * 8322) >> 16;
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
    if (terrain_stack == NONE || column < 0 || row < 0 || column >= grid_width || row >= grid_height) return nullptr;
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
    if (column < 0 || row < 0 || column >= grid_width || row >= grid_height) return false;
    const subsection_texture *texture = subsections[row][column].texture;
    return texture && texture->base_copied;
}

void mark_subsection_for_retexture(i16 subsection)
{
    if (subsection < 0 || grid_width <= 0 || subsection >= grid_width * grid_height) return;
    subsection_texture *texture = subsections[subsection / grid_width][subsection % grid_width].texture;
    if (texture) texture->needs_composing = true;
}

void widen_subsection_textures_for_stain(i32 left, i32 top, i32 right, i32 bottom)
{
    if (terrain_stack == NONE || left >= right || top >= bottom) return;
    // Texture texel k reads stain texel (8064 k + 8190) >> 13 of its subsection: 0..126.
    auto first_texel = [](i32 stain) { return stain <= 0 ? 0 : (stain * 8192 - 8190 + 8063) / 8064; };
    for (i32 row = 0; row < grid_height; row++) {
        const i32 top_local = top - 126 * row, bottom_local = bottom - 126 * row;
        if (bottom_local <= 0 || top_local > 126) continue;
        for (i32 column = 0; column < grid_width; column++) {
            const i32 left_local = left - 126 * column, right_local = right - 126 * column;
            if (right_local <= 0 || left_local > 126) continue;
            subsection_texture *texture = subsections[row][column].texture;
            if (!texture || !texture->base_copied) continue;
            widen_changed(texture, first_texel(left_local), first_texel(right_local), first_texel(top_local),
                first_texel(bottom_local));
        }
    }
}

i32 get_terrain_mark_count() { return mark_count; }

void add_terrain_mark(i16 texture_stack, i16 texture, u8 rotation, const world_point3d &point)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (grid_width <= 0 || point.x < 0 || point.y < 0 || (point.x >> 9) >= width || (point.y >> 9) >= height) return;
    const mesh_cell *cell = get_mesh_cell(point.x >> 9, point.y >> 9);
    if (!cell) return;
    if (cell->flags & CELL_MEDIA_BITS) {
        const i32 level_surface = cell->level >= 0 ? cell->height + cell->level + 1 : cell->height;
        if (cell->media_height >= level_surface) return;
    }
    terrain_mark mark = {texture_stack, texture, u8(rotation & 7), 0, 0, NO_MARK};
    placed_mark placed;
    if (!place_mark(mark, &placed)) return;  // also: wider than 4096 world units
    const i32 x = point.x >> 6, y = point.y >> 6;  // texels of the whole map
    const i32 left = x - placed.width / 2, top = y - placed.height / 2;
    const i32 c0 = left >> 7, c1 = (left + placed.width - 1) >> 7, r0 = top >> 7, r1 = (top + placed.height - 1) >> 7;
    for (i32 row = r0 < 0 ? 0 : r0; row <= r1 && row < grid_height; row++)
        for (i32 column = c0 < 0 ? 0 : c0; column <= c1 && column < grid_width; column++) {
            if (mark_count >= MAXIMUM_TERRAIN_MARKS) return;
            mesh_subsection &subsection = subsections[row][column];
            const u16 index = u16(mark_count++);
            mark.x = i16(x - column * TEXELS);
            mark.y = i16(y - row * TEXELS);
            marks[index] = mark;
            if (subsection.last_mark == NO_MARK) subsection.first_mark = index;
            else marks[subsection.last_mark].next = index;
            subsection.last_mark = index;
            if (subsection.texture && subsection.texture->base_copied)
                widen_changed(subsection.texture, mark.x - placed.width / 2, mark.x - placed.width / 2 + placed.width,
                    mark.y - placed.height / 2, mark.y - placed.height / 2 + placed.height);
        }
}

void draw_mesh_lighting_pass(const render_view *) {}
void draw_mesh_texture_pass(const render_view *) {}
void draw_media_surfaces(const render_view *) {}
