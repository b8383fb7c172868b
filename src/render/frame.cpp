/*
 * Completes a camera view, runs the world modules over it in a fixed order, passes the result to
 * the OpenGL or the software drawer and then calls the registered overlays. Lists, buckets and the
 * kept view copy are carved from one pool that render_frame rewinds, so pointers into it last only
 * until the next frame. Modules add to the current frame through render_allocate and the layer
 * buckets, which are open only from their allocation to the join. Shared state holds the flash,
 * the previous camera and the last frame's list and view for queries between frames.
 * initialize_render must have obtained the pool before a world can be drawn.
 */
#include "render/frame.h"

#include <cmath>
#include <cstring>

#include "dialogs/bitmaps.h"
#include "foundation/errors.h"
#include "foundation/heap_sort.h"
#include "foundation/system.h"
#include "interface/game_preferences.h"
#include "interface/observer.h"
#include "render/main_window.h"
#include "render/screen.h"
#include "platform/window.h"
#include "render/highlights.h"
#include "render/opengl_frame.h"
#include "render/render_maps.h"
#include "world/skeletal_models.h"
#include "render/software_rasterizer.h"
#include "render/sprites.h"
#include "world/local_lights.h"
#include "render/local_light_drawing.h"
#include "world/local_projectile_groups.h"
#include "world/mesh.h"
#include "world/mesh_stains.h"
#include "world/mesh_subsections.h"
#include "render/mesh_drawing.h"
#include "world/particle_systems.h"
#include "render/particle_system_drawing.h"
#include "world/terrain.h"
#include "render/skelmodel_drawing.h"

static const char *const SOURCE = "render";

constexpr u32 SELECTION_FEEDBACK_SIZE = 9608;
constexpr u32 DISPLAY_OPTION_TERRAIN_STAINS = 0x20;
constexpr u16 BITMAP_FLAG_100 = 0x100;

render_trace_procedure render_trace = nullptr;

static void trace_step(const char *text)
{
    if (render_trace) render_trace(text);
}

// Every step of a frame goes through STEP so that a test can check the order.
#define STEP(call) (trace_step(#call), call)

// "render globals". The camera of the last frame is kept here rather than read
// from the last view copy, whose pool the frame has already recycled.
static struct {
    // Set by initialize_render_for_new_map and cleared by dispose_render; render_snapshot gives a
    // blank picture while it is 0.
    u32 valid;
    // Both this and the view point into the pool, so render_frame clears them when it rewinds it.
    polygon_list *list;
    render_view *view;
    u16 flash_color[3];
    u16 flash_peak;
    // 0 means that no flash shows, whatever the colour and peak still hold.
    u16 flash_intensity;
    i32 flash_ramp_up;
    i32 flash_ramp_down;
    i32 flash_tick;  // -1 when no flash runs
    // False after a map change, which makes the first frame of the map count as a moved camera.
    bool last_camera_known;
    world_point3d last_camera;
    angle last_angles[2];
    i16 last_width, last_height;
} render_globals = {0, nullptr, nullptr, {0, 0, 0}, 0, 0, 0, 0, -1, false, {0, 0, 0}, {0, 0}, 0, 0};

static u8 *render_memory_pool = nullptr;
static u32 pool_used = 0;
// Limits the spent-pool message to one per frame; render_frame resets it.
static bool pool_spent_reported = false;
static u8 *selection_feedback = nullptr;
// An array of three lists per bucket, itself in the pool.
static polygon_list *layer_buckets = nullptr;  // open only while the world modules sort into them

struct post_frame_entry {
    i32 priority;
    post_frame_callback callback;
};
static post_frame_entry post_frame_callbacks[MAXIMUM_POST_FRAME_CALLBACKS];
static i32 post_frame_callback_count = 0;

// ---------------------------------------------------------------- lists

void append_drawable(polygon_list *list, drawable *element)
{
    // The element is linked, not copied: it must outlive the list and can sit in only one list at
    // a time, as it has a single pair of links.
    if (!list || !element) return;
    element->next = nullptr;
    element->previous = list->last;
    if (list->last) list->last->next = element;
    else list->first = element;
    list->last = element;
}

