/*
 * Keeps one camera for the whole game and turns input records into its motion and, each frame,
 * into a render view. An update steps the velocities, moves the camera in two passes and then sets
 * the pitch and zoom. The view builder derives the drawn position from that camera, adding zoom,
 * terrain following and shake to the view without writing them back. The two halves share the
 * state below: the still and shaking flags, and the ground corners of the last view, which decide
 * whether the next move is allowed. The smoothing weights have to be built once, and a map's
 * constants and camera set up, before updates or views are asked for.
 */
#include "interface/observer.h"

#include "core/game_data.h"
#include "core/players.h"
#include "foundation/random.h"
#include "interface/action_queue.h"
#include "interface/observer_constants.h"
#include "interface/picking.h"
#include "render/frame.h"
#include "render/screen.h"
#include "units/visibility.h"
#include "world/markers.h"
#include "world/mesh.h"
#include "world/terrain.h"

#include <cmath>
#include <cstring>

namespace {

// The smoothing square reaches six cells each way, so one corner averages 13 x 13 = 169 cells.
// That cost is why smoothed_height caches its corners.
constexpr i32 SMOOTHING_RADIUS = 6;
constexpr i32 SMOOTHING_SIZE = 2 * SMOOTHING_RADIUS + 1;
constexpr i32 EDGE_BAND = 512;
constexpr i32 STILL_TURN = 364;
constexpr i32 STILL_MOVEMENT = 68;
constexpr i32 LISTENER_ZOOM_SHIFT = 16;
constexpr u32 MESH_FLAG_EXPLORED_CAMERA = 0x80000;
constexpr u32 MESH_FLAG_CAMERA_FOLLOWS_TERRAIN = 0x4000000;

// The key is the clamped cell alone and says nothing of the map, so both entries must be emptied
// when the map changes.
struct height_cache {
    i16 cell_x, cell_y;  // -1 when empty
    f32 corners[4];      // (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
};

struct observer_data {
    u32 flags;
    i32 velocities[NUMBER_OF_OBSERVER_VELOCITIES];
    height_cache caches[2];
    i32 next_cache;
    // Only the size of each magnitude counts, as step_axis drops the sign; the direction comes
    // from the action bits. The order differs from that of the velocities, so index the two arrays
    // separately.
    f32 axes[5];  // turn, forward, sidestep, orbit, zoom
    i16 shake_kind;
    u32 shake_magnitude;
    u32 shake_duration;
    u32 shake_start;
    world_point3d last_view_position;
    angle last_view_angles[8];
    // The ground corners of the last drawn view, which the renderer fills
    // after the view is built: read back when the same view is built again.
    const render_view *last_view;
    world_point3d last_corners[4];
    bool corners_known;
};

observer_data observer;
observer_camera camera = {0, 0, 0, 0, 0, 0};
bool camera_placed = false;
f32 smoothing_weights[SMOOTHING_SIZE][SMOOTHING_SIZE];
observer_shake_request last_shake = {0, 0, 0, 0};

i32 saturate(i64 value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : i32(value);
}

// Converting a double outside the range of i64 is undefined, so the product is cut off at 9.0e18,
// just under 2^63, and a NaN becomes 0.
i64 truncate_product(f32 magnitude, i32 speed)
{
    const double product = double(magnitude) * double(speed);
    if (!(product == product)) return 0;
    if (product >= 9.0e18) return INT64_MAX;
    if (product <= -9.0e18) return INT64_MIN;
    return i64(product);
}

u32 frame_counter()
{
    return game_globals ? u32(game_globals->real_time_counter) : 0;
}

// The camera axis: a positive input accelerates toward its top speed scaled by
// the analog magnitude, a negative one the other way, neither or both brake.
i32 step_axis(i32 v, const observer_axis_constants &c, bool positive, bool negative, f32 magnitude)
{
    // Sign and strength arrive separately, so a magnitude of zero holds the top speed at 0 even
    // while the action bit is set.
    const f32 a = std::fabs(magnitude);
    i64 next = v;
    if (positive && !negative) {
        const i64 top = truncate_product(a, c.maximum_positive_speed);
        next = i64(v) + c.positive_acceleration;
        // The limit applies at once: when the magnitude drops, a speed above the new top falls
        // straight to it without braking. A velocity in the opposite direction is not limited
        // here; it climbs through zero by the acceleration.
        if (next > top) next = top;
    } else if (negative && !positive) {
        const i64 top = truncate_product(a, c.maximum_negative_speed);
        next = i64(v) - c.negative_acceleration;
        if (next < -top) next = -top;
    } else if (v < 0) {
        next = i64(v) + c.negative_braking;
        // Braking stops at zero and never reverses the camera: v = -10 with a braking of 25 gives
        // 15, which is held to 0.
        if (next > 0) next = 0;
    } else if (v > 0) {
        next = i64(v) - c.positive_braking;
        if (next < 0) next = 0;
    }
    return saturate(next);
}

i32 ground_height(i32 x, i32 y)
{
    return mesh_is_loaded() ? mesh_height_at_point(x, y, HEIGHT_MODE_GROUND) : 0;
}

i32 clamp_cell(i32 c, i32 size)
{
    return c < 0 ? 0 : c >= size ? size - 1 : c;
}

// The weighted mean of the terrain around a cell corner; cells past the
// map's edges read the edge.
f32 smoothed_corner(i32 cx, i32 cy)
{
    // Both sizes must be at least 1, or clamp_cell would return -1; smoothed_height checks this
    // first.
    const i32 w = get_mesh_width(), h = get_mesh_height();
    double sum = 0.0, weights = 0.0;
    for (i32 j = -SMOOTHING_RADIUS; j <= SMOOTHING_RADIUS; j++)
        for (i32 i = -SMOOTHING_RADIUS; i <= SMOOTHING_RADIUS; i++) {
            const mesh_cell *cell = get_mesh_cell(clamp_cell(cx + i, w), clamp_cell(cy + j, h));
            const f32 weight = smoothing_weights[j + SMOOTHING_RADIUS][i + SMOOTHING_RADIUS];
            sum += double(weight) * (cell ? cell->height : 0);
            weights += weight;
        }
    // The weights are not normalized, so the sum is divided by their total. Cells past the edge
    // repeat the edge cell and keep their weight, so the total is the same everywhere.
    return f32(sum / weights);
}

// Blends the four smoothed corners of the point's cell by its position inside the cell, so the
// height changes evenly as the camera crosses cell borders.
f32 smoothed_height(i32 x, i32 y)
{
    const i32 w = get_mesh_width(), h = get_mesh_height();
    if (w < 1 || h < 1) return 0.0f;
    const i32 cx = clamp_cell(x >> MESH_CELL_SHIFT, w), cy = clamp_cell(y >> MESH_CELL_SHIFT, h);
    height_cache *cache = nullptr;
    for (height_cache &c : observer.caches)
        if (c.cell_x == cx && c.cell_y == cy) cache = &c;
    if (!cache) {
        // The two entries are replaced in turn, so moving back and forth over one cell border
        // computes nothing again.
        cache = &observer.caches[observer.next_cache];
        observer.next_cache ^= 1;
        cache->cell_x = i16(cx);
        cache->cell_y = i16(cy);
        cache->corners[0] = smoothed_corner(cx, cy);
        // In the last column or row the neighbour clamps to the cell itself, so both corners are
        // equal and the height is flat in that direction.
        cache->corners[1] = smoothed_corner(clamp_cell(cx + 1, w), cy);
        cache->corners[2] = smoothed_corner(cx, clamp_cell(cy + 1, h));
        cache->corners[3] = smoothed_corner(clamp_cell(cx + 1, w), clamp_cell(cy + 1, h));
    }
    // A point off the map sits on its edge cell's corner.
    const i64 inside_x = i64(x) - (i64(cx) << MESH_CELL_SHIFT), inside_y = i64(y) - (i64(cy) << MESH_CELL_SHIFT);
    const f32 fx = f32(inside_x < 0 ? 0 : inside_x > MESH_CELL_SIZE ? MESH_CELL_SIZE : inside_x) / MESH_CELL_SIZE;
    const f32 fy = f32(inside_y < 0 ? 0 : inside_y > MESH_CELL_SIZE ? MESH_CELL_SIZE : inside_y) / MESH_CELL_SIZE;
    const f32 top = cache->corners[0] + (cache->corners[1] - cache->corners[0]) * fx;
    const f32 bottom = cache->corners[2] + (cache->corners[3] - cache->corners[2]) * fx;
    return top + (bottom - top) * fy;
}

// NONE can't equal a clamped cell, so neither entry matches until it is filled.
void empty_height_caches()
{
    for (height_cache &c : observer.caches) c = {NONE, NONE, {0, 0, 0, 0}};
    observer.next_cache = 0;
}

bool inside_bounds(i64 x, i64 y, const i32 bounds[4])
{
    return x >= bounds[0] && x <= bounds[1] && y >= bounds[2] && y <= bounds[3];
}

i64 clamp_into(i64 v, i32 low, i32 high)
{
    return v < low ? low : v > high ? high : v;
}

// One axis of a displacement kept inside [low, high]: slowed within the band
// along the edge it heads for, then held at the edge.
i64 keep_inside(i64 position, i64 displacement, i32 low, i32 high)
{
    // Only motion toward an edge is slowed. With 256 units of room, a step of 100 becomes 100 *
    // 256 / 512 = 50. The division truncates, so a step of 5 with 100 units of room becomes 0.
    if (displacement > 0) {
        const i64 room = i64(high) - position;
        if (room < EDGE_BAND) displacement = room <= 0 ? 0 : displacement * room / EDGE_BAND;
    } else if (displacement < 0) {
        const i64 room = position - i64(low);
        if (room < EDGE_BAND) displacement = room <= 0 ? 0 : displacement * room / EDGE_BAND;
    }
    // The clamp runs even for a zero displacement, so a camera standing outside the bounds is
    // pulled back in by the next pass.
    return clamp_into(position + displacement, low, high);
}

// Maps that hide the unexplored let the camera move only while the last view
// still shows some explored ground.
bool camera_may_move()
{
    // Before the corners of a drawn view have been read back there is nothing to judge by, so
    // movement is allowed.
    if (!(get_mesh_header_flags() & MESH_FLAG_EXPLORED_CAMERA) || !observer.corners_known) return true;
    for (const world_point3d &corner : observer.last_corners)
        if (get_cell_explored(corner.x >> MESH_CELL_SHIFT, corner.y >> MESH_CELL_SHIFT)) return true;
    return false;
}

// Moves the camera by the displacement and turns it; false when the pass is refused.
bool move_camera(i64 dx, i64 dy, i32 turn, i64 *moved_x, i64 *moved_y)
{
    // A refused pass drops the turn as well as the displacement and adds nothing to the moved
    // totals.
    if (!camera_may_move()) return false;
    i64 x = i64(camera.x) + dx, y = i64(camera.y) + dy;
    if (observer.flags & OBSERVER_KEPT_INSIDE_MAP) {
        i32 bounds[4];
        get_observer_bounds(bounds);
        x = keep_inside(camera.x, dx, bounds[0], bounds[1]);
        y = keep_inside(camera.y, dy, bounds[2], bounds[3]);
    }
    *moved_x += x - camera.x;
    *moved_y += y - camera.y;
    // The totals above take the displacement left after the bounds, so a camera pushing against an
    // edge counts as not moving. They must be added before the old position is overwritten here.
    camera.x = saturate(x);
    camera.y = saturate(y);
    camera.facing = angle(camera.facing + turn);
    return true;
}

void place_camera(i32 x, i32 y, angle facing)
{
    camera.x = x;
    camera.y = y;
    // The height is taken at placement only: move_camera leaves z alone, and build_observer_view
    // handles the terrain passed on the way.
    camera.z = ground_height(x, y) + OBSERVER_HEIGHT_OVER_GROUND;
    camera.facing = facing;
    camera.pitch = i16(OBSERVER_PLACED_PITCH);
    camera.zoom = 0;
    // Clearing the velocities keeps motion from before the jump from carrying the camera away from
    // its new place.
    std::memset(observer.velocities, 0, sizeof(observer.velocities));
    camera_placed = true;
}

// The observer marker the local player starts at: its team's, or one owned by
// nobody when no one plays here.
const marker_data *find_observer_marker()
{
    const bool local = local_player_index != NONE;
    const marker_data *found = nullptr;
    marker_iterator iterator;
    initialize_marker_iterator(&iterator, OBSERVER_MARKER_TYPE, MARKER_ANY, MARKER_ANY);
    while (const marker_data *marker = get_next_marker(&iterator)) {
        const marker_palette_entry *entry = get_marker_palette_entry(OBSERVER_MARKER_TYPE, marker->palette_index);
        const i16 owner = entry ? entry->value : NONE;
        // The first marker of the local team wins. If a local player's team has none, the result
        // is null and the caller uses the map's centre.
        if (local && owner >= 0 && owner == local_team_index) return marker;
        if (!local && owner < 0 && !found) found = marker;
    }
    return found;
}

// Returns the shake's strength at this moment, or -1 to end it. The caller must pass an elapsed
// time no longer than the duration, or the unsigned subtractions would wrap.
i32 shake_amplitude(u32 elapsed)
{
    const u32 duration = observer.shake_duration;
    double factor = 0.0;
    if (observer.shake_kind == 0) {
        // Kind 0 swells to the middle and fades again: with magnitude 256 and duration 240, it
        // gives 128 at 60, 256 at 120, 128 at 180 and 0 at 240.
        const u32 half = duration / 2;
        if (half == 0) return -1;
        factor = elapsed < half ? double(elapsed) / half : double(duration - elapsed) / half;
    } else if (observer.shake_kind == 1) {
        if (duration == 0) return -1;
        // Kind 1 starts at full strength and fades evenly: 128 for 120 gives 64 at 60.
        factor = double(duration - elapsed) / duration;
    } else {
        return -1;
    }
    // A negative magnitude was stored as a huge unsigned number, so it ends up at this cap too.
    const u32 magnitude = observer.shake_magnitude > 65535 ? 65535 : observer.shake_magnitude;
    return i32(factor * magnitude);
}

}  // namespace

