/*
 * Draws screen quads textured from a one-byte alpha atlas. One texture record outlives the calls
 * and is tied to the bitmap it was made from; a call with another bitmap replaces it. The record
 * carries two callbacks for the texture cache: one sends the pixels when the record has no GL
 * name, the other sends them again when the bitmap's upload flag is set. Each draw call settles
 * the record first, then builds client arrays page by page and hands them to the render state.
 */
#include "render/opengl_text.h"

#include <vector>

#include "dialogs/bitmaps.h"
#include "render/opengl_state.h"
#include "render/opengl_textures.h"

static opengl_texture *atlas_texture = nullptr;
static bitmap *atlas_source = nullptr;

static void upload_atlas(opengl_texture *texture)
{
    bitmap *atlas = static_cast<bitmap *>(texture->source);
    if (!atlas) return;
    // Nearest and clamped: glyphs are drawn texel for pixel.
    opengl_upload_texture(texture, get_bitmap_row_address(atlas, 0, 0), atlas->width, atlas->height, GL_ALPHA8, 8, 8,
        false, false, false, false, 0);
    atlas->flags &= u16(~BITMAP_NEEDS_UPLOAD);
}

// The record's bind callback, run when GL already has the texture. The repeated upload keeps the
// same GL name.
static void refresh_atlas(opengl_texture *texture)
{
    bitmap *atlas = static_cast<bitmap *>(texture->source);
    if (atlas && (atlas->flags & BITMAP_NEEDS_UPLOAD)) upload_atlas(texture);
}

void opengl_dispose_glyph_texture()
{
    if (atlas_texture) opengl_delete_texture(atlas_texture);
    atlas_texture = nullptr;
    atlas_source = nullptr;
}

void opengl_draw_glyph_quads(bitmap *atlas, const opengl_glyph_quad *quads, i32 count, const u8 color[4],
                             i16 screen_width, i16 screen_height)
{
    if (!atlas || !quads || count <= 0 || atlas->width <= 0 || atlas->height <= 0) return;
    // The old record still points at the previous bitmap as its source, so it goes before a new
    // one is made.
    if (atlas_texture && atlas_source != atlas) opengl_dispose_glyph_texture();
    if (!atlas_texture) {
        atlas_texture = opengl_new_texture(atlas->width, atlas->height, atlas, upload_atlas, refresh_atlas);
        atlas_source = atlas;
        if (!atlas_texture) return;
    }
    // A changed atlas already bound would not be bound again, nor its refresh
    // run: dropping it from the state block makes the commit bind it anew.
    if (atlas_texture->gl_name && (atlas->flags & BITMAP_NEEDS_UPLOAD)) opengl_forget_texture(atlas_texture, false);
    // A page of quads at a time keeps the u16 indices in range.
    const i32 page = 4096;
    std::vector<float> positions, texcoords;
    std::vector<u8> colors;
    std::vector<u16> indices;
    // Scale from atlas pixels to texture coordinates: in an atlas 256 wide, column 64 becomes
    // 0.25.
    float du = 1.0f / float(atlas->width), dv = 1.0f / float(atlas->height);

    opengl_begin_screen_space(screen_width, screen_height);
    for (i32 first = 0; first < count; first += page) {
        // With 5000 quads the first pass takes 4096 and the second 904, so the highest index is
        // 4096 * 4 - 1 = 16383.
        i32 n = count - first < page ? count - first : page;
        positions.assign(std::size_t(n) * 8, 0);
        texcoords.assign(std::size_t(n) * 8, 0);
        colors.assign(std::size_t(n) * 16, 0);
        indices.assign(std::size_t(n) * 6, 0);
        for (i32 i = 0; i < n; i++) {
            const opengl_glyph_quad &q = quads[first + i];
            float x0 = q.x, y0 = q.y, x1 = float(q.x + q.width), y1 = float(q.y + q.height);
            float s0 = q.atlas_x * du, t0 = q.atlas_y * dv, s1 = (q.atlas_x + q.width) * du, t1 = (q.atlas_y + q.height) * dv;
            const float p[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
            const float t[8] = {s0, t0, s1, t0, s1, t1, s0, t1};
            for (i32 k = 0; k < 8; k++) positions[std::size_t(i * 8 + k)] = p[k], texcoords[std::size_t(i * 8 + k)] = t[k];
            for (i32 k = 0; k < 16; k++) colors[std::size_t(i * 16 + k)] = color[k & 3];
            const u16 base = u16(i * 4);
            // Two triangles share the diagonal from top left to bottom right: quad 2 has base 8
            // and gives 8, 9, 10 and 8, 10, 11.
            const u16 corners[6] = {base, u16(base + 1), u16(base + 2), base, u16(base + 2), u16(base + 3)};
            for (i32 k = 0; k < 6; k++) indices[std::size_t(i * 6 + k)] = corners[k];
        }
        opengl_set_depth(0, GL_ALWAYS);
        // Fragments whose alpha comes to 0 are dropped before blending.
        opengl_set_alpha_test(GL_GREATER, 0);
        opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        opengl_set_cull(-1);
        opengl_clear_normal_array();
        opengl_set_vertex_array(2, GL_FLOAT, 0, positions.data());
        opengl_set_color_array(4, GL_UNSIGNED_BYTE, 0, colors.data());
        opengl_set_texture(0, atlas_texture);
        opengl_set_texture_env(0, GL_MODULATE);
        opengl_set_texcoord_array(0, 2, GL_FLOAT, 0, texcoords.data());
        opengl_set_texture(1, nullptr);
        opengl_clear_texcoord_array(1);
        opengl_draw_elements(GL_TRIANGLES, 0, n * 4 - 1, n * 6, GL_UNSIGNED_SHORT, indices.data());
        opengl_unlock_arrays();
    }
    // The arrays named here go away with this call.
    opengl_clear_vertex_array();
    opengl_clear_color_array();
    opengl_clear_texcoord_array(0);
    opengl_end_screen_space();
}