// Splices in constant time by joining the two ends. The tail's own header stays as it was, but its
// last node may later link onward into what follows. Appending the same tail twice in a row would
// close a loop.
void append_polygon_list(polygon_list *list, const polygon_list *tail)
{
    // An empty tail has to stop here, or it would overwrite the list's last pointer with null.
    if (!list || !tail || !tail->first) return;
    if (list->last) {
        list->last->next = tail->first;
        tail->first->previous = list->last;
    } else {
        list->first = tail->first;
    }
    list->last = tail->last;
}

// ---------------------------------------------------------------- pool

void *render_allocate(u32 bytes)
{
    // Rounds the offset up to a multiple of 8: with 13 bytes used, (13 + 7) & ~7 gives 16. The sum
    // is taken in 64 bits so that a huge request cannot wrap round and pass the size test.
    const u64 start = (u64(pool_used) + 7) & ~u64(7);
    if (!render_memory_pool || start + bytes > RENDER_MEMORY_POOL_SIZE) {
        if (!pool_spent_reported) {
            pool_spent_reported = true;
            log_message(SOURCE, __LINE__, "render_memory_pool spent: #%u bytes more asked for with #%u used",
                bytes, pool_used);
        }
        // A refused request leaves pool_used alone, so a smaller one may still succeed later in
        // the same frame.
        return nullptr;
    }
    pool_used = u32(start + bytes);
    return render_memory_pool + start;
}

const render_view *render_get_view()
{
    return render_globals.view;
}

const polygon_list *render_get_polygon_list()
{
    return render_globals.list;
}

polygon_list *render_get_layer_bucket(i32 bucket, i32 list)
{
    if (!layer_buckets || bucket < 0 || bucket >= RENDER_LAYER_BUCKET_COUNT || list < 0 || list > 2) return nullptr;
    // Buckets lie as consecutive triples: bucket 2, list 1 is element 7.
    return &layer_buckets[bucket * 3 + list];
}

void render_get_statistics(render_statistics *statistics)
{
    if (!statistics) return;
    std::memset(statistics, 0, sizeof(*statistics));
    statistics->bytes_used = pool_used;
    statistics->pool_size = RENDER_MEMORY_POOL_SIZE;
    // Without a list the counts stay zero, but the pool figures are already filled in.
    if (!render_globals.list) return;
    // Every drawable lies in the pool, so a list longer than the pool holds
    // headers has a loop in it: stop there.
    u32 limit = RENDER_MEMORY_POOL_SIZE / sizeof(drawable);
    for (const drawable *d = render_globals.list->first; d && limit; d = d->next, limit--) {
        // A drawable of another kind adds to the total only. Flags are counted bit by bit, so one
        // drawable can add to several flag counts.
        static constexpr u16 kinds[5] = {0, 1, 2, 5, 6};
        for (i32 k = 0; k < 5; k++)
            if (d->kind == kinds[k]) statistics->kinds[k]++;
        for (i32 f = 0; f < 3; f++)
            if (d->flags & (1u << f)) statistics->flags[f]++;
        statistics->total++;
    }
}

// ---------------------------------------------------------------- callbacks

static i32 compare_post_frame_entries(const void *a, const void *b)
{
    // Compared rather than subtracted, so that priorities far apart cannot overflow. The greater
    // priority sorts first.
    const i32 pa = static_cast<const post_frame_entry *>(a)->priority;
    const i32 pb = static_cast<const post_frame_entry *>(b)->priority;
    return pa > pb ? -1 : pa < pb ? 1 : 0;
}

