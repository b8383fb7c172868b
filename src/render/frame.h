// The frame renderer: completes the view for a frame, lets the world modules
// put their drawables into a polygon list built in a per-frame memory pool,
// hands the list to the drawer and then runs the post-frame callbacks. It also
// keeps the full-screen colour flash and small routines other modules use
// with the view.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct bitmap;

constexpr u32 RENDER_MEMORY_POOL_SIZE = 0x400000;
constexpr i32 RENDER_LAYER_BUCKET_COUNT = 118;
constexpr i32 MAXIMUM_POST_FRAME_CALLBACKS = 8;

// View flags.
enum : u32 {
    VIEW_CAMERA_STILL = 0x1,
    VIEW_NO_POST_FRAME_CALLBACKS = 0x10,
    VIEW_MEDIA = 0x20,
    VIEW_NO_HIGHLIGHTS = 0x40,
    VIEW_CAMERA_MOVED = 0x800,       // position, angles or bitmap size differ from last frame's
    VIEW_BITMAP_FLAG_100 = 0x1000,   // the bitmap drawn into has its flag 0x100
};

// The observer's angle words: the fifth is the facing, the sixth the elevation.
constexpr i32 VIEW_FACING = 4;
constexpr i32 VIEW_ELEVATION = 5;

struct clipping_plane {
    i16 a, b, c;  // normal, 2048 = 1.0
    i64 d;        // so that a point p is outside when (d - a p.x - b p.y - c p.z) >> 11 exceeds the radius
};

// The view a frame is drawn for. The observer fills the camera part each
// frame; render_frame completes the rest. Memory only.
struct render_view {
    // Camera, from the observer.
    bitmap *destination;          // drawn into; none draws nothing
    u32 flags;
    world_point3d camera;
    angle angles[8];
    u32 frame_counter;
    u16 pending_view_word;
    i16 elapsed_ticks;            // game ticks the frame covers, as the shell passed them
    f32 field_of_view;            // horizontal, degrees
    f32 scale[2];                 // per-axis scale factors
    f32 centre_offset[2];         // centre offsets, in half sizes

    // Projection.
    i16 half_width, half_height;
    angle half_field_of_view;
    f32 half_field_of_view_radians;
    i32 focal_length;             // pixels
    i32 focal_x, focal_y;         // per-axis focal lengths
    i16 centre_x, centre_y;       // the screen point straight ahead
    i16 screen_left, screen_top, screen_right, screen_bottom;

    // Orientation: the camera matrix, and its columns as vectors (16384 = 1.0).
    fixed_matrix3x3 matrix;
    world_vector3d forward, right, up;

    clipping_plane planes[6];     // near, far, left, right, top, bottom
    world_point3d far_corners[4];

    // Visible cells: first x, first y, end x, end y (end excluded).
    i16 cell_left, cell_top, cell_right, cell_bottom;
    i16 ticks_covered;            // 0..15
    i16 stain_passes;             // 0..8
};

// Every drawable starts with this header; the rest belongs to the module that made it.
struct drawable {
    drawable *previous;
    drawable *next;
    u32 flags;  // bits 0, 1 and 2 choose the software pass
    u16 drawable_class;
    u16 kind;   // 0, 1, 2, 5 or 6
};

struct polygon_list {
    drawable *first;
    drawable *last;
};

// Appends one drawable, or a whole list, at the end of a list.
void append_drawable(polygon_list *list, drawable *element);
void append_polygon_list(polygon_list *list, const polygon_list *tail);

// Hooks: start-up, new map (false stops the map), end of map.
void initialize_render();
bool initialize_render_for_new_map();
void dispose_render();
void setup_render_for_map();

// Draws one frame of the world for the view, then the post-frame callbacks.
void render_frame(render_view *view);

// n bytes from this frame's pool, 8-byte aligned; none when the pool is spent
// (the caller leaves its drawable out).
void *render_allocate(u32 bytes);
// The last frame's view copy and polygon list; none before a frame was drawn
// in this map, or when the last frame drew no world.
const render_view *render_get_view();
const polygon_list *render_get_polygon_list();
// This frame's layer bucket (0..117) and list (0..2); none outside a frame's
// layer step or out of range.
polygon_list *render_get_layer_bucket(i32 bucket, i32 list);

struct render_statistics {
    u32 bytes_used;
    u32 pool_size;
    u32 kinds[5];   // drawables of kinds 0, 1, 2, 5, 6
    u32 flags[3];   // drawables with flags 0x1, 0x2, 0x4
    u32 total;
};
static_assert(sizeof(render_statistics) == 44);
void render_get_statistics(render_statistics *statistics);

// Overlays drawn after the world, in descending priority; at most 8.
typedef void (*post_frame_callback)(void *view);
void render_add_post_frame_callback(i32 priority, post_frame_callback callback);

// The full-screen colour flash: colour channels and peak 0..65535; ramps in
// game ticks. Both ramps 0 show the peak until the next tick.
void render_start_flash(u16 red, u16 green, u16 blue, u16 peak, i32 ramp_up_ticks, i32 ramp_down_ticks);
// Per-tick step of the flash: the tick's last step.
void update_screen_flash();
// The intensity now (0 when none shows); the colour when one shows.
u16 render_get_flash(u16 color[3]);

// Whether the point's cell lies in the view's visible cell rectangle.
bool point_in_view_cells(const world_point3d &point, const render_view *view);
// The point relative to the camera, turned by the view's matrix and
// saturated to ±32767; a point straight ahead at distance D gives (0, 0, -D).
// With mirror, heights are taken against the camera mirrored below zero.
void transform_point_to_view(const render_view *view, const world_point3d &point, i16 out[3], bool mirror);

// The world's steps each drawn frame takes over its view: the local
// projectile groups advance by the ticks it covers, the terrain stains flow
// over its visible cells. No view, no step.
void draw_local_projectile_groups(const render_view *view);
void update_mesh_stains(const render_view *view);

// Renders the observer's view once into a width × height rectangle centred in
// the screen view and reads it back, top row first, 4 bytes a pixel (red,
// green, blue, alpha); the bitmap's pixel format code in format.
bool render_snapshot(u8 *pixels, u16 width, u16 height, u16 *format);

// Tests see the steps of render_frame through this hook.
typedef void (*render_trace_procedure)(const char *step);
extern render_trace_procedure render_trace;