void initialize_observer()
{
    initialize_observer_constants();
    for (i32 j = 0; j < SMOOTHING_SIZE; j++)
        for (i32 i = 0; i < SMOOTHING_SIZE; i++) {
            const i32 di = i - SMOOTHING_RADIUS, dj = j - SMOOTHING_RADIUS;
            // The weight falls with the squared distance: 1 at the centre and exp(-2.25), about
            // 0.105, at the square's corners. Until this has run all weights are zero and
            // smoothed_corner would divide zero by zero.
            smoothing_weights[j][i] = f32(std::exp(-0.03125 * (di * di + dj * dj)));
        }
}

bool initialize_observer_for_new_map(tag constants_tag)
{
    observer = {};
    camera = {};
    camera_placed = false;
    observer.flags = OBSERVER_STILL | OBSERVER_KEPT_INSIDE_MAP;
    // Needed after the reset above: zeroed entries would look like a valid cache of cell (0, 0)
    // with height 0.
    empty_height_caches();
    // On failure camera_placed stays false, so get_observer_listener reports no position.
    if (!load_observer_constants(constants_tag)) return false;
    if (const marker_data *marker = find_observer_marker()) {
        place_camera(marker->position.x, marker->position.y, marker->facing);
    } else {
        place_camera(i32(get_mesh_width()) * MESH_CELL_SIZE / 2, i32(get_mesh_height()) * MESH_CELL_SIZE / 2, 0);
    }
    return true;
}

