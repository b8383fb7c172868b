/*
 * Answers what lies under a screen point, or inside a screen rectangle, on the last drawn frame. A
 * query is begun for one of the two modes and then handed to next_pick again and again; it carries
 * its own place, last_distance for a point and continuation for a rectangle. In point mode
 * pick_ray turns the point into a ray in cells, the drawn models are tested first, and the nearest
 * of them limits how far walk_ground looks for the terrain. The view, draw list and model test are
 * reached through the shared sources table, which set_picking_sources can replace.
 */
#include "interface/picking.h"

#include <cmath>
#include <cstring>

#include "dialogs/rectangles.h"
#include "render/frame.h"
#include "render/opengl_frame.h"
#include "world/skelmodel_instances.h"
#include "render/skelmodel_drawing.h"
#include "world/mesh.h"
#include "world/objects.h"
#include "world/terrain.h"

namespace {

constexpr i32 MAXIMUM_WALKED_CELLS = 1000;
// Five halvings leave 1/32 of the piece of ray inside a cell, so its middle is at most 1/64 of the
// piece from the crossing.
constexpr i32 REFINEMENT_STEPS = 5;
// A crossing must lie this far past the last hit to count as a new one, so
// that the ground just returned is not found again.
constexpr f32 DISTANCE_EPSILON = 1.0e-3f;

// The models' ray test works in world units; picking's rays run in cells.
f32 model_ray_distance_in_cells(i16 instance, const f32 origin[3], const f32 direction[3])
{
    // Only the origin is scaled. The direction has unit length, so t comes back in world units and
    // is divided into cells; the no-hit value passes undivided, or a miss would shrink towards a
    // real distance.
    const f32 from[3] = {origin[0] * MESH_CELL_SIZE, origin[1] * MESH_CELL_SIZE, origin[2] * MESH_CELL_SIZE};
    const f32 t = skelmodel_ray_distance(instance, from, direction);
    return t >= SKELMODEL_RAY_NO_HIT ? SKELMODEL_RAY_NO_HIT : t / f32(MESH_CELL_SIZE);
}

const picking_sources renderer_sources = {render_get_view, get_queued_skelmodels, model_ray_distance_in_cells};
picking_sources sources = renderer_sources;

i16 view_width(const render_view *view) { return i16(view->half_width * 2); }
i16 view_height(const render_view *view) { return i16(view->half_height * 2); }

i16 clamp_i16(i32 value, i32 low, i32 high) { return i16(value < low ? low : value > high ? high : value); }

// Above ground at distance t: the terrain (ground plus a raised level) lies below the ray there.
bool above_ground(const f32 origin[3], const f32 direction[3], f32 t)
{
    // The ray runs in cells and the height lookup in world units, 512 to a cell. A height of 512
    // is 1.0, so a ray at z 1.5 is above it; a ray exactly at the ground's height counts as not
    // above.
    const f32 x = origin[0] + direction[0] * t, y = origin[1] + direction[1] * t, z = origin[2] + direction[2] * t;
    const i16 height = mesh_height_at_point(i32(std::lround(x * 512.0f)), i32(std::lround(y * 512.0f)),
        HEIGHT_MODE_LEVEL_OR_GROUND);
    return f32(height) / 512.0f < z;
}

// Distance along the ray to the next border of the axis, infinite for a zero component.
f32 next_border(f32 origin, f32 direction, i32 cell)
{
    // Measured from the ray's origin, not from the walk's present place. From 2.25 in cell 2,
    // direction 0.5 reaches border 3 at (3 - 2.25) / 0.5 = 1.5, and direction -0.5 reaches border
    // 2 at 0.5.
    if (direction > 0.0f) return (f32(cell + 1) - origin) / direction;
    if (direction < 0.0f) return (f32(cell) - origin) / direction;
    return INFINITY;
}

// The nearest ground crossing past the last hit and before best, in cells; best unchanged without one.
void walk_ground(const f32 origin[3], const f32 direction[3], f32 last, f32 *best, i32 ground_point[2], bool *hit)
{
    const i32 width = get_mesh_width(), height = get_mesh_height();
    if (width <= 0 || height <= 0) return;
    // Clip the ray to the map's square, so that a camera off the map still walks it.
    f32 enter = last, leave = *best;
    const f32 size[2] = {f32(width), f32(height)};
    for (i32 axis = 0; axis < 2; axis++) {
        // A ray parallel to these borders never crosses them, so it is either within the strip for
        // its whole length or never.
        if (direction[axis] == 0.0f) {
            if (origin[axis] < 0.0f || origin[axis] >= size[axis]) return;
            continue;
        }
        // The distances to the axis's low and high edges. From -2 with direction 0.5 and a width
        // of 64 they are 4 and 132; a negative direction gives them in reverse, hence the swap.
        f32 a = (0.0f - origin[axis]) / direction[axis], b = (size[axis] - origin[axis]) / direction[axis];
        if (a > b) std::swap(a, b);
        if (a > enter) enter = a;
        if (b < leave) leave = b;
    }
    // Written as a negation so that a distance that is not a number also ends the walk.
    if (!(enter < leave)) return;

    f32 x = origin[0] + direction[0] * enter, y = origin[1] + direction[1] * enter;
    // A ray entering over the far edge starts exactly on it: with a width of 64, x = 64.0 floors
    // to cell 64 and must be brought back to 63.
    i32 cell_x = clamp_i16(i32(std::floor(x)), 0, width - 1), cell_y = clamp_i16(i32(std::floor(y)), 0, height - 1);
    f32 t = enter;
    for (i32 walked = 0; walked < MAXIMUM_WALKED_CELLS && t < *best && t < leave; walked++) {
        const f32 tx = next_border(origin[0], direction[0], cell_x);
        const f32 ty = next_border(origin[1], direction[1], cell_y);
        f32 exit = tx < ty ? tx : ty;
        // A vertical ray has two infinite borders, so the whole rest up to leave becomes one piece
        // and the loop ends after it.
        if (exit > leave) exit = leave;
        // Rounding can put the border slightly behind t; the piece is then empty instead of
        // running backwards.
        if (!(exit >= t)) exit = t;
        f32 a = t, b = exit;
        const bool above_a = above_ground(origin, direction, a);
        // A change of side between the two ends means a crossing, whether the ray goes into the
        // ground or comes out of it.
        if (above_a != above_ground(origin, direction, b)) {
            // Point a stays on the starting side and b on the other. For a crossing at 2.3 in the
            // piece 2.0 to 3.0 the ends close to 2.28125 and 2.3125, and the middle taken is
            // 2.296875.
            for (i32 step = 0; step < REFINEMENT_STEPS; step++) {
                const f32 middle = (a + b) * 0.5f;
                if (above_ground(origin, direction, middle) == above_a) a = middle;
                else b = middle;
            }
            const f32 middle = (a + b) * 0.5f;
            // A crossing too close to the last hit does not end the search: the walk goes on into
            // the next cell.
            if (middle < *best && middle > last + DISTANCE_EPSILON) {
                *best = middle;
                *hit = true;
                ground_point[0] = i32(std::lround((origin[0] + direction[0] * middle) * 512.0f));
                ground_point[1] = i32(std::lround((origin[1] + direction[1] * middle) * 512.0f));
                return;
            }
        }
        // When both borders are equally far y steps first, and the next round steps x over a piece
        // of zero length.
        if (tx < ty) cell_x += direction[0] > 0.0f ? 1 : -1;
        else cell_y += direction[1] > 0.0f ? 1 : -1;
        if (cell_x < 0 || cell_y < 0 || cell_x >= width || cell_y >= height) return;
        t = exit;
    }
}

// The object of a drawn instance that picks may return, -1 when none.
i16 pickable_object(i16 instance)
{
    const skelmodel *model = get_skelmodel(instance);
    if (!model || !(model->flags & SKELMODEL_OWNER_OBJECT)) return -1;
    // The draw list is from the last frame, so its owner index is checked against the objects that
    // exist now.
    if (model->owner < 0 || model->owner >= object_data_array.high_index || !get_object(model->owner)) return -1;
    return model->owner;
}

} // namespace

