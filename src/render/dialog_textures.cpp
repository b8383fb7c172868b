/*
 * Shows dialogs through OpenGL: a dialog is drawn into a 16-bit offscreen surface, which is cut
 * into tiles with one texture each. Preparing creates surface and tiles when missing, marks the
 * changed areas dirty and draws the items; drawing then binds each tile, and the texture callbacks
 * send its pixels. Prepare must therefore come before draw. A second part keeps a hashed cache of
 * textures for single bitmaps, filled by callbacks of the same kind. Both parts convert pixels in
 * the one shared scratch buffer, so its contents last only until the next conversion.
 */
#include "render/dialog_textures.h"

#include "dialogs/bitmaps.h"
#include "dialogs/dialogs.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "render/main_window.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"
#include "render/screen.h"

#include <cmath>
#include <cstring>

// When set, tiles are sent as 32-bit RGBA even where packed 16-bit pixels are supported.
bool dialog_textures_without_packed_pixels = false;

namespace {

constexpr i32 TILE_LIMIT = 256;
// Counts the texels of dialog tiles, whole or partial; the bitmap cache below does not add to it.
u64 texels_sent = 0;

bool packed_pixels()
{
    return opengl_has_bgra_packed_pixels() && !dialog_textures_without_packed_pixels;
}

// Valid for tile textures only: those of the bitmap cache keep a slot in the same source field.
opengl_dialog_tile *tile_of(opengl_texture *texture)
{
    return static_cast<opengl_dialog_tile *>(texture->source);
}

i32 texture_width_of(const opengl_texture *texture) { return i32(texture->width); }
i32 texture_height_of(const opengl_texture *texture) { return i32(texture->height); }

// Copies the area (dialog coordinates) of the surface into packed rows in the
// scratch buffer: 16-bit texels unchanged, or 32-bit RGBA. Parts outside the
// surface are 0; a surface without its own opacity is opaque everywhere.
u8 *copy_area(const opengl_dialog_tile *tile, const rectangle &area, bool rgba)
{
    const bitmap *surface = tile->window->offscreen;
    u8 *out = opengl_get_texture_scratch_buffer();
    i32 width = area.right - area.left, height = area.bottom - area.top;
    // This bit is or-ed into each pixel read, so a surface with its own opacity keeps its top bits
    // as drawn.
    u16 opaque = surface->flags & BITMAP_OWN_OPACITY ? 0 : 0x8000;
    for (i32 y = 0; y < height; y++) {
        i32 sy = area.top + y;
        for (i32 x = 0; x < width; x++) {
            i32 sx = area.left + x;
            u16 p = 0;
            // Areas may reach past the surface, because a texture can be larger than the part of
            // it in use; those texels stay clear black.
            if (sx >= 0 && sy >= 0 && sx < surface->width && sy < surface->height) {
                std::memcpy(&p, get_bitmap_row_address(surface, sx, sy), 2);
                p |= opaque;
            }
            std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (!rgba) {
                std::memcpy(out + 2 * at, &p, 2);
                continue;
            }
            u8 *texel = out + 4 * at;
            u32 r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
            // Repeating the top bits in the low ones spreads 5 bits over the full range: 31
            // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
            texel[0] = u8((r << 3) | (r >> 2));
            texel[1] = u8((g << 3) | (g >> 2));
            texel[2] = u8((b << 3) | (b >> 2));
            texel[3] = p & 0x8000 ? 255 : 0;
        }
    }
    return out;
}

void upload_dialog_tile(opengl_texture *texture)
{
    opengl_dialog_tile *tile = tile_of(texture);
    if (!tile || !tile->window || !tile->window->offscreen) return;
    i32 tw = texture_width_of(texture), th = texture_height_of(texture);
    // The area is as large as the texture, not the tile. The two differ only at the right and
    // bottom ends of the surface, so the extra texels lie outside it and are sent as 0.
    rectangle area = {tile->bounds.top, tile->bounds.left, i16(tile->bounds.top + th), i16(tile->bounds.left + tw)};
    bool rgba = !packed_pixels();
    const u8 *pixels = copy_area(tile, area, rgba);
    bool linear = tile->window->creation_flags & DIALOG_LINEAR_FILTER;
    opengl_upload_texture(texture, pixels, tw, th, rgba ? i32(GL_RGBA8) : i32(GL_UNSIGNED_SHORT_1_5_5_5_REV), 5, 1,
                          false, false, false, linear, 0);
    texels_sent += u64(tw) * u64(th);
    // The whole tile has been sent, so a dirty area noted earlier is settled too.
    tile->dirty_flag = 0;
}

void refresh_dialog_tile(opengl_texture *texture)
{
    opengl_dialog_tile *tile = tile_of(texture);
    if (!tile || !tile->dirty_flag || !tile->window || !tile->window->offscreen) return;
    // The partial path below sends packed 16-bit texels only; in the other cases the whole tile is
    // converted again.
    if (!packed_pixels() || opengl_needs_full_texture_reload()) {
        upload_dialog_tile(texture);
        return;
    }
    const rectangle &d = tile->dirty;
    const u8 *pixels = copy_area(tile, d, false);
    // Rows follow each other without gaps: three 16-bit texels take 6 bytes, which an alignment of
    // 4 would misread.
    opengl_set_unpack_state(0, 2);
    // The offsets count from the tile's corner: a dirty left of 300 in a tile starting at 256 is
    // written at x = 44.
    gl.tex_sub_image_2d(GL_TEXTURE_2D, 0, d.left - tile->bounds.left, d.top - tile->bounds.top, d.right - d.left,
                        d.bottom - d.top, GL_BGRA_EXT, GL_UNSIGNED_SHORT_1_5_5_5_REV, pixels);
    texels_sent += u64(d.right - d.left) * u64(d.bottom - d.top);
    tile->dirty_flag = 0;
}

i32 surface_size(const dialog *window, i32 *width, i32 *height)
{
    i32 w = i32(window->bounds.right) - i32(window->bounds.left);
    i32 h = i32(window->bounds.bottom) - i32(window->bounds.top);
    // An odd height is rounded up, 101 to 102, so the surface can be one row taller than the
    // dialog's bounds.
    h += h & 1;
    *width = w, *height = h;
    return w >= 1 && h >= 1 && w <= DIALOG_SURFACE_MAXIMUM_SIDE && h <= DIALOG_SURFACE_MAXIMUM_SIDE;
}

bool make_surface(dialog *window)
{
    i32 width, height;
    if (!surface_size(window, &width, &height)) return false;
    u16 flags = window->creation_flags & DIALOG_OPAQUE_BACKGROUND ? BITMAP_OWN_OPACITY : 0;
    window->offscreen = new_bitmap(i16(width), i16(height), i16(width * 2), PIXEL_FORMAT_1555, flags);
    if (!window->offscreen) return false;
    i32 rows = 0, columns = 0;
    // A dry run of the loops below, with the same steps, to learn how many tiles to allocate.
    for (i32 y = 0, used, size; y < height; y += used) texture_tile_size(height - y, &used, &size), rows++;
    for (i32 x = 0, used, size; x < width; x += used) texture_tile_size(width - x, &used, &size), columns++;
    // The extra entry stays zero, and its null window ends every walk over the tiles. A surface of
    // 300 by 200 gives columns of 256 and 44 and one row, so 3 entries.
    std::size_t count = std::size_t(rows * columns + 1);
    auto *tiles = static_cast<opengl_dialog_tile *>(allocate_pointer(count * sizeof(opengl_dialog_tile)));
    if (!tiles) {
        // The surface is given up as well, so that the next prepare starts from nothing instead of
        // finding a surface without tiles.
        dispose_pointer(window->offscreen);
        window->offscreen = nullptr;
        return false;
    }
    std::memset(tiles, 0, count * sizeof(opengl_dialog_tile));
    i32 n = 0;
    for (i32 y = 0, used_h, size_h; y < height; y += used_h) {
        texture_tile_size(height - y, &used_h, &size_h);
        for (i32 x = 0, used_w, size_w; x < width; x += used_w) {
            texture_tile_size(width - x, &used_w, &size_w);
            opengl_dialog_tile &tile = tiles[n++];
            tile.window = window;
            tile.bounds = {i16(y), i16(x), i16(y + used_h), i16(x + used_w)};
            tile.dirty = tile.bounds;
            tile.dirty_flag = 1;
            // The texture keeps the tile's address as its source, so the array must stay in place
            // until its textures are deleted.
            tile.texture = opengl_new_texture(size_w, size_h, &tile, upload_dialog_tile, refresh_dialog_tile);
        }
    }
    window->tiles = tiles;
    return true;
}

// The vertex and its alpha by the dialog's fade style.
void fade_vertex(const dialog *window, float x, float y, float o, float *vx, float *vy, float *alpha)
{
    // Input and output positions are relative to the dialog's corner; the caller adds the screen
    // origin. The opacity o runs from 0, hidden, to 1, fully shown.
    float left = window->bounds.left, top = window->bounds.top, right = window->bounds.right,
          bottom = window->bounds.bottom;
    float sw = get_screen_width(), sh = get_screen_height();
    // The moving and scaling styles fade only from 0.3 up to 1: at o = 0.5 the alpha is 0.65.
    float a = 0.7f * o + 0.3f;
    *vx = x, *vy = y;
    switch (window->creation_flags & DIALOG_FADE_STYLES) {
    case 0x200: {
        // The wave rises from 0 to its full strength at o = 0.5 and falls back to 0, so the dialog
        // is undistorted at both ends.
        float amplitude = o <= 0.5f ? 2 * o : 2 * (1 - o);
        *vx = x + 8 * amplitude * std::sin(5 * std::sin(y / 5) + 4 * std::sin(x / 9) + 9 * o);
        *vy = y + 8 * amplitude * std::sin(3 * std::sin(y / 7) + 6 * std::sin(x / 6) + 8 * o + 2);
        a = 0.5f * amplitude * (1 + std::sin(4 * std::sin(y / 9) + 3.5f * std::sin(x / 7) + 12 * o + 4));
        // The amplitude is back at 0 when o reaches 1, so this term has to carry the alpha to 1 in
        // the second half.
        if (o > 0.5f) a += 2 * o - 1;
        break;
    }
    case 0x400: a = o; break;
    case 0x800: *vx = x * o; break;
    case 0x1000: *vy = y * o; break;
    case 0x1800: *vx = x * o, *vy = y * o; break;
    // At o = 0 the right edge, once the origin is added, lies on the left edge of the view; the
    // next three cases do the same for the other sides.
    case 0x2000: *vx = x - (1 - o) * right; break;
    case 0x4000: *vx = x + (1 - o) * (sw - left); break;
    case 0x8000: *vy = y - (1 - o) * bottom; break;
    case 0x10000: *vy = y + (1 - o) * (sh - top); break;
    // Turns the dialog over: at o = 0 x becomes right - x, at o = 0.5 every x falls on right / 2,
    // and at o = 1 x is unchanged. The next case does so vertically.
    case 0x20000: *vx = x - (1 - o) * (2 * x - right); break;
    case 0x40000: *vy = y - (1 - o) * (2 * y - bottom); break;
    default: a = 1.0f; break;
    }
    // The minimum is applied last, so it wins if the two limits contradict each other.
    if (a > window->maximum_opacity) a = window->maximum_opacity;
    if (a < window->minimum_opacity) a = window->minimum_opacity;
    *alpha = a;
}

}  // namespace