void dispose_observer()
{
    dispose_observer_constants();
    observer.last_view = nullptr;
    observer.corners_known = false;
    camera_placed = false;
}

// Hands out the live camera: a write through the pointer skips the bounds and the velocity reset.
observer_camera *get_observer_camera() { return &camera; }

void get_observer_position(observer_position *position)
{
    if (position) *position = {camera.x, camera.y, camera.facing, 0};
}

void set_observer_position(const observer_position *position)
{
    if (position) place_camera(position->x, position->y, position->facing);
}

void get_observer_bounds(i32 bounds[4])
{
    const mesh_header *header = get_mesh_header();
    const i32 sizes[2] = {get_mesh_width(), get_mesh_height()};
    for (i32 axis = 0; axis < 2; axis++) {
        i32 first = header ? header->playable_margins[axis] : 0, last = header ? header->playable_margins[axis + 2] : 0;
        if (first < 0) first = 0;
        if (last < 0) last = 0;
        const i32 size = sizes[axis] < 1 ? 1 : sizes[axis];
        // Margins that leave no cell are dropped on this axis, which also keeps the low bound from
        // passing the high one.
        if (size - first - last < 1) first = last = 0;
        bounds[2 * axis] = first * MESH_CELL_SIZE;
        // The high bound is the start of the last playable cell: with 64 cells and margins of 4,
        // the bounds are cells 4 and 59 times the cell size.
        bounds[2 * axis + 1] = (size - 1 - last) * MESH_CELL_SIZE;
    }
}

