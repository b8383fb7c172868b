// The OpenGL frame: the 2D overlay pass and the end of each frame.
#pragma once

#include "foundation/basic_types.h"

struct render_view;

struct bitmap;
struct screen_state_data;

void opengl_begin_overlay(i16 width, i16 height);
void opengl_end_overlay();
// Counts the frame and shows it.
void opengl_end_frame();
// Displayed frames so far; the texture cache ages its records by it.
u32 opengl_get_frame_counter();
// The bitmap that stands for the OpenGL screen; none until the world frame is built.
bitmap *opengl_describe_screen_bitmap(const screen_state_data *screen);

// 1 for the OpenGL pixel modes 5..9.
bool bitmap_mode_is_opengl(i16 mode);
// Per map and after a context change; least behaviour until the world frame
// is built: nothing is set up.
void opengl_frame_set_up();
// The world drawn through OpenGL; least behaviour: nothing is drawn.
void opengl_draw_world_frame(const render_view *view);
// Adds the model instance to this frame's model draw list, with whether it
// crosses the view's edge and its opacity, which also goes to the instance's
// opacity byte. Least behaviour until the world frame is built: only the
// opacity byte is set.
void queue_skelmodel(i16 instance, bool crosses_edge, u8 opacity);
// One entry of the frame's model draw list.
struct skelmodel_draw_item {
    i16 instance;
    u8 opacity;
    u8 edge;  // 1 when the model crosses the view's edge
};
static_assert(sizeof(skelmodel_draw_item) == 4);
// The model draw list of the frame being drawn, or of the last drawn frame
// until the next one starts (picks read it). Least behaviour until the world
// frame is built: empty.
i32 get_queued_skelmodels(const skelmodel_draw_item **items);
// End of map: the map's textures go; least behaviour: there are none.
void opengl_free_map_textures();