void set_picking_sources(const picking_sources *replacement)
{
    // The table is copied, so the caller's need not outlive the call; null brings back the
    // renderer's functions.
    sources = replacement ? *replacement : renderer_sources;
}

bool project_world_point(const render_view *view, const world_point3d &point, f32 *x, f32 *y)
{
    if (!view || view->focal_x == 0 || view->focal_y == 0) return false;
    // As the renderer turns a point into the view, without its 16-bit saturation.
    const i64 d[3] = {i64(point.x) - view->camera.x, i64(point.y) - view->camera.y, i64(point.z) - view->camera.z};
    // The matrix carries a fixed-point scale, with 16384 as one. It is left in here because v and
    // the depth both have it and it cancels in the divisions below.
    i64 v[3];
    for (i32 j = 0; j < 3; j++)
        v[j] = d[0] * view->matrix[0][j] + d[1] * view->matrix[1][j] + d[2] * view->matrix[2][j];
    // The view looks along -z: the depth is -z; at or behind the camera nothing projects.
    const i64 depth = -v[2];
    if (depth <= 0) return false;
    *x = f32(double(view->centre_x) + double(v[0]) * view->focal_x / double(depth));
    *y = f32(double(view->centre_y) - double(v[1]) * view->focal_y / double(depth));
    return true;
}