void move_observer_to(const observer_position *point)
{
    if (!point) return;
    i32 bounds[4];
    get_observer_bounds(bounds);
    const i32 old_zoom = camera.zoom;
    bool placed = false;
    // Tries the wanted facing first, then 2048 to either side, then 4096, up to the half turn of
    // 32768. Zero and the half turn have one side only, which makes 32 facings at most.
    for (i32 turn = 0; turn <= 32768 && !placed; turn += 2048) {
        for (i32 side = 0; side < (turn == 0 || turn == 32768 ? 1 : 2) && !placed; side++) {
            const angle facing = angle(point->facing + (side ? -turn : turn));
            // Stands the look distance behind the point, so that the point lies straight ahead
            // along the facing tried.
            const i64 x = i64(point->x) - ((i64(OBSERVER_LOOK_DISTANCE) * cosine(facing)) >> TRIG_SHIFT);
            const i64 y = i64(point->y) - ((i64(OBSERVER_LOOK_DISTANCE) * sine(facing)) >> TRIG_SHIFT);
            if (inside_bounds(x, y, bounds)) {
                place_camera(i32(x), i32(y), facing);
                placed = true;
            }
        }
    }
    if (!placed) {
        // When no facing fits, the camera stands at the nearest place inside the bounds and faces
        // the point. If the point itself is inside, there is no direction to take, so its own
        // facing is kept.
        const i64 x = clamp_into(point->x, bounds[0], bounds[1]), y = clamp_into(point->y, bounds[2], bounds[3]);
        const i64 dx = i64(point->x) - x, dy = i64(point->y) - y;
        const angle facing = dx == 0 && dy == 0 ? point->facing : arctangent(saturate(dx), saturate(dy));
        place_camera(i32(x), i32(y), facing);
    }
    // place_camera has cleared the zoom; a neutral or pulled-back zoom is restored, while a
    // zoomed-in one stays at 0.
    camera.zoom = old_zoom < 1 ? old_zoom : 0;
}