void render_add_post_frame_callback(i32 priority, post_frame_callback callback)
{
    // A ninth callback is reported and dropped; the eight already held stay in place.
    if (post_frame_callback_count >= MAXIMUM_POST_FRAME_CALLBACKS) {
        report_error(error_array_full, SOURCE, __LINE__, "can't add more than #%d post-frame callbacks",
            MAXIMUM_POST_FRAME_CALLBACKS);
        return;
    }
    // Sorting on each addition lets render_frame walk the array as it stands. Nothing checks for
    // duplicates, so a callback added twice runs twice. Heap sort is not stable, so equal
    // priorities have no promised order. Map changes leave the entries in place.
    post_frame_callbacks[post_frame_callback_count++] = {priority, callback};
    heap_sort(post_frame_callbacks, post_frame_callback_count, sizeof(post_frame_entry), compare_post_frame_entries);
}

// ---------------------------------------------------------------- flash

void render_start_flash(u16 red, u16 green, u16 blue, u16 peak, i32 ramp_up_ticks, i32 ramp_down_ticks)
{
    render_globals.flash_color[0] = red;
    render_globals.flash_color[1] = green;
    render_globals.flash_color[2] = blue;
    render_globals.flash_peak = peak;
    render_globals.flash_ramp_up = ramp_up_ticks < 0 ? 0 : ramp_up_ticks;
    render_globals.flash_ramp_down = ramp_down_ticks < 0 ? 0 : ramp_down_ticks;
    // With a ramp the flash starts dark, and update_screen_flash brings it up from the next tick.
    if (render_globals.flash_ramp_up > 0 || render_globals.flash_ramp_down > 0) {
        render_globals.flash_intensity = 0;
        render_globals.flash_tick = 0;
    } else {
        // Without ramps the peak shows at once. The tick stays -1, so the next update_screen_flash
        // takes its idle branch and clears the intensity.
        render_globals.flash_intensity = peak;
        render_globals.flash_tick = -1;
    }
}

// Moves the flash on by one tick: a linear rise to the peak, then a linear fall. With peak 60000
// and both ramps 4, successive calls give 15000, 30000, 45000, 60000, 45000, 30000, 15000 and then
// 0, where the flash ends.
void update_screen_flash()
{
    if (render_globals.flash_tick < 0) {
        render_globals.flash_intensity = 0;
        return;
    }
    // Ramps come from maps: products in 64 bits.
    const i64 t = i64(render_globals.flash_tick) + 1;
    const i64 peak = render_globals.flash_peak;
    const i64 up = render_globals.flash_ramp_up, down = render_globals.flash_ramp_down;
    // Neither division can meet a zero: t is at least 1, so t < up needs a positive up, and in the
    // next branch t - up is not negative, so down must be positive.
    if (t < up) {
        render_globals.flash_intensity = u16(peak * t / up);
    } else if (t - up < down) {
        render_globals.flash_intensity = u16(peak - (t - up) * peak / down);
    } else {
        render_globals.flash_tick = -1;
        render_globals.flash_intensity = 0;
        return;
    }
    render_globals.flash_tick = i32(t);
}

u16 render_get_flash(u16 color[3])
{
    // The caller's colour is left untouched when no flash shows.
    if (render_globals.flash_intensity == 0) return 0;
    if (color)
        for (i32 i = 0; i < 3; i++) color[i] = render_globals.flash_color[i];
    return render_globals.flash_intensity;
}

// ---------------------------------------------------------------- view queries

static i16 saturate_i16(i64 value)
{
    // The range is symmetric, leaving out -32768, so that negating a result stays within 16 bits.
    return value > 32767 ? 32767 : value < -32767 ? -32767 : i16(value);
}

static i32 saturate_i32(i64 value)
{
    return value > 0x7FFFFFFF ? 0x7FFFFFFF : value < -0x7FFFFFFF ? -0x7FFFFFFF : i32(value);
}

bool point_in_view_cells(const world_point3d &point, const render_view *view)
{
    if (!view) return false;
    // Cells are 512 units wide. The shift rounds down, so -1 falls in cell -1 and not in cell 0.
    const i32 x = point.x >> 9, y = point.y >> 9;
    // Left and top are included, right and bottom are not, so an empty rectangle contains no
    // point.
    return x >= view->cell_left && x < view->cell_right && y >= view->cell_top && y < view->cell_bottom;
}

