// The overhead map: the battlefield's overview picture in the top-right corner,
// with unit dots, flag icons, the players' drawn lines and the view outline.
#pragma once

#include "platform/basic_types.h"
#include "foundation/maths.h"

struct action_queue_record;

void initialize_overhead_map();
void initialize_overhead_map_for_new_map();
void dispose_overhead_map();
void set_overhead_map_open(bool open);
bool overhead_map_is_open();
// True when the map used the record (the pointer code then leaves it alone).
bool overhead_map_handle_input(action_queue_record *record);

// Clicks draw lines while on; switching ends any stroke, and switching on
// tells the other players to open their maps.
void set_overhead_map_drawing(bool on);

// The players' marks (points of 2 raw bytes each, (0, 0) separating lines).
// A negative count or a sender outside 0..15 is ignored; more than the buffer
// holds keeps the newest points.
void add_overhead_map_mark_points(i16 player, i16 count, const u8 *points);
// Empties the marks and the stroke; with send set the other players clear theirs.
void clear_overhead_map_marks(i16 send);

struct render_view;
// Drawn by the frame renderer after the world.
void overhead_map_draw(const render_view *view);

// The world target of a click on the open map in this frame; false when none.
bool get_overhead_map_target(i16 x, i16 y, world_point2d *point);

constexpr i32 OVERHEAD_MAP_MAXIMUM_IMAGE_SIZE = 384;
constexpr i32 OVERHEAD_MAP_MAXIMUM_DOTS = 400;
constexpr i32 OVERHEAD_MAP_MAXIMUM_MARK_POINTS = 200;
constexpr i32 OVERHEAD_MAP_MAXIMUM_STROKE_POINTS = 19;
constexpr i32 OVERHEAD_MAP_FADE_STEPS = 15;

enum : u16 { overhead_map_hidden = 0, overhead_map_opening = 1, overhead_map_open = 2, overhead_map_closing = 3 };

// What the map holds, for tests and the in-game bars.
struct overhead_map_figures {
    bool active;
    u16 open_state;
    u32 steps;
    i16 image_width, image_height;
    i16 window_width, window_height;
    i16 screen_left, screen_top, screen_right, screen_bottom;
    i16 dot_count;
    i16 mark_point_count;
    const u8 *mark_points;      // 2 bytes each
    i16 stroke_point_count;
    const u8 *stroke_points;
    i16 palette_in_use;         // 0 relation colours, 1 team colours
    i16 palette_size;
    bool drawing;
    f32 opacity;
};
overhead_map_figures get_overhead_map_figures();
// Palette colour (red, green, blue as 16-bit values) of the palette in use;
// an index past it takes the fallback team colour.
void get_overhead_map_colour(i16 index, u16 colour[3]);
// The map's image pixel of a world point (dots' rule); false when inactive.
bool get_overhead_map_dot_pixel(i32 world_x, i32 world_y, i32 *x, i32 *y);
