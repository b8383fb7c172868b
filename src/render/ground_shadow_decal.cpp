/*
 * Collects strips of ground shadow as mesh decals and draws them with a texture from the 'shbl'
 * stack, coloured by the map's ambient light. The map set-up finds the stack and makes the
 * texture; until it has found one, strips are refused. add_shbl_decal_strip then turns a segment
 * and a width into a quad in the shared list, which draw_shbl_decals draws, or empties when it
 * cannot draw.
 */
#include "render/ground_shadow_decal.h"

#include "foundation/errors.h"
#include "world/global_light.h"
#include "render/opengl_state.h"
#include "render/main_window.h"
#include "render/texture_stack_drawing.h"
#include "world/texture_stacks.h"
#include "render/mesh_decals.h"

namespace {
// The texture is created and deleted here; list.texture only borrows it and must change along with
// it.
struct shbl_state {
    i16 stack = NONE;
    opengl_texture *texture = nullptr;
    mesh_decal_list list = {nullptr, NONE, NONE};
    bool told_no_texture = false;
} shbl;
}

// The texture is one of the stack's second set.
constexpr i16 SHBL_STACK_NUMBER = 1;

void initialize_shbl_decal()
{
    // Drops the texture pointer without deleting anything, so this belongs at start-up, before a
    // texture exists.
    shbl.stack = NONE;
    shbl.texture = nullptr;
    initialize_mesh_decal_list(&shbl.list);
    shbl.list.texture = nullptr;
}

void initialize_shbl_decal_for_new_map()
{
    // Emptied on every map: indices left from the last map mean nothing now.
    initialize_mesh_decal_list(&shbl.list);
    shbl.told_no_texture = false;
    shbl.stack = get_texture_stack('shbl', false);
    if (shbl.stack == NONE) return;
    if (get_texture_stack_count(shbl.stack) <= SHBL_STACK_NUMBER) {
        log_message(__FILE__, __LINE__, "the 'shbl' texture stack has no stack %d; no ground shadows", SHBL_STACK_NUMBER);
        // Also keeps draw_shbl_decals from logging the same lack again on this map.
        shbl.told_no_texture = true;
    } else if (!shbl.texture) {
        shbl.texture = new_texture_from_stack(shbl.stack, SHBL_STACK_NUMBER, 0, 0, 4, false, false, false, true, false, 0);
    }
    // The lists draw with the stack's textures; none draws nothing.
    shbl.list.texture = shbl.texture;
}

void dispose_shbl_decal()
{
    shbl.stack = NONE;
    if (shbl.texture) delete_texture_from_stack(shbl.texture);
    shbl.texture = nullptr;
    shbl.list.texture = nullptr;
}

void shbl_strip_corners(const world_point2d &p0, const world_point2d &p1, i32 w, i32 corners[4][2])
{
    const i64 dx = i64(p1.x) - p0.x, dy = i64(p1.y) - p0.y;
    // For coincident points these values stand and give an upright square of side 2w around the
    // point.
    i64 a = w, b = w;
    if (dx || dy) {
        // Squares of i32 differences reach 2^64; such a strip is off any map.
        const u64 ax = u64(dx < 0 ? -dx : dx), ay = u64(dy < 0 ? -dy : dy);
        const unsigned __int128 square = (unsigned __int128)(ax * ax) + (unsigned __int128)(ay * ay);
        const u64 length = isqrt64(square > ~u64(0) ? ~u64(0) : u64(square));
        // Scales the direction to length w with 12 fraction bits. For (0, 0) to (1000, 0) and w
        // 100, s is 409, a is 99 and b is -99. The corners run from x -99 to 1099 and y -99 to 99,
        // so the strip also reaches past both ends.
        const i64 s = length ? (i64(w) << 12) / i64(length) : 0;
        a = ((dy * s) >> 12) + ((dx * s) >> 12);
        b = ((dy * s) >> 12) - ((dx * s) >> 12);
    }
    corners[0][0] = i32(p0.x - a), corners[0][1] = i32(p0.y - b);
    corners[1][0] = i32(p0.x + b), corners[1][1] = i32(p0.y - a);
    corners[2][0] = i32(p1.x + a), corners[2][1] = i32(p1.y + b);
    corners[3][0] = i32(p1.x - b), corners[3][1] = i32(p1.y + a);
}

i16 add_shbl_decal_strip(const world_point2d &p0, const world_point2d &p1, i32 w)
{
    if (shbl.stack == NONE) return NONE;
    const i16 decal = new_mesh_decal(&shbl.list, 2);
    if (decal == NONE) return NONE;
    i32 corners[4][2];
    shbl_strip_corners(p0, p1, w, corners);
    // No lowest height: the shadow lies wherever the ground is.
    set_mesh_decal_quad(decal, corners, i16(-32768));
    return decal;
}

void get_shbl_decal_color(f32 out[4])
{
    const global_light_definition *light = get_global_light();
    const global_light_color &first = light->ambient_base_color, &second = light->ambient_top_color;
    // The two colours are added, not averaged: 40000 and 40000 give about 1.22, with no clamp
    // here.
    out[0] = f32(i32(first.red) + second.red) / 65535.0f;
    out[1] = f32(i32(first.green) + second.green) / 65535.0f;
    out[2] = f32(i32(first.blue) + second.blue) / 65535.0f;
    out[3] = 1.0f;
}

const mesh_decal_list *get_shbl_decal_list() { return &shbl.list; }

void draw_shbl_decals()
{
    if (shbl.list.first == NONE) return;
    if (!opengl_context_exists()) {
        delete_mesh_decal_list(&shbl.list);  // strips live one frame, drawn or not
        return;
    }
    if (!shbl.texture) {
        // Nothing to draw with; the strips live one frame all the same.
        if (!shbl.told_no_texture)
            log_message(__FILE__, __LINE__, "no texture for the ground shadows; they are not drawn");
        shbl.told_no_texture = true;
        delete_mesh_decal_list(&shbl.list);
        return;
    }
    opengl_set_blend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    opengl_set_texture_env(0, GL_MODULATE);
    f32 color[4];
    get_shbl_decal_color(color);
    opengl_commit_state();
    // Under GL_MODULATE this colour multiplies the texture.
    if (gl.color_4f) gl.color_4f(color[0], color[1], color[2], color[3]);
    draw_mesh_decals(&shbl.list, false, nullptr);
}