void transform_point_to_view(const render_view *view, const world_point3d &point, i16 out[3], bool mirror)
{
    const i64 dx = i64(point.x) - view->camera.x;
    const i64 dy = i64(point.y) - view->camera.y;
    const i64 dz = i64(point.z) - view->camera.z;
    // With the camera at height 300 and the point at 100, the plain difference is -200 and the
    // mirrored one -400.
    const i64 mirrored_dz = -(i64(view->camera.z) + point.z);
    for (i32 j = 0; j < 3; j++) {
        // The choice is made per output axis: the second axis takes the mirrored height whenever
        // mirror is set, the other two only for points above zero.
        const i64 z = mirror && (j == 1 || point.z > 0) ? mirrored_dz : dz;
        // Rows of the matrix are world axes and columns are view axes. Entries have 14 fraction
        // bits, hence the shift, and the sum stays in 64 bits until it is saturated.
        out[j] = saturate_i16((dx * view->matrix[0][j] + dy * view->matrix[1][j] + z * view->matrix[2][j]) >> 14);
    }
}

// ---------------------------------------------------------------- view set-up

static void set_plane(clipping_plane *plane, const i64 normal[3], const world_point3d &camera, i64 offset)
{
    plane->a = saturate_i16(normal[0]);
    plane->b = saturate_i16(normal[1]);
    plane->c = saturate_i16(normal[2]);
    // Built from the stored, already saturated normal, so that d agrees with the a, b and c that
    // later tests multiply by. An offset of 0 puts the plane through the camera.
    plane->d = i64(plane->a) * camera.x + i64(plane->b) * camera.y + i64(plane->c) * camera.z + offset;
}