bool get_observer_listener(world_point3d *listener)
{
    // The point handed out is the camera's own, without the zoom offset or the shake of the drawn
    // view.
    if (!camera_placed || !listener) return false;
    *listener = {camera.x, camera.y, camera.z};
    return true;
}

i32 get_observer_zoom() { return camera.zoom; }
u32 get_observer_flags() { return observer.flags; }

i32 get_observer_velocity(i32 which)
{
    return which >= 0 && which < NUMBER_OF_OBSERVER_VELOCITIES ? observer.velocities[which] : 0;
}

void set_observer_axes(f32 turn, f32 forward, f32 sidestep, f32 orbit, f32 zoom)
{
    // The magnitudes stay in force for each later update until they are set again.
    observer.axes[0] = turn;
    observer.axes[1] = forward;
    observer.axes[2] = sidestep;
    observer.axes[3] = orbit;
    observer.axes[4] = zoom;
}

void update_observer(const action_queue_record *record)
{
    if (!record) return;
    const observer_physics_constants *constants = get_observer_constants();
    i32 *v = observer.velocities;
    auto bit = [&](i32 n) { return test_action_bit(record, n); };
    v[OBSERVER_FORWARD_VELOCITY] = step_axis(v[OBSERVER_FORWARD_VELOCITY], constants->axes[OBSERVER_FORWARD_AXIS],
        bit(move_forward), bit(move_backward), observer.axes[1]);
    v[OBSERVER_SIDESTEP_VELOCITY] = step_axis(v[OBSERVER_SIDESTEP_VELOCITY], constants->axes[OBSERVER_SIDESTEP_AXIS],
        bit(sidestep_left), bit(sidestep_right), observer.axes[2]);
    v[OBSERVER_TURN_VELOCITY] = step_axis(v[OBSERVER_TURN_VELOCITY], constants->axes[OBSERVER_TURN_AXIS],
        bit(turn_left), bit(turn_right), observer.axes[0]);
    v[OBSERVER_ORBIT_VELOCITY] = step_axis(v[OBSERVER_ORBIT_VELOCITY], constants->axes[OBSERVER_ORBIT_AXIS],
        bit(orbit_right), bit(orbit_left), observer.axes[3]);
    v[OBSERVER_ZOOM_VELOCITY] = step_axis(v[OBSERVER_ZOOM_VELOCITY], constants->axes[OBSERVER_ZOOM_AXIS],
        bit(zoom_in), bit(zoom_out), observer.axes[4]);

    // Pass 1: forward along the facing, sidestep to its left.
    const i32 turn = v[OBSERVER_TURN_VELOCITY];
    // The displacement uses the facing after this step's turn, so the camera moves the way it will
    // look. At facing 0, forward runs along x and sidestep along y.
    const angle facing = angle(camera.facing + turn);
    const i64 forward = v[OBSERVER_FORWARD_VELOCITY], sidestep = v[OBSERVER_SIDESTEP_VELOCITY];
    const i64 c = cosine(facing), s = sine(facing);
    i64 moved_x = 0, moved_y = 0;
    move_camera((forward * c - sidestep * s) >> TRIG_SHIFT, (forward * s + sidestep * c) >> TRIG_SHIFT, turn, &moved_x,
        &moved_y);

    // Pass 2: around the ground the player looks at in the drawn frame, or a
    // point ahead when that frame shows no ground there.
    const i32 orbit = v[OBSERVER_ORBIT_VELOCITY];
    // This pass starts from the position and facing that pass 1 left, and its movement is added to
    // the same totals.
    if (orbit != 0) {
        i64 pivot_x, pivot_y;
        world_point2d ground;
        if (pick_ground_ahead(&ground)) {
            pivot_x = ground.x;
            pivot_y = ground.y;
        } else {
            pivot_x = i64(camera.x) + ((i64(OBSERVER_LOOK_DISTANCE) * cosine(camera.facing)) >> TRIG_SHIFT);
            pivot_y = i64(camera.y) + ((i64(OBSERVER_LOOK_DISTANCE) * sine(camera.facing)) >> TRIG_SHIFT);
        }
        // Rotates the camera's offset from the pivot and turns the facing by the same angle, so
        // the pivot stays in the same direction of view. From (-100, 0) a quarter turn leads to
        // (0, -100), now facing along y toward the pivot.
        const i64 dx = i64(camera.x) - pivot_x, dy = i64(camera.y) - pivot_y;
        const i64 c = cosine(angle(orbit)), s = sine(angle(orbit));
        const i64 x = pivot_x + ((dx * c - dy * s) >> TRIG_SHIFT);
        const i64 y = pivot_y + ((dx * s + dy * c) >> TRIG_SHIFT);
        move_camera(x - camera.x, y - camera.y, orbit, &moved_x, &moved_y);
    }

    // Small drifts still count as still: a turn of 364 is about 2 degrees of a 65536-unit circle.
    // An orbit counts only through the distance it moves the camera.
    const bool still = turn >= -STILL_TURN && turn <= STILL_TURN && moved_x >= -STILL_MOVEMENT &&
                       moved_x <= STILL_MOVEMENT && moved_y >= -STILL_MOVEMENT && moved_y <= STILL_MOVEMENT;

    // The pitch word is read as unsigned because its limits, such as 0xE467, would be negative as
    // i16.
    i32 pitch = u16(camera.pitch) + v[OBSERVER_PITCH_VELOCITY];
    pitch = pitch < OBSERVER_MINIMUM_PITCH ? OBSERVER_MINIMUM_PITCH : pitch > OBSERVER_MAXIMUM_PITCH ? OBSERVER_MAXIMUM_PITCH : pitch;
    camera.pitch = i16(u16(pitch));

    i64 zoom = i64(camera.zoom) + v[OBSERVER_ZOOM_VELOCITY];
    if (zoom >= OBSERVER_MAXIMUM_ZOOM || zoom <= -OBSERVER_MAXIMUM_ZOOM) {
        zoom = zoom > 0 ? OBSERVER_MAXIMUM_ZOOM : -OBSERVER_MAXIMUM_ZOOM;
        // Dropping the velocity at the limit lets the opposite input take effect at once instead
        // of first working off the old speed.
        v[OBSERVER_ZOOM_VELOCITY] = 0;
    }
    camera.zoom = i32(zoom);

    if (still) observer.flags |= OBSERVER_STILL;
    else observer.flags &= ~OBSERVER_STILL;
}

