// The OpenGL frame: the world drawn through OpenGL, the 2D overlay pass, the
// end of each frame, the screen read back and described as a bitmap.
#pragma once

#include "platform/basic_types.h"

struct render_view;
struct opengl_texture;

struct bitmap;
struct screen_state_data;

void opengl_begin_overlay(i16 width, i16 height);
void opengl_end_overlay();
// Counts the frame and shows it.
void opengl_end_frame();
// Displayed frames so far; the texture cache ages its records by it.
u32 opengl_get_frame_counter();
// The bitmap that stands for the OpenGL screen: the screen's size and depth,
// pixel mode 9, no pixels of its own. None without a screen.
bitmap *opengl_describe_screen_bitmap(const screen_state_data *screen);
// The depth and pixel format screen read-backs come in: 32 bits, format 2.
void opengl_screen_pixel_format(i16 *depth, i16 *format);
// Reads the rectangle the last view drew into (its viewport, width x height of
// the destination from the lower left corner) into the destination's pixels,
// 4 bytes a pixel at its row bytes, top row first. False, with nothing
// written, without a context or for a destination that is not a 32-bit
// bitmap with pixels.
bool opengl_read_screen_pixels(const screen_state_data *screen, bitmap *destination);

// 1 for the OpenGL pixel modes 5..9.
bool bitmap_mode_is_opengl(i16 mode);
// Per map and after a context change: the texture cache set up again, smooth
// shading, black clear colour, the whole screen's viewport, a white texture
// environment colour on unit 0, the bitmap textures gone.
void opengl_frame_set_up();
// At map start: the highlight textures, and the map texture from texture 0 of
// stack 0 of the mesh's terrain stack when it names one.
void opengl_load_map_textures();
// The map texture (none when the map names no stack); models mirror it.
opengl_texture *opengl_get_map_texture();
// The projection and model-view matrices of the view's camera, and the viewport
// of its destination.
void opengl_set_camera_projection(const render_view *view);
// tan of the half field of view of the last projection (1.0 before one);
// the highlight and marker drawers size their quads by it.
f32 opengl_get_frustum_half_width();
// The world drawn through OpenGL, every world drawer in its fixed order, then
// the flash. Nothing without a context or a destination.
void opengl_draw_world_frame(const render_view *view);
// Tests see the world frame's steps, by name, through this hook.
typedef void (*opengl_frame_trace_procedure)(const char *step);
extern opengl_frame_trace_procedure opengl_frame_trace;

// The frame renderer starts each frame's model draw list here, when it
// recycles the pool the list lives in.
void reset_queued_skelmodels();
// Adds the model instance to this frame's model draw list, with whether it
// crosses the view's edge and its opacity, which also goes to the instance's
// opacity byte. An instance that is not a live model is left out.
void queue_skelmodel(i16 instance, bool crosses_edge, u8 opacity);
// One entry of the frame's model draw list.
struct skelmodel_draw_item {
    i16 instance;
    u8 opacity;
    u8 edge;  // 1 when the model crosses the view's edge
};
static_assert(sizeof(skelmodel_draw_item) == 4);
// The model draw list of the frame being drawn, or of the last drawn frame
// until the next one starts (picks read it).
i32 get_queued_skelmodels(const skelmodel_draw_item **items);
// End of map: the bitmap textures, the highlight textures and the map texture go.
void opengl_free_map_textures();
