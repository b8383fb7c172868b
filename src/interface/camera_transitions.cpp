/*
 * Steers the camera by one flag word, whose bits choose which drivers run on an update.
 * begin_camera_path copies timed points and replaces the word with the path bit;
 * update_camera_transitions then steps the path until its last point, where end_camera_path frees
 * the copy and clears the bit. Starting a map ends any path and sets the word afresh from the game
 * options.
 */
#include "interface/camera_transitions.h"

#include <cstring>

#include "core/game_data.h"
#include "foundation/errors.h"
#include "foundation/system.h"
#include "interface/mouse_camera.h"
#include "interface/observer.h"
#include "map_actions/camera_actions.h"
#include "world/object_watching_camera.h"

namespace {

constexpr f32 PATH_SCALE = 512.0f;

struct camera_path {
    i32 point_count = 0;
    f32 current_time = 0;
    i32 segment = 0;
    i64 start_frame = -1;  // -1 until the first tick
    i32 base[3] = {};      // the camera where the path began
    camera_path_point *points = nullptr;
};

u32 camera_transition_flags = 0;
camera_path path;

// Adds in double, so the sum cannot overflow before the range tests: base 1000 and offset 1.5 give
// 1768. The negated first test also catches NaN, which becomes INT32_MIN.
i32 path_coordinate(i32 base, f32 offset)
{
    const double value = double(base) + double(offset) * PATH_SCALE;
    // Far-off points stop at the edge of the world's range.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return i32(value);
}

// Needs path.points, since positions are taken relative to the first point; call it before
// end_camera_path.
void place_camera(f32 x, f32 y, f32 z)
{
    observer_camera *camera = get_observer_camera();
    if (!camera) return;
    const camera_path_point &first = path.points[0];
    camera->x = path_coordinate(path.base[0], x - first.x);
    camera->y = path_coordinate(path.base[1], y - first.y);
    camera->z = path_coordinate(path.base[2], z - first.z);
}

u32 frame_counter()
{
    return game_globals ? game_globals->real_time_counter.load() : 0;
}

void step_camera_path()
{
    // A one-point path ends here without moving the camera.
    if (!path.points || path.segment >= path.point_count - 1) {
        end_camera_path();
        return;
    }
    i64 elapsed;
    // The base is read on the first tick, not in begin_camera_path, so the path starts from where
    // the camera stands by then.
    if (path.start_frame < 0) {
        path.start_frame = frame_counter();
        if (const observer_camera *camera = get_observer_camera()) {
            path.base[0] = camera->x;
            path.base[1] = camera->y;
            path.base[2] = camera->z;
        }
        elapsed = 1;
    } else {
        // Unsigned subtraction survives a wrap of the counter: start 0xFFFFFFFE and counter 3 give
        // 5.
        elapsed = i64(u32(frame_counter() - u32(path.start_frame)));
        if (elapsed < 1) return;
    }
    // The frames since the path began: counted from its start, not added up
    // tick by tick, which would speed the path up as it went.
    path.current_time = f32(i64(double(elapsed) * 0.001 * 1000.0));

    // Several segments may pass in one tick. With times 0, 10, 20 and current time 12, segment
    // becomes 1 and the factor below is (12 - 10) / 10 = 0.2.
    while (path.segment < path.point_count - 1 && !(path.points[path.segment + 1].time > path.current_time)) {
        path.segment++;
    }
    if (path.segment >= path.point_count - 1) {
        // A reference into the path's own points: the camera must be placed before end_camera_path
        // frees them.
        const camera_path_point &last = path.points[path.point_count - 1];
        place_camera(last.x, last.y, last.z);
        end_camera_path();
        return;
    }
    const camera_path_point &a = path.points[path.segment];
    const camera_path_point &b = path.points[path.segment + 1];
    // Points out of order or at one time would divide by zero: such a segment
    // goes straight to its second point.
    f32 factor = 1.0f;
    if (b.time > a.time) factor = (path.current_time - a.time) * 1.0f / (b.time - a.time);
    // Holds the camera at the segment's first point before that point's time; the negated test
    // also turns NaN into 0.
    if (!(factor >= 0.0f)) factor = 0.0f;
    if (factor > 1.0f) factor = 1.0f;
    place_camera(a.x + (b.x - a.x) * factor, a.y + (b.y - a.y) * factor, a.z + (b.z - a.z) * factor);
}

}  // namespace

void update_camera_transitions()
{
    if (camera_transition_flags & CAMERA_TRANSITION_WATCHING) update_object_watching_camera();
    if (camera_transition_flags & CAMERA_TRANSITION_PATH) step_camera_path();
}

void update_camera_map_action_if_active()
{
    if (camera_transition_flags & CAMERA_TRANSITION_SCRIPTED) update_camera_map_action();
}

u32 get_camera_transition_flags()
{
    return camera_transition_flags;
}

// Replaces the whole word and leaves the path's points allocated; end_camera_path is what frees
// them.
void set_camera_transition_flags(u32 flags)
{
    camera_transition_flags = flags;
}

void begin_camera_path(const camera_path_point *points, i32 count)
{
    if (!points || count < 1) return;
    end_camera_path();
    const u32 bytes = u32(count) * sizeof(camera_path_point);
    // Keeps the byte count within a signed 32-bit size. The earlier path has already ended by now,
    // so a refused count leaves none.
    if (count > i32(0x7FFFFFFF / sizeof(camera_path_point))) return;
    path.points = static_cast<camera_path_point *>(allocate_pointer(bytes));
    if (!path.points) {
        report_error(error_out_of_memory, "camera_transitions", __LINE__, "couldn't allocate #%d bytes for a camera path",
            i32(bytes));
        return;
    }
    std::memcpy(path.points, points, bytes);
    path.point_count = count;
    // Assigned, not or-ed: the watching and scripted bits go off while the path runs.
    camera_transition_flags = CAMERA_TRANSITION_PATH;
}

void end_camera_path()
{
    camera_transition_flags &= ~CAMERA_TRANSITION_PATH;
    if (path.points) dispose_pointer(path.points);
    // Also puts start_frame back to -1, so the next path takes a new base.
    path = {};
}

void initialize_camera_transitions_for_new_map()
{
    end_camera_path();
    reset_mouse_camera_control();
    camera_transition_flags =
        game_globals && (game_globals->parameter_flags & GAME_OPTION_OBJECT_WATCHING_CAMERA) ? CAMERA_TRANSITION_WATCHING : 0;
    reset_object_watching_camera();
}

void dispose_camera_transitions()
{
    // A map that ends during mouse-look gives the pointer back.
    reset_mouse_camera_control();
    end_camera_path();
    camera_transition_flags = 0;
}

void move_object_watching_camera_if_active()
{
    if (camera_transition_flags & CAMERA_TRANSITION_WATCHING) move_object_watching_camera();
}