// Chooses how much of the remaining length one tile covers and its power-of-two texture side. For
// a remaining length of at least 1 the covered part is at least 1, which lets the callers' loops
// end.
void texture_tile_size(i32 remaining, i32 *used, i32 *texture_size)
{
    i32 s = remaining < TILE_LIMIT ? remaining : TILE_LIMIT;
    i32 t = 8;
    while (t < s) t *= 2;
    // A side at most five eighths full is halved and the rest left to further tiles: for 75, 128
    // becomes 64, and the remaining 11 go into a side of 16. For 100 the side stays 128, with 100
    // used. Sides of 8 and 16 are not split.
    if (t > 16 && s <= t / 8 * 5) t /= 2;
    *used = s < t ? s : t;
    *texture_size = t;
}

void opengl_prepare_dialog(dialog *window)
{
    if (!window) return;
    if (!window->offscreen && !make_surface(window)) {
        // Nothing can be shown; the bookkeeping still moves on.
        clear_dialogs_dirty_state_without_drawing(window);
        return;
    }
    // What the drawing below changes must reach the tiles: the dirty area and
    // every item marked for redrawing.
    rectangle area = window->dirty;
    bool any = area.top < area.bottom && area.left < area.right;
    for (dialog_item *item = window->items; item; item = item->next) {
        // Hidden items are left out, so their marks do not widen the area sent.
        if (!(item->flags & ITEM_MARKED) || (item->flags & ITEM_HIDDEN)) continue;
        // An empty dirty rectangle must not take part in the union, as its coordinates could
        // stretch the result; the first item replaces it.
        if (any) union_rectangles(&area, &item->bounds);
        else area = item->bounds, any = true;
    }
    if (any) opengl_invalidate_dialog_rect(window, &area);
    draw_dialog(window->offscreen, window);
}