// Fills the projection, the orientation, the planes, the far corners and the
// visible cells. False, with the view left as it was, when there is nothing
// to project onto: no bitmap, a bitmap under two pixels wide, a field of view
// outside 1..170 degrees or a scale that is not positive.
static bool set_up_view(render_view *view)
{
    const bitmap *destination = view->destination;
    if (!destination || destination->width < 2) return false;
    // Written as a negated range so that a NaN is refused too; the scale tests below do the same.
    if (!(view->field_of_view >= 1.0f && view->field_of_view <= 170.0f)) return false;
    if (!(view->scale[0] > 0.0f) || !(view->scale[1] > 0.0f)) return false;

    // 1. Flags.
    const angle facing = view->angles[VIEW_FACING], elevation = view->angles[VIEW_ELEVATION];
    // Only the two flags worked out here are cleared; the caller's other flags pass through.
    view->flags &= ~(VIEW_CAMERA_MOVED | VIEW_BITMAP_FLAG_100);
    // The comparison must come before the values are stored below, or the camera would never seem
    // to have moved.
    if (!render_globals.last_camera_known || render_globals.last_camera.x != view->camera.x ||
        render_globals.last_camera.y != view->camera.y || render_globals.last_camera.z != view->camera.z ||
        render_globals.last_angles[0] != facing || render_globals.last_angles[1] != elevation ||
        render_globals.last_width != destination->width || render_globals.last_height != destination->height)
        view->flags |= VIEW_CAMERA_MOVED;
    if (destination->flags & BITMAP_FLAG_100) view->flags |= VIEW_BITMAP_FLAG_100;
    render_globals.last_camera_known = true;
    render_globals.last_camera = view->camera;
    render_globals.last_angles[0] = facing;
    render_globals.last_angles[1] = elevation;
    render_globals.last_width = destination->width;
    render_globals.last_height = destination->height;

    // 2, 3. Half field of view, half sizes, focal lengths.
    const double two_pi = 6.283185307179586;
    const double half_fov = double(view->field_of_view) * two_pi / 360.0 / 2.0;
    view->half_field_of_view_radians = f32(half_fov);
    // An angle has 65536 parts to the circle, so half a field of 90 degrees is about 8192.
    view->half_field_of_view = angle(i32(half_fov * 65536.0 / two_pi));
    view->half_width = i16(destination->width >> 1);
    view->half_height = i16(destination->height >> 1);
    const double tangent = std::tan(half_fov);
    // The distance in pixels at which the half width spans the half field: a bitmap 640 wide at 90
    // degrees gives 320 / 1 = 320. A larger scale shortens the focal length of its axis.
    const double focal = view->half_width / tangent;
    view->focal_length = i32(focal);
    view->focal_x = i32(0.5 + focal / view->scale[0]);
    view->focal_y = i32(0.5 + focal / view->scale[1]);

    // 4. Orientation: right and up are the matrix's first two columns, forward its third negated.
    build_camera_matrix(view->matrix, facing, elevation);
    const auto &m = view->matrix;
    view->right = {m[0][0], m[1][0], m[2][0]};
    view->up = {m[0][1], m[1][1], m[2][1]};
    // Widened to i32 before negating, then saturated, because -(-32768) does not fit in 16 bits.
    view->forward = {saturate_i16(-i32(m[0][2])), saturate_i16(-i32(m[1][2])), saturate_i16(-i32(m[2][2]))};

    // 5. Screen bounds around the centre the offsets move.
    const i32 offset_x = i32(0.5 + double(view->centre_offset[0]) * view->half_width);
    const i32 offset_y = i32(0.5 + double(view->centre_offset[1]) * view->half_height);
    // Offsets count in half sizes: 0.5 on a bitmap 640 wide moves the centre from 320 to 480, and
    // the bounds become 160 and 800. They are not clipped to the bitmap.
    view->centre_x = saturate_i16(i64(view->half_width) + offset_x);
    view->centre_y = saturate_i16(i64(view->half_height) + offset_y);
    view->screen_left = saturate_i16(i64(view->centre_x) - view->half_width);
    view->screen_right = saturate_i16(i64(view->centre_x) + view->half_width);
    view->screen_top = saturate_i16(i64(view->centre_y) - view->half_height);
    view->screen_bottom = saturate_i16(i64(view->centre_y) + view->half_height);

    // 7. Clipping planes, normals in 1/2048: near, far, left, right, top, bottom.
    const i64 t = i64(tangent * 16384.0);
    // The vertical tangent follows from the aspect: 640 by 480 gives three quarters of t. The
    // width test at the top keeps half_width from being zero here.
    const i64 t_vertical = t * view->half_height / view->half_width;
    i64 f[3], first[3], second[3];
    for (i32 i = 0; i < 3; i++) {
        // This is the matrix's third column, which points backward; ahead is -f in the formulas
        // below.
        f[i] = m[i][2];
        first[i] = m[i][0];
        second[i] = m[i][1];
    }
    i64 normal[6][3];
    for (i32 i = 0; i < 3; i++) {
        // The shift by 3 takes 16384 = 1.0 down to the planes' 2048 = 1.0. The normals point into
        // the visible volume, so the outside test in clipping_plane grows as a point leaves it.
        normal[0][i] = -f[i] >> 3;
        normal[1][i] = f[i] >> 3;
        normal[2][i] = (first[i] - (f[i] * t >> 14)) >> 3;
        normal[3][i] = -(first[i] + (f[i] * t >> 14)) >> 3;
        normal[4][i] = -(second[i] + (f[i] * t_vertical >> 14)) >> 3;
        normal[5][i] = (second[i] - (f[i] * t_vertical >> 14)) >> 3;
    }
    // Offsets are in 1/2048 units: 0x200000 puts the near plane 1024 units ahead, and 0x3800000
    // puts the far plane 28,672 ahead, level with the far corners. The four side planes meet at
    // the camera and need no offset.
    set_plane(&view->planes[0], normal[0], view->camera, 0x200000);
    set_plane(&view->planes[1], normal[1], view->camera, -0x3800000);
    for (i32 p = 2; p < 6; p++) set_plane(&view->planes[p], normal[p], view->camera, 0);

    // 8. Far corners, 7/4 of a unit vector ahead (28,672 world units), and the cells they span.
    static constexpr i32 corner_signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const i64 camera[3] = {view->camera.x, view->camera.y, view->camera.z};
    // The bounds start at the camera, so the rectangle covers the whole view volume and not just
    // its far end.
    i64 low[2] = {camera[0], camera[1]}, high[2] = {camera[0], camera[1]};
    for (i32 c = 0; c < 4; c++) {
        i64 corner[3];
        for (i32 i = 0; i < 3; i++) {
            // One unit ahead plus the tangents along right and up, signed per corner. Scaled by
            // 7/4, the forward part becomes 16384 * 7 / 4 = 28,672.
            const i64 ray = -f[i] + ((corner_signs[c][0] * t * first[i] + corner_signs[c][1] * t_vertical * second[i]) >> 14);
            corner[i] = camera[i] + ray * 7 / 4;
        }
        view->far_corners[c] = {saturate_i32(corner[0]), saturate_i32(corner[1]), saturate_i32(corner[2])};
        const i64 xy[2] = {view->far_corners[c].x, view->far_corners[c].y};
        for (i32 i = 0; i < 2; i++) {
            if (xy[i] < low[i]) low[i] = xy[i];
            if (xy[i] > high[i]) high[i] = xy[i];
        }
    }
    const i64 map_size[2] = {get_mesh_width(), get_mesh_height()};
    i16 first_cell[2], end_cell[2];
    for (i32 i = 0; i < 2; i++) {
        // The start rounds down and the excluded end rounds up: bounds of 700 and 1100 give 1 and
        // 3, that is cells 1 and 2.
        i64 start = low[i] >> 9, end = (high[i] + 511) >> 9;
        if (start < 0) start = 0;
        // Keeps a start far beyond the map within the i16 fields.
        if (start > 32767) start = 32767;
        if (end > map_size[i]) end = map_size[i];
        // A view wholly off the map sees no cell.
        if (end < start) end = start;
        first_cell[i] = i16(start);
        end_cell[i] = i16(end);
    }
    view->cell_left = first_cell[0];
    view->cell_top = first_cell[1];
    view->cell_right = end_cell[0];
    view->cell_bottom = end_cell[1];

    // Stains follow game time: they rest while the game pauses.
    view->ticks_covered = view->elapsed_ticks < 0 ? 0 : view->elapsed_ticks > 15 ? 15 : view->elapsed_ticks;
    // After a long frame of 20 elapsed ticks, the view covers 15 ticks but only 8 stain passes.
    view->stain_passes = view->ticks_covered < 8 ? view->ticks_covered : 8;

    // 6. The copy picking reads, taken once the view is complete.
    if (render_view *copy = static_cast<render_view *>(render_allocate(sizeof(render_view)))) {
        // The copy does not follow later changes to the caller's view. If the pool has no room,
        // render_get_view returns none but the frame is still drawn.
        std::memcpy(copy, view, sizeof(render_view));
        render_globals.view = copy;
    }
    return true;
}

