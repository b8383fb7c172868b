#include "render/frame.h"

#include "world/mesh.h"
#include "world/terrain.h"

bool point_is_submerged(i32 x, i32 y)
{
    const mesh_cell *cell = get_mesh_cell(x >> 3, y >> 3);
    if (!cell || !(cell->flags & CELL_MEDIA_BITS)) return false;
    i32 world_x = x << 6, world_y = y << 6;
    return mesh_height_at_point(world_x, world_y, HEIGHT_MODE_MEDIA) >
           mesh_height_at_point(world_x, world_y, HEIGHT_MODE_GROUND);
}

// Nothing to do until the module is built.
void update_screen_flash() {}

// Kept until frames are drawn.
static struct {
    i16 priority;
    post_frame_callback callback;
} post_frame_callbacks[8];
static i32 post_frame_callback_count = 0;

void render_add_post_frame_callback(i16 priority, post_frame_callback callback)
{
    if (post_frame_callback_count >= 8) return;
    post_frame_callbacks[post_frame_callback_count++] = {priority, callback};
}

// Least behaviour until the module is built.
void initialize_render() {}
bool initialize_render_for_new_map() { return true; }
void dispose_render() {}
void setup_render_for_map() {}
void render_frame(render_view *) {}

// Blank pixels until frames are drawn.
bool render_snapshot(u8 *pixels, u16 width, u16 height, u16 *format)
{
    if (!pixels) return false;
    for (u32 i = 0; i < u32(width) * height * 4; i++) pixels[i] = 0;
    if (format) *format = 2;
    return true;
}