void opengl_invalidate_dialog_rect(dialog *window, const rectangle *area)
{
    // Without tiles there is nothing to mark, and tiles start out dirty when they are made.
    if (!window || !window->tiles) return;
    for (opengl_dialog_tile *tile = window->tiles; tile->window; tile++) {
        rectangle part;
        if (area) {
            // Clipping to the tile keeps the dirty area inside its texture, as the partial upload
            // requires.
            if (!intersect_rectangles(&tile->bounds, area, &part)) continue;
        } else {
            part = tile->bounds;
        }
        // After an upload the old rectangle is still stored, so the first change replaces it and
        // only later ones are joined. The union is one rectangle: columns 0 to 10 and 50 to 60
        // send 0 to 60.
        if (!tile->dirty_flag) {
            tile->dirty = part;
            tile->dirty_flag = 1;
        } else {
            union_rectangles(&tile->dirty, &part);
        }
    }
}

void opengl_dispose_dialog(dialog *window)
{
    if (!window) return;
    if (window->tiles) {
        // Textures go before the array, since their sources point into it. The pointers are
        // cleared afterwards, so a second call does nothing and a later prepare builds everything
        // anew.
        for (opengl_dialog_tile *tile = window->tiles; tile->window; tile++)
            if (tile->texture) opengl_delete_texture(tile->texture);
        dispose_pointer(window->tiles);
        window->tiles = nullptr;
    }
    if (window->offscreen) dispose_pointer(window->offscreen);
    window->offscreen = nullptr;
}