// ---------------------------------------------------------------- frame

static void join_layer_buckets(polygon_list *list)
{
    // Buckets join in ascending order, and within a bucket the lists go 1, 2, 0. This fixes the
    // order of the drawables in the frame's list.
    for (i32 bucket = 0; bucket < RENDER_LAYER_BUCKET_COUNT; bucket++) {
        polygon_list *triple = &layer_buckets[bucket * 3];
        append_polygon_list(list, &triple[1]);
        append_polygon_list(list, &triple[2]);
        append_polygon_list(list, &triple[0]);
    }
}

void draw_local_projectile_groups(const render_view *view)
{
    // The groups read nothing of the view but the ticks it covers.
    if (view) step_local_projectile_groups(view->ticks_covered);
}

void update_mesh_stains(const render_view *view)
{
    if (view)
        flow_mesh_stains_in_frame(view->cell_left, view->cell_top, view->cell_right, view->cell_bottom,
            view->stain_passes);
}

static void build_and_draw_world(render_view *view)
{
    // The list header shares the pool with its drawables, so both expire together. Without room
    // for it the world is left out.
    polygon_list *list = static_cast<polygon_list *>(render_allocate(sizeof(polygon_list)));
    if (!list) return;
    list->first = list->last = nullptr;
    STEP(clear_highlights());
    STEP(start_skelmodel_frame());
    STEP(reset_frame_local_lights());
    STEP(prepare_sprite_frame(view));
    STEP(select_visible_mesh_subsections(view));
    layer_buckets =
        static_cast<polygon_list *>(render_allocate(sizeof(polygon_list) * 3 * RENDER_LAYER_BUCKET_COUNT));
    // The pool still holds bytes of earlier frames, so the lists must be zeroed to be empty. From
    // here until the join, render_get_layer_bucket hands them out.
    if (layer_buckets) std::memset(layer_buckets, 0, sizeof(polygon_list) * 3 * RENDER_LAYER_BUCKET_COUNT);
    STEP(render_object_pass(view));
    STEP(apply_world_local_lights());
    STEP(draw_local_projectile_groups(view));
    STEP(render_local_projectile_models(view));
    STEP(draw_particle_system(view));
    STEP(cull_sprites(view));
    STEP(prepare_visible_mesh_subsections());
    if (layer_buckets) STEP(join_layer_buckets(list));
    // Closed before drawing: a late append to a bucket would relink nodes that now belong to the
    // frame's list, so callers get none instead.
    layer_buckets = nullptr;

    const display_options *options = get_display_options();
    if (options && (options->options & DISPLAY_OPTION_TERRAIN_STAINS)) STEP(update_mesh_stains(view));

    const i16 mode = view->destination->pixel_format;
    // The software drawer takes the joined list, while the OpenGL one is given just the view.
    // Another pixel format draws nothing, yet the list is still kept.
    if (bitmap_mode_is_opengl(mode)) STEP(opengl_draw_world_frame(view));
    else if (mode == 0 || mode == 1) STEP(render_software_polygons(view, list));
    // Kept before the callbacks run, so that they see this frame's list.
    render_globals.list = list;
}