void build_observer_view(render_view *view, i16 elapsed)
{
    if (!view) return;
    // The same view object still holds the corners of its previous drawing. They are copied here
    // because this view is about to be drawn again.
    if (view == observer.last_view) {
        std::memcpy(observer.last_corners, view->far_corners, sizeof(observer.last_corners));
        observer.corners_known = true;
    }
    view->destination = get_screen_bitmap();
    view->flags = 0;
    if (observer.flags & OBSERVER_STILL) view->flags |= VIEW_CAMERA_STILL;
    if (game_globals && game_globals->game_kind == game_kind_demo) view->flags |= VIEW_NO_POST_FRAME_CALLBACKS;
    view->frame_counter = frame_counter();
    view->pending_view_word = 0;
    view->elapsed_ticks = elapsed;

    // The zoom tilts the view down as it moves in.
    const i64 zoom = camera.zoom < -OBSERVER_MAXIMUM_ZOOM ? -OBSERVER_MAXIMUM_ZOOM
                     : camera.zoom > OBSERVER_MAXIMUM_ZOOM ? OBSERVER_MAXIMUM_ZOOM : camera.zoom;
    // Adds 0 to the pitch when fully zoomed out, 910 at zoom 0 and 1820 when fully zoomed in.
    const angle pitch = angle(u16(camera.pitch) + i32(910 * (zoom + OBSERVER_MAXIMUM_ZOOM) / OBSERVER_MAXIMUM_ZOOM));

    i64 x = camera.x, y = camera.y, z = camera.z;
    if (get_mesh_header_flags() & MESH_FLAG_CAMERA_FOLLOWS_TERRAIN) {
        const i64 ahead_x = x + ((i64(OBSERVER_LOOK_DISTANCE) * cosine(camera.facing)) >> TRIG_SHIFT);
        const i64 ahead_y = y + ((i64(OBSERVER_LOOK_DISTANCE) * sine(camera.facing)) >> TRIG_SHIFT);
        // The height comes from the smoothed ground at the look point ahead, not under the camera,
        // and replaces camera.z for this view only.
        z = i64(smoothed_height(saturate(ahead_x), saturate(ahead_y)) + f32(OBSERVER_HEIGHT_OVER_GROUND));
    }

    world_vector3d offset = {0, 0, 0};
    // The offset's length is the zoom scaled to about 5120 units: 65535 gives 5119 and 0 gives
    // none.
    vector3d_from_angles(&offset, saturate((zoom * 5120) >> LISTENER_ZOOM_SHIFT), camera.facing, pitch);
    x += offset.i;
    y += offset.j;
    // Zooming can carry the view past the map, so x and y are held inside it; with an empty mesh
    // both limits are negative and 0 is used.
    const i64 right = (i64(get_mesh_width()) - 1) * MESH_CELL_SIZE - 1, bottom = (i64(get_mesh_height()) - 1) * MESH_CELL_SIZE - 1;
    x = x < 0 ? 0 : x > right ? (right < 0 ? 0 : right) : x;
    y = y < 0 ? 0 : y > bottom ? (bottom < 0 ? 0 : bottom) : y;
    z += offset.k;
    // Must follow the clamping of x and y, as the ground is read at the final position. It keeps
    // the view at least 1024 above the ground before any shake.
    const i64 floor = i64(ground_height(i32(x), i32(y))) + 1024;
    if (z < floor) z = floor;

    if (observer.flags & OBSERVER_SHAKING) {
        const u32 elapsed_frames = frame_counter() - observer.shake_start;
        // Once the duration has passed, shake_amplitude is not called. An amplitude of 0, as at
        // the start of kind 0, skips this frame's jolt but keeps the shake going.
        const i32 a = elapsed_frames > observer.shake_duration ? -1 : shake_amplitude(elapsed_frames);
        if (a < 0) {
            observer.flags &= ~OBSERVER_SHAKING;
        } else if (a > 0) {
            x += ((i64(local_random()) * a) >> 16) - a;
            y += ((i64(local_random()) * a) >> 16) - a;
            z += ((i64(local_random()) * a) >> 16) - a;
        }
    }

    view->camera = {saturate(x), saturate(y), saturate(z)};
    std::memset(view->angles, 0, sizeof(view->angles));
    view->angles[VIEW_FACING] = camera.facing;
    view->angles[VIEW_ELEVATION] = pitch;
    view->field_of_view = 50.0f;
    view->scale[0] = view->scale[1] = 1.0f;
    view->centre_offset[0] = view->centre_offset[1] = 0.0f;
    observer.last_view_position = view->camera;
    std::memcpy(observer.last_view_angles, view->angles, sizeof(view->angles));
    // Remembered so that the next call can tell whether the corners in its view come from this
    // drawing.
    observer.last_view = view;
}

void start_observer_shake(i16 kind, i32 magnitude, i32 duration)
{
    // Records the request as it came, before defaults are filled in. The count carries on across
    // maps, since setting up a new map does not reset it.
    last_shake = {kind, magnitude, duration, last_shake.count + 1};
    if (kind == -1) kind = 0;
    observer.flags |= OBSERVER_SHAKING;
    // A new shake replaces a running one. A kind other than 0 or 1 is stored too, but the next
    // view gets -1 from shake_amplitude and ends it.
    observer.shake_kind = kind;
    observer.shake_magnitude = u32(magnitude != -1 ? magnitude : kind == 1 ? 128 : 256);
    observer.shake_duration = u32(duration != -1 ? duration : kind == 1 ? 120 : 240);
    // The duration is measured in steps of this counter, the same one build_observer_view reads.
    observer.shake_start = frame_counter();
}

const observer_shake_request *get_last_observer_shake() { return &last_shake; }