bool opengl_draw_dialog(dialog *window)
{
    if (!window || !window->offscreen || !window->tiles || !opengl_context_exists()) return false;
    float o = window->opacity < 0 ? 0 : window->opacity > 1 ? 1 : window->opacity;
    // An invisible dialog counts as drawn. With the hold set it goes on, because the hold is
    // released only at the end of this function.
    if (o == 0 && !window->fade_on_hold) return true;
    rectangle view;
    get_screen_view_rectangle(&view);
    float origin_x = float(view.left + window->bounds.left), origin_y = float(view.top + window->bounds.top);
    // Brightness dims the vertex colour and not the alpha: 128 of 256 gives k = 0.5 and a grey of
    // 128.
    float k = window->creation_flags & DIALOG_FULL_BRIGHTNESS ? 1.0f : float(get_screen_brightness()) / 256.0f;
    if (k > 1.0f) k = 1.0f;
    float sw = get_screen_width(), sh = get_screen_height();
    float dw = rectangle_width(&window->bounds), dh = rectangle_height(&window->bounds);
    bool zoomed = (window->creation_flags & DIALOG_ZOOMED) && dw > 0 && dh > 0;

    // Full opacity with zoom: magnified by s about P, the dialog filling the screen.
    float zoom_scale = 1, zoom_x = 0, zoom_y = 0;
    if (o == 1 && zoomed) {
        float z = window->second_phase;
        float s = 1 + window->zoom_factor * z;
        // Falls as the phase grows, 0.5 at z = 0.7 and 0.35 at z = 1, and is never above 1; the
        // test on z avoids a division by zero.
        float kz = z > 0 ? (0.35f / z < 1 ? 0.35f / z : 1) : 0;
        i32 hw = i32(sw) / 2, hh = i32(sh) / 2;
        float dx = float(hw - window->zoom_centre_x), dy = float(hh - window->zoom_centre_y);
        float a = 20 * kz * dx, b = 20 * kz * dy;
        // The offset may not go past the chosen centre. Where the limit applies, hw - a is the
        // centre itself, which then stays in place: with s = 2 and a centre at 100, zoom_x is -100
        // and 100 * 2 - 100 = 100.
        if (std::fabs(a) > std::fabs(dx)) a = dx;
        if (std::fabs(b) > std::fabs(dy)) b = dy;
        zoom_scale = s;
        zoom_x = -(s - 1) * (float(hw) - a);
        zoom_y = -(s - 1) * (float(hh) - b);
    }

    opengl_set_depth(0, GL_ALWAYS);
    // Texels whose alpha comes out as 0 are dropped, which keeps the clear parts of the surface
    // from being written.
    opengl_set_alpha_test(GL_GREATER, 0);
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_cull(-1);
    opengl_clear_normal_array();
    opengl_set_texture(1, nullptr);
    opengl_clear_texcoord_array(1);
    // Texture and vertex colour are multiplied, so the grey dims the picture and the vertex alpha
    // fades it.
    opengl_set_texture_env(0, GL_MODULATE);

    float alpha_full = o;
    if (alpha_full > window->maximum_opacity) alpha_full = window->maximum_opacity;
    if (alpha_full < window->minimum_opacity) alpha_full = window->minimum_opacity;
    static const u16 indices[6] = {0, 1, 2, 0, 2, 3};
    for (opengl_dialog_tile *tile = window->tiles; tile->window; tile++) {
        if (!tile->texture) continue;
        float positions[8], texcoords[8];
        u8 colors[16];
        const float corners[8] = {float(tile->bounds.left), float(tile->bounds.top), float(tile->bounds.right),
                                  float(tile->bounds.top), float(tile->bounds.right), float(tile->bounds.bottom),
                                  float(tile->bounds.left), float(tile->bounds.bottom)};
        for (i32 c = 0; c < 4; c++) {
            float x = corners[2 * c], y = corners[2 * c + 1], vx, vy, alpha;
            if (o != 1) {
                fade_vertex(window, x, y, o, &vx, &vy, &alpha);
                // Stretching comes before the origin is added, so it scales the dialog about its
                // own corner and does not move that corner.
                if (zoomed) vx *= sw / dw, vy *= sh / dh;
                vx += origin_x, vy += origin_y;
            } else if (zoomed) {
                vx = zoom_x + x * sw / dw * zoom_scale;
                vy = zoom_y + y * sh / dh * zoom_scale;
                alpha = alpha_full;
            } else {
                vx = x + origin_x, vy = y + origin_y;
                alpha = alpha_full;
            }
            positions[2 * c] = vx, positions[2 * c + 1] = vy;
            u8 grey = u8(std::lround(k * 255.0f));
            colors[4 * c] = colors[4 * c + 1] = colors[4 * c + 2] = grey;
            colors[4 * c + 3] = u8(std::lround((alpha < 0 ? 0 : alpha > 1 ? 1 : alpha) * 255.0f));
        }
        // Bound before the texel sizes are read: the first bind uploads.
        opengl_set_texture(0, tile->texture);
        opengl_commit_state();
        // Without a texel size recorded in the texture, one texel is taken as 1 / side.
        float du = tile->texture->texel_width > 0 ? tile->texture->texel_width : 1.0f / float(tile->texture->width);
        float dv = tile->texture->texel_height > 0 ? tile->texture->texel_height : 1.0f / float(tile->texture->height);
        float w = rectangle_width(&tile->bounds), h = rectangle_height(&tile->bounds);
        // Sampling runs from the centre of the first texel to that of the last one in use, so
        // linear filtering does not mix in the padding. A tile 44 wide in a texture of 64 goes
        // from 0.5 / 64 to 43.5 / 64.
        const float t[8] = {0.5f * du, 0.5f * dv, (w - 0.5f) * du, 0.5f * dv, (w - 0.5f) * du, (h - 0.5f) * dv,
                            0.5f * du, (h - 0.5f) * dv};
        std::memcpy(texcoords, t, sizeof(t));
        opengl_set_vertex_array(2, GL_FLOAT, 0, positions);
        opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colors);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texcoords);
        opengl_draw_elements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, indices);
        opengl_unlock_arrays();
    }
    // The arrays were locals of the loop body, so no pointer to them may stay in the state after
    // it.
    opengl_clear_vertex_array();
    opengl_clear_color_array();
    opengl_clear_texcoord_array(0);
    // The hold ends with the first completed draw, and the current frame is noted as the last
    // animated one.
    if (window->fade_on_hold) {
        window->fade_on_hold = 0;
        window->last_animation_frame = get_dialog_frame_counter();
    }
    return true;
}

