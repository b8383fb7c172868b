// Selection and target highlights: the objects a frame marks on the ground
// (selected units, targets, the unit under the pointer) with turning, pulsing
// decals, and the vitality rings drawn beside them.
#pragma once

#include "platform/basic_types.h"

constexpr i32 MAXIMUM_HIGHLIGHTS = 2048;
// Textures of stack 0 of 'sest': 0..4 the decals, 5 and 6 the rings.
constexpr i32 HIGHLIGHT_DECAL_TEXTURES = 5;
constexpr i32 HIGHLIGHT_TEXTURES = 7;
constexpr i32 HIGHLIGHT_RING_SEGMENTS = 10;

// Empties the frame's highlight list (at the start of each frame).
void clear_highlights();
// Adds the object to this frame's highlight list; beyond 2048 it is ignored.
void add_highlight(i16 object_index);

struct render_view;
// Map start and end: the 'sest' textures and their decal lists.
void load_highlight_textures();
void free_highlight_textures();
// The world frame's two highlight passes (pass 0: objects on the ground,
// pass 1: floating ones) and the 3D rings.
void draw_highlights(const render_view *view, i16 pass);
void draw_highlight_rings(const render_view *view);
// The first half of a highlight pass: advances the pulse, the turn and the
// ring scroll by the ticks since the last pass, and adds the pass's decals of
// the listed objects to their lists (drawn and freed by the pass's second half).
void build_highlight_decals(i16 pass);

// Whether the interface is choosing a target for a command the highlighted
// units' definitions answer to; their facing decals then show as targets.
void set_highlight_targeting(bool choosing_target);

// What the highlights hold, for tests.
i32 get_highlight_count();
struct mesh_decal_list;
// The decal list of decal texture 0..4 for pass 0 or 1; none out of range.
const mesh_decal_list *get_highlight_decal_list(i32 texture, i32 pass);
struct highlight_animation {
    f32 pulse;        // opacity offset, -0.2 .. 0.5
    bool falling;
    f32 turn;         // degrees
    f32 ring_scroll;  // w
    i32 last_drawn_time;  // ticks, -1 before the first frame
};
highlight_animation get_highlight_animation();

// One quad of a vitality ring: corners (x, y, z) in world units / 512 with
// their texture coordinates, drawn with ring texture 5 (the fraction band) or
// 6 (the full band) in one colour.
struct highlight_ring_quad {
    i16 texture;
    i16 pass;         // 1 vitality, 2 second meter
    f32 corners[4][3];
    f32 texture_coordinates[4][2];
    f32 color[4];
};
// The quads of the object's rings as the view sees them: 20 for one ring, 40
// with a second meter; 0 when it is no object or there is no 'sest' stack.
i32 build_highlight_ring(const render_view *view, i16 object_index, highlight_ring_quad *out, i32 capacity);