void render_frame(render_view *view)
{
    // Rewinding releases everything of the last frame at once, so the pointers into the pool are
    // dropped with it. This happens even when no view is given.
    pool_used = 0;
    pool_spent_reported = false;
    layer_buckets = nullptr;
    reset_queued_skelmodels();
    render_globals.list = nullptr;
    render_globals.view = nullptr;
    trace_step("reset_pool");
    if (!view) return;
    // A failed set-up skips the world but not the callbacks, which then get a view whose
    // projection fields are as the caller passed them.
    if (render_memory_pool && STEP(set_up_view(view))) build_and_draw_world(view);
    if (view->flags & VIEW_NO_POST_FRAME_CALLBACKS) return;
    for (i32 i = 0; i < post_frame_callback_count; i++) STEP(post_frame_callbacks[i].callback(view));
}

// ---------------------------------------------------------------- lifecycle

void initialize_render()
{
    if (!render_memory_pool) {
        render_memory_pool = static_cast<u8 *>(allocate_pointer(RENDER_MEMORY_POOL_SIZE));
        if (!render_memory_pool) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "unable to allocate %d bytes for render_memory_pool",
                i32(RENDER_MEMORY_POOL_SIZE));
            // Without a pool render_frame leaves the world out but still runs the callbacks.
            return;
        }
    }
    // Both buffers are kept once obtained, so a second call allocates nothing and only resets the
    // state below.
    if (!selection_feedback) {
        selection_feedback = static_cast<u8 *>(allocate_pointer(SELECTION_FEEDBACK_SIZE));
        if (!selection_feedback) {
            report_error(error_out_of_memory, SOURCE, __LINE__, "unable to allocate %d bytes for selection feedback",
                i32(SELECTION_FEEDBACK_SIZE));
            return;
        }
    }
    pool_used = 0;
    render_globals.valid = 0;
    render_globals.list = nullptr;
    render_globals.view = nullptr;
    render_globals.flash_tick = -1;
    render_globals.flash_intensity = 0;
}