// ---------------------------------------------------------------- the bitmap texture cache

namespace {

constexpr i32 BITMAP_TEXTURE_SLOTS = 32;

// One cached texture, identified by map and key together. A null map marks a free slot; the bitmap
// and its colours are borrowed, not owned. The texture's source is the slot's address, so entries
// cannot be moved around.
struct bitmap_texture_slot {
    bitmap *map;
    const color_table *owner;
    u32 key;
    bool with_alpha;
    opengl_texture *texture;
};

bitmap_texture_slot bitmap_slots[BITMAP_TEXTURE_SLOTS];

u32 fold(u64 value)
{
    // Shifts bind tighter than the exclusive or: the value is mixed with itself shifted by 11 and
    // by 22, and the low 32 bits are kept.
    return u32(value >> 11 ^ value ^ value >> 22);
}

i32 home_slot(const bitmap *map)
{
    // The key plays no part here, so entries of one bitmap share a home slot and part ways through
    // their step.
    return i32(fold(reinterpret_cast<uintptr_t>(map)) & 0xFF) % BITMAP_TEXTURE_SLOTS;
}

i32 probe_step(u32 key)
{
    // Forces the lowest bit on and leaves four bits to the key, so the step is odd, from 1 to 31.
    // An odd step shares no factor with 32, so 32 probes visit each slot once. Key 6 gives step 7.
    return i32((fold(key) | ~u32(0x1E)) % BITMAP_TEXTURE_SLOTS);
}

void convert_bitmap_texture(opengl_texture *texture)
{
    bitmap_texture_slot *slot = static_cast<bitmap_texture_slot *>(texture->source);
    bitmap *map = slot ? slot->map : nullptr;
    if (!map) return;
    i32 tw = i32(texture->width), th = i32(texture->height);
    // A texture too large for the scratch buffer is left unconverted, and its bitmap keeps the
    // upload flag.
    if (u64(tw) * u64(th) * 4 > OPENGL_TEXTURE_SCRATCH_SIZE) return;
    u8 *out = opengl_get_texture_scratch_buffer();
    // Texels beyond the bitmap's own size stay clear, as does the whole texture for a run-length
    // bitmap, whose rows cannot be read by pixel.
    std::memset(out, 0, std::size_t(tw) * std::size_t(th) * 4);
    const color_table *table = slot->owner;
    bool plain = !(map->flags & BITMAP_RUN_LENGTH);
    for (i32 y = 0; plain && y < map->height && y < th; y++) {
        const u8 *row = get_bitmap_row_address(map, 0, y);
        for (i32 x = 0; x < map->width && x < tw; x++) {
            u8 *texel = out + (std::size_t(y) * std::size_t(tw) + std::size_t(x)) * 4;
            if (map->bits_per_pixel == 8 || (map->flags & BITMAP_LEVELS_8)) {
                // One byte is a bare index; in two-byte pixels the index comes first and the
                // second byte carries the opacity.
                i32 step = map->bits_per_pixel / 8;
                u8 index = row[x * step];
                // An index past the table's colours leaves the texel black, but its alpha is still
                // set below.
                if (table && index < table->color_count) {
                    texel[0] = u8(table->colors[index].red >> 8);
                    texel[1] = u8(table->colors[index].green >> 8);
                    texel[2] = u8(table->colors[index].blue >> 8);
                }
                // Sixteen levels are spread over a byte: 8 becomes 136 and 15 becomes 255.
                texel[3] = slot->with_alpha && step == 2 ? u8((row[x * step + 1] & 15) * 17) : 255;
            } else if (map->bits_per_pixel == 16) {
                u16 p;
                std::memcpy(&p, row + 2 * x, 2);
                u32 r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
                texel[0] = u8((r << 3) | (r >> 2)), texel[1] = u8((g << 3) | (g >> 2)), texel[2] = u8((b << 3) | (b >> 2));
                texel[3] = slot->with_alpha && (map->flags & BITMAP_OWN_OPACITY) && !(p & 0x8000) ? 0 : 255;
            }
        }
    }
    if (slot->with_alpha) opengl_upload_texture(texture, out, tw, th, GL_RGBA8, 4, 4, false, false, true, true, 0);
    else opengl_upload_texture(texture, out, tw, th, GL_RGBA8, 5, 1, true, false, true, true, 0);
    // Until something sets the flag again, refreshing this bitmap's texture costs only a test.
    map->flags &= u16(~BITMAP_NEEDS_UPLOAD);
}

void refresh_bitmap_texture(opengl_texture *texture)
{
    bitmap_texture_slot *slot = static_cast<bitmap_texture_slot *>(texture->source);
    if (slot && slot->map && (slot->map->flags & BITMAP_NEEDS_UPLOAD)) convert_bitmap_texture(texture);
}

void empty_slot(bitmap_texture_slot *slot)
{
    if (slot->texture) opengl_delete_texture(slot->texture);
    *slot = {};
}

}  // namespace