bool world_point_in_screen_rectangle(const world_point3d &point, const rectangle &area, const render_view *view)
{
    f32 x, y;
    if (!project_world_point(view, point, &x, &y)) return false;
    // All four edges count as inside.
    return area.top <= y && y <= area.bottom && area.left <= x && x <= area.right;
}

bool pick_ray(const render_view *view, f32 x, f32 y, f32 origin[3], f32 direction[3])
{
    if (!view || view->focal_x == 0 || view->focal_y == 0) return false;
    origin[0] = f32(view->camera.x) / 512.0f;
    origin[1] = f32(view->camera.y) / 512.0f;
    origin[2] = f32(view->camera.z) / 512.0f;
    const f32 across = (f32(view->centre_x) - x) / f32(view->focal_x);
    const f32 down = (y - f32(view->centre_y)) / f32(view->focal_y);
    f32 length = 0.0f;
    for (i32 i = 0; i < 3; i++) {
        const auto &row = view->matrix[i];
        // The reverse of project_world_point: the matrix is read along its rows instead of its
        // columns. At the view's centre across and down are 0, which leaves the negated third
        // column, straight ahead.
        direction[i] = -(f32(row[2]) + f32(row[1]) * down + f32(row[0]) * across) / 16384.0f;
        length += direction[i] * direction[i];
    }
    length = std::sqrt(length);
    if (!(length > 1.0e-6f) || !std::isfinite(length)) return false;
    // Callers compare t values as distances in cells, which holds only for a direction of length
    // one.
    for (i32 i = 0; i < 3; i++) direction[i] /= length;
    return true;
}

void reset_pick_iteration(pick_query *query)
{
    // The mask, point and rectangle stay, so the same query can be run again from its first hit.
    query->object = -1;
    query->hit_kind = 0;
    query->last_distance = 0.0f;
    query->continuation = -1;
}

void begin_point_pick(pick_query *query, i16 x, i16 y, u32 mask)
{
    std::memset(query, 0, sizeof(*query));
    // Mode bits in the caller's mask are dropped, so a query is in exactly one mode.
    query->flags = (mask & ~PICK_MODE_BITS) | PICK_POINT_MODE;
    const render_view *view = sources.view ? sources.view() : nullptr;
    const i32 width = view ? view_width(view) : 0, height = view ? view_height(view) : 0;
    query->point[0] = clamp_i16(x, 0, width);
    query->point[1] = clamp_i16(y, 0, height);
    reset_pick_iteration(query);
}

bool pick_ground_ahead(world_point2d *point)
{
    const render_view *view = sources.view ? sources.view() : nullptr;
    if (!view) return false;
    pick_query query;
    // For a 640 by 480 view this is the point (320, 360).
    begin_point_pick(&query, view->half_width, i16(view_height(view) * 3 / 4), PICK_GROUND);
    if (next_pick(&query) != PICK_GROUND) return false;
    point->x = query.ground_point[0];
    point->y = query.ground_point[1];
    return true;
}

