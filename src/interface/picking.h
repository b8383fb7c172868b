// Picking: what lies under a screen point, and which objects lie inside a
// screen rectangle, on the frame that was last drawn (its view and its model
// draw list). Hits come one at a time, nearest first along the ray.
// Picking reads what the renderer drew and never writes simulation state.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct render_view;
struct rectangle;
struct skelmodel_draw_item;

// Kind bits of a query's mask and of a hit.
enum : u32 {
    PICK_POINT_MODE = 0x1,
    PICK_RECTANGLE_MODE = 0x2,
    PICK_TOLERANCE = 0x4,
    PICK_GROUND = 0x20,
    PICK_GROUND_OTHER = 0x80,
    PICK_OBJECT = 0x100,
    PICK_MODE_BITS = 0x203,
};

constexpr f32 PICK_FARTHEST = 1000.0f;     // cells along the ray
constexpr i32 PICK_TOLERANCE_PIXELS = 15;

// Owned by the caller; lives only in memory.
struct pick_query {
    u32 flags;             // kind mask and mode
    i16 point[2];          // x, y (point mode)
    i16 rectangle[4];      // top, left, bottom, right (rectangle mode)
    u32 hit_kind;
    i32 ground_point[2];   // world x, y of a ground hit
    i16 object;            // object of an object hit, -1 none
    i32 continuation;      // rectangle mode: next draw-list entry; -1 start, -2 done
    i16 tolerance;
    f32 last_distance;     // of the hit returned last, cells; 0 after a reset
};

void begin_point_pick(pick_query *query, i16 x, i16 y, u32 mask);
// The rectangle is top, left, bottom, right; it is ordered and clamped to the view.
void begin_rectangle_pick(pick_query *query, const rectangle &area, u32 mask);
void reset_pick_iteration(pick_query *query);
// The next hit's kind (PICK_GROUND or PICK_OBJECT), 0 when nothing more is hit.
u32 next_pick(pick_query *query);

// The ground under the view's point at half its width and three quarters of
// its height, on the last drawn frame: what the camera orbits. False when no
// frame was drawn or the ray meets no ground.
bool pick_ground_ahead(world_point2d *point);

// Whether the world point projects inside the screen rectangle of the view;
// a point at or behind the camera never does.
bool world_point_in_screen_rectangle(const world_point3d &point, const rectangle &area, const render_view *view);

// The screen point of a world point in the view; false at or behind the camera.
bool project_world_point(const render_view *view, const world_point3d &point, f32 *x, f32 *y);

// The ray through a screen point, in cells: origin (camera / 512) and a unit
// direction. False when the view cannot give one (zero focal factors or a
// direction of zero length).
bool pick_ray(const render_view *view, f32 x, f32 y, f32 origin[3], f32 direction[3]);

// Where picking reads the last frame. Tests and benchmarks that draw no frame
// hand in their own; none puts back the renderer's.
struct picking_sources {
    const render_view *(*view)();
    i32 (*models)(const skelmodel_draw_item **items);
    f32 (*ray_distance)(i16 instance, const f32 origin[3], const f32 direction[3]);
};
void set_picking_sources(const picking_sources *sources);