i32 find_bitmap_texture_slot(const bitmap *map, u32 key)
{
    i32 at = home_slot(map), step = probe_step(key);
    for (i32 probe = 0; probe < BITMAP_TEXTURE_SLOTS; probe++, at = (at + step) % BITMAP_TEXTURE_SLOTS) {
        // A free slot ends the search, because binding puts an entry in the first free slot on
        // this same path. That holds only while slots are emptied all together or refilled at
        // once; freeing a single one would hide entries behind it.
        if (!bitmap_slots[at].map) return NONE;
        if (bitmap_slots[at].map == map && bitmap_slots[at].key == key) return at;
    }
    return NONE;
}

void opengl_bind_bitmap_texture(bitmap *map, const color_table *owner, u32 key, bool with_alpha)
{
    if (!map) return;
    i32 at = home_slot(map), step = probe_step(key), found = NONE;
    for (i32 probe = 0; probe < BITMAP_TEXTURE_SLOTS; probe++, at = (at + step) % BITMAP_TEXTURE_SLOTS) {
        bitmap_texture_slot &slot = bitmap_slots[at];
        if (!slot.map || (slot.map == map && slot.key == key)) {
            found = at;
            break;
        }
    }
    if (found == NONE) {
        // Every slot is taken: the home slot gives way rather than the search going on for ever.
        found = home_slot(map);
        log_message(__FILE__, __LINE__, "More than %d bitmaps drawn as textures; one is made again", BITMAP_TEXTURE_SLOTS);
        // The slot is filled again just below, so the probe paths of other entries running through
        // it stay unbroken.
        empty_slot(&bitmap_slots[found]);
    }
    bitmap_texture_slot &slot = bitmap_slots[found];
    if (!slot.map) {
        slot = {map, owner, key, with_alpha, nullptr};
        map->flags |= BITMAP_NEEDS_UPLOAD;
        // Sides are rounded up to powers of two: a bitmap of 100 by 60 gets a texture of 128 by
        // 64.
        i32 width = 1, height = 1;
        while (width < map->width) width *= 2;
        while (height < map->height) height *= 2;
        slot.texture = opengl_new_texture(width, height, &slot, convert_bitmap_texture, refresh_bitmap_texture);
    }
    // A changed colour table is used from the next conversion on; storing it here does not start
    // one.
    slot.owner = owner;
    opengl_set_texture(0, slot.texture);
}

void opengl_clear_bitmap_textures()
{
    for (bitmap_texture_slot &slot : bitmap_slots) empty_slot(&slot);
}

u64 get_dialog_texels_sent()
{
    return texels_sent;
}