void begin_rectangle_pick(pick_query *query, const rectangle &area, u32 mask)
{
    std::memset(query, 0, sizeof(*query));
    query->flags = (mask & ~PICK_MODE_BITS) | PICK_RECTANGLE_MODE;
    // Kept as given (ordered); next_pick refuses one wholly outside the view and clamps the rest.
    query->rectangle[0] = area.top < area.bottom ? area.top : area.bottom;
    query->rectangle[1] = area.left < area.right ? area.left : area.right;
    query->rectangle[2] = area.top < area.bottom ? area.bottom : area.top;
    query->rectangle[3] = area.left < area.right ? area.right : area.left;
    reset_pick_iteration(query);
}

u32 next_pick(pick_query *query)
{
    const render_view *view = sources.view ? sources.view() : nullptr;
    query->hit_kind = 0;
    if (!view) return 0;
    if (query->flags & PICK_TOLERANCE)
        query->tolerance = i16((view->flags & VIEW_BITMAP_FLAG_100) ? PICK_TOLERANCE_PIXELS / 2 : PICK_TOLERANCE_PIXELS);
    const skelmodel_draw_item *items = nullptr;
    const i32 count = sources.models ? sources.models(&items) : 0;

    if (query->flags & PICK_RECTANGLE_MODE) {
        const i32 width = view_width(view), height = view_height(view);
        i16 *r = query->rectangle;
        if (r[0] >= r[2] || r[1] >= r[3] || r[2] < 0 || r[3] < 0 || r[0] > height || r[1] > width) return 0;
        // The order is top, left, bottom, right: entries 0 and 2 are held to the height, 1 and 3
        // to the width.
        r[0] = clamp_i16(r[0], 0, height);
        r[2] = clamp_i16(r[2], 0, height);
        r[1] = clamp_i16(r[1], 0, width);
        r[3] = clamp_i16(r[3], 0, width);
        if (!(query->flags & PICK_OBJECT) || query->continuation == -2) return 0;
        const rectangle area = {r[0], r[1], r[2], r[3]};
        // The continuation is an index into the draw list, so a run of calls belongs to one frame;
        // a new list may hold other models there.
        for (i32 i = query->continuation < 0 ? 0 : query->continuation; i < count; i++) {
            const i16 object = pickable_object(items[i].instance);
            if (object < 0) continue;
            // The object's position decides, not the extent of its model.
            if (!world_point_in_screen_rectangle(get_object(object)->position, area, view)) continue;
            query->continuation = i + 1 < count ? i + 1 : -2;
            query->object = object;
            query->hit_kind = PICK_OBJECT;
            return PICK_OBJECT;
        }
        query->continuation = -2;
        return 0;
    }

    f32 origin[3], direction[3];
    if (!pick_ray(view, query->point[0], query->point[1], origin, direction)) return 0;
    f32 best = PICK_FARTHEST;
    u32 kind = 0;
    i16 best_object = -1;
    if ((query->flags & PICK_OBJECT) && sources.ray_distance) {
        for (i32 i = 0; i < count; i++) {
            const i16 object = pickable_object(items[i].instance);
            if (object < 0) continue;
            const f32 t = sources.ray_distance(items[i].instance, origin, direction);
            // Strictly past the last hit, so the model just returned is not found again; of two at
            // the same distance the earlier in the list wins.
            if (t > query->last_distance && t < best) {
                best = t;
                kind = PICK_OBJECT;
                best_object = object;
            }
        }
    }
    if ((query->flags & PICK_GROUND) && (query->flags & (PICK_GROUND | PICK_GROUND_OTHER))) {
        bool hit = false;
        // best already holds the nearest model's distance, so the ground wins only when it is
        // nearer.
        walk_ground(origin, direction, query->last_distance, &best, query->ground_point, &hit);
        if (hit) kind = PICK_GROUND;
    }
    if (kind == 0) return 0;
    // Written for object hits only: after a later ground hit it still names the earlier object, so
    // read hit_kind first.
    if (kind == PICK_OBJECT) query->object = best_object;
    // The next call searches beyond this distance. With a model at 5.0 and ground at 8.0 the first
    // call returns the object and the second the ground.
    query->last_distance = best;
    query->hit_kind = kind;
    return kind;
}