bool initialize_render_for_new_map()
{
    if (selection_feedback) {
        std::memset(selection_feedback, 0, SELECTION_FEEDBACK_SIZE);
        const i32 none = -1;
        // Bytes 4 to 7 become -1 after the clearing. They are copied in, because the buffer is
        // plain bytes and not an array of i32.
        std::memcpy(selection_feedback + 4, &none, 4);
    }
    render_globals.flash_tick = -1;
    render_globals.flash_intensity = 0;
    render_globals.valid = 1;
    render_globals.list = nullptr;
    render_globals.view = nullptr;
    render_globals.last_camera_known = false;
    opengl_frame_set_up();
    if (window_context_current()) clear_window_buffers();
    return true;
}

void dispose_render()
{
    // Makes a second call do nothing. The pool and the selection feedback stay allocated for the
    // next map.
    if (!render_globals.valid) return;
    render_globals.valid = 0;
    render_globals.list = nullptr;
    render_globals.view = nullptr;
    reset_queued_skelmodels();
    opengl_free_map_textures();
}

void setup_render_for_map()
{
    opengl_load_map_textures();
}

// View flags of a snapshot: the camera held still, no post-frame overlays, no
// highlights, and flag 0x400.
constexpr u32 SNAPSHOT_VIEW_FLAGS = 0x451;

// Renders a whole frame at the requested size and copies the pixels back. Only a missing pixel
// buffer gives false; when no picture can be taken the result is true with a zeroed buffer.
bool render_snapshot(u8 *pixels, u16 width, u16 height, u16 *format)
{
    if (!pixels) return false;
    const std::size_t row = std::size_t(width) * 4;
    // Cleared first, so that each early return below leaves a blank picture. The buffer must hold
    // width * height * 4 bytes.
    std::memset(pixels, 0, row * height);
    i16 depth = 32, pixel_format = 2;
    opengl_screen_pixel_format(&depth, &pixel_format);
    if (format) *format = u16(pixel_format);
    // Bitmap sizes are i16, so greater ones stop here, after the format has been reported.
    if (!width || !height || width > 0x7FFF || height > 0x7FFF) return true;
    // Blank without a picture to take: no context, no map or no screen.
    bitmap *screen = get_screen_bitmap();
    if (!opengl_context_exists() || !render_globals.valid || !mesh_is_loaded() || !screen) return true;

    // The observer's view at the snapshot's size: the camera's viewport starts
    // at the screen's lower left corner, where the read-back takes it from.
    bitmap target = *screen;
    // Only the copy is resized; the screen's own bitmap record keeps its size.
    target.width = i16(width);
    target.height = i16(height);

    static render_view view;
    // The view is static and keeps the last snapshot's values, so it is cleared each time.
    std::memset(&view, 0, sizeof(view));
    build_observer_view(&view, 0);
    view.flags |= SNAPSHOT_VIEW_FLAGS;
    view.destination = &target;
    // This is a full frame: it rewinds the pool, ending the previous frame's list and view, and it
    // records the snapshot's size, so the next frame of another size counts as moved.
    render_frame(&view);
    // The copy picking reads points at this function's bitmap: drop it.
    render_globals.view = nullptr;
    render_globals.list = nullptr;

    bitmap *picture = new_bitmap(i16(width), i16(height), i16(row), PIXEL_FORMAT_8888, 0);
    if (!picture) return true;
    // A failed read leaves the zeroed pixels. Rows are copied one by one through their addresses,
    // so the picture's row layout need not match the caller's.
    if (opengl_read_screen_pixels(get_screen_state(), picture))
        for (u32 y = 0; y < height; y++) std::memcpy(pixels + y * row, get_bitmap_row_address(picture, 0, i32(y)), row);
    dispose_pointer(picture);
    return true;
}
